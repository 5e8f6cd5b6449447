"""The program around sumc's code: frame.asm, with its marked places filled in.

@SLOTS@, @STEPS@ and @LABELS@ take counts; @CODE@ the generated code, each statement's
lines under a comment naming its source line, and, when steps are asked for, a line that
records rax after the statement's store; @LABELS_TABLE@ one row per printed line and the
bytes of its label. Names enter the program only as byte numbers, so no byte of a name
can reach the assembler as text."""
import os
import re

from . import linemap

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "frame.asm")
DB_ROW = 16  # bytes per db line
MARK = re.compile(rb"@(SLOTS|STEPS|LABELS|CODE|LABELS_TABLE)@")
NUMBERS = [b"%d" % n for n in range(256)]


class Label:
    __slots__ = ("text", "value")

    def __init__(self, text, value):
        self.text = text  # printed before " = VALUE"
        self.value = value  # the assembler expression of the value's address


def labels_for(output, lines, steps, values):
    """The printed lines: with steps, "LINE: NAME" for each statement; with values, each
    variable's name in slot order."""
    labels = []
    if steps:
        for k, statement in enumerate(output.statements):
            number = linemap.line_of(lines, k)
            where = b"%d" % number if number is not None else b"?"
            labels.append(Label(where + b": " + statement.target, f"steps + {8 * k}"))
    if values:
        labels.extend(Label(name, f"final + {8 * k}") for k, name in enumerate(output.slots))
    return labels


def _db(text):
    return b"".join(b"    db " + b", ".join(NUMBERS[c] for c in text[i:i + DB_ROW]) + b"\n"
                    for i in range(0, len(text), DB_ROW))


def render(output, lines, steps=False, values=True):
    """The complete program, as bytes, for a translation that succeeded."""
    with open(TEMPLATE, "rb") as f:
        template = f.read()
    code = []
    for k, statement in enumerate(output.statements):
        number = linemap.line_of(lines, k)
        if number is None:
            code.append(b"; statement %d\n" % (k + 1))
        else:
            code.append(b"; %d: %s\n" % (number, linemap.escaped(lines[k].text).encode()))
        code.append(b"\n".join(statement.code))
        code.append(b"\n")
        if steps:
            code.append(b"    mov [steps + %d], rax\n" % (8 * k))
    labels = labels_for(output, lines, steps, values)
    table = [b"    dq label_%d, %d, %s\n" % (i, len(label.text), label.value.encode())
             for i, label in enumerate(labels)]
    for i, label in enumerate(labels):
        table.append(b"label_%d:\n" % i)
        table.append(_db(label.text))
    fills = {b"@SLOTS@": b"%d" % len(output.slots), b"@STEPS@": b"%d" % len(output.statements),
             b"@LABELS@": b"%d" % len(labels), b"@CODE@": b"".join(code).rstrip(b"\n"),
             b"@LABELS_TABLE@": b"".join(table).rstrip(b"\n")}
    # One pass, so that no filled-in text is read for marks again.
    return MARK.sub(lambda m: fills[m[0]], template)


def parse_printed(out, labels):
    """The values a program printed for its labels, as ints; ValueError when its output
    is not exactly one "LABEL = VALUE" line per label."""
    got, pos = [], 0
    for label in labels:
        head = label.text + b" = "
        end = out.find(b"\n", pos + len(head))
        if not out.startswith(head, pos) or end < 0:
            raise ValueError(f"the program printed no value for {label.text!r}")
        got.append(int(out[pos + len(head):end]))
        pos = end + 1
    if pos != len(out):
        raise ValueError("the program printed more than its values")
    return got
