#!/usr/bin/python3
"""The explore page's Translate stepper in a real headless Chromium against a running
sumc-explore: opened and stepped through sumc's own work by the keyboard alone, to the
end and back, each step's part of the source marked in the editor, the blocks taken so
far drawn in Memory, its sentence said, the run's step left where it was and the address
keeping both; then played to the end, and stopped by a key. Runs under Debian's python3
(python3-selenium)."""
import http.client
import json
import os
import re
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from sumc_test import browser, driver  # noqa: E402
from sumc_test.answer_rows import rows  # noqa: E402

WAIT = 15  # seconds for a small source's answer to be drawn
SMALL = "a = 5\nb = a + 3\nc = b +  a\n"

# What the page shows of the translation's step.
READ = r"""
const q = (s) => [...document.querySelectorAll(s)];
const id = (s) => document.getElementById(s);
return {
  pos: id("work-pos").textContent, says: id("work-says").textContent,
  value: id("work-range").value, max: id("work-range").max,
  lines: q("#backdrop-inner .bl.at-work").map((e) => Number(e.dataset.line)),
  words: q("#backdrop-inner .w-work").map((e) => e.textContent),
  all: id("editor").classList.contains("work-all"),
  blocks: id("chart").dataset.blocks, marked: q("#memory-rows tr.at-work").map((r) => Number(r.dataset.i)),
  code: q("#code-body li.at-work").map((e) => e.textContent),
  tokens: q("#tokens-body .at-work").map((e) => e.querySelector("code") ? e.querySelector("code").textContent : null),
  tokenLines: q("#tokens-body .tok-line.at-work").map((e) => Number(e.dataset.line)),
  output: q("#output-text .at-work").map((e) => e.textContent),
  step: id("step-pos").textContent, playing: id("work-play").getAttribute("aria-pressed"),
  hash: location.hash, active: document.activeElement.id,
};
"""


def answer_of(url, text):
    """The answer with its work, asked here, apart from the page."""
    u = urllib.parse.urlsplit(url)
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
    try:
        c.request("POST", "/api/run", json.dumps({"source": text, "explain": True}),
                  {"Content-Type": "application/json"})
        return rows(json.loads(c.getresponse().read()))
    finally:
        c.close()


class Page:
    def __init__(self, d, url):
        self.d, self.url = d, url

    def read(self):
        return self.d.execute_script(READ)

    def show(self, text):
        before = self.d.execute_script(browser.DRAWN)
        self.d.execute_script(
            "const s = document.getElementById('source');"
            "s.value = arguments[0]; s.dispatchEvent(new Event('input', {bubbles: true}));", text)
        WebDriverWait(self.d, WAIT, poll_frequency=0.1).until(
            lambda d: d.execute_script(browser.DRAWN) != before)

    def key(self, k):
        self.d.switch_to.active_element.send_keys(k)

    def tab_to(self, element_id, most=60):
        """Tab until element_id has the focus, as a keyboard user gets there."""
        for _ in range(most):
            if self.d.execute_script("return document.activeElement.id") == element_id:
                return True
            self.key(Keys.TAB)
        return False


def wanted(text, work, i):
    """What step i must show: its sentence, its line and word marked, the blocks taken."""
    st = work[i]
    lines = text.split("\n")
    taken = 0
    for s in work[:i + 1]:
        if "block" in s and not (s["phase"] == "variables" and s["word"] is not None):
            taken = s["block"] + 1
    word = None
    if st["line"] is not None and st["word"] is not None:
        word = text[st["start"]:st["end"]]
        if lines[st["line"] - 1].count(word) == 0:
            word = "?"
    return {"says": st["says"], "lines": [st["line"]] if st["line"] is not None else [],
            "words": [word] if word is not None else [],
            "all": st["line"] is None and st["start"] is not None, "blocks": str(taken)}


