#!/usr/bin/env python3
"""Benchmark of sumc-explore's POST /api/run: the round trip of one source, as the page
makes it.

Usage: bench/explore.py [--explore PATH] [--against PATH [--page-body]] [--requests N]
                        [--lines N] [--seed N] [--against-steps N]

Starts sumc-explore --port 0 (PATH, else one built from this tree with the release
settings in a temporary directory), sends a source of --lines assignments over the 26
names a..z --requests times, one after another, and prints the median and the 95th
percentile of the round trip: on one kept connection, as a browser sends them, and with a
new connection for each. Every answer must have run. The goal is a median of at most
40 ms on one connection. Then, with --against-steps N, N requests interleaved with N runs
of the sumc-run beside it with --steps on the same source, and their paired ratios: the
answer is held to at most 1.25 times that run. With --against PATH, a second sumc-explore
(another build, the baseline) answers too, the two in turn on kept connections (A B A B),
and the medians of each and of their paired ratios are printed; --page-body asks A as its
page asks by default, without the instructions' bytes (a field B need not know).
Needs python3, cmake with ninja, nasm and ld.
"""
import argparse
import http.client
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAMES = "abcdefghijklmnopqrstuvwxyz"
GOAL_MS = 40
STEPS_GOAL = 1.25  # the answer's round trip against sumc-run --steps on the same source
WARM_UP = 10


def die(msg):
    sys.exit(f"bench: {msg}")


def build(where):
    for argv in (["cmake", "-S", ROOT, "-B", where, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                  "-DSUMC_BUILD_TESTS=OFF"], ["cmake", "--build", where]):
        p = subprocess.run(argv, capture_output=True)
        if p.returncode:
            die(f"{' '.join(argv)} failed:\n{p.stdout.decode()}{p.stderr.decode()}")
    return os.path.join(where, "src", "sumc-explore")


def source(lines, seed):
    rng = random.Random(seed)
    rows = []
    for k in range(lines):
        target = NAMES[k % len(NAMES)]
        terms = [str(rng.randint(0, 1000)) if rng.random() < 0.4 or k == 0
                 else NAMES[rng.randrange(min(k, len(NAMES)))] for _ in range(rng.randint(1, 5))]
        ops = [rng.choice("+-") for _ in terms[1:]]
        rows.append(f"{target} = {terms[0]}" + "".join(f" {o} {t}" for o, t in zip(ops, terms[1:])))
    return "\n".join(rows) + "\n"


def percentile(samples, p):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, round(p / 100 * (len(ordered) - 1)))]


def ask(conn, body):
    """One request on conn, whose answer must have run. A server that ended the kept
    connection without saying so is asked again on a new one, as a browser would."""
    try:
        resp = send(conn, body)
    except (BrokenPipeError, ConnectionResetError, http.client.RemoteDisconnected):
        conn.close()
        resp = send(conn, body)
    data = resp.read()
    if resp.status != 200 or not json.loads(data)["ran"]:
        die(f"an answer did not run: HTTP {resp.status} {data[:300]!r}")


def send(conn, body):
    conn.request("POST", "/api/run", body, {"Content-Type": "application/json"})
    return conn.getresponse()


def timed(host, port, body, count, keep):
    times = []
    conn = None
    for _ in range(count):
        start = time.perf_counter()
        if conn is None:
            conn = http.client.HTTPConnection(host, port, timeout=60)
        ask(conn, body)
        times.append(time.perf_counter() - start)
        if not keep:
            conn.close()
            conn = None
    if conn is not None:
        conn.close()
    return times


def start(explore, tmp):
    """A sumc-explore on a port of its own, and its host and port."""
    server = subprocess.Popen([explore, "--port", "0"], stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=tmp))
    m = re.fullmatch(rb"http://([0-9.]+):([0-9]+)/\n", server.stdout.readline())
    if not m:
        server.kill()
        server.wait()
        die(f"{explore} did not print its URL")
    return server, m[1].decode(), int(m[2])


def stop(server):
    server.send_signal(signal.SIGINT)
    server.wait(60)


def paired(a, b, bodies, count):
    """Round trips of A and B in turn, each on its own kept connection with its own body:
    their medians in ms and the median of the ratios A/B, pair by pair."""
    conns = [http.client.HTTPConnection(host, port, timeout=60) for host, port in (a, b)]
    try:
        for conn, body in zip(conns, bodies):  # warmed up alike
            for _ in range(WARM_UP):
                ask(conn, body)
        trips = ([], [])
        for _ in range(count):
            for conn, body, times in zip(conns, bodies, trips):
                begin = time.perf_counter()
                ask(conn, body)
                times.append(time.perf_counter() - begin)
    finally:
        for conn in conns:
            conn.close()
    ratios = [x / y for x, y in zip(*trips)]
    return (statistics.median(trips[0]) * 1000, statistics.median(trips[1]) * 1000,
            statistics.median(ratios), min(ratios), max(ratios))


