"""sumc's own work as steps, read from its output: one step for every block it takes,
every line's dump, every instruction line and its final message, in the order of the
output, and between the variable table's block and the code one step for each variable
word it enters in that table. Each step says in one sentence what sumc did and, for a
block, why the block has its size, with the numbers of this source.

The steps come from the output as the reader took it and from the block labels; the
source itself gives only where each line and word stands and how long the rest of the
text is from there, which is what a copy reserves. A source that is not the one sumc
read (its lines or sizes do not agree with the output) gives steps without places."""
from functools import lru_cache
from itertools import accumulate

from . import blocks, escaping, language, reader

PHASES = ("source", "lines", "words", "expressions", "tokens", "dump", "variables", "code",
          "error")
PHASE_OF = {blocks.SOURCE: "source", blocks.CONTEXT: "expressions", blocks.LINE_LIST: "lines",
            blocks.LINE: "lines", blocks.TABLE: "words", blocks.WORD_LIST: "words",
            blocks.WORD: "words", blocks.EXPRESSIONS: "expressions",
            blocks.TOKENS: "tokens", blocks.VARIABLES: "variables"}
LISTED = 6  # a dump or a comparison names this many words, then counts the rest
VARIABLE, CONST = reader.VARIABLE, reader.CONST
REST = object()  # a step that takes every line of the output left


class Step:
    """One step; start and end are byte offsets into the source, line the source line's
    number, word the word's index in its line. lines: how many lines of sumc's output
    it stands for (REST: all that are left)."""

    __slots__ = ("phase", "line", "word", "start", "end", "block", "statement",
                 "instruction", "says", "lines")

    def __init__(self, phase, says, lines=1, line=None, word=None, start=None, end=None,
                 block=None, statement=None, instruction=None):
        self.phase, self.says, self.lines = phase, says, lines
        self.line, self.word, self.start, self.end = line, word, start, end
        self.block, self.statement, self.instruction = block, statement, instruction

    def __repr__(self):
        return f"Step({self.phase!r}, {self.says!r})"


def _agrees(output, source, lines):
    """Whether source is what sumc read: the text's block and the dumped words agree."""
    sizes = output.blocks.sizes
    if sizes and sizes[0] != _round(len(source) + 1):
        return False
    if len(sizes) > 2 and sizes[2] != 8 * (len(lines) + 1):  # the line list
        return False
    statements = output.statements
    # A dump cut short ends early, its last statement perhaps in its tokens.
    return len(statements) <= len(lines) and all(
        s.words == line.words[:s.count] for s, line in zip(statements, lines))


def _round(size):
    return (size + 7) & ~7


def _plural(n, one, many=None):
    return f"{n} {one}" if n == 1 else f"{n} {many or one + 's'}"


def _sized(count, traced):
    """count bytes and a NUL, as requested and as traced."""
    asked = count + 1
    if traced == asked:
        return f"{_plural(count, 'byte')} and a NUL: {asked}"
    return f"{_plural(count, 'byte')} and a NUL: {asked}, rounded up to {traced}"


def _unread(traced):
    """Bytes and a NUL not read here: as many as a block of this size can hold."""
    return f"{traced - 8} to {traced - 1} bytes and a NUL, rounded up to {traced}"


@lru_cache(maxsize=1 << 14)  # names come back again and again
def _name(word):
    return f'"{escaping.shown(word)}"'


def _listed(items, show=_name):
    """The first items shown, then how many more: "a", "b" and 3 more."""
    shown = list(map(show, items[:LISTED]))
    if len(items) > LISTED:
        shown.append(f"{len(items) - LISTED} more")
    if len(shown) < 2:
        return "".join(shown)
    return ", ".join(shown[:-1]) + " and " + shown[-1]


def steps(output, labels, source=None, lines=None):
    """The steps of sumc's work for output (what reader.read_bytes gives), its blocks'
    labels (blocks.labels) and the source bytes it read with its lines
    (linemap.source_lines), or None when the trace does not follow sumc's layout."""
    if labels and labels[0] is None:
        return None
    if lines is not None and not _agrees(output, source, lines):
        lines = None
    return _Steps(output, source, lines).make(labels)


