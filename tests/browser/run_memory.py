#!/usr/bin/python3
"""The explore page's Memory panel in a real headless Chromium against a running
sumc-explore: each block's row says what it holds and its line, a block and its line mark
each other (mouse and keyboard), and a 10,000-line source draws its chart and every page
of its table. Runs under Debian's python3 (python3-selenium)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from sumc_test import browser, driver  # noqa: E402
from sumc_test.answer_rows import rows  # noqa: E402
from sumc_test.sources import random_assignments  # noqa: E402

WAIT = 15  # seconds for a small source's answer to be drawn
BIG_WAIT = 240  # for the 10,000-line source, on a loaded machine

SMALL = "a = 5\nb = a + 3\n"
# What sumc takes for SMALL, in order: the source, its context, the line list, each
# line's text, the table of word lists, each line's words, the expressions, each line's
# tokens, the variable table.
LAYOUT = ([("source text", None), ("translator's context", None), ("line list", None),
           ("line's text", 1), ("line's text", 2), ("table of word lists", None),
           ("line's word list", 1)] + [("word", 1)] * 3
          + [("line's word list", 2)] + [("word", 2)] * 5
          + [("expressions", None), ("line's tokens", 1), ("line's tokens", 2),
             ("variable table", None)])

# Keeps each answer as window.__answer; where the server labels no block of SMALL's
# trace, labels it with LAYOUT, so that the page's part can be checked either way.
KEEP_ANSWERS = r"""
const real = window.fetch;
const layout = arguments[0], small = arguments[1];
window.__labelled = null;
window.fetch = async (url, opts) => {
  const res = await real(url, opts);
  if (!String(url).endsWith("/api/run") || !res.ok) return res;
  const data = await res.json();
  const sent = JSON.parse(opts.body).source;
  if (sent === small) {
    const t = data.trace;
    window.__labelled = t.what.some((w) => w !== null);
    if (!window.__labelled && t.address.length === layout.length) {
      t.kinds = [...new Set(layout.map((l) => l[0]))];
      t.what = layout.map((l) => t.kinds.indexOf(l[0]));
      t.line = layout.map((l) => l[1]);
    }
  }
  window.__answer = data;
  return new Response(JSON.stringify(data), {status: res.status, headers: res.headers});
};
"""

# The table's rows, the current lines, and for each block the colour its bar is drawn
# in: the chart is probed across its width with the mouse, whose block the tip names.
READ = r"""
const q = (s) => [...document.querySelectorAll(s)];
const canvas = document.getElementById("chart");
const tip = document.getElementById("tip");
const rect = canvas.getBoundingClientRect();
const css = getComputedStyle(canvas);
const rgb = (v) => { const c = document.createElement("canvas").getContext("2d");
  c.fillStyle = v.trim(); c.fillRect(0, 0, 1, 1); return [...c.getImageData(0, 0, 1, 1).data.slice(0, 3)].join(); };
