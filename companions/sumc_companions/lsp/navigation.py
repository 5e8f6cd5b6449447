"""Going about the names: a name's definition (its first assignment), its references
(every use), the highlight of the same name, and the document's variables with their
slots."""
from . import analysis as analysed

READ, WRITE = 2, 3  # DocumentHighlightKind
VARIABLE_SYMBOL = 13  # SymbolKind


def _name_at(analysis, offset):
    word = analysis.word_at(offset)
    return word if word is not None and word.kind == analysed.VARIABLE else None


def _location(uri, analysis, word):
    return {"uri": uri, "range": analysis.text.range(word.start, word.end)}


def definition(uri, analysis, offset):
    word = _name_at(analysis, offset)
    first = word and analysis.first_assignment(word.name)
    return _location(uri, analysis, first) if first else None


def references(uri, analysis, offset, declaration):
    word = _name_at(analysis, offset)
    if word is None:
        return None
    first = analysis.first_assignment(word.name) if not declaration else None
    return [_location(uri, analysis, w) for w in analysis.uses(word.name) if w is not first]


def highlights(analysis, offset):
    word = _name_at(analysis, offset)
    if word is None:
        return None
    return [{"range": analysis.text.range(w.start, w.end),
             "kind": WRITE if w.index == 0 and analysis.is_assignment(w.statement) else READ}
            for w in analysis.uses(word.name)]


def symbols(analysis):
    """Each variable once, at its first assignment or else its first use, in slot order."""
    first = {}
    for word in analysis.words:
        if word.kind != analysed.VARIABLE or analysis.is_call(word):
            continue
        assigns = word.index == 0 and analysis.is_assignment(word.statement)
        if word.name not in first or (assigns and not first[word.name][1]):
            first[word.name] = (word, assigns)
    found = []
    for name, (word, _) in sorted(first.items(), key=lambda i: analysis.slots.get(i[0], 0)):
        slot = analysis.slots.get(name)
        line = analysis.lines[word.statement]
        found.append({"name": word.text or "(empty)", "kind": VARIABLE_SYMBOL,
                      "detail": f"[rbp-{slot}]" if slot else "",
                      "range": analysis.text.range(*line),
                      "selectionRange": analysis.text.range(word.start, word.end)})
    return found
