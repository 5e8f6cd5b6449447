"""The reader of sumc's standard output.

sumc writes, in this order: the allocation trace of the load and the parse, the dump of
every source line's tokens, the trace line of the variable table, then the generated code.
An error ends the stream with its message. The reader takes the bytes as they stream,
cuts them at newline bytes only and follows that shape exactly; any other line is refused
(ShapeError), so that only an assignment's instruction forms can ever reach an assembler.
"""
import re

SERVED = re.compile(rb"\[MALLOC\] INFO new address: (0|[1-9][0-9]*) allocated (0|[1-9][0-9]*) bytes")
REFUSED = re.compile(rb"\[MALLOC\] ERROR rax address: (0|[1-9][0-9]*)")
REFUSED_TAIL = re.compile(rb"rdx address: (0|[1-9][0-9]*)(\[ERROR\] Malloc fialed!)")
TOKEN = re.compile(rb"Token (0|[1-9][0-9]*)")
OPERAND = re.compile(rb"(add|sub) rax, (\[rbp-[0-9]+\]|[0-9]+)")
STORE = re.compile(rb"mov \[rbp-[0-9]+\], rax")
CLEAR = b"xor rax, rax"
RULE = b"---------"
TYPES = frozenset((b"operator '='", b"variable", b"const", b"operator '+'", b"operator '-'",
                   b"function call"))
VARIABLE = b"variable"
FUNC_ERROR = b"[FUNC_ERROR]invalid argument"
LEX_ERROR = b"[LEX_ERROR] "
ERROR = b"[ERROR] "
CHUNK = 1 << 20

# Most of the stream comes in long runs of one shape, each checked whole by one pattern
# and taken apart only when asked for: the trace, the dump's tokens (with the empty line
# after each) and complete statements' code.
TRACE_RUN = re.compile(rb"(?:\[MALLOC\] INFO new address: (?:0|[1-9][0-9]*) allocated "
                       rb"(?:0|[1-9][0-9]*) bytes\n)*")
BLOCK = re.compile(rb"address: ([0-9]+) allocated ([0-9]+) bytes\n")
HEADER = b"---------\nExpr \n---------\n\n"
DUMP_RUN = re.compile(rb"(?:---------\nExpr \n---------\n\n|Token (?:0|[1-9][0-9]*)\ntype = "
                      rb"(?:variable|const|operator '[=+-]'|function call)\nvalue = [^\n]*\n\n)*")
# In a checked run each of these can match only where a line begins.
TOKEN_NUMBER = re.compile(rb"\n\nToken ([0-9]+)\n")
INDEXES = [b"%d" % n for n in range(1024)]  # token numbers as the dump prints them
VARIABLE_NAME = re.compile(rb"\ntype = variable\nvalue = ([^\n]*)\n")
TOKEN_PARTS = re.compile(rb"Token [0-9]+\ntype = ([^\n]*)\nvalue = ([^\n]*)\n")
CODE_RUN = re.compile(rb"(?:xor rax, rax\n(?:(?:add|sub) rax, (?:\[rbp-[0-9]+\]|[0-9]+)\n)*"
                      rb"mov \[rbp-[0-9]+\], rax\n)*")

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


class Statement:
    """One source line: its tokens as the dump shows them, and the code sumc wrote."""

    __slots__ = ("dump", "count", "_tokens", "code", "complete", "line", "text")

    def __init__(self):
        self.line = None  # its line number in the source, when the source is known
        self.text = b""  # that line
        self.dump = []  # the dump's text of its tokens, in pieces as it came
        self.count = 0  # its tokens
        self._tokens = None
        self.code = []  # instruction lines, bytes
        self.complete = False  # its code ends with the store

    @property
    def tokens(self):
        """(type, text) of each token; the type as the dump names it: b"variable", ..."""
        if self._tokens is None or len(self._tokens) != self.count:
            self._tokens = TOKEN_PARTS.findall(b"".join(self.dump))
        return self._tokens

    @property
    def target(self):
        return self.tokens[0][1]

    def __repr__(self):
        return f"Statement({self.tokens!r}, {self.code!r})"


class Output:
    """What sumc's output says."""

    def __init__(self, statements, slots, trace, refused, message, stopped, ended):
        self.statements = statements  # one per source line, in order
        self.slots = slots  # variable names in slot order: name k lives at [rbp-8*k]
        self._trace = trace
        self.refused = refused  # (end, requested) of a refused block, digits, or None
        self.message = message  # sumc's error message, without its newline, or None
        self.stopped = stopped  # index of the statement sumc stopped in, or None
        self.ended = ended  # the stream reached one of its proper ends

    @property
    def blocks(self):
        """(address, size) of every traced block, digits as sumc prints them."""
        return BLOCK.findall(b"".join(self._trace))


