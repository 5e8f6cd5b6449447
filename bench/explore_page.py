#!/usr/bin/python3
"""Time from a key press in the explore page's editor to the updated values on screen.

  /usr/bin/python3 bench/explore_page.py [--explore PATH] [--rounds N]

Starts the sumc-explore beside the built sumc on a free port and a headless Chromium,
loads a 20-line source, then presses a key on its first line and waits for the new value
of its first variable, over and over (a digit, then Backspace). Both ends of each time are
the page's own clocks: the key event's time stamp and the drawing of the first frame
that holds the new values, so WebDriver's own delay is left out. The figure includes the page's pause after
the last key. Needs Debian's python3 with python3-selenium, chromium and chromium-driver.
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

    def line(name, xs):
        return (f"{name:<28} median {statistics.median(xs):6.1f} ms   p95 {percentile(xs, 95):6.1f} ms"
                f"   min {min(xs):6.1f}   max {max(xs):6.1f}")

    print(f"explore page, a 20-line source, {len(updates)} key presses")
    print(line("key press to values shown", updates))
    if trips:
        print(line("  of which /api/run", trips))
    verdict = "met" if percentile(updates, 95) <= GOAL_MS else "missed"
    print(f"goal: {GOAL_MS} ms including the pause after the last key, p95 {verdict}")


if __name__ == "__main__":
    main()
