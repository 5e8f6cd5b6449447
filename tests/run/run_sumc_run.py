#!/usr/bin/env python3
"""Runs programs through the built sumc-run as a user does and checks what it prints.

  run_sumc_run.py --sumc SUMC --sumc-run PATH --manual doc/sumc-run.1 --version V
                  [--install-from BUILD] [--part NAME]... [--seed N] [--count N] [--jobs N]

One table of exact values (each row also checked against an independent evaluation of
its source, so the evaluation stays honest), random programs checked against that
evaluation, --steps, the annotated --asm built with the manual's two commands, every
error, the faults of its environment (signals, closed or full descriptors, odd TMPDIRs)
and a sumc whose output is not of sumc's shape. Every run gets a fresh TMPDIR, which
must be empty again afterwards. --part picks groups (default: all but "limits", which
sets a data-size limit that a sanitized sumc cannot start under).
"""
import fcntl
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sumc_test import driver, shapes  # noqa: E402
from sumc_test import evaluate as evaluation  # noqa: E402
from sumc_test.run import write_file  # noqa: E402
from sumc_test.words import VAR  # noqa: E402

TIMEOUT = 120  # guards against a hang only
IMM_MAX = 2147483647
USAGE = b"usage: sumc-run [--steps | --trace | --listing | --explain] [--asm] [--notes] SOURCE"
IMM = b" does not fit the signed 32-bit immediate of add and sub (at most 2147483647)"
GUARD_HIT = b"sumc-run: the generated code stored outside its variable slots\n"
CR_WARNING = (b"sumc-run: warning: line %d ends in a carriage return (a file saved with "
              b"CRLF line ends?); sumc takes it as part of the line's last word\n")
HELP = USAGE + b"""
Translate SOURCE with sumc, assemble and link the generated code in a complete
program, run it, and print every variable as NAME = VALUE in slot order.
SOURCE - reads the source from standard input.
  --steps    print LINE: NAME = VALUE after each statement instead
  --trace    print each instruction as it executed, LINE: INSTRUCTION ; rax = VALUE
  --asm      print the NASM program instead of running it
  --listing  print each instruction's address and bytes in the linked program instead
  --explain  print sumc's output with a comment before each step of its work instead
  --notes    also say, on standard error, what is legal but likely not meant
  --help     print this help
  --version  print the version
"""
SHAPE = rb"sumc-run: unexpected line %d in the output of sumc \([^\n]*\)\n"
NO_FILE = b"No file has that name: check the path's spelling and the directory you run from."
MEMORY_HINT = (b"The system refused sumc memory: the source needs more than the limit here "
               b"allows, so shorten it or raise the limit (`ulimit -d`).")
NO_CODE = (b"yet sumc has no code for calls at all, so leave the call out: the values are "
           b"shown without it.")
EMPTY_HINT = (b"The source holds no statement: sumc reads it as one empty line, whose empty "
              b"first word names nothing; write a statement such as `a = 5`.")


def hint(text, line=None):
    """The line sumc-run writes after sumc's error line."""
    where = b"line %d: " % line if line is not None else b""
    return b"sumc-run: " + where + b"hint: " + text + b"\n"


# ---------------------------------------------------------------- the independent evaluation

to_signed = evaluation.signed


class BadCase(Exception):
    """The suite was handed a source it cannot check (a fault in the test itself)."""


def evaluate(source):
    """(names in slot order, their final values, the steps as (line, name, value), whether
    a sum left the signed range), by the suites' one evaluation; a source whose code
    would not run (not all assignments, a constant no immediate takes) is a BadCase."""
    try:
        found = evaluation.evaluate(source)
    except evaluation.NotEvaluable as e:
        raise BadCase(str(e)) from None
    for step in found.steps:
        for op in step.operands:
            if op.kind != VAR and op.value > IMM_MAX:
                raise BadCase("constant not an imm32: %r" % op.word)
    return (found.slots, found.values, [(s.line, s.name, s.value) for s in found.steps],
            found.wrapped)


def esc(name):
    """A name as sumc-run prints it: printable UTF-8 as it is; bytes that are not UTF-8,
    ASCII controls, DEL and the backslash as \\xHH; other characters a terminal does not
    print as themselves (C1 controls, format and direction characters, separators, spaces
    but the space) as \\uHHHH, so that no name can move a terminal's cursor or hide."""
    shown = []
    for c in name.decode("utf-8", "surrogateescape"):
        n = ord(c)
        if 0xDC80 <= n <= 0xDCFF:
            shown.append("\\x%02x" % (n - 0xDC00))
        elif c == "\\" or n < 0x20 or n == 0x7F:
            shown.append("\\x%02x" % n)
        elif unicodedata.category(c) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp") or \
                (unicodedata.category(c) == "Zs" and c != " "):
            shown.append("\\u%04x" % n if n <= 0xFFFF else "\\U%08x" % n)
        else:
            shown.append(c)
    return "".join(shown).encode()


def shown(*pairs):
    return b"".join(esc(n) + b" = %d\n" % v for n, v in pairs)


def v(*flat):
    """shown() of NAME, VALUE, NAME, VALUE, ... with str names."""
    return shown(*((flat[i].encode(), flat[i + 1]) for i in range(0, len(flat), 2)))


def steps_text(steps):
    return b"".join(b"%d: %s = %d\n" % (line, esc(name), value) for line, name, value in steps)


# ---------------------------------------------------------------- the table of exact values

def lines_of(*rows):
    return ("\n".join(rows) + "\n").encode()


def doubling():
    # 2^31 doubled 32 times is 2^63, which wraps to -2^63.
    return lines_of("x = 2147483647 + 1", *["x = x + x"] * 32,
                    "y = x - 1", "z = y + 1", "w = x + x", "m = 0 - y", "n = 0 - x")


def many(n):
    return lines_of("v1 = 1", *["v%d = v%d + 1" % (i, i - 1) for i in range(2, n + 1)])


def counted(n):
    return b"".join(b"v%d = %d\n" % (i, i) for i in range(1, n + 1))


def reversed_first_use(n):
    # Every variable is read before it is assigned; the second pass assigns from the last
    # slot back to the first.
    rows = ["v%d = v%d + %d" % (i, i + 1, i) for i in range(1, n)] + ["v%d = 3" % n]
    rows += ["v%d = v%d + %d" % (i, i + 1, i) for i in range(n - 1, 0, -1)]
    return lines_of(*rows)


def reversed_values(n):
    # v_i = 3 + i + (i + 1) + ... + (n - 1)
    return b"".join(b"v%d = %d\n" % (i, 3 + sum(range(i, n))) for i in range(1, n + 1))


LONG = b"n" * 37 + b"\xff\x01\\\"'`$%;" * 9  # longer than one db row, with bytes that quote or escape
ALTERNATING = "x = 1000 " + " ".join(("+" if i % 2 else "-") + " 7" for i in range(301))

# name, source, exactly what sumc-run prints[, on standard error]
VALUES = [
    ("sub_chain", lines_of("x = 10 - 3 - 2", "y = 50 - x - x - 1"), v("x", 5, "y", 39)),
    ("sub_chain_vars", lines_of("a = 50", "b = 8", "c = a - b - b - 1"),
     v("a", 50, "b", 8, "c", 33)),
    ("self_reference", lines_of("x = 1", "x = x + 1", "x = x + x + x"), v("x", 6)),
    ("self_subtract", lines_of("x = 7", "x = x - x - x"), v("x", -7)),
    ("self_before_assign", lines_of("x = x + 9"), v("x", 9)),
    ("read_before_assign", lines_of("a = b + 1", "b = 5", "c = b - a"), v("a", 1, "b", 5, "c", 4)),
    ("never_assigned", lines_of("y = z + z + 4"), v("y", 4, "z", 0)),
    ("reassign", lines_of("x = 1", "y = x", "x = 2", "z = x + y"), v("x", 2, "y", 1, "z", 3)),
    ("zero_minus", lines_of("x = 7", "y = 0 - x", "z = 0 - y", "w = 0 - 0"),
     v("x", 7, "y", -7, "z", 7, "w", 0)),
    ("zero", lines_of("x = 0"), v("x", 0)),
    ("below_zero", lines_of("x = 0 - 1", "y = 3 - 10", "z = x + y"), v("x", -1, "y", -7, "z", -8)),
    ("below_zero_by_imm_max", lines_of("y = 0 - 2147483647 - 2147483647 - 2"), v("y", -(1 << 32))),
    ("wrap_past_2_63", doubling(),
     v("x", -(1 << 63), "y", (1 << 63) - 1, "z", -(1 << 63), "w", 0, "m", 1 - (1 << 63),
       "n", -(1 << 63))),
    ("imm32_limit", lines_of("x = 2147483647", "y = 0 - 0002147483647 - 1", "z = x + y"),
     v("x", 2147483647, "y", -2147483648, "z", -1)),
    ("imm_max", lines_of("x = 2147483647", "y = 0 - 2147483647", "s = x + y"),
     v("x", IMM_MAX, "y", -IMM_MAX, "s", 0)),
    ("leading_zeros", lines_of("a = 007", "b = 010 + 0", "c = 0 + 00 + 000",
                               "d = 0000000000000000000000000042 - 01"),
     v("a", 7, "b", 10, "c", 0, "d", 41)),
    ("empty_and_trailing", lines_of("x = 5", "x =", "y = 4 +", "z = y -"), v("x", 0, "y", 4, "z", 4)),
    ("trailing_plus", lines_of("a = 4", "x = a +"), v("a", 4, "x", 4)),
    ("trailing_minus", lines_of("a = 4", "x = a -"), v("a", 4, "x", 4)),
    ("many_vars_25", many(25), counted(25)),
    ("seventy_variables", many(70), counted(70)),
    # A frame that grows the wrong way passes with few variables.
    ("five_thousand_variables", many(5000), counted(5000)),
    ("reversed_first_use_30", reversed_first_use(30), reversed_values(30)),
    ("long_chain_plus", lines_of("x = " + " + ".join(["1"] * 300)), v("x", 300)),
    ("long_chain_alternating", lines_of(ALTERNATING), v("x", 993)),
    ("long_chain_vars", lines_of("a = 3", "x = " + " + ".join(["a"] * 200) + " - a"),
     v("a", 3, "x", 597)),
    ("case_differs", lines_of("x = 1", "X = 2", "y = x + X"), v("x", 1, "X", 2, "y", 3)),
    ("odd_names", lines_of("-5 = 3", "x=5 = -5 + 1", "Print = x=5 + x=5",
                           "print2 = Print - -5", "putnumber = print2 + 3x", "a+1 = 010"),
     v("-5", 3, "x=5", 4, "Print", 8, "print2", 5, "putnumber", 5, "3x", 0, "a+1", 10)),
    # Names that would change or break the program if they reached the assembler as text.
    ("asm_names", lines_of("rax] = 5", ";x = rax] + 1", "_start = ;x", "name_1 = 2",
                           "exit = 0 - 3", "SLOTS = exit - 1", "db = $ + 1", "%define = 9"),
     v("rax]", 5, ";x", 6, "_start", 6, "name_1", 2, "exit", -3, "SLOTS", -4, "db", 1, "$", 0,
       "%define", 9)),
    ("asm_text_names", "rax] = 4\n;x = rax] - 1\n\u00e9 = ;x + ;x\nx\rmov = \u00e9\n".encode(),
     v("rax]", 4, ";x", 3, "\u00e9", 6, "x\rmov", 6)),
    ("byte_names", "\u00e9 = 1\n".encode() + b"a\rmov = 2\nt\tb = a\rmov - \xc3\xa9\n"
     b"\x01\xff = 3\n\"'`\\ = 4\n",
     shown(("\u00e9".encode(), 1), (b"a\rmov", 2), (b"t\tb", 1), (b"\x01\xff", 3),
           (b"\"'`\\", 4))),
    ("tab_in_name", b"a\tb = 6\nc = a\tb - 1\n", v("a\tb", 6, "c", 5)),
    ("long_name", LONG + b" = 12\nx = " + LONG + b" - 13\n", shown((LONG, 12), (b"x", -1))),
    # A carriage return stays in the last word, which makes it a variable that reads 0.
    ("crlf", b"a = 5\r\nb = a + 3\r\nc = 4 + a\r\n",
     v("a", 0, "5\r", 0, "b", 0, "3\r", 0, "c", 4, "a\r", 0), CR_WARNING % 1),
    ("spacing", b"a   =  1  +   2  \n\n\nb = a   -  1\n\n", v("a", 3, "b", 2)),
    ("spacing_no_final_newline", b"a   =  1  +   2  \n\n\nb = a   -  1", v("a", 3, "b", 2)),
    ("no_final_newline", b"a = 2\nb = a + a", v("a", 2, "b", 4)),
    # A backslash ends the line: in a comment of the --asm program it must not join the next.
    ("trailing_backslash", b"p\\ = 4\nq = p\\\nr = q + 1\n", v("p\\", 4, "q", 4, "r", 5)),
    ("text_ends_at_nul", b"a = 1\nb = a + 1\0\nc = 3\n", v("a", 1, "b", 2)),
    # Ten digits, the fewest a constant too large can have, and all zeros; a printable byte
    # a name shows as it is.
    ("ten_zeros", lines_of("a = 0000000000", "~ = a + 1"), v("a", 0, "~", 1)),
]

