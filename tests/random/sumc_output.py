"""Helpers shared by the randomized and hostile end-to-end suites of sumc.

Three parts: running the binary, structural checks of an output (process outcome, heap
trace, final message), and an independent model that predicts a whole output byte for
byte from the source bytes, with heap addresses given relative to the heap's start.
"""
import dataclasses
import os
import re
import shutil
import signal
import subprocess

PAGE = 4096
NUM = rb"(0|[1-9][0-9]*)"
SERVED = re.compile(rb"\[MALLOC\] INFO new address: " + NUM + rb" allocated " + NUM + rb" bytes\n")
REFUSED = re.compile(rb"\[MALLOC\] ERROR rax address: " + NUM + rb"\nrdx address: " + NUM)
EMALLOC = b"[ERROR] Malloc fialed!\n"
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
    """Runs argv (the binary first); a timeout is reported, not raised, so hangs show up."""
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


# ---------------------------------------------------------------- trace and endings

def heap_base(out):
    """The heap start told by the first trace of an output, or None without one."""
    served, refused = SERVED.search(out), REFUSED.search(out)
    if served and (not refused or served.start() < refused.start()):
        return int(served.group(1)) - int(served.group(2))
    if refused:
        return int(refused.group(1))
    return None


def served_blocks(out):
    """(start, size) of every served block of an output, relative to the heap start."""
    base = heap_base(out)
    return [(int(m.group(1)) - int(m.group(2)) - base, int(m.group(2)))
            for m in re.finditer(rb"(?m)^" + SERVED.pattern, out)]


def trace_problems(out):
    """Checks every trace of an output: well formed, each block starting where the last
    one ended, the first on a page boundary, sizes multiples of 8, a refusal last and
    reporting the current end."""
    problems = []
    end = None
    pos = 0
    for m in re.finditer(rb"^(\[MALLOC\]|rdx address:)", out, re.M):
        if m.start() < pos:
            continue
        served = SERVED.match(out, m.start())
        refused = REFUSED.match(out, m.start())
        if served:
            addr, size = int(served.group(1)), int(served.group(2))
            start = addr - size
            if size % 8:
                problems.append(f"block size {size} is no multiple of 8")
            if end is None and start % PAGE:
                problems.append(f"first block starts at {start}, not on a page boundary")
            if end is not None and start != end:
                problems.append(f"block of {size} starts at {start}, previous end {end}")
            end = addr
            pos = served.end()
        elif refused:
            cur, asked = int(refused.group(1)), int(refused.group(2))
            if end is None and cur % PAGE:
                problems.append(f"refused first request at {cur}, not on a page boundary")
            if end is not None and cur != end:
                problems.append(f"refusal reports end {cur}, current end {end}")
            if (asked - cur) % 8 or asked <= cur:
                problems.append(f"refusal asks for {asked} from {cur}")
            if not out.startswith(EMALLOC, refused.end()) or refused.end() + len(EMALLOC) != len(out):
                problems.append("refusal trace not followed by the allocation error at the end")
            pos = refused.end()
        else:
            line = out[m.start():out.find(b"\n", m.start()) + 1 or len(out)]
            problems.append(f"malformed trace line {line[:120]!r}")
            pos = m.end()
    return problems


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


def _lines_of_words(data):
    """A source's words line by line, by a second, separate reading of the cutting rules."""
    def pieces(text, sep):
        parts = text.split(sep)
        return parts[:1] + [p for p in parts[1:] if p]
    return [pieces(line, b" ") for line in pieces(data.split(b"\0", 1)[0], b"\n")]


def word_count(data):
    return sum(len(words) for words in _lines_of_words(data))


def last_target_offset(data):
    """The stack offset of the first word of the last line, if that word is a variable."""
    lines = _lines_of_words(data)
    slots = {}
    for w in (w for words in lines for w in words if classify(w) == TOK_VAR):
        slots.setdefault(w, 8 * (len(slots) + 1))
    return slots.get(lines[-1][0])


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

