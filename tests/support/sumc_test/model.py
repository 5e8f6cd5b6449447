"""An independent model of sumc that predicts a whole output byte for byte from the
source bytes, and checks of a real run against it."""
import dataclasses
import re

from .run import process_problems
from .trace import EMALLOC, REFUSED, read_trace, refused, served
from .words import CONST, TYPE_TEXT, VAR, Unexpected, classify, is_assignment, lines_of_words, \
    operands, slot_offsets, tokens_of

STORE_END = re.compile(rb"mov \[rbp-([1-9][0-9]*)\], rax\n\Z")

# Every message that may close a failed run, anchored at the end of the output.
FINAL_MESSAGES = [
    re.compile(rb"\n\[LEX_ERROR\] undefined: [^\n]*\n\Z"),
    re.compile(rb"\n\[LEX_ERROR\] expected: (variable|operator '\+')\n\Z"),
    re.compile(rb"\[FUNC_ERROR\]invalid argument\n\Z"),
    re.compile(REFUSED.pattern + re.escape(EMALLOC) + rb"\Z"),
    re.compile(rb"\[ERROR\] (Invalid arg count: expected 1|lseek failed!|read failed!)\n\Z"),
    re.compile(rb"\[ERROR\] open failed: [^\n]*\n\Z", re.S),
]
ERROR_MARKERS = (b"[LEX_ERROR]", b"[FUNC_ERROR]", b"[ERROR]", b"[MALLOC] ERROR")


# ---------------------------------------------------------------- endings

def ending_problems(out, status, data=None):
    """Status 0: the output ends with a store line, into the last statement's target when
    the source data is given. Status 1: it ends with exactly one known message and holds
    no other (token values are skipped: they may hold any bytes)."""
    if status == 0:
        m = STORE_END.search(out)
        if not m:
            return [f"status 0 but the output ends with {out[-80:]!r}"]
        if data is not None and int(m.group(1)) != last_target_offset(data):
            return [f"status 0 but the last store is to [rbp-{m.group(1).decode()}], "
                    f"not to the last statement's target [rbp-{last_target_offset(data)}]"]
        rest = out
    elif status == 1:
        for pat in FINAL_MESSAGES:
            m = pat.search(out)
            if m:
                rest = out[:m.start()]
                break
        else:
            return [f"status 1 but no known message ends the output: {out[-120:]!r}"]
    else:
        return []
    for marker in ERROR_MARKERS:
        at = rest.find(marker)
        while at >= 0:
            line_start = rest.rfind(b"\n", 0, at) + 1
            if not rest.startswith(b"value = ", line_start):
                return [f"a second error message: {rest[line_start:at + 80]!r}"]
            at = rest.find(marker, at + 1)
    return []


def token_dump_count(out):
    return len(re.findall(rb"^Token (0|[1-9][0-9]*)$", out, re.M))


# These read the source by the cutting rules in words.py, apart from the model's own
# reading, so that the checks built on them check the model too.

def word_count(data):
    return sum(len(words) for words in lines_of_words(data))


def last_target_offset(data):
    """The stack offset of the first word of the last line, if that word is a variable."""
    lines = tokens_of(data)
    return slot_offsets(lines).get(lines[-1][0][1])


def first_difference(actual, expected):
    n, step = 0, 1 << 16
    while step:  # the common prefix, found in large strides first
        while actual[n:n + step] == expected[n:n + step] and n < min(len(actual), len(expected)):
            n += step
        step //= 2
    n = min(n, len(actual), len(expected))
    lo = max(0, n - 60)
    return (f"outputs differ at byte {n} (lengths {len(actual)} and {len(expected)}): "
            f"got {actual[lo:n + 60]!r}, expected {expected[lo:n + 60]!r}")


# ---------------------------------------------------------------- model

def sized_cut(text, sep):
    """Pieces of text cut at runs of sep, each with the size its copy requests: the rest
    of the text from the piece's first byte, plus one."""
    pieces, start = [], 0
    for run in re.finditer(re.escape(sep) + b"+", text):
        pieces.append((text[start:run.start()], len(text) - start + 1))
        if run.end() == len(text):
            return pieces
        start = run.end()
    pieces.append((text[start:], len(text) - start + 1))
    return pieces


class _Stop(Exception):
    pass


@dataclasses.dataclass
class Expected:
    out: bytes
    status: int
    blocks: list  # (start offset, rounded size, what) of every served block, in order