# name, source, exactly what --steps prints (the source line of each statement)
STEPS = [
    ("example", lines_of("a = 5", "b = a + 3", "c = b - a - 1"),
     b"1: a = 5\n2: b = 8\n3: c = 2\n"),
    ("blank_lines", b"a = 1\n\n\nb = a + 1\n\nb = b + b\nc =", b"1: a = 1\n4: b = 2\n6: b = 4\n7: c = 0\n"),
    ("same_name_each_line", lines_of("x = 1", "x = x + x", "x = x - 3"),
     b"1: x = 1\n2: x = 2\n3: x = -1\n"),
    ("wraps", lines_of("x = 2147483647 + 1", *["x = x + x"] * 32),
     b"1: x = 2147483648\n" + b"".join(b"%d: x = %d\n" % (k + 2, to_signed(1 << (32 + k)))
                                        for k in range(32))),
    ("odd_bytes", b"\xff\\ = 1\nq = \xff\\ + 1\n", b"1: \\xff\\x5c = 1\n2: q = 2\n"),
]


def run_table_case(env, name, source, want, err=b""):
    problems = model_agrees(source, want)
    src = env.path(name + ".sumc", source)
    env.expect(name, env.run(name, [src]), 0, want, err)
    steps = env.run(name + " --steps", ["--steps", src])
    if not problems:
        env.expect(name + " --steps", steps, 0, steps_text(evaluate(source)[2]), err)
    # The program --asm prints gives the same values when built by hand.
    asm = env.run(name + " --asm", ["--asm", src])
    env.expect(name + " --asm", asm, 0, None, err)
    prog = asm.returncode == 0 and env.build(name, asm.stdout)
    if prog:
        env.expect(name + " built from --asm", env.run_program(prog), 0, want, b"")
    return problems


def model_agrees(source, want):
    try:
        names, values, _, _ = evaluate(source)
    except BadCase as e:
        return ["bad test case: %s" % e]
    if shown(*zip(names, values)) != want:
        return ["bad test case: the evaluation gives %r" % shown(*zip(names, values))[:300]]
    return []


# ---------------------------------------------------------------- random programs

PLAIN_NAMES = [chr(c) for c in range(ord("a"), ord("z") + 1)] + [
    "x1", "tmp", "count", "A", "Z", "_", "total_sum", "v9", "ab", "abc", "abd"]
ODD_NAMES = ["Print", "print2", "putnumber", "-5", "+3", "a+1", "x=5", "3x", "==", "\u00e9t\u00e9"]


def random_const(rng):
    r = rng.random()
    if r < 0.4:
        c = rng.randint(0, 20)
    elif r < 0.7:
        c = rng.randint(0, 100000)
    elif r < 0.9:
        c = rng.randint(0, IMM_MAX)
    else:
        c = IMM_MAX - rng.randint(0, 3)
    text = str(c)
    if rng.random() < 0.15:
        text = "0" * rng.randint(1, 3) + text
    return text


def random_program(rng):
    # Growing programs mostly add variables, so their values rise exponentially and wrap.
    grow = rng.random() < 0.15
    if grow:
        nvars = rng.randint(2, 6)
    elif rng.random() < 0.25:
        nvars = rng.randint(20, 40)
    else:
        nvars = rng.randint(1, 8)
    names = rng.sample(PLAIN_NAMES + ["n%d" % i for i in range(60)], nvars)
    if rng.random() < 0.2:
        names[rng.randrange(nvars)] = rng.choice(ODD_NAMES)
        names = list(dict.fromkeys(names))
    var_bias = 0.9 if grow else rng.choice([0.3, 0.5, 0.9])
    nstmts = rng.randint(60, 120) if grow else rng.randint(1, max(3, 2 * len(names)))
    long_chain = not grow and rng.random() < 0.1
    rows = ["%s = %d" % (n, rng.randint(1, IMM_MAX)) for n in names] if grow else []
    for _ in range(nstmts):
        if long_chain:
            k = rng.randint(20, 80)
        elif grow:
            k = rng.randint(2, 5)
        else:
            k = rng.choice([0, 1, 1, 2, 2, 3, 3, 4, 5, 8, 12])
        minus = 0.1 if grow else 0.5
        words = [rng.choice(names), "="]
        for i in range(k):
            if i:
                words.append("-" if rng.random() < minus else "+")
            words.append(rng.choice(names) if rng.random() < var_bias else random_const(rng))
        if k and rng.random() < 0.05:
            words.append(rng.choice("+-"))
        gaps = [" " * (1 if rng.random() < 0.9 else rng.randint(2, 4)) for _ in words]
        row = "".join(w + g for w, g in zip(words, gaps)).rstrip(" ")
        if rng.random() < 0.05:
            row += " " * rng.randint(1, 3)
        rows.append(row)
    text = "".join(r + "\n" * (1 if rng.random() < 0.9 else rng.randint(2, 3)) for r in rows)
    if rng.random() < 0.1:
        text = text.rstrip("\n")
    return text.encode()


def run_random_case(env, name, source):
    try:
        names, values, steps, _ = evaluate(source)
    except BadCase as e:
        return ["bad test case: %s" % e]
    src = env.path(name + ".sumc", source)
    env.expect(name, env.run(name, [src]), 0, shown(*zip(names, values)), b"")
    env.expect(name + " --steps", env.run(name, ["--steps", src]), 0, steps_text(steps), b"")
    env.expect(name + " --trace", env.run(name, ["--trace", src]), 0, trace_text(source), b"")
    return []


TRACE_BOUND = 200000
TRACE_WIDTH = 40


def trace_text(source, bound=TRACE_BOUND):
    """What --trace prints for source, from the evaluation: each instruction under its
    line, rax after it, or on a store the variable and its value."""
    found = evaluation.evaluate(source)
    offsets = found.offsets
    rows = []
    for step in found.steps:
        code = step.code(offsets)
        for k, (line, rax) in enumerate(zip(code, step.rax())):
            shown = esc(step.name) if k == len(code) - 1 else b"rax"
            rows.append(b"%s ; %s = %d\n" % ((b"%d: " % step.line + line).ljust(TRACE_WIDTH),
                                             shown, rax))
    return b"".join(rows[:bound])


# ---------------------------------------------------------------- running

class Env:
    """Runs sumc-run with a fresh TMPDIR each time and checks that it is left empty."""

    def __init__(self, config, work):
        self.config, self.work, self.n = config, work, 0
        self.run_path = config["sumc_run"]
        self.problems = []

    def path(self, name, data=None):
        p = os.path.join(self.work, name)
        return p if data is None else write_file(p, data)

    def dir(self, name):
        d = self.path(name)
        os.mkdir(d)
        return d

    def tmpdir(self):
        self.n += 1
        return self.dir("tmp%d" % self.n)

    def run(self, case, args, exe=None, path=None, tmp=None, preexec_fn=None, env=None, **kw):
        tmp = tmp or self.tmpdir()
        environ = dict(os.environ, TMPDIR=tmp, **(env or {}))
        if path is not None:
            environ["PATH"] = path
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.run([exe or self.run_path] + args, env=environ, timeout=TIMEOUT,
                           preexec_fn=preexec_fn, **kw)
        self.left_empty(case, tmp)
        return p

    def left_empty(self, case, tmp):
        left = os.listdir(tmp)
        if left:
            self.problems.append("%s: left in TMPDIR: %s" % (case, left))

    def gone(self, case, pid_file):
        pid = still_running(pid_file, wait=5)
        if pid:
            self.problems.append("%s: process %d was left running" % (case, pid))

    def expect(self, case, p, status, out, err):
        """out and err: the exact bytes, a compiled pattern that must match all of them,
        or None for any."""
        if p.returncode != status:
            self.problems.append("%s: status %d, expected %d; stderr %r"
                                 % (case, p.returncode, status, (p.stderr or b"")[-400:]))
        for what, got, want in (("stdout", p.stdout, out), ("stderr", p.stderr, err)):
            if want is None:
                continue
            ok = want.fullmatch(got) if isinstance(want, re.Pattern) else got == want
            if not ok:
                self.problems.append("%s: %s %r, expected %r" % (
                    case, what, got[-400:], getattr(want, "pattern", want)[-400:]))

    def build(self, name, asm):
        """Assembles and links asm with the manual's two commands; gives the program's path."""
        d = self.dir(name + ".built")
        write_file(os.path.join(d, "sum.asm"), asm)
        for cmd in self.config["build"]:
            p = subprocess.run(cmd, shell=True, cwd=d, capture_output=True, timeout=TIMEOUT)
            if p.returncode:
                self.problems.append("%s: %r failed: %r" % (name, cmd, p.stderr[-400:]))
                return None
        return os.path.join(d, "sum")

    def run_program(self, prog):
        return subprocess.run([prog], capture_output=True, timeout=TIMEOUT)


