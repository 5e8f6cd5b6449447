"""The program around sumc's code: frame.asm, with its marked places filled in, and what
its exit statuses mean.

@SLOTS@, @STEPS@, @STEP_LABELS@, @LABELS@ and @TRACED@ take counts; @CODE@ the generated
code, each statement's lines under a comment naming its source line, as sumc wrote them and
in their order; when steps are asked for, a line that records rax after the statement's
store (through r14, which the generated code never touches: a line without a symbol costs
the assembler less), with the steps' labels in @STEP_TEXT@, packed, and their lengths in
@STEP_LENGTHS@; and with a trace, a stosq after each of the first TRACE_BOUND instructions (rdi walks the
trace table: the generated code never touches rdi, and a line without an address costs
the assembler far less); @LABELS_TABLE@ one row per printed line and the
bytes of its label; @GUARD_HIT@ the message for code that stored outside its slots,
naming the command that runs the program. Names enter the program only as byte numbers,
so no byte of a name can reach the assembler as text."""
import functools
import os
import re

from . import escaping, linemap
from .failure import Failure, killed

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "frame.asm")
DB_ROW = 16  # bytes per db line
MARK = re.compile(rb"@(SLOTS|STEPS|STEP_LABELS|LABELS|TRACED|CODE|STEP_TEXT|STEP_LENGTHS|"
                  rb"LABELS_TABLE|GUARD_HIT)@")
PACKED_ROW = 4  # words of 8 bytes per dq line of the steps' labels, lengths per dd line 16
TRACE_BOUND = 200000  # instructions whose rax a trace records; the rest run unrecorded
RAX_RUN = re.compile(rb"(?:rax = -?[0-9]+\n)*")
RAX = re.compile(rb"rax = (-?[0-9]+)\n")
NUMBERS = [b"%d" % n for n in range(256)]
STORED_OUTSIDE = 2  # the program's exit statuses
NOT_WRITTEN = 3
GUARD_HIT = "the generated code stored outside its variable slots"


class Label:
    __slots__ = ("text", "value", "step")

    def __init__(self, text, value, step=None):
        self.text = text  # printed before " = VALUE"
        self.value = value  # the assembler expression of the value's address
        self.step = step  # the statement whose step it labels: the steps' labels come first


# With a trace the program also prints where its frame lies.
FRAME_LABELS = [Label(b"rbp", "frame_at"), Label(b"rsp", "frame_at + 8")]


def _shown(name, escape):
    return escaping.shown(name).encode() if escape else name


def labels_for(output, steps, values, escape=False):
    """The printed lines: with steps, "LINE: NAME" for each statement; with values, each
    variable's name in slot order. Escaped, names are shown by the one rule for text from
    outside."""
    labels = []
    if steps:
        for k, statement in enumerate(output.statements):
            where = b"%d" % statement.line if statement.line is not None else b"?"
            labels.append(Label(where + b": " + _shown(statement.target, escape),
                                f"steps + {8 * k}", k))
    if values:
        labels.extend(Label(_shown(name, escape), f"final + {8 * k}")
                      for k, name in enumerate(output.slots))
    return labels


def _db(text):
    return b"".join(b"    db " + b", ".join(NUMBERS[c] for c in text[i:i + DB_ROW]) + b"\n"
                    for i in range(0, len(text), DB_ROW))


def _packed(text):
    """text as little-endian 8-byte words, zero-padded: far fewer numbers than bytes."""
    text += bytes(-len(text) % 8)
    words = [b"0x%x" % int.from_bytes(text[i:i + 8], "little") for i in range(0, len(text), 8)]
    return b"".join(b"    dq " + b", ".join(words[i:i + PACKED_ROW]) + b"\n"
                    for i in range(0, len(words), PACKED_ROW))


def _lengths(labels):
    sizes = [b"%d" % len(label.text) for label in labels]
    return b"".join(b"    dd " + b", ".join(sizes[i:i + 16]) + b"\n"
                    for i in range(0, len(sizes), 16))


