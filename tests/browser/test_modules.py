"""The page's modules: each loads in Chromium, and the rules of modules.py hold for the
page as it is and catch each fault on a small fixture."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import modules  # noqa: E402

STATIC = os.path.join(HERE, "..", "..", "companions", "sumc_companions", "static")

# A page that keeps every rule, and faults each made of it by one change: (what is
# wrong, the file changed, its new text, a piece of the problem reported).
GOOD = {
    "state.js": "export const state = {};\nlet watchers = [];\n",
    "dom.js": "export const h = () => null;\n",
    "editor.js": 'import { state } from "./state.js";\nexport function draw() {}\n',
    "panels/a.js": 'import { h } from "../dom.js";\nexport function draw() { h(); }\n',
    "panels/b.js": 'import { state } from "../state.js";\nexport function draw() {}\n',
    "main.js": 'import * as a from "./panels/a.js";\nimport * as b from "./panels/b.js";\n'
               'import * as editor from "./editor.js";\n[a, b, editor].map((p) => p.draw());\n',
}
FAULTS = [
    ("a panel imports a panel", "panels/b.js",
     'import { draw as other } from "./a.js";\nexport function draw() { other(); }\n', "the panel panels/b.js imports panels/a.js"),
    ("a panel imports the editor", "panels/a.js",
     'import { draw as d } from "../editor.js";\nexport function draw() { d(); }\n', "imports editor.js"),
    ("a helper imports a panel", "dom.js",
     'import { draw } from "./panels/a.js";\nexport const h = draw;\n', "only main.js wires the panels"),
    ("a module-level let", "panels/a.js",
     'import { h } from "../dom.js";\nlet shown = 0;\nexport function draw() { h(shown); }\n', "module-level let shown"),
    ("an exported let", "dom.js", "export let h = () => null;\n", "module-level let h"),
    ("an export nothing imports", "dom.js", "export const h = () => null;\nexport function spare() {}\n",
     "exports spare"),
    ("an import of a missing module", "panels/b.js",
     'import { state } from "../store.js";\nexport function draw() {}\n', "no module of the page"),
]


def fixture(files):
    root = tempfile.mkdtemp(prefix="sumc-modules-")
    for rel, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
            f.write(text)
    return root


class Rules(unittest.TestCase):
    def check(self, files):
        root = fixture(files)
        try:
            return modules.problems(root)
        finally:
            shutil.rmtree(root)

    def test_the_page_keeps_them(self):
        self.assertEqual(modules.problems(STATIC), [])

    def test_the_good_fixture_keeps_them(self):
        self.assertEqual(self.check(GOOD), [])

    def test_each_fault_is_caught(self):
        for what, rel, text, want in FAULTS:
            with self.subTest(what):
                got = self.check({**GOOD, rel: text})
                self.assertTrue(any(want in p for p in got), got)


class Loaded(unittest.TestCase):
    """Every module of the page imported by the page itself, in Chromium."""

    def test_every_module_loads(self):
        from sumc_test import browser
        explore = os.environ.get("SUMC_EXPLORE")
        if not explore:
            self.skipTest("SUMC_EXPLORE names no sumc-explore")
        names = sorted(modules.modules(STATIC))
        with browser.opened_page(explore) as (_, d):
            failed = d.execute_async_script(r"""
const done = arguments[arguments.length - 1];
Promise.all(arguments[0].map((m) => import("/" + m).then(() => null, (e) => m + ": " + e)))
  .then((r) => done(r.filter((x) => x)));
""", names)
            self.assertEqual(failed, [])
            self.assertEqual(browser.console_problems(d), [])


if __name__ == "__main__":
    unittest.main()
