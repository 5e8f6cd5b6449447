#!/usr/bin/env python3
"""Checks sumc-run end to end: the values it prints, the program --asm prints, the frame's
guards and poisoned rax, every error message, and that no temporary file stays behind.

  run_sumc_run.py --sumc-run PATH --manual doc/sumc-run.1 [--part NAME]...

PATH is the sumc-run beside the built sumc. Every run gets a fresh TMPDIR, which must be
empty again afterwards. --part picks groups (default: all but "limits", which sets a
data-size limit that a sanitized sumc cannot start under).
"""
import argparse
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from sumc_test.driver import Tally  # noqa: E402
from sumc_test.run import write_file  # noqa: E402

TIMEOUT = 60
USAGE = b"usage: sumc-run [--asm] SOURCE"
IMM = b" does not fit the signed 32-bit immediate of add and sub (at most 2147483647)"
GUARD_HIT = b"sumc-run: the generated code stored outside its variable slots\n"
# What sumc-run itself calls, besides the shell it starts under.
NEEDS = ["awk", "cat", "mktemp", "rm"]


def lines_of(*rows):
    return ("\n".join(rows) + "\n").encode()


def shown(*pairs):
    return b"".join(n + b" = %d\n" % v for n, v in pairs)


def doubling():
    # 2^31 doubled 32 times is 2^63, which wraps to -2^63.
    return lines_of("x = 2147483647 + 1", *["x = x + x"] * 32,
                    "y = x - 1", "z = y + 1", "w = x + x", "m = 0 - y", "n = 0 - x")


def many(n):
    return lines_of("v1 = 1", *["v%d = v%d + 1" % (i, i - 1) for i in range(2, n + 1)])


LONG = b"n" * 37 + b"\xff\x01\\\"'`$%;" * 9  # longer than one db row, with bytes that quote or escape

# name, source, exactly what sumc-run prints
VALUES = [
    ("read_before_assign", lines_of("a = b + 1", "b = 5", "c = b - a"),
     shown((b"a", 1), (b"b", 5), (b"c", 4))),
    ("never_assigned", lines_of("y = z + z + 4"), shown((b"y", 4), (b"z", 0))),
    ("sub_chain", lines_of("x = 10 - 3 - 2", "y = 50 - x - x - 1"),
     shown((b"x", 5), (b"y", 39))),
    ("zero_minus", lines_of("x = 7", "y = 0 - x", "z = 0 - y", "w = 0 - 0"),
     shown((b"x", 7), (b"y", -7), (b"z", 7), (b"w", 0))),
    ("wrap_past_2_63", doubling(),
     shown((b"x", -(1 << 63)), (b"y", (1 << 63) - 1), (b"z", -(1 << 63)), (b"w", 0),
           (b"m", 1 - (1 << 63)), (b"n", -(1 << 63)))),
    ("imm32_limit", lines_of("x = 2147483647", "y = 0 - 0002147483647 - 1", "z = x + y"),
     shown((b"x", 2147483647), (b"y", -2147483648), (b"z", -1))),
    ("leading_zeros", lines_of("a = 007", "b = 0000000000000000000000000042 - 01"),
     shown((b"a", 7), (b"b", 41))),
    ("empty_and_trailing", lines_of("x = 5", "x =", "y = 4 +", "z = y -"),
     shown((b"x", 0), (b"y", 4), (b"z", 4))),
    ("seventy_variables", many(70), b"".join(b"v%d = %d\n" % (i, i) for i in range(1, 71))),
    # Names that would change or break the program if they reached the assembler as text.
    ("asm_names", lines_of("rax] = 5", ";x = rax] + 1", "_start = ;x", "name_1 = 2",
                           "exit = 0 - 3", "SLOTS = exit - 1", "db = $ + 1", "%define = 9"),
     shown((b"rax]", 5), (b";x", 6), (b"_start", 6), (b"name_1", 2), (b"exit", -3),
           (b"SLOTS", -4), (b"db", 1), (b"$", 0), (b"%define", 9))),
    ("byte_names", "\u00e9 = 1\n".encode() + b"a\rmov = 2\nt\tb = a\rmov - \xc3\xa9\n"
     b"\x01\xff = 3\n\"'`\\ = 4\n",
     shown(("\u00e9".encode(), 1), (b"a\rmov", 2), (b"t\tb", 1), (b"\x01\xff", 3),
           (b"\"'`\\", 4))),
    ("long_name", LONG + b" = 12\nx = " + LONG + b" - 13\n", shown((LONG, 12), (b"x", -1))),
    # A carriage return stays in the last word, which makes it a variable that reads 0.
    ("crlf", b"a = 5\r\nb = a + 3\r\n", shown((b"a", 0), (b"5\r", 0), (b"b", 0), (b"3\r", 0))),
    ("spacing", b"a   =  1  +   2  \n\n\nb = a   -  1", shown((b"a", 3), (b"b", 2))),
]


