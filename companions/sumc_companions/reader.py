"""The reader of sumc's standard output.

sumc writes, in this order: the allocation trace of the load and the parse, the dump of
every source line's tokens, the trace line of the variable table, then the generated code.
An error ends the stream with its message. The reader takes the bytes as they stream,
cuts them at newline bytes only and follows that shape exactly; any other line is refused
(ShapeError), so that only an assignment's instruction forms can ever reach an assembler.
"""
import dataclasses
import re

SERVED = re.compile(rb"\[MALLOC\] INFO new address: (0|[1-9][0-9]*) allocated (0|[1-9][0-9]*) bytes")
REFUSED = re.compile(rb"\[MALLOC\] ERROR rax address: (0|[1-9][0-9]*)")
REFUSED_TAIL = re.compile(rb"rdx address: (0|[1-9][0-9]*)(\[ERROR\] Malloc fialed!)")
TOKEN = re.compile(rb"Token (0|[1-9][0-9]*)")
OPERAND = re.compile(rb"(add|sub) rax, (\[rbp-[0-9]+\]|[0-9]+)")
STORE = re.compile(rb"mov \[rbp-[0-9]+\], rax")
CLEAR = b"xor rax, rax"
RULE = b"---------"
TYPES = (b"operator '='", b"variable", b"const", b"operator '+'", b"operator '-'",
         b"function call")
VARIABLE = b"variable"
FUNC_ERROR = b"[FUNC_ERROR]invalid argument"
LEX_ERROR = b"[LEX_ERROR] "
ERROR = b"[ERROR] "
MALLOC = b"[MALLOC]"
CHUNK = 1 << 20

# The places in the stream; each names what the next line may be.
TRACE, REFUSAL, GROUP, EXPR, EXPR_RULE, TYPE, VALUE, NEXT, CODE, LEX_MESSAGE, ENDED, \
    MESSAGE = range(12)
SECTIONS = {TRACE: "trace", REFUSAL: "trace", GROUP: "dump", EXPR: "dump",
            EXPR_RULE: "dump", TYPE: "dump", VALUE: "dump", NEXT: "dump", CODE: "code",
            LEX_MESSAGE: "code", ENDED: "end", MESSAGE: "end"}


class ShapeError(ValueError):
    """A line of sumc's output that is not of the shape its place demands."""

    def __init__(self, line, why):
        super().__init__(f"unexpected line {line} in the output of sumc ({why})")
        self.line = line


@dataclasses.dataclass
class Token:
    type: bytes  # as the dump names it: b"variable", b"const", b"operator '+'", ...
    text: bytes


@dataclasses.dataclass
class Statement:
    tokens: list  # of Token
    code: list = dataclasses.field(default_factory=list)  # instruction lines, bytes
    complete: bool = False  # its code ends with the store

    @property
    def target(self):
        return self.tokens[0].text


@dataclasses.dataclass
class Output:
    statements: list  # of Statement, one per source line in order
    slots: list  # variable names in slot order: name k lives at [rbp-8*k]
    blocks: list  # (address, size) of every traced block, as sumc prints them
    refused: tuple | None  # (end, requested) of a refused block
    message: bytes | None  # sumc's error message, without its newline
    stopped: int | None  # index of the statement sumc stopped in, if it stopped in one
    ended: bool  # the stream reached one of its proper ends


