"""The page's modules read as text: what each imports, what it exports and what it keeps
at module level, and the rules the page's script is built on: main.js alone wires the
panels, a panel imports no other panel and not the editor, and only the store keeps
module-level variables."""
import os
import re

IMPORT = re.compile(r'^import\s+(?:([^;]*?)\s+from\s+)?"([^"]+)";', re.M | re.S)
EXPORT = re.compile(r"^export\s+(?:async\s+)?(?:function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)", re.M)
MODULE_LET = re.compile(r"^(?:export\s+)?(let|var)\s+([A-Za-z_$][\w$]*)", re.M)

STORE = "state.js"
WIRING = "main.js"
EDITOR = "editor.js"
PANELS = "panels/"

# Modules allowed a module-level let or var, by (module, name), each with its reason.
ALLOWED_LETS = {}


def modules(static):
    """Every .js under static, by its path relative to it, with '/' between parts."""
    found = {}
    for top, _, files in os.walk(static):
        for name in files:
            if name.endswith(".js"):
                path = os.path.join(top, name)
                with open(path, encoding="utf-8") as f:
                    found[os.path.relpath(path, static).replace(os.sep, "/")] = f.read()
    return found


def imports(rel, text):
    """[(the module imported, by its path relative to static; what it brings)]."""
    out = []
    for what, target in IMPORT.findall(text):
        path = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, "/")
        out.append((path, what))
    return out


def _names(what):
    """The names an import clause brings in: {name} for named ones, '* ns' for a namespace."""
    if what.startswith("* as "):
        return [], what[5:].strip()
    inner = re.search(r"\{([^}]*)\}", what)
    names = [n.strip().split(" as ")[0].strip() for n in inner.group(1).split(",")] if inner else []
    return [n for n in names if n], None


def problems(static):
    mods = modules(static)
    out = []
    graph = {rel: imports(rel, text) for rel, text in mods.items()}
    is_panel = lambda rel: rel.startswith(PANELS)  # noqa: E731
    for rel, deps in graph.items():
        for dep, _ in deps:
            if dep not in mods:
                out.append(f"{rel} imports {dep}, which is no module of the page")
            if is_panel(rel) and (is_panel(dep) or dep == EDITOR):
                out.append(f"the panel {rel} imports {dep}")
            if is_panel(dep) and rel != WIRING:
                out.append(f"{rel} imports the panel {dep}: only {WIRING} wires the panels")
    for rel, text in mods.items():
        if rel == STORE:
            continue
        for kind, name in MODULE_LET.findall(text):
            if (rel, name) not in ALLOWED_LETS:
                out.append(f"{rel} keeps the module-level {kind} {name}: the page's state lives in {STORE}")
    # Every export is imported by name somewhere, or read off a namespace import.
    used = {rel: set() for rel in mods}
    spaces = {rel: [] for rel in mods}
    for rel, deps in graph.items():
        for dep, what in deps:
            if dep not in mods:
                continue
            names, ns = _names(what)
            used[dep].update(names)
            if ns:
                spaces[dep].append((mods[rel], ns))
    for rel, text in mods.items():
        for name in EXPORT.findall(text):
            if name in used[rel]:
                continue
            if any(re.search(rf"\.{re.escape(name)}\b", importer) for importer, _ in spaces[rel]):
                continue
            if rel == WIRING:
                continue
            out.append(f"{rel} exports {name}, which no module imports")
    return out
