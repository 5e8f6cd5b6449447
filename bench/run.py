#!/usr/bin/env python3
"""Benchmark of sumc against the cost of its own write calls.

Usage: bench/run.py [options]   (bench/run.py --help lists them)

Builds sumc (release preset) and bench/floor.c, generates seeded sources of assignments
over the 26 names a..z, and for every size prints wall, user and system time, time per
line, write calls per line and peak RSS per line, beside the write floor: a static program
that replays sumc's exact sequence of write calls (same count, same bytes) to /dev/null.
Needs python3, gcc, cmake with ninja; strace only for an optional cross-check.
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
REPORT = struct.Struct("<6q")  # wall_ns, utime_us, stime_us, maxrss_kb, status, writes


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


def timed(floor, argv, devnull):
    """One run through the floor's launcher, so the child's peak RSS is its own."""
    r, w = os.pipe()
    pid = spawn([floor, "--run"] + argv, devnull, [(os.POSIX_SPAWN_DUP2, w, 3)])
    os.close(w)
    with os.fdopen(r, "rb") as f:
        data = f.read()
    _, status = os.waitpid(pid, 0)
    if status != 0 or len(data) != REPORT.size:
        die(f"launcher failed on {argv}")
    wall_ns, ut, st, rss, child, writes = REPORT.unpack(data)
    if child != 0:
        die(f"{argv} ended with wait status {child}")
    return {"wall": wall_ns / 1e9, "user": ut / 1e6, "sys": st / 1e6, "rss": rss * 1024,
            "writes": writes}


class pinned:
    """Timed runs on one CPU: a short child then wakes its parent on the same CPU instead of
    paying a cross-CPU wake-up, and the kernel's per-CPU RSS counters stay exact to within
    one batch (32 pages)."""

    def __enter__(self):
        self.saved = os.sched_getaffinity(0)
        self.cpu = max(self.saved)
        os.sched_setaffinity(0, {self.cpu})
        return self

    def __exit__(self, *exc):
        os.sched_setaffinity(0, self.saved)


def interleaved(floor, commands, devnull, reps):
    """Take the commands in turn, reps rounds, so that drift in the machine's speed hits all
    of them alike. Per command: median wall/user/sys, fastest wall, largest RSS, and the set
    of write counts seen."""
    runs = [[] for _ in commands]
    for _ in range(reps):
        for argv, out in zip(commands, runs):
            out.append(timed(floor, argv, devnull))
    summary = []
    for rs in runs:
        r = {k: statistics.median(x[k] for x in rs) for k in ("wall", "user", "sys")}
        r["min"] = min(x["wall"] for x in rs)
        r["rss"] = max(x["rss"] for x in rs)
        r["writes"] = {x["writes"] for x in rs}
        summary.append(r)
    return summary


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
    u = platform.uname()
    return [f"cpu:      {model}",
            f"cores:    {os.cpu_count()} online",
            f"kernel:   {u.system} {u.release} {u.version} {u.machine}",
            f"page:     {PAGE} bytes",
            "runs:     address randomisation off (the trace prints heap addresses)"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=5, help="timed runs per size (default 5)")
    ap.add_argument("--small-reps", type=int, default=300,
                    help="timed runs of the one-line source and the no-op (default 300)")
    ap.add_argument("--sizes", default="1000,10000,100000",
                    help="line counts besides the one-line source (default 1000,10000,100000)")
    ap.add_argument("--sumc", help="use this binary instead of building one")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    ap.add_argument("--no-strace", action="store_true",
                    help="skip counting the one-line source's writes with strace -c too")
    args = ap.parse_args()
    sizes = [1] + sorted({int(x) for x in args.sizes.split(",") if int(x) > 1})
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
    try:
        floor = build_floor(tmp)
        devnull = os.open(os.devnull, os.O_WRONLY)
        rows, memory = {}, {}
        prepared = {}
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
            # The first blocks are the text, the lexer context and the line list, then one
            # block per line, each reserving the rest of the file; the rest are dense.
            text, lines = blocks[0], blocks[3:3 + n]
            memory[n] = (len(blocks), text, sum(lines), sum(blocks) - text - sum(lines))
            prepared[n] = (size, writes, nbytes, [[sumc, src], [floor, payloads]])

        # The sizes share their rounds, so that drift in the machine's speed does not bend
        # the comparison between sizes; the one-line source has its own, many more.
        big = [n for n in sizes if n > 1]
        with pinned() as pin:
            log(f"{len(big)} sizes: {args.reps} timed rounds")
            flat = interleaved(floor, [c for n in big for c in prepared[n][3]], devnull,
                               args.reps)
            log(f"one-line source: {args.small_reps} timed rounds")
            small = interleaved(floor, prepared[1][3] + [[floor]], devnull, args.small_reps)
        results_of = {1: small}
        for i, n in enumerate(big):
            results_of[n] = flat[2 * i:2 * i + 2]
        for n in sizes:
            size, writes, nbytes, _ = prepared[n]
            results = results_of[n]
            # Every timed run, sumc's and the floor's, made exactly the recorded write calls.
            if results[0]["writes"] != {writes} or results[1]["writes"] != {writes}:
                die(f"{n} lines: the timed runs made {results[0]['writes']} and "
                    f"{results[1]['writes']} write calls, the recording {writes}")
            rows[n] = (size, writes, nbytes, results)

        print(f"""
