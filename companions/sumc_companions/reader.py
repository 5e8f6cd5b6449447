"""The reader of sumc's standard output.

sumc writes, in this order: the allocation trace of the load and the parse, the dump of
every source line's tokens, the trace line of the variable table, then the generated code.
An error ends the stream with its message. The reader takes the bytes as they stream,
cuts them at newline bytes only and follows that shape exactly; any other line is refused
(ShapeError), so that only an assignment's instruction forms can ever reach an assembler.
The code must also be the code of the dumped tokens: each statement an assignment, its
operands in order, constants as written, every variable in its own slot, and a stop the
one its statement gives.
"""
import itertools
import operator
import re
import types
from array import array
from collections.abc import Sequence

# The words and formats are the language module's; others take them from here as well.
from .language import (CLEAR, CONST, DIGITS, ERROR, EXPECTED, FUNC_ERROR,  # noqa: F401
                       KIND_OF_WORD, LEX_ERROR, OPERAND, REFUSED, REFUSED_TAIL, RULE, SERVED,
                       STORE, TOKEN, TOKEN_KINDS, UNDEFINED, VARIABLE, assignment_code,
                       call_message, is_assignment, token_kind)

CHUNK = 1 << 20

# Most of the stream comes in long runs of one shape, each checked whole by one pattern:
# the trace, the dump's tokens (with the empty line after each) and complete statements'
# code. A token's value must be its kind's word, and holds no NUL: sumc's text ends there.
TRACE_RUN = re.compile(rb"(?:\[MALLOC\] INFO new address: (?:0|[1-9][0-9]*) allocated "
                       rb"(?:0|[1-9][0-9]*) bytes\n)*")
NUMBER = re.compile(rb"[0-9]+")  # in a trace line, its address and then its size
DUMP_RUN = re.compile(
    rb"(?:---------\nExpr \n---------\n\n|Token (?:0|[1-9][0-9]*)\ntype = (?:"
    rb"variable\nvalue = (?![0-9]*\n|[=+-]\n|print\n)[^\n\0]*|const\nvalue = [0-9]*|"
    rb"operator '='\nvalue = =|operator '\+'\nvalue = \+|operator '-'\nvalue = -|"
    rb"function call\nvalue = print)\n\n)*")
# In a checked run each of these can match only at a token or a line header. A header
# gives MARK, which no word can be (a word holds no space).
MARK = b"Expr "
WORDS = re.compile(rb"\n(?:value = |---------\n)([^\n]*)\n")
TOKEN_NUMBER = re.compile(rb"Token ([0-9]+)\ntype = ")
NUMBERS = tuple(b"%d" % n for n in range(1024))  # token numbers as the dump prints them
CODE_RUN = re.compile(rb"(?:xor rax, rax\n(?:(?:add|sub) rax, (?:\[rbp-[0-9]+\]|[0-9]+)\n)*"
                      rb"mov \[rbp-[0-9]+\], rax\n)*")

# A run of statements' code is checked by writing the code their words give and comparing:
# each word becomes its instruction text, a variable its slot; GLUE joins a piece to the
# next line, and an operator before a statement's end (sumc ignores it) is dropped.
GLUE = b"\0"
INSTRUCTION_OF = types.MappingProxyType({b"=": b"xor rax, rax\nadd rax, " + GLUE,
                                         b"+": b"add rax, " + GLUE, b"-": b"sub rax, " + GLUE,
                                         MARK: GLUE})
SLOT_OFFSET = re.compile(rb"\[rbp-([0-9]+)\]")
NOT_A_STORE = b"?"  # in place of the store for a target that is no variable

# The places in the stream; each names what the next line may be.
TRACE, REFUSAL, GROUP, EXPR, EXPR_RULE, TYPE, VALUE, NEXT, CODE, LEX_MESSAGE, ENDED, \
    MESSAGE = range(12)
SECTIONS = types.MappingProxyType({
    TRACE: "trace", REFUSAL: "trace", GROUP: "dump", EXPR: "dump", EXPR_RULE: "dump",
    TYPE: "dump", VALUE: "dump", NEXT: "dump", CODE: "code", LEX_MESSAGE: "code",
    ENDED: "end", MESSAGE: "end"})


class ShapeError(ValueError):
    """A line of sumc's output that is not of the shape its place demands."""

    def __init__(self, line, why):
        super().__init__(f"unexpected line {line} in the output of sumc ({why})")
        self.line = line


def _places(items, item):
    """Every index of item in the list items, in order."""
    places = []
    try:
        at = items.index(item)
        while True:
            places.append(at)
            at = items.index(item, at + 1)
    except ValueError:
        return places


