"""A run's Result laid over the text it ran: each statement on its line, each token of
sumc's dump at its word's place in the text. The text is cut as sumc cuts its bytes
(lines at runs of newlines, words at runs of spaces, the end at the first NUL); the cut
is made on the characters, whose newlines and spaces are those bytes, so every place is
a character offset the editor's positions follow from."""
from .. import language
from ..language import VARIABLE


class Word:
    __slots__ = ("statement", "index", "start", "end", "text", "kind", "name")

    def __init__(self, statement, index, start, end, text, kind):
        self.statement = statement  # its statement's index
        self.index = index  # its place in the statement's tokens
        self.start, self.end = start, end  # character offsets
        self.text = text  # str
        self.kind = kind  # as sumc's dump names it: b"variable", b"const", ...
        self.name = text.encode("utf-8", "surrogatepass")  # as sumc read it


def cut(text):
    """(start, end, [(start, end) of each word]) of each line sumc reads in text."""
    body = text.split("\0", 1)[0]
    lines = []
    at = 0
    for number, piece in enumerate(body.split("\n")):
        if piece or not number:
            words, pos = [], at
            for k, part in enumerate(piece.split(" ")):
                if part or not k:
                    words.append((pos, pos + len(part)))
                pos += len(part) + 1
            lines.append((at, at + len(piece), words))
        at += len(piece) + 1
    return lines


class Analysis:
    """What the editor's features read: the Result and where its statements stand."""

    def __init__(self, text, result):
        self.text = text  # documents.Text that was run
        self.result = result
        self.lines = []  # (start, end) of each statement's line
        self.words = []  # Word, in text order; empty when the dump does not fit the text
        self.first = []  # where each statement's words start in words
        self.by_line = {}  # source line number -> its statement's index
        self.slots = {}  # name (bytes) -> its slot's offset
        self.steps = {}  # statement index -> the value its store left
        self.finals = {}  # name (bytes) -> its final value
        output = result.output
        if output is None:
            return
        lines = cut(text.text)
        statements = output.statements
        if len(lines) != len(statements) or any(
                len(w) != s.count for (_, _, w), s in zip(lines, statements)):
            return
        chars = text.text
        for k, ((start, end, words), statement) in enumerate(zip(lines, statements)):
            self.lines.append((start, end))
            self.first.append(len(self.words))
            self.by_line[statement.line] = k
            for j, ((a, b), (kind, _)) in enumerate(zip(words, statement.tokens)):
                self.words.append(Word(k, j, a, b, chars[a:b], kind))
        self.slots = {name: 8 * (k + 1) for k, name in enumerate(output.slots)}
        if result.steps is not None:
            self.steps = dict(enumerate(result.steps))
        if result.finals is not None:
            self.finals = dict(zip(output.slots, result.finals))

    def span(self, line, token):
        """The character range of word token (an index) of the statement on source line
        line: the word, else the whole line, else the text's start."""
        k = self.by_line.get(line)
        if k is None:
            return 0, 0
        if token is not None and token < self.statements[k].count:
            word = self.words[self.first[k] + token]
            if word.end > word.start:
                return word.start, word.end
        return self.lines[k]

    @property
    def statements(self):
        return self.result.output.statements

    def word_at(self, offset):
        """The word at a character offset (its end included, as editors place the caret
        after a word), or None."""
        lo, hi = 0, len(self.words)
        while lo < hi:
            mid = (lo + hi) // 2
            if self.words[mid].end < offset:
                lo = mid + 1
            else:
                hi = mid
        for word in self.words[lo:lo + 2]:
            if word.start <= offset <= word.end and word.end > word.start:
                return word
        return None

    def statement_at(self, offset):
        """The index of the statement whose line holds offset, or None."""
        lo, hi = 0, len(self.lines)
        while lo < hi:
            mid = (lo + hi) // 2
            if self.lines[mid][1] < offset:
                lo = mid + 1
            else:
                hi = mid
        if lo < len(self.lines) and self.lines[lo][0] <= offset <= self.lines[lo][1]:
            return lo
        return None

    def is_assignment(self, k):
        return language.is_assignment([word for _, word in self.statements[k].tokens[:2]])

    def uses(self, name):
        """Every word that is the variable name (bytes)."""
        return [w for w in self.words if w.kind == VARIABLE and w.name == name]

    def first_assignment(self, name):
        """The target word of name's first assignment, or None."""
        for word in self.words:
            if word.index == 0 and word.kind == VARIABLE and word.name == name and \
                    self.is_assignment(word.statement):
                return word
        return None

    def is_call(self, word):
        return word.index == 0 and not self.is_assignment(word.statement)