class Env:
    """Runs sumc-run with a fresh TMPDIR each time and checks that it is left empty."""

    def __init__(self, run, work):
        self.run_path, self.work, self.n = run, work, 0
        self.problems = []

    def path(self, name, data=None):
        p = os.path.join(self.work, name)
        return p if data is None else write_file(p, data)

    def tmpdir(self):
        self.n += 1
        d = os.path.join(self.work, "tmp%d" % self.n)
        os.mkdir(d)
        return d

    def run(self, case, args, exe=None, path=None, limit=None, **kw):
        tmp = self.tmpdir()
        env = dict(os.environ, TMPDIR=tmp)
        if path is not None:
            env["PATH"] = path
        pre = None
        if limit:
            pre = lambda: resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
        kw.setdefault("stdout", subprocess.PIPE)
        p = subprocess.run([exe or self.run_path] + args, stderr=subprocess.PIPE, env=env,
                           timeout=TIMEOUT, preexec_fn=pre, **kw)
        left = os.listdir(tmp)
        if left:
            self.problems.append("%s: left in TMPDIR: %s" % (case, left))
        return p

    def expect(self, case, p, status, out, err):
        """err is the exact stderr, or a compiled pattern that must match all of it."""
        if p.returncode != status:
            self.problems.append("%s: status %d, expected %d; stderr %r"
                                 % (case, p.returncode, status, p.stderr[-400:]))
        if out is not None and p.stdout != out:
            self.problems.append("%s: stdout %r, expected %r" % (case, p.stdout[-400:], out))
        ok = err.fullmatch(p.stderr) if isinstance(err, re.Pattern) else p.stderr == err
        if not ok:
            self.problems.append("%s: stderr %r, expected %r"
                                 % (case, p.stderr[-400:], getattr(err, "pattern", err)))


def tool_dir(env, name, tools, extra=()):
    """A directory holding only the given tools, to stand for the whole PATH."""
    d = env.path(name)
    os.mkdir(d)
    for t in tools:
        os.symlink(shutil.which(t), os.path.join(d, t))
    for t, text in extra:
        with open(os.path.join(d, t), "w") as f:
            f.write(text)
        os.chmod(os.path.join(d, t), 0o755)
    return d


def beside(env, name, sumc_script=None, sumc=None):
    """A copy of sumc-run in a directory of its own, with a fake sumc, a link to the real
    one, or no sumc at all beside it."""
    d = env.path(name)
    os.mkdir(d)
    run = os.path.join(d, "sumc-run")
    shutil.copy2(env.run_path, run)
    if sumc_script is not None:
        with open(os.path.join(d, "sumc"), "w") as f:
            f.write(sumc_script)
        os.chmod(os.path.join(d, "sumc"), 0o755)
    elif sumc:
        os.symlink(sumc, os.path.join(d, "sumc"))
    return run


# ---------------------------------------------------------------- parts

