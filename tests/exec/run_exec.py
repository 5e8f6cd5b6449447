#!/usr/bin/env python3
"""Runs the x86-64 code that sumc generates and checks the values it computes.

  run_exec.py --sumc-run PATH [--seed N] [--count N] [--jobs N] [--keep] [--only NAME]

Each program is a source of assignments: a fixed table of targeted ones plus --count random
ones drawn from --seed (a fresh seed when none is given; it is printed either way). Each
goes through sumc-run (PATH is the copy beside the built sumc), so the generated code runs
in the frame users get: slots zeroed, guard slots around them that must stay untouched, rax
poisoned before the code. sumc-run must exit 0 with nothing on stderr and print every
variable as NAME = VALUE, exactly the names and values of an independent evaluation of the
source: left to right, 64-bit two's complement, slots by first appearance, unassigned
variables read 0. The last line is "N passed, M failed"; the status is 1 on any failure.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sumc_test.driver import Tally  # noqa: E402
from sumc_test.words import VAR, Unexpected, is_assignment, operands, slot_offsets, \
    tokens_of  # noqa: E402

MASK = (1 << 64) - 1
IMM_MAX = 2147483647  # add/sub rax, imm32 sign-extends
SHOWN_FAILURES = 10
STEP_TIMEOUT = 60  # guards against a hang only

class BadCase(Exception):
    """The harness was handed a source it cannot check (a fault in the test itself)."""


def to_signed(v):
    v &= MASK
    return v - (1 << 64) if v >> 63 else v


# ---------------------------------------------------------------- reference model

def evaluate(source):
    """Returns the names in slot order, their signed values, whether a sum left the signed
    range and whether a value ends below 0."""
    lines = tokens_of(source)
    slots = list(slot_offsets(lines))
    index = {name: i for i, name in enumerate(slots)}
    values = [0] * len(slots)
    wrapped = False
    for toks in lines:
        if not is_assignment(toks):
            raise BadCase("not an assignment: %r" % b" ".join(t for _, t in toks))
        acc = 0
        try:
            for subtract, kind, text in operands(toks):
                if kind == VAR:
                    v = values[index[text]]
                else:
                    v = int(text)
                    if v > IMM_MAX:
                        raise BadCase("constant not an imm32: %r" % text)
                acc = acc - v if subtract else acc + v
                if not -(1 << 63) <= acc < (1 << 63):
                    wrapped = True
                acc = to_signed(acc)
        except Unexpected as e:
            raise BadCase(str(e))
        values[index[toks[0][1]]] = acc
    return slots, values, wrapped, any(v < 0 for v in values)


# ---------------------------------------------------------------- programs

def lines_of(*rows):
    return ("\n".join(rows) + "\n").encode()


def doubling():
    # 2^31 doubled 32 times reaches 2^63, which wraps to -2^63.
    rows = ["x = 2147483647 + 1"] + ["x = x + x"] * 32
    rows += ["y = x - 1", "z = y + 1", "w = x + x", "m = 0 - y"]
    return lines_of(*rows)


def many_vars(n):
    rows = ["v1 = 1"] + ["v%d = v%d + 1" % (i, i - 1) for i in range(2, n + 1)]
    return lines_of(*rows)


def reversed_first_use(n):
    # Every variable is read before it is assigned; the second pass assigns from the last
    # slot back to the first.
    rows = ["v%d = v%d + %d" % (i, i + 1, i) for i in range(1, n)] + ["v%d = 3" % n]
    rows += ["v%d = v%d + %d" % (i, i + 1, i) for i in range(n - 1, 0, -1)]
    return lines_of(*rows)


def alternating(n):
    ops = " ".join(("+" if i % 2 else "-") + " 7" for i in range(n))
    return lines_of("x = 1000 " + ops)


# name, source, expected values of the variables that are checked by hand (the model must
# agree with them too, which keeps the model honest).
TARGETED = [
    ("sub_chain", lines_of("x = 10 - 3 - 2"), {"x": 5}),
    ("sub_chain_vars", lines_of("a = 50", "b = 8", "c = a - b - b - 1"), {"c": 33}),
    ("self_reference", lines_of("x = 1", "x = x + 1", "x = x + x + x"), {"x": 6}),
    ("self_subtract", lines_of("x = 7", "x = x - x - x"), {"x": -7}),
    ("read_before_assign", lines_of("a = b + 1", "b = 5", "c = b - a"),
     {"a": 1, "b": 5, "c": 4}),
    ("never_assigned", lines_of("y = z + z + 4"), {"y": 4, "z": 0}),
    ("self_before_assign", lines_of("x = x + 9"), {"x": 9}),
    ("leading_zeros", lines_of("a = 007", "b = 010 + 0", "c = 0 + 00 + 000",
                               "d = 0000000000000000000000000042 - 01"),
     {"a": 7, "b": 10, "c": 0, "d": 41}),
    ("zero", lines_of("x = 0"), {"x": 0}),
    ("empty_right_side", lines_of("x = 5", "x ="), {"x": 0}),
    ("trailing_plus", lines_of("a = 4", "x = a +"), {"a": 4, "x": 4}),
    ("trailing_minus", lines_of("a = 4", "x = a -"), {"x": 4}),
    ("below_zero", lines_of("x = 0 - 1", "y = 3 - 10", "z = x + y"),
     {"x": -1, "y": -7, "z": -8}),
    ("below_zero_by_imm_max", lines_of("y = 0 - 2147483647 - 2147483647 - 2"),
     {"y": -(1 << 32)}),
    ("imm_max", lines_of("x = 2147483647", "y = 0 - 2147483647", "s = x + y"),
     {"x": IMM_MAX, "y": -IMM_MAX, "s": 0}),
    ("around_2_63", doubling(),
     {"x": -(1 << 63), "y": (1 << 63) - 1, "z": -(1 << 63), "w": 0, "m": 1 - (1 << 63)}),
    ("many_vars_25", many_vars(25), {"v1": 1, "v13": 13, "v25": 25}),
    ("many_vars_70", many_vars(70), {"v70": 70}),
    ("reversed_first_use_30", reversed_first_use(30), {"v30": 3, "v29": 32, "v1": 438}),
    ("long_chain_plus", lines_of("x = " + " + ".join(["1"] * 300)), {"x": 300}),
    ("long_chain_alternating", alternating(301), {"x": 993}),
    ("long_chain_vars", lines_of("a = 3", "x = " + " + ".join(["a"] * 200) + " - a"),
     {"x": 597}),
    ("case_differs", lines_of("x = 1", "X = 2", "y = x + X"), {"x": 1, "X": 2, "y": 3}),
    ("odd_names", lines_of("-5 = 3", "x=5 = -5 + 1", "Print = x=5 + x=5",
                           "print2 = Print - -5", "putnumber = print2 + 3x", "a+1 = 010"),
     {"-5": 3, "x=5": 4, "Print": 8, "print2": 5, "putnumber": 5, "3x": 0, "a+1": 10}),
    # Names are printed back byte for byte; none may reach the assembler as text.
    ("asm_text_names", "rax] = 4\n;x = rax] - 1\n\u00e9 = ;x + ;x\nx\rmov = \u00e9\n".encode(),
     {"rax]": 4, ";x": 3, "\u00e9": 6, "x\rmov": 6}),
    ("spacing", b"a   =  1  +   2  \n\n\nb = a   -  1\n\n", {"a": 3, "b": 2}),
    ("no_final_newline", b"a = 2\nb = a + a", {"a": 2, "b": 4}),
    # A carriage return stays in the last word, which makes it a variable that reads 0.
    ("crlf", b"a = 5\r\nb = a + 3\r\nc = 4 + a\r\n", {"a": 0, "b": 0, "c": 4}),
    ("tab_in_name", b"a\tb = 6\nc = a\tb - 1\n", {"a\tb": 6, "c": 5}),
    ("reassign", lines_of("x = 1", "y = x", "x = 2", "z = x + y"), {"x": 2, "y": 1, "z": 3}),
]

PLAIN_NAMES = [chr(c) for c in range(ord("a"), ord("z") + 1)] + [
    "x1", "tmp", "count", "A", "Z", "_", "total_sum", "v9", "ab", "abc", "abd"]
ODD_NAMES = ["Print", "print2", "putnumber", "-5", "+3", "a+1", "x=5", "3x", "==", "\u00e9t\u00e9"]


def random_const(rng):
    r = rng.random()
    if r < 0.4:
        v = rng.randint(0, 20)
    elif r < 0.7:
        v = rng.randint(0, 100000)
    elif r < 0.9:
        v = rng.randint(0, IMM_MAX)
    else:
        v = IMM_MAX - rng.randint(0, 3)
    text = str(v)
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
    pool = PLAIN_NAMES + ["n%d" % i for i in range(60)]
    names = rng.sample(pool, nvars)
    if rng.random() < 0.2:
        names[rng.randrange(nvars)] = rng.choice(ODD_NAMES)
        names = list(dict.fromkeys(names))
    var_bias = 0.9 if grow else rng.choice([0.3, 0.5, 0.9])
    nstmts = rng.randint(60, 120) if grow else rng.randint(1, max(3, 2 * len(names)))
    long_chain = not grow and rng.random() < 0.1
    rows = ["%s = %d" % (n, rng.randint(1, IMM_MAX)) for n in names] if grow else []
    for _ in range(nstmts):
        target = rng.choice(names)
        if long_chain:
            k = rng.randint(20, 80)
        elif grow:
            k = rng.randint(2, 5)
        else:
            k = rng.choice([0, 1, 1, 2, 2, 3, 3, 4, 5, 8, 12])
        minus = 0.1 if grow else 0.5
        words = [target, "="]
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
    sep = lambda: "\n" * (1 if rng.random() < 0.9 else rng.randint(2, 3))
    text = "".join(r + sep() for r in rows)
    if rng.random() < 0.1:
        text = text.rstrip("\n")
    return text.encode()


# ---------------------------------------------------------------- running

class Case:
    def __init__(self, name, source, hand):
        self.name, self.source, self.hand = name, source, hand
        self.names, self.want = [], []
        self.wrapped = self.negative = False
        self.printed = None
        self.problems = []


def check_model(case):
    """The model's values for the case; they must agree with the values in the table."""
    try:
        case.names, case.want, case.wrapped, case.negative = evaluate(case.source)
    except BadCase as e:
        case.problems.append("bad test case: %s" % e)
        return
    for var, value in case.hand.items():
        key = var.encode()
        if key not in case.names:
            case.problems.append("bad test case: %r has no slot" % var)
        elif case.want[case.names.index(key)] != value:
            case.problems.append("bad test case: the model gives %s = %d, the table %d"
                                 % (var, case.want[case.names.index(key)], value))


