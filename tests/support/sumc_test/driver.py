"""The tail every driver ends with: its arguments, a pool of worker processes, and the
tally that prints each failure and the closing "N passed, M failed" line."""
import argparse
import multiprocessing
import os
import sys

SKIPPED = 77  # the exit status of a run whose every case was skipped (CTest's SKIP_RETURN_CODE)


def parser(doc, jobs=True):
    """Arguments with --sumc (required) and --jobs; the description is doc's first line."""
    ap = argparse.ArgumentParser(description=doc.strip().splitlines()[0])
    ap.add_argument("--sumc", required=True, help="path of the sumc binary")
    if jobs:
        ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    return ap


def pool_map(job, items, jobs, initializer=None, initargs=(), ordered=True, chunksize=1):
    """job(item) for each item, from worker processes: processes, not threads, because the
    checks fork children with a preexec_fn."""
    if hasattr(items, "__len__"):
        jobs = min(jobs, len(items))  # one case run alone needs one worker, not a pool
    with multiprocessing.Pool(max(1, jobs), initializer, initargs) as pool:
        step = pool.imap if ordered else pool.imap_unordered
        yield from step(job, items, chunksize)


class Skip(Exception):
    """Raised by a case that cannot run on this machine; its text says why."""


def guarded(check, *args):
    """check(*args), a list of problems; a check that raises counts as failed, so that the
    other cases still run. A Skip goes through."""
    try:
        return check(*args)
    except Skip:
        raise
    except Exception as e:
        return [f"check raised {type(e).__name__}: {e}"]


class Tally:
    def __init__(self, show_passes=True, shown=None):
        self.show_passes, self.shown = show_passes, shown
        self.passed = self.failed = self.skipped = 0

    def add(self, name, problems, detail=()):
        """One case's result; detail lines are printed under a shown failure."""
        if not problems:
            self.passed += 1
            if self.show_passes:
                print(f"ok   {name}", flush=True)
            return
        self.failed += 1
        if self.shown is None or self.failed <= self.shown:
            print(f"FAIL {name}")
            for line in list(detail) + list(problems):
                print(f"    {line}")
            sys.stdout.flush()

    def add_result(self, result):
        """A result is (name, problems) or (name, problems, detail); problems that are a
        Skip mean the case was skipped."""
        name, problems, *detail = result
        if isinstance(problems, Skip):
            self.skip(name, problems)
        else:
            self.add(name, problems, *detail)

    def skip(self, name, why):
        self.skipped += 1
        print(f"skip {name}: {why}", flush=True)

    def finish(self):
        """Prints the closing line; gives the exit status."""
        skipped = f", {self.skipped} skipped" if self.skipped else ""
        print(f"{self.passed} passed, {self.failed} failed{skipped}")
        if self.failed:
            return 1
        return SKIPPED if self.skipped and not self.passed else 0


def main(doc, add_arguments, results, jobs=True, **tally):
    """Every driver's tail: parses the arguments (parser's and those add_arguments adds),
    prints each result of results(args) as it comes and the closing line, and exits with
    the status."""
    ap = parser(doc, jobs)
    add_arguments(ap)
    args = ap.parse_args()
    t = Tally(**tally)
    for result in results(args):
        t.add_result(result)
    sys.exit(t.finish())