class Statement:
    """One source line: its tokens as the dump shows them, and the code sumc wrote."""

    __slots__ = ("_all", "start", "count", "code", "complete", "line", "text", "_tokens")

    def __init__(self, words, start, count=0):
        self._all = words  # its reader's words of every token; its own from start on
        self.start = start
        self.count = count  # its tokens
        self.code = []  # instruction lines, bytes
        self.complete = False  # its code ends with the store
        self.line = None  # its source line's number and text, for whoever reads both
        self.text = b""
        self._tokens = None

    @property
    def words(self):
        return self._all[self.start:self.start + self.count]

    @property
    def tokens(self):
        """(kind, text) of each token; the kind as the dump names it: b"variable", ...
        Made once its tokens are all in."""
        tokens = self._tokens
        if tokens is None or len(tokens) != self.count:
            tokens = self._tokens = [(token_kind(w), w) for w in self.words]
        return tokens

    @property
    def target(self):
        return self._all[self.start] if self.count else b""

    def __repr__(self):
        return f"Statement({self.tokens!r}, {self.code!r})"


class Blocks(Sequence):
    """(address, size) of every traced block, the digits as sumc printed them. Held as
    numbers, two machine words a block: a tuple of a block's two digit strings costs about
    125 bytes, and a long source's trace has hundreds of thousands of them."""

    __slots__ = ("addresses", "sizes")

    def __init__(self, pieces=()):
        """pieces: a list of trace text in whole lines, each line as the reader took it."""
        numbers = _numbers(pieces)
        self.addresses = numbers[0::2]
        self.sizes = numbers[1::2]

    def __len__(self):
        return len(self.sizes)

    def __getitem__(self, at):
        if isinstance(at, slice):
            return [self[k] for k in range(*at.indices(len(self)))]
        # The reader takes no leading zero: a number prints back as sumc's digits.
        return b"%d" % self.addresses[at], b"%d" % self.sizes[at]

    def __eq__(self, other):
        if not isinstance(other, (Blocks, list, tuple)):
            return NotImplemented
        return list(self) == list(other)

    __hash__ = None

    def __repr__(self):
        return f"Blocks({list(self)!r})"


def _numbers(pieces):
    """The numbers of the trace's lines in order, an address then a size."""
    try:
        numbers = array("Q")
        for piece in pieces:
            numbers += array("Q", map(int, NUMBER.findall(piece)))
        return numbers
    except OverflowError:  # a number past 64 bits: all of them kept as Python's own
        return [int(n) for piece in pieces for n in NUMBER.findall(piece)]


class Output:
    """What sumc's output says."""

    def __init__(self, statements, slots, trace, refused, message, stopped, ended):
        self.statements = statements  # one per source line, in order
        self.slots = slots  # variable names in slot order: name k lives at [rbp-8*k]
        self._trace = trace
        self._blocks = None
        self.refused = refused  # (end, requested) of a refused block, digits, or None
        self.message = message  # sumc's error message, without its newline, or None
        self.stopped = stopped  # index of the statement sumc stopped in, or None
        self.ended = ended  # the stream reached one of its proper ends

    @property
    def blocks(self):
        """The traced blocks (Blocks); taken apart once, when first asked for."""
        if self._blocks is None:
            # Each piece holds whole lines: read one by one, the text is never joined, and
            # it is let go once read, for the blocks tell it all.
            self._blocks = Blocks(self._trace)
            self._trace = None
        return self._blocks

    # Once read, what only the trace and the dump are read from is let go: megabytes for
    # a long source.

    def let_go_of_blocks(self):
        """The blocks are none from then on."""
        self._blocks = Blocks()

    def let_go_of_tokens(self):
        """A statement's tokens are made again if asked for."""
        for statement in self.statements:
            statement._tokens = None


