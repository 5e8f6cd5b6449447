#!/usr/bin/python3
"""Time from a key press in the explore page to the updated page on screen: a key in the
editor to the new values, and a step of the Step control through a long run.

  /usr/bin/python3 bench/explore_page.py [--explore PATH] [--rounds N] [--steps N]

Starts the sumc-explore beside the built sumc on a free port and a headless Chromium,
loads a 20-line source, then presses a key on its first line and waits for the new value
of its first variable, over and over (a digit, then Backspace). Then it loads a
10,000-line source (45,000 instructions over 26 variables) and steps through its run:
Right and Left on the Step slider, Home and End, PageDown, and a click on a line number
far away. Both ends of each time are the page's own clocks: the key event's time stamp
and the drawing of the first frame after it, so WebDriver's own delay is left out. The
editor figure includes the page's pause after the last key. A step's work is its
handlers and the drawing of the frame after them, without the wait for that frame, which
the latency includes. Needs Debian's python3 with
python3-selenium, chromium and chromium-driver.
"""
import argparse
import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from sumc_test import browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

GOAL_MS = 300
STEP_GOAL_MS = 16  # a step's work within one frame at 60 Hz

# Twenty statements, each reading the ones before it, as a user's longer source would.
SOURCE = "a = 5\n" + "".join(f"v{i} = a + {i} - v{i - 1}\n" for i in range(1, 20))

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

NAMES = "abcdefghijklmnopqrstuvwxyz"
# 10,000 statements, of 4 and 5 instructions in turn: 45,000 instructions.
LONG = "".join(f"{NAMES[i % 26]} = {NAMES[(i + 7) % 26]} + {i % 97}\n" if i % 2 == 0
               else f"{NAMES[i % 26]} = {NAMES[(i + 3) % 26]} - {NAMES[(i + 11) % 26]} + 1\n"
               for i in range(10000))
LONG_INSTRUCTIONS = 45000

LOAD = r"""
const src = document.getElementById("source");
src.value = arguments[0];
src.dispatchEvent(new Event("input"));
"""

# A key or click on the page: the work of the step it causes, its handlers (from the
# first listener to the end of the event's dispatch) and the frame after them (from the
# frame's start to the end of its drawing), without the wait for the frame between them;
# and the latency, from the event's time stamp to the end of the frame's drawing.
ARM_STEP = r"""
const b = window.__bench = {t0: null, began: null, work: null, latency: null};
const start = (ev) => {
  if (b.t0 !== null) return;
  b.began = performance.now();
  b.t0 = ev.timeStamp;
};
const end = () => {
  const handled = performance.now();
  requestAnimationFrame(() => {
    const frame = performance.now();
    setTimeout(() => {
      const drawn = performance.now();
      b.work = handled - b.began + (drawn - frame);
      b.latency = drawn - b.t0;
    }, 0);
  });
};
document.addEventListener("keydown", start, {capture: true, once: true});
document.addEventListener("mousedown", start, {capture: true, once: true});
window.addEventListener(arguments[0] ? "click" : "keydown", end, {once: true});
"""

