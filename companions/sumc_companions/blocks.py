"""What each block of sumc's heap holds, told by its place in the allocation trace.

sumc takes its blocks in one fixed order, and traces each as it takes it:

  1. the source text: the file's bytes and a NUL;
  2. the translator's context: 64 bytes;
  3. the line list: a pointer per line and a null one, 8 bytes each;
  4. each line's text, line by line;
  5. the table of word lists: a pointer per line and a null one;
  6. line by line: the line's word list (a pointer per word and a null one), then each of
     its words;
  7. the expressions: 32 bytes per line;
  8. each line's tokens, line by line: 16 bytes per word;
  then the dump of every line's tokens, then
  9. the variable table: 16 bytes per variable word of all lines, repeats counted.

A copy of a line or a word reserves the whole rest of the text it was cut from, from its
own first byte on, plus the NUL: so a line's block is never smaller than its first word's
(which reserves exactly the line), each line's block no larger than the one before, and the
same within a line's words. Blocks are rounded up to multiples of 8.

The counts come from the lists' own sizes, so a trace cut short (a refused block, a
failed load) is labelled as far as it goes; the dump, where there is one, must agree. An
output that strays from this order in any way is not labelled at all.
"""
from itertools import chain, islice, repeat
from operator import add, and_, ge, rshift

from .language import VARIABLE, token_kind

SOURCE = "source text"
CONTEXT = "translator's context"
LINE_LIST = "line list"
LINE = "line's text"
TABLE = "table of word lists"
WORD_LIST = "line's word list"
WORD = "word"
EXPRESSIONS = "expressions"
TOKENS = "line's tokens"
VARIABLES = "variable table"



class _Other(Exception):
    """The output is not laid out as this sumc lays it out."""


def labels(output):
    """(what, statement index or None) for each block of output.blocks, in order; the
    index is that of the statement (a source line, blank ones left out) the block belongs
    to. output is what reader.read_bytes gives. Every entry is None when the trace, a
    refused block's included, does not follow sumc's layout."""
    blocks = output.blocks
    try:
        return _layout(output, blocks, output.refused)[:len(blocks)]
    except _Other:
        return [None] * len(blocks)


def trace(output, labelled, lines):
    """The answer's trace as (name, column), each made when the one before is taken: each
    block's address and size, its kind (a number into kinds) and the line it belongs to,
    from labelled, labels(output), and lines, lines[k] standing for line k's number; None
    where a block's kind or line is not known; then the kinds."""
    found = output.blocks
    what = {}  # a block's kind, by its number in kinds
    # Numbers, written again as sumc wrote them: the reader takes no leading zero.
    yield "address", list(found.addresses)
    yield "size", list(found.sizes)
    yield "what", [what.setdefault(label[0], len(what)) if label else None
                   for label in labelled]
    yield "line", [lines[label[1]] if label and label[1] is not None else None
                   for label in labelled]
    yield "kinds", list(what)


def refused_label(output):
    """(what, statement index or None) of the block sumc was refused, or None when there
    was none or the trace does not follow sumc's layout."""
    refused = output.refused
    if refused is None:
        return None
    blocks = output.blocks
    try:
        found = _layout(output, blocks, refused)
    except _Other:
        return None
    return found[len(blocks)]  # one past the served blocks: there is always a next


def _falls(sizes):
    """No size is larger than the one before it."""
    return all(map(ge, sizes, islice(sizes, 1, None)))


_MADE = {}  # the labels of each kind for the first statements, made once
_KEPT = 1 << 16


def _each(what, count):
    """(what, i) for i from 0 to count - 1."""
    made = _MADE.get(what)
    if made is None or len(made) < min(count, _KEPT):
        made = _MADE[what] = list(zip(repeat(what), range(min(max(count, 1024), _KEPT))))
    if count <= len(made):
        return made[:count]
    return made + list(zip(repeat(what), range(len(made), count)))