def part_values(env):
    for name, source, want in VALUES:
        src = env.path(name + ".sumc", source)
        env.expect(name, env.run(name, [src]), 0, want, b"")
        # The program --asm prints must give the same values when built by hand.
        asm = env.run(name + " --asm", ["--asm", src])
        env.expect(name + " --asm", asm, 0, None, b"")
        prog = asm.returncode == 0 and build(env, name, asm.stdout)
        if prog:
            p = subprocess.run([prog], capture_output=True, timeout=TIMEOUT)
            env.expect(name + " built from --asm", p, 0, want, b"")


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


BUILD = None  # the nasm and ld lines of the manual, set by main


def build(env, name, asm):
    """Assembles and links asm with the manual's two commands; gives the program's path."""
    d = env.path(name + ".built")
    os.mkdir(d)
    with open(os.path.join(d, "sum.asm"), "wb") as f:
        f.write(asm)
    for cmd in BUILD:
        p = subprocess.run(cmd, shell=True, cwd=d, capture_output=True, timeout=TIMEOUT)
        if p.returncode:
            env.problems.append("%s: %r failed: %r" % (name, cmd, p.stderr[-400:]))
            return None
    return os.path.join(d, "sum")


def part_manual(env, manual):
    # Every command of the manual's example, run as a user would, prints what it shows.
    d = env.path("manual")
    os.mkdir(d)
    tmp = env.tmpdir()
    path = os.path.dirname(env.run_path) + os.pathsep + os.environ["PATH"]
    for cmd, lines in manual_commands(manual):
        p = subprocess.run(cmd, shell=True, cwd=d, capture_output=True, timeout=TIMEOUT,
                           env=dict(os.environ, PATH=path, TMPDIR=tmp))
        want = "".join(line + "\n" for line in lines).encode()
        env.expect("manual: " + cmd, p, 0, want, b"")
    if os.listdir(tmp):
        env.problems.append("manual: left in TMPDIR: %s" % os.listdir(tmp))


# Edits of the --asm program of `a = 5`, `b = a + 3`: faults that the frame must show.
FRAME_SOURCE = lines_of("a = 5", "b = a + 3")
FRAME_FAULTS = [
    # name, the lines of the generated code replaced, their replacement, status, stdout,
    # stderr. Without the poison a missing clear would go unseen.
    ("rax_not_cleared", b"xor rax, rax\nadd rax, 5\n", b"add rax, 5\n", 0,
     shown((b"a", 0x0123456789ABCDEF + 5), (b"b", 0x0123456789ABCDEF + 8)), b""),
    ("store_above", b"mov [rbp-16], rax\n", b"mov [rbp-0], rax\n", 2,
     shown((b"a", 5), (b"b", 0)), GUARD_HIT),
    ("store_far_above", b"mov [rbp-16], rax\n", b"mov [rbp+8], rax\n", 2,
     shown((b"a", 5), (b"b", 0)), GUARD_HIT),
    ("store_below", b"mov [rbp-16], rax\n", b"mov [rbp-24], rax\n", 2,
     shown((b"a", 5), (b"b", 0)), GUARD_HIT),
    ("store_far_below", b"mov [rbp-16], rax\n", b"mov [rbp-32], rax\n", 2,
     shown((b"a", 5), (b"b", 0)), GUARD_HIT),
]


def part_frame(env):
    src = env.path("frame.sumc", FRAME_SOURCE)
    p = env.run("frame --asm", ["--asm", src])
    env.expect("frame --asm", p, 0, None, b"")
    asm = p.stdout
    for name, old, new, status, out, err in FRAME_FAULTS:
        if asm.count(old) != 1:
            env.problems.append("frame %s: %r not once in the program" % (name, old))
            continue
        prog = build(env, "frame_" + name, asm.replace(old, new))
        if prog:
            p = subprocess.run([prog], capture_output=True, timeout=TIMEOUT)
            env.expect("frame " + name, p, status, out, err)


