#!/usr/bin/env python3
"""End-to-end golden tests of sumc.

  run_golden.py --sumc PATH [--update] [--cases DIR] [--timeout SECONDS] [NAME ...]

A case is a directory DIR/NAME (DIR defaults to cases/ beside this script) holding:
  source    optional; raw bytes of the source file (NUL, CR and bytes > 127 allowed).
  args      optional; one argument per line, each ending in "\\n"; an empty line is an
            empty argument, an empty file means no arguments. In each argument "@source"
            becomes the absolute path of the case's source file and "@tmp" a fresh empty
            directory made for the run ("@tmp/missing" is a missing path). Default: @source.
  stdin     optional; bytes piped to the process. Without it stdin is /dev/null.
  limits    optional; lines "data=BYTES" set RLIMIT_DATA (soft and hard) in the child.
  expected  the normalized standard output, raw bytes.
  status    the exit status in decimal, then "\\n".
The process runs in the case directory with only PATH in its environment. A case fails when
stdout or the status differ, the status is not 0 or 1, stderr is not empty, the process
dies by a signal or times out, or the allocation trace breaks one of its rules (in
tests/support/sumc_test/trace.py). Normalizing writes each trace address as "HEAP+k",
then the real paths of the @tmp directory and of the case directory as "@tmp" and
"@case"; nothing else is touched. test_run_golden.py tests these readers.
--update rewrites expected and status from the current output, but only from a run that
has no other fault than a mismatch.
"""
import difflib
import os
import pathlib
import re
import resource
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sumc_test import driver  # noqa: E402
from sumc_test.run import process_problems, run_sumc  # noqa: E402
from sumc_test.trace import TraceError, normalized  # noqa: E402


def normalize(out, tmp_dir, case_dir):
    out = normalized(out)
    for real, name in sorted([(tmp_dir, b"@tmp"), (case_dir, b"@case")], key=lambda p: -len(p[0])):
        out = out.replace(os.fsencode(real), name)
    return out


def read_opt(path):
    return pathlib.Path(path).read_bytes() if os.path.lexists(path) else None


def case_args(raw, source, tmp):
    if raw is None:
        raw = b"@source\n"
    if raw and not raw.endswith(b"\n"):
        raise ValueError("args: last line does not end in a newline")
    subst = {b"@source": os.fsencode(source), b"@tmp": os.fsencode(tmp)}
    return [re.sub(rb"@source|@tmp", lambda m: subst[m.group()], a) for a in raw.split(b"\n")[:-1]]


def case_limits(raw):
    lines = (raw or b"").decode().splitlines()
    for line in lines:
        if not re.fullmatch(r"data=[0-9]+", line):
            raise ValueError(f"limits: bad line {line!r}")
    return [(resource.RLIMIT_DATA, int(line[5:])) for line in lines]


def escape(b):
    return b.decode("latin-1").encode("unicode_escape").decode("ascii")


def short_diff(want, got, limit=40):
    split = lambda b: [escape(x) for x in b.splitlines(keepends=True)]
    lines = list(difflib.unified_diff(split(want), split(got), "expected", "actual", lineterm=""))
    more = [f"... {len(lines) - limit} more diff lines"] if len(lines) > limit else []
    return "\n".join("    " + x for x in lines[:limit] + more)


def run_case(sumc, case_dir, update, timeout):
    """Return the list of reasons the case fails (empty when it passes)."""
    case_dir = os.path.realpath(case_dir)
    path = lambda name: os.path.join(case_dir, name)
    tmp = os.path.realpath(tempfile.mkdtemp(prefix="sumc-golden-"))
    try:
        argv = case_args(read_opt(path("args")), path("source"), tmp)
        limits = case_limits(read_opt(path("limits")))
        stdin = read_opt(path("stdin"))
        run = run_sumc(
            [os.fsencode(sumc)] + argv, cwd=case_dir, input=stdin, timeout=timeout,
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
            preexec_fn=lambda: [resource.setrlimit(w, (v, v)) for w, v in limits])
        bad = process_problems(run)
        if run.timed_out:
            return bad
        try:
            out = normalize(run.out, tmp, case_dir)
        except TraceError as e:
            return bad + [str(e)]
        if bad:
            return bad
        status = b"%d\n" % run.status
        if update:  # golden files only ever come from a sane run
            pathlib.Path(path("expected")).write_bytes(out)
            pathlib.Path(path("status")).write_bytes(status)
            return []
        want_out, want_status = read_opt(path("expected")), read_opt(path("status"))
        if want_out is None or want_status is None:
            return ["no expected or status file (run with --update)"]
        if status != want_status:
            bad.append(f"status {run.status}, expected {escape(want_status.strip())}")
        if out != want_out:
            bad.append("stdout differs\n" + short_diff(want_out, out))
        return bad
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def add_arguments(ap):
    ap.add_argument("--update", action="store_true", help="rewrite expected and status")
    ap.add_argument("--cases", default=os.path.join(os.path.dirname(__file__) or ".", "cases"))
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("names", nargs="*", metavar="NAME")


def results(opts):
    names = opts.names or sorted(n for n in os.listdir(opts.cases)
                                 if os.path.isdir(os.path.join(opts.cases, n)))
    for name in names:
        case_dir = os.path.join(opts.cases, name)
        try:
            reasons = (run_case(os.path.abspath(opts.sumc), case_dir, opts.update, opts.timeout)
                       if os.path.isdir(case_dir) else ["no such case"])
        except (ValueError, OSError) as e:
            reasons = [f"cannot run: {e}"]
        yield name, reasons


if __name__ == "__main__":
    driver.main(__doc__, add_arguments, results, jobs=False)
