#!/usr/bin/env python3
"""Benchmark of sumc against the cost of its own write calls.

Usage: bench/run.py [options]   (bench/run.py --help lists them; --quick for a short run)

Builds sumc (release preset) and bench/floor.c, generates seeded sources of assignments
over the 26 names a..z, and times sumc beside the write floor, a static program that
replays sumc's exact sequence of write calls (same count, same bytes, checked), with
standard output on /dev/null, on a pipe read by cat and on a file on tmpfs. A second
floor also grows its break with sumc's brk calls and touches the pages sumc's heap touches,
which splits the rest of sumc's time into its heap's cost and its own work. --baseline REV
builds that commit beside the current tree and takes it into the same rounds. Every ratio
is the median of the rounds' ratios with its 95% interval; rounds are added, up to a bound,
until each goal's interval lies on one side of its limit, and a goal where it does not is
printed as too noisy for a verdict. Beside the times: write calls, brk calls and minor
faults per line, peak RSS and page-table size, and where the CPU time of sumc-run goes.
Needs python3, gcc, git, cmake with ninja; nasm and ld for the sumc-run row; strace only
for an optional cross-check. brk calls and page tables are read through ptrace; where the
machine refuses it, page tables are sampled from /proc instead and brk calls are left out,
which the output says.
"""

import argparse
import ctypes
import hashlib
import math
import os
import platform
import random
import re
import shlex
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import textwrap
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from sumc_test.sources import random_assignments  # noqa: E402
PAGE = os.sysconf("SC_PAGE_SIZE")
ADDR_NO_RANDOMIZE = 0x0040000
TRACE = re.compile(rb"\[MALLOC\] INFO new address: (\d+) allocated (\d+) bytes\n")
HUGE = 2 << 20
SUMC_PAGE = 4096  # the allocator's page, whatever this machine's
GROW = 1 << 63  # marks a break end among the floor+pages' steps
REPORT = struct.Struct("<8q")  # wall_ns, fork_wall_ns, utime_us, stime_us, maxrss_kb, minflt,
#                                 status, writes
TRACED = struct.Struct("<5q")  # brk_calls, vm_pte_kb, vm_hwm_kb, minflt, status


T0 = time.monotonic()


def log(msg):
    print(f"bench [{time.monotonic() - T0:6.1f} s] {msg}", file=sys.stderr, flush=True)


def die(msg):
    sys.exit(f"bench: {msg}")


# ---------------------------------------------------------------- building

def fix_addresses():
    """sumc's trace prints heap addresses, so its bytes, and even its number of writes (one
    per digit), change with the randomised program break. Children of this process start
    with address randomisation off, so every run writes the same bytes as the recording."""
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current == -1 or libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
        die("cannot turn address randomisation off: " + os.strerror(ctypes.get_errno()))


def build_sumc(root=ROOT, preset_args=()):
    """The release preset's binary; a private tests-off tree when the preset cannot configure
    (the tests are not needed here and may be mid-edit). sumc-run is copied beside it."""
    steps = [
        (["cmake", "--preset", "release", *preset_args],
         ["cmake", "--build", "--preset", "release", "--target", "sumc"], "build/release"),
        (["cmake", "-S", root, "-B", os.path.join(root, "build/bench"), "-G", "Ninja",
          "-DCMAKE_BUILD_TYPE=Release", "-DSUMC_BUILD_TESTS=OFF"],
         ["cmake", "--build", os.path.join(root, "build/bench"), "--target", "sumc"],
         "build/bench"),
    ]
    for configure, build, tree in steps:
        for cmd in (configure, build):
            done = subprocess.run(cmd, cwd=root, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            if done.returncode != 0:
                log(f"{shlex.join(cmd)} failed:\n{done.stdout[-2000:]}")
                break
        else:
            # Only the sumc-run row needs it; that row says so when it is missing.
            subprocess.run(build[:-1] + ["sumc-run"], cwd=root, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            return os.path.join(root, tree, "src", "sumc"), tree
    die(f"could not build sumc in {root}")


def build_baseline(rev, tmp):
    """sumc as of commit rev, from that commit's files alone, with its own release preset."""
    done = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "--verify",
                           rev + "^{commit}"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    if done.returncode != 0:
        die(f"--baseline {rev}: {done.stderr.strip()}")
    commit = done.stdout.strip()
    src = os.path.join(tmp, f"baseline-{commit}")
    os.mkdir(src)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
    untar = subprocess.run(["tar", "-x", "-C", src], stdin=archive.stdout)
    archive.stdout.close()
    if archive.wait() != 0 or untar.returncode != 0:
        die(f"could not unpack {commit}")
    log(f"building the baseline {commit}")
    exe, _ = build_sumc(src, ["-DSUMC_BUILD_TESTS=OFF"])
    return exe, commit


def build_floor(tmp):
    exe = os.path.join(tmp, "floor")
    cmd = ["gcc", "-O2", "-static", "-nostdlib", "-fno-builtin", "-ffreestanding",
           "-fno-stack-protector", "-o", exe, os.path.join(ROOT, "bench", "floor.c")]
    if subprocess.run(cmd).returncode != 0:
        die("could not build bench/floor.c")
    return exe


# ---------------------------------------------------------------- sources

def make_source(path, lines, seed=20240601):
    with open(path, "w") as f:
        f.write(random_assignments(lines, seed))
    return os.path.getsize(path)


# ---------------------------------------------------------------- running

def spawn(argv, stdout, extra=()):
    actions = [(os.POSIX_SPAWN_DUP2, stdout, 1)] + list(extra)
    return os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)


def reap_counting(pid):
    """Wait for pid; read its write-call count from /proc while it is a zombie."""
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    io = {}
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            key, value = line.split(":")
            io[key] = int(value)
    _, status, _ = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), io["syscw"], io["wchar"]


def record(sumc, floor, src, payloads):
    """Run sumc once with standard output on a SOCK_SEQPACKET socket, where every write call
    arrives as one message, and store the messages as the floor's payload file."""
    rx, tx = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    for opt in (socket.SO_SNDBUF, socket.SO_RCVBUF):
        tx.setsockopt(socket.SOL_SOCKET, opt, 4 << 20)
    err_r, err_w = os.pipe()
    with open(payloads, "wb") as out:
        rec = spawn([floor, "--record"], out.fileno(),
                    [(os.POSIX_SPAWN_DUP2, rx.fileno(), 0), (os.POSIX_SPAWN_DUP2, err_w, 2)])
    rx.close()
    os.close(err_w)
    pid = spawn([sumc, src], tx.fileno())
    tx.close()
    status, syscw, wchar = reap_counting(pid)
    with os.fdopen(err_r) as f:
        report = f.read()
    _, rstatus = os.waitpid(rec, 0)
    if status != 0 or rstatus != 0:
        die(f"recording {src}: sumc status {status}, recorder status {rstatus}: {report}")
    count, nbytes = map(int, report.split())
    # The recorder takes an empty message for the end of the stream; the kernel's own
    # count of write calls and bytes proves that no write was lost, merged or split.
    if (count, nbytes) != (syscw, wchar):
        die(f"recording {src}: {count} messages / {nbytes} bytes, but sumc made "
            f"{syscw} write calls / {wchar} bytes")
    return syscw, wchar