def printed_values(out):
    """NAME = VALUE lines as (name, value) pairs, or None when out is not made of them. A
    name holds no space, so its line's first " = " ends it."""
    if out and not out.endswith(b"\n"):
        return None
    pairs = []
    for line in out.split(b"\n")[:-1]:
        name, sep, value = line.partition(b" = ")
        if not sep or not re.fullmatch(rb"-?[0-9]+", value):
            return None
        pairs.append((name, int(value)))
    return pairs


def run_case(case, sumc_run, workdir):
    check_model(case)
    if case.problems:
        return
    src = os.path.join(workdir, case.name + ".sum")
    with open(src, "wb") as f:
        f.write(case.source)
    env = dict(os.environ, TMPDIR=os.path.join(workdir, "tmp"))
    try:
        p = subprocess.run([sumc_run, src], capture_output=True, env=env, timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        case.problems.append("sumc-run did not end within %d s" % STEP_TIMEOUT)
        return
    case.printed = p.stdout
    if p.returncode != 0:
        # 2: a guard slot around the variables was written.
        case.problems.append("sumc-run exited with %d" % p.returncode)
    if p.stderr:
        case.problems.append("stderr: %s" % p.stderr[-600:].decode(errors="replace"))
    pairs = printed_values(p.stdout)
    if pairs is None:
        case.problems.append("the output is not NAME = VALUE lines")
        return
    names = [n for n, _ in pairs]
    if names != case.names:
        case.problems.append("names printed %r, slots %r" % (names[:10], case.names[:10]))
        return
    for pos, (var, got) in enumerate(pairs):
        if got != case.want[pos]:
            case.problems.append("variable %r at [rbp-%d]: expected %d, got %d" % (
                var.decode(errors="replace"), 8 * (pos + 1), case.want[pos], got))


def detail(case):
    """What a failure shows besides its problems: the source and what sumc-run printed."""
    lines = []
    for title, text in (("source", case.source), ("printed", case.printed)):
        if text:
            lines.append("--- " + title)
            lines += text.decode(errors="replace").splitlines()
    return lines + ["--- problems"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sumc-run", required=True, help="the sumc-run beside the built sumc")
    ap.add_argument("--seed", type=int, help="default: a fresh one, printed")
    ap.add_argument("--count", type=int, default=400, help="random programs (default 400)")
    ap.add_argument("--jobs", type=int, default=min(8, len(os.sched_getaffinity(0))))
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--only", help="run only the case of this name (e.g. random_17)")
    args = ap.parse_args()

    sumc_run = os.path.abspath(args.sumc_run)
    if not os.access(sumc_run, os.X_OK):
        print("sumc-run not found at %s" % sumc_run)
        print("0 passed, 1 failed")
        return 1
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    print("seed %d (rerun with --seed %d --count %d)" % (seed, seed, args.count), flush=True)

    rng = random.Random(seed)
    cases = [Case(n, s, h) for n, s, h in TARGETED]
    cases += [Case("random_%d" % i, random_program(rng), {}) for i in range(args.count)]
    if args.only:
        cases = [c for c in cases if c.name == args.only]

    started = time.monotonic()
    workdir = tempfile.mkdtemp(prefix="sumc-exec-")
    os.mkdir(os.path.join(workdir, "tmp"))
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            list(pool.map(lambda c: run_case(c, sumc_run, workdir), cases))
        left = os.listdir(os.path.join(workdir, "tmp"))
    finally:
        if args.keep:
            print("work directory kept: %s" % workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)

    randoms = [c for c in cases if c.name.startswith("random_")]
    print("%d targeted and %d random programs, %.1f s; of the random ones %d overflow "
          "64 bits and %d end with a value below 0"
          % (len(cases) - len(randoms), len(randoms), time.monotonic() - started,
             sum(c.wrapped for c in randoms), sum(c.negative for c in randoms)))
    tally = Tally(show_passes=False, shown=SHOWN_FAILURES)
    for c in cases:
        tally.add(c.name, c.problems, detail(c))
    tally.add("temporary_files", ["left in TMPDIR: %s" % " ".join(left[:10])] if left else [])
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
