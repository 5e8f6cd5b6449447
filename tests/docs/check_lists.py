#!/usr/bin/env python3
"""Checks lists in the documents that must follow other files.

  check_lists.py packages DEPS_SH README   every package deps.sh installs is named, in
                                           backticks, in the README's Prerequisites
  check_lists.py see-also PAGE...          each manual page's SEE ALSO names every other
  check_lists.py usage COMMAND PAGE        the usage line PAGE quotes is the one COMMAND
                                           --help prints
"""
import re
import subprocess
import sys


def packages(deps, readme):
    with open(deps) as f:
        script = f.read()
    wanted = []
    for body in re.findall(r"^\w+_packages=\(([^)]*)\)", script, re.M):
        wanted += [w for w in body.split() if not w.startswith(('"', "$"))]
    if not wanted:
        return [f"{deps}: no package lists (NAME_packages=(...)) found"]
    with open(readme) as f:
        text = f.read()
    m = re.search(r"^## Prerequisites\n(.*?)^## ", text, re.M | re.S)
    if not m:
        return [f"{readme}: no section ## Prerequisites"]
    named = set(re.findall(r"`([^`]+)`", m.group(1)))
    return [f"{readme}: Prerequisites does not name `{p}`, which {deps} installs"
            for p in wanted if p not in named]


def usage(command, page):
    printed = subprocess.run([command, "--help"], capture_output=True, timeout=60).stdout
    first = printed.decode().split("\n", 1)[0]
    with open(page) as f:
        text = f.read()
    # As roff writes it: each "-" escaped, the line quoted on a .B line.
    quoted = re.findall(r'^\.B "[^":]+: (usage: [^"]*)"$', text, re.M)
    shown = [q.replace("\\-", "-") for q in quoted]
    if not shown:
        return [f"{page}: no usage line quoted"]
    return [f"{page}: usage line {s!r}, but {command} --help prints {first!r}"
            for s in shown if s != first]


def see_also(pages):
    names, refs = {}, {}
    for page in pages:
        with open(page) as f:
            text = f.read()
        title = re.search(r"^\.TH\s+\"?([^\s\"]+)", text, re.M)
        section = re.search(r"^\.SH SEE ALSO\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
        if not title or not section:
            return [f"{page}: no .TH line or no SEE ALSO section"]
        names[page] = title.group(1).lower()
        refs[page] = set(re.findall(r"^\.BR\s+(\S+)\s+\(1\)", section.group(1), re.M))
    return [f"{page}: SEE ALSO does not name {other}(1)"
            for page in pages for other in sorted(names.values())
            if other != names[page] and other not in refs[page]]


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "packages":
        problems = packages(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 3 and sys.argv[1] == "see-also":
        problems = see_also(sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "usage":
        problems = usage(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
