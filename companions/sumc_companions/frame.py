"""The program around sumc's code: frame.asm, with its marked places filled in.

@SLOTS@, @STEPS@ and @LABELS@ take counts; @CODE@ the generated code, each statement's
lines under a comment naming its source line, and, when steps are asked for, a line that
records rax after the statement's store; @LABELS_TABLE@ one row per printed line and the
bytes of its label. Names enter the program only as byte numbers, so no byte of a name
can reach the assembler as text."""
import dataclasses
import os
import re

from . import linemap

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "frame.asm")
DB_ROW = 16  # bytes per db line
MARK = re.compile(r"@(SLOTS|STEPS|LABELS|CODE|LABELS_TABLE)@")


@dataclasses.dataclass
class Label:
    text: bytes  # printed before " = VALUE"
    value: str  # the assembler expression of the value's address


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
    return "".join("    db " + ", ".join(map(str, text[i:i + DB_ROW])) + "\n"
                   for i in range(0, len(text), DB_ROW))


def render(output, lines, steps=False, values=True):
    """The complete program, as text, for a translation that succeeded."""
    with open(TEMPLATE, encoding="ascii") as f:
        template = f.read()
    code = []
    for k, statement in enumerate(output.statements):
        number = linemap.line_of(lines, k)
        if number is None:
            code.append(f"; statement {k + 1}\n")
        else:
            code.append(f"; {number}: {linemap.escaped(lines[k].text)}\n")
        code.append(b"\n".join(statement.code).decode("ascii"))
        code.append("\n")
        if steps:
            code.append(f"    mov [steps + {8 * k}], rax\n")
    labels = labels_for(output, lines, steps, values)
    table = [f"    dq label_{i}, {len(label.text)}, {label.value}\n" for i, label in enumerate(labels)]
    for i, label in enumerate(labels):
        table.append(f"label_{i}:\n")
        table.append(_db(label.text))
    fills = {"@SLOTS@": str(len(output.slots)), "@STEPS@": str(len(output.statements)),
             "@LABELS@": str(len(labels)), "@CODE@": "".join(code).rstrip("\n"),
             "@LABELS_TABLE@": "".join(table).rstrip("\n")}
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
