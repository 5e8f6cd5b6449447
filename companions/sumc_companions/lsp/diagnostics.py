"""The diagnostics of a run: sumc's error at its word (with its hint, when the run gives
one), every note at its word, the warnings, and why the program did not run."""
import re

from ..failure import Timeout

ERROR, WARNING, INFORMATION = 1, 2, 3
SOURCE = "sumc"
WARNING_LINE = re.compile(r"line ([0-9]+) ")


def _text(data):
    return data.decode("utf-8", "replace") if isinstance(data, bytes) else data


def _line_range(analysis, line):
    """A source line's range by its number, found in the text itself (a line that is no
    statement, such as a blank one, has no statement to find it by)."""
    text = analysis.text
    row = line - 1
    if row < len(text.starts):
        return text.starts[row], text.line_end(row)
    return 0, 0


def _failure_message(failure, limit):
    message = _text(failure.message)
    if isinstance(failure, Timeout) and not message.startswith("the run was ended"):
        message += f" ({limit:g} s for sumc, nasm, ld and the program)"
    return message


def diagnostics_of(uri, analysis, limit):
    result, text = analysis.result, analysis.text
    found = []

    def add(span, severity, message, related=None):
        diagnostic = {"range": text.range(*span), "severity": severity, "source": SOURCE,
                      "message": message}
        if related:
            diagnostic["relatedInformation"] = related
        found.append(diagnostic)

    error = result.error
    if error is not None:
        span = analysis.span(error.line, error.token)
        hint = getattr(error, "hint", None)
        related = [{"location": {"uri": uri, "range": text.range(*span)},
                    "message": _text(hint)}] if hint else None
        severity = INFORMATION if getattr(error, "not_run", False) else ERROR
        add(span, severity, _failure_message(error, limit), related)
    for note in result.notes:
        add(analysis.span(note.line, note.token), WARNING, note.text)
    for warning in result.warnings:
        m = WARNING_LINE.search(warning)
        add(_line_range(analysis, int(m[1])) if m else (0, 0), WARNING,
            warning.removeprefix("warning: "))
    if result.not_run is not None:
        add(analysis.span(result.not_run.line, None), INFORMATION,
            "not run: " + _failure_message(result.not_run, limit))
    return found