def _layout(output, blocks, refused=None):
    """The labels of the blocks and at least of the one that would come next. Raises
    _Other where a block's size, or the dump, does not agree with its place."""
    n = len(blocks)
    # One pass over all sizes, in the order they lie in memory, is cheaper than reaching
    # into the blocks here and there.
    sizes = list(blocks.sizes)
    if refused is not None:
        # The refused request would have been the next block, right after the last.
        at = int(refused[0] if isinstance(refused, tuple) else refused)
        if n and at != blocks.addresses[-1]:
            raise _Other
        if isinstance(refused, tuple):
            sizes.append(int(refused[1]) - at)
            if sizes[-1] % 8:
                raise _Other
    m = len(sizes)  # the blocks to check, the refused one too
    size = sizes.__getitem__
    statements = output.statements
    found = [(SOURCE, None), (CONTEXT, None), (LINE_LIST, None)]
    if m > 1 and sizes[1] != 64:
        raise _Other
    if m < 3:
        return _cut(found, statements)
    lines = _pointers(sizes[2])
    found += _each(LINE, min(lines, m))
    # Each line's copy reserves the rest of the text from the line on.
    texts = sizes[3:3 + lines]
    if texts and (texts[0] > sizes[0] or texts[-1] < 8 or not _falls(texts)):
        raise _Other
    found.append((TABLE, None))
    pos = 3 + lines
    if m > pos and sizes[pos] != sizes[2]:
        raise _Other
    pos += 1
    places = []  # of the lines' word lists
    keep = places.append
    while pos < m and len(places) < lines:  # at most m times, whatever the sizes say
        keep(pos)
        pos += sizes[pos] >> 3  # the list and its words: 8 bytes a word
    listed = list(map(size, places))
    if listed and (min(listed) < 16 or any(map(and_, listed, repeat(7)))):
        raise _Other
    counts = list(map(add, map(rshift, listed, repeat(3)), repeat(-1)))
    # Each word's copy reserves the rest of its line from the word on: the first word,
    # the whole line.
    starts = list(map(add, places, repeat(1)))
    ends = list(map(min, map(add, starts, counts), repeat(m)))
    if starts and starts[-1] >= m:  # the trace ends after a word list
        del starts[-1], ends[-1]
    firsts = list(map(size, starts))
    lasts = list(map(size, map(add, ends, repeat(-1))))
    if not all(map(ge, texts, firsts)) or not all(map(ge, firsts, lasts)) \
            or (lasts and min(lasts) < 8):
        raise _Other
    if places:
        listed = counts[:]
        listed[-1] = min(listed[-1], m)  # a list cut short may claim any count
        found += chain.from_iterable(chain.from_iterable(zip(
            zip(_each(WORD_LIST, len(places))), map(repeat, _each(WORD, len(places)), listed))))
    if len(places) < lines or pos >= m:
        if len(places) < lines:
            found.append((WORD_LIST, len(places)))
        return _cut(found, statements)
    found.append((EXPRESSIONS, None))
    if sizes[pos] != 32 * lines:
        raise _Other
    pos += 1
    found += _each(TOKENS, lines)
    if sizes[pos:pos + lines] != [16 * c for c in counts][:max(0, m - pos)]:
        raise _Other
    pos += lines
    found.append((VARIABLES, None))
    if n < pos:
        return _cut(found, statements)
    # The whole parse is traced. The dump follows it, all of it before the table's
    # block, or before a refusal of that block or sumc's message.
    shown = [s.count for s in statements]
    dumped = len(shown)  # the last may be cut short
    if dumped > lines or (dumped and (shown[:-1] != counts[:dumped - 1]
                                      or shown[-1] > counts[dumped - 1])):
        raise _Other
    whole = shown == counts
    if n + (refused is not None) > pos + 1 or ((n > pos or output.ended) and not whole):
        raise _Other
    if whole:
        words = [w for statement in statements for w in statement.words]
        variables = sum(1 for w in words if token_kind(w) == VARIABLE)
        if m > pos and sizes[pos] != 16 * variables:
            raise _Other
        # The lines hold their words, a space between each two and their NUL at least.
        if sum(firsts) < sum(map(len, words)) + len(words):
            raise _Other
    return found


def _cut(found, statements):
    """The labels of a trace that ends in the parse, which no dump can follow."""
    if statements:
        raise _Other
    return found


def _pointers(size):
    """The entries of a null-ended list of pointers in a block of size bytes."""
    if size < 16 or size % 8:
        raise _Other
    return size // 8 - 1