class Reader:
    """Feed it sumc's output as it arrives, then finish() with sumc's exit status."""

    def __init__(self):
        self.state = TRACE
        self.line = 0  # number of the last line taken
        self.rest = b""
        self.statements = []
        self.slots = []
        self._slot_of = set()
        self.trace = []  # the trace's text, in pieces as it came
        self.refused = None
        self.message = None
        self.runs = 0  # statements whose code is complete
        self._type = None
        self._open = None  # the statement whose code is under way
        self._message = bytearray()  # a runtime message, which may run over lines
        self._loop = False  # the statement loop began: the variable table's block is out

    def feed(self, data):
        if self.rest:
            data = self.rest + data
        end = data.rfind(b"\n") + 1  # only whole lines are read; the rest waits
        self.rest = data[end:]
        pos = 0
        while pos < end:
            state = self.state
            if state == MESSAGE:
                self._message += data[pos:end]
                return
            if state == TRACE:
                stop = self._trace_run(data, pos, end)
                if stop > pos:
                    pos = stop
                    continue
            elif state == GROUP:
                stop = DUMP_RUN.match(data, pos, end).end()
                if stop > pos:
                    self._dump(data, pos, stop)
                    pos = stop
                    continue
            elif state == CODE and self._open is None:
                stop = CODE_RUN.match(data, pos, end).end()
                if stop > pos:
                    self._runs(data, pos, stop)
                    pos = stop
                    continue
            nl = data.index(b"\n", pos)
            self._take(data[pos:nl])
            pos = nl + 1
            if self.state == MESSAGE:
                self._message += data[pos:end]
                return

    def _trace_run(self, data, start, end):
        """Takes the trace lines from start on; returns where they stop."""
        stop = TRACE_RUN.match(data, start, end).end()
        if stop > start:
            self.trace.append(data[start:stop])
            self.line += data.count(b"\n", start, stop)
        return stop

    def _dump(self, data, start, stop):
        """Takes whole line headers and tokens, each with the empty line after it."""
        region = data[start:stop]
        pieces = region.split(HEADER)
        if pieces[0] and not self.statements:
            self.line += 1
            self._odd("expected a line header")
        statements = self.statements
        numbers = []  # what each token's number must be: its index in its line
        for k, piece in enumerate(pieces):
            if k:
                statements.append(Statement())
            if piece:
                statement = statements[-1]
                count = piece.count(b"\ntype = ")
                first = statement.count
                if len(INDEXES) < first + count:
                    INDEXES.extend(b"%d" % n for n in range(len(INDEXES), 2 * (first + count)))
                numbers += INDEXES[first:first + count]
                statement.dump.append(piece)
                statement.count += count
        # The run's pattern takes any number.
        if TOKEN_NUMBER.findall(b"\n\n" + region) != numbers:
            self._odd_number(region, numbers)
        self.line += region.count(b"\n")
        slot_of = self._slot_of
        for name in VARIABLE_NAME.findall(b"\n" + region):
            if name not in slot_of:
                slot_of.add(name)
                self.slots.append(name)

    def _odd_number(self, region, numbers):
        for m, number in zip(TOKEN_NUMBER.finditer(b"\n\n" + region), numbers):
            if m[1] != number:
                self.line += region.count(b"\n", 0, m.start(1) - 2) + 1
                self._odd("expected the next token's number")

    def _runs(self, data, start, stop):
        """Takes whole statements' code, each an xor, operands and the store."""
        pieces = data[start:stop].split(b"xor rax, rax\n")
        first = self.runs
        if first + len(pieces) - 1 > len(self.statements):
            excess = len(self.statements) - first + 1  # the piece of the first one too many
            offset = sum(len(CLEAR) + 1 + len(p) for p in pieces[1:excess])
            self.line += data.count(b"\n", start, start + offset) + 1
            self._odd("more code than statements")
        statements = self.statements
        for k, piece in enumerate(pieces[1:], first):
            code = piece[:-1].split(b"\n")
            code.insert(0, CLEAR)
            statement = statements[k]
            statement.code = code
            statement.complete = True
        self.runs = first + len(pieces) - 1
        self.line += data.count(b"\n", start, stop)

    def _odd(self, why):
        raise ShapeError(self.line, f"{why} in the {SECTIONS[self.state]}")

    def _take(self, line):
        self.line += 1
        state = self.state
        if state == CODE:
            self._code(line)
        elif state == TRACE:
            if SERVED.fullmatch(line):
                self.trace.append(line + b"\n")
            elif line == b"":
                self.state = GROUP
            else:
                self._failure(line)
        elif state == VALUE:
            if not line.startswith(b"value = "):
                self._odd("expected a token's value")
            text = line[8:]
            statement = self.statements[-1]
            statement.dump.append(b"Token %d\ntype = %s\nvalue = %s\n\n"
                                  % (statement.count, self._type, text))
            statement.count += 1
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
            if SERVED.fullmatch(line):  # the variable table's block: the code follows
                self.trace.append(line + b"\n")
                self.state = CODE
                self._loop = True
            else:
                self._failure(line)
        elif state == GROUP:
            if line == RULE:
                self.state = EXPR
                return
            m = TOKEN.fullmatch(line)
            if not m or not self.statements or int(m[1]) != self.statements[-1].count:
                self._odd("expected a line header or the next token")
            self.state = TYPE
        elif state == EXPR:
            if line != b"Expr ":
                self._odd("expected a line header")
            self.state = EXPR_RULE
        elif state == EXPR_RULE:
            if line != RULE:
                self._odd("expected a line header")
            self.statements.append(Statement())
            self.state = NEXT
        elif state == REFUSAL:
            m = REFUSED_TAIL.fullmatch(line)
            if not m:
                self._odd("expected the rest of a refused block")
            self.refused = (self.refused, m[1])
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
            self.refused = m[1]
            self.state = REFUSAL
        elif line.startswith(ERROR) and self.state == TRACE and not self.statements:
            # The path in "open failed" may hold newlines: the message runs to the end.
            self._message += line + b"\n"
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
            self.message = bytes(self._message[:-1])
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
        return Output(self.statements, self.slots, self.trace, self.refused,
                      self.message if ended else None, stopped, ended)


def read_bytes(data, status):
    """What a whole output says, read at once."""
    reader = Reader()
    reader.feed(data)
    return reader.finish(status)
