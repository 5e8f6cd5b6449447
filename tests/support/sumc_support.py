"""Pieces the end-to-end suites of sumc share: running the binary, reading and checking
its allocation trace, and cutting a source into words and classifying them.

A script imports it after putting this directory on sys.path, relative to its own file.
"""
import dataclasses
import os
import re
import shutil
import signal
import subprocess

# ---------------------------------------------------------------- running


@dataclasses.dataclass
class Run:
    status: int | None  # exit status, None when killed by a signal or timed out
    signal: int | None
    out: bytes
    err: bytes
    timed_out: bool = False


def private_copy(sumc, directory):
    """A copy of the binary, so that a rebuild during a long run cannot disturb it."""
    copy = os.path.join(directory, "sumc")
    shutil.copy2(sumc, copy)
    return copy


def run_sumc(argv, *, stdin=subprocess.DEVNULL, input=None, stdout=subprocess.PIPE,
             preexec_fn=None, timeout=120, cwd=None, env=None):
    """Runs argv (the binary first); a timeout is reported, not raised, so hangs show up.
    The environment holds only PATH unless env is given."""
    if env is None:
        env = {"PATH": os.environ.get("PATH", "")}
    try:
        p = subprocess.run(argv, stdin=None if input is not None else stdin, input=input,
                           stdout=stdout, stderr=subprocess.PIPE, preexec_fn=preexec_fn,
                           timeout=timeout, cwd=cwd, env=env)
    except subprocess.TimeoutExpired as e:
        return Run(None, None, e.stdout or b"", e.stderr or b"", timed_out=True)
    out = p.stdout if p.stdout is not None else b""
    if p.returncode < 0:
        return Run(None, -p.returncode, out, p.stderr)
    return Run(p.returncode, None, out, p.stderr)


def process_problems(run):
    """Outcome checks every run must pass: status 0 or 1, no signal, silent stderr."""
    problems = []
    if run.timed_out:
        problems.append("no exit before the time-out (hang?)")
    if run.signal is not None:
        problems.append(f"killed by signal {signal.Signals(run.signal).name}")
    if run.status not in (None, 0, 1):
        problems.append(f"exit status {run.status}, expected 0 or 1")
    if run.err:
        problems.append(f"stderr not empty: {run.err[:200]!r}")
    return problems


# ---------------------------------------------------------------- allocation trace

MASK = (1 << 64) - 1
PAGE = 4096
NUM = rb"(0|[1-9][0-9]*)"
SERVED = re.compile(rb"\[MALLOC\] INFO new address: " + NUM + rb" allocated " + NUM + rb" bytes\n")
REFUSED = re.compile(rb"\[MALLOC\] ERROR rax address: " + NUM + rb"\nrdx address: " + NUM)
EMALLOC = b"[ERROR] Malloc fialed!\n"
TRACE_HEADS = (b"[MALLOC]", b"rdx address:")


@dataclasses.dataclass
class Trace:
    problems: list  # "heap trace line N: what is wrong", in output order
    normalized: bytes  # the output with each trace address X as "HEAP+k"
    base: int | None  # the heap start the first trace tells, None without a trace
    blocks: list  # (start, size) of every served block, start relative to base


def read_trace(out, refusal_last=False):
    """Checks every allocation trace in out: well formed and within 64 bits, the heap
    start on a page boundary, each block starting at the previous end, sizes multiples of
    8, a refused request reporting the current end. Addresses become "HEAP+k", k = (X -
    heap start) mod 2**64. With refusal_last a refusal must also ask for more than the
    current end and be followed by the allocation error and nothing else."""
    start = end = None
    res, problems, blocks, pos = [], [], [], 0  # pos is always where a trace may begin

    def fail(rule):
        line = out.count(b"\n", 0, pos) + 1
        problems.append(f"heap trace line {line}: {rule}")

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
            blocks.append((old_end - start, b))
            res.append(b"[MALLOC] INFO new address: %s allocated %d bytes\n" % (rel(a), b))
        else:
            if a != end:
                fail(f"refused request reports {a}, not the current end {end}")
            if ((b - a) & MASK) % 8:
                fail(f"requested end {b} is not a multiple of 8 above {a}")
            if refusal_last and b <= a:
                fail(f"refused request asks for {b}, not above the current end {a}")
            if refusal_last and out[m.end():] != EMALLOC:
                fail("refused request not followed by the allocation error at the end")
            # No newline ends this trace: what follows on its line may be another trace.
            res.append(b"[MALLOC] ERROR rax address: %s\nrdx address: %s" % (rel(a), rel(b)))
        pos = m.end()
    return Trace(problems, b"".join(res), start, blocks)


# ---------------------------------------------------------------- words

LOAD, VAR, CONST, ADD, SUB, FUNC = range(6)
WORD_KIND = {b"=": LOAD, b"-": SUB, b"+": ADD, b"print": FUNC}


def classify(word):
    if word in WORD_KIND:
        return WORD_KIND[word]
    return CONST if re.fullmatch(rb"[0-9]*", word) else VAR


def cut(text, sep):
    # A run of separators is one cut; only the first piece may be empty.
    parts = text.split(sep)
    return parts[:1] + [p for p in parts[1:] if p]


def lines_of_words(text):
    return [cut(line, b" ") for line in cut(text, b"\n")]