def region_problems(s, answer, st):
    """The step's own part in Output, Tokens and Code."""
    problems = []
    if st["phase"] == "code":
        want = answer["statements"][st["statement"]]["code"][st["instruction"]]
        if s["code"] != [want]:
            problems.append(f"Code marks {s['code']}, not {want!r}")
    elif s["code"]:
        problems.append(f"Code marks {s['code']} at a step that writes no code")
    if "block" in st and not (st["phase"] == "variables" and st["word"] is not None):
        # The answer asked for here is another run: its heap lies elsewhere.
        size = answer["trace"][st["block"]]["size"]
        if len(s["output"]) != 1 or not re.fullmatch(
                rf"\[MALLOC\] INFO new address: [0-9]+ allocated {size} bytes\n", s["output"][0]):
            problems.append(f"Output marks {s['output']}, not the block's trace line")
    if st["phase"] == "words" and st["word"] is not None:
        statement = next(x for x in answer["statements"] if x["line"] == st["line"])
        if s["tokens"] != [statement["tokens"][st["word"]]["value"]]:
            problems.append(f"Tokens marks {s['tokens']}, not word {st['word']} of line {st['line']}")
    if st["phase"] == "dump" and s["tokenLines"] != [st["line"]]:
        problems.append(f"Tokens marks lines {s['tokenLines']} at line {st['line']}'s dump")
    return problems


def step_problems(page, text, work, i, how, answer=None):
    s = page.read()
    want = wanted(text, work, i)
    got = {k: s[k] for k in want}
    problems = [] if got == want else [f"{how}, step {i + 1}: shows {got}, not {want}"]
    if s["value"] != str(i + 1) or not s["pos"].startswith(f"step {i + 1} of {len(work)}: "):
        problems.append(f"{how}, step {i + 1}: the slider at {s['value']}, {s['pos']!r}")
    if answer is not None:
        problems += [f"{how}, step {i + 1}: {p}" for p in region_problems(s, answer, work[i])]
    return problems


def check_stepping(page):
    """Opened and stepped by the keys alone, each step checked, to the end and back."""
    page.show(SMALL)
    run_step = page.read()["step"]
    answer = answer_of(page.url, SMALL)
    work = answer["work"]
    page.d.execute_script("document.getElementById('source').focus()")
    problems = []
    if not page.tab_to("work-open"):
        return ["Tab never reaches the Translate stepper's button"]
    page.key(Keys.ENTER)
    WebDriverWait(page.d, WAIT, poll_frequency=0.1).until(
        lambda d: d.execute_script("return document.getElementById('work-range').max") == str(len(work)))
    if not page.tab_to("work-range"):
        return ["Tab never reaches the Translate slider"]
    problems += step_problems(page, SMALL, work, 0, "opened")
    for i in range(1, len(work)):
        page.key(Keys.ARROW_RIGHT)
        problems += step_problems(page, SMALL, work, i, "Right", answer)
    page.key(Keys.ARROW_RIGHT)
    problems += step_problems(page, SMALL, work, len(work) - 1, "Right past the end")
    for i in range(len(work) - 2, -1, -1):
        page.key(Keys.ARROW_LEFT)
        problems += step_problems(page, SMALL, work, i, "Left")
    page.key(Keys.END)
    problems += step_problems(page, SMALL, work, len(work) - 1, "End")
    page.key(Keys.PAGE_UP)
    s = page.read()
    first_code = next(i for i, st in enumerate(work) if st["phase"] == "code")
    if s["value"] != str(first_code + 1):
        problems.append(f"Page Up from the last step goes to step {s['value']}, not the code's first, {first_code + 1}")
    page.key(Keys.HOME)
    problems += step_problems(page, SMALL, work, 0, "Home")
    s = page.read()
    if s["step"] != run_step:
        problems.append(f"stepping the translation moved the run's step: {run_step!r} became {s['step']!r}")
    page.key(Keys.END)
    WebDriverWait(page.d, 5, poll_frequency=0.1).until(
        lambda d: f"work={len(work)}" in d.execute_script("return location.hash"))
    return problems


