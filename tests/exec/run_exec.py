#!/usr/bin/env python3
"""Runs the x86-64 code that sumc generates and checks the values it computes.

  run_exec.py --sumc PATH [--nasm PATH] [--ld PATH] [--seed N] [--count N] [--jobs N]
              [--batch N] [--keep] [--only NAME]

Each program is a source of assignments: a fixed table of targeted ones plus --count random
ones drawn from --seed (a fresh seed when none is given; it is printed either way). For each:
sumc must exit 0 with nothing on stderr; the lines after its last "[MALLOC] INFO" trace line
are its code. They go verbatim into a frame that sets up rbp, zeroes one 8-byte slot per
variable (plus guard slots below them), poisons rax, and after the code writes all slots to
stdout. nasm (warnings are errors) and ld build it, it runs, and every slot is compared with
an independent evaluation of the source: left to right, 64-bit two's complement, slots by
first appearance, unassigned variables read 0. Guard slots must stay untouched.
Up to --batch programs share one executable; when one breaks, each is rebuilt alone.
The last line is "N passed, M failed"; the status is 1 on any failure.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import sumc_support as sup  # noqa: E402
from sumc_support import ADD, CONST, LOAD, SUB, VAR, classify  # noqa: E402

MASK = (1 << 64) - 1
IMM_MAX = 2147483647  # add/sub rax, imm32 sign-extends
GUARDS = 2
GUARD = 0x5A5A5A5A5A5A5A5A
POISON = 0x0123456789ABCDEF  # in rax before the code, so a missing clear shows
TRACE = b"[MALLOC] INFO"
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
    lines = [[(classify(w), w) for w in words] for words in sup.lines_of_words(source)]
    slots = {}
    for toks in lines:
        for kind, text in toks:
            if kind == VAR:
                slots.setdefault(text, len(slots))
    values = [0] * len(slots)
    wrapped = False
    for toks in lines:
        if len(toks) < 2 or toks[0][0] != VAR or toks[1][0] != LOAD:
            raise BadCase("not an assignment: %r" % b" ".join(t for _, t in toks))
        acc, state = 0, -1
        for kind, text in toks[2:]:
            if state in (VAR, CONST):
                if kind not in (ADD, SUB):
                    raise BadCase("operator expected at %r" % text)
                state = kind
                continue
            if kind == VAR:
                v = values[slots[text]]
            elif kind == CONST:
                v = int(text or b"0")
                if not text or v > IMM_MAX:
                    raise BadCase("constant not an imm32: %r" % text)
            else:
                raise BadCase("operand expected at %r" % text)
            acc = acc - v if state == SUB else acc + v
            if not -(1 << 63) <= acc < (1 << 63):
                wrapped = True
            acc = to_signed(acc)
            state = kind
        values[slots[toks[0][1]]] = acc
    return list(slots), values, wrapped, any(v < 0 for v in values)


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

def block(code, nslots):
    """One program's frame: set up, the generated code verbatim, write the slots, tear down."""
    total = nslots + GUARDS
    head = ["    push rbp", "    mov rbp, rsp", "    sub rsp, %d" % (8 * total)]
    head += ["    mov qword [rbp-%d], 0" % (8 * k) for k in range(1, nslots + 1)]
    head += ["    mov rax, 0x%X" % GUARD]
    head += ["    mov [rbp-%d], rax" % (8 * k) for k in range(nslots + 1, total + 1)]
    head += ["    mov rax, 0x%X" % POISON, ""]
    if code and not code.endswith(b"\n"):
        code += b"\n"
    tail = ["    mov eax, 1", "    mov edi, 1", "    mov rsi, rsp",
            "    mov edx, %d" % (8 * total), "    syscall",
            "    mov rsp, rbp", "    pop rbp", ""]
    return "\n".join(head).encode() + code + "\n".join(tail).encode()


def executable(blocks):
    head = b"BITS 64\nsection .text\nglobal _start\n_start:\n"
    tail = b"    mov eax, 60\n    xor edi, edi\n    syscall\n"
    return head + b"".join(blocks) + tail


def code_of(out):
    lines = out.split(b"\n")
    last = max((i for i, l in enumerate(lines) if l.startswith(TRACE)), default=None)
    if last is None:
        return None
    return b"\n".join(lines[last + 1:])


class Case:
    def __init__(self, name, source, hand):
        self.name, self.source, self.hand = name, source, hand
        self.names, self.want = [], []
        self.code = None
        self.problems = []


def command(argv, **kw):
    """Runs argv; gives (stdout, None) on status 0, else (None, a description)."""
    p = subprocess.run(argv, capture_output=True, timeout=STEP_TIMEOUT, **kw)
    if p.returncode == 0:
        return p.stdout, None
    why = ("killed by signal %d" % -p.returncode if p.returncode < 0
           else "exited with %d" % p.returncode)
    err = p.stderr.decode(errors="replace").strip()
    return None, "%s %s%s" % (os.path.basename(argv[0]), why, "\n" + err if err else "")


def translate(case, tools, workdir):
    """Checks the case against its hand values, then has sumc translate it."""
    try:
        case.names, case.want, _, _ = evaluate(case.source)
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
    if case.problems:
        return
    src = os.path.join(workdir, case.name + ".sum")
    with open(src, "wb") as f:
        f.write(case.source)
    run = sup.run_sumc([tools.sumc, src], timeout=STEP_TIMEOUT, env=dict(os.environ))
    case.problems += sup.process_problems(run)
    if run.status != 0:
        case.problems.append("sumc did not exit with 0; its output ends:\n%s"
                             % run.out[-300:].decode(errors="replace"))
        return
    case.code = code_of(run.out)
    if case.code is None:
        case.problems.append("no allocation trace line in sumc's output")


