#!/usr/bin/python3
"""The explore page against what a hostile source or address holds, in a real headless
Chromium: a name holding a direction override is shown escaped in every panel and in
every step Translate tells, and told apart from the name without it; a share link that
inflates to megabytes is refused with a notice and never kept; a step too large to write
back is not written back. Runs under Debian's python3 (python3-selenium)."""
import base64
import os
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from sumc_test import browser, driver  # noqa: E402

WAIT = 15
RLO = "\u202e"
TURNED = f"{RLO}x = 12\ny = {RLO}x + 34\nx = 1\n"
# Direction and invisible characters, as the page must never show them.
HIDDEN = ("\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u200e\u200f\u061c\u200b\u200c\u200d"
          "\u2060\ufeff\ufe00\u3164")
# A name that draws as the name beside it: a variation selector, a Hangul filler.
UNSEEN = "a\ufe00 = 12\ny = a + 34\n\u3164 = 5\n"

# Every text the page shows, and every title and label, but the source itself (the editor
# and the layer behind it that mirrors it).
SHOWN = r"""
const out = [];
const walk = (e) => {
  if (e.id === "source" || e.id === "backdrop") return;
  for (const a of ["title", "aria-label"]) if (e.getAttribute(a)) out.push(e.getAttribute(a));
  for (const c of e.childNodes) {
    if (c.nodeType === 3) out.push(c.data);
    else if (c.nodeType === 1) walk(c);
  }
};
walk(document.body);
return out;
"""
NAMES = r"""
return {
  values: [...document.querySelectorAll("#values-rows td.name")].map((e) => e.textContent),
  stack: document.getElementById("stack-rows").textContent,
};
"""

# What the Translate stepper says at each of its steps, from the first to the last.
WORK_SAID = r"""
const id = (s) => document.getElementById(s);
id("work-first").click();
const out = [];
for (let k = Number(id("work-range").max); k > 0; k--) {
  out.push(id("work-pos").textContent, id("work-says").textContent, id("work-meta").textContent);
  id("work-forward").click();
}
return out;
"""


def show(d, text):
    before = d.execute_script(browser.DRAWN)
    d.execute_script(
        "const s = document.getElementById('source');"
        "s.value = arguments[0]; s.dispatchEvent(new Event('input', {bubbles: true}));", text)
    WebDriverWait(d, WAIT, poll_frequency=0.1).until(
        lambda d: d.execute_script(browser.DRAWN) != before)


def turned_names(explore):
    problems = []
    with browser.opened_page(explore) as (url, d):
        for source in (TURNED, f"{RLO}x\n", f"a = 1\nb = a {RLO}c\n", UNSEEN):
            show(d, source)
            d.execute_script("document.getElementById('step-last').click()")
            texts = d.execute_script(SHOWN)
            bad = [t for t in texts if any(c in t for c in HIDDEN)]
            if bad:
                problems.append(f"{source!r}: shown as it is in {bad[:5]!r}")
        show(d, TURNED)
        d.execute_script("document.getElementById('step-last').click()")
        names = d.execute_script(NAMES)
        if sorted(names["values"]) != sorted(["\\u202ex", "y", "x"]):
            problems.append(f"Values names {names['values']!r}")
        if "\\u202ex" not in names["stack"] or "12" not in names["stack"]:
            problems.append(f"Stack {names['stack'][:300]!r}")
        if not any("holds an invisible or direction character" in t
                   for t in d.execute_script(SHOWN)):
            problems.append("no note says the name holds a direction character")
        # Every step of sumc's own work, as the Translate stepper says it.
        d.execute_script("document.getElementById('work-open').click()")
        WebDriverWait(d, WAIT, poll_frequency=0.1).until(
            lambda d: not d.execute_script("return document.getElementById('work-range').disabled"))
        said = d.execute_script(WORK_SAID)
        bad = [t for t in said if any(c in t for c in HIDDEN)]
        if len(said) < 20 or bad:
            problems.append(f"Translate, {len(said)} steps: shown as it is in {bad[:5]!r}")
        d.execute_script("document.getElementById('work-close').click()")
        problems += browser.console_problems(d)
    return problems


def bomb():
    """A fragment of a few kilobytes that inflates to 4 MiB."""
    squeeze = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = squeeze.compress(b"a = 1\n" * ((4 << 20) // 6)) + squeeze.flush()
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def share_link(explore):
    problems = []
    with browser.opened_page(explore) as (url, d):
        show(d, "kept = 7\n")
        d.get(url + "#src=" + bomb() + "&step=2")
        WebDriverWait(d, WAIT, poll_frequency=0.1).until(lambda d: d.execute_script(browser.DRAWN))
        text = d.execute_script("return document.getElementById('source').value")
        status = d.execute_script("return document.getElementById('status').textContent")
        if text != "kept = 7\n":
            problems.append(f"the source after the link: {len(text)} characters, {text[:40]!r}")
        if "could not be read" not in status:
            problems.append(f"no notice: status {status!r}")
        # Keys are answered at once: the page is not busy with megabytes.
        show(d, "b = 2\n")
        # A later visit without a fragment: the last source the server could run.
        d.get(url)
        WebDriverWait(d, WAIT, poll_frequency=0.1).until(lambda d: d.execute_script(browser.DRAWN))
        text = d.execute_script("return document.getElementById('source').value")
        if text != "b = 2\n":
            problems.append(f"a later visit shows {len(text)} characters, {text[:40]!r}")
        # A step kept that no address can carry is not written back.
        d.execute_script("const k = 'sumc-explore.work'; const m = JSON.parse(localStorage.getItem(k));"
                         "m.step = 1e308; m.fragment = ''; localStorage.setItem(k, JSON.stringify(m));")
        d.get(url)
        WebDriverWait(d, WAIT, poll_frequency=0.1).until(lambda d: d.execute_script(browser.DRAWN))
        show(d, "b = 3\n")
        WebDriverWait(d, WAIT, poll_frequency=0.1).until(
            lambda d: "src=" in d.execute_script("return location.hash"))
        hash_ = d.execute_script("return location.hash")
        step = [p for p in hash_[1:].split("&") if p.startswith("step=")]
        if step and not step[0][5:].isdigit():
            problems.append(f"the address {hash_!r}")
        problems += [p for p in browser.console_problems(d) if "413" not in p]
    return problems


def main():
    import argparse
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--explore", required=True)
    args = ap.parse_args()
    failed = 0
    for name, check in (("turned_names", turned_names), ("share_link", share_link)):
        problems = driver.guarded(check, args.explore)
        print(("ok   " if not problems else "FAIL ") + name)
        for p in problems:
            print("    " + str(p)[:400])
        failed += bool(problems)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