def part_errors(env):
    good = env.path("good.sumc", lines_of("a = 5"))
    odd_src = env.path("-s", lines_of("a = 1"))
    cases = [
        # name, arguments, status, stdout, stderr
        ("no_argument", [], 1, b"", b"sumc-run: " + USAGE + b"\n"),
        ("two_sources", [good, good], 1, b"", b"sumc-run: " + USAGE + b"\n"),
        ("asm_alone", ["--asm"], 1, b"", b"sumc-run: " + USAGE + b"\n"),
        ("unknown_option", ["-x", good], 1, b"",
         b"sumc-run: unknown option '-x'; " + USAGE + b"\n"),
        ("unknown_after_asm", ["--asm", "--run", good], 1, b"",
         b"sumc-run: unknown option '--run'; " + USAGE + b"\n"),
        ("help", ["--help"], 0, re.compile(re.escape(USAGE) + rb"\n(.+\n)+"), b""),
        ("dash_source", ["--", odd_src], 0, b"a = 1\n", b""),
        ("missing_file", [env.path("none.sumc")], 1, b"",
         b"sumc-run: [ERROR] open failed: " + env.path("none.sumc").encode() + b"\n"),
    ]
    sources = [
        ("expected_variable", lines_of("x = - 1"), b"[LEX_ERROR] expected: variable"),
        ("expected_operator", lines_of("x = a b"), b"[LEX_ERROR] expected: operator '+'"),
        ("undefined", lines_of("a = 1", "b\r"), b"[LEX_ERROR] undefined: b\r"),
        ("call", lines_of("a = 1", "putnumber a"), b"[FUNC_ERROR]invalid argument"),
        ("constant_2_31", lines_of("x = 1", "y = x + 2147483648"),
         b"sumc-run: constant 2147483648" + IMM),
        ("constant_zeros", lines_of("y = 1 - 00002147483648"),
         b"sumc-run: constant 00002147483648" + IMM),
        ("constant_long", lines_of("y = 0", "y = 99999999999999999999999"),
         b"sumc-run: constant 99999999999999999999999" + IMM),
        ("constant_10_digits", lines_of("y = 3000000000"), b"sumc-run: constant 3000000000" + IMM),
    ]
    for name, source, message in sources:
        src = env.path(name + ".sumc", source)
        if not message.startswith(b"sumc-run: "):
            message = b"sumc-run: " + message
        for mode in ([], ["--asm"]):
            cases.append((name + "".join(mode), mode + [src], 1, b"", message + b"\n"))
    for name, args, status, out, err in cases:
        p = env.run(name, args)
        if isinstance(out, re.Pattern):
            if not out.fullmatch(p.stdout):
                env.problems.append("%s: stdout %r" % (name, p.stdout))
            out = None
        env.expect(name, p, status, out, err)
    # Output that cannot be written is an error of its own, in one line.
    with open("/dev/full", "wb") as full:
        for name, args, err in [
                ("values_to_full", [good], b"the values could not be written to standard output"),
                ("asm_to_full", ["--asm", good], b"cannot write the program to standard output")]:
            env.expect(name, env.run(name, args, stdout=full), 1, None, b"sumc-run: " + err + b"\n")
    missing = env.path("no-such-dir")
    p = subprocess.run([env.run_path, good], capture_output=True, timeout=TIMEOUT,
                       env=dict(os.environ, TMPDIR=missing))
    env.expect("tmpdir_missing", p, 1, b"",
               b"sumc-run: cannot create a temporary directory in " + missing.encode() + b"\n")


