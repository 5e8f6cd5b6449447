#!/usr/bin/env python3
"""Benchmark of sumc-explore at its limits: its memory and its fairness with requests at
the body limit.

Usage: bench/explore_load.py --explore PATH [--against PATH] [--rounds N] [--at-once N]

For each sumc-explore given (PATH, and the baseline's with --against, measured in turn,
A B A B), starts it with --port 0 and reports, per round:
  idle       its resident memory before any request (VmRSS)
  one        its peak (VmHWM) while answering one request at the body limit, the
             answer's size, and the peak of the server and every process under it
             together (their Pss, so that the pages a forked child shares with the
             server count once, and a child made by vfork, in its parent's memory until
             it execs, not at all; and their RSS summed), sampled every 5 ms, against
             that size
  at once    N such requests at once (default 8): how many were answered with a run,
             refused with 503 and Retry-After, or ended by the time limit, and the
             server's resident memory after all are answered
Then the medians over the rounds. The source: `a = a + 1` lines filling a body of 256 KiB.
"""
import argparse
import ctypes
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MAX_BODY = 256 * 1024
SYS_KCMP, KCMP_VM = 312, 1  # x86-64


def body_at_limit():
    line = "a = a + 1\n"
    overhead = len(json.dumps({"source": ""}))
    each = len(json.dumps(line)) - 2  # the newline is written as two characters
    return json.dumps({"source": line * ((MAX_BODY - overhead) // each)}).encode()


def kilobytes(pid, name, field):
    """A figure of /proc/PID/NAME given in kB, in bytes; 0 once the process is gone."""
    try:
        with open(f"/proc/{pid}/{name}") as f:
            return int(re.search(rf"^{field}:\s+([0-9]+) kB$", f.read(), re.M)[1]) * 1024
    except (OSError, TypeError):
        return 0


def pss(pid):
    """pid's share of the memory it uses: shared pages (a forked child's) counted once
    across the processes that share them."""
    return kilobytes(pid, "smaps_rollup", "Pss")


def tree(pid):
    """pid and every process under it that has an address space of its own."""
    found, todo = [], [(pid, None)]
    while todo:
        p, parent = todo.pop()
        # A child made by vfork runs in its parent's memory until it execs: its Pss is its
        # parent's, which would be counted twice (a run's tools are started so).
        if parent is None or not same_memory(p, parent):
            found.append(p)
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for task in tasks:  # a thread's children are listed under the thread
            try:
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [(int(c), p) for c in f.read().split()]
            except OSError:
                pass
    return found


def same_memory(a, b, kcmp=ctypes.CDLL(None).syscall):
    """Processes a and b share one address space (Linux's kcmp, KCMP_VM); False where that
    cannot be told."""
    return kcmp(SYS_KCMP, a, b, KCMP_VM, 0, 0) == 0


class Server:
    def __init__(self, explore, tmp):
        self.proc = subprocess.Popen([explore, "--port", "0"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=tmp))
        first = self.proc.stdout.readline().decode()
        m = re.fullmatch(r"http://([0-9.]+):([0-9]+)/\n", first)
        if not m:
            sys.exit(f"bench: {explore} printed {first!r}")
        self.host, self.port = m[1], int(m[2])

    def post(self, body):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=120)
        try:
            conn.request("POST", "/api/run", body, {"Content-Type": "application/json"})
            resp = conn.getresponse()
            data = resp.read()
            return resp.status, resp.getheader("Retry-After"), data
        finally:
            conn.close()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(60)


def kind(status, retry, data):
    if status == 503:
        return "503" if retry else "503 without Retry-After"
    if status != 200:
        return f"HTTP {status}"
    answer = json.loads(data)
    if answer["ran"]:
        return "ran"
    return "time limit" if "time limit" in (answer["why_not_run"] or "") else "not run"


def one_round(explore, body, at_once):
    with tempfile.TemporaryDirectory(prefix="bench-load-") as tmp:
        server = Server(explore, tmp)
        try:
            pid = server.proc.pid
            idle = kilobytes(pid, "status", "VmRSS")
            peak_all, peak_rss, done = [0], [0], threading.Event()

            def sample():
                while not done.is_set():
                    procs = tree(pid)
                    peak_all[0] = max(peak_all[0], sum(map(pss, procs)))
                    peak_rss[0] = max(peak_rss[0],
                                      sum(kilobytes(p, "status", "VmRSS") for p in procs))
                    time.sleep(0.005)
            sampler = threading.Thread(target=sample)
            sampler.start()
            status, retry, data = server.post(body)
            done.set()
            sampler.join()
            one = {"peak": kilobytes(pid, "status", "VmHWM"), "answer": len(data),
                   "all": peak_all[0], "rss": peak_rss[0], "kind": kind(status, retry, data)}
            results = [None] * at_once
            barrier = threading.Barrier(at_once)

            def request(i):
                barrier.wait()
                results[i] = kind(*server.post(body))
            threads = [threading.Thread(target=request, args=(i,)) for i in range(at_once)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            time.sleep(0.5)
            after = kilobytes(pid, "status", "VmRSS")
            return {"idle": idle, "one": one, "kinds": results, "after": after}
        finally:
            server.stop()


def mb(n):
    return f"{n / 1e6:.0f} MB"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--explore", required=True)
    ap.add_argument("--against", help="the baseline's sumc-explore, measured in turn")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--at-once", type=int, default=8)
    args = ap.parse_args()
    body = body_at_limit()
    commands = [("this", args.explore)] + ([("baseline", args.against)] if args.against else [])
    rounds = {name: [] for name, _ in commands}
    for r in range(args.rounds):
        for name, explore in commands:
            got = one_round(explore, body, args.at_once)
            rounds[name].append(got)
            counts = {k: got["kinds"].count(k) for k in sorted(set(got["kinds"]))}
            print(f"round {r + 1} {name}: idle {mb(got['idle'])}, one: peak {mb(got['one']['peak'])}"
                  f" ({got['one']['kind']}), answer {mb(got['one']['answer'])}, all processes "
                  f"{mb(got['one']['all'])} ({got['one']['all'] / got['one']['answer']:.1f}x; their RSS "
                  f"summed {got['one']['rss'] / got['one']['answer']:.1f}x); "
                  f"{args.at_once} at once: {counts}, after {mb(got['after'])}", flush=True)
    for name, _ in commands:
        got = rounds[name]
        med = lambda f: statistics.median(f(g) for g in got)  # noqa: E731
        print(f"{name} (median of {len(got)}): idle {mb(med(lambda g: g['idle']))}, peak of one "
              f"{mb(med(lambda g: g['one']['peak']))}, all processes of one "
              f"{med(lambda g: g['one']['all'] / g['one']['answer']):.1f}x the answer "
              f"({mb(med(lambda g: g['one']['answer']))}), after {args.at_once} at once "
              f"{mb(med(lambda g: g['after']))}, ran {med(lambda g: g['kinds'].count('ran'))} "
              f"of {args.at_once}, time limit {med(lambda g: g['kinds'].count('time limit'))}")


if __name__ == "__main__":
    main()