@functools.cache
def _template():
    """frame.asm, read once."""
    with open(TEMPLATE, "rb") as f:
        return f.read()


def traced(output):
    """How many instructions a trace records."""
    return min(TRACE_BOUND, sum(len(s.code) for s in output.statements))


def render(output, labels, command, steps=False, trace=False):
    """The complete program, as bytes, for a translation that succeeded: it prints labels,
    with a trace rax after each instruction, and command names the program's runner in
    its message."""
    template = _template()
    code = []
    left = traced(output) if trace else 0
    at = 0  # instructions recorded so far
    for k, statement in enumerate(output.statements):
        if statement.line is None:
            code.append(b"; statement %d\n" % (k + 1))
        else:
            code.append(b"; %d: %s\n" % (statement.line, linemap.escaped(statement.text).encode()))
        recorded = statement.code[:left]
        for line in recorded:
            code.append(line + b"\n    stosq\n")
        left -= len(recorded)
        at += len(recorded)
        if len(recorded) < len(statement.code):
            code.append(b"\n".join(statement.code[len(recorded):]))
            code.append(b"\n")
        if steps:
            code.append(b"    mov [r14 + %d], rax\n" % (8 * k))
    stepped = [label for label in labels if label.step is not None]
    labels = labels[len(stepped):]
    table = [b"    dq label_%d, %d, %s\n" % (i, len(label.text), label.value.encode())
             for i, label in enumerate(labels)]
    for i, label in enumerate(labels):
        table.append(b"label_%d:\n" % i)
        table.append(_db(label.text))
    guard = f"{command}: {GUARD_HIT}\n".encode()
    fills = {b"@SLOTS@": b"%d" % len(output.slots), b"@STEPS@": b"%d" % len(output.statements),
             b"@STEP_LABELS@": b"%d" % len(stepped), b"@LABELS@": b"%d" % len(labels),
             b"@TRACED@": b"%d" % at,
             b"@STEP_TEXT@": _packed(b"".join(label.text for label in stepped)).rstrip(b"\n"),
             b"@STEP_LENGTHS@": _lengths(stepped).rstrip(b"\n"),
             b"@CODE@": b"".join(code).rstrip(b"\n"),
             b"@LABELS_TABLE@": b"".join(table).rstrip(b"\n"),
             b"@GUARD_HIT@": _db(guard) + b"GUARD_HIT_LEN equ $ - guard_hit"}
    # One pass, so that no filled-in text is read for marks again.
    return MARK.sub(lambda m: fills[m[0]], template)


def parse_printed(out, labels, traced=0):
    """The values a program printed for its labels, as ints, and the traced values of rax
    after them; Failure when its output is not exactly one "LABEL = VALUE" line per label
    and one "rax = VALUE" line per traced instruction."""
    got, pos = [], 0
    for label in labels:
        head = label.text + b" = "
        end = out.find(b"\n", pos + len(head))
        if not out.startswith(head, pos) or end < 0:
            raise Failure(b"the program printed no value for " + label.text)
        try:
            got.append(int(out[pos + len(head):end]))
        except ValueError:
            raise Failure(b"the program printed no number for " + label.text) from None
        pos = end + 1
    rax = []
    if traced:
        if RAX_RUN.fullmatch(out, pos):
            rax = [int(v) for v in RAX.findall(out, pos)]
        if len(rax) != traced:
            raise Failure(f"the program printed {len(rax)} values of rax for {traced} "
                          "instructions")
        pos = len(out)
    if pos != len(out):
        raise Failure("the program printed more than its values")
    return got, rax


def failure_of(status):
    """The Failure of a program that ended with status (not 0), by the statuses above."""
    if status == STORED_OUTSIDE:
        return Failure(GUARD_HIT)
    if status == NOT_WRITTEN:
        return Failure("the values could not be written to standard output")
    if status < 0:
        return killed("the program", -status)
    return Failure(f"the program failed with status {status}")