TOK_LOAD, TOK_VAR, TOK_CONST, TOK_ADD, TOK_SUB, TOK_FUNC = range(6)
TYPE_TEXT = {TOK_LOAD: b"operator '='", TOK_VAR: b"variable", TOK_CONST: b"const",
             TOK_ADD: b"operator '+'", TOK_SUB: b"operator '-'", TOK_FUNC: b"function call"}
WORD_TYPE = {b"=": TOK_LOAD, b"-": TOK_SUB, b"+": TOK_ADD, b"print": TOK_FUNC}


def classify(word):
    if word in WORD_TYPE:
        return WORD_TYPE[word]
    return TOK_CONST if re.fullmatch(rb"[0-9]*", word) else TOK_VAR


def cut(text, sep):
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
            self.fail(b"[MALLOC] ERROR rax address: %d\nrdx address: %d" %
                      (self.base + self.end, self.base + self.end + size), EMALLOC)
        self.blocks.append((self.end, size, what))
        self.end += size
        self.emit(b"[MALLOC] INFO new address: %d allocated %d bytes\n" % (self.base + self.end, size))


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


def _translate(m, data):
    m.alloc(len(data) + 1, "text")
    text = data.split(b"\0", 1)[0]
    m.alloc(64, "context")
    lines = cut(text, b"\n")
    m.alloc(8 * (len(lines) + 1), "line list")
    for _, size in lines:
        m.alloc(size, "line")
    m.alloc(8 * (len(lines) + 1), "word-list table")
    wordlists = []
    for line, _ in lines:
        words = cut(line, b" ")
        m.alloc(8 * (len(words) + 1), "word list")
        for _, size in words:
            m.alloc(size, "word")
        wordlists.append([w for w, _ in words])
    m.alloc(32 * len(lines), "expressions")
    exprs = []
    for words in wordlists:
        m.alloc(16 * len(words), "tokens")
        exprs.append([(classify(w), w) for w in words])
    for tokens in exprs:
        m.emit(b"\n---------\nExpr \n---------\n")
        for i, (kind, word) in enumerate(tokens):
            m.emit(b"\nToken %d\ntype = " % i, TYPE_TEXT[kind], b"\nvalue = ", word, b"\n")

    slots = {}
    var_words = [w for tokens in exprs for kind, w in tokens if kind == TOK_VAR]
    m.alloc(16 * len(var_words), "variables")
    for w in var_words:
        slots.setdefault(w, 8 * (len(slots) + 1))

    for tokens in exprs:
        if len(tokens) >= 2 and tokens[0][0] == TOK_VAR and tokens[1][0] == TOK_LOAD:
            _assignment(m, tokens, slots)
        else:
            _call(m, tokens, slots)


def _assignment(m, tokens, slots):
    m.emit(b"xor rax, rax\n")
    state = -1
    for kind, word in tokens[2:]:
        if state in (TOK_VAR, TOK_CONST):
            if kind not in (TOK_ADD, TOK_SUB):
                m.fail(b"\n[LEX_ERROR] expected: operator '+'\n")
        elif kind == TOK_VAR:
            m.emit(b"sub " if state == TOK_SUB else b"add ", b"rax, [rbp-%d]\n" % slots[word])
        elif kind == TOK_CONST:
            m.emit(b"sub " if state == TOK_SUB else b"add ", b"rax, ", word, b"\n")
        else:
            m.fail(b"\n[LEX_ERROR] expected: variable\n")
        state = kind
    m.emit(b"mov [rbp-%d], rax\n" % slots[tokens[0][1]])


def _call(m, tokens, slots):
    if tokens[0][1] != b"putnumber":
        m.fail(b"\n[LEX_ERROR] undefined: ", tokens[0][1], b"\n")
    if len(tokens) != 2 or tokens[1][0] not in (TOK_VAR, TOK_CONST):
        m.fail(b"[FUNC_ERROR]invalid argument\n")
    if tokens[1][0] == TOK_CONST:
        m.fail(b"\n[LEX_ERROR] undefined: ", tokens[1][1], b"\n")
    # A call that passes every check is refused too: no code exists for it.
    m.fail(b"[FUNC_ERROR]invalid argument\n")
