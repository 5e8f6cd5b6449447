"""Semantic tokens: each word by its kind (variables, constants, operators, the call), so
that an editor without a grammar for the language colours it."""
from .. import language
from . import analysis as analysed

TYPES = ["variable", "number", "operator", "function"]
MODIFIERS = ["declaration"]
LEGEND = {"tokenTypes": TYPES, "tokenModifiers": MODIFIERS}
VARIABLE, NUMBER, OPERATOR, FUNCTION = range(4)
KINDS = {language.VARIABLE: VARIABLE, language.CONST: NUMBER,
         **{kind: FUNCTION if word == b"print" else OPERATOR
            for word, kind in language.KIND_OF_WORD.items()}}


def tokens(analysis):
    """The data of SemanticTokens: five integers a word, each place relative to the last."""
    data = []
    line = column = 0
    declared = set()
    position = analysis.text.position
    for word in analysis.words:
        if word.end == word.start:
            continue
        kind = KINDS.get(word.kind, VARIABLE)
        modifiers = 0
        if word.index == 0 and word.kind == analysed.VARIABLE:
            if analysis.is_assignment(word.statement):
                if word.name not in declared:
                    declared.add(word.name)
                    modifiers = 1
            else:
                kind = FUNCTION
        start, end = position(word.start), position(word.end)
        if end["line"] != start["line"]:
            continue  # a word that a lone carriage return breaks, as the editor sees it
        length = end["character"] - start["character"]
        if not length:
            continue  # a carriage return alone, the line's break to the editor
        delta = start["line"] - line
        data += [delta, start["character"] - (column if not delta else 0), length, kind,
                 modifiers]
        line, column = start["line"], start["character"]
    return {"data": data}