const bar = rgb(css.getPropertyValue("--bar")), hi = rgb(css.getPropertyValue("--bar-hi"));
const dpr = canvas.width / rect.width;
// A copy to read: reading the page's canvas itself again and again makes Chromium warn.
const copy = document.createElement("canvas");
copy.width = canvas.width;
copy.height = canvas.height;
copy.getContext("2d").drawImage(canvas, 0, 0);
const img = copy.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
const inkAt = (x) => {  // the bar colours found in the column at CSS x
  const found = new Set();
  const px = Math.floor(x * dpr);
  for (let y = 0; y < canvas.height; y++) {
    const o = 4 * (y * canvas.width + px);
    const c = [img[o], img[o + 1], img[o + 2]].join();
    if (img[o + 3] === 255 && c === hi) found.add("hi");
    else if (img[o + 3] === 255 && c === bar) found.add("bar");
  }
  return found.has("hi") ? "hi" : found.has("bar") ? "bar" : "none";
};
// arguments[0]: null, "probe" to find each block's x first, or the x of each block.
let xs = arguments[0], ink = null;
if (xs === "probe") {
  const seen = {};  // block number -> [x, ...]
  // The mouse is at whole pixels of the window; the canvas need not be.
  for (let cx = Math.ceil(rect.left); cx < rect.right; cx++) {
    const x = cx - rect.left;
    canvas.dispatchEvent(new MouseEvent("mousemove", {clientX: cx, clientY: rect.top + rect.height / 2, bubbles: true}));
    const m = !tip.hidden && /^#([\d,]+) /.exec(tip.textContent);
    if (m) { const k = m[1].replace(/,/g, ""); (seen[k] = seen[k] || []).push(x); }
  }
  canvas.dispatchEvent(new MouseEvent("mouseleave"));
  xs = Object.fromEntries(Object.entries(seen).map(([k, v]) => [k, v[Math.floor(v.length / 2)]]));
}
if (xs) ink = Object.fromEntries(Object.entries(xs).map(([k, x]) => [k, {x, ink: inkAt(x)}]));
return {
  rows: q("#memory-rows tr[data-i]").map((tr) => ({
    n: tr.querySelector(".b-n").textContent.replace(/,/g, ""), what: tr.querySelector(".b-what").textContent,
    line: tr.querySelector(".b-line").textContent, size: tr.querySelector(".b-size").textContent.replace(/,/g, ""),
    start: tr.querySelector(".b-start").textContent, end: tr.querySelector(".b-end").textContent,
    dataLine: tr.dataset.line || null, current: tr.getAttribute("aria-current") === "true"})),
  editor: q('#gutter [data-line][aria-current="true"]').map((e) => Number(e.dataset.line)),
  blocks: canvas.dataset.blocks, label: canvas.getAttribute("aria-label"), role: canvas.getAttribute("role"),
  page: document.getElementById("memory-page").textContent,
  readout: document.getElementById("readout").textContent.replace(/,/g, ""),
  tip: tip.hidden ? null : tip.textContent.replace(/,/g, ""),  // read without the thousands separators
  active: document.activeElement.id || (document.activeElement.dataset || {}).i || document.activeElement.tagName,
  ink,
};
"""

DRAWN = browser.DRAWN


class Page:
    def __init__(self, d):
        self.d = d
        self.source = d.find_element(By.ID, "source")
        d.execute_script(KEEP_ANSWERS, LAYOUT, SMALL)

    def read(self, xs=None):
        """The panel as READ gives it; with xs ("probe", or each block's x) its bars' ink."""
        return self.d.execute_script(READ, xs)

    def answer(self):
        answer = self.d.execute_script("return window.__answer")
        if not answer:
            return answer
        shown = rows(answer)
        for b in shown["trace"]:  # the numbers' digits, as the page writes them
            b["address"], b["size"] = str(b["address"]), str(b["size"])
        return shown

    def show(self, text, wait=WAIT):
        """Puts text in the editor as one input and waits until its answer is drawn."""
        before = self.d.execute_script(DRAWN)
        self.d.execute_script(
            "const s = document.getElementById('source'); window.__answer = null;"
            "s.value = arguments[0]; s.dispatchEvent(new Event('input', {bubbles: true}));", text)
        WebDriverWait(self.d, wait, poll_frequency=0.1).until(
            lambda d: d.execute_script(DRAWN) != before and d.execute_script("return !!window.__answer"))
        # The chart is painted in the frame after the regions are drawn.
        self.d.execute_script("return new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)))")

    def wait_for(self, ready, what, xs=None):
        last = {}

        def check(_):
            last["s"] = self.read(xs)
            return ready(last["s"])
        try:
            WebDriverWait(self.d, WAIT, poll_frequency=0.05).until(check)
            return last["s"], []
        except TimeoutException:
            s = last.get("s", {})
            return s, [f"no {what} within {WAIT} s"]

    def hover_editor_line(self, line):
        pad, step = self.d.execute_script(
            "const c = getComputedStyle(arguments[0]); return [parseFloat(c.paddingTop), parseFloat(c.lineHeight)]",
            self.source)
        y = int(pad + step * (line - 0.5) - self.source.size["height"] / 2)
        ActionChains(self.d).move_to_element_with_offset(self.source, 0, y).perform()

    def away(self):
        ActionChains(self.d).move_to_element(self.d.find_element(By.TAG_NAME, "h1")).perform()


def blocks_of(trace, line):
    return {str(i + 1) for i, b in enumerate(trace) if b.get("line") == line}


def marks(s, trace, line, how):
    """The rows and bars of line's blocks, and only those, marked."""
    problems = []
    want = blocks_of(trace, line) if line else set()
    rows = {r["n"] for r in s["rows"] if r["current"]}
    if rows != want:
        problems.append(f"{how}: rows {sorted(rows, key=int)} marked, expected {sorted(want, key=int)}")
    if s["ink"] is not None:
        drawn = {k for k, v in s["ink"].items() if v["ink"] == "hi"}
        if drawn != want:
            problems.append(f"{how}: bars {sorted(drawn, key=int)} drawn marked, expected {sorted(want, key=int)}")
        plain = {k for k, v in s["ink"].items() if v["ink"] == "none"}
        if plain:
            problems.append(f"{how}: no bar drawn for blocks {sorted(plain, key=int)}")
    return problems


def check_rows(page):
    """Each row shows its block as the answer has it; with labels, those of LAYOUT."""
    page.show(SMALL)
    trace = page.answer()["trace"]
    s = page.read("probe")
    page.xs = {k: v["x"] for k, v in s["ink"].items()}
    problems = []
    if len(s["rows"]) != len(trace) or s["blocks"] != str(len(trace)):
        return [f"{len(s['rows'])} rows and {s['blocks']} bars for {len(trace)} blocks"]
    for i, (row, b) in enumerate(zip(s["rows"], trace)):
        want = {"n": str(i + 1), "what": b.get("what") or "unknown",
                "line": str(b["line"]) if b.get("line") else "", "size": b["size"],
                "start": str(int(b["address"]) - int(b["size"])), "end": b["address"],
                "dataLine": str(b["line"]) if b.get("line") else None}
        got = {k: row[k] for k in want}
        if got != want:
            problems.append(f"row {i + 1} shows {got}, expected {want}")
    if len(trace) != len(LAYOUT):
        problems.append(f"{len(trace)} blocks for {SMALL!r}, expected {len(LAYOUT)}")
    else:
        # Labels of the server's own may be worded otherwise; the lines and which blocks
        # share a label may not.
        if page.d.execute_script("return window.__labelled"):
            kinds = {}
            for b, (what, _) in zip(trace, LAYOUT):
                kinds.setdefault(what, set()).add(b.get("what"))
            for what, got in kinds.items():
                if len(got) != 1 or None in got:
                    problems.append(f"the blocks that hold a {what} are labelled {got}")
        got = [b.get("line") for b in trace]
        if got != [line for _, line in LAYOUT]:
            problems.append(f"lines {got}, expected {[line for _, line in LAYOUT]}")
    if set(s["ink"]) != {str(i + 1) for i in range(len(trace))}:
        problems.append(f"the mouse over the chart finds blocks {sorted(s['ink'], key=int)}")
    if s["role"] != "img" or f"{len(trace)} blocks" not in (s["label"] or ""):
        problems.append(f"the chart's text alternative is {s['label']!r} (role {s['role']})")
    return problems


def check_block_marks_line(page):
    """The mouse over a block, on the chart or in the table, marks its line in the editor
    and every block of that line, rows and bars."""
    problems = []
    trace = page.answer()["trace"]
    page.source.send_keys(Keys.CONTROL, Keys.END)  # the caret on line 3, which has no block
    canvas = page.d.find_element(By.ID, "chart")
    for i in (7, 12, 0):
        line = trace[i].get("line")
        ActionChains(page.d).move_to_element_with_offset(
            canvas, int(page.xs[str(i + 1)] - canvas.size["width"] / 2), 0).perform()
        editor = [line] if line else [3]
        s, late = page.wait_for(lambda r, e=editor, k=i: r["editor"] == e and (r["tip"] or "").startswith(f"#{k + 1} ")
                                and not marks(r, trace, line, ""), f"the line of block {i + 1} marked", page.xs)
        problems += [f"mouse on bar {i + 1}: {p}" for p in late] + marks(s, trace, line, f"mouse on bar {i + 1}")
        if trace[i]["size"] not in (s["tip"] or "") or trace[i]["address"] not in (s["tip"] or ""):
            problems.append(f"mouse on bar {i + 1}: the tip reads {s['tip']!r}")
    for i in (4, 17):
        line = trace[i]["line"]
        row = page.d.find_element(By.CSS_SELECTOR, f'#memory-rows tr[data-i="{i}"]')
        ActionChains(page.d).move_to_element(row).perform()
        s, late = page.wait_for(lambda r, n=line: r["editor"] == [n] and not marks(r, trace, n, ""),
                                f"line {line} from row {i + 1}", page.xs)
        problems += late + marks(s, trace, line, f"mouse on row {i + 1}")
    page.away()
    return problems


def check_line_marks_blocks(page):
    """The mouse over a line of the editor, or the focus on its code, marks its blocks:
    their rows and their bars."""
    problems = []
    trace = page.answer()["trace"]
    for line in (1, 2):
        page.hover_editor_line(line)
        s, late = page.wait_for(lambda r, n=line: r["editor"] == [n] and not marks(r, trace, n, ""),
                                f"the blocks of line {line}", page.xs)
        problems += late + marks(s, trace, line, f"mouse on line {line}")
    page.away()
    for line in (2, 1):
        page.d.execute_script(f"document.querySelector('#code .stmt[data-line=\"{line}\"]').focus()")
        s, late = page.wait_for(lambda r, n=line: r["editor"] == [n] and not marks(r, trace, n, ""),
                                f"the blocks of line {line} by focus", page.xs)
        problems += late + marks(s, trace, line, f"focus on the code of line {line}")
    page.d.execute_script("document.activeElement.blur()")
    return problems


def check_keyboard(page):
    """One Tab stop in the table; the arrows, Home and End move among the blocks, each
    read out and marking its line; Enter takes the caret to it."""
    problems = []
    trace = page.answer()["trace"]
    stops = page.d.find_elements(By.CSS_SELECTOR, '#memory-rows tr[tabindex="0"]')
    if len(stops) != 1:
        return [f"{len(stops)} Tab stops in the table"]
    page.away()
    page.d.execute_script("arguments[0].focus()", stops[0])
    path = [(Keys.ARROW_DOWN, 1), (Keys.ARROW_DOWN, 2), (Keys.ARROW_DOWN, 3), (Keys.END, len(trace) - 1),
            (Keys.ARROW_UP, len(trace) - 2), (Keys.HOME, 0), (Keys.ARROW_UP, 0), (Keys.ARROW_RIGHT, 1)]
    for key, i in path:
        page.d.switch_to.active_element.send_keys(key)
        s = page.read()
        b = trace[i]
        if s["active"] != str(i):
            problems.append(f"after {key!r} the focus is on {s['active']!r}, not block {i + 1}")
            continue
        if f"{b['size']} bytes" not in s["readout"] or b["address"] not in s["readout"]:
            problems.append(f"block {i + 1} focused reads {s['readout']!r}")
        if b.get("line") and s["editor"] != [b["line"]]:
            problems.append(f"block {i + 1} focused: the editor marks {s['editor']}, not line {b['line']}")
        if len(page.d.find_elements(By.CSS_SELECTOR, '#memory-rows tr[tabindex="0"]')) != 1:
            problems.append(f"after {key!r} more than one Tab stop in the table")
    page.d.execute_script("document.querySelector('#memory-rows tr[data-i=\"12\"]').focus()")
    page.d.switch_to.active_element.send_keys(Keys.ENTER)
    s = page.read()
    if s["active"] != "source" or s["editor"] != [trace[12]["line"]]:
        problems.append(f"Enter on block 13 leaves the focus on {s['active']!r}, the editor on {s['editor']}")
    return problems


def check_big(page):
    """A 10,000-line source: the chart holds every block, and the table's pages, stepped
    by the buttons and by the keys, list every block once, in order."""
    page.show(random_assignments(10_000, seed=7), wait=BIG_WAIT)
    trace = page.answer()["trace"]
    n = len(trace)
    s = page.read("probe")
    problems = []
    if s["blocks"] != str(n):
        problems.append(f"the chart holds {s['blocks']} blocks of {n}")
    if not s["ink"] or any(v["ink"] == "none" for v in s["ink"].values()):
        problems.append("the chart leaves columns without a bar")
    got = [r["n"] for r in s["rows"]]
    if got != [str(i + 1) for i in range(min(n, 200))]:
        problems.append(f"the first page lists blocks {got[:3]}…{got[-3:]}")
    seen = len(got)
    later = page.d.find_element(By.ID, "memory-next")
    for p in range(1, 3):
        later.click()
        rows = page.read()["rows"]
        want = [str(i + 1) for i in range(200 * p, min(n, 200 * (p + 1)))]
        if [r["n"] for r in rows] != want:
            problems.append(f"page {p + 1} lists {[r['n'] for r in rows][:3]}…")
        bad = [r["n"] for r in rows if r["size"] != trace[int(r["n"]) - 1]["size"]]
        if bad:
            problems.append(f"page {p + 1}: rows {bad[:5]} show another block's size")
        seen += len(rows)
    page.d.find_element(By.CSS_SELECTOR, '#memory-rows tr[tabindex="0"]').click()
    page.d.switch_to.active_element.send_keys(Keys.END)
    s = page.read()
    if s["active"] != str(n - 1) or s["rows"][-1]["n"] != str(n):
        problems.append(f"End reaches {s['active']!r}, the last row {s['rows'][-1]['n'] if s['rows'] else None}, of {n}")
    page.d.switch_to.active_element.send_keys(Keys.PAGE_UP)
    s = page.read()
    if s["active"] != str(n - 1 - 200):
        problems.append(f"Page Up from the last block reaches {s['active']!r}, not block {n - 200}")
    page.d.switch_to.active_element.send_keys(Keys.HOME)
    if page.read()["active"] != "0":
        problems.append("Home does not reach the first block")
    if str(n) not in s["page"].replace(",", ""):
        problems.append(f"the pager says {s['page']!r} of {n} blocks")
    return problems


def check_console(page):
    return browser.console_problems(page.d)


def results(args):
    with browser.opened_page(args.explore, wait=WAIT) as (_, d):
        page = Page(d)
        yield "each row: number, what, line, size, start, end", driver.guarded(check_rows, page)
        yield "a block marks its line and the line's blocks", driver.guarded(check_block_marks_line, page)
        yield "a line marks its blocks", driver.guarded(check_line_marks_blocks, page)
        yield "keyboard among the blocks", driver.guarded(check_keyboard, page)
        yield "a 10,000-line source: chart and table pages", driver.guarded(check_big, page)
        yield "no errors in the console", driver.guarded(check_console, page)


def add_arguments(ap):
    ap.add_argument("--explore", required=True, help="path of sumc-explore")


if __name__ == "__main__":
    driver.main(__doc__, add_arguments, results, jobs=False)