def digest(argv, sizes=None):
    """sha256 of a program's standard output, its write-call count and exit status; the
    allocation trace's (end, size) pairs are appended to sizes when it is given."""
    r, w = os.pipe()
    pid = spawn(argv, w)
    os.close(w)
    h = hashlib.sha256()
    tail = b""
    with os.fdopen(r, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
            if sizes is not None:
                data = tail + chunk
                cut = data.rfind(b"\n") + 1
                sizes.extend((int(e), int(n)) for e, n in TRACE.findall(data, 0, cut))
                tail = data[cut:]
    status, syscw, _ = reap_counting(pid)
    return h.hexdigest(), syscw, status


class destination:
    """Where a timed run's standard output goes. open() gives the descriptor for the child
    and a callback for after the child has been started; finish() ends the run's side."""

    def __init__(self, kind, devnull, cat_cpu=None, path=None):
        self.kind, self.devnull, self.cat_cpu, self.path = kind, devnull, cat_cpu, path

    def open(self):
        if self.kind == "null":
            return self.devnull, lambda: None
        if self.kind == "file":
            fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            self.done = lambda: None
            return fd, lambda: os.close(fd)
        r, w = os.pipe()
        cat = spawn([shutil.which("cat") or "/bin/cat"],
                    self.devnull, [(os.POSIX_SPAWN_DUP2, r, 0)])
        os.close(r)
        if self.cat_cpu is not None:
            os.sched_setaffinity(cat, {self.cat_cpu})
        self.done = lambda: os.waitpid(cat, 0)
        return w, lambda: os.close(w)

    def finish(self):
        if self.kind != "null":
            self.done()


def timed(floor, argv, dest):
    """One run through the floor's launcher, so the child's peak RSS is its own."""
    fd, started = dest.open()
    r, w = os.pipe()
    pid = spawn([floor, "--run"] + argv, fd, [(os.POSIX_SPAWN_DUP2, w, 3)])
    os.close(w)
    started()
    with os.fdopen(r, "rb") as f:
        data = f.read()
    _, status = os.waitpid(pid, 0)
    dest.finish()
    if status != 0 or len(data) != REPORT.size:
        die(f"launcher failed on {argv}")
    wall_ns, fork_ns, ut, st, rss, minflt, child, writes = REPORT.unpack(data)
    if child != 0:
        die(f"{argv} ended with wait status {child}")
    return {"wall": wall_ns / 1e9, "fork": fork_ns / 1e9, "user": ut / 1e6, "sys": st / 1e6,
            "rss": rss * 1024, "minflt": minflt, "writes": writes}


class pinned:
    """Timed runs on one CPU: a short child then wakes its parent on the same CPU instead of
    paying a cross-CPU wake-up, and the kernel's per-CPU RSS counters stay exact to within
    one batch (32 pages). The reader of a pipe runs on the same CPU (see measure_times)."""

    def __enter__(self):
        self.saved = os.sched_getaffinity(0)
        self.cpu = max(self.saved)
        others = sorted(self.saved - {self.cpu})
        self.other = others[-1] if others else None
        os.sched_setaffinity(0, {self.cpu})
        return self

    def __exit__(self, *exc):
        os.sched_setaffinity(0, self.saved)


def take_rounds(floor, commands, rounds):
    """Take the (argv, destination, runs) commands in turn, once in each of the given rounds,
    so that drift in the machine's speed hits all of them alike. Each run is appended to its
    runs, marked with its round."""
    for number in rounds:
        for argv, dest, runs in commands:
            runs.append(dict(timed(floor, argv, dest), round=number))


def summary(runs):
    """Per program: median wall/fork/user/sys, fastest wall, largest RSS and minor-fault
    count, the set of write counts seen and the runs themselves."""
    r = {k: statistics.median(x[k] for x in runs) for k in ("wall", "fork", "user", "sys")}
    r["min"] = min(x["wall"] for x in runs)
    r["rss"] = max(x["rss"] for x in runs)
    r["minflt"] = max(x["minflt"] for x in runs)
    r["writes"] = {x["writes"] for x in runs}
    r["runs"] = runs
    return r


def ratios(a, b, key="wall"):
    """a's time over b's in each round both ran in: the two ran next to each other, so a
    drift in the machine's speed cancels out."""
    other = {x["round"]: x for x in b["runs"]}
    return [x[key] / other[x["round"]][key] for x in a["runs"] if x["round"] in other]


LEVEL = 0.95


def median_interval(xs):
    """The median of xs and an interval that holds the true median with at least LEVEL
    probability, whatever the distribution of independent rounds: the k-th smallest and
    k-th largest value, k from the binomial distribution of the values below the median.
    None for the interval with too few values for that level (under 6)."""
    s, n = sorted(xs), len(xs)
    k, below = 0, 0
    for j in range(n // 2 + 1):
        below += math.comb(n, j)
        if below / 2**n > (1 - LEVEL) / 2:
            break
        k = j + 1
    return statistics.median(s), ((s[k - 1], s[n - k]) if k else None)


def paired(a, b, key="wall"):
    """The median of the rounds' ratios of a over b and its interval (see median_interval)."""
    return median_interval(ratios(a, b, key))


def spread(interval):
    return f"{interval[0]:.3f}-{interval[1]:.3f}" if interval else "n/a"


# Types of the benchmarks' options: a value argparse refuses in one line, status 2, not
# one that fails later with a traceback.

def rounds(text):
    """A number of rounds: a whole number, at least 1."""
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError(f"at least 1 round, not {text}")
    return n


def program(text):
    """The path of a program to run, as given."""
    if not (os.path.isfile(text) and os.access(text, os.X_OK)):
        raise argparse.ArgumentTypeError(f"no program at {text}")
    return text


class goal:
    """A goal on a paired ratio, at most limit: met when its whole interval lies at or below
    the limit, not met when it lies above, else no verdict yet. a and b are (lines,
    destination, program) of the cells in results."""

    def __init__(self, text, a, b, limit):
        self.text, self.a, self.b, self.limit = text, a, b, limit

    def measure(self, results):
        cell = lambda c: results[c[0], c[1]][c[2]]
        self.rounds = len(ratios(cell(self.a), cell(self.b)))
        self.median, self.interval = paired(cell(self.a), cell(self.b))
        return self.verdict()

    def verdict(self):
        if self.interval is None:
            return None
        if self.interval[1] <= self.limit:
            return True
        if self.interval[0] > self.limit:
            return False
        return None


def goals(args, prepared, kinds, base_commit):
    """The goals on timed ratios, for the destinations kinds."""
    out = []
    for k in kinds:
        limit = 1.03 if k == "pipe" else 1.06
        for n in (10000, 100000):
            if n in prepared:
                out.append(goal(f"sumc / write floor at {n:,} lines, {DESTINATIONS[k]}",
                                (n, k, "sumc"), (n, k, "floor"), limit))
        if base_commit:
            for n in (n for n in args.sizes if n > 1):
                out.append(goal(f"sumc / {base_commit} at {n:,} lines, {DESTINATIONS[k]}",
                                (n, k, "sumc"), (n, k, "base"), 0.97))
        if 10000 in prepared and 100000 in prepared:
            out.append(goal(f"time(100,000 lines) / time(10,000 lines), {DESTINATIONS[k]}",
                            (100000, k, "sumc"), (10000, k, "sumc"), 11))
        if k == args.kinds[0]:
            out.append(goal(f"one-line source / static no-op, {DESTINATIONS[k]}",
                            (1, k, "sumc"), (1, k, "noop"), 2))
    return out


def traced(floor, argv, devnull, expect=0):
    """brk calls, page tables at exit, peak RSS and minor faults of one run, through the
    floor's ptrace mode; None when this machine refuses ptrace or seccomp."""
    r, w = os.pipe()
    pid = spawn([floor, "--trace"] + argv, devnull, [(os.POSIX_SPAWN_DUP2, w, 3)])
    os.close(w)
    with os.fdopen(r, "rb") as f:
        data = f.read()
    _, status = os.waitpid(pid, 0)
    if status != 0 or len(data) != TRACED.size:
        die(f"the tracer failed on {argv}")
    brk, pte, hwm, minflt, child = TRACED.unpack(data)
    code = os.waitstatus_to_exitcode(child)
    if code in (125, 126):
        log(f"tracing refused ({'seccomp' if code == 125 else 'ptrace'}): "
            "page tables are sampled instead, brk calls not counted")
        return None
    if code != expect or pte < 0:
        die(f"{argv} under the tracer: status {code}, VmPTE {pte}")
    return {"brk": brk, "pte": pte * 1024, "hwm": hwm * 1024, "minflt": minflt}


def sampled(argv, devnull):
    """Without ptrace: VmPTE and VmHWM read from /proc every millisecond while the run
    lasts; the last sample misses at most the final millisecond's growth."""
    pid = spawn(argv, devnull)
    pte = hwm = 0
    while True:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmPTE:"):
                        pte = max(pte, int(line.split()[1]) * 1024)
                    elif line.startswith("VmHWM:"):
                        hwm = max(hwm, int(line.split()[1]) * 1024)
        except OSError:
            pass
        if os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
            break
        time.sleep(0.001)
    _, status, ru = os.wait4(pid, 0)
    return {"brk": None, "pte": pte, "hwm": hwm, "minflt": ru.ru_minflt}


def strace_count(sumc, src):
    out = subprocess.run(["strace", "-c", "-f", "-e", "trace=write", sumc, src],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[-1] == "write":
            return int(fields[3])
    return None


# ---------------------------------------------------------------- report

def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    thp = "unknown"
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            thp = f.read().strip()
    except OSError:
        pass
    u = platform.uname()
    return [f"cpu:      {model}",
            f"cores:    {os.cpu_count()} online",
            f"kernel:   {u.system} {u.release} {u.version} {u.machine}",
            f"page:     {PAGE} bytes",
            f"THP:      {thp}",
            "runs:     address randomisation off (the trace prints heap addresses)"]


def tmpfs_dir(tmp):
    """A directory on tmpfs for the file destination: /dev/shm where it is one."""
    try:
        with open("/proc/mounts") as f:
            for line in f:
                fields = line.split()
                if fields[1] == "/dev/shm" and fields[2] == "tmpfs" and \
                        os.access("/dev/shm", os.W_OK):
                    return "/dev/shm", "tmpfs"
    except OSError:
        pass
    return tmp, "not tmpfs: /dev/shm is missing"


DESTINATIONS = {"null": "/dev/null", "pipe": "pipe to cat", "file": "tmpfs file"}
# The timed programs of a size, in the order they take their turns within a round.
PROGRAMS = {"sumc": "sumc", "floor": "floor", "touch": "floor+pages", "base": "baseline",
            "noop": "no-op"}


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int,
                    help="timed rounds per destination through the sizes before the verdicts "
                    "are looked at (default 6, the fewest for a 95%% interval)")
    ap.add_argument("--max-reps", type=int,
                    help="at most this many rounds while a goal has no verdict; later rounds "
                    "run only the programs of those goals (default 20, --quick 12)")
    ap.add_argument("--small-reps", type=int,
                    help="timed rounds of the one-line source and the no-op (default 300, "
                    "--quick 100); as many again at a time while their goal has no verdict")
    ap.add_argument("--max-small-reps", type=int,
                    help="at most this many one-line rounds (default 10 times --small-reps)")
    ap.add_argument("--sizes",
                    help="line counts besides the one-line source (default 1000,10000,100000)")
    ap.add_argument("--to",
                    help="destinations of standard output: null, pipe, file (default all; "
                    "null,pipe with --shapes)")
    ap.add_argument("--memory-lines", type=int,
                    help="also measure the memory of a source of this many two-byte lines "
                    "(default 500000; 0 skips it)")
    ap.add_argument("--quick", action="store_true",
                    help="100 one-line rounds, sizes 1000,10000, at most 12 rounds, no "
                    "memory case: about two minutes")
    ap.add_argument("--shapes", nargs="?", const="", metavar="KEYS",
                    help="time the shapes of source instead of the sizes (all, or the keys "
                    "given: " + ",".join(k for k, *_ in SHAPES) + "); with --quick, a few of "
                    "them at their smaller sizes. Destinations: --to, default null,pipe")
    ap.add_argument("--sumc", help="use this binary instead of building one")
    ap.add_argument("--baseline", metavar="REV",
                    help="also build sumc at this commit and time it in the same rounds")
    ap.add_argument("--sumc-run-reps", type=int,
                    help="runs per step of the sumc-run row (default 3; 0 skips the row)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    ap.add_argument("--no-strace", action="store_true",
                    help="skip counting the one-line source's writes with strace -c too")
    args = ap.parse_args()
    args.reps = args.reps or 6
    args.max_reps = max(args.reps, args.max_reps or (12 if args.quick else 20))
    args.small_reps = args.small_reps or (100 if args.quick else 300)
    args.max_small_reps = max(args.small_reps, args.max_small_reps or 10 * args.small_reps)
    if args.memory_lines is None:
        args.memory_lines = 0 if args.quick else 500000
    if args.sumc_run_reps is None:
        args.sumc_run_reps = 3
    sizes_arg = args.sizes or ("1000,10000" if args.quick else "1000,10000,100000")
    args.sizes = [1] + sorted({int(x) for x in sizes_arg.split(",") if int(x) > 1})
    args.shape_keys = [k for k in (args.shapes or "").split(",") if k]
    if any(k not in {key for key, *_ in SHAPES} for k in args.shape_keys):
        die("--shapes takes a list of " + ",".join(k for k, *_ in SHAPES))
    if args.shapes is not None and args.to is None:
        args.to = "null,pipe"
    args.to = args.to or "null,pipe,file"
    args.kinds = [k for k in args.to.split(",") if k]
    if not args.kinds or any(k not in DESTINATIONS for k in args.kinds):
        die(f"--to takes a list of {', '.join(DESTINATIONS)}")
    return args


def break_end(end):
    """Where sumc's allocator moves the break for a block ending at end: to the last page
    before the next 2 MiB boundary past end's page, or to end itself where that is not
    past it (src/core/mem/malloc.cpp)."""
    page_end = (end + SUMC_PAGE - 1) & ~(SUMC_PAGE - 1)
    ahead = (page_end & ~(HUGE - 1)) + HUGE - SUMC_PAGE
    return ahead if ahead > end else end


M64 = (1 << 64) - 1
OPERATORS = {b"=", b"+", b"-", b"print"}


def sumc_cuts(text):
    """The source's lines as sumc cuts them (at runs of newlines, only the first piece may be
    empty), each with its words (at runs of spaces, likewise)."""
    def cut(t, sep):
        pieces = t.split(sep)
        return [pieces[0]] + [x for x in pieces[1:] if x]
    return [(line, cut(line, b" ")) for line in cut(text, b"\n")]


def is_var(word):
    return word not in OPERATORS and not (word == b"" or word.isdigit())


def index_tag(name):
    """A stand-in for the name index's tag (src/lexer/vars/name_index.cpp), whose hash is keyed
    anew each run, so its slots cannot be known here: an unkeyed polynomial over the same words
    spreads these shapes' names as evenly, which is all the floor's page touches need."""
    padded = name + bytes(8 - len(name) % 8)
    h = 0
    for i in range(0, len(padded), 8):
        h = (h * 31 + int.from_bytes(padded[i:i + 8], "little")) & M64
    return ((h * 0x9E3779B97F4A7C15) & M64) >> 32


def used_bytes(blocks, cuts):
    """What sumc writes of each traced block, in the order of the trace: nothing of a line's
    block or of a word's (both are read where they lie in the text), the variable table only
    its filled entries, every other block whole."""
    n = len(cuts)
    used = [size for _, size in blocks]
    for i in range(n):
        used[3 + i] = 0
    at = 4 + n  # past the text, context, line list, lines and the word-list table
    for _, words in cuts:
        at += 1  # the word list itself, written whole
        for _ in words:
            used[at] = 0
            at += 1
    names = {w for _, words in cuts for w in words if is_var(w)}
    used[-1] = 16 * len(names)
    return used


def index_touches(cuts):
    """The names' index that sumc takes untraced past its last block: its size and the byte
    offsets within it that sumc writes (the head, the slots its names take, the found number
    of every variable token). None where there is no variable token, and so no index."""
    tokens = [w for _, words in cuts for w in words]
    var_at = [t for t, w in enumerate(tokens) if is_var(w)]
    if not var_at:
        return None
    slots, bits = 2, 1
    while slots < 2 * len(var_at):
        slots, bits = slots * 2, bits + 1
    mask, shift, taken, offsets = slots - 1, 32 - bits, set(), [0]
    for name in dict.fromkeys(tokens[t] for t in var_at):
        pos = index_tag(name) >> shift
        while pos in taken:
            pos = (pos + 1) & mask
        taken.add(pos)
        offsets.append(32 + 8 * pos)
    offsets += [32 + 8 * slots + 4 * t for t in var_at]
    return 32 + 8 * slots + 4 * len(tokens), offsets


def heap_steps(path, blocks, text):
    """sumc's heap as the floor+pages replays it: the break's growth and the pages touched,
    in the order of its blocks, as offsets from the start of the heap's 2 MiB range, then the
    names' index past the last block. Only the pages under what sumc writes of a block are
    touched (see used_bytes). Returns the number of pages and of brk calls (the first asks
    for the break)."""
    cuts = sumc_cuts(text)
    used = used_bytes(blocks, cuts)
    start = blocks[0][0] - blocks[0][1]
    origin = start - start % HUGE
    at, seen, steps, reach, grown = start, set(), [start % HUGE], start, 0

    def grow(end):
        nonlocal reach, grown
        if end > reach:
            reach = break_end(end)
            steps.append(GROW | (reach - origin))
            grown += 1

    def touch(first, last):
        for page in range((first - origin) // PAGE, (last - origin) // PAGE + 1):
            if page not in seen:
                seen.add(page)
                steps.append(page * PAGE)

    for i, (end, size) in enumerate(blocks):
        grow(end)
        if used[i]:
            touch(at, at + used[i] - 1)
        at += size
    index = index_touches(cuts)
    if index:
        size, offsets = index
        grow(at + (size + 7) // 8 * 8)
        for off in offsets:
            touch(at + off, at + off)
    with open(path, "wb") as f:
        f.write(struct.pack(f"<{len(steps)}Q", *steps))
    return len(seen), grown + 1


def prepare(args, sumc, base, floor, tmp, devnull):
    """For each size: the source and what prepare_source makes of it."""
    prepared, tracing = {}, True
    for n in args.sizes:
        src = os.path.join(tmp, f"src{n}.txt")
        make_source(src, n)
        prepared[n], tracing = prepare_source(sumc, base, floor, tmp, devnull, src,
                                              f"{n} lines", tracing, args.no_strace or n != 1)
    return prepared, tracing


def prepare_source(sumc, base, floor, tmp, devnull, src, what, tracing, no_strace=True):
    """sumc's recorded writes, the floor checked against sumc's output, the baseline's output
    compared with it, and one traced run for brk calls and page tables of sumc and of the
    floor that touches its pages. Returns the source's record and whether ptrace works."""
    size = os.path.getsize(src)
    tag = re.sub(r"\W+", "-", what)
    payloads = os.path.join(tmp, f"writes-{tag}.bin")
    log(f"{what}: recording the write calls")
    writes, nbytes = record(sumc, floor, src, payloads)
    log(f"{what}: checking the floor's output against sumc's")
    blocks = []
    want, got = digest([sumc, src], blocks), digest([floor, payloads])
    if want[2] != 0 or got[2] != 0 or want[:2] != got[:2]:
        die(f"{what}: floor output {got} differs from sumc's {want}")
    if not no_strace and shutil.which("strace"):
        counted = strace_count(sumc, src)
        if counted != writes:
            die(f"{what}: strace -c counts {counted} writes, the kernel {writes}")
        log(f"{what}: strace -c agrees: {counted} writes")
    with open(src, "rb") as f:
        text = f.read()
    lines = len(sumc_cuts(text))
    steps = os.path.join(tmp, f"heap-{tag}.bin")
    npages, nbrk = heap_steps(steps, blocks, text)
    del text
    p = {"size": size, "writes": writes, "nbytes": nbytes, "pages": npages, "brk": nbrk,
         "argv": {"sumc": [sumc, src], "floor": [floor, payloads]}}
    if len(blocks) > 4:
        p["argv"]["touch"] = [floor, "--touch", steps, payloads]
        got = digest(p["argv"]["touch"])
        if got[:2] != want[:2]:
            die(f"{what}: the page-touching floor's output {got} differs")
    if base:
        old = digest([base, src])
        p["base_same"] = old[:2] == want[:2]
        p["base_writes"] = old[1]
        if old[2] != 0:
            die(f"{what}: the baseline ended with status {old[2]}")
        if not p["base_same"]:
            log(f"{what}: the baseline's output differs from sumc's")
        p["argv"]["base"] = [base, src]
    log(f"{what}: counting brk calls and page tables")
    mem = traced(floor, [sumc, src], devnull) if tracing else None
    if mem is None:
        tracing = False
        mem = sampled([sumc, src], devnull)
    if "touch" in p["argv"]:
        p["touch_mem"] = traced(floor, p["argv"]["touch"], devnull) if tracing else \
            sampled(p["argv"]["touch"], devnull)
        # The split is fair only if the floor+pages grows the break as sumc does.
        if tracing and p["touch_mem"]["brk"] != mem["brk"]:
            die(f"{what}: floor+pages made {p['touch_mem']['brk']} brk calls, sumc "
                f"{mem['brk']}: bench/run.py's break_end or index_touches no longer follows "
                "sumc")
    # The first blocks are the text, the lexer context and the line list, then one
    # block per line, each reserving the rest of the file; the rest are dense.
    sizes = [b for _, b in blocks]
    text_block, line_blocks = sizes[0], sizes[3:3 + lines]
    p["memory"] = (len(sizes), text_block, sum(line_blocks),
                   sum(sizes) - text_block - sum(line_blocks), mem)
    return p, tracing


def measure_times(args, prepared, floor, devnull, out_file, base_commit):
    """Every program of a size takes its turn in each round. The sizes share their rounds,
    so that drift in the machine's speed does not bend the comparison between sizes; the
    one-line source has its own, many more, with the no-op beside it. After the first
    rounds, the programs of the goals without a verdict take more, until every goal has one
    or the rounds reach their bound."""
    big = [n for n in args.sizes if n > 1]
    results, runs = {}, {}
    with pinned() as pin:
        # The pipe's reader on the writer's CPU: with a CPU of its own, a run takes one of two
        # speeds, as the writer fills the pipe or wakes the reader on every write.
        dests = {k: destination(k, devnull, pin.cpu, out_file) for k in args.kinds}
        for k in args.kinds:
            pending = goals(args, prepared, [k], base_commit)
            phases = [
                ("the other sizes", [(n, name) for n in big for name in PROGRAMS
                                     if name in prepared[n]["argv"]],
                 args.reps, args.max_reps, 1),
                ("one-line source", [(1, name) for name in ("sumc", "floor", "noop")],
                 args.small_reps, args.max_small_reps, args.small_reps)]
            for what, cells, first, bound, step in phases:
                def take(cells, rounds):
                    take_rounds(floor, [([floor] if name == "noop" else
                                         prepared[n]["argv"][name], dests[k],
                                         runs.setdefault((n, name, k), []))
                                        for n, name in cells], rounds)
                    for n, name in cells:
                        results.setdefault((n, k), {})[name] = summary(runs[n, name, k])
                log(f"{DESTINATIONS[k]}: {what}, {first} timed rounds")
                take(cells, range(first))
                done = first
                mine = [g for g in pending
                        if all((c[0], c[2]) in cells for c in (g.a, g.b))]
                while done < bound:
                    unclear = [g for g in mine if g.measure(results) is None]
                    if not unclear:
                        break
                    need = [c for c in cells if any(c in ((g.a[0], g.a[2]), (g.b[0], g.b[2]))
                                                    for g in unclear)]
                    more = min(step, bound - done)
                    log(f"{DESTINATIONS[k]}: {len(unclear)} goal(s) without a verdict, "
                        f"{more} more round(s) of "
                        + ", ".join(f"{PROGRAMS[name]} at {n}" for n, name in need))
                    take(need, range(done, done + more))
                    done += more
    for (n, k), cell in results.items():
        # Every timed run made exactly the recorded writes.
        for name, r in cell.items():
            want = {"noop": 0, "base": prepared[n].get("base_writes")}.get(
                name, prepared[n]["writes"])
            if r["writes"] != {want}:
                die(f"{n} lines to {k}: {name} made {r['writes']} write calls, the "
                    f"recording {want}")
    return results, pin


def measure_memory_case(args, floor, sumc, tmp, devnull, tracing):
    src = os.path.join(tmp, "short.txt")
    with open(src, "wb") as f:
        f.write(b"x\n" * args.memory_lines)
    log(f"memory case: {args.memory_lines} two-byte lines")
    # "x" is no statement: the run ends with status 1 at the first line.
    mem = traced(floor, [sumc, src], devnull, expect=1) if tracing else None
    return mem or sampled([sumc, src], devnull)


def measure_sumc_run(args, sumc, tmp, prepared, floor=None):
    """Where sumc-run's CPU time goes at 1,000 and 10,000 lines, inside real runs of
    `sumc-run SOURCE`: a copy of the script whose sumc, and whose nasm and ld on the PATH, are
    each the floor's launcher around the real program, which reports that program's own
    user and system time; the rest of the run's total (its children included) is sumc-run
    itself. A text with the reason when it cannot run here."""
    runner = os.path.join(os.path.dirname(sumc), "sumc-run")
    if args.sumc_run_reps <= 0:
        return "skipped (--sumc-run-reps 0)"
    missing = [t for t in ("nasm", "ld") if not shutil.which(t)]
    if missing:
        return f"skipped: {' and '.join(missing)} not found (Debian's nasm and binutils)"
    if not os.access(runner, os.X_OK):
        return f"skipped: no sumc-run beside {sumc}"
    floor = floor or build_floor(tmp)
    here = os.path.join(tmp, "sumc-run-split")
    tools_dir = os.path.join(here, "bin")
    os.makedirs(tools_dir, exist_ok=True)
    shutil.copy(runner, os.path.join(here, "sumc-run"))
    package = os.path.join(os.path.dirname(os.path.realpath(runner)), "sumc_companions")
    if not os.path.exists(os.path.join(here, "sumc_companions")):
        os.symlink(package, os.path.join(here, "sumc_companions"))
    reports = {}
    for name, real, place in (("sumc", sumc, here), ("nasm", shutil.which("nasm"), tools_dir),
                              ("ld", shutil.which("ld"), tools_dir)):
        reports[name] = os.path.join(tmp, f"split-{name}.bin")
        wrapper = os.path.join(place, name)
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexec {shlex.quote(floor)} --run {shlex.quote(real)} "
                    f"\"$@\" 3>>{shlex.quote(reports[name])}\n")
        os.chmod(wrapper, 0o755)
    env = dict(os.environ, PATH=tools_dir + os.pathsep + os.environ.get("PATH", ""))
    rows, trace_ratio = {}, {}
    for n in (1000, 10000):
        src = os.path.join(tmp, f"src{n}.txt")
        if not os.path.exists(src):
            make_source(src, n)
        log(f"sumc-run: {n} lines, {args.sumc_run_reps} runs split into their steps")
        times = {name: [] for name in ("sumc", "reader", "nasm", "ld")}
        for _ in range(args.sumc_run_reps):
            for path in reports.values():
                open(path, "wb").close()
            pid = os.posix_spawn(os.path.join(here, "sumc-run"), [os.path.join(here, "sumc-run"),
                                 src], env, file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull,
                                                           os.O_WRONLY, 0)])
            _, status, ru = os.wait4(pid, 0)
            if os.waitstatus_to_exitcode(status) != 0:
                die(f"sumc-run {src} ended with status {os.waitstatus_to_exitcode(status)}")
            total = ru.ru_utime + ru.ru_stime
            for name, path in reports.items():
                with open(path, "rb") as f:
                    data = f.read()
                if len(data) != REPORT.size:
                    die(f"sumc-run's {name} ran {len(data) / REPORT.size:g} times, not once")
                ut, st = REPORT.unpack(data)[2:4]
                times[name].append((ut + st) / 1e6)
                total -= times[name][-1]
            times["reader"].append(total)
        rows[n] = {name: statistics.median(t) for name, t in times.items()}
        # The steps' and the trace's cost: whole runs of the plain run, --steps and --trace,
        # paired, interleaved.
        ratios = {"steps": [], "trace": []}
        with open(os.devnull, "wb") as null:
            for _ in range(args.sumc_run_reps):
                walls = []
                for mode in ([], ["--steps"], ["--trace"]):
                    began = time.monotonic()
                    subprocess.run([runner, *mode, src], stdout=null, check=True)
                    walls.append(time.monotonic() - began)
                ratios["steps"].append(walls[1] / walls[0])
                ratios["trace"].append(walls[2] / walls[1])
        trace_ratio[n] = {k: (statistics.median(r), min(r), max(r)) for k, r in ratios.items()}
    rows["trace"] = trace_ratio
    return rows


# ---------------------------------------------------------------- printing

def header(*columns):
    """A table's header, its (name, width) columns right-aligned, and a rule under it."""
    text = " ".join(f"{name:>{width}}" for name, width in columns)
    print(text)
    print("-" * len(text))


def ratio_line(label, a, b):
    (exec_, exec_in), (fork, fork_in) = paired(a, b), paired(a, b, "fork")
    return (f"{'':>7} {'':>11} {'ratio':>6} {len(ratios(a, b)):>6} {exec_:10.3f} {fork:10.3f} "
            f"{a['min'] / b['min']:10.3f}   {label}  (95%: exec {spread(exec_in)}, "
            f"fork {spread(fork_in)})")


def report_times(args, prepared, results, pin, base_commit):
    print("\n" + textwrap.fill(
        f"Medians of the timed runs, per destination: at least {args.small_reps} rounds for "
        f"the one-line source, at least {args.reps} through all the other sizes, more (to "
        f"{args.max_small_reps} and {args.max_reps}) for the programs of a goal without a "
        f"verdict; all on CPU {pin.cpu}, cat too.", 92))
    print("""exec: from just before the exec to the exit; fork: from just before the fork, as a shell
starts a command. fastest: the quickest run's exec time. ratio: the median of the ratios of
the rounds both programs ran in, then the interval that holds the true median with 95%
probability (n/a under 6 rounds); under fastest, the ratio of the quickest runs.
floor: a static program that makes sumc's recorded write calls (same count, same bytes,
checked) from a file mapped in memory, to the same destination.
floor+pages: the floor that first grows its break with sumc's brk calls and writes a byte to
each page sumc's heap touches, laid out as sumc's heap (same brk calls, page faults and page
tables).
no-op: the same static program exiting at once: the start-up cost of a process.""")
    if base_commit:
        print(f"baseline: sumc built from commit {base_commit}, in the same rounds.")
    header(("lines", 7), ("to", 11), ("run", 6), ("rounds", 6), ("exec ms", 10),
           ("fork ms", 10), ("fastest", 10), ("user ms", 9), ("sys ms", 9), ("us/line", 8),
           ("minflt/line", 11))
    for n in args.sizes:
        p = prepared[n]
        for k in args.kinds:
            cell = results[n, k]
            for name, r in cell.items():
                print(f"{n:>7} {DESTINATIONS[k]:>11} {PROGRAMS[name][:6]:>6} "
                      f"{len(r['runs']):>6} "
                      f"{r['wall'] * 1e3:10.3f} {r['fork'] * 1e3:10.3f} {r['min'] * 1e3:10.3f} "
                      f"{r['user'] * 1e3:9.2f} {r['sys'] * 1e3:9.2f} "
                      f"{r['wall'] / n * 1e6:8.2f} {r['minflt'] / n:11.2f}")
            print(ratio_line("sumc / floor", cell["sumc"], cell["floor"]))
            if "touch" in cell:
                print(ratio_line("floor+pages / floor", cell["touch"], cell["floor"]))
            if "base" in cell:
                print(ratio_line("baseline / floor", cell["base"], cell["floor"]))
                print(ratio_line(f"sumc / baseline {base_commit}", cell["sumc"], cell["base"]))
            if "noop" in cell:
                print(ratio_line("sumc / no-op", cell["sumc"], cell["noop"]))
        # The heap starts past the binary's own data, so a binary of another size prints
        # other addresses, and a digit more or less is a write more or less.
        same = "" if "base_same" not in p else "; the baseline's output is the same" \
            if p["base_same"] else f"; the baseline's differs ({p['base_writes']} writes)"
        print(f"{'':>7} {p['writes']} writes ({p['writes'] / n:.1f} per line), "
              f"{p['nbytes']} bytes out{same}")


def report_split(args, prepared, results, tracing):
    """How far sumc is from the floor, split into what growing and touching its heap costs
    (the floor+pages) and the rest, its own code between the writes."""
    big = [n for n in args.sizes if n > 1]
    if not big:
        return
    print("""
Where the rest goes: sumc / floor = (floor+pages / floor) x (sumc / floor+pages), each the
median of the rounds' ratios (so the product is close to, not exactly, the first column),
and under each its 95% interval. pages: what growing and touching sumc's heap adds; rest:
sumc's own work between its writes.""")
    header(("lines", 7), ("to", 11), ("sumc/floor", 11), ("pages", 11), ("rest", 11),
           ("minflt/line sumc", 17), ("floor+pages", 12), ("PTE MiB sumc", 13),
           ("floor+pages", 12))
    for n in big:
        p = prepared[n]
        for k in args.kinds:
            c = results[n, k]
            split = [paired(c["sumc"], c["floor"]), paired(c["touch"], c["floor"]),
                     paired(c["sumc"], c["touch"])]
            print(f"{n:>7} {DESTINATIONS[k]:>11} "
                  + " ".join(f"{m:11.3f}" for m, _ in split) + " "
                  f"{c['sumc']['minflt'] / n:17.2f} {c['touch']['minflt'] / n:12.2f} "
                  f"{p['memory'][4]['pte'] / 2**20:13.1f} {p['touch_mem']['pte'] / 2**20:12.1f}")
            print(f"{'':>7} {'':>11} " + " ".join(f"{spread(i):>11}" for _, i in split))
        brk = f"; {p['touch_mem']['brk']} brk calls, as sumc" if tracing else ""
        print(f"{'':>7} {p['pages']} pages touched ({p['pages'] / n:.2f} per line){brk}")


def report_memory(args, prepared, results, tracing):
    how = "ptrace: counted at every brk, page tables read at the exit stop" if tracing \
        else "no ptrace here: brk calls not counted, page tables sampled every ms"
    print(f"""
Calls and memory of one run of sumc ({how}).
blocks: served requests, from the allocation trace. heap: the address space the trace's
blocks span; every line's block reserves the rest of the file, every word's the rest of its
line; none of them is written. RSS: peak resident set. PTE: page tables at exit (VmPTE), not part of RSS.""")
    header(("lines", 7), ("src B", 9), ("blocks", 8), ("brk", 6), ("brk/block", 10),
           ("minflt", 8), ("heap GiB", 9), ("RSS MiB", 8), ("PTE MiB", 8),
           ("RSS+PTE B/line", 14))
    for n in args.sizes:
        count, text, reserved, dense, mem = prepared[n]["memory"]
        heap = (text + reserved + dense) / 2**30
        brk = "n/a" if mem["brk"] is None else str(mem["brk"])
        per = "n/a" if mem["brk"] is None else f"{mem['brk'] / count:.4f}"
        rss = results[n, args.kinds[0]]["sumc"]["rss"]
        print(f"{n:>7} {prepared[n]['size']:>9} {count:>8} {brk:>6} {per:>10} "
              f"{mem['minflt']:>8} {heap:9.2f} {rss / 2**20:8.1f} {mem['pte'] / 2**20:8.1f} "
              f"{(rss + mem['pte']) / n:14.0f}")


def report_memory_case(args, mem):
    size = 2 * args.memory_lines
    print(f"\nmemory of a {size}-byte source of {args.memory_lines} lines \"x\" (the parse "
          f"takes all its memory before the first line fails):\n"
          f"  peak RSS {mem['hwm'] / 2**20:.0f} MiB, page tables {mem['pte'] / 2**20:.0f}"
          f" MiB: {(mem['hwm'] + mem['pte']) / args.memory_lines:.0f} bytes per line; "
          f"{mem['minflt']} minor faults")


def report_sumc_run(rows, reps):
    print("\nsumc-run: CPU time (user + system, medians of "
          f"{reps} runs) of the steps of `sumc-run SOURCE`.")
    if isinstance(rows, str):
        print(f"  {rows}")
        return
    print("Each inside a real `sumc-run SOURCE`: sumc, nasm and ld their own time; reader: the "
          "rest of\nthe run's total, sumc-run itself (with the shell and launcher that "
          "measure the others).")
    header(("lines", 7), ("sumc ms", 9), ("reader ms", 10), ("nasm ms", 9), ("ld ms", 8),
           ("total", 9))
    trace = rows.pop("trace", {})
    for n, r in rows.items():
        total = sum(r.values())
        shares = "  ".join(f"{name} {v / total:.0%}" for name, v in r.items())
        print(f"{n:>7} {r['sumc'] * 1e3:9.1f} {r['reader'] * 1e3:10.1f} {r['nasm'] * 1e3:9.1f} "
              f"{r['ld'] * 1e3:8.1f} {total * 1e3:9.1f}   {shares}")
    for key, what, limit in (("steps", "sumc-run --steps / sumc-run", 1.2),
                             ("trace", "sumc-run --trace / --steps", 1.5)):
        if trace:
            print(f"\n{what}, wall time of whole runs, paired and interleaved (goal: at most "
                  f"{limit}):")
        for n, ratio in trace.items():
            med, lo, hi = ratio[key]
            verdict = "met" if hi <= limit else "not met" if lo > limit else "unclear"
            print(f"{n:>7} lines: {med:.3f} (min {lo:.3f}, max {hi:.3f}) {verdict}")


def report_goals(args, prepared, results, tracing, base_commit):
    print("\ngoals (on the median of the rounds' ratios; a verdict only where the whole 95% "
          "interval\nof that median lies on one side of the limit):")

    def verdict(text, value, limit):
        print(f"  {'met    ' if value <= limit else 'NOT met'} {text}: {value:.3f} "
              f"(at most {limit})")

    def timed_goal(g):
        g.measure(results)
        said = {True: "met    ", False: "NOT met", None: "too noisy for a verdict:"}
        print(f"  {said[g.verdict()]} {g.text}: {g.median:.3f}, 95% {spread(g.interval)} "
              f"(at most {g.limit}; {g.rounds} rounds)")

    by_text = {g.text: g for g in goals(args, prepared, args.kinds, base_commit)}
    scaled = [g for g in by_text.values() if g.a[0] == 100000 and g.b[0] == 10000]
    for g in by_text.values():
        if g.a[0] > 1 and g not in scaled:
            timed_goal(g)
    for g in scaled:
        k = g.a[1]
        timed_goal(g)
        floor_wall = {n: results[n, k]["floor"]["wall"] for n in (10000, 100000)}
        print(f"          for scale: the write calls grow "
              f"{prepared[100000]['writes'] / prepared[10000]['writes']:.3f} times, the "
              f"floor's time {floor_wall[100000] / floor_wall[10000]:.3f} times")
    if tracing:
        for n in args.sizes:
            count, text, reserved, dense, mem = prepared[n]["memory"]
            if n >= 10000:
                verdict(f"brk calls per block at {n} lines", mem["brk"] / count, 0.01)
                spanned = (text + reserved + dense) / HUGE
                print(f"          for scale: the heap spans {spanned:.0f} ranges of 2 MiB, "
                      "and the break stops short of each one the heap has not reached")
    else:
        print("  (brk calls per block: not counted without ptrace)")
    for g in by_text.values():
        if g.a[0] == 1:
            timed_goal(g)
            one = results[1, g.a[1]]
            print(f"          for scale: the one-line source's write floor / static no-op: "
                  f"{paired(one['floor'], one['noop'])[0]:.3f}")


# ---------------------------------------------------------------- shapes

def renamed(text, name):
    """text with every one-letter name replaced by name(letter)."""
    return "\n".join(" ".join(name(w) if len(w) == 1 and w.isalpha() else w
                              for w in line.split(" ")) for line in text.split("\n"))


def shape_source(key, n, seed=20240601):
    """The source of shape key at size n (lines, or operands for the one-line shape)."""
    if key == "few":
        return random_assignments(n, seed)
    if key == "distinct":
        return "".join(f"v{i} = v{i - 1} + {i}\n" for i in range(1, n + 1))
    if key in ("end4k", "end32k", "start4k"):
        long = (4096 if key != "end32k" else 32768) - 1
        name = (lambda c: "q" * long + c) if key.startswith("end") else (lambda c: c + "q" * long)
        return renamed(random_assignments(n, seed), name)
    if key == "operands":
        return "x = " + " + ".join(chr(97 + i % 26) if i % 2 else str(i) for i in range(n)) + "\n"
    if key == "empty":
        return random_assignments(n // 2, seed).replace("\n", "\n\n")
    if key == "spaces":
        rnd = random.Random(seed)
        return "".join(" ".join(w + " " * rnd.randint(0, 7) for w in line.split(" ")) + "\n"
                       for line in random_assignments(n, seed).splitlines())
    raise KeyError(key)


# (key, what, sizes, sizes with --quick, goal on sumc / floor+pages)
SHAPES = [
    ("few", "a few names reused", (10000, 100000), (10000,), 1.05),
    ("distinct", "a new name on every line", (10000, 30000, 100000), (10000,), 1.05),
    ("end4k", "names of 4 KiB that differ at their end", (1000, 10000), (1000,), 1.05),
    ("end32k", "names of 32 KiB that differ at their end", (1000,), (), 1.10),
    ("start4k", "names of 4 KiB that differ at their start", (1000,), (1000,), 1.05),
    ("operands", "one line of N operands", (10000, 200000), (10000,), 1.05),
    ("empty", "every other line empty", (100000,), (), 1.05),
    ("spaces", "runs of up to 8 spaces after every word", (100000,), (), 1.05),
]
LONG_NAMES = {"end4k", "end32k", "start4k"}


def shape_goals(prepared, kinds, base_commit):
    """sumc / floor+pages at most the shape's limit at 10,000 lines or operands and more, and
    at every size for the long names (whose 1,000 lines are 10 MB and more); sumc at most
    the baseline's time on every cell."""
    out = []
    for (key, n), p in prepared.items():
        what, limit = p["shape"]
        for k in kinds:
            cell = (key, n)
            if n >= 10000 or key in LONG_NAMES:
                out.append(goal(f"{what}, {n:,}, {DESTINATIONS[k]}: sumc / floor+pages",
                                (cell, k, "sumc"), (cell, k, "touch"), limit))
            if base_commit:
                out.append(goal(f"{what}, {n:,}, {DESTINATIONS[k]}: sumc / {base_commit}",
                                (cell, k, "sumc"), (cell, k, "base"), 1.0))
    return out


def run_shapes(args, sumc, base, base_commit, floor, tmp, devnull):
    """Every shape at its sizes: prepared as the sizes are, then timed in shared rounds,
    more rounds for the cells of goals without a verdict, up to --max-reps."""
    prepared, tracing = {}, True
    for key, what, sizes, quick, limit in SHAPES:
        if args.shape_keys and key not in args.shape_keys:
            continue
        for n in (quick if args.quick else sizes):
            src = os.path.join(tmp, f"{key}{n}.txt")
            with open(src, "w") as f:
                f.write(shape_source(key, n))
            p, tracing = prepare_source(sumc, base, floor, tmp, devnull, src,
                                        f"{key} {n}", tracing)
            p["shape"] = (what, limit)
            prepared[key, n] = p
    results, runs = {}, {}
    programs = [name for name in PROGRAMS if name != "noop"]
    with pinned() as pin:
        # The pipe's reader on the writer's CPU: otherwise a run takes one of two speeds, as
        # the writer fills the pipe or wakes the reader on every write.
        dests = {k: destination(k, devnull, pin.cpu, args.out_file) for k in args.kinds}
        for k in args.kinds:
            cells = [(c, name) for c in prepared for name in programs
                     if name in prepared[c]["argv"]]

            def take(cells, rounds):
                take_rounds(floor, [(prepared[c]["argv"][name], dests[k],
                                     runs.setdefault((c, name, k), [])) for c, name in cells],
                            rounds)
                for c, name in cells:
                    results.setdefault((c, k), {})[name] = summary(runs[c, name, k])
            log(f"shapes to {DESTINATIONS[k]}: {args.reps} timed rounds")
            take(cells, range(args.reps))
            done, mine = args.reps, shape_goals(prepared, [k], base_commit)
            while done < args.max_reps:
                unclear = [g for g in mine if g.measure(results) is None]
                if not unclear:
                    break
                need = sorted({(g.a[0], g.a[2]) for g in unclear} |
                              {(g.b[0], g.b[2]) for g in unclear})
                log(f"shapes to {DESTINATIONS[k]}: {len(unclear)} goal(s) without a verdict, "
                    f"round {done + 1}")
                take(need, range(done, done + 1))
                done += 1
    for (c, k), cell in results.items():
        for name, r in cell.items():
            want = prepared[c]["base_writes"] if name == "base" else prepared[c]["writes"]
            if r["writes"] != {want}:
                die(f"{c} to {k}: {name} made {r['writes']} write calls, the recording {want}")
    return prepared, results, pin


def report_shapes(args, prepared, results, pin, base_commit):
    print(f"""
Shapes of source, each timed beside the write floor and the floor+pages made from its own
run, all on CPU {pin.cpu} (a pipe's reader, cat, on the same CPU); medians of the rounds, each
ratio the median of the rounds' ratios with its 95% interval. floor: sumc's write calls
replayed; floor+pages: those beside sumc's brk calls and page touches (its traced blocks and
the names' index past them); own work: sumc / floor+pages, what sumc does between its
writes.""")
    if base_commit:
        print(f"baseline: sumc built from commit {base_commit}, in the same rounds.")
    for k in args.kinds:
        print(f"\nto {DESTINATIONS[k]}:")
        header(("shape", 42), ("n", 7), ("rounds", 6), ("sumc ms", 10), ("floor ms", 10),
               ("+pages ms", 10), ("sumc/floor+pages (95%)", 24), ("pages/floor", 11),
               ("sumc/base (95%)", 22))
        for c, p in prepared.items():
            cell = results[c, k]
            own, own_in = paired(cell["sumc"], cell["touch"])
            pages = paired(cell["touch"], cell["floor"])[0]
            base = ""
            if "base" in cell:
                m, i = paired(cell["sumc"], cell["base"])
                base = f"{m:.3f} ({spread(i)})"
            print(f"{p['shape'][0]:>42} {c[1]:>7} {len(cell['sumc']['runs']):>6} "
                  f"{cell['sumc']['wall'] * 1e3:10.1f} {cell['floor']['wall'] * 1e3:10.1f} "
                  f"{cell['touch']['wall'] * 1e3:10.1f} "
                  f"{f'{own:.3f} ({spread(own_in)})':>24} {pages:11.3f} {base:>22}")
        print("\nwhere sumc's time goes (shares of its median time: its writes, the floor; its "
              "heap's brk\ncalls and page faults, floor+pages less floor; its own work, sumc "
              "less floor+pages):")
        for c, p in prepared.items():
            cell = results[c, k]
            t, f, tp = (cell[x]["wall"] for x in ("sumc", "floor", "touch"))
            print(f"{p['shape'][0]:>42} {c[1]:>7}   writes {f / t:6.1%}   pages "
                  f"{(tp - f) / t:6.1%}   own work {(t - tp) / t:6.1%}")
    print("\ngoals (a verdict only where the whole 95% interval lies on one side of the limit; "
          "on the\npipe, none where sumc seems faster than the replay of its own writes):")
    missed, unclear = [], []
    for g in shape_goals(prepared, args.kinds, base_commit):
        verdict = g.measure(results)
        short = f"{g.a[0][0]} {g.a[0][1]} {g.a[1]}" + (" vs base" if g.b[2] == "base" else "")
        cell = results[g.a[0], g.a[1]]
        if g.a[1] == "pipe" and paired(cell["sumc"], cell["floor"])[1] and \
                paired(cell["sumc"], cell["floor"])[1][1] < 1:
            print(f"  cannot judge {g.text}: sumc / floor below 1 in the whole interval")
            unclear.append(short)
            continue
        said = {True: "met    ", False: "NOT met", None: "too noisy for a verdict:"}[verdict]
        print(f"  {said} {g.text}: {g.median:.3f}, 95% {spread(g.interval)} (at most "
              f"{g.limit}; {g.rounds} rounds)")
        if verdict is False:
            missed.append(short)
        elif verdict is None:
            unclear.append(short)
    print("\nverdict: " + ("every goal met" if not missed and not unclear else
                           "; ".join(filter(None, [
                               "missed: " + ", ".join(missed) if missed else "",
                               "no verdict: " + ", ".join(unclear) if unclear else ""]))))


def main():
    args = parse_args()
    t_begin = time.monotonic()
    fix_addresses()
    sys.stdout.reconfigure(line_buffering=True)
    print("command:  " + shlex.join(sys.argv))
    for line in machine():
        print(line)
    sumc, tree = (os.path.abspath(args.sumc), "given") if args.sumc else build_sumc()
    print(f"sumc:     {sumc} ({tree})")
    tmp = tempfile.mkdtemp(prefix="sumc-bench-")
    out_dir, out_fs = tmpfs_dir(tmp)
    out_file = os.path.join(out_dir, f"sumc-bench-{os.getpid()}.out")
    if "file" in args.kinds:
        print(f"file:     {out_file} ({out_fs})")
    try:
        base, base_commit = build_baseline(args.baseline, tmp) if args.baseline else (None, None)
        if base:
            print(f"baseline: {base} (commit {base_commit})")
        floor = build_floor(tmp)
        devnull = os.open(os.devnull, os.O_WRONLY)
        args.out_file = out_file
        if args.shapes is not None:
            shaped = run_shapes(args, sumc, base, base_commit, floor, tmp, devnull)
            report_shapes(args, *shaped, base_commit)
            sumc_run = measure_sumc_run(args, sumc, tmp, {}, floor)
            report_sumc_run(sumc_run, args.sumc_run_reps)
            print(f"\ntotal time of the benchmark: {time.monotonic() - t_begin:.0f} s")
            return
        prepared, tracing = prepare(args, sumc, base, floor, tmp, devnull)
        results, pin = measure_times(args, prepared, floor, devnull, out_file, base_commit)
        mem_case = measure_memory_case(args, floor, sumc, tmp, devnull, tracing) \
            if args.memory_lines else None
        sumc_run = measure_sumc_run(args, sumc, tmp, prepared, floor)

        report_times(args, prepared, results, pin, base_commit)
        report_split(args, prepared, results, tracing)
        report_memory(args, prepared, results, tracing)
        if mem_case:
            report_memory_case(args, mem_case)
        report_sumc_run(sumc_run, args.sumc_run_reps)
        report_goals(args, prepared, results, tracing, base_commit)
        print(f"\ntotal time of the benchmark: {time.monotonic() - t_begin:.0f} s")
    finally:
        if os.path.exists(out_file):
            os.unlink(out_file)
        if args.keep:
            log(f"kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
