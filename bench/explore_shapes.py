#!/usr/bin/env python3
"""sumc-explore's round trip of POST /api/run against sumc-run --steps, on each shape of
source that bench/run.py --shapes times sumc on.

Usage: bench/explore_shapes.py [--explore PATH] [--baseline PATH] [--rounds N]
                               [--shapes KEYS] [--lines N]

For each shape (bench/run.py's, at --lines lines or operands, 10,000 by default, or at the
most that fit in the server's body limit), a round is: the answer's round trip on one kept
connection, then sumc-run --steps on the same source, both from PATH's directory (default:
this tree's release build); with --baseline (the sumc-explore of another build, such as
0927e8b's), the same two from there, in the same round. The order within a round turns
from round to round (A B A B, then B A B A). It prints each median, the median of the
rounds' ratios with its 95% interval, and the answer's size. The goal: the round trip at
most 1.25 times sumc-run --steps, paired; a verdict only where the whole interval lies on
one side. Needs python3, nasm and ld.
"""
import argparse
import http.client
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import run as sumc_bench  # noqa: E402  (the shapes and the paired statistics)

GOAL = 1.25  # the round trip against sumc-run --steps
MAX_BODY = 256 * 1024  # the server's limit on a request's body
WARM_UP = 2


def die(msg):
    sys.exit(f"bench: {msg}")


def body_of(text, page=True):
    """The body the page sends: without the instructions' bytes, which it asks for only
    while it shows them (a server that predates that field gets the source alone)."""
    return json.dumps({"source": text, **({"bytes": False} if page else {})}).encode()


def sized(key, lines):
    """(n, text) of shape key at the largest n up to lines whose body the server takes."""
    lo, hi = 1, lines
    if len(body_of(sumc_bench.shape_source(key, hi))) <= MAX_BODY:
        return hi, sumc_bench.shape_source(key, hi)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if len(body_of(sumc_bench.shape_source(key, mid))) <= MAX_BODY:
            lo = mid
        else:
            hi = mid - 1
    return lo, sumc_bench.shape_source(key, lo)


class Server:
    """A sumc-explore on a free port, and the sumc-run beside it."""

    def __init__(self, explore, tmp):
        self.runner = os.path.join(os.path.dirname(explore), "sumc-run")
        self.tmp = tmp
        self.proc = subprocess.Popen([explore, "--port", "0"], stdout=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=tmp))
        m = re.fullmatch(rb"http://([0-9.]+):([0-9]+)/\n", self.proc.stdout.readline())
        if not m:
            self.close()
            die(f"{explore} did not print its URL")
        self.conn = http.client.HTTPConnection(m[1].decode(), int(m[2]), timeout=120)
        self.page = self.post(body_of("a = 1\n"))[0] != 400

    def post(self, body):
        self.conn.request("POST", "/api/run", body, {"Content-Type": "application/json"})
        resp = self.conn.getresponse()
        return resp.status, resp.read()

    def trip(self, text):
        """(seconds, size) of one answer to text, asked as the page asks."""
        body = body_of(text, self.page)
        start = time.perf_counter()
        status, data = self.post(body)
        took = time.perf_counter() - start
        if status != 200:
            die(f"HTTP {status}: {data[:300]!r}")
        return took, len(data)

    def steps(self, path):
        start = time.perf_counter()
        done = subprocess.run([self.runner, "--steps", path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=self.tmp))
        took = time.perf_counter() - start
        # A failed run is no measure of sumc-run --steps.
        if done.returncode != 0:
            die(f"sumc-run --steps exited {done.returncode}: {done.stderr[-300:]!r}")
        return took

    def close(self):
        if getattr(self, "conn", None):
            self.conn.close()
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(60)


def measure(servers, text, path, rounds):
    """For each server, its trips, steps and answer sizes, round by round."""
    got = {name: {"trip": [], "steps": [], "size": None} for name in servers}
    for name, server in servers.items():
        for _ in range(WARM_UP):
            server.trip(text)
    names = list(servers)
    for r in range(rounds):
        for name in (names if r % 2 == 0 else names[::-1]):
            server, row = servers[name], got[name]
            took, row["size"] = server.trip(text)
            row["trip"].append(took)
            row["steps"].append(server.steps(path))
    return got