def tool_dir(env, name, tools, extra=()):
    """A directory holding only the given tools, to stand for the whole PATH."""
    d = env.dir(name)
    for t in tools:
        os.symlink(shutil.which(t), os.path.join(d, t))
    for t, text in extra:
        write_file(os.path.join(d, t), text.encode())
        os.chmod(os.path.join(d, t), 0o755)
    return d


def beside(env, name, sumc_script=None, sumc=None):
    """sumc-run and its package in a directory of their own, with a fake sumc, a link to
    the real one, or no sumc at all beside them."""
    d = env.dir(name)
    here = os.path.dirname(env.run_path)
    run = os.path.join(d, "sumc-run")
    shutil.copy2(env.run_path, run)
    if os.path.isdir(os.path.join(here, "sumc_companions")):
        # Without the bytecode: another run may be writing it meanwhile.
        shutil.copytree(os.path.join(here, "sumc_companions"), os.path.join(d, "sumc_companions"),
                        ignore=shutil.ignore_patterns("__pycache__"))
    if sumc_script is not None:
        write_file(os.path.join(d, "sumc"), sumc_script.encode())
        os.chmod(os.path.join(d, "sumc"), 0o755)
    elif sumc:
        os.symlink(sumc, os.path.join(d, "sumc"))
    return run


def real_output(env, source):
    src = env.path("real.sumc", source)
    return subprocess.run([env.config["sumc"], src], capture_output=True, timeout=TIMEOUT,
                          check=True).stdout


# ---------------------------------------------------------------- parts

def note_line(line, text):
    return b"sumc-run: %snote: %s\n" % (b"line %d: " % line if line else b"", text)


def part_notes(env):
    """--notes: each note on standard error at its line, worded whole, the values as
    always; nothing for a source without surprises; an error still comes, after the notes
    before it."""
    unset = b"is read before any statement assigns it: it reads 0"
    spaced = b"its first word is empty, and an empty word names no statement"
    for name, source, status, out, err in [
            ("plain", lines_of("a = 5", "b = a + 3"), 0, v("a", 5, "b", 8), b""),
            ("traps", lines_of("a = -5 + b", "c = a +", "x=5 = a", "d = e\tf"), 0,
             v("a", 0, "-5", 0, "b", 0, "c", 0, "x=5", 0, "d", 0, "e\tf", 0),
             note_line(1, b"`-5` is a variable, not a negative number: there is no unary minus "
                       b"(write 0 - 5)") + note_line(1, b"`b` " + unset) +
             note_line(2, b"the trailing + has nothing after it: sumc ignores it") +
             note_line(3, b"`x=5` is one word, a variable: =, + and - are words of their own only "
                          b"with spaces around them") +
             note_line(4, b"`e\\x09f` holds a tab: only spaces separate words, so it is part of "
                       b"the word") + note_line(4, b"`e\\x09f` " + unset)),
            ("empty", b"", 1, b"",
             note_line(None, b"the source is empty: sumc still reads one empty line, whose "
                             b"empty word names nothing it knows, hence \"undefined:\" with "
                             b"nothing after it") + b"sumc-run: line 1: [LEX_ERROR] undefined: \n" +
             hint(EMPTY_HINT, 1)),
            ("then_an_error", lines_of("a = b", "c = - 1"), 1, b"",
             note_line(1, b"`b` " + unset) + b"sumc-run: line 2: [LEX_ERROR] expected: variable\n"
             + hint(b"There is no unary minus: a `-` right after `=` subtracts from nothing, "
                    b"so write `0 - 1`.", 2)),
            ("cr_trailing_space", b"a = 1\r\nb = a + 2 -\n z = 1\n", 1, b"",
             note_line(1, b"`1\\x0d` holds a carriage return: only spaces separate words, so it "
                       b"is part of the word") + note_line(1, b"`1\\x0d` " + unset) +
             note_line(2, b"the trailing - has nothing after it: sumc ignores it") +
             note_line(3, b"this line begins with a space: " + spaced) +
             b"sumc-run: line 3: [LEX_ERROR] undefined: \n" +
             hint(b"This line starts with a space, so its first word is empty and names "
                  b"nothing: delete the spaces before `z`.", 3)),
            ("empty_first_line", b"\na = 1\n", 1, b"",
             note_line(1, b"this line is empty, the file's first: " + spaced) +
             b"sumc-run: line 1: [LEX_ERROR] undefined: \n" +
             hint(b"The file starts with an empty line, which sumc reads as a statement whose "
                  b"empty first word names nothing: delete the empty lines at the top.", 1))]:
        src = env.path("notes_" + name + ".sumc", source)
        env.expect("notes " + name, env.run("notes " + name, ["--notes", src]), status, out, err)
        plain = env.run("no notes " + name, [src])
        if b"note:" in plain.stderr:
            env.problems.append("notes %s: notes without --notes" % name)


def part_trace(env):
    """--trace: every instruction as it ran with rax after it, against the evaluation; the
    --trace --asm program prints the same values when built by hand; a run past the
    bound says where stepping stops and still gives what it recorded."""
    every, _ = every_byte_source()
    table = [
        ("example", lines_of("a = 5", "b = a + 3", "c = b - a - 1")),
        ("wrap", lines_of("x = 2147483647 + 2147483647", *["x = x + x"] * 33, "y = 0 - x - 1")),
        ("read_before_assigned", lines_of("a = b + 1", "", "b = a - 7", "c = c")),
        ("every_byte", every),
        ("many_variables", b"".join(b"v%d = v%d + %d\n" % (i, i - 1, i) for i in range(1, 5001))),
    ]
    for name, source in table:
        src = env.path(name + ".sumc", source)
        want = trace_text(source)
        env.expect("trace " + name, env.run(name, ["--trace", src]), 0, want, b"")
    # Built by hand, the trace program prints rax after each instruction.
    source = table[2][1]
    asm = env.run("trace --asm", ["--trace", "--asm", env.path("by_hand.sumc", source)])
    prog = asm.returncode == 0 and env.build("trace_by_hand", asm.stdout)
    if prog:
        want = b"".join(b"rax = %d\n" % r for step in evaluation.evaluate(source).steps
                        for r in step.rax())
        env.expect("trace --asm built", env.run_program(prog), 0, want, b"")
    # 201 statements of 1,003 instructions: the bound falls inside statement 200.
    long = b"".join(b"a = a" + b" + 1" * 1000 + b"\n" for _ in range(201))
    src = env.path("long.sumc", long)
    env.expect("trace past the bound", env.run("long", ["--trace", src]), 0,
               trace_text(long, TRACE_BOUND),
               b"sumc-run: stepping stops after 200000 of 201603 instructions: a trace "
               b"records at most 200000; the rest ran unrecorded\n")
    env.expect("trace with steps", env.run("both", ["--trace", "--steps", src]), 1, b"",
               b"sumc-run: --steps and --trace cannot be combined; " + USAGE + b"\n")


def part_steps(env):
    for name, source, want in STEPS:
        src = env.path(name + ".sumc", source)
        env.expect("steps " + name, env.run(name, ["--steps", src]), 0, want, b"")
        # --steps --asm prints the program that prints them.
        asm = env.run(name + " --steps --asm", ["--steps", "--asm", src])
        prog = asm.returncode == 0 and env.build("steps_" + name, asm.stdout)
        if prog:
            env.expect("steps " + name + " built", env.run_program(prog), 0, want, b"")
    src = env.path("crlf.sumc", b"a = 5\nb = a + 3\r\nc = b\r\n")
    for mode, want in (([], v("a", 5, "b", 5, "3\r", 0, "c", 0, "b\r", 0)),
                       (["--steps"], b"1: a = 5\n2: b = 5\n3: c = 0\n")):
        env.expect("crlf warning " + " ".join(mode), env.run("crlf", mode + [src]), 0, want,
                   CR_WARNING % 2)


COMMENT = re.compile(rb"; (\d+): ([^\n]*)\n")


def unescape(text):
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m[1], 16)]), text)


def every_byte_source():
    """A name holding each byte that a name can hold, one per line, each line's value its
    number; then sums over them."""
    names = [bytes([b]) + b"q" for b in range(1, 256) if b not in b"\n "]
    rows = [n + b" = %d" % k for k, n in enumerate(names)]
    rows += [b"s = " + b" + ".join(names[k:k + 9]) for k in range(0, len(names), 9)]
    rows += [b"q = p\\", b"r = q - 1", b"z = " + bytes(range(0x21, 0x7F)).replace(b" ", b"")]
    return b"\n".join(rows) + b"\n", names


