"""What a source's assignments compute, found from the source alone: statements cut as
sumc cuts them, evaluated left to right in 64-bit two's complement, unassigned variables
reading 0. Every suite that checks values (sumc-run's, sumc-explore's, the page's, the
randomized one) checks them against this one reading."""
import re
from typing import NamedTuple

from .words import VAR, Unexpected, cut, is_assignment, operands, slot_offsets, \
    tokens_of

MASK = (1 << 64) - 1


def signed(v):
    """v as a 64-bit register holds it, read as two's complement."""
    v &= MASK
    return v - (1 << 64) if v >> 63 else v


def constant(digits):
    """The value of a constant of any length (int() alone refuses very long ones)."""
    v = 0
    for k in range(0, len(digits), 1000):
        chunk = digits[k:k + 1000]
        v = v * 10 ** len(chunk) + int(chunk)
    return v


def statement_lines(source):
    """The line number of each statement: the text ends at its first NUL, lines are cut
    at runs of newlines, and each piece is a statement, an empty first one too."""
    pieces = source.split(b"\0", 1)[0].split(b"\n")
    return [n for n, piece in enumerate(pieces, 1) if piece or n == 1]


def statement_texts(source):
    """Each statement's text, as statement_lines numbers them."""
    return cut(source.split(b"\0", 1)[0], b"\n")


class NotEvaluable(ValueError):
    """A statement that is not a whole assignment: sumc stops there, so nothing runs."""

    def __init__(self, line, why):
        super().__init__(f"line {line}: {why}")
        self.line = line


class Operand(NamedTuple):
    subtract: bool
    kind: int  # words.VAR or words.CONST
    word: bytes
    value: int  # what the operand read: the variable's value then, or the constant
    rax: int  # the sum so far, after this operand, signed
    wrapped: bool  # the exact sum so far left the signed 64-bit range here


class Step(NamedTuple):
    line: int
    name: bytes
    value: int
    operands: tuple  # of Operand, left to right
    slot: int  # the target's offset: its store is mov [rbp-slot], rax

    def rax(self):
        """rax after each instruction of the statement's code: xor, operands, store."""
        return [0] + [op.rax for op in self.operands] + [self.value]

    def code(self, offsets):
        """The statement's code as sumc writes it; offsets maps a name to its slot."""
        return ([b"xor rax, rax"]
                + [(b"sub rax, " if op.subtract else b"add rax, ")
                   + (b"[rbp-%d]" % offsets[op.word] if op.kind == VAR else op.word)
                   for op in self.operands]
                + [b"mov [rbp-%d], rax" % self.slot])


class Evaluation(NamedTuple):
    slots: list  # variable names in slot order: name k (from 0) lives at [rbp-8*(k+1)]
    values: list  # the final value of each, in the same order
    steps: list  # of Step, one per statement in order

    @property
    def offsets(self):
        return {name: 8 * (k + 1) for k, name in enumerate(self.slots)}

    @property
    def wrapped(self):
        """Some sum left the signed 64-bit range on the way."""
        return any(op.wrapped for step in self.steps for op in step.operands)


def evaluate(source):
    """The Evaluation of source's bytes; raises NotEvaluable at the first statement that
    is not a whole assignment (a trailing + or - is whole: sumc ignores it)."""
    lines = tokens_of(source)
    offsets = slot_offsets(lines)
    slots = list(offsets)
    values = dict.fromkeys(slots, 0)
    steps = []
    for number, tokens in zip(statement_lines(source), lines):
        if not is_assignment(tokens):
            raise NotEvaluable(number, "not an assignment: %r" % b" ".join(w for _, w in tokens))
        acc, ops = 0, []
        try:
            for subtract, kind, word in operands(tokens):
                v = values[word] if kind == VAR else constant(word)
                exact = acc - v if subtract else acc + v
                acc = signed(exact)
                ops.append(Operand(subtract, kind, word, v, acc, exact != acc))
        except Unexpected as e:
            raise NotEvaluable(number, str(e)) from None
        target = tokens[0][1]
        values[target] = acc
        steps.append(Step(number, target, acc, tuple(ops), offsets[target]))
    return Evaluation(slots, [values[n] for n in slots], steps)


# ---------------------------------------------------------------- code against it

CODE_LINE = re.compile(rb"^(?:xor rax, rax|(?:add|sub) rax, (?:\[rbp-[0-9]+\]|[0-9]+)|"
                       rb"mov \[rbp-[0-9]+\], rax)$", re.M)


def code_of(out):
    """The instruction lines of a sumc output (no token line can look like one: a word
    holds no space)."""
    return CODE_LINE.findall(out)


def code_problems(code, evaluation):
    """Runs code (instruction lines) on a machine of rax and the slots, every slot
    starting at 0, and lists where rax after an instruction or a final value differs
    from the evaluation."""
    want = [r for step in evaluation.steps for r in step.rax()]
    slots, rax, got, problems = {}, 0, [], []
    for line in code:
        op, _, arg = line.partition(b" rax, ")
        if line == b"xor rax, rax":
            rax = 0
        elif op in (b"add", b"sub"):
            v = slots.get(int(arg[5:-1]), 0) if arg.startswith(b"[") else constant(arg)
            rax = signed(rax + v if op == b"add" else rax - v)
        else:
            slots[int(line[len(b"mov [rbp-"):line.index(b"]")])] = rax
        got.append(rax)
    if len(got) != len(want):
        problems.append(f"{len(got)} instructions, the evaluation has {len(want)}")
    for k, (g, w) in enumerate(zip(got, want)):
        if g != w:
            problems.append(f"rax is {g} after instruction {k + 1} ({code[k]!r}), not {w}")
            break
    for k, (name, w) in enumerate(zip(evaluation.slots, evaluation.values)):
        g = slots.get(8 * (k + 1), 0)
        if g != w:
            problems.append(f"{name!r} ends as {g}, the evaluation says {w}")
            break
    return problems