def execute(cases, tag, tools, workdir):
    """Builds the cases into one program and runs it; gives None or why it could not run.
    Value mismatches are recorded on the cases themselves."""
    base = os.path.join(workdir, tag)
    with open(base + ".asm", "wb") as f:
        f.write(executable([block(c.code, len(c.names)) for c in cases]))
    for argv in ([tools.nasm, "-w+error", "-f", "elf64", "-o", base + ".o", base + ".asm"],
                 [tools.ld, "-o", base, base + ".o"]):
        _, why = command(argv)
        if why:
            return why
    out, why = command([base], stdin=subprocess.DEVNULL)
    if why:
        return why
    sizes = [8 * (len(c.names) + GUARDS) for c in cases]
    if len(out) != sum(sizes):
        return "the program wrote %d bytes, expected %d" % (len(out), sum(sizes))
    at = 0
    for c, size in zip(cases, sizes):
        compare(c, out[at:at + size])
        at += size
    return None


def compare(case, raw):
    total = len(case.names) + GUARDS
    vals = struct.unpack("<%dq" % total, raw)
    slot = lambda k: vals[total - k]  # slot k sits at [rbp-8k], the lowest address first
    for pos, var in enumerate(case.names):
        if slot(pos + 1) != case.want[pos]:
            case.problems.append("variable %r at [rbp-%d]: expected %d, got %d" % (
                var.decode(errors="replace"), 8 * (pos + 1), case.want[pos], slot(pos + 1)))
    for k in range(len(case.names) + 1, total + 1):
        if slot(k) & MASK != GUARD:
            case.problems.append("slot [rbp-%d] below the variables was written: 0x%X"
                                 % (8 * k, slot(k) & MASK))


def run_batch(batch, index, tools, workdir):
    why = execute(batch, "batch%d" % index, tools, workdir)
    if why is None:
        return []
    # Something in the batch broke the build or the run: try each program alone to find it.
    for i, c in enumerate(batch):
        alone = execute([c], "batch%d_%d" % (index, i), tools, workdir)
        if alone:
            c.problems.append(alone)
    if all(not c.problems for c in batch):
        whole = Case("batch%d" % index, b"", {})
        whole.problems.append("fails only together (%s): %s"
                              % (" ".join(c.name for c in batch), why))
        return [whole]
    return []


def show(case):
    print("FAIL %s" % case.name)
    if case.source:
        print("--- source")
        text = case.source.decode(errors="replace")
        print(text, end="" if text.endswith("\n") else "\n")
    if case.code is not None:
        print("--- generated code")
        code = case.code.decode(errors="replace")
        print(code, end="" if code.endswith("\n") or not code else "\n")
    print("--- problems")
    for p in case.problems[:20]:
        print("  " + p)
    if len(case.problems) > 20:
        print("  ... and %d more" % (len(case.problems) - 20))
    print()


def find_tool(given, name):
    path = given or shutil.which(name)
    if not path or not os.access(path, os.X_OK):
        print("%s not found (given %r); install Debian's nasm and binutils" % (name, given))
        print("0 passed, 1 failed")
        sys.exit(1)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sumc", required=True)
    ap.add_argument("--nasm", default="", help="default: nasm on PATH")
    ap.add_argument("--ld", default="", help="default: ld on PATH")
    ap.add_argument("--seed", type=int, help="default: a fresh one, printed")
    ap.add_argument("--count", type=int, default=400, help="random programs (default 400)")
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--batch", type=int, default=25, help="programs per executable")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--only", help="run only the case of this name (e.g. random_17)")
    args = ap.parse_args()

    tools = argparse.Namespace(sumc=os.path.abspath(args.sumc),
                               nasm=find_tool(args.nasm, "nasm"), ld=find_tool(args.ld, "ld"))
    if not os.access(tools.sumc, os.X_OK):
        print("sumc not found at %s" % tools.sumc)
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
    try:
        jobs = max(1, args.jobs)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(lambda c: translate(c, tools, workdir), cases))
            ready = [c for c in cases if not c.problems]
            size = max(1, min(args.batch, -(-len(ready) // jobs)))
            batches = [ready[i:i + size] for i in range(0, len(ready), size)]
            extra = pool.map(lambda ib: run_batch(ib[1], ib[0], tools, workdir),
                             enumerate(batches))
            results = cases + [c for more in extra for c in more]
    finally:
        if args.keep:
            print("work directory kept: %s" % workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)

    failed = [c for c in results if c.problems]
    for c in failed[:SHOWN_FAILURES]:
        show(c)
    if len(failed) > SHOWN_FAILURES:
        print("further failures: " + " ".join(c.name for c in failed[SHOWN_FAILURES:]))
    flags = [evaluate(c.source)[2:] for c in cases if c.name.startswith("random_")
             and not any(p.startswith("bad test case") for p in c.problems)]
    print("%d targeted and %d random programs in %d executables, %.1f s; of the random ones "
          "%d overflow 64 bits and %d end with a value below 0"
          % (len(cases) - len(flags), len(flags), len(batches), time.monotonic() - started,
             sum(1 for o, _ in flags if o), sum(1 for _, n in flags if n)))
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
