"""A source as sumc reads it: lines cut at runs of newlines, words at runs of spaces, each
word of one token kind; the slot of every variable; the operands of an assignment."""
import re

# The token kinds by their codes; 4 selects subtraction.
LOAD, VAR, CONST, ADD, SUB, FUNC = range(6)
WORD_KIND = {b"=": LOAD, b"-": SUB, b"+": ADD, b"print": FUNC}
TYPE_TEXT = {LOAD: b"operator '='", VAR: b"variable", CONST: b"const",
             ADD: b"operator '+'", SUB: b"operator '-'", FUNC: b"function call"}


def classify(word):
    if word in WORD_KIND:
        return WORD_KIND[word]
    return CONST if re.fullmatch(rb"[0-9]*", word) else VAR


def cut(text, sep):
    # A run of separators is one cut; only the first piece may be empty.
    parts = text.split(sep)
    return parts[:1] + [p for p in parts[1:] if p]


def lines_of_words(text):
    """The words of text line by line; text ends at its first NUL."""
    return [cut(line, b" ") for line in cut(text.split(b"\0", 1)[0], b"\n")]


def tokens_of(text):
    """One list of (kind, word) per line."""
    return [[(classify(w), w) for w in words] for words in lines_of_words(text)]


def slot_offsets(token_lines):
    """Every variable's stack offset, 8, 16, ... in order of first appearance."""
    slots = {}
    for kind, word in (t for tokens in token_lines for t in tokens):
        if kind == VAR:
            slots.setdefault(word, 8 * (len(slots) + 1))
    return slots


def is_assignment(tokens):
    return len(tokens) >= 2 and tokens[0][0] == VAR and tokens[1][0] == LOAD


class Unexpected(Exception):
    """A token out of place in an assignment; expected is VAR or ADD, as sumc reports it."""

    def __init__(self, expected, word):
        super().__init__(f"{TYPE_TEXT[expected].decode()} expected at {word!r}")
        self.expected, self.word = expected, word


def operands(tokens):
    """The operands of an assignment, left to right, each as (subtract, kind, word); the
    target and "=" are skipped. Raises Unexpected at the first token out of place, after
    yielding the operands before it. A trailing operator yields nothing."""
    state = None
    for kind, word in tokens[2:]:
        if state in (VAR, CONST):
            if kind not in (ADD, SUB):
                raise Unexpected(ADD, word)
        elif kind in (VAR, CONST):
            yield state == SUB, kind, word
        else:
            raise Unexpected(VAR, word)
        state = kind
