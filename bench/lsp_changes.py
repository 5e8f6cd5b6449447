#!/usr/bin/env python3
"""Benchmark of sumc-lsp: one change message holding many edits, as a multi-cursor edit
sends them.

Usage: bench/lsp_changes.py --lsp PATH --against PATH [--lines N] [--edits N] [--rounds N]

Opens a document of --lines assignments in each of the two sumc-lsp, then, --rounds
times and interleaved (A B, then B A: neither always first), sends one didChange of
--edits ranged edits (a space put at the start of each of the first --edits lines,
alternately taken out again) and measures the time to the diagnostics published for it. Prints each one's median and
the median of the paired ratios. Needs python3, nasm and ld.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as sumc_bench  # noqa: E402  (the options' types)
from lsp import URI, Client, random_assignments  # noqa: E402


def opened(lsp, text):
    client = Client(lsp)
    client.request("initialize", {"processId": os.getpid(), "capabilities": {}})
    client.notify("initialized", {})
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": URI, "languageId": "sumc", "version": 1, "text": text}})
    client.flush()
    client.until(lambda m: m.get("method") == "textDocument/publishDiagnostics")
    return client


def edited(client, version, edits):
    """Seconds from a change of edits ranged edits to its diagnostics."""
    put = version % 2 == 0  # a space in, then out again: the text stays of one size
    changes = [{"range": {"start": {"line": k, "character": 0},
                          "end": {"line": k, "character": 0 if put else 1}},
                "text": " " if put else ""} for k in range(edits)]
    client.notify("textDocument/didChange", {"textDocument": {"uri": URI, "version": version},
                                             "contentChanges": changes})
    start = time.perf_counter()
    client.flush()
    client.until(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                 and m["params"].get("version") == version)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--lsp", type=sumc_bench.program, required=True)
    ap.add_argument("--against", type=sumc_bench.program, required=True)
    ap.add_argument("--lines", type=int, default=5000)
    ap.add_argument("--edits", type=int, default=1000)
    ap.add_argument("--rounds", type=sumc_bench.rounds, default=10)
    args = ap.parse_args()
    text = random_assignments(args.lines, 29)
    clients = [opened(args.lsp, text), opened(args.against, text)]
    times = [[], []]
    for version in range(2, 2 + args.rounds):
        pairs = list(zip(clients, times))
        for client, got in pairs if version % 2 == 0 else pairs[::-1]:
            got.append(edited(client, version, args.edits))
    for client in clients:
        client.end()
    ratios = [a / b for a, b in zip(*times)]
    print(f"{args.lines} lines, {args.edits} edits in one change, {args.rounds} rounds")
    for name, path, got in (("A", args.lsp, times[0]), ("B", args.against, times[1])):
        print(f"{name} {path}: {statistics.median(got) * 1000:.1f} ms median")
    print(f"paired ratio A/B: {statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()
