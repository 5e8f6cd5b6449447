"""Table tests of the shared trace checker and word cutter; run_golden.py --self-test runs
them together with its own."""
import sumc_support as sup

S = 0x555555559000  # a page-aligned heap start for the synthetic outputs
FAILED = sup.EMALLOC


def srv(end, size):
    return b"[MALLOC] INFO new address: %s allocated %d bytes\n" % (str(end).encode(), size)


def ref(r, q):
    return b"[MALLOC] ERROR rax address: %s\nrdx address: %s" % (str(r).encode(), str(q).encode())


def first_problem(raw, refusal_last=False):
    """The normalized output, or the first fault as a ValueError."""
    trace = sup.read_trace(raw, refusal_last)
    if trace.problems:
        raise ValueError(trace.problems[0])
    return trace.normalized


TRACE_TESTS = [  # (name, raw output, normalized output or the text of its first fault)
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
     ref("HEAP+0", "HEAP+%d" % (sup.MASK - 7)) + FAILED),
    ("requested end off the 8-byte grid", ref(S, S + 5), "multiple of 8 above"),
    ("refused leaves the end", ref(S, S + 16) + srv(S + 8, 8),
     ref("HEAP+0", "HEAP+16") + srv("HEAP+8", 8)),
    ("malformed trace line", b"ok\n" + srv("0x10", 8), "line 2: malformed"),
    ("stray rdx line", b"rdx address: 5\n", "malformed"),
    ("leading zero", srv("0%d" % (S + 8), 8), "malformed"),
    ("address beyond 64 bits", srv(1 << 64, 8), "64 bits"),
    ("heap start below 0", srv(8, 16), "page boundary"),
    ("trace text inside a line is left alone", b"value = [MALLOC] 12\r\n\x00\xff",
     b"value = [MALLOC] 12\r\n\x00\xff"),
]

# With refusal_last, as the randomized and hostile suites read a whole run.
LAST_TESTS = [
    ("refusal, then the error", srv(S + 16, 16) + ref(S + 16, S + 32) + FAILED,
     srv("HEAP+16", 16) + ref("HEAP+16", "HEAP+32") + FAILED),
    ("refusal without the error", ref(S, S + 8), "not followed by the allocation error"),
    ("text after the error", ref(S, S + 8) + FAILED + b"x\n", "not followed"),
    ("block after a refusal", ref(S, S + 16) + srv(S + 8, 8), "not followed"),
    ("refusal of nothing", ref(S, S) + FAILED, "not above the current end"),
    ("wrapped-around refusal", ref(S, S - 8) + FAILED, "not above the current end"),
]


def trace_facts(raw):
    t = sup.read_trace(raw)
    return t.base, t.blocks, [p.split(":")[0] for p in t.problems]


TABLE = [(name, first_problem, (raw,), want) for name, raw, want in TRACE_TESTS] + [
    (name, first_problem, (raw, True), want) for name, raw, want in LAST_TESTS] + [
    ("base and blocks", trace_facts, (srv(S + 24, 24) + b"x\n" + srv(S + 88, 64),),
     (S, [(0, 24), (24, 64)], [])),
    ("base of a refused first request", trace_facts, (ref(S, S + 8) + FAILED,), (S, [], [])),
    ("no trace", trace_facts, (b"[ERROR] read failed!\n",), (None, [], [])),
    ("every fault is listed", trace_facts, (srv(S + 16, 12) + srv(S + 40, 8),),
     (S + 4, [(0, 12), (28, 8)], ["heap trace line 1"] * 2 + ["heap trace line 2"])),
    ("cut at runs", sup.cut, (b"  a  b ", b" "), [b"", b"a", b"b"]),
    ("cut of nothing", sup.cut, (b"", b" "), [b""]),
    ("lines of words", sup.lines_of_words, (b"\n\na = 1\n\n b\n",),
     [[b""], [b"a", b"=", b"1"], [b"", b"b"]]),
    ("classify", lambda ws: [sup.classify(w) for w in ws],
     ([b"=", b"-", b"+", b"print", b"", b"007", b"x", b"3x", b"Print", b"putnumber", b"\xb2"],),
     [sup.LOAD, sup.SUB, sup.ADD, sup.FUNC, sup.CONST, sup.CONST] + [sup.VAR] * 5),
]


def run(table):
    """Runs rows (name, function, args, want); a str want is text the raised error holds."""
    failed = 0
    for name, func, args, want in table:
        try:
            got = func(*args)
        except ValueError as e:
            got = e
        if isinstance(want, str):
            ok = isinstance(got, Exception) and want in str(got)
        else:
            ok = got == want
        if not ok:
            failed += 1
            print(f"FAIL {name}: got {got!r}")
    print(f"{len(table) - failed} passed, {failed} failed")
    return 1 if failed else 0
