"""sumc's output told by the parts the answer already holds, so that it travels once.

The output is, in this order: the trace of the blocks taken before the dump and an empty
line; the dump (each statement's header, then its tokens, an empty line between two
tokens); the trace of the blocks taken after it; the code of every statement, a line
each; then whatever ends the output (a message). Given the blocks, the statements and the
number of blocks before the dump, the page writes the same text again. `parts` finds how
many of these parts the output holds exactly, and the tail that follows them; the page
rebuilds them in the same order."""

from itertools import chain, islice
from operator import methodcaller

from .language import HEADER, TRACE_LINE
from .language import TOKEN_LINES as TOKEN

TEXT = methodcaller("decode", "utf-8", "replace")  # sumc's bytes as the answer's text

PRE = b"\n---------\nExpr \n---------\n"  # where the dump begins, after the trace's empty line
SLICE = 4096  # lines of a part made at a time


def _pieces(output, before):
    """Each part, a slice of its lines at a time."""
    blocks = output.blocks
    yield chain(_sliced(_trace(blocks, 0, before)), (b"\n",))
    yield _sliced(_dump(output))
    yield _sliced(_trace(blocks, before, None))
    yield _sliced(line + b"\n" for s in output.statements for line in s.code)


def _trace(blocks, start, stop):
    return map(TRACE_LINE.__mod__, islice(zip(blocks.addresses, blocks.sizes), start, stop))


def _sliced(lines):
    # A part of a long output is megabytes: it is made and compared a slice at a time.
    while piece := b"".join(islice(lines, SLICE)):
        yield piece


def _dump(output):
    """Each statement's header before its first token; an empty line between two tokens,
    also across statements, and none after the last."""
    last = None
    for statement in output.statements:
        head = HEADER
        for k, (kind, value) in enumerate(statement.tokens):
            if last is not None:
                yield last + b"\n"
            last = head + TOKEN % (k, kind, value)
            head = b""
    if last is not None:
        yield last


def parts(raw, output):
    """(the number of blocks before the dump, the number of parts raw holds whole, the
    text after them) for sumc's output raw and what the reader made of it."""
    dump_at = raw.find(PRE)
    before = raw.count(b"\n", 0, dump_at) if dump_at >= 0 else len(output.blocks)
    done, at = 0, 0
    for part in _pieces(output, before):
        end = at
        for piece in part:
            if not raw.startswith(piece, end):
                return before, done, raw[at:]
            end += len(piece)
        done, at = done + 1, end
    return before, done, raw[at:]


def statements(output):
    """The statements' columns the page writes the dump and the code from, as (name,
    column), each made when the one before is taken: each one's line, text, tokens (flat:
    a kind's number in token_kinds, then the token's text) and code; then token_kinds."""
    # Names and instructions come back again and again: each is decoded once.
    seen = {}

    def text(data):
        shown = seen.get(data)
        if shown is None:
            shown = seen[data] = TEXT(data)
        return shown

    kinds = {}  # a token's kind, by its number in token_kinds

    def tokens(pairs):
        flat = []
        for kind, value in pairs:
            k = kinds.get(kind)
            if k is None:
                k = kinds[kind] = len(kinds)
            flat += (k, text(value))
        return flat

    made = output.statements
    yield "line", [s.line for s in made]
    yield "text", [TEXT(s.text) for s in made]
    yield "tokens", [tokens(s.tokens) for s in made]
    yield "code", [list(map(text, s.code)) for s in made]
    yield "token_kinds", [TEXT(kind) for kind in kinds]
