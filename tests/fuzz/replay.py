#!/usr/bin/env python3
"""Replays fuzzer inputs through sumc and compares each whole output with the model.

  replay.py --sumc PATH [--jobs N] FILE-OR-DIRECTORY ...

Each file (each file in a directory) is a source; a run must pass every check the
randomized suite makes: status, stderr, trace rules, ending, and the output byte for byte
as the model predicts it.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sumc_test import driver  # noqa: E402
from sumc_test.model import model_problems  # noqa: E402
from sumc_test.run import private_copy, run_sumc  # noqa: E402


def _replay(args):
    sumc, path = args
    with open(path, "rb") as f:
        data = f.read()
    return path, driver.guarded(lambda: model_problems(run_sumc([sumc, path], timeout=60), data))


def add_arguments(ap):
    ap.add_argument("inputs", nargs="+", metavar="FILE-OR-DIRECTORY")


def results(args):
    paths = []
    for given in args.inputs:
        if os.path.isdir(given):
            paths += sorted(os.path.join(given, n) for n in os.listdir(given)
                            if os.path.isfile(os.path.join(given, n)))
        else:
            paths.append(given)
    with tempfile.TemporaryDirectory(prefix="sumc-replay-") as tmp:
        sumc = private_copy(os.path.abspath(args.sumc), tmp)
        yield from driver.pool_map(_replay, ((sumc, p) for p in paths), args.jobs, ordered=False,
                                   chunksize=8)


if __name__ == "__main__":
    driver.main(__doc__, add_arguments, results, show_passes=False, shown=20)
