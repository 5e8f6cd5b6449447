#!/usr/bin/env python3
"""End-to-end golden tests of sumc.

  run_golden.py --sumc PATH [--update] [--cases DIR] [--timeout SECONDS] [NAME ...]
  run_golden.py --self-test        (checks the output normalizer itself)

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
stdout or the status differ, stderr is not empty, the process dies by a signal or times
out, or the allocation trace is malformed: the first trace must put the heap start on a
page boundary, each block must start at the previous end, sizes must be multiples of 8,
and a refused request must report the current end. Normalizing rewrites each trace
address X as "HEAP+k", k = (X - heap start) mod 2**64, then the real paths of the @tmp
directory and of the case directory as "@tmp" and "@case"; nothing else is touched.
--update rewrites expected and status from the current output, but only from a run that
has no other fault than a mismatch.
"""
import argparse
import difflib
import os
import pathlib
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

MASK = (1 << 64) - 1
PAGE = 4096
NUM = rb"(0|[1-9][0-9]*)"
SERVED = re.compile(rb"\[MALLOC\] INFO new address: " + NUM + rb" allocated " + NUM + rb" bytes\n")
REFUSED = re.compile(rb"\[MALLOC\] ERROR rax address: " + NUM + rb"\nrdx address: " + NUM)
TRACE_HEADS = (b"[MALLOC]", b"rdx address:")


class TraceError(Exception):
    pass


def normalize_trace(out):
    """Check the allocation trace in out and return out with its addresses made relative."""
    start = end = None
    res, pos = [], 0  # pos is always where a trace may begin

    def fail(rule):
        line = out.count(b"\n", 0, pos) + 1
        raise TraceError(f"heap trace line {line}: {rule}")

    def rel(x):
        return b"HEAP+%d" % ((x - start) & MASK)

    while pos < len(out):
        m = SERVED.match(out, pos) or REFUSED.match(out, pos)
        if not m:
            if out.startswith(TRACE_HEADS, pos):
                fail("malformed trace text")
            nl = out.find(b"\n", pos)
            nxt = len(out) if nl < 0 else nl + 1
            res.append(out[pos:nxt])
            pos = nxt
            continue
        a, b = (int(g) for g in m.groups())
        if max(a, b) > MASK:
            fail(f"{max(a, b)} does not fit in 64 bits")
        served = m.re is SERVED
        old_end = a - b if served else a  # the region's end before this request
        if start is None:
            start = end = old_end
            if start < 0 or start % PAGE:
                fail(f"first trace puts the heap start at {start}, not on a page boundary")
        if served:
            if b % 8:
                fail(f"size {b} is not a multiple of 8")
            if old_end != end:
                fail(f"block starts at {old_end}, not at the current end {end}")
            end = a
            res.append(b"[MALLOC] INFO new address: %s allocated %d bytes\n" % (rel(a), b))
        else:
            if a != end:
                fail(f"refused request reports {a}, not the current end {end}")
            if ((b - a) & MASK) % 8:
                fail(f"requested end {b} is not a multiple of 8 above {a}")
            # No newline ends this trace: what follows on its line may be another trace.
            res.append(b"[MALLOC] ERROR rax address: %s\nrdx address: %s" % (rel(a), rel(b)))
        pos = m.end()
    return b"".join(res)


def normalize(out, tmp_dir, case_dir):
    out = normalize_trace(out)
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
        try:
            proc = subprocess.run(
                [os.fsencode(sumc)] + argv, cwd=case_dir, input=stdin, capture_output=True,
                stdin=subprocess.DEVNULL if stdin is None else None, timeout=timeout,
                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                preexec_fn=lambda: [resource.setrlimit(w, (v, v)) for w, v in limits])
        except subprocess.TimeoutExpired:
            return [f"timed out after {timeout} s"]
        bad = [f"killed by {signal.Signals(-proc.returncode).name}"] if proc.returncode < 0 else []
        if proc.stderr:
            bad.append(f"wrote to stderr: {escape(proc.stderr[:200])}")
        try:
            out = normalize(proc.stdout, tmp, case_dir)
        except TraceError as e:
            return bad + [str(e)]
        status = b"%d\n" % proc.returncode
        if update and not bad:  # golden files only ever come from a sane run
            pathlib.Path(path("expected")).write_bytes(out)
            pathlib.Path(path("status")).write_bytes(status)
        if update or bad:
            return bad
        want_out, want_status = read_opt(path("expected")), read_opt(path("status"))
        if want_out is None or want_status is None:
            return ["no expected or status file (run with --update)"]
        if status != want_status:
            bad.append(f"status {proc.returncode}, expected {escape(want_status.strip())}")
        if out != want_out:
            bad.append("stdout differs\n" + short_diff(want_out, out))
        return bad
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


S = 0x555555559000  # a page-aligned heap start for the synthetic outputs
FAILED = b"[ERROR] Malloc fialed!\n"


def srv(end, size):
    return b"[MALLOC] INFO new address: %s allocated %d bytes\n" % (str(end).encode(), size)