def part_tools(env):
    src = env.path("tools.sumc", lines_of("a = 2", "b = a - 3"))
    want = shown((b"a", 2), (b"b", -1))
    sumc = os.path.join(os.path.dirname(env.run_path), "sumc")
    nasm, ld = ["nasm"], ["ld"]
    only = lambda name, tools: tool_dir(env, name, NEEDS + tools)
    # An old sumc that would not do: sumc-run must not even look at it.
    wrong = [("sumc", "#!/bin/sh\necho wrong sumc\nexit 3\n")]
    linked = env.path("linked")
    os.mkdir(linked)
    os.symlink(env.run_path, os.path.join(linked, "sumc-run"))
    alone = beside(env, "alone")
    cases = [
        # name, sumc-run to start, PATH, arguments, status, stdout, stderr
        ("nasm_missing", env.run_path, only("no_nasm", ld), [src], 1, b"",
         b"sumc-run: nasm not found; install the Debian package nasm\n"),
        ("ld_missing", env.run_path, only("no_ld", nasm), [src], 1, b"",
         b"sumc-run: ld not found; install the Debian package binutils\n"),
        ("asm_needs_neither", env.run_path, only("neither", []), ["--asm", src], 0, None, b""),
        ("only_what_it_needs", env.run_path, only("needed", nasm + ld), [src], 0, want, b""),
        ("sumc_beside_first", env.run_path,
         tool_dir(env, "wrong_sumc", NEEDS + nasm + ld, wrong), [src], 0, want, b""),
        ("through_a_link", os.path.join(linked, "sumc-run"),
         tool_dir(env, "link_path", NEEDS + nasm + ld + ["readlink"], wrong), [src], 0, want,
         b""),
        ("sumc_on_path", alone,
         tool_dir(env, "sumc_path", NEEDS + nasm + ld, [("sumc", "#!/bin/sh\nexec %s \"$@\"\n"
                                                          % sumc)]), [src], 0, want, b""),
        ("sumc_nowhere", alone, only("no_sumc", nasm + ld), [src], 1, b"",
         b"sumc-run: sumc not found beside sumc-run (%s) or on the PATH\n"
         % os.path.dirname(alone).encode()),
    ]
    for name, exe, path, args, status, out, err in cases:
        env.expect(name, env.run(name, args, exe=exe, path=path), status, out, err)


def fake_output(env, source):
    """What the real sumc prints for source, to be changed into a faulty sumc."""
    src = env.path("fake.sumc", source)
    sumc = os.path.join(os.path.dirname(env.run_path), "sumc")
    return subprocess.run([sumc, src], capture_output=True, timeout=TIMEOUT, check=True).stdout


def part_sumc_output(env):
    """A sumc whose output or status is not what sumc-run reads must be reported, and a
    code line that is not one of the assignment's forms must not reach the assembler."""
    real = fake_output(env, lines_of("a = 5", "b = a + 3"))
    lines = real.split(b"\n")
    dump = lines.index(b"---------")
    code = real.rindex(b"xor rax, rax\n")
    cases = [
        # name, fake output, fake status, status, stdout, stderr
        ("status_3", b"", 3, 1, b"", b"sumc-run: sumc failed with status 3\n"),
        ("status_1_silent", b"", 1, 1, b"", b"sumc-run: sumc failed with status 1\n"),
        ("output_lost", real[:code + 5], 1, 1, b"", b"sumc-run: sumc failed with status 1\n"),
        ("refused_block", real[:200] + b"[MALLOC] ERROR rax address: 8\nrdx address: 16"
         b"[ERROR] Malloc fialed!\n", 1, 1, b"", b"sumc-run: [ERROR] Malloc fialed!\n"),
        ("stray_dump_line", b"\n".join(lines[:dump + 1] + [b"Exp"] + lines[dump + 2:]), 0, 1,
         b"", b"sumc-run: unexpected line %d in the output of sumc\n" % (dump + 2)),
        ("cut_short", b"\n".join(lines[:dump + 6]) + b"\n", 0, 1, b"",
         b"sumc-run: the output of sumc ends early (line %d)\n" % (dump + 6)),
        ("name_in_code", real[:code] + b"xor rax, rax\nadd rax, a\nmov [rbp-16], rax\n", 0,
         1, b"", re.compile(rb"sumc-run: unexpected line \d+ in the output of sumc\n")),
        ("directive_in_code", real + b"%include \"/etc/passwd\"\n", 0, 1, b"",
         re.compile(rb"sumc-run: unexpected line \d+ in the output of sumc\n")),
        ("store_outside", real.replace(b"mov [rbp-16]", b"mov [rbp-0]"), 0, 2,
         shown((b"a", 5), (b"b", 0)), GUARD_HIT),
        ("crash", real[:code] + b"xor rax, rax\nadd rax, [rbp-80000000]\nmov [rbp-16], rax\n",
         0, 1, b"", b"sumc-run: the program was killed by signal 11\n"),
    ]
    src = env.path("any.sumc", b"")
    for name, output, fake_status, status, out, err in cases:
        data = env.path(name + ".out", output)
        run = beside(env, "fake_" + name, "#!/bin/sh\ncat '%s'\nexit %d\n" % (data, fake_status))
        env.expect("fake sumc " + name, env.run(name, [src], exe=run), status, out, err)


