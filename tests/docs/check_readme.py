#!/usr/bin/env python3
"""Checks that the README's sample output is what sumc prints for the sample source.

  check_readme.py --sumc PATH README

The sample is the console block that starts with "$ printf 'SOURCE' > FILE" and
"$ sumc FILE"; every line after those two is the output. Both sides are compared with
their heap addresses made relative to the heap start, so the sample may come from any run.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sumc_test.trace import read_trace  # noqa: E402

SAMPLE = re.compile(r"```console\n\$ printf '([^']*)' > (\S+)\n\$ sumc \2\n(.*?)```", re.S)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sumc", required=True)
    ap.add_argument("readme")
    args = ap.parse_args()

    with open(args.readme, "rb") as f:
        text = f.read().decode()
    m = SAMPLE.search(text)
    if not m:
        sys.exit(f"{args.readme}: no sample block ($ printf ... > FILE, $ sumc FILE)")
    source = m.group(1).replace("\\n", "\n").encode()
    shown = m.group(3).encode()

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, m.group(2))
        with open(path, "wb") as f:
            f.write(source)
        real = subprocess.run([args.sumc, path], stdout=subprocess.PIPE, check=False)
    if real.returncode != 0:
        sys.exit(f"sumc ended with status {real.returncode} on the sample source")

    problems = []
    sides = {}
    for name, out in (("README sample", shown), ("real run", real.stdout)):
        trace = read_trace(out)
        problems += [f"{name}: {p}" for p in trace.problems]
        sides[name] = trace.normalized
    if sides["README sample"] != sides["real run"]:
        shown_lines = sides["README sample"].splitlines()
        real_lines = sides["real run"].splitlines()
        for i, (a, b) in enumerate(zip(shown_lines + [b"<end>"] * len(real_lines),
                                       real_lines + [b"<end>"] * len(shown_lines))):
            if a != b:
                problems.append(f"line {i + 1}: README has {a!r}, sumc prints {b!r}")
                break
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