class Reader:
    """Feed it sumc's output as it arrives, then finish() with sumc's exit status. All it
    keeps is its own: readers may run in any threads at once."""

    def __init__(self):
        self.state = TRACE
        self.line = 0  # number of the last line taken
        self.rest = b""
        self.statements = []
        self.slots = []
        self._words = []  # every token's word in order, MARK before each statement's
        self._starts = []  # where each statement's words start in it
        self._instruction_of = dict(INSTRUCTION_OF)  # and each variable's slot, [rbp-N]
        self._store_of = {}  # each variable's store
        self.trace = []  # the trace's text, in pieces as it came
        self.refused = None
        self.message = None
        self.coded = 0  # statements whose code is complete
        self._numbers = NUMBERS
        self._type = None
        self._open = None  # the statement whose code is under way
        self._open_line = 0  # the line of its xor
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

    def _numbers_to(self, count):
        if len(self._numbers) < count:
            # A new tuple of this reader's own: what other readers hold stays as it is.
            self._numbers = tuple(b"%d" % n for n in range(2 * count))
        return self._numbers

    def _dump(self, data, start, stop):
        """Takes whole line headers and tokens, each with the empty line after it."""
        # From the newline before: every line then follows one.
        region = data[start - 1:stop] if start else b"\n" + data[:stop]
        found = WORDS.findall(region)
        words = self._words
        base = len(words)
        words.extend(found)
        marks = _places(found, MARK)
        numbers = []  # what each token's number must be: its index in its line
        head = marks[0] if marks else len(found)  # tokens of the statement under way
        if head:
            if not self.statements:
                self.line += 1
                self._odd("expected a line header")
            statement = self.statements[-1]
            first = statement.count
            numbers += self._numbers_to(first + head)[first:first + head]
            statement.count += head
        if marks:
            starts = [base + at + 1 for at in marks]
            counts = list(map(operator.sub, starts[1:] + [base + len(found) + 1], starts))
            counts = list(map(operator.sub, counts, itertools.repeat(1)))
            # A header must follow a statement's tokens; only the last may await its own.
            if not head and self.statements and not self.statements[-1].count:
                self._empty_statement(region, 0)
            if 0 in counts[:-1]:
                self._empty_statement(region, counts.index(0) + 1)
            numbers += itertools.chain.from_iterable(
                map(self._numbers_to(max(counts)).__getitem__, map(slice, counts)))
            self.statements += map(Statement, itertools.repeat(words), starts, counts)
            self._starts += starts
        if TOKEN_NUMBER.findall(region) != numbers:
            self._odd_number(region, numbers)
        self.line += region.count(b"\n") - 1
        self._variables(dict.fromkeys(found))

    def _variables(self, words):
        """Gives each variable among words met for the first time its slot."""
        instruction_of = self._instruction_of
        for name in words:
            if name not in instruction_of and token_kind(name) == VARIABLE:
                self.slots.append(name)
                offset = 8 * len(self.slots)
                instruction_of[name] = b"[rbp-%d]" % offset
                self._store_of[name] = b"mov [rbp-%d], rax" % offset

    def _empty_statement(self, region, k):
        """Raises ShapeError at the k-th line header of region, after no tokens."""
        at = -1
        for _ in range(k + 1):
            at = region.index(b"---------\nExpr ", at + 1)
        self.line += region.count(b"\n", 1, at) + 1
        self._odd("a line header without tokens")

    def _new_statement(self):
        self._words.append(MARK)
        self.statements.append(Statement(self._words, len(self._words)))
        self._starts.append(len(self._words))

    def _odd_number(self, region, numbers):
        for m, number in zip(TOKEN_NUMBER.finditer(region), numbers):
            if m[1] != number:
                self.line += region.count(b"\n", 1, m.start()) + 1
                self._odd("expected the next token's number")

    def _runs(self, data, start, stop):
        """Takes whole statements' code, each an xor, operands and the store."""
        region = data[start:stop]
        lines = region.split(b"\n")
        lines.pop()
        at = _places(lines, CLEAR)  # where each statement's code starts
        first = self.coded
        statements = self.statements
        if first + len(at) > len(statements):
            self.line += at[len(statements) - first] + 1
            self._odd("more code than statements")
        run = statements[first:first + len(at)]
        at.append(len(lines))
        codes = list(map(lines.__getitem__, map(slice, at, at[1:])))
        if not self._written(first, len(run), region):
            line = self.line + 1
            for statement, code in zip(run, codes):
                self._check(statement, code, line)
                line += len(code)
            self.line += 1  # no statement's own check finds it: the run's first line
            self._odd("code that does not follow the tokens")
        for statement, code in zip(run, codes):
            statement.code = code
            statement.complete = True
        self.coded = first + len(run)
        self.line += len(lines)

    def _written(self, first, count, code_text):
        """Whether code_text is the code sumc writes for count statements from the
        first: their words turned into instructions, each variable its slot."""
        starts = self._starts[first:first + count]
        low = starts[0] - 1  # the first one's MARK
        words = self._words[low:starts[-1] + self.statements[first + count - 1].count]
        code = list(map(self._instruction_of.get, words, words))
        stores = list(map(self._store_of.get, map(self._words.__getitem__, starts),
                          itertools.repeat(NOT_A_STORE)))
        # Each statement's store takes the place of the next one's MARK, the target's
        # word goes.
        for at, store in zip(starts[1:], stores):
            code[at - low - 1] = store
        for at in starts:
            code[at - low] = GLUE
        code.append(stores[-1])
        code.append(b"")
        written = b"\n".join(code).replace(b"\0\n", b"")
        # An operator before a statement's end: rare, so looked for only when needed.
        return written == code_text or written.replace(b"add rax, mov ", b"mov ").replace(
            b"sub rax, mov ", b"mov ") == code_text

    def _check(self, statement, code, line, message=None):
        """Raises ShapeError at the first of code's lines, starting at line, that is not
        what the statement's tokens give; a partial code (message not None: the message
        that stopped it) must be all the code before the token out of place."""
        words = statement.words
        if not is_assignment(words):
            self.line = line
            self._odd("code for a statement that is not an assignment")
        want, fault = assignment_code(words, self._instruction_of, self._store_of)
        for k, (got, expected) in enumerate(zip(code, want)):
            if got != expected:
                self.line = line + k
                slot = SLOT_OFFSET.search(got)
                if slot and not (slot[1][0] != 48 and int(slot[1]) % 8 == 0
                                 and 8 <= int(slot[1]) <= 8 * len(self.slots)):
                    self._odd("a slot that is not a variable's")
                self._odd("an instruction that does not follow the tokens")
        if len(code) > len(want):
            self.line = line + len(want)
            self._odd("code past the token out of place")
        if message is not None and (len(code) < len(want) or fault is None
                                    or message != EXPECTED + fault):
            self._odd("a message the statement's tokens do not give")

    def _stop(self, line):
        """sumc's message in the code: the one the statement it stopped in gives."""
        if self._open is not None:
            self._check(self._open, self._open.code, self._open_line, line)
        elif self.coded >= len(self.statements):
            self._odd("a message after the last statement's code")
        else:
            words = self.statements[self.coded].words
            if is_assignment(words) or call_message(words) != line:
                self._odd("a message the statement's tokens do not give")
        self.message = line
        self.state = ENDED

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
            if token_kind(text) != self._type or b"\0" in text:
                self._odd("a value that is not of its token's kind")
            self._words.append(text)
            self.statements[-1].count += 1
            self._variables((text,))
            self.state = NEXT
        elif state == TYPE:
            if not line.startswith(b"type = ") or line[7:] not in TOKEN_KINDS:
                self._odd("expected a token's type")
            self._type = line[7:]
            self.state = VALUE
        elif state == NEXT:
            if line == b"":
                self.state = GROUP
                return
            if SERVED.fullmatch(line):  # the variable table's block: the code follows
                if not self.statements[-1].count:
                    self._odd("a line header without tokens")
                self.trace.append(line + b"\n")
                self.state = CODE
                self._loop = True
            else:
                self._failure(line)
        elif state == GROUP:
            if line == RULE:
                if self.statements and not self.statements[-1].count:
                    self._odd("a line header without tokens")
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
            self._new_statement()
            self.state = NEXT
        elif state == REFUSAL:
            m = REFUSED_TAIL.fullmatch(line)
            if not m:
                self._odd("expected the rest of a refused block")
            self.refused = (self.refused, m[1])
            self.message = m[2]
            self.state = ENDED
        elif state == LEX_MESSAGE:
            if not line.startswith((UNDEFINED, EXPECTED)):
                self._odd("expected a [LEX_ERROR] message")
            self._stop(line)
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
            if self.coded >= len(self.statements):
                self._odd("more code than statements")
            run = self._open = self.statements[self.coded]
            self._open_line = self.line
            run.code.append(line)
        elif OPERAND.fullmatch(line):
            if run is None:
                self._odd("an operand before the xor")
            run.code.append(line)
        elif STORE.fullmatch(line):
            if run is None:
                self._odd("a store before the xor")
            run.code.append(line)
            self._check(run, run.code, self._open_line)
            run.complete = True
            self._open = None
            self.coded += 1
        elif line == b"":
            self.state = LEX_MESSAGE
        elif line == FUNC_ERROR:
            self._stop(line)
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
        if self._open is not None and not ended:  # cut short in a statement's code
            self._check(self._open, self._open.code, self._open_line)
        if status == 0:
            if partial:
                self._odd("a last line without its newline")
            if self.state != CODE or self._open is not None or self.coded != len(self.statements):
                raise ShapeError(self.line, f"the output ends early, in the {SECTIONS[self.state]}")
            ended = True
        stopped = None
        if ended and self.message is not None and self._loop and self.coded < len(self.statements):
            stopped = self.coded
        return Output(self.statements, self.slots, self.trace, self.refused,
                      self.message if ended else None, stopped, ended)


def read_bytes(data, status):
    """What a whole output says, read at once."""
    reader = Reader()
    reader.feed(data)
    return reader.finish(status)
