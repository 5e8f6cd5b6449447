#!/usr/bin/python3
"""The explore page in headless Chromium: how long a source takes to be answered and drawn.

  /usr/bin/python3 bench/explore_page.py [--explore PATH] [--lines 100,1000,...] [--rounds N]
                                         [--baseline REV [--baseline-max-lines N]] [--distinct]
  /usr/bin/python3 bench/explore_page.py --typing [--rounds N]

Starts the sumc-explore beside the built sumc on a free port and a headless Chromium. For
each size, a fresh page gets a source of that many random assignments over a..z (seeded,
as bench/run.py makes them; with --distinct, a new variable on every line, so as many
final values as lines) as one input: the textarea's value set and an input event sent. Timed on the page's own clock, from that input: the answer received (the end of
/api/run's response, which includes the page's pause of 150 ms after the last key), every
region drawn (the page sets data-answer on <html>) and the frame after it shown; and the
answer's size. While the page works, a key is pressed every 50 ms through the DevTools
protocol; the delay from each press to its keydown handler, for the presses made between
the answer and the frame shown, says whether the page keeps responding while it draws.
The longest task the page runs in that time (Long Tasks) bounds the same delay.

--baseline REV builds that commit's sumc-explore in a temporary worktree and serves it
too (--baseline-explore PATH serves one already built instead); the rounds then interleave the two pages (base, tree, base, tree), and the paired
ratios tree/base are printed. Sizes over --baseline-max-lines are run for this tree only.

sumc-run --steps on the same source, timed beside, is what the round trip is held to.

--typing times the older measure instead: a key press in a 20-line source to the frame
that shows its new values, over and over.

Needs Debian's python3 with python3-selenium, chromium and chromium-driver, and nasm, ld
and cmake with ninja for a baseline.
"""
import argparse
import base64
import contextlib
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from sumc_test import browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys as KeyNames  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from sumc_test.sources import one_variable_per_line, random_assignments  # noqa: E402

SIZES = (100, 1000, 3000, 5000, 10000)
GOAL_DRAWN_MS = {1000: 300, 10000: 1000}  # every region drawn, after the answer
GOAL_ANSWER_RATIO = 1.25  # round trip against sumc-run --steps
KEY_EVERY = 0.05  # seconds between the key presses while the page works

# ---------------------------------------------------------------- one source, one page

START = r"""
const text = arguments[0];
const html = document.documentElement;
const before = html.dataset.answer;
performance.clearResourceTimings();
performance.clearMarks();
performance.clearMeasures();
const b = window.__bench = {input: 0, drawn: null, shown: null, keys: [], tasks: []};
try {
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) b.tasks.push([e.startTime, e.duration]);
  }).observe({type: "longtask"});
} catch (e) { b.tasks = null; }
addEventListener("keydown", (ev) => { b.keys.push([ev.timeStamp, performance.now() - ev.timeStamp]); }, true);
new MutationObserver((_, obs) => {
  if (html.dataset.answer === before) return;
  obs.disconnect();
  b.drawn = performance.now();
  requestAnimationFrame(() => setTimeout(() => {
    b.shown = performance.now();
    console.info("bench: shown");  // read through the log, which needs no script run
  }, 0));
}).observe(html, {attributes: true, attributeFilter: ["data-answer"]});
document.activeElement.blur();  // the keys go to the page, not into the editor
const src = document.getElementById("source");
b.input = performance.now();
src.value = text;
src.dispatchEvent(new Event("input", {bubbles: true}));
"""

RESULT = r"""
const b = window.__bench;
const r = performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/api/run")).pop();
const mem = performance.getEntriesByName("memory-draw").pop();
return {input: b.input, drawn: b.drawn, shown: b.shown, keys: b.keys, tasks: b.tasks,
        sent: r ? r.startTime : null, received: r ? r.responseEnd : null,
        bytes: r ? r.encodedBodySize : null, memory: mem ? mem.duration : null};
"""

PRESS = {"type": "rawKeyDown", "key": "Shift", "code": "ShiftLeft", "windowsVirtualKeyCode": 16}
RELEASE = {"type": "keyUp", "key": "Shift", "code": "ShiftLeft", "windowsVirtualKeyCode": 16}


class TimedOut(Exception):
    pass