def verdict(iv, limit):
    if iv is None:
        return "too few rounds for a verdict"
    if iv[1] <= limit:
        return "met"
    if iv[0] > limit:
        return "NOT met"
    return "too noisy for a verdict"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--explore", type=sumc_bench.program,
                    default=os.path.join(ROOT, "build", "release", "src", "sumc-explore"))
    ap.add_argument("--baseline", type=sumc_bench.program, metavar="PATH",
                    help="the sumc-explore of another build")
    ap.add_argument("--rounds", type=sumc_bench.rounds, default=7)
    ap.add_argument("--lines", type=int, default=10000)
    ap.add_argument("--shapes", default="", metavar="KEYS",
                    help="the shapes' keys, comma-separated (default: all): "
                    + ",".join(k for k, *_ in sumc_bench.SHAPES))
    args = ap.parse_args()
    keys = [k for k in args.shapes.split(",") if k] or [k for k, *_ in sumc_bench.SHAPES]
    known = {k: what for k, what, *_ in sumc_bench.SHAPES}
    if any(k not in known for k in keys):
        die("--shapes takes keys among " + ",".join(known))
    for tool in ("nasm", "ld"):
        if shutil.which(tool) is None:
            die(f"{tool} not found")
    work = tempfile.mkdtemp(prefix="sumc-bench-shapes-")
    servers = {}
    try:
        for name, explore in (("tree", args.explore), ("base", args.baseline)):
            if explore:
                tmp = os.path.join(work, name)
                os.mkdir(tmp)
                servers[name] = Server(os.path.abspath(explore), tmp)
        print(f"POST /api/run against sumc-run --steps, {args.rounds} rounds, interleaved; "
              f"tree: {args.explore}" + (f"; base: {args.baseline}" if args.baseline else ""))
        print("ratios: medians of the rounds' ratios, with their 95% intervals")
        head = (f"{'shape':>42} {'n':>6} {'':>4} {'trip ms':>8} {'--steps ms':>10} "
                f"{'trip/--steps (95%)':>22} {'answer B':>11}")
        print(head)
        print("-" * len(head))
        goals = []
        for key in keys:
            n, text = sized(key, args.lines)
            path = os.path.join(work, f"{key}.sumc")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            got = measure(servers, text, path, args.rounds)
            for name, row in got.items():
                med, iv = sumc_bench.median_interval([t / s for t, s in zip(row["trip"], row["steps"])])
                print(f"{known[key]:>42} {n:>6} {name:>4} "
                      f"{statistics.median(row['trip']) * 1000:>8.1f} "
                      f"{statistics.median(row['steps']) * 1000:>10.1f} "
                      f"{med:>8.3f} ({sumc_bench.spread(iv):>11}) {row['size']:>11,}")
                if name == "tree":
                    goals.append((known[key], n, med, iv))
            if "base" in got:
                t, b = got["tree"], got["base"]
                med, iv = sumc_bench.median_interval([x / y for x, y in zip(t["trip"], b["trip"])])
                print(f"{'':>42} {'':>6} tree/base: trip {med:.3f} ({sumc_bench.spread(iv)}), "
                      f"answer {t['size'] / b['size']:.3f}")
        print(f"\ngoal: the round trip at most {GOAL} times sumc-run --steps")
        for what, n, med, iv in goals:
            print(f"  {verdict(iv, GOAL):<24} {what}, {n:,}: {med:.3f} "
                  f"({sumc_bench.spread(iv)})")
    finally:
        for server in servers.values():
            server.close()
        left = [f for name in servers for f in os.listdir(os.path.join(work, name))]
        shutil.rmtree(work, ignore_errors=True)
        if left:
            die(f"left in TMPDIR: {left}")


if __name__ == "__main__":
    main()