class _Steps:
    def __init__(self, output, source, lines):
        self.output, self.source, self.lines = output, source, lines
        self.out = []

    def line_of(self, index):
        """(number, start, end) of statement index's line, or Nones."""
        if self.lines is None or index is None or index >= len(self.lines):
            return None, None, None
        line = self.lines[index]
        return line.number, line.start, line.start + len(line.text)

    def called(self, index):
        number = self.line_of(index)[0]
        return f"line {number}" if number is not None else f"statement {index + 1}"

    def word_of(self, index, k):
        """(start, end) of word k of statement index's line, or Nones."""
        if self.lines is None or index is None or index >= len(self.lines):
            return None, None
        line = self.lines[index]
        if k is None or k >= len(line.words):
            return None, None
        start = line.start + line.starts[k]
        return start, start + len(line.words[k])

    def words(self, index):
        """The words of statement index: as the source gives them, else as dumped."""
        if self.lines is not None:
            return self.lines[index].words
        statements = self.output.statements
        return statements[index].words if index < len(statements) else None

    def add(self, phase, says, index=None, word=None, lines=1, **at):
        number, start, end = self.line_of(index)
        if word is not None:
            start, end = self.word_of(index, word)
        self.out.append(Step(phase, says, lines, number, word, start, end, **at))

    def make(self, labels):
        output = self.output
        words_done = {}  # words of each line traced so far
        for b, (size, label) in enumerate(zip(output.blocks.sizes, labels)):
            what, index = label
            if what == blocks.WORD:
                k = words_done[index] = words_done.get(index, -1) + 1
            else:
                k = None
            says = self.block_says(what, index, k, size)
            self.add(PHASE_OF[what], says, index, k, block=b)
            if what in (blocks.SOURCE, blocks.LINE_LIST) and self.lines is not None:
                # The whole source, and the whole of sumc's text, which the list cuts.
                self.out[-1].start = 0
                self.out[-1].end = len(self.source) if what == blocks.SOURCE else \
                    self.lines[-1].start + len(self.lines[-1].text)
            if what == blocks.VARIABLES:
                self.slots(b)
        self.dumps()
        self.code()
        self.end()
        return self.out

    # The dump's steps go between the parse's blocks and the variable table's.
    def dumps(self):
        statements = self.output.statements
        if not statements:
            return
        at = next((i for i, s in enumerate(self.out) if s.phase == "variables"),
                  len(self.out))
        dumps = []
        for i, s in enumerate(statements):
            tokens = s.tokens
            listed = _listed(tokens, _token) if tokens else "none, the output ends here"
            number, start, end = self.line_of(i)
            dumps.append(Step("dump", f"{self.called(i)}'s dump: a header and its "
                                      f"{_plural(len(tokens), 'token')}: {listed}",
                              4 + 4 * s.count, number, None, start, end, statement=i))
        self.out[at:at] = dumps

    def block_says(self, what, index, k, size):
        lines = self.lines
        if what == blocks.SOURCE:
            if self.source is None:
                return f"the source text: the file's {_unread(size)}"
            nul = self.source.find(b"\0")
            read = f", read only up to its first NUL at byte {nul}" if nul >= 0 else ""
            return f"the source text{read}: the file's {_sized(len(self.source), size)}"
        if what == blocks.CONTEXT:
            return ("the translator's context, for the expressions and their count, the "
                    "variable table and its count, and the statement under way: a fixed "
                    f"size, {size}")
        if what in (blocks.LINE_LIST, blocks.TABLE):
            n = size // 8 - 1
            if what == blocks.LINE_LIST:
                return f"the line list: {_plural(n, 'line')} and a null pointer, 8 bytes each: {size}"
            return (f"the table of word lists: a pointer for each of the {_plural(n, 'line')} "
                    f"and a null one, 8 bytes each: {size}")
        name = self.called(index) if index is not None else None
        if what == blocks.LINE:
            if lines is None:
                return f"{name}'s text: the rest of the text from it on, {_unread(size)}"
            return (f"{name}'s text: the rest of the text from {name} on, "
                    f"{_sized(lines[index].rest, size)}")
        if what == blocks.WORD_LIST:
            n = size // 8 - 1
            return f"{name}'s word list: {_plural(n, 'word')} and a null pointer, 8 bytes each: {size}"
        if what == blocks.WORD:
            words = self.words(index)
            word = words[k] if words is not None and k < len(words) else None
            shown = _name(word) if word is not None else f"{k}"
            if lines is None or word is None:
                return f"word {shown} of {name}: the rest of the line from it on, {_unread(size)}"
            line = lines[index]
            rest = len(line.text) - line.starts[k]
            where = f"from {shown} on" if word else "from its start"
            return f"word {shown} of {name}: the rest of {name} {where}, {_sized(rest, size)}"
        if what == blocks.EXPRESSIONS:
            return f"the expressions: 32 bytes for each of the {_plural(size // 32, 'line')}: {size}"
        if what == blocks.TOKENS:
            return f"{name}'s tokens: 16 bytes for each of its {_plural(size // 16, 'word')}: {size}"
        # The variable table.
        return (f"the variable table: 16 bytes for each of the "
                f"{_plural(size // 16, 'variable word')}, repeats counted: {size}")

    def slots(self, block):
        """How each variable word finds its entry: compared with the entries before,
        in order, up to an equal one, or new at the end."""
        entries, where = [], {}
        for i, s in enumerate(self.output.statements):
            for k, (kind, word) in enumerate(s.tokens):
                if kind != VARIABLE:
                    continue
                found = where.get(word)
                name = _name(word)
                if found is None:
                    compared = f"compared with {_listed(entries)}, new" if entries else \
                        "the table is empty, new"
                    entries.append(word)
                    found = where[word] = len(entries)
                    says = f"{name}: {compared}: slot [rbp-{8 * found}]"
                else:
                    says = (f"{name}: compared with {_listed(entries[:found])}, found at "
                            f"entry {found}: slot [rbp-{8 * found}]")
                self.add("variables", says, i, k, lines=0, block=block)

    def code(self):
        for i, s in enumerate(self.output.statements):
            if not s.code:
                continue
            tokens = s.tokens
            targets = [None] + _operands(tokens) + [0]
            target = _name(s.target)
            for n, (line, k) in enumerate(zip(s.code, targets)):
                if n == 0:
                    says = f"{self.called(i)} assigns to {target}: rax starts at 0"
                elif line.startswith(b"mov "):
                    k = 0
                    says = f"rax is stored in the slot of {target}, {_slot(line)}"
                else:
                    verb = "subtracts" if line.startswith(b"sub") else "adds"
                    kind, word = tokens[k]
                    says = f"{verb} {_name(word)}, read from its slot {_slot(line)}" \
                        if kind == VARIABLE else \
                        f"{verb} the constant {escaping.shown(word)}, copied as written"
                self.add("code", says, i, k, statement=i, instruction=n)

    def end(self):
        output = self.output
        message = output.message
        if message is None:
            return
        if output.refused is not None:
            label = blocks.refused_label(output)
            end, asked = output.refused if isinstance(output.refused, tuple) else \
                (output.refused, None)
            size = f", {int(asked) - int(end)} bytes," if asked is not None else ""
            if label is None:
                what, index = "a block", None
            else:
                what, index = label
                what = f"{self.called(index)}'s {_own(what)}" if index is not None else \
                    f"the {what}"
            self.add("error", f"the heap could not grow for {what}{size} so the block is "
                              "refused and sumc stops", index, lines=REST)
            return
        index = output.stopped
        if index is None or not message.startswith((reader.LEX_ERROR, reader.FUNC_ERROR)):
            self.add("error", _runtime(message), lines=REST)
            return
        tokens = output.statements[index].tokens
        k = language.stopped_at(tokens, message)
        self.add("error", self.stop_says(index, tokens, k, message), index, k,
                 lines=REST, statement=index)

    def stop_says(self, index, tokens, k, message):
        line = self.called(index)
        at = f"{_name(tokens[k][1])} of {line}" if k is not None else line
        if message.startswith(reader.EXPECTED):
            kind = tokens[k][0].decode() if k is not None else "nothing"
            if message.endswith(VARIABLE):
                return f"sumc stops at {at}: a variable or a constant must stand here, not {kind}"
            return f"sumc stops at {at}: an operator, + or -, must stand here, not {kind}"
        if message.startswith(reader.UNDEFINED):
            if k == 1:
                return (f"sumc stops at {at}: a call's argument must be a variable, and a "
                        "constant has no slot")
            if not tokens[0][1]:
                return (f"sumc stops at {line}: its first word is empty (the line is empty "
                        "or starts with a space), and it names no function")
            return (f"sumc stops at {at}: the line is no assignment, and its first word "
                    "names no function sumc knows")
        if len(tokens) != 2:
            return (f"sumc stops at {at}: a call takes exactly one argument, and this one "
                    f"has {len(tokens) - 1}")
        if k == 1:
            return (f"sumc stops at {at}: a call's argument must be a variable or a "
                    f"constant, not {tokens[1][0].decode()}")
        return f"sumc stops at {at}: the call passes its checks, but sumc writes no code for calls"