class Reader:
    """Feed it sumc's output as it arrives, then finish() with sumc's exit status."""

    def __init__(self):
        self.state = TRACE
        self.line = 0  # number of the last line taken
        self.rest = b""
        self.statements = []
        self.slots = []
        self._slot_of = set()
        self.blocks = []
        self.refused = None
        self.message = None
        self.runs = 0  # statements whose code is complete
        self._type = None
        self._open = None  # the statement whose code is under way
        self._message = []  # the lines of a runtime message, which may be several
        self._loop = False  # the statement loop began: the variable table's block is out

    def feed(self, data):
        if self.rest:
            data = self.rest + data
        lines = data.split(b"\n")
        self.rest = lines.pop()
        if self.state == MESSAGE:
            self._message.extend(lines)
            self.line += len(lines)
            return
        take = self._take
        for line in lines:
            take(line)

    def _odd(self, why):
        raise ShapeError(self.line, f"{why} in the {SECTIONS[self.state]}")

    def _take(self, line):
        self.line += 1
        state = self.state
        if state == MESSAGE:
            self._message.append(line)
        elif state == CODE:
            self._code(line)
        elif state == TRACE:
            m = SERVED.fullmatch(line)
            if m:
                self.blocks.append((int(m[1]), int(m[2])))
            elif line == b"":
                self.state = GROUP
            else:
                self._failure(line)
        elif state == VALUE:
            if not line.startswith(b"value = "):
                self._odd("expected a token's value")
            text = line[8:]
            self.statements[-1].tokens.append(Token(self._type, text))
            if self._type == VARIABLE and text not in self._slot_of:
                self._slot_of.add(text)
                self.slots.append(text)
            self.state = NEXT
        elif state == TYPE:
            if not line.startswith(b"type = ") or line[7:] not in TYPES:
                self._odd("expected a token's type")
            self._type = line[7:]
            self.state = VALUE
        elif state == NEXT:
            if line == b"":
                self.state = GROUP
                return
            m = SERVED.fullmatch(line)
            if m:  # the variable table's block: the code follows
                self.blocks.append((int(m[1]), int(m[2])))
                self.state = CODE
                self._loop = True
            else:
                self._failure(line)
        elif state == GROUP:
            if line == RULE:
                self.state = EXPR
                return
            m = TOKEN.fullmatch(line)
            if not m or not self.statements or int(m[1]) != len(self.statements[-1].tokens):
                self._odd("expected a line header or the next token")
            self.state = TYPE
        elif state == EXPR:
            if line != b"Expr ":
                self._odd("expected a line header")
            self.state = EXPR_RULE
        elif state == EXPR_RULE:
            if line != RULE:
                self._odd("expected a line header")
            self.statements.append(Statement([]))
            self.state = NEXT
        elif state == REFUSAL:
            m = REFUSED_TAIL.fullmatch(line)
            if not m:
                self._odd("expected the rest of a refused block")
            self.refused = (self.refused, int(m[1]))
            self.message = m[2]
            self.state = ENDED
        elif state == LEX_MESSAGE:
            if not line.startswith(LEX_ERROR):
                self._odd("expected a [LEX_ERROR] message")
            self.message = line
            self.state = ENDED
        else:  # ENDED
            self._odd("a line after sumc's message")

    def _failure(self, line):
        """The lines that may end the trace or the dump early: a refused block, or, before
        anything else, a message of the runtime."""
        m = REFUSED.fullmatch(line)
        if m:
            self.refused = int(m[1])
            self.state = REFUSAL
        elif line.startswith(ERROR) and self.state == TRACE and not self.statements:
            # The path in "open failed" may hold newlines: the message runs to the end.
            self._message.append(line)
            self.state = MESSAGE
        else:
            self._odd("unexpected text")

    def _code(self, line):
        run = self._open
        if line == CLEAR:
            if run is not None:
                self._odd("a second xor in one statement's code")
            if self.runs >= len(self.statements):
                self._odd("more code than statements")
            run = self._open = self.statements[self.runs]
            run.code.append(line)
        elif OPERAND.fullmatch(line):
            if run is None:
                self._odd("an operand before the xor")
            run.code.append(line)
        elif STORE.fullmatch(line):
            if run is None:
                self._odd("a store before the xor")
            run.code.append(line)
            run.complete = True
            self._open = None
            self.runs += 1
        elif line == b"":
            self.state = LEX_MESSAGE
        elif line == FUNC_ERROR:
            self.message = line
            self.state = ENDED
        elif REFUSED.fullmatch(line):
            self._failure(line)
        else:
            self._odd("not an instruction of an assignment")

    def finish(self, status):
        """The output read so far, sumc having ended with status. Raises ShapeError when a
        translation that succeeded does not end as one must."""
        partial, self.rest = self.rest, b""
        if partial:
            self.line += 1
        if self.state == MESSAGE:
            self.message = b"\n".join(self._message)
        ended = self.state in (ENDED, MESSAGE) and not partial
        if status == 0:
            if partial:
                self._odd("a last line without its newline")
            if self.state != CODE or self._open is not None or self.runs != len(self.statements):
                raise ShapeError(self.line, f"the output ends early, in the {SECTIONS[self.state]}")
            ended = True
        stopped = None
        if ended and self.message is not None and self._loop and self.runs < len(self.statements):
            stopped = self.runs
        return Output(self.statements, self.slots, self.blocks, self.refused,
                      self.message if ended else None, stopped, ended)


def read_stream(fileobj, status_of):
    """Reads sumc's whole output from fileobj (raw, unbuffered) in large chunks; status_of
    is called at the end for sumc's exit status."""
    reader = Reader()
    while True:
        chunk = fileobj.read(CHUNK)
        if not chunk:
            break
        reader.feed(chunk)
    return reader.finish(status_of())


def read_bytes(data, status):
    reader = Reader()
    reader.feed(data)
    return reader.finish(status)