def against_steps(host, port, body, text, runner, count, tmp):
    """Paired ratios of a request's round trip to a run of sumc-run --steps, interleaved;
    the source is kept beside tmp, which must end empty."""
    path = os.path.join(os.path.dirname(tmp), "steps.sumc")
    with open(path, "w", encoding="ascii") as f:
        f.write(text)
    ratios, trips, runs = [], [], []
    conn = http.client.HTTPConnection(host, port, timeout=120)
    try:
        for _ in range(count):
            start = time.perf_counter()
            ask(conn, body)
            trips.append(time.perf_counter() - start)
            start = time.perf_counter()
            subprocess.run([runner, "--steps", path], stdout=subprocess.DEVNULL, check=True,
                           env=dict(os.environ, TMPDIR=tmp))
            runs.append(time.perf_counter() - start)
            ratios.append(trips[-1] / runs[-1])
    finally:
        conn.close()
    return statistics.median(trips), statistics.median(runs), ratios


def alone(host, port, body, text, explore, tmp, args):
    """The round trip of one server: on a kept and on new connections, then against
    sumc-run --steps when asked."""
    timed(host, port, body, WARM_UP, keep=True)
    print(f"POST /api/run, {args.lines}-line source, {args.requests} requests one "
          f"after another, on {len(os.sched_getaffinity(0))} CPUs")
    print(f"{'connection':<16} {'median ms':>10} {'p95 ms':>8} {'min ms':>8}")
    medians = {}
    for name, keep in (("kept", True), ("new each", False)):
        t = [s * 1000 for s in timed(host, port, body, args.requests, keep)]
        medians[name] = statistics.median(t)
        print(f"{name:<16} {medians[name]:>10.1f} {percentile(t, 95):>8.1f} "
              f"{min(t):>8.1f}")
    met = "met" if medians["kept"] <= GOAL_MS else "missed"
    print(f"goal: median at most {GOAL_MS} ms on a kept connection: {met}")
    if args.against_steps:
        runner = os.path.join(os.path.dirname(explore), "sumc-run")
        trip, run, ratios = against_steps(host, port, body, text, runner,
                                          args.against_steps, tmp)
        ratio = statistics.median(ratios)
        print(f"answer {trip * 1000:.1f} ms against sumc-run --steps {run * 1000:.1f} ms, "
              f"paired ratio {ratio:.2f} ({min(ratios):.2f}-{max(ratios):.2f}); "
              f"goal at most {STEPS_GOAL}: {'met' if ratio <= STEPS_GOAL else 'missed'}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--explore", help="the sumc-explore to measure (default: build one)")
    ap.add_argument("--against", metavar="PATH",
                    help="another sumc-explore, answering in turn with the first")
    ap.add_argument("--page-body", action="store_true",
                    help='with --against: A is asked with "bytes": false, as its page asks')
    ap.add_argument("--requests", type=int, default=200)
    ap.add_argument("--lines", type=int, default=20)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--against-steps", type=int, default=0, metavar="N",
                    help="N requests paired with N runs of sumc-run --steps")
    args = ap.parse_args()
    for tool in ("nasm", "ld"):
        if shutil.which(tool) is None:
            die(f"{tool} not found")
    work = tempfile.mkdtemp(prefix="sumc-bench-explore-")
    try:
        explore = args.explore or build(os.path.join(work, "build"))
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        server, host, port = start(explore, tmp)
        try:
            text = source(args.lines, args.seed)
            body = json.dumps({"source": text})
            if args.against:
                other, *b = start(args.against, tmp)
                try:
                    # As the page asks by default, without the bytes: only A knows the field.
                    mine = json.dumps({"source": text, "bytes": False}) if args.page_body else body
                    a_ms, b_ms, ratio, low, high = paired((host, port), b, (mine, body),
                                                          args.requests)
                finally:
                    stop(other)
                print(f"POST /api/run, {args.lines}-line source, {args.requests} requests each, "
                      f"A and B in turn on kept connections")
                print(f"A {explore}: median {a_ms:.2f} ms\nB {args.against}: median "
                      f"{b_ms:.2f} ms\nA/B paired: median {ratio:.3f} ({low:.2f}-{high:.2f})")
            else:
                alone(host, port, body, text, explore, tmp, args)
        finally:
            stop(server)
        if os.listdir(tmp):
            die(f"left in TMPDIR: {os.listdir(tmp)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
