"""Hover: what a word is (its token kind; for a name its slot, its first assignment and
its final value) and what its line became (the code and the value it stored), as
Markdown with the code in a fenced block."""
import re

from .. import escaping
from . import analysis as analysed


def shown(text):
    """Source text as Markdown code, every character for what it is (escaping.shown),
    fenced by more backticks than it holds."""
    text = escaping.shown(text.encode("utf-8", "surrogatepass"))
    fence = "`" * (max((len(r) for r in re.findall("`+", text)), default=0) + 1)
    pad = " " if text.startswith("`") or text.endswith("`") or not text else ""
    return f"{fence}{pad}{text}{pad}{fence}"


def _line_text(analysis, k):
    start, end = analysis.lines[k]
    return analysis.text.text[start:end]


def _word_part(analysis, word):
    kind = word.kind.decode()
    parts = [f"{shown(word.text)}: {kind}"]
    if analysis.is_call(word) and word.kind == analysed.VARIABLE:
        parts[0] += " (the statement's name: a call)"
    if word.kind == analysed.VARIABLE:
        slot = analysis.slots.get(word.name)
        if slot is not None:
            parts.append(f"slot `[rbp-{slot}]`")
        first = analysis.first_assignment(word.name)
        if first is None:
            parts.append("never assigned: it reads 0")
        else:
            line = analysis.statements[first.statement].line
            parts.append(f"first assigned on line {line}: "
                         f"{shown(_line_text(analysis, first.statement))}")
        if word.name in analysis.finals:
            parts.append(f"final value: {analysis.finals[word.name]}")
    return "  \n".join(parts)


def _line_part(analysis, k):
    statement = analysis.statements[k]
    if not statement.code:
        return None
    parts = [f"line {statement.line} became:", "```nasm", *(c.decode() for c in statement.code),
             "```"]
    if k in analysis.steps:
        target = analysis.words[analysis.first[k]].text
        parts.append(f"stored {analysis.steps[k]} in {shown(target)}")
    return "\n".join(parts)


def hover(analysis, offset, kind="markdown"):
    k = analysis.statement_at(offset)
    if k is None:
        return None
    word = analysis.word_at(offset)
    parts = [p for p in (word and _word_part(analysis, word), _line_part(analysis, k)) if p]
    if not parts:
        return None
    span = (word.start, word.end) if word else analysis.lines[k]
    return {"contents": {"kind": kind, "value": "\n\n---\n\n".join(parts)},
            "range": analysis.text.range(*span)}