def ref(r, q):
    return b"[MALLOC] ERROR rax address: %s\nrdx address: %s" % (str(r).encode(), str(q).encode())


TRACE_TESTS = [  # (name, raw output, normalized output or the TraceError text it must raise)
    ("good run", srv(S + 24, 24) + srv(S + 88, 64) + b"value = 12\n",
     srv("HEAP+24", 24) + srv("HEAP+88", 64) + b"value = 12\n"),
    ("zero-size block", srv(S, 0) + srv(S + 8, 8), srv("HEAP+0", 0) + srv("HEAP+8", 8)),
    ("first block off a page boundary", srv(S + 16, 8), "not on a page boundary"),
    ("gap between blocks", b"x\n" + srv(S + 8, 8) + srv(S + 24, 8), "line 3: block starts at"),
    ("overlapping blocks", srv(S + 16, 16) + srv(S + 24, 16), "line 2: block starts at"),
    ("size not a multiple of 8", srv(S + 12, 12), "multiple of 8"),
    ("refused with the current end", srv(S + 16, 16) + ref(S + 16, S + 4112) + FAILED,
     srv("HEAP+16", 16) + ref("HEAP+16", "HEAP+4112") + FAILED),
    ("refused with a wrong end", srv(S + 16, 16) + ref(S, S + 64) + FAILED,
     "line 2: refused request reports"),
    ("refused first request", ref(S, S + 8) + FAILED, ref("HEAP+0", "HEAP+8") + FAILED),
    ("refused first request off a page boundary", ref(S + 8, S + 16), "page boundary"),
    ("wrapped-around requested end", ref(S, S - 8) + FAILED,
     ref("HEAP+0", "HEAP+%d" % (MASK - 7)) + FAILED),
    ("requested end off the 8-byte grid", ref(S, S + 5), "multiple of 8 above"),
    ("refused leaves the end", ref(S, S + 16) + srv(S + 8, 8),
     ref("HEAP+0", "HEAP+16") + srv("HEAP+8", 8)),
    ("malformed trace line", b"ok\n" + srv("0x10", 8), "line 2: malformed"),
    ("stray rdx line", b"rdx address: 5\n", "malformed"),
    ("leading zero", srv("0%d" % (S + 8), 8), "malformed"),
    ("address beyond 64 bits", srv(1 << 64, 8), "64 bits"),
    ("trace text inside a line is left alone", b"value = [MALLOC] 12\r\n\x00\xff",
     b"value = [MALLOC] 12\r\n\x00\xff"),
]


def self_test():
    table = [(name, normalize_trace, (raw,), want) for name, raw, want in TRACE_TESTS] + [
        ("paths", normalize, (b"/t/x /t/c/s\n", "/t", "/t/c"), b"@tmp/x @case/s\n"),
        ("no args", case_args, (b"", "/c/source", "/t"), []),
        ("one empty arg", case_args, (b"\n", "/c/source", "/t"), [b""]),
        ("default arg", case_args, (None, "/c/source", "/t"), [b"/c/source"]),
        ("placeholders", case_args, (b"@tmp/missing\n@source\n", "/c/@tmp", "/t"),
         [b"/t/missing", b"/c/@tmp"]),
        ("args without final newline", case_args, (b"a", "/c/source", "/t"), "newline"),
        ("data limit", case_limits, (b"data=4096\n",), [(resource.RLIMIT_DATA, 4096)]),
        ("unknown limit", case_limits, (b"stack=1\n",), "bad line"),
    ]
    failed = 0
    for name, func, args, want in table:
        try:
            got = func(*args)
        except (TraceError, ValueError) as e:
            got = e
        if isinstance(want, str):  # the text of the error the call must raise
            ok = isinstance(got, Exception) and want in str(got)
        else:
            ok = got == want
        if not ok:
            failed += 1
            print(f"FAIL {name}: got {got!r}")
    print(f"{len(table) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description="Run the golden end-to-end cases of sumc.")
    ap.add_argument("--sumc", help="path of the sumc binary")
    ap.add_argument("--update", action="store_true", help="rewrite expected and status")
    ap.add_argument("--cases", default=os.path.join(os.path.dirname(__file__) or ".", "cases"))
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("--self-test", action="store_true", help="test the normalizer only")
    ap.add_argument("names", nargs="*", metavar="NAME")
    opts = ap.parse_args()
    if opts.self_test:
        return self_test()
    if not opts.sumc:
        ap.error("--sumc is required")
    names = opts.names or sorted(n for n in os.listdir(opts.cases)
                                 if os.path.isdir(os.path.join(opts.cases, n)))
    failed = 0
    for name in names:
        case_dir = os.path.join(opts.cases, name)
        try:
            reasons = (run_case(os.path.abspath(opts.sumc), case_dir, opts.update, opts.timeout)
                       if os.path.isdir(case_dir) else ["no such case"])
        except (ValueError, OSError) as e:
            reasons = [f"cannot run: {e}"]
        failed += bool(reasons)
        print(f"FAIL {name}: " + "; ".join(reasons) if reasons else f"ok {name}")
    print(f"{len(names) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