def _token(token):
    return f"{_name(token[1])} {token[0].decode()}"


def _slot(line):
    return reader.SLOT_OFFSET.search(line)[0].decode()


def _own(what):
    return what[len("line's "):] if what.startswith("line's ") else what


def _runtime(message):
    if message.startswith(b"[ERROR] open failed"):
        return "sumc cannot open the source file and stops"
    if message.startswith(b"[ERROR] read failed"):
        return "sumc cannot read the source file and stops"
    if message.startswith(b"[ERROR] lseek failed"):
        return "sumc cannot measure or rewind the source file and stops"
    return "sumc stops with its message"


def _operands(tokens):
    """The index of each operand sumc writes a line for, up to a token out of place."""
    found, state = [], None
    for k in range(2, len(tokens)):
        kind, word = tokens[k]
        if state in (VARIABLE, CONST):
            if word not in (b"+", b"-"):
                break
            state = word
        elif kind in (VARIABLE, CONST):
            found.append(k)
            state = kind
        else:
            break
    return found


def explained(raw, found):
    """sumc's output raw with a comment line, "; PHASE: SENTENCE", before each step's
    lines; without those lines it is raw again, byte for byte."""
    pieces, at = [], 0
    for step in found:
        pieces.append(b"; %s: %s\n" % (step.phase.encode(), step.says.encode()))
        if step.lines is REST:
            pieces.append(raw[at:])
            at = len(raw)
            continue
        end = at
        for _ in range(step.lines):
            nl = raw.find(b"\n", end)
            end = len(raw) if nl < 0 else nl + 1
        pieces.append(raw[at:end])
        at = end
    pieces.append(raw[at:])
    return b"".join(pieces)


def as_json(found, source):
    """The steps as the answer's work: a list per field, the phase a number in phases,
    offsets in characters of the source's UTF-8 text, and the pointers that do not apply
    to a step None (an instruction's statement and index; else a block; else a
    statement)."""
    if found is None:
        return None
    if source is None or source.isascii():
        def char(at):
            return at
    else:
        # The characters before each byte offset: the bytes before it that start one.
        starts = list(accumulate((b & 0xC0 != 0x80 for b in source), initial=0))

        def char(at):
            return None if at is None else starts[at]
    phases = {}
    shown = {"phases": [], "phase": [], "line": [], "word": [], "start": [], "end": [],
             "block": [], "statement": [], "instruction": [], "says": []}
    for s in found:
        shown["phase"].append(phases.setdefault(s.phase, len(phases)))
        shown["line"].append(s.line)
        shown["word"].append(s.word)
        shown["start"].append(char(s.start))
        shown["end"].append(char(s.end))
        coded = s.instruction is not None
        shown["instruction"].append(s.instruction)
        shown["block"].append(None if coded else s.block)
        shown["statement"].append(s.statement if coded or s.block is None else None)
        shown["says"].append(s.says)
    shown["phases"] = list(phases)
    return shown