def part_annotated_asm(env):
    """Each statement's code under "; LINE: text", the text printable ASCII with other
    bytes and the backslash as \\xHH; the program assembles with the manual's commands
    and prints what sumc-run prints."""
    every, names = every_byte_source()
    # Over 1 MiB, read in more than one piece: lines cross where a piece ends.
    big = b"".join(b"v%d%s = v%d + %d\n" % (i, b"x" * (i % 53), i, i) for i in range(30000))
    for label, source, mode in [("every byte", every, []), ("every byte", every, ["--steps"]),
                                ("over 1 MiB", big, [])]:
        src = env.path(label.replace(" ", "_") + ".sumc", source)
        lines = source.split(b"\n")
        label += "".join(" " + m for m in mode)
        ran = env.run(label, mode + [src])
        env.expect(label, ran, 0, None, b"")
        asm = env.run(label + " --asm", mode + ["--asm", src])
        comments = COMMENT.findall(asm.stdout)
        if len(comments) != len(lines) - 1:
            env.problems.append("%s: %d line comments for %d lines" % (label, len(comments),
                                                                       len(lines) - 1))
        for number, text in comments:
            # Printable ASCII, every backslash the start of an \xHH.
            if not re.fullmatch(rb"(?:[ -\[\]-~]|\\x[0-9a-f]{2})*", text) or \
                    unescape(text) != lines[int(number) - 1]:
                env.problems.append("%s: comment %r for line %r" % (label, text,
                                                                    lines[int(number) - 1]))
                break
        prog = asm.returncode == 0 and env.build(label.replace(" ", "_"), asm.stdout)
        if prog:
            env.expect(label + " built", env.run_program(prog), 0, ran.stdout, b"")
        if mode:
            stepped = ran
    names_in_order = [esc(n) + b" = %d\n" % k for k, n in enumerate(names)]
    if not stepped.stdout.startswith(b"".join(b"%d: " % (k + 1) + t for k, t in
                                              enumerate(names_in_order))):
        env.problems.append("every byte --steps: %r" % stepped.stdout[:300])
    # The comment of `q = p\` ends in \x5c, and the code after it still runs.
    asm = env.run("backslash --asm", ["--asm", env.path("bs.sumc", b"q = p\\\nr = q + 1\n")])
    if b"; 1: q = p\\x5c\nxor rax, rax\n" not in asm.stdout:
        env.problems.append("backslash --asm: no comment `; 1: q = p\\x5c` before the code")


def write_fifo(path, data):
    with open(path, "wb") as f:  # its open waits for a reader
        f.write(data)


def waiting_in_open(thread):
    """Waits (bounded) until thread waits in its open of a FIFO for a reader: a writer
    there already, before the reader comes."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        with open(f"/proc/self/task/{thread.native_id}/wchan") as f:
            if f.read() == "wait_for_partner":
                return
        time.sleep(0.01)


def part_errors(env):
    good = env.path("good.sumc", lines_of("a = 5"))
    odd_src = env.path("-s", lines_of("a = 1"))
    loop = env.path("loop1")
    os.symlink("loop2", loop)
    os.symlink("loop1", env.path("loop2"))
    long_name = env.path("n" * 300)
    sock_path = env.path("socket")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(sock_path)
    version = env.config["version"].encode()
    cases = [
        # name, arguments, status, stdout, stderr
        ("no_argument", [], 1, b"", b"sumc-run: " + USAGE + b"\n"),
        ("two_sources", [good, good], 1, b"", b"sumc-run: " + USAGE + b"\n"),
        ("asm_alone", ["--asm"], 1, b"", b"sumc-run: " + USAGE + b"\n"),
        ("steps_alone", ["--steps"], 1, b"", b"sumc-run: " + USAGE + b"\n"),
        ("unknown_option", ["-x", good], 1, b"", b"sumc-run: unknown option '-x'; " + USAGE + b"\n"),
        ("unknown_after_asm", ["--asm", "--run", good], 1, b"",
         b"sumc-run: unknown option '--run'; " + USAGE + b"\n"),
        ("help", ["--help"], 0, HELP, b""),
        ("help_short", ["-h"], 0, HELP, b""),
        ("version", ["--version"], 0, b"sumc-run " + version + b"\n", b""),
        ("dash_source", ["--", odd_src], 0, b"a = 1\n", b""),
        # sumc's message about the file, and the reason in plain words.
        ("missing_file", [env.path("none.sumc")], 1, b"",
         b"sumc-run: [ERROR] open failed: " + env.path("none.sumc").encode() + b" (no such file)\n"
         + hint(NO_FILE)),
        ("a_directory", [env.work], 1, b"", b"sumc-run: [ERROR] read failed! (a directory)\n"
         + hint(b"The path names a directory: give the path of a source file in it.")),
        ("through_a_file", [good + "/x"], 1, b"", b"sumc-run: [ERROR] open failed: " +
         good.encode() + b"/x (a part of the path is not a directory)\n" +
         hint(b"A part of the path before its last `/` is a file, not a directory: check the "
              b"path.")),
        ("a_symlink_loop", [loop], 1, b"", b"sumc-run: [ERROR] open failed: " + loop.encode() +
         b" (too many symbolic links)\n" + hint(b"The path's symbolic links lead round in a loop: "
                                                b"check where they point (`ls -l`).")),
        ("a_name_too_long", [long_name], 1, b"", b"sumc-run: [ERROR] open failed: " +
         long_name.encode() + b" (the name is too long)\n" + hint(
             b"The path, or a name in it, is longer than the system allows: shorten it.")),
        ("a_socket", [sock_path], 1, b"", b"sumc-run: [ERROR] open failed: " + sock_path.encode()
         + b" (a socket, not a file)\n" + hint(b"The path names a socket, which has no text to "
                                               b"read: give the path of a source file.")),
        # A device that is always empty to sumc's measure: read as an empty file, and ended.
        ("dev_zero", ["/dev/zero"], 1, b"", b"sumc-run: line 1: [LEX_ERROR] undefined: \n" +
         hint(EMPTY_HINT, 1)),
    ]
    sources = [
        # The statement's line, counting the blank lines before it; the hint on that line.
        ("expected_variable", lines_of("a = 1", "", "x = - 1"),
         b"line 3: [LEX_ERROR] expected: variable", b"There is no unary minus: a `-` right "
         b"after `=` subtracts from nothing, so write `0 - 1`."),
        ("expected_operator", lines_of("x = a b"), b"line 1: [LEX_ERROR] expected: operator '+'",
         b"Two values in a row (`a b`): join them with `+` or `-`, as in `a + b`."),
        ("undefined", lines_of("a = 1", "b\r"), b"line 2: [LEX_ERROR] undefined: b\\x0d",
         b"`b\\x0d` alone is no statement: an assignment sets the variable to a value, as in "
         b"`b\\x0d = 1`."),
        ("undefined_after_good", lines_of("a = 1", "b = a +", "x y", "d = 1"),
         b"line 3: [LEX_ERROR] undefined: x", b"`x` is not followed by `=`, so sumc takes the "
         b"line as a call of a function it does not know: to set `x`, put `=` after it, as in "
         b"`x = 1`."),
        ("leading_blank", b"\n\na = 1\n", b"line 1: [LEX_ERROR] undefined: ",
         b"The file starts with an empty line, which sumc reads as a statement whose empty "
         b"first word names nothing: delete the empty lines at the top."),
        ("call", lines_of("a = 1", "", "", "putnumber a"), b"line 4: [FUNC_ERROR]invalid argument",
         b"`putnumber a` is a well-formed call, but sumc has no code for calls and stops at "
         b"every one: leave it out, since the values are shown without it."),
        ("constant_2_31", lines_of("x = 1", "y = x + 2147483648"),
         b"line 2: constant 2147483648" + IMM, None),
        ("constant_zeros", lines_of("y = 1 - 00002147483648"),
         b"line 1: constant 00002147483648" + IMM, None),
        ("constant_long", lines_of("y = 0", "", "y = 99999999999999999999999"),
         b"line 3: constant 99999999999999999999999" + IMM, None),
        ("constant_10_digits", lines_of("y = 3000000000"), b"line 1: constant 3000000000" + IMM,
         None),
    ]
    for name, source, message, said in sources:
        src = env.path(name + ".sumc", source)
        line = int(message.split(b":")[0][5:])
        err = b"sumc-run: " + message + b"\n" + (hint(said, line) if said else b"")
        for mode in ([], ["--asm"], ["--steps"]):
            cases.append((name + "".join(mode), mode + [src], 1, b"", err))
    for name, args, status, out, err in cases:
        env.expect(name, env.run(name, args), status, out, err)
    sock.close()
    # A path sumc can read, sumc-run reads too; - is standard input, a pipe too. A pipe
    # by any name is read to its end; a named one that no one writes to reads as empty.
    three = lines_of("a = 5", "", "b = a + 3")
    # Pipes no longer reach sumc, so only a terminal or a device like one can fail lseek.
    lseek = b"sumc-run: [ERROR] lseek failed! (a terminal or a device like one, which sumc " \
            b"cannot measure; use - to read standard input)\n" + hint(
                b"sumc measures the file's length first, which a terminal or a device like "
                b"one has not: save the source to a file, or give `-` to read standard input.")
    empty = b"sumc-run: line 1: [LEX_ERROR] undefined: \n" + hint(EMPTY_HINT, 1)
    steps = b"1: a = 5\n3: b = 8\n"
    fifo = env.path("fifo")
    os.mkfifo(fifo)
    for name, args, stdin, status, out, err in [
            ("dash_file", ["-"], "file", 0, b"a = 5\nb = 8\n", b""),
            ("dash_pipe", ["--steps", "-"], "pipe", 0, steps, b""),
            ("dash_empty", ["-"], "empty", 1, b"", empty),
            ("dev_stdin_file", ["--steps", "/dev/stdin"], "file", 0, steps, b""),
            ("dev_stdin_pipe", ["--steps", "/dev/stdin"], "pipe", 0, steps, b""),
            ("dev_fd_n", ["--steps", "/dev/fd/%d"], "fd", 0, steps, b""),
            ("dev_fd_pipe", ["--steps", "/dev/fd/%d"], "fd_pipe", 0, steps, b""),
            ("fifo_no_writer", [fifo], "file", 1, b"", empty),
            ("fifo_with_writer", ["--steps", fifo], "fifo_writer", 0, steps, b""),
            ("terminal", ["/dev/fd/%d"], "tty", 1, b"", lseek)]:
        src = env.path("stdin.sumc", three if stdin != "empty" else b"")
        with open(src, "rb") as f:
            if stdin == "pipe":
                feeder = subprocess.Popen(["cat", src], stdout=subprocess.PIPE)
                p = env.run(name, args, stdin=feeder.stdout)
                feeder.stdout.close()
                feeder.wait()
            elif stdin in ("fd", "fd_pipe", "tty"):
                # A number of its own: low ones may be the pool's.
                if stdin == "fd":
                    fd, feeder = os.dup(f.fileno()), None
                elif stdin == "tty":
                    feeder, fd = os.openpty()
                else:  # as the shell's <(cat src) passes it
                    fd, w = os.pipe()
                    feeder = subprocess.Popen(["cat", src], stdout=w)
                    os.close(w)
                try:
                    p = env.run(name, [a % fd if "%d" in a else a for a in args],
                                pass_fds=(fd,))
                finally:
                    os.close(fd)
                    if isinstance(feeder, int):
                        os.close(feeder)
                    elif feeder:
                        feeder.wait()
            elif stdin == "fifo_writer":
                feeder = threading.Thread(target=write_fifo, args=(fifo, three))
                feeder.start()
                waiting_in_open(feeder)
                p = env.run(name, args)
                feeder.join()
            else:
                p = env.run(name, args, stdin=f)
        env.expect(name, p, status, out, err)
    # Output that cannot be written is an error of its own, in one line.
    with open("/dev/full", "wb") as full:
        for name, args, err in [
                ("values_to_full", [good], b"the values could not be written to standard output"),
                ("asm_to_full", ["--asm", good], b"cannot write the program to standard output"),
                ("help_to_full", ["--help"], b"cannot write to standard output"),
                ("version_to_full", ["--version"], b"cannot write to standard output")]:
            env.expect(name, env.run(name, args, stdout=full), 1, None, b"sumc-run: " + err + b"\n")
    missing = env.path("no-such-dir")
    p = subprocess.run([env.run_path, good], capture_output=True, timeout=TIMEOUT,
                       env=dict(os.environ, TMPDIR=missing))
    env.expect("tmpdir_missing", p, 1, b"",
               b"sumc-run: cannot create a temporary directory in " + missing.encode() + b"\n")


# source, the line of its error, the hint sumc-run writes after sumc's message
HINTS = [
    (b"5 = a\n", 1, b"`5` is a number, and a statement cannot start with one: an assignment "
     b"starts with the variable it sets, so write `a = 5`."),
    (b"5 + a\n", 1, b"`5` is a number, and a statement cannot start with one: an assignment "
     b"starts with the variable it sets, as in `a = 5`."),
    (b"a = 1\n  b = a\n", 2, b"This line starts with a space, so its first word is empty and "
     b"names nothing: delete the spaces before `b`."),
    (b"a = 1\n   \n", 2, b"This line holds only spaces, which sumc reads as one empty word "
     b"that names nothing: delete the spaces, or the line."),
    (b"\n\n", 1, EMPTY_HINT),
    (b"a = 1\nputnumber 5\n", 2, b"`putnumber` takes a variable, not the constant `5`; " + NO_CODE),
    (b"putnumber\n", 1, b"`putnumber` needs a variable to print; " + NO_CODE),
    (b"putnumber a b\n", 1, b"`putnumber` takes exactly one argument; " + NO_CODE),
    (b"putnumber +\n", 1, b"`putnumber` takes a variable, not `+`; " + NO_CODE),
    (b"PutNumber a\n", 1, b"`PutNumber` is not `putnumber`, for sumc tells capitals apart; "
     + NO_CODE),
    (b"= a\n", 1, b"The line starts with `=`: an assignment names the variable it sets before "
     b"the `=`, as in `a = 5`."),
    (b"- a\n", 1, b"The line starts with `-`: an assignment starts with the variable it sets "
     b"and `=`, as in `a = 5 + 1`."),
    (b"print a\n", 1, b"`print` is a word of its own in sumc, neither a variable nor a "
     b"statement: rename the variable (`print1`), or leave the line out, since the values "
     b"are shown without it."),
    (b"x=5\n", 1, b"`x=5` is one word, since `=` is a word of its own only with spaces around "
     b"it: put a space on each side of the `=`."),
    (b"a = print\n", 1, b"`print` is a word of its own in sumc, not a variable, so it cannot be "
     b"a value: rename the variable (`print1`)."),
    (b"a = = 1\n", 1, b"A second `=` where a value belongs: a statement sets one variable, so "
     b"put each assignment on a line of its own."),
    (b"a = + 1\n", 1, b"A `+` right after `=` has nothing to add to: delete it."),
    (b"a = 1 + - 5\n", 1, b"Two operators in a row (`+ -`): put a variable or a number between "
     b"them, or delete one."),
    (b"a = b -1\n", 1, b"`-1` is one word, a variable: put a space after the `-` to add or "
     b"subtract `1`."),
    (b"a = b = 5\n", 1, b"A second `=`: a statement sets one variable, so put each assignment "
     b"on a line of its own (sumc has no `a = b = 5`)."),
    (b"a = 1 print\n", 1, b"`print` is a word of its own in sumc, not a value: only `+` or `-` "
     b"can follow a value; rename the variable (`print1`)."),
    # Names in a hint are shown as the one rule for text from a source has it, and cut.
    ("\u202ex y\n".encode(), 1, b"`\\u202ex` is not followed by `=`, so sumc takes the line as "
     b"a call of a function it does not know: to set `\\u202ex`, put `=` after it, as in "
     b"`\\u202ex = 1`."),
    (b"caf\xc3\xa9\n", 1, "`café` alone is no statement: an assignment sets the variable to a "
     "value, as in `café = 1`.".encode()),
    (b"x" * 50 + b"\n", 1, b"`" + b"x" * 40 + "…` alone is no statement: an assignment sets the "
     "variable to a value, as in `".encode() + b"x" * 40 + "…`.".encode()),
]


def part_hints(env):
    """Every kind of error sumc gives gets one hint, on the line after sumc's own message."""
    for k, (source, line, said) in enumerate(HINTS):
        p = env.run("hint %d" % k, [env.path("hint%d.sumc" % k, source)])
        lines = p.stderr.split(b"\n")
        if p.returncode != 1 or len(lines) != 3 or not lines[0].startswith(
                b"sumc-run: line %d: [" % line) or lines[1] + b"\n" != hint(said, line):
            env.problems.append("hint %d %r: status %d, stderr %r, expected the hint %r" % (
                k, source, p.returncode, p.stderr, hint(said, line)))
    # /dev/null is read as an empty file is: the same line, the same hint.
    env.expect("dev_null", env.run("dev_null", ["/dev/null"]), 1, b"",
               b"sumc-run: line 1: [LEX_ERROR] undefined: \n" + hint(EMPTY_HINT, 1))