def check_address(page):
    """A reload of the address opens the stepper at its step, and the run's at its own."""
    work = answer_of(page.url, SMALL)["work"]
    hash_ = page.read()["hash"]
    page.d.get(page.url + hash_)
    WebDriverWait(page.d, WAIT, poll_frequency=0.1).until(
        lambda d: d.execute_script("return document.getElementById('work-range').max") == str(len(work)))
    s = page.read()
    if s["value"] != str(len(work)) or s["says"] != work[-1]["says"]:
        return [f"the reloaded address {hash_!r} shows step {s['value']}: {s['says']!r}"]
    return []


# Counts the times Output's text is replaced.
COUNT_DRAWS_JS = r"""
window.outputDraws = 0;
new MutationObserver((r) => { window.outputDraws += r.length; })
  .observe(document.getElementById("output-text"), {childList: true});
"""
OUTPUT_JS = r"""
const id = (s) => document.getElementById(s);
return {draws: window.outputDraws, bar: !id("out-parts").hidden, meta: id("output-meta").textContent,
        text: id("output-text").textContent};
"""


def drawn(page):
    """Waits until the page has drawn its answer whole, and a frame after."""
    WebDriverWait(page.d, WAIT, poll_frequency=0.1).until(lambda d: d.execute_script(browser.DRAWN))
    page.d.execute_async_script(browser.FRAME_JS + "frame().then(arguments[arguments.length - 1])")


def check_new_answer(page):
    """An answer that comes while the stepper is open draws Output once, as far as the
    step shown; closed, the stepper gives back the whole output and its parts."""
    text = SMALL + "d = c - 1\n"
    answer = answer_of(page.url, text)
    drawn(page)  # the answer of the address opened before, Output included
    kept = page.read()["hash"]
    page.d.execute_script(COUNT_DRAWS_JS)
    page.show(text)
    WebDriverWait(page.d, WAIT, poll_frequency=0.1).until(
        lambda d: d.execute_script("return document.getElementById('work-range').max") == str(len(answer["work"])))
    problems = []
    o = page.d.execute_script(OUTPUT_JS)
    if o["draws"] != 1 or o["bar"] or not o["meta"].startswith("written so far"):
        problems.append(f"a new answer while stepping: Output's text replaced {o['draws']} times, "
                        f"its parts' bar {'shown' if o['bar'] else 'hidden'}, {o['meta']!r}")
    page.d.execute_script("document.getElementById('work-close').click()")
    o = page.d.execute_script(OUTPUT_JS)
    lines = o["text"].count("\n")
    if not o["bar"] or not o["meta"].startswith("status 0, ") or "[MALLOC]" not in o["text"] or lines < 40:
        problems.append(f"closed: Output shows {lines} lines, its parts' bar {'shown' if o['bar'] else 'hidden'}, {o['meta']!r}")
    # Back to the source and the step the checks after this one start from, the address
    # written again (a reload of the old address would show this browser's newer work).
    page.d.execute_script("document.getElementById('work-open').click()")
    page.show(SMALL)
    WebDriverWait(page.d, WAIT, poll_frequency=0.1).until(lambda d: d.execute_script("return location.hash") == kept)
    drawn(page)
    return problems


PANELS_SHOWN_JS = r"""
return {wide: document.getElementById("grid").dataset.wide || null,
        shown: [...document.querySelectorAll(".panel[data-panel]")].filter((p) => p.offsetWidth > 0).map((p) => p.dataset.panel)};
"""


def check_wide_link(page):
    """An address that widens Translate but keeps no step of it (closed) opens the page as
    laid out, every other panel shown, not a page of one closed stepper."""
    kept = page.read()["hash"]
    plain = re.sub(r"&(work|wide)=[^&]*", "", kept)
    page.d.get("about:blank")
    page.d.get(page.url + plain + "&wide=translate")
    drawn(page)
    t = page.d.execute_script(PANELS_SHOWN_JS)
    problems = []
    if t["wide"] is not None or "translate" in t["shown"] or len(t["shown"]) < 7:
        problems.append(f"{plain + '&wide=translate'!r} opens widened {t['wide']!r}, showing {t['shown']}")
    page.d.get("about:blank")
    page.d.get(page.url + kept)
    WebDriverWait(page.d, WAIT, poll_frequency=0.1).until(
        lambda d: not d.execute_script("return document.getElementById('work-range').disabled"))
    drawn(page)
    return problems


