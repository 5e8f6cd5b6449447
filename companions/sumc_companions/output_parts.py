"""sumc's output told by the parts the answer already holds, so that it travels once.

The output is, in this order: the trace of the blocks taken before the dump and an empty
line; the dump (each statement's header, then its tokens, an empty line between two
tokens); the trace of the blocks taken after it; the code of every statement, a line
each; then whatever ends the output (a message). Given the blocks, the statements and the
number of blocks before the dump, the page writes the same text again. `parts` finds how
many of these parts the output holds exactly, and the tail that follows them; the page
rebuilds them in the same order."""

from .language import HEADER, TRACE_LINE
from .language import TOKEN_LINES as TOKEN

PRE = b"\n---------\nExpr \n---------\n"  # where the dump begins, after the trace's empty line


def _pieces(output, before):
    blocks = output.blocks
    yield b"".join(TRACE_LINE % block for block in blocks[:before]) + b"\n"
    yield _dump(output)
    yield b"".join(TRACE_LINE % block for block in blocks[before:])
    yield b"".join(line + b"\n" for s in output.statements for line in s.code)


def _dump(output):
    """Each statement's header before its first token; an empty line between two tokens,
    also across statements, and none after the last."""
    tokens = []
    for statement in output.statements:
        head = HEADER
        for k, (kind, value) in enumerate(statement.tokens):
            tokens.append(head + TOKEN % (k, kind, value))
            head = b""
    return b"\n".join(tokens)


def parts(raw, output):
    """(the number of blocks before the dump, the number of parts raw holds whole, the
    text after them) for sumc's output raw and what the reader made of it."""
    dump_at = raw.find(PRE)
    before = raw.count(b"\n", 0, dump_at) if dump_at >= 0 else len(output.blocks)
    done, at = 0, 0
    for piece in _pieces(output, before):
        if not raw.startswith(piece, at):
            break
        done, at = done + 1, at + len(piece)
    return before, done, raw[at:]