RLO = "\u202e".encode()  # turns the text after it around: "x = 12" shows as "21 = x"


def part_terminal(env):
    """Every line sumc-run writes is safe for a terminal: what comes from the source, a
    path or a tool is shown by one rule, and a name holding a hidden character says so."""
    turned = env.path("turned.sumc", RLO + b"x = 12\ny = " + RLO + b"x + 34\nx = 1\n")
    red = env.path("red.sumc", b"a = 1\n\x1b[31mfoo\n")
    clear = env.path("p \x1b[2J q")
    cafe = env.path("cafe.sumc", "café = 1\n".encode())
    note = (b"sumc-run: line 1: note: `\\u202ex` holds an invisible or direction character "
            b"(U+202E), shown escaped: a name that looks the same may be another\n")
    for name, args, status, out, err in [
            ("turned", [turned], 0, b"\\u202ex = 12\ny = 46\nx = 1\n", b""),
            ("turned steps", ["--steps", turned], 0,
             b"1: \\u202ex = 12\n2: y = 46\n3: x = 1\n", b""),
            ("turned notes", ["--notes", turned], 0, b"\\u202ex = 12\ny = 46\nx = 1\n", note),
            ("turned trace", ["--trace", turned], 0, re.compile(
                rb"(?:[^\n]*\n)*1: mov \[rbp-8\], rax +; \\u202ex = 12\n(?:[^\n]*\n)*"
                rb"3: mov \[rbp-24\], rax +; x = 1\n"), b""),
            ("red error", [red], 1, b"", b"sumc-run: line 2: [LEX_ERROR] undefined: \\x1b[31mfoo\n"
             b"sumc-run: line 2: hint: `\\x1b[31mfoo` alone is no statement: an assignment sets "
             b"the variable to a value, as in `\\x1b[31mfoo = 1`.\n"),
            ("clearing path", [clear], 1, b"", b"sumc-run: [ERROR] open failed: "
             + clear.encode().replace(b"\x1b", b"\\x1b") + b" (no such file)\n" + hint(NO_FILE)),
            ("printable UTF-8", [cafe], 0, "café = 1\n".encode(), b"")]:
        p = env.run(name, args)
        env.expect(name, p, status, out, err)
        if RLO in p.stdout + p.stderr or re.search(rb"[\x00-\x09\x0b-\x1f\x7f]",
                                                    p.stdout + p.stderr):
            env.problems.append("%s: a control or direction character reached the terminal"
                                % name)


