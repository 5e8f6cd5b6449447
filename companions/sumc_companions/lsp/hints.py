"""Inlay hints: the value each statement stored, after its line, as the page shows it."""


def inlay_hints(analysis, start, end):
    """The hints of the statements whose lines end between the offsets start and end."""
    hints = []
    for k, value in analysis.steps.items():
        line_end = analysis.lines[k][1]
        if start <= line_end <= end:
            hints.append({"position": analysis.text.position(line_end),
                          "label": f"\u2192 {value}", "paddingLeft": True})
    return hints
