#!/usr/bin/env python3
"""Benchmark of sumc against the cost of its own write calls.

Usage: bench/run.py [options]   (bench/run.py --help lists them; --quick for a short run)

Builds sumc (release preset) and bench/floor.c, generates seeded sources of assignments
over the 26 names a..z, and times sumc beside the write floor, a static program that
replays sumc's exact sequence of write calls (same count, same bytes, checked), with
standard output on /dev/null, on a pipe read by cat and on a file on tmpfs. Beside the
times: write calls, brk calls and minor faults per line, peak RSS and page-table size.
Needs python3, gcc, cmake with ninja; strace only for an optional cross-check. brk calls
and page tables are read through ptrace; where the machine refuses it, page tables are
sampled from /proc instead and brk calls are left out, which the output says.
"""

import argparse
import ctypes
import hashlib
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
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAMES = "abcdefghijklmnopqrstuvwxyz"
PAGE = os.sysconf("SC_PAGE_SIZE")
ADDR_NO_RANDOMIZE = 0x0040000
TRACE = re.compile(rb"\[MALLOC\] INFO new address: \d+ allocated (\d+) bytes\n")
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


def build_sumc():
    """The release preset's binary; a private tests-off tree when the preset cannot configure
    (the tests are not needed here and may be mid-edit)."""
    steps = [
        (["cmake", "--preset", "release"], ["cmake", "--build", "--preset", "release",
                                           "--target", "sumc"], "build/release"),
        (["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build/bench"), "-G", "Ninja",
          "-DCMAKE_BUILD_TYPE=Release", "-DSUMC_BUILD_TESTS=OFF"],
         ["cmake", "--build", os.path.join(ROOT, "build/bench"), "--target", "sumc"],
         "build/bench"),
    ]
    for configure, build, tree in steps:
        for cmd in (configure, build):
            done = subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            if done.returncode != 0:
                log(f"{shlex.join(cmd)} failed:\n{done.stdout[-2000:]}")
                break
        else:
            return os.path.join(ROOT, tree, "src", "sumc"), tree
    die("could not build sumc")


def build_floor(tmp):
    exe = os.path.join(tmp, "floor")
    cmd = ["gcc", "-O2", "-static", "-nostdlib", "-fno-builtin", "-ffreestanding",
           "-fno-stack-protector", "-o", exe, os.path.join(ROOT, "bench", "floor.c")]
    if subprocess.run(cmd).returncode != 0:
        die("could not build bench/floor.c")
    return exe


# ---------------------------------------------------------------- sources

def make_source(path, lines, seed=20240601):
    rnd = random.Random(seed)
    out = []
    for _ in range(lines):
        words = [rnd.choice(NAMES), "="]
        for k in range(rnd.randint(1, 4)):
            if k:
                words.append(rnd.choice("+-"))
            words.append(rnd.choice(NAMES) if rnd.random() < 0.6 else str(rnd.randint(0, 999)))
        out.append(" ".join(words))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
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
    block sizes of the allocation trace are appended to sizes when it is given."""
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
                sizes.extend(int(x) for x in TRACE.findall(data, 0, cut))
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
    one batch (32 pages). The reader of a pipe gets a CPU of its own, as it has in a
    pipeline on an idle machine."""

    def __enter__(self):
        self.saved = os.sched_getaffinity(0)
        self.cpu = max(self.saved)
        others = sorted(self.saved - {self.cpu})
        self.other = others[-1] if others else None
        os.sched_setaffinity(0, {self.cpu})
        return self

    def __exit__(self, *exc):
        os.sched_setaffinity(0, self.saved)


def interleaved(floor, commands, reps):
    """Take the (argv, destination) pairs in turn, reps rounds, so that drift in the
    machine's speed hits all of them alike. Per command: median wall/fork/user/sys, fastest
    wall, largest RSS and minor-fault count, and the set of write counts seen."""
    runs = [[] for _ in commands]
    for _ in range(reps):
        for (argv, dest), out in zip(commands, runs):
            out.append(timed(floor, argv, dest))
    summary = []
    for rs in runs:
        r = {k: statistics.median(x[k] for x in rs) for k in ("wall", "fork", "user", "sys")}
        r["min"] = min(x["wall"] for x in rs)
        r["rss"] = max(x["rss"] for x in rs)
        r["minflt"] = max(x["minflt"] for x in rs)
        r["writes"] = {x["writes"] for x in rs}
        r["runs"] = rs
        summary.append(r)
    return summary