def part_tools(env):
    src = env.path("tools.sumc", lines_of("a = 2", "b = a - 3"))
    bad = env.path("tools_bad.sumc", lines_of("a = 2", "b = - 3"))
    want = v("a", 2, "b", -1)
    sumc = env.config["sumc"]
    python = []  # the launcher names its interpreter by its full path
    only = lambda name, tools: tool_dir(env, name, tools)
    # An old sumc that would not do: sumc-run must not even look at it.
    wrong = [("sumc", "#!/bin/sh\necho wrong sumc\nexit 3\n")]
    linked = env.dir("linked")
    os.symlink(env.run_path, os.path.join(linked, "sumc-run"))
    alone = beside(env, "alone")
    failing = lambda tool: [(tool, "#!/bin/sh\necho '%s: out of cheese' >&2\nexit 1\n" % tool)]
    cases = [
        # name, sumc-run to start, PATH, arguments, status, stdout, stderr
        ("nasm_missing", env.run_path, only("no_nasm", ["ld"]), [src], 1, b"",
         b"sumc-run: nasm not found; install the Debian package nasm\n"),
        ("ld_missing", env.run_path, only("no_ld", ["nasm"]), [src], 1, b"",
         b"sumc-run: ld not found; install the Debian package binutils\n"),
        ("asm_needs_neither", env.run_path, only("neither", []), ["--asm", src], 0, None, b""),
        ("only_what_it_needs", env.run_path, only("needed", ["nasm", "ld"]), [src], 0, want, b""),
        ("nasm_fails", env.run_path, tool_dir(env, "bad_nasm", python + ["ld"], failing("nasm")),
         [src], 1, b"", b"sumc-run: nasm could not assemble the program: nasm: out of cheese\n"),
        ("ld_fails", env.run_path, tool_dir(env, "bad_ld", python + ["nasm"], failing("ld")),
         [src], 1, b"", b"sumc-run: ld could not link the program: ld: out of cheese\n"),
        # Failing with nothing to say, or only blank lines: the failure alone.
        ("nasm_fails_silently", env.run_path,
         tool_dir(env, "silent_nasm", python + ["ld"], [("nasm", "#!/bin/sh\nexit 1\n")]),
         [src], 1, b"", b"sumc-run: nasm could not assemble the program\n"),
        ("ld_fails_with_blank_lines", env.run_path,
         tool_dir(env, "blank_ld", python + ["nasm"],
                  [("ld", "#!/bin/sh\nprintf '\\n  \\n\\t\\n' >&2\nexit 1\n")]),
         [src], 1, b"", b"sumc-run: ld could not link the program\n"),
        ("sumc_beside_first", env.run_path,
         tool_dir(env, "wrong_sumc", python + ["nasm", "ld"], wrong), [src], 0, want, b""),
        ("through_a_link", os.path.join(linked, "sumc-run"),
         tool_dir(env, "link_path", python + ["nasm", "ld"], wrong), [src], 0, want, b""),
        ("sumc_on_path", alone,
         tool_dir(env, "sumc_path", python + ["nasm", "ld"],
                  [("sumc", "#!/bin/sh\nexec '%s' \"$@\"\n" % sumc)]), [src], 0, want, b""),
        ("sumc_nowhere", alone, only("no_sumc", ["nasm", "ld"]), [src], 1, b"",
         b"sumc-run: sumc not found beside sumc-run (%s) or on the PATH\n"
         % os.path.dirname(alone).encode()),
        # Missing tools are named first, even for a source sumc refuses.
        ("nasm_missing_bad_source", env.run_path, only("no_nasm_bad", ["ld"]), [bad], 1, b"",
         b"sumc-run: nasm not found; install the Debian package nasm\n"),
        # A tool's message is one line, its control bytes escaped, its length bounded.
        ("nasm_says_much", env.run_path,
         tool_dir(env, "loud_nasm", python + ["ld", "head", "tr"],
                  [("nasm", "#!/bin/sh\nprintf 'nasm: \\033[2J\\000bad\\\\'\n"
                            "head -c 50000000 /dev/zero | tr '\\000' x\nexit 1\n")]),
         [src], 1, b"", b"sumc-run: nasm could not assemble the program: nasm: \\x1b[2J"
                        b"\\x00bad\\x5c" + b"x" * 285 + b"...\n"),
        ("ld_killed", env.run_path,
         tool_dir(env, "killed_ld", python + ["nasm"], [("ld", "#!/bin/sh\nkill -9 $$\n")]),
         [src], 1, b"", b"sumc-run: ld was killed by signal 9 (SIGKILL)\n"),
        # Found but not startable: every child's failure to start is told alike.
        ("sumc_cannot_start", alone,
         tool_dir(env, "sumc_no_interpreter", python + ["nasm", "ld"],
                  [("sumc", "#!/nonexistent/sh\n")]), [src], 1, b"",
         b"sumc-run: cannot start sumc: No such file or directory\n"),
        ("nasm_cannot_start", env.run_path,
         tool_dir(env, "nasm_no_program", python + ["ld"], [("nasm", "\x7fELF not one\n")]),
         [src], 1, b"", b"sumc-run: cannot start nasm: Exec format error\n"),
    ]
    for name, exe, path, args, status, out, err in cases:
        env.expect(name, env.run(name, args, exe=exe, path=path), status, out, err)
    # A nasm that leaves a process behind: the run ends at once, and that process as soon
    # as nasm does, before ld starts (which marks it when it still runs 5 s later).
    pid_file, alive = env.path("left_pid"), env.path("left_alive")
    leaving = tool_dir(env, "leaving_nasm", ["sleep", "cat", "cut"], [
        ("nasm", "#!/bin/sh\nsleep 60 &\necho $! > '%s'\nexec '%s' \"$@\"\n"
         % (pid_file, shutil.which("nasm"))),
        ("ld", "#!/bin/sh\nn=0\nwhile [ $n -lt 500 ]; do\n"
               "  case $(cut -d' ' -f3 /proc/$(cat '%s')/stat 2>/dev/null) in ''|Z) break;; esac\n"
               "  n=$((n + 1))\n  sleep 0.01\ndone\n[ $n -lt 500 ] || : > '%s'\n"
               "exec '%s' \"$@\"\n" % (pid_file, alive, shutil.which("ld")))])
    began = time.monotonic()
    env.expect("nasm_leaves_a_process", env.run("leaving", [src], path=leaving), 0, want, b"")
    if time.monotonic() - began > 30:
        env.problems.append("nasm_leaves_a_process: sumc-run waited for the process left")
    if os.path.exists(alive):
        env.problems.append("nasm_leaves_a_process: the process left still ran as ld started")
    env.gone("nasm_leaves_a_process", pid_file)


def part_spaces(env):
    """Spaces in the source's path, in TMPDIR and in the directory sumc-run is installed
    in."""
    d = env.dir("a dir")
    src = env.path("a dir/the source.sumc", lines_of("a = 2", "b = a - 3"))
    want = v("a", 2, "b", -1)
    tmp = env.dir("a dir/tmp dir")
    env.expect("source and TMPDIR with spaces", env.run("spaces", [src], tmp=tmp), 0, want, b"")
    build = env.config.get("install_from")
    if build:
        prefix = os.path.join(d, "the prefix")
        p = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                           capture_output=True, timeout=TIMEOUT)
        if p.returncode:
            env.problems.append("cmake --install: %r" % p.stderr[-400:])
            return
        installed = os.path.join(prefix, "bin", "sumc-run")
        env.expect("installed with spaces", env.run("installed", [src], exe=installed, tmp=tmp),
                   0, want, b"")
        env.expect("installed --version", env.run("installed", ["--version"], exe=installed), 0,
                   b"sumc-run %s\n" % env.config["version"].encode(), b"")


def unshared(env, mount_opts, fill, argv, tmp):
    """argv in a mount namespace of its own, with a tmpfs of mount_opts mounted at tmp and
    filled up first when fill; its result, and what it left in tmp; None where mounting is
    not allowed."""
    script = ('mount -t tmpfs -o "$1" sumc-test "$2" || exit 99; dir=$2; shift 2; '
              '[ -z "$FILL" ] || dd if=/dev/zero of="$dir/.fill" bs=4096 2>/dev/null; '
              '"$@"; status=$?; ls -A "$dir" | grep -vx .fill >"$LEFT"; exit $status')
    left = env.path(os.path.basename(tmp) + ".left")
    p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", mount_opts, tmp] + argv,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT,
                       env=dict(os.environ, TMPDIR=tmp, FILL="1" if fill else "", LEFT=left))
    if p.returncode == 99 or not os.path.exists(left):
        return None, None
    with open(left, "rb") as f:
        return p, f.read()


def part_faults(env):
    """Faults of the environment, each met by a new user once."""
    src = env.path("ok.sumc", lines_of("a = 5", "b = a + 3"))
    want = v("a", 5, "b", 8)
    # Standard error closed: the values come all the same.
    p = env.run("stderr closed", [src], stderr=None, preexec_fn=lambda: os.close(2))
    env.expect("stderr closed", p, 0, want, None)
    # A path holding a newline reaches sumc unchanged; the message stays one line.
    odd = env.path("no\n[x] y.src")
    env.expect("newline in path", env.run("newline", [odd]), 1, b"",
               b"sumc-run: [ERROR] open failed: " + odd.encode().replace(b"\n", b"\\x0a") +
               b" (no such file)\n" + hint(NO_FILE))
    # The file replaced by another while sumc reads it: every line number, value and
    # warning still comes from the bytes sumc read.
    source, other = env.path("replaced.sumc"), env.path("other.sumc", b"x = 5\r\n\n\ny = 6\n")
    replacing = beside(env, "replacing", "#!/bin/sh\n'%s' \"$1\"; s=$?\ncp '%s' '%s'\nexit $s\n"
                       % (env.config["sumc"], other, source))
    for mode, out in (([], v("a", 1, "b", 2)), (["--steps"], b"1: a = 1\n2: b = 2\n"),
                      (["--trace"], re.compile(rb"1: xor [^\n]*\n(?:1: [^\n]*\n)*(?:2: [^\n]*\n)+"))):
        write_file(source, b"a = 1\nb = 2\n")
        env.expect("replaced %s" % mode, env.run("replaced", mode + [source], exe=replacing),
                   0, out, b"")
    # Standard input closed: "-" reads it as empty, as sumc reads an empty file.
    p = env.run("stdin closed", ["-"], stdin=None, preexec_fn=lambda: os.close(0))
    env.expect("stdin closed", p, 1, b"", b"sumc-run: line 1: [LEX_ERROR] undefined: \n" +
               hint(EMPTY_HINT, 1))
    # A reader that goes away after a few bytes: sumc-run ends by SIGPIPE, silently, as
    # cat does; an interrupt while a long output is written ends it by SIGINT (130 in a
    # shell), silently too.
    big = env.path("big_asm.sumc", b"".join(b"v%d = v%d + 1\n" % (i, i) for i in range(20000)))
    many_src = env.path("many.sumc", b"".join(b"%s%d = %d\n" % (b"w" * 60, i, i)
                                              for i in range(3000)))
    for name, args, sig in [("--asm to a reader of 10 bytes", ["--asm", big], signal.SIGPIPE),
                            ("reader gone", [many_src], signal.SIGPIPE),
                            ("SIGINT during --trace", ["--trace", big], signal.SIGINT)]:
        tmp = env.tmpdir()
        q = subprocess.Popen([env.run_path] + args, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=tmp))
        q.stdout.read(10)
        if sig == signal.SIGPIPE:
            q.stdout.close()
        else:
            q.send_signal(sig)  # the rest, far more than a pipe holds, is being written
            q.stdout.read()
        err = q.stderr.read()
        q.wait(TIMEOUT)
        if q.returncode != -sig or err:
            env.problems.append("%s: status %d, stderr %r; expected death by %s, silent"
                                % (name, q.returncode, err[-400:], sig.name))
        env.left_empty(name, tmp)
    # A TMPDIR that reads as an option.
    env.dir("-dir")
    p = subprocess.run([env.run_path, src], capture_output=True, timeout=TIMEOUT, cwd=env.work,
                       env=dict(os.environ, TMPDIR="-dir"))
    env.expect("TMPDIR=-dir", p, 0, want, b"")
    env.left_empty("TMPDIR=-dir", env.path("-dir"))
    # A full TMPDIR and a noexec one, each on a tmpfs of its own.
    # Filling at 1 MiB as nasm or ld writes, where their own words cannot be written either.
    big = env.path("fills.sumc", b"".join(b"v%d = v%d + 1\n" % (i, i) for i in range(4000)))
    for name, opts, fill, source, err in [
            ("full TMPDIR", "size=256k", True, src,
             rb"sumc-run: no space left in TMPDIR \(%s\)\n"),
            ("TMPDIR filled by the tools", "size=1m", False, big,
             rb"sumc-run: no space left in TMPDIR \(%s\)\n"),
            ("noexec TMPDIR", "size=4m,noexec", False, src,
             rb"sumc-run: cannot run the program in TMPDIR \(%s\) \(a file system mounted "
             rb"noexec\? set TMPDIR\)\n")]:
        tmp = env.tmpdir()
        p, left = unshared(env, opts, fill, [env.run_path, source], tmp)
        if p is None:
            if os.geteuid() == 0:
                env.problems.append("%s: cannot mount a tmpfs here" % name)
            else:  # a developer's own run: mounting needs root, which CI has
                print("%s: skipped, mounting a tmpfs needs root" % name)
            continue
        env.expect(name, p, 1, b"", re.compile(err % re.escape(tmp.encode())))
        if left:
            env.problems.append("%s: left in TMPDIR: %r" % (name, left))