WAIT_STEP = r"""
const done = arguments[arguments.length - 1];
const poll = () => {
  const b = window.__bench;
  if (b.work !== null) done([b.work, b.latency]);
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    ap.add_argument("--explore", default=os.path.join(ROOT, "build", "release", "src", "sumc-explore"),
                    help="sumc-explore beside the built sumc (default: the release build's)")
    ap.add_argument("--rounds", type=int, default=60)
    ap.add_argument("--steps", type=int, default=40, help="steps each way through the long run")
    args = ap.parse_args()

    with browser.explore_server(args.explore) as url, browser.chromium() as d:
        d.get(url)
        source = d.find_element(By.ID, "source")
        source.send_keys(Keys.CONTROL, "a")
        source.send_keys(Keys.DELETE)
        source.send_keys(SOURCE)
        first = lambda: d.execute_script(  # noqa: E731
            "const c = document.querySelector('#values-rows td.value'); return c && c.textContent")
        WebDriverWait(d, 20).until(lambda _: d.execute_script(
            "return document.querySelectorAll('#steps li').length") == 20 and first() == "5")
        source.send_keys(Keys.CONTROL, Keys.HOME)
        source.send_keys(Keys.END)
        d.execute_script(LAST_ROUND_TRIP)

        updates, trips = [], []
        for i in range(args.rounds):
            key, want = ("1", "51") if i % 2 == 0 else (Keys.BACKSPACE, "5")
            d.execute_script(ARM, want)
            source.send_keys(key)
            t0, t1 = d.execute_async_script(WAIT_DONE)
            updates.append(t1 - t0)
            trip = d.execute_script(LAST_ROUND_TRIP)
            if trip is not None:
                trips.append(trip)

        stepping = measure_steps(d, args.steps)

    def line(name, xs):
        return (f"{name:<28} median {statistics.median(xs):6.1f} ms   p95 {percentile(xs, 95):6.1f} ms"
                f"   min {min(xs):6.1f}   max {max(xs):6.1f}")

    print(f"explore page, a 20-line source, {len(updates)} key presses")
    print(line("key press to values shown", updates))
    if trips:
        print(line("  of which /api/run", trips))
    verdict = "met" if percentile(updates, 95) <= GOAL_MS else "missed"
    print(f"goal: {GOAL_MS} ms including the pause after the last key, p95 {verdict}")
    print(f"stepping a 10,000-line source, {LONG_INSTRUCTIONS:,} instructions: the work of a step "
          "(its handler and its frame's drawing), then the latency to the frame drawn")
    worst = 0
    for name, xs in stepping[0].items():
        print(line(name, xs))
        worst = max(worst, percentile(xs, 95))
    for name, xs in stepping[1].items():
        print(line("  latency, " + name, xs))
    verdict = "met" if worst <= STEP_GOAL_MS else "missed"
    print(f"goal: a step's work within {STEP_GOAL_MS} ms, a frame at 60 Hz, p95 {verdict}")


def measure_steps(d, rounds):
    """The work and the latency of each kind of step through LONG's run, in ms."""
    d.execute_script(LOAD, LONG)
    WebDriverWait(d, 60).until(lambda _: d.execute_script(
        "return document.getElementById('step-range').max") == str(LONG_INSTRUCTIONS))
    range_ = d.find_element(By.ID, "step-range")
    d.execute_script("arguments[0].focus()", range_)
    kinds = ("Right", "Left", "Home and End", "PageDown", "run to a line")
    work = {k: [] for k in kinds}
    latency = {k: [] for k in kinds}

    def timed(kind, act, click=False):
        d.execute_script(ARM_STEP, click)
        act()
        w, t = d.execute_async_script(WAIT_STEP)
        work[kind].append(w)
        latency[kind].append(t)

    for _ in range(rounds):
        timed("Right", lambda: range_.send_keys(Keys.ARROW_RIGHT))
    for _ in range(rounds):
        timed("Left", lambda: range_.send_keys(Keys.ARROW_LEFT))
    for _ in range(rounds // 4):
        timed("Home and End", lambda: range_.send_keys(Keys.END))
        timed("Home and End", lambda: range_.send_keys(Keys.HOME))
    for _ in range(rounds // 2):
        timed("PageDown", lambda: range_.send_keys(Keys.PAGE_DOWN))
    for i in range(rounds // 4):
        # A line number in view: the text is scrolled to a far line first.
        line = 9000 - 700 * i
        d.execute_script("document.getElementById('source').scrollTop = arguments[0] * 22", line - 5)
        button = d.find_element(By.CSS_SELECTOR, f'#gutter .gl[data-line="{line}"]')
        timed("run to a line", button.click, click=True)
        d.execute_script("arguments[0].focus()", range_)
    return work, latency


if __name__ == "__main__":
    main()