def paired(a, b, key="wall"):
    """Median over the rounds of a's time over b's in the same round: the two ran next to
    each other, so a drift in the machine's speed cancels out."""
    return statistics.median(x[key] / y[key] for x, y in zip(a["runs"], b["runs"]))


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


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, help="timed runs per size and destination (default 3)")
    ap.add_argument("--small-reps", type=int,
                    help="timed runs of the one-line source and the no-op (default 300)")
    ap.add_argument("--sizes",
                    help="line counts besides the one-line source (default 1000,10000,100000)")
    ap.add_argument("--to", default="null,pipe,file",
                    help="destinations of standard output: null, pipe, file (default all)")
    ap.add_argument("--memory-lines", type=int,
                    help="also measure the memory of a source of this many two-byte lines "
                    "(default 500000; 0 skips it)")
    ap.add_argument("--quick", action="store_true",
                    help="100 one-line rounds, sizes 1000,10000, no memory case: about a "
                    "minute")
    ap.add_argument("--sumc", help="use this binary instead of building one")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    ap.add_argument("--no-strace", action="store_true",
                    help="skip counting the one-line source's writes with strace -c too")
    args = ap.parse_args()
    quick = args.quick
    reps = args.reps or 3
    small_reps = args.small_reps or (100 if quick else 300)
    memory_lines = args.memory_lines if args.memory_lines is not None else \
        (0 if quick else 500000)
    sizes_arg = args.sizes or ("1000,10000" if quick else "1000,10000,100000")
    sizes = [1] + sorted({int(x) for x in sizes_arg.split(",") if int(x) > 1})
    kinds = [k for k in args.to.split(",") if k]
    if not kinds or any(k not in DESTINATIONS for k in kinds):
        die(f"--to takes a list of {', '.join(DESTINATIONS)}")
    t_begin = time.monotonic()
    fix_addresses()

    sys.stdout.reconfigure(line_buffering=True)
    print("command:  " + shlex.join(sys.argv))
    for line in machine():
        print(line)
    if args.sumc:
        sumc, tree = os.path.abspath(args.sumc), "given"
    else:
        sumc, tree = build_sumc()
    print(f"sumc:     {sumc} ({tree})")
    tmp = tempfile.mkdtemp(prefix="sumc-bench-")
    out_dir, out_fs = tmpfs_dir(tmp)
    out_file = os.path.join(out_dir, f"sumc-bench-{os.getpid()}.out")
    if "file" in kinds:
        print(f"file:     {out_file} ({out_fs})")
    try:
        floor = build_floor(tmp)
        devnull = os.open(os.devnull, os.O_WRONLY)
        rows, memory, prepared = {}, {}, {}
        tracing = True
        for n in sizes:
            src = os.path.join(tmp, f"src{n}.txt")
            size = make_source(src, n)
            payloads = os.path.join(tmp, f"writes{n}.bin")
            log(f"{n} lines: recording the write calls")
            writes, nbytes = record(sumc, floor, src, payloads)
            log(f"{n} lines: checking the floor's output against sumc's")
            blocks = []
            want, got = digest([sumc, src], blocks), digest([floor, payloads])
            if want[2] != 0 or got[2] != 0 or want[:2] != got[:2]:
                die(f"{n} lines: floor output {got} differs from sumc's {want}")
            if not args.no_strace and n == 1 and shutil.which("strace"):
                counted = strace_count(sumc, src)
                if counted != writes:
                    die(f"{n} lines: strace -c counts {counted} writes, the kernel {writes}")
                log(f"{n} lines: strace -c agrees: {counted} writes")
            log(f"{n} lines: counting brk calls and page tables")
            mem = traced(floor, [sumc, src], devnull) if tracing else None
            if mem is None:
                tracing = False
                mem = sampled([sumc, src], devnull)
            # The first blocks are the text, the lexer context and the line list, then one
            # block per line, each reserving the rest of the file; the rest are dense.
            text, lines = blocks[0], blocks[3:3 + n]
            memory[n] = (len(blocks), text, sum(lines), sum(blocks) - text - sum(lines), mem)
            prepared[n] = (size, writes, nbytes, [[sumc, src], [floor, payloads]])

        # The sizes share their rounds, so that drift in the machine's speed does not bend
        # the comparison between sizes; the one-line source has its own, many more.
        big = [n for n in sizes if n > 1]
        results_of = {}
        with pinned() as pin:
            dests = {k: destination(k, devnull, pin.other, out_file) for k in kinds}
            for k in kinds:
                log(f"{DESTINATIONS[k]}: {len(big)} sizes, {reps} timed rounds")
                flat = interleaved(floor, [(c, dests[k]) for n in big for c in prepared[n][3]],
                                   reps)
                for i, n in enumerate(big):
                    results_of[n, k] = flat[2 * i:2 * i + 2]
                log(f"{DESTINATIONS[k]}: one-line source, {small_reps} timed rounds")
                results_of[1, k] = interleaved(
                    floor, [(c, dests[k]) for c in prepared[1][3] + [[floor]]], small_reps)
        for n in sizes:
            size, writes, nbytes, _ = prepared[n]
            for k in kinds:
                results = results_of[n, k]
                # Every timed run, sumc's and the floor's, made exactly the recorded writes.
                if results[0]["writes"] != {writes} or results[1]["writes"] != {writes}:
                    die(f"{n} lines to {k}: the timed runs made {results[0]['writes']} and "
                        f"{results[1]['writes']} write calls, the recording {writes}")
            rows[n] = (size, writes, nbytes)

        print(f"""
Medians of the timed runs: {small_reps} rounds for the one-line source, {reps} rounds
through all the other sizes, per destination; all on CPU {pin.cpu} (cat on CPU {pin.other}).
exec: from just before the exec to the exit; fork: from just before the fork, as a shell
starts a command. fastest: the quickest run's exec time. ratio: sumc / floor (and for
the one-line source, sumc / no-op), the median of the rounds' ratios; under fastest, the
ratio of the quickest runs.
floor: a static program that makes sumc's recorded write calls (same count, same bytes,
checked) from a file mapped in memory, to the same destination.
no-op: the same static program exiting at once: the start-up cost of a process.""")
        hdr = (f"{'lines':>7} {'to':>11} {'run':>6} {'exec ms':>10} {'fork ms':>10} "
               f"{'fastest':>10} {'user ms':>9} {'sys ms':>9} {'us/line':>8} "
               f"{'minflt/line':>11}")
        print(hdr)
        print("-" * len(hdr))
        for n in sizes:
            size, writes, nbytes = rows[n]
            for k in kinds:
                results = results_of[n, k]
                for name, r in zip(["sumc", "floor", "no-op"], results):
                    print(f"{n:>7} {DESTINATIONS[k]:>11} {name:>6} {r['wall'] * 1e3:10.3f} "
                          f"{r['fork'] * 1e3:10.3f} {r['min'] * 1e3:10.3f} "
                          f"{r['user'] * 1e3:9.2f} {r['sys'] * 1e3:9.2f} "
                          f"{r['wall'] / n * 1e6:8.2f} {r['minflt'] / n:11.2f}")
                s, f = results[0], results[1]
                print(f"{'':>7} {'':>11} {'ratio':>6} {paired(s, f):10.3f} "
                      f"{paired(s, f, 'fork'):10.3f} {s['min'] / f['min']:10.3f}")
                if n == 1:
                    z = results[2]
                    print(f"{'':>7} {'':>11} {'ratio':>6} {paired(s, z):10.3f} "
                          f"{paired(s, z, 'fork'):10.3f} {s['min'] / z['min']:10.3f}"
                          "   sumc / no-op")
            print(f"{'':>7} {writes} writes ({writes / n:.1f} per line), {nbytes} bytes out")

        how = "ptrace: counted at every brk, page tables read at the exit stop" if tracing \
            else "no ptrace here: brk calls not counted, page tables sampled every ms"
        print(f"""
Calls and memory of one run of sumc ({how}).
blocks: served requests, from the allocation trace. heap: the address space the trace's
blocks span; every line's block reserves the rest of the file and its copy touches one page
of it. RSS: peak resident set. PTE: page tables at exit (VmPTE), not part of RSS.""")
        hdr = (f"{'lines':>7} {'src B':>9} {'blocks':>8} {'brk':>6} {'brk/block':>10} "
               f"{'minflt':>8} {'heap GiB':>9} {'RSS MiB':>8} {'PTE MiB':>8} "
               f"{'RSS+PTE B/line':>14}")
        print(hdr)
        print("-" * len(hdr))
        for n, (count, text, reserved, dense, mem) in memory.items():
            heap = (text + reserved + dense) / 2**30
            brk = "n/a" if mem["brk"] is None else str(mem["brk"])
            per = "n/a" if mem["brk"] is None else f"{mem['brk'] / count:.4f}"
            rss = results_of[n, kinds[0]][0]["rss"]
            print(f"{n:>7} {rows[n][0]:>9} {count:>8} {brk:>6} {per:>10} {mem['minflt']:>8} "
                  f"{heap:9.2f} {rss / 2**20:8.1f} {mem['pte'] / 2**20:8.1f} "
                  f"{(rss + mem['pte']) / n:14.0f}")

        if memory_lines:
            src = os.path.join(tmp, "short.txt")
            with open(src, "wb") as f:
                f.write(b"x\n" * memory_lines)
            log(f"memory case: {memory_lines} two-byte lines")
            # "x" is no statement: the run ends with status 1 at the first line.
            mem = traced(floor, [sumc, src], devnull, expect=1) if tracing else None
            mem = mem or sampled([sumc, src], devnull)
            size = 2 * memory_lines
            print(f"\nmemory of a {size}-byte source of {memory_lines} lines \"x\" (the parse "
                  f"takes all its memory before the first line fails):\n"
                  f"  peak RSS {mem['hwm'] / 2**20:.0f} MiB, page tables {mem['pte'] / 2**20:.0f}"
                  f" MiB: {(mem['hwm'] + mem['pte']) / memory_lines:.0f} bytes per line; "
                  f"{mem['minflt']} minor faults")

        print("\ngoals (on the medians):")

        def goal(text, value, limit):
            verdict = "met    " if value <= limit else "NOT met"
            print(f"  {verdict} {text}: {value:.3f} (at most {limit})")
        for k in kinds:
            wall = {n: results_of[n, k][0]["wall"] for n in sizes}
            floor_wall = {n: results_of[n, k][1]["wall"] for n in sizes}
            if 100000 in rows:
                goal(f"sumc / write floor at 100,000 lines, {DESTINATIONS[k]}",
                     paired(*results_of[100000, k][:2]), 1.05)
            if 10000 in rows and 100000 in rows:
                goal(f"time(100,000 lines) / time(10,000 lines), {DESTINATIONS[k]}",
                     wall[100000] / wall[10000], 11)
                print(f"          for scale: the write calls grow "
                      f"{rows[100000][1] / rows[10000][1]:.3f} times, the floor's time "
                      f"{floor_wall[100000] / floor_wall[10000]:.3f} times")
        if tracing:
            for n, (count, text, reserved, dense, mem) in memory.items():
                if n >= 10000:
                    goal(f"brk calls per block at {n} lines", mem["brk"] / count, 0.01)
                    spanned = (text + reserved + dense) / (2 << 20)
                    print(f"          for scale: the heap spans {spanned:.0f} ranges of 2 MiB, "
                          "and the break stops short of each one the heap has not reached")
        else:
            print("  (brk calls per block: not counted without ptrace)")
        k = kinds[0]
        one = results_of[1, k]
        goal(f"one-line source / static no-op, {DESTINATIONS[k]}", paired(one[0], one[2]), 2)
        print(f"          for scale: the one-line source's write floor / static no-op: "
              f"{paired(one[1], one[2]):.3f}")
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
