#!/usr/bin/env python3
"""What the machine code costs: sumc-run --listing against --steps, and the answer of
POST /api/run (which now carries every instruction's bytes and address) against a
baseline's.

Usage: bench/listing.py [--build DIR] [--baseline DIR] [--sizes 1000,10000] [--rounds N]

DIR is a build's src directory holding sumc-run and sumc-explore (default: this tree's
build/release/src). For each size, a source of random assignments over a..z: --rounds
times, one run of sumc-run --listing and one of sumc-run --steps in turn, and their
paired ratio (goal: a median of at most 1.5). With --baseline, the answer for the same
source from this build's sumc-explore and the baseline's, in turn: each answer's size
and the medians of their round trips.
"""
import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from sumc_test.sources import random_assignments  # noqa: E402

GOAL = 1.5  # --listing against --steps


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


class Explore:
    def __init__(self, path):
        self.proc = subprocess.Popen([path, "--port", "0", "--time-limit", "120"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        m = re.match(rb"http://([0-9.]+):([0-9]+)/", self.proc.stdout.readline())
        if not m:
            self.close()
            sys.exit(f"bench: {path} printed no address")
        self.host, self.port = m[1].decode(), int(m[2])

    def post(self, body):
        """The round trip and the answer's size, on a connection of its own (a kept one
        would be closed while the runs of sumc-run take their time)."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=300)
        start = time.perf_counter()
        conn.request("POST", "/api/run", body, {"Content-Type": "application/json"})
        r = conn.getresponse()
        data = r.read()
        took = time.perf_counter() - start
        conn.close()
        if r.status != 200 or not json.loads(data)["ran"]:
            sys.exit(f"bench: an answer did not run: {r.status} {data[:200]!r}")
        return took, len(data)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release", "src"))
    ap.add_argument("--baseline", help="a baseline build's src directory")
    ap.add_argument("--sizes", default="1000,10000")
    ap.add_argument("--rounds", type=int, default=11)
    args = ap.parse_args()
    run = os.path.join(args.build, "sumc-run")
    servers = {}
    if args.baseline:
        servers = {"this": Explore(os.path.join(args.build, "sumc-explore")),
                   "baseline": Explore(os.path.join(args.baseline, "sumc-explore"))}
    try:
        with tempfile.TemporaryDirectory(prefix="sumc-bench-listing.") as tmp:
            for lines in map(int, args.sizes.split(",")):
                text = random_assignments(lines, 1)
                path = os.path.join(tmp, f"{lines}.sumc")
                with open(path, "w", encoding="ascii") as f:
                    f.write(text)
                listed, stepped = [], []
                for _ in range(args.rounds):
                    listed.append(timed([run, "--listing", path]))
                    stepped.append(timed([run, "--steps", path]))
                ratios = [a / b for a, b in zip(listed, stepped)]
                ratio = statistics.median(ratios)
                print(f"{lines} lines: --listing {statistics.median(listed) * 1000:.0f} ms, "
                      f"--steps {statistics.median(stepped) * 1000:.0f} ms, paired ratio "
                      f"{ratio:.2f} ({min(ratios):.2f}-{max(ratios):.2f}), goal at most "
                      f"{GOAL}: {'met' if ratio <= GOAL else 'missed'}")
                if servers:
                    body = json.dumps({"source": text})
                    trips = {name: [] for name in servers}
                    sizes = {}
                    for _ in range(args.rounds):
                        for name, server in servers.items():
                            took, sizes[name] = server.post(body)
                            trips[name].append(took)
                    this, base = sizes["this"], sizes["baseline"]
                    print(f"{lines} lines: the answer {this} bytes against the baseline's "
                          f"{base} ({this / base:.3f} times); round trip "
                          f"{statistics.median(trips['this']) * 1000:.0f} ms against "
                          f"{statistics.median(trips['baseline']) * 1000:.0f} ms")
    finally:
        for server in servers.values():
            server.close()


if __name__ == "__main__":
    main()
