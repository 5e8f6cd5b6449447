"""The allocation trace: its two texts, and the rules every trace in an output obeys.

A served request prints  "[MALLOC] INFO new address: END allocated SIZE bytes\\n"  with the
region's new end and the block's rounded size; a refused one prints
"[MALLOC] ERROR rax address: END\\nrdx address: REQUESTED"  with the unchanged end and the
end asked for, and no newline: the fatal message follows on the same line. The rules: every
number is decimal without leading zeros and fits in 64 bits; the first trace puts the heap
start on a page boundary; each block starts where the previous one ended; sizes are
multiples of 8; a refusal reports the current end and asks for a multiple of 8 above it.
Comparing outputs of different runs, each address X is written "HEAP+k", k = (X - heap
start) mod 2**64.
"""
import dataclasses
import re

MASK = (1 << 64) - 1
PAGE = 4096
EMALLOC = b"[ERROR] Malloc fialed!\n"
_SERVED = (b"[MALLOC] INFO new address: ", b" allocated ", b" bytes\n")
_REFUSED = (b"[MALLOC] ERROR rax address: ", b"\nrdx address: ", b"")
HEADS = (b"[MALLOC]", b"rdx address:")


def _text(pieces, a, b):
    num = lambda x: x if isinstance(x, bytes) else str(x).encode()  # noqa: E731
    return pieces[0] + num(a) + pieces[1] + num(b) + pieces[2]


def served(end, size):
    """The trace line of a served block; end may be a number or a text such as HEAP+8."""
    return _text(_SERVED, end, size)


def refused(end, requested):
    """The failure trace of a refused request, without the message that follows it."""
    return _text(_REFUSED, end, requested)


def _pattern(pieces):
    num = rb"(0|[1-9][0-9]*)"
    return re.compile(re.escape(pieces[0]) + num + re.escape(pieces[1]) + num
                      + re.escape(pieces[2]))


SERVED = _pattern(_SERVED)
REFUSED = _pattern(_REFUSED)


class TraceError(ValueError):
    pass


@dataclasses.dataclass
class Trace:
    problems: list  # "heap trace line N: what is wrong", in output order
    normalized: bytes  # the output with each trace address X as "HEAP+k"
    base: int | None  # the heap start the first trace tells, None without a trace
    blocks: list  # (start, size) of every served block, start relative to base


def read_trace(out, refusal_last=False):
    """Checks every trace in out against the rules above and makes its addresses relative.
    With refusal_last a refusal must also ask for more than the current end and be followed
    by the allocation error and nothing else, as it is when a whole run is read."""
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
            if out.startswith(HEADS, pos):
                fail("malformed trace text")
            nl = out.find(b"\n", pos)
            nxt = len(out) if nl < 0 else nl + 1
            res.append(out[pos:nxt])
            pos = nxt
            continue
        a, b = (int(g) for g in m.groups())
        if max(a, b) > MASK:
            fail(f"{max(a, b)} does not fit in 64 bits")
        is_served = m.re is SERVED
        old_end = a - b if is_served else a  # the region's end before this request
        if start is None:
            start = end = old_end
            if start < 0 or start % PAGE:
                fail(f"first trace puts the heap start at {start}, not on a page boundary")
        if is_served:
            if b % 8:
                fail(f"size {b} is not a multiple of 8")
            if old_end != end:
                fail(f"block starts at {old_end}, not at the current end {end}")
            end = a
            blocks.append((old_end - start, b))
            res.append(served(rel(a), b))
        else:
            if a != end:
                fail(f"refused request reports {a}, not the current end {end}")
            if ((b - a) & MASK) % 8:
                fail(f"requested end {b} is not a multiple of 8 above {a}")
            if refusal_last and b <= a:
                fail(f"refused request asks for {b}, not above the current end {a}")
            if refusal_last and out[m.end():] != EMALLOC:
                fail("refused request not followed by the allocation error at the end")
            # What follows a refusal on its line may be another trace.
            res.append(refused(rel(a), rel(b)))
        pos = m.end()
    return Trace(problems, b"".join(res), start, blocks)


def normalized(out, refusal_last=False):
    """out with its trace addresses made relative; TraceError names the first broken rule."""
    trace = read_trace(out, refusal_last)
    if trace.problems:
        raise TraceError(trace.problems[0])
    return trace.normalized
