#!/usr/bin/env python3
"""Benchmark of sumc-lsp: how soon after the last change an editor has its diagnostics.

Usage: bench/lsp.py [--lsp PATH] [--run PATH] [--rounds N] [--burst N] [--seed N]

Starts sumc-lsp (PATH, else the one beside a release build of this tree in
build/release), opens a document and, for a source of 100 lines and one of 5,000 lines
of assignments over a..z, measures --rounds times the time from the last of --burst
changes (sent back to back, as fast typing does; 1 is a single change) to the
diagnostics published for it. Each round is paired and interleaved with one run of
`sumc-run --steps` (--run PATH; by default the baseline build's, /work/wt/base, else the
one beside sumc-lsp) on the same text: A B A B. Prints the medians, the 95th percentile
and the median of the paired ratios, and holds the median to its goal: 0.3 s for 100
lines, 2 s for 5,000. Needs python3, nasm and ld.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from sumc_test.sources import random_assignments  # noqa: E402

BASELINE = "/work/wt/base/build/release/src/sumc-run"
GOALS = {100: 0.3, 5000: 2.0}  # seconds from the last change to its diagnostics
URI = "file:///bench/source.sumc"


def die(msg):
    sys.exit(f"bench: {msg}")


class Client:
    def __init__(self, lsp):
        self.proc = subprocess.Popen([lsp], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next = 0

    def send(self, message):
        body = json.dumps(message).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def flush(self):
        self.proc.stdin.flush()

    def read(self):
        out = self.proc.stdout
        length = None
        while True:
            line = out.readline()
            if not line:
                die("sumc-lsp ended")
            if line == b"\r\n":
                break
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        return json.loads(out.read(length))

    def until(self, want):
        while True:
            message = self.read()
            if want(message):
                return message

    def request(self, method, params):
        self.next += 1
        self.send({"jsonrpc": "2.0", "id": self.next, "method": method, "params": params})
        self.flush()
        return self.until(lambda m: m.get("id") == self.next and "method" not in m)

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def end(self):
        self.request("shutdown", None)
        self.notify("exit", None)
        self.flush()
        self.proc.wait(timeout=30)


def diagnosed(client, text, version, burst):
    """Seconds from the last of burst changes (the last one text) to its diagnostics."""
    for k in range(burst - 1):
        client.notify("textDocument/didChange", {
            "textDocument": {"uri": URI, "version": version - burst + 1 + k},
            "contentChanges": [{"text": text.replace(" ", "  ", k % 3 + 1)}]})
    client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": version},
                                             "contentChanges": [{"text": text}]})
    start = time.perf_counter()
    client.flush()
    message = client.until(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                           and m["params"].get("version") == version)
    took = time.perf_counter() - start
    if any(d["severity"] == 1 for d in message["params"]["diagnostics"]):
        die(f"the source has an error: {message['params']['diagnostics'][:1]}")
    return took


def steps_run(run, path):
    start = time.perf_counter()
    p = subprocess.run([run, "--steps", path], stdout=subprocess.DEVNULL)
    took = time.perf_counter() - start
    if p.returncode:
        die(f"{run} --steps failed with status {p.returncode}")
    return took


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--lsp", default=os.path.join(ROOT, "build", "release", "src", "sumc-lsp"))
    ap.add_argument("--run")
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--burst", type=int, default=1)
    ap.add_argument("--seed", type=int, default=29)
    args = ap.parse_args()
    if not os.access(args.lsp, os.X_OK):
        die(f"no sumc-lsp at {args.lsp} (build first: bash scripts/build.sh)")
    run = args.run or (BASELINE if os.access(BASELINE, os.X_OK)
                       else os.path.join(os.path.dirname(args.lsp), "sumc-run"))
    client = Client(args.lsp)
    client.request("initialize", {"processId": os.getpid(), "capabilities": {}})
    client.notify("initialized", {})
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": URI, "languageId": "sumc", "version": 1, "text": "a = 1\n"}})
    version = 1
    failed = False
    print(f"sumc-lsp: {args.lsp}\nagainst:  {run} --steps\n"
          f"{args.rounds} rounds, {args.burst} change(s) before each measured one")
    with tempfile.TemporaryDirectory(prefix="bench-lsp.") as tmp:
        for lines, goal in GOALS.items():
            text = random_assignments(lines, args.seed)
            path = os.path.join(tmp, f"{lines}.sumc")
            with open(path, "w") as f:
                f.write(text)
            version += args.burst
            diagnosed(client, text, version, args.burst)  # warm up
            steps_run(run, path)
            lsp_times, run_times = [], []
            for _ in range(args.rounds):  # A B A B
                version += args.burst
                lsp_times.append(diagnosed(client, text, version, args.burst))
                run_times.append(steps_run(run, path))
            ratios = [a / b for a, b in zip(lsp_times, run_times)]
            median = statistics.median(lsp_times)
            ok = median <= goal
            failed |= not ok
            print(f"{lines:5d} lines: diagnostics {median * 1000:7.1f} ms median "
                  f"(p95 {percentile(lsp_times, 0.95) * 1000:.1f}), sumc-run --steps "
                  f"{statistics.median(run_times) * 1000:7.1f} ms; paired ratio "
                  f"{statistics.median(ratios):.2f}; goal {goal:g} s: "
                  f"{'met' if ok else 'NOT met'}")
    client.end()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