class Keys:
    """Presses a key every KEY_EVERY seconds on the page, from a thread of its own over a
    DevTools connection of its own: WebDriver's own commands wait while the page is busy,
    so keys sent through them would never be pressed while it draws."""

    def __init__(self, d):
        host, port = d.capabilities["goog:chromeOptions"]["debuggerAddress"].split(":")
        with urllib.request.urlopen(f"http://{host}:{port}/json/list", timeout=10) as r:
            page = next(t for t in json.load(r) if t["type"] == "page")
        self.sock = websocket(page["webSocketDebuggerUrl"])
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.reader = threading.Thread(target=self.drain, daemon=True)

    def run(self):
        n = 0
        while not self.stop.wait(KEY_EVERY):
            for event in (PRESS, RELEASE):
                n += 1
                send_text(self.sock, json.dumps({"id": n, "method": "Input.dispatchKeyEvent",
                                                 "params": dict(event, timestamp=time.time())}))

    def drain(self):
        with contextlib.suppress(OSError):
            while self.sock.recv(65536):
                pass

    def __enter__(self):
        self.thread.start()
        self.reader.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.sock.close()


def websocket(url):
    """A client socket past the WebSocket handshake (RFC 6455), for short text frames."""
    rest = url.split("://", 1)[1]
    hostport, path = rest.split("/", 1)
    host, port = hostport.split(":")
    sock = socket.create_connection((host, int(port)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            raise OSError("the DevTools connection closed during its handshake")
        head += chunk
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise OSError(f"DevTools refused the connection: {head[:200]!r}")
    sock.settimeout(None)
    return sock


def send_text(sock, text):
    data = text.encode()
    mask = os.urandom(4)
    size = len(data)
    head = bytes([0x81]) + (bytes([0x80 | size]) if size < 126 else bytes([0x80 | 126]) + struct.pack(">H", size))
    sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


def measure(d, url, text, timeout):
    """One source on a fresh page: the times in ms after the input, and the rest."""
    d.get(url)
    WebDriverWait(d, 30).until(lambda d: d.execute_script(browser.DRAWN))
    d.get_log("browser")
    deadline = time.monotonic() + timeout
    # Each press carries the time it is made: the page's handler reads its delay off the
    # event's time stamp.
    with Keys(d):
        d.execute_script(START, text)
        while not any("bench: shown" in e["message"] for e in d.get_log("browser")):
            if time.monotonic() > deadline:
                raise TimedOut(f"not drawn within {timeout} s")
            time.sleep(0.1)
    r = d.execute_script(RESULT)
    t0 = r["input"]
    during = [delay for at, delay in r["keys"] if r["received"] <= at <= r["shown"]]
    tasks = [dur for at, dur in (r["tasks"] or []) if at + dur >= r["received"] and at <= r["shown"]]
    return {
        "answer": r["received"] - t0,
        "trip": r["received"] - r["sent"],
        "drawn": r["drawn"] - r["received"],
        "shown": r["shown"] - r["received"],
        "total": r["shown"] - t0,
        "bytes": r["bytes"],
        "memory": r["memory"],
        "key": max(during) if during else None,
        "keys": len(during),
        "task": max(tasks) if tasks else (0.0 if r["tasks"] is not None else None),
    }


def steps_time(runner, path, reps):
    """Median wall time of sumc-run --steps on path, in ms."""
    times = []
    with open(os.devnull, "wb") as null:
        for _ in range(reps):
            began = time.perf_counter()
            subprocess.run([runner, "--steps", path], stdout=null, stderr=null, check=False)
            times.append((time.perf_counter() - began) * 1000)
    return statistics.median(times)


# ---------------------------------------------------------------- the baseline's page

@contextlib.contextmanager
def baseline_explore(rev, work):
    """sumc-explore as of commit rev, built in a temporary worktree under work."""
    tree = os.path.join(work, "baseline")
    subprocess.run(["git", "-C", ROOT, "worktree", "add", "--detach", tree, rev],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        build = os.path.join(tree, "build")
        for argv in (["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                      "-DSUMC_BUILD_TESTS=OFF"], ["cmake", "--build", build]):
            p = subprocess.run(argv, capture_output=True, text=True)
            if p.returncode:
                sys.exit(f"bench: {' '.join(argv)} failed:\n{p.stdout[-2000:]}{p.stderr[-2000:]}")
        yield os.path.join(build, "src", "sumc-explore")
    finally:
        subprocess.run(["git", "-C", ROOT, "worktree", "remove", "--force", tree],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------- reporting

def med(rows, key):
    xs = [r[key] for r in rows if r.get(key) is not None]
    return statistics.median(xs) if xs else None


def ms(x):
    return "-" if x is None else f"{x:,.0f}" if x >= 100 else f"{x:.1f}"


def report(sizes, results, steps, have_base, notes):
    print()
    print("Times in ms, medians of the rounds; 'after' counts from the answer received.")
    head = (f"{'lines':>6} {'page':<5} {'answer':>8} {'trip':>8} {'drawn after':>12} {'shown after':>12} "
            f"{'key delay':>10} {'longest task':>13} {'Memory':>7} {'answer KB':>10}")
    print(head)
    for n in sizes:
        for side in ("base", "tree"):
            rows = results.get((n, side), [])
            if not rows:
                continue
            print(f"{n:>6} {side:<5} {ms(med(rows, 'answer')):>8} {ms(med(rows, 'trip')):>8} "
                  f"{ms(med(rows, 'drawn')):>12} {ms(med(rows, 'shown')):>12} {ms(med(rows, 'key')):>10} "
                  f"{ms(med(rows, 'task')):>13} {ms(med(rows, 'memory')):>7} "
                  f"{med(rows, 'bytes') / 1000:>10,.0f}")
    print()
    print(f"{'lines':>6} {'sumc-run --steps':>17} {'trip / --steps':>15}   goal {GOAL_ANSWER_RATIO}")
    for n in sizes:
        rows = results.get((n, "tree"), [])
        if rows:
            ratio = med(rows, "trip") / steps[n]
            verdict = "met" if ratio <= GOAL_ANSWER_RATIO else "missed"
            print(f"{n:>6} {ms(steps[n]):>17} {ratio:>15.2f}   {verdict}")
    for n, goal in GOAL_DRAWN_MS.items():
        rows = results.get((n, "tree"), [])
        if rows:
            got = med(rows, "drawn")
            print(f"goal: every region drawn within {goal} ms of the answer at {n} lines: "
                  f"{ms(got)} ms, {'met' if got <= goal else 'missed'}")
    if have_base:
        print()
        print("Paired ratios tree/base (median, lowest-highest of the rounds):")
        print(f"{'lines':>6} {'input to shown':>22} {'drawn after answer':>22} {'answer':>22}")
        for n in sizes:
            base, tree = results.get((n, "base"), []), results.get((n, "tree"), [])
            pairs = list(zip(base, tree))
            if not pairs:
                continue
            cells = []
            for key in ("total", "drawn", "answer"):
                rs = [t[key] / b[key] for b, t in pairs if b[key] and t[key] is not None]
                cells.append(f"{statistics.median(rs):.3f} ({min(rs):.3f}-{max(rs):.3f})" if rs else "-")
            print(f"{n:>6} {cells[0]:>22} {cells[1]:>22} {cells[2]:>22}")
    for note in notes:
        print("note:", note)


def pages(args):
    sizes = [int(x) for x in args.lines.split(",")]
    work = tempfile.mkdtemp(prefix="sumc-bench-page-")
    notes, results, steps = [], {}, {}
    try:
        sources = {}
        for n in sizes:
            path = os.path.join(work, f"src{n}.sumc")
            text = one_variable_per_line(n) if args.distinct else random_assignments(n, args.seed)
            with open(path, "w", encoding="ascii") as f:
                f.write(text)
            sources[n] = (path, text)
        runner = os.path.join(os.path.dirname(args.explore), "sumc-run")
        for n in sizes:
            steps[n] = steps_time(runner, sources[n][0], args.steps_reps)
        with contextlib.ExitStack() as stack:
            urls = {"tree": stack.enter_context(browser.explore_server(args.explore))}
            if args.baseline_explore:
                urls["base"] = stack.enter_context(browser.explore_server(args.baseline_explore))
            elif args.baseline:
                base = stack.enter_context(baseline_explore(args.baseline, work))
                urls["base"] = stack.enter_context(browser.explore_server(base))
            d = stack.enter_context(browser.chromium())
            d.set_script_timeout(args.timeout)
            skip = set()
            for rnd in range(args.rounds):
                for n in sizes:
                    for side in ("base", "tree"):
                        if side not in urls or (side, n) in skip:
                            continue
                        if side == "base" and n > args.baseline_max_lines:
                            skip.add((side, n))
                            notes.append(f"{n} lines: the baseline's page not run (over --baseline-max-lines "
                                         f"{args.baseline_max_lines})")
                            continue
                        try:
                            r = measure(d, urls[side], sources[n][1], args.timeout)
                        except TimedOut as e:
                            skip.add((side, n))
                            notes.append(f"{n} lines, {side}: {e}; not run again")
                            continue
                        results.setdefault((n, side), []).append(r)
                        print(f"round {rnd + 1}, {n} lines, {side}: input to shown {ms(r['total'])} ms, "
                              f"drawn {ms(r['drawn'])} ms after the answer, key delay {ms(r['key'])} ms",
                              file=sys.stderr, flush=True)
        kind = "a new variable on every line" if args.distinct else f"seed {args.seed}"
        print(f"explore page, sources of {', '.join(map(str, sizes))} lines ({kind}), "
              f"{args.rounds} rounds, on {len(os.sched_getaffinity(0))} CPUs"
              + (f"; base is {args.baseline_explore or args.baseline}" if "base" in urls else ""))
        report(sizes, results, steps, "base" in urls, notes)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- typing, the older measure

TYPING_GOAL_MS = 300

# Twenty statements, each reading the ones before it, as a user's longer source would.
TYPING_SOURCE = "a = 5\n" + "".join(f"v{i} = a + {i} - v{i - 1}\n" for i in range(1, 20))

ARM = r"""
const rows = document.getElementById("values-rows");
const b = window.__bench = {t0: null, t1: null, want: arguments[0]};
document.getElementById("source").addEventListener("keydown", (ev) => {
  if (b.t0 === null) b.t0 = ev.timeStamp;
}, {capture: true, once: true});
const first = () => rows.querySelector("td.value");
const obs = new MutationObserver(() => {
  if (b.t0 !== null && first() && first().textContent === b.want) {
    obs.disconnect();
    // Shown once the frame that holds the change is drawn.
    requestAnimationFrame(() => setTimeout(() => { b.t1 = performance.now(); }, 0));
  }
});
obs.observe(rows, {childList: true, subtree: true, characterData: true});
"""

WAIT_DONE = r"""
const done = arguments[arguments.length - 1];
const poll = () => {
  const b = window.__bench;
  if (b.t1 !== null) done([b.t0, b.t1]);
  else setTimeout(poll, 5);
};
poll();
"""

LAST_ROUND_TRIP = r"""
const runs = performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/api/run"));
performance.clearResourceTimings();
return runs.length ? runs[runs.length - 1].duration : null;
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(p / 100 * (len(ordered) - 1)))]


def typing(args):
    """A key press on the first line of a 20-line source to the frame that shows the new
    value of its first variable; the figure includes the page's pause after the last key.
    Both ends are the page's own clocks, so WebDriver's own delay is left out."""
    with browser.explore_server(args.explore) as url, browser.chromium() as d:
        d.get(url)
        source = d.find_element(By.ID, "source")
        source.send_keys(KeyNames.CONTROL, "a")
        source.send_keys(KeyNames.DELETE)
        source.send_keys(TYPING_SOURCE)
        first = lambda: d.execute_script(  # noqa: E731
            "const c = document.querySelector('#values-rows td.value'); return c && c.textContent")
        WebDriverWait(d, 20).until(lambda _: d.execute_script(
            "return document.querySelectorAll('#steps li').length") == 20 and first() == "5")
        source.send_keys(KeyNames.CONTROL, KeyNames.HOME)
        source.send_keys(KeyNames.END)
        d.execute_script(LAST_ROUND_TRIP)

        updates, trips = [], []
        for i in range(args.rounds):
            key, want = ("1", "51") if i % 2 == 0 else (KeyNames.BACKSPACE, "5")
            d.execute_script(ARM, want)
            source.send_keys(key)
            t0, t1 = d.execute_async_script(WAIT_DONE)
            updates.append(t1 - t0)
            trip = d.execute_script(LAST_ROUND_TRIP)
            if trip is not None:
                trips.append(trip)

    def line(name, xs):
        return (f"{name:<28} median {statistics.median(xs):6.1f} ms   p95 {percentile(xs, 95):6.1f} ms"
                f"   min {min(xs):6.1f}   max {max(xs):6.1f}")

    print(f"explore page, a 20-line source, {len(updates)} key presses")
    print(line("key press to values shown", updates))
    if trips:
        print(line("  of which /api/run", trips))
    verdict = "met" if percentile(updates, 95) <= TYPING_GOAL_MS else "missed"
    print(f"goal: {TYPING_GOAL_MS} ms including the pause after the last key, p95 {verdict}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    ap.add_argument("--explore", default=os.path.join(ROOT, "build", "release", "src", "sumc-explore"),
                    help="sumc-explore beside the built sumc (default: the release build's)")
    ap.add_argument("--lines", default=",".join(map(str, SIZES)), help="source sizes, comma-separated")
    ap.add_argument("--rounds", type=int, default=3, help="runs of each size (--typing: key presses, 60)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--distinct", action="store_true",
                    help="sources of a new variable on every line (v1 = 1 + 1, ...), not random ones")
    ap.add_argument("--baseline", metavar="REV", help="also serve the page of commit REV, interleaved")
    ap.add_argument("--baseline-explore", metavar="PATH",
                    help="the baseline's sumc-explore, already built (instead of building REV)")
    ap.add_argument("--baseline-max-lines", type=int, default=5000,
                    help="larger sources are run for this tree only (the old page takes minutes)")
    ap.add_argument("--timeout", type=int, default=300, help="seconds one page may take to draw")
    ap.add_argument("--steps-reps", type=int, default=5, help="runs of sumc-run --steps per size")
    ap.add_argument("--typing", action="store_true", help="time key presses in a 20-line source instead")
    args = ap.parse_args()
    if args.typing:
        if args.rounds == 3:
            args.rounds = 60
        typing(args)
    else:
        pages(args)


if __name__ == "__main__":
    main()