def check_play(page):
    """Play walks to the end at the speed set and stops there; a key stops it on the way."""
    work = answer_of(page.url, SMALL)["work"]
    problems = []
    if not page.tab_to("work-speed"):
        return ["Tab never reaches the speed"]
    page.key(Keys.END)  # the fastest
    if not page.tab_to("work-play"):
        return ["Tab never reaches Play"]
    page.key(Keys.ENTER)
    WebDriverWait(page.d, 30, poll_frequency=0.05).until(
        lambda d: d.execute_script("return document.getElementById('work-play').getAttribute('aria-pressed')") == "false")
    s = page.read()
    if s["value"] != str(len(work)) or s["says"] != work[-1]["says"]:
        problems.append(f"Play stops at step {s['value']} of {len(work)}: {s['says']!r}")
    page.tab_to("work-speed")
    page.key(Keys.HOME)  # one step a second: a key comes long before the end
    page.tab_to("work-play")
    page.key(Keys.ENTER)  # from the end, Play starts again at the first step
    WebDriverWait(page.d, 5, poll_frequency=0.05).until(
        lambda d: d.execute_script("return document.getElementById('work-range').value") != str(len(work)))
    page.key(Keys.ESCAPE)
    s = page.read()
    page.d.execute_script("return new Promise((ok) => setTimeout(ok, 1500))")
    later = page.read()
    if s["playing"] != "false" or later["value"] != s["value"]:
        problems.append(f"a key leaves Play {s['playing']}, the step going from {s['value']} to {later['value']}")
    return problems


def take_picture(page, shots):
    """A screenshot of the stepper at a word of line 2, for the README."""
    work = answer_of(page.url, SMALL)["work"]
    at = next(i for i, st in enumerate(work) if st["phase"] == "words" and st["line"] == 2
              and st["word"] == 2)
    want = wanted(SMALL, work, at)
    # A fresh page at that step, from an address that keeps it.
    hash_ = page.read()["hash"]
    page.d.get(page.url + hash_.split("&work=")[0] + f"&work={at + 1}")
    page.d.refresh()

    def drawn(_):
        s = page.read()
        return s["value"] == str(at + 1) and s["says"] == want["says"] and s["blocks"] == want["blocks"]
    WebDriverWait(page.d, WAIT, poll_frequency=0.1).until(drawn)
    page.d.execute_async_script(browser.FRAME_JS + "frame().then(arguments[arguments.length - 1])")
    browser.save_picture(page.d, shots, "translate-light")
    return []


def check_console(page):
    return browser.console_problems(page.d)


def results(args):
    with browser.opened_page(args.explore, wait=WAIT, fixed_addresses=args.fixed_addresses) as (url, d):
        page = Page(d, url)
        yield "stepped by the keys, to the end and back", driver.guarded(check_stepping, page)
        yield "the address keeps the translation's step", driver.guarded(check_address, page)
        yield "a new answer while stepping: Output drawn once", driver.guarded(check_new_answer, page)
        yield "an address widening Translate closed opens the page as laid out", driver.guarded(check_wide_link, page)
        yield "played to the end, and stopped by a key", driver.guarded(check_play, page)
        if args.shots:
            yield "a screenshot of the stepper", driver.guarded(take_picture, page, args.shots)
        yield "no errors in the console", driver.guarded(check_console, page)


def add_arguments(ap):
    ap.add_argument("--explore", required=True, help="path of sumc-explore")
    ap.add_argument("--shots", help="where to save a screenshot of the stepper")
    ap.add_argument("--fixed-addresses", action="store_true",
                    help="run sumc-explore without address randomisation, so that the "
                         "screenshot shows the same addresses every run")


if __name__ == "__main__":
    driver.main(__doc__, add_arguments, results, jobs=False)