def part_signals(env):
    """An interrupt at any moment leaves no temporary directory and no child, and sumc-run
    ends by the same signal: while nasm runs, while a process nasm left behind runs, and
    at random moments up to nasm's start (windows of about one run in a hundred, so many
    rounds)."""
    src = env.path("signals.sumc", lines_of("a = 1"))
    mark = env.path("nasm_started")
    left = env.path("nasm_left")
    bindir = tool_dir(env, "slow_nasm", ["ld", "sleep"],
                      [("nasm", "#!/bin/sh\necho $$ > '%s'\nexec sleep 30\n" % mark)])
    leaving = tool_dir(env, "leaving_slow_nasm", ["ld", "sleep"], [(
        "nasm", "#!/bin/sh\nsleep 60 &\necho $! > '%s'\necho $$ > '%s'\nwait\n" % (left, mark))])
    # It and the process it leaves ignore the signals that end a run: ended all the same.
    holding = tool_dir(env, "holding_slow_nasm", ["ld", "sleep"], [(
        "nasm", "#!/bin/sh\ntrap '' INT TERM HUP\nsleep 1000 &\necho $! > '%s'\n"
                "echo $$ > '%s'\nwait\n" % (left, mark))])
    env_of = lambda tmp, tools=bindir: dict(os.environ, TMPDIR=tmp,
                                            PATH=tools + os.pathsep + os.environ["PATH"])

    def start(tmp, tools=bindir):
        return subprocess.Popen([env.run_path, src], env=env_of(tmp, tools), start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def nasm_starts(tmp):
        """Seconds from the start until nasm has started."""
        if os.path.exists(mark):
            os.unlink(mark)
        began, p = time.monotonic(), start(tmp)
        while not os.path.exists(mark) and p.poll() is None and time.monotonic() - began < TIMEOUT:
            time.sleep(0.0005)
        took = time.monotonic() - began
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        shutil.rmtree(tmp, ignore_errors=True)
        os.mkdir(tmp)
        return took

    # Copying its source from standard input that stays open (a terminal, a pipe): ended
    # by the signal, not once its input ends.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        tmp = env.tmpdir()
        p = subprocess.Popen([env.run_path, "-"], env=env_of(tmp), stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + TIMEOUT
        while not os.listdir(tmp) and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)  # its directory, made as the copy begins
        p.send_signal(sig)
        try:
            p.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            env.problems.append("%s while standard input is copied: still running %d s later"
                                % (sig.name, TIMEOUT))
        p.stdin.close()
        err = p.stderr.read()
        p.wait()
        p.stderr.close()
        if p.returncode != -sig or err:
            env.problems.append("%s while standard input is copied: status %d, stderr %r"
                                % (sig.name, p.returncode, err))
        env.left_empty("%s while standard input is copied" % sig.name, tmp)
    calibration = env.tmpdir()
    window = sorted(nasm_starts(calibration) for _ in range(3))[1] * 1.2
    rng = random.Random(1)
    rounds = [(sig, "nasm", bindir) for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)]
    rounds += [(sig, "nasm", leaving) for sig in (signal.SIGINT, signal.SIGTERM)]
    rounds += [(sig, "nasm", holding) for sig in (signal.SIGINT, signal.SIGTERM)]
    # Not SIGINT: the interpreter takes one during its own start as KeyboardInterrupt,
    # before sumc-run's first line runs (and before any directory is made).
    rounds += [(rng.choice((signal.SIGTERM, signal.SIGHUP)), rng.uniform(0, window), bindir)
               for _ in range(500)]
    left_behind, wrong, orphans = 0, [], []
    for sig, when, tools in rounds:
        for f in (mark, left):
            if os.path.exists(f):
                os.unlink(f)
        tmp = env.tmpdir()
        p = start(tmp, tools)
        if when == "nasm":
            deadline = time.monotonic() + TIMEOUT
            while not os.path.exists(mark) and time.monotonic() < deadline and p.poll() is None:
                time.sleep(0.01)
            time.sleep(0.05)  # its pid files are written
            if len(os.listdir(tmp)) != 1:
                env.problems.append("no temporary directory while nasm runs")
        else:
            time.sleep(when)
        try:
            os.kill(p.pid, sig)  # sumc-run alone: its children are in sessions of their own
        except ProcessLookupError:
            pass  # it ended before: its status tells
        try:
            err = p.communicate(timeout=TIMEOUT)[1]
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            err = p.communicate()[1]
        if p.returncode != -sig:
            wrong.append("%s at %s: status %d, stderr %r" % (sig.name, when, p.returncode, err))
        if os.listdir(tmp):
            left_behind += 1
        for f in (mark, left):
            if os.path.exists(f):
                alive = still_running(f)
                if alive:
                    orphans.append("%s at %s: %s" % (sig.name, when, alive))
        shutil.rmtree(tmp, ignore_errors=True)
    env.problems += ["%d runs not ended by their signal, first: %s" % (len(wrong), wrong[0])] \
        if wrong else []
    env.problems += ["%d runs left a child running, first: %s" % (len(orphans), orphans[0])] \
        if orphans else []
    if left_behind:
        env.problems.append("%d of %d interrupted runs left their directory" % (left_behind,
                                                                                 len(rounds)))


def still_running(pid_file, wait=2.0):
    """The pid in pid_file if that process still runs after wait seconds (a zombie has
    ended), else None; a process left running is killed."""
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return None  # written only in part: the shell was killed as it wrote
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        try:
            if proc_state(pid) == "Z":
                return None
        except OSError:
            return None
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    return pid


def children_of(pid):
    kids = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            kids += [int(k) for k in f.read().split()]
    return kids


def proc_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_for(what, deadline):
    while not what():
        if time.monotonic() > deadline:
            raise TimeoutError
        time.sleep(0.005)


def part_short_write(env):
    """The program's write loop: a write that takes part of a long label goes on with the
    rest; on a non-blocking standard output, a full pipe (EAGAIN) ends it with 3 and what
    it wrote stays a clean start of its output."""
    rng = random.Random(7)
    label = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(1 << 20))
    src = env.path("long_label.sumc", label + b" = 1\n")
    want = label + b" = 1\n"
    # Blocking: the pipe fills and the write waits; a stop and continue makes it return
    # with the part it took, and the loop must write the rest.
    r, w = os.pipe()
    tmp = env.tmpdir()
    p = subprocess.Popen([env.run_path, src], stdout=w, stderr=subprocess.PIPE,
                         env=dict(os.environ, TMPDIR=tmp))
    os.close(w)
    deadline = time.monotonic() + TIMEOUT
    try:
        def blocked():
            try:
                kids = children_of(p.pid)
                return len(kids) == 1 and proc_state(kids[0]) == "S" and \
                    os.path.basename(os.readlink("/proc/%d/exe" % kids[0])) == "prog"
            except OSError:  # a child that just ended
                return False
        wait_for(blocked, deadline)
        prog = children_of(p.pid)[0]
        os.kill(prog, signal.SIGSTOP)
        wait_for(lambda: proc_state(prog) == "T", deadline)
        os.kill(prog, signal.SIGCONT)
    except (TimeoutError, OSError) as e:
        env.problems.append("short write: the program never blocked in its write (%r)" % e)
    got = b""
    while chunk := os.read(r, 1 << 20):
        got += chunk
    os.close(r)
    err = p.stderr.read()
    p.wait(TIMEOUT)
    env.left_empty("short write", tmp)
    if p.returncode != 0 or err or got != want:
        env.problems.append("short write, retried: status %d, stderr %r, %d of %d bytes, "
                            "first difference at %d" % (
                                p.returncode, err, len(got), len(want),
                                next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                                     min(len(got), len(want)))))
    # Non-blocking, with room for two pages: the write takes what fits, the next meets
    # EAGAIN.
    r, w = os.pipe()
    try:
        size = fcntl.fcntl(w, 1031, 65536)  # F_SETPIPE_SZ
        prefill = size - 8192
        os.write(w, b"\0" * prefill)
        os.set_blocking(w, False)
        p = env.run("short write, non-blocking", [src], stdout=w)
        os.close(w)
        w = None
        got = b""
        while chunk := os.read(r, 1 << 20):
            got += chunk
    finally:
        os.close(r)
        if w is not None:
            os.close(w)
    env.expect("short write, non-blocking", p, 1, None,
               b"sumc-run: the values could not be written to standard output\n")
    got = got[prefill:]
    if not 0 < len(got) < len(label) or got != label[:len(got)]:
        env.problems.append("short write, non-blocking: the pipe holds %d bytes %r..., "
                            "expected the label's first bytes" % (len(got), got[:40]))


def part_manual(env):
    # Every command of the manual's example, run as a user would, prints what it shows.
    d = env.dir("manual")
    tmp = env.tmpdir()
    path = os.path.dirname(env.run_path) + os.pathsep + os.environ["PATH"]
    for cmd, lines in env.config["manual"]:
        p = subprocess.run(cmd, shell=True, cwd=d, capture_output=True, timeout=TIMEOUT,
                           env=dict(os.environ, PATH=path, TMPDIR=tmp))
        want = "".join(line + "\n" for line in lines).encode()
        env.expect("manual: " + cmd, p, 0, want, b"")
    env.left_empty("manual", tmp)