Medians of the timed runs: {args.small_reps} rounds for the one-line source, {args.reps} rounds
through all the other sizes; all on CPU {pin.cpu}, standard output on /dev/null.
fastest: the quickest run. RSS: the child's peak resident set from wait4, the largest
of the runs; the kernel counts it to within 128 KiB. user/sys come from tick sampling
and mean little below a few ms.
floor: a static program that makes sumc's recorded write calls (same count, same bytes,
checked) from a file mapped in memory; its RSS is mostly that file.
no-op: the same static program exiting at once: the start-up cost of a process.""")

        hdr = (f"{'lines':>7} {'src B':>8} {'run':>6} {'wall ms':>10} {'fastest':>10} "
               f"{'user ms':>9} {'sys ms':>9} {'us/line':>8} {'writes/line':>11} "
               f"{'RSS KiB':>8} {'RSS B/line':>10}")
        print(hdr)
        print("-" * len(hdr))
        for n, (size, writes, nbytes, results) in rows.items():
            names = ["sumc", "floor", "no-op"]
            for name, r in zip(names, results):
                w = writes if name != "no-op" else 0
                print(f"{n:>7} {size:>8} {name:>6} {r['wall'] * 1e3:10.3f} {r['min'] * 1e3:10.3f} "
                      f"{r['user'] * 1e3:9.2f} {r['sys'] * 1e3:9.2f} {r['wall'] / n * 1e6:8.2f} "
                      f"{w / n:11.2f} {r['rss'] / 1024:8.0f} {r['rss'] / n:10.0f}")
            s, f = results[0], results[1]
            print(f"{'':>7} {'':>8} {'ratio':>6} {s['wall'] / f['wall']:10.3f} "
                  f"{s['min'] / f['min']:10.3f}   sumc / floor; {writes} writes, "
                  f"{nbytes} bytes out")
            if n == 1:
                z = results[2]
                print(f"{'':>7} {'':>8} {'ratio':>6} {s['wall'] / z['wall']:10.3f} "
                      f"{s['min'] / z['min']:10.3f}   sumc / no-op")

        print("\nmemory, from the allocation trace: every line's block reserves the rest of the "
              "file and\nits copy touches one page of it; the text block and the other blocks "
              "(word lists,\nword copies, token arrays, tables) are dense.")
        print(f"{'lines':>7} {'blocks':>8} {'heap GiB':>9} {'text KiB':>9} {'other KiB':>10} "
              f"{'other B/line':>12} {'RSS KiB':>9} {'RSS / (pages + text + other)':>28}")
        for n, (count, text, reserved, dense) in memory.items():
            if n == 1:
                continue
            rss = rows[n][3][0]["rss"]
            heap = (text + reserved + dense) / 2**30
            print(f"{n:>7} {count:>8} {heap:9.2f} {text / 1024:9.0f} {dense / 1024:10.0f} "
                  f"{dense / n:12.0f} {rss / 1024:9.0f} "
                  f"{rss / (n * PAGE + text + dense):28.3f}")

        print("\ngoals (on the medians):")

        def goal(text, value, limit):
            verdict = "met    " if value <= limit else "NOT met"
            print(f"  {verdict} {text}: {value:.3f} (at most {limit})")
        wall = {n: row[3][0]["wall"] for n, row in rows.items()}
        floor_wall = {n: row[3][1]["wall"] for n, row in rows.items()}
        if 10000 in rows and 100000 in rows:
            goal("time(100,000 lines) / time(10,000 lines)", wall[100000] / wall[10000], 11)
            print(f"          for scale: the write calls grow {rows[100000][1] / rows[10000][1]:.3f}"
                  f" times, the floor's time {floor_wall[100000] / floor_wall[10000]:.3f} times")
        if 100000 in rows:
            goal("sumc / write floor at 100,000 lines", wall[100000] / floor_wall[100000], 1.3)
        goal("one-line source / static no-op", wall[1] / rows[1][3][2]["wall"], 2)
        print(f"          for scale: the one-line source's write floor / static no-op: "
              f"{floor_wall[1] / rows[1][3][2]['wall']:.3f}")
        for n, (size, _, _, results) in rows.items():
            if n > 1:
                goal(f"peak RSS / ({n} pages + twice the {size}-byte file)",
                     results[0]["rss"] / (n * PAGE + 2 * size), 1.0)
        print(f"\ntotal time of the benchmark: {time.monotonic() - t_begin:.0f} s")
    finally:
        if args.keep:
            log(f"kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
