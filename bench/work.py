#!/usr/bin/env python3
"""The answer of POST /api/run with and without "explain": its size and round trip.

Usage: bench/work.py [--explore PATH] [--baseline PATH] [--sizes 1000,10000] [--rounds N]

Starts the sumc-explore at PATH (default: the one in build/release) and, with
--baseline, a second one (say, a build of an earlier commit, which knows no "explain"),
and sends each a source of random assignments over a..z of each size: in every round one
request without "explain", one with it, and the baseline's plain one, in turn. Prints the
median round trip and the answer's size in bytes of each; the work's share of the answer.
"""
import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from sumc_test.sources import random_assignments  # noqa: E402


class Explore:
    def __init__(self, path):
        self.proc = subprocess.Popen([path, "--port", "0", "--time-limit", "60"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        m = re.match(rb"http://([0-9.]+):([0-9]+)/", self.proc.stdout.readline())
        if not m:
            self.close()
            sys.exit(f"bench: {path} printed no address")
        self.conn = http.client.HTTPConnection(m[1].decode(), int(m[2]), timeout=120)

    def post(self, body):
        start = time.perf_counter()
        self.conn.request("POST", "/api/run", body, {"Content-Type": "application/json"})
        r = self.conn.getresponse()
        data = r.read()
        took = time.perf_counter() - start
        if r.status != 200:
            sys.exit(f"bench: status {r.status}: {data[:200]!r}")
        return took, data

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--explore", default=os.path.join(ROOT, "build", "release", "src",
                                                      "sumc-explore"))
    ap.add_argument("--baseline")
    ap.add_argument("--sizes", default="1000,10000")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    servers = {"plain": Explore(args.explore)}
    servers["explain"] = servers["plain"]
    if args.baseline:
        servers["baseline"] = Explore(args.baseline)
    try:
        for lines in map(int, args.sizes.split(",")):
            text = random_assignments(lines, 27)
            bodies = {"plain": json.dumps({"source": text}).encode(),
                      "explain": json.dumps({"source": text, "explain": True}).encode()}
            bodies["baseline"] = bodies["plain"]
            times = {k: [] for k in servers}
            sizes = {}
            for _ in range(args.rounds):
                for kind, server in servers.items():  # interleaved, one of each in turn
                    took, data = server.post(bodies[kind])
                    times[kind].append(took * 1000)
                    sizes[kind] = len(data)
                    if kind == "explain":
                        work = len(json.dumps(json.loads(data)["work"], ensure_ascii=False,
                                              separators=(",", ":")).encode())
            for kind in servers:
                print(f"{lines} lines, {kind}: median {statistics.median(times[kind]):.0f} ms, "
                      f"{sizes[kind]} bytes")
            print(f"{lines} lines: work is {work} bytes, "
                  f"{100 * work / sizes['explain']:.0f} % of the answer with it")
    finally:
        for server in set(servers.values()):
            server.close()


if __name__ == "__main__":
    main()