def manual_commands(manual):
    """The console lines of the manual's example, roff escapes undone: a list of
    (command, the lines it prints)."""
    text = open(manual, encoding="utf-8").read()
    block = text.split(".SH EXAMPLE\n.nf\n", 1)[1].split("\n.fi\n", 1)[0]
    block = block.replace("\\-", "-").replace("\\e", "\\")
    steps = []
    for line in block.split("\n"):
        if line.startswith("$ "):
            steps.append((line[2:], []))
        else:
            steps[-1][1].append(line)
    return steps


# Edits of the --asm program of `a = 5`, `b = a + 3`: faults that the frame must show.
FRAME_SOURCE = lines_of("a = 5", "b = a + 3")
FRAME_FAULTS = [
    # name, the lines of the generated code replaced, their replacement, status, stdout,
    # stderr. Without the poison a missing clear would go unseen.
    ("rax_not_cleared", b"xor rax, rax\nadd rax, 5\n", b"add rax, 5\n", 0,
     v("a", 0x0123456789ABCDEF + 5, "b", 0x0123456789ABCDEF + 8), b""),
    ("store_above", b"mov [rbp-16], rax\n", b"mov [rbp-0], rax\n", 2, v("a", 5, "b", 0), GUARD_HIT),
    ("store_far_above", b"mov [rbp-16], rax\n", b"mov [rbp+8], rax\n", 2, v("a", 5, "b", 0),
     GUARD_HIT),
    ("store_below", b"mov [rbp-16], rax\n", b"mov [rbp-24], rax\n", 2, v("a", 5, "b", 0),
     GUARD_HIT),
    ("store_far_below", b"mov [rbp-16], rax\n", b"mov [rbp-32], rax\n", 2, v("a", 5, "b", 0),
     GUARD_HIT),
]


# The whole --asm program of FRAME_SOURCE in each mode, as reviewed: any changed line of
# the frame or of what fills it in shows. After a deliberate change, write them again
# with `sumc-run [--steps | --trace] --asm` and review the diff.
PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs")


def part_frame(env):
    src = env.path("frame.sumc", FRAME_SOURCE)
    for mode in ("values", "steps", "trace"):
        q = env.run("frame --asm", ([] if mode == "values" else ["--" + mode]) + ["--asm", src])
        with open(os.path.join(PROGRAMS, mode + ".asm"), "rb") as f:
            want = f.read()
        env.expect("frame %s --asm" % mode, q, 0, None, b"")
        got_lines, want_lines = q.stdout.split(b"\n"), want.split(b"\n")
        first = next((k for k, (a, b) in enumerate(zip(got_lines, want_lines)) if a != b),
                     min(len(got_lines), len(want_lines)))
        if got_lines != want_lines:
            env.problems.append("frame %s --asm: line %d is %r, expected %r (tests/run/programs/"
                                "%s.asm)" % (mode, first + 1, got_lines[first:first + 1],
                                             want_lines[first:first + 1], mode))
        if mode == "values":
            p = q
    for name, old, new, status, out, err in FRAME_FAULTS:
        if p.stdout.count(old) != 1:
            env.problems.append("frame %s: %r not once in the program" % (name, old))
            continue
        prog = env.build("frame_" + name, p.stdout.replace(old, new))
        if prog:
            env.expect("frame " + name, env.run_program(prog), status, out, err)


def part_sumc_output(env):
    """A sumc whose output or status is not what sumc-run reads is reported, and a line
    of another shape in any section is refused before anything is assembled."""
    real = real_output(env, FRAME_SOURCE)
    code = real.rindex(b"xor rax, rax\n")
    mark = env.path("nasm_ran")
    nasm = shutil.which("nasm")
    watched = tool_dir(env, "watched", [], [("nasm", "#!/bin/sh\n: > '%s'\nexec '%s' \"$@\"\n"
                                             % (mark, nasm))])
    path = watched + os.pathsep + os.environ["PATH"]
    cases = [
        # name, fake output, fake status, status, stdout, stderr
        ("status_3", b"", 3, 1, b"", b"sumc-run: sumc failed with status 3\n"),
        ("status_1_silent", b"", 1, 1, b"", b"sumc-run: sumc failed with status 1\n"),
        ("output_lost", real[:code + 5], 1, 1, b"", b"sumc-run: sumc failed with status 1\n"),
        ("refused_block", real[:real.index(b"\n", 200) + 1] + b"[MALLOC] ERROR rax address: 8\n"
         b"rdx address: 16[ERROR] Malloc fialed!\n", 1, 1, b"",
         b"sumc-run: [ERROR] Malloc fialed!\n" + hint(MEMORY_HINT)),
        ("cut_short", real[:real.index(b"Token 0")], 0, 1, b"",
         re.compile(rb"sumc-run: unexpected line \d+ in the output of sumc \(the output ends "
                    rb"early, in the dump\)\n")),
        # Code that would store outside the slots or read far from them never reaches
        # the assembler (the frame's own guard is tested on programs built by hand).
        ("store_outside", real.replace(b"mov [rbp-16]", b"mov [rbp-0]"), 0, 1, b"",
         re.compile(SHAPE % real.count(b"\n"))),
        ("crash", real[:code] + b"xor rax, rax\nadd rax, [rbp-80000000]\nmov [rbp-16], rax\n",
         0, 1, b"", re.compile(SHAPE % (real[:code].count(b"\n") + 2))),
    ]
    cases += [("odd " + name, output, 0, 1, b"", re.compile(SHAPE % number))
              for name, output, number in shapes.odd_lines(real)]
    src = env.path("any.sumc", b"")
    for name, output, fake_status, status, out, err in cases:
        data = env.path(name + ".out", output)
        run = beside(env, "fake_" + name.replace(" ", "_"),
                     "#!/bin/sh\ncat '%s'\nexit %d\n" % (data, fake_status))
        if os.path.exists(mark):
            os.unlink(mark)
        env.expect("fake sumc " + name, env.run(name, [src], exe=run, path=path), status, out, err)
        if name.startswith(("odd ", "cut_")) and os.path.exists(mark):
            env.problems.append("fake sumc %s: nasm ran" % name)


def part_limits(env):
    # sumc's message after a refused block follows the failure trace on its line. The
    # limit is sumc's alone: sumc-run's interpreter needs more.
    src = env.path("big.sumc", b"".join(b"x%d = %d\n" % (i, i) for i in range(20000)))
    run = beside(env, "limited", "#!/bin/sh\nulimit -d 8192 && exec '%s' \"$@\"\n"
                 % env.config["sumc"])
    env.expect("refused_memory", env.run("refused_memory", [src], exe=run), 1, b"",
               b"sumc-run: [ERROR] Malloc fialed!\n" + hint(MEMORY_HINT))
    # A source larger than sumc-run may hold (a sparse file here; a pipe that never ends
    # is read the same way): refused in one line, with nothing left behind.
    huge = env.path("huge.sumc", b"")
    os.truncate(huge, 1 << 30)
    limit = 256 << 20
    env.expect("source larger than memory", env.run(
        "source larger than memory", [huge],
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))), 1, b"",
        b"sumc-run: the source does not fit in the memory this run may use\n")


PARTS = {"hints": part_hints, "terminal": part_terminal, "notes": part_notes, "trace": part_trace, "steps": part_steps, "annotated_asm": part_annotated_asm, "errors": part_errors,
         "tools": part_tools, "spaces": part_spaces, "faults": part_faults,
         "signals": part_signals, "short_write": part_short_write, "manual": part_manual,
         "frame": part_frame, "sumc_output": part_sumc_output, "limits": part_limits}
RANDOM_BATCH = 20


def run_item(config, item):
    """One item of the suite, in a work directory of its own: (name, problems, detail)."""
    kind, name, *data = item
    work = tempfile.mkdtemp(prefix="sumc-run-test-", dir=config["work"])
    env = Env(config, work)
    detail = []
    try:
        if kind == "part":
            PARTS[name](env)
        elif kind == "value":
            env.problems += run_table_case(env, name, *data)
        else:
            for k, source in data[0]:
                before = len(env.problems)
                env.problems += run_random_case(env, "random_%d" % k, source)
                if len(env.problems) > before and not detail:
                    detail = ["--- random_%d" % k] + source.decode(errors="replace").splitlines()
    except Exception as e:  # one broken case must not stop the others
        env.problems.append("raised %s: %s" % (type(e).__name__, e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return name, env.problems, detail


def _run(item):
    return run_item(CONFIG, item)


CONFIG = None


def _setup(config):
    global CONFIG
    CONFIG = config


def add_arguments(ap):
    ap.add_argument("--sumc-run", required=True, help="the sumc-run beside the built sumc")
    ap.add_argument("--manual", required=True)
    ap.add_argument("--version", required=True, help="the version sumc-run must print")
    ap.add_argument("--install-from", help="a build directory to install from, for a prefix "
                    "with spaces")
    ap.add_argument("--part", action="append", choices=sorted(PARTS) + ["values", "random"])
    ap.add_argument("--seed", type=int, help="random programs' seed (default: a fresh one, printed)")
    ap.add_argument("--count", type=int, default=400, help="random programs (default 400)")


def results(args):
    parts = args.part or [p for p in list(PARTS) + ["values", "random"] if p != "limits"]
    manual = manual_commands(args.manual)
    build = [cmd for cmd, _ in manual if cmd.startswith(("nasm ", "ld "))]
    if len(build) != 2:
        yield "manual", ["the manual's example does not show one nasm and one ld command: %r"
                         % build]
        return
    work = tempfile.mkdtemp(prefix="sumc-run-suite-")
    config = {"sumc": os.path.abspath(args.sumc), "sumc_run": os.path.abspath(args.sumc_run),
              "version": args.version, "manual": manual, "build": build, "work": work,
              "install_from": args.install_from}
    items = [("value", *row) for row in VALUES if "values" in parts]
    if "random" in parts:
        seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
        print("seed %d (rerun with --part random --seed %d --count %d)"
              % (seed, seed, args.count), flush=True)
        rng = random.Random(seed)
        programs = [(k, random_program(rng)) for k in range(args.count)]
        items += [("random", "random %d-%d" % (k, min(k + RANDOM_BATCH, args.count) - 1),
                   programs[k:k + RANDOM_BATCH]) for k in range(0, args.count, RANDOM_BATCH)]
    # The slow parts first, so that the pool stays busy to the end.
    items = [("part", name) for name in PARTS if name in parts] + items
    try:
        yield from driver.pool_map(_run, items, args.jobs, _setup, (config,))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    driver.main(__doc__, add_arguments, results)
