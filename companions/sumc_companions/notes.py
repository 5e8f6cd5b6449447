"""Notes for what sumc takes as written but a learner likely did not mean. They never
replace sumc's result: each points at a word and says what sumc made of it."""
import re

from . import escaping
from .language import CONST, OPERATORS, VARIABLE, is_assignment

NEGATIVE = re.compile(rb"-[0-9]+")
GLUED = re.compile(rb"[=+-]")
ODD = re.compile(rb"[\t\r=+-]")


class Note:
    __slots__ = ("line", "token", "text")

    def __init__(self, line, token, text):
        self.line = line  # the statement's source line, or None
        self.token = token  # the word's index in its line, or None
        self.text = text

    def __repr__(self):
        return f"Note({self.line}, {self.token}, {self.text!r})"


def _word(text):
    return "`" + escaping.shown(text) + "`"


def _empty_first(statement):
    return bool(statement.tokens) and statement.tokens[0] == (CONST, b"")


def notes_for(output):
    """The notes of a translation, statement by statement up to where sumc stopped."""
    notes = []
    assigned = set()
    told = set()  # names found to hold a hidden character, noted once
    statements = output.statements
    if output.stopped is not None:
        statements = statements[:output.stopped + 1]
    if len(output.statements) == 1 and _empty_first(output.statements[0]) and \
            not output.statements[0].text:
        return [Note(None, None, "the source is empty: sumc still reads one empty line, whose "
                     "empty word names nothing it knows, hence \"undefined:\" with nothing "
                     "after it")]
    for statement in statements:
        tokens = statement.tokens
        line = statement.line
        if _empty_first(statement):
            where = "begins with a space" if statement.text else "is empty, the file's first"
            notes.append(Note(line, 0, f"this line {where}: its first word is empty, and an "
                              "empty word names no statement"))
        assignment = is_assignment(statement.words)
        for k, (kind, text) in enumerate(tokens):
            if kind != VARIABLE or (text in assigned and not ODD.search(text)):
                continue  # the words of most lines (an operator or a constant holds no tab)
            if text not in told and (hidden := escaping.hidden(text)):
                told.add(text)
                notes.append(Note(line, k, f"{_word(text)} holds an invisible or direction "
                                  f"character ({', '.join(hidden)}), shown escaped: a name "
                                  "that looks the same may be another"))
            if b"\t" in text or b"\r" in text:
                what = "a tab" if b"\t" in text else "a carriage return"
                notes.append(Note(line, k, f"{_word(text)} holds {what}: only spaces separate "
                                  "words, so it is part of the word"))
            if NEGATIVE.fullmatch(text):
                notes.append(Note(line, k, f"{_word(text)} is a variable, not a negative "
                                  f"number: there is no unary minus (write 0 - {text[1:].decode()})"))
            elif GLUED.search(text):
                notes.append(Note(line, k, f"{_word(text)} is one word, a variable: =, + and "
                                  "- are words of their own only with spaces around them"))
            elif assignment and k >= 2 and text not in assigned:
                notes.append(Note(line, k, f"{_word(text)} is read before any statement "
                                  "assigns it: it reads 0"))
        if assignment:
            if len(tokens) > 2 and tokens[-1][0] in OPERATORS:
                notes.append(Note(line, len(tokens) - 1, f"the trailing {tokens[-1][1].decode()} "
                                  "has nothing after it: sumc ignores it"))
            assigned.add(tokens[0][1])
    return notes