class _Model:
    def __init__(self, base, refuse_at):
        self.base, self.refuse_at = base, refuse_at
        self.end = 0
        self.parts = []
        self.blocks = []

    def emit(self, *pieces):
        self.parts.extend(pieces)

    def fail(self, *pieces):
        self.emit(*pieces)
        raise _Stop()

    def alloc(self, size, what):
        size = (size + 7) & ~7
        if len(self.blocks) == self.refuse_at:
            self.fail(refused(self.base + self.end, self.base + self.end + size), EMALLOC)
        self.blocks.append((self.end, size, what))
        self.end += size
        self.emit(served(self.base + self.end, size))


def model(data, base=0, refuse_at=None):
    """The whole output and status of sumc on a file holding data; refuse_at makes the
    allocator refuse that block (0 is the first)."""
    m = _Model(base, refuse_at)
    try:
        _translate(m, data)
        status = 0
    except _Stop:
        status = 1
    return Expected(b"".join(m.parts), status, m.blocks)


def _split(m, text, sep, what):
    """The pieces of text as split makes them: their list's block, then each copy's."""
    pieces = sized_cut(text, sep)
    m.alloc(8 * (len(pieces) + 1), what + " list")
    for _, size in pieces:
        m.alloc(size, what)
    return [piece for piece, _ in pieces]


def _translate(m, data):
    m.alloc(len(data) + 1, "text")
    text = data.split(b"\0", 1)[0]
    m.alloc(64, "context")
    lines = _split(m, text, b"\n", "line")
    m.alloc(8 * (len(lines) + 1), "word-list table")
    wordlists = [_split(m, line, b" ", "word") for line in lines]
    m.alloc(32 * len(lines), "expressions")
    exprs = []
    for words in wordlists:
        m.alloc(16 * len(words), "tokens")
        exprs.append([(classify(w), w) for w in words])
    for tokens in exprs:
        m.emit(b"\n---------\nExpr \n---------\n")
        for i, (kind, word) in enumerate(tokens):
            m.emit(b"\nToken %d\ntype = " % i, TYPE_TEXT[kind], b"\nvalue = ", word, b"\n")

    m.alloc(16 * sum(kind == VAR for tokens in exprs for kind, _ in tokens), "variables")
    slots = slot_offsets(exprs)
    for tokens in exprs:
        if is_assignment(tokens):
            _assignment(m, tokens, slots)
        else:
            _call(m, tokens)


def _assignment(m, tokens, slots):
    m.emit(b"xor rax, rax\n")
    try:
        for subtract, kind, word in operands(tokens):
            m.emit(b"sub rax, " if subtract else b"add rax, ",
                   b"[rbp-%d]" % slots[word] if kind == VAR else word, b"\n")
    except Unexpected as e:
        m.fail(b"\n[LEX_ERROR] expected: ", TYPE_TEXT[e.expected], b"\n")
    m.emit(b"mov [rbp-%d], rax\n" % slots[tokens[0][1]])


def _call(m, tokens):
    if tokens[0][1] != b"putnumber":
        m.fail(b"\n[LEX_ERROR] undefined: ", tokens[0][1], b"\n")
    if len(tokens) != 2 or tokens[1][0] not in (VAR, CONST):
        m.fail(b"[FUNC_ERROR]invalid argument\n")
    if tokens[1][0] == CONST:
        m.fail(b"\n[LEX_ERROR] undefined: ", tokens[1][1], b"\n")
    # A call that passes every check is refused too: no code exists for it.
    m.fail(b"[FUNC_ERROR]invalid argument\n")


# ---------------------------------------------------------------- a run against the model

def model_problems(run, data, refuse_at=None):
    """Everything wrong with a run of sumc on a file holding data: the outcome checks, the
    trace rules, the ending, the number of token dumps (when no block is refused) and the
    whole output and status against the model, addresses taken from the run's heap start."""
    trace = read_trace(run.out, refusal_last=True)
    problems = process_problems(run) + trace.problems
    if run.timed_out or run.signal is not None:
        return problems
    problems += ending_problems(run.out, run.status, data)
    if refuse_at is None:
        dumps, words = token_dump_count(run.out), word_count(data)
        if dumps != words:
            problems.append(f"{dumps} token dumps for {words} words")
    exp = model(data, trace.base or 0, refuse_at)
    if run.status != exp.status:
        problems.append(f"status {run.status}, model says {exp.status}")
    if run.out != exp.out:
        problems.append(first_difference(run.out, exp.out))
    return problems