def part_signals(env):
    # An interrupt while nasm runs: the temporary directory goes, and sumc-run ends by the
    # same signal.
    mark = env.path("nasm_started")
    bindir = tool_dir(env, "slow_nasm", NEEDS + ["ld", "sleep"],
                      [("nasm", "#!/bin/sh\n: > '%s'\nexec sleep 30\n" % mark)])
    src = env.path("signals.sumc", lines_of("a = 1"))
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        name = "interrupt " + sig.name
        if os.path.exists(mark):
            os.unlink(mark)
        tmp = env.tmpdir()
        p = subprocess.Popen([env.run_path, src], env=dict(os.environ, PATH=bindir, TMPDIR=tmp),
                             start_new_session=True, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(mark) and time.monotonic() < deadline and p.poll() is None:
            time.sleep(0.01)
        if len(os.listdir(tmp)) != 1:
            env.problems.append("%s: no temporary directory while nasm runs" % name)
        os.killpg(p.pid, sig)  # the whole group, as a terminal does
        try:
            out, err = p.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, err = p.communicate()
        if p.returncode != -sig:
            env.problems.append("%s: status %d, expected death by the signal; stderr %r"
                                % (name, p.returncode, err))
        if os.listdir(tmp):
            env.problems.append("%s: left in TMPDIR: %s" % (name, os.listdir(tmp)))


def part_limits(env):
    # sumc's message after a refused block follows the failure trace on its line.
    src = env.path("big.sumc", b"".join(b"x%d = %d\n" % (i, i) for i in range(20000)))
    p = env.run("refused_memory", [src], limit=8 << 20)
    env.expect("refused_memory", p, 1, b"", b"sumc-run: [ERROR] Malloc fialed!\n")


PARTS = {"values": part_values, "manual": part_manual, "frame": part_frame,
         "errors": part_errors, "tools": part_tools, "sumc_output": part_sumc_output,
         "signals": part_signals, "limits": part_limits}


def main():
    global BUILD
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sumc-run", required=True)
    ap.add_argument("--manual", required=True)
    ap.add_argument("--part", action="append", choices=sorted(PARTS))
    args = ap.parse_args()
    parts = args.part or [p for p in PARTS if p != "limits"]

    steps = manual_commands(args.manual)
    BUILD = [cmd for cmd, _ in steps if cmd.startswith(("nasm ", "ld "))]
    if len(BUILD) != 2:
        print("the manual's example does not show one nasm and one ld command: %r" % BUILD)
        return 1
    work = tempfile.mkdtemp(prefix="sumc-run-test-")
    try:
        env = Env(os.path.abspath(args.sumc_run), work)
        tally = Tally()
        for name in parts:
            before = len(env.problems)
            if name == "manual":
                part_manual(env, args.manual)
            else:
                PARTS[name](env)
            tally.add(name, env.problems[before:])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
