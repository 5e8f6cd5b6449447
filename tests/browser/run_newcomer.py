#!/usr/bin/python3
"""The explore page as a new user meets it, in a real headless Chromium against a running
sumc-explore, at 1400 and 480 pixels wide (and in dark mode where it is about layout):
Code's tooltip whole inside its panel and off its instruction, long names cut with an
ellipsis and never hiding a value, no panel scrolling itself while a program is typed,
Values saying it shows the final values while Stack shows a step, the step before the
first instruction, going to a line, downloading the source, the gutter's legend,
widening a panel (kept in the address), Memory's numbers and what its totals count,
every error's hint under its message, and the inline notes readable whole. Each check
reads the elements' boxes against their panel's, as a look at the screen would.
Runs under Debian's python3 (python3-selenium)."""
import base64
import os
import re
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from sumc_test import browser, driver  # noqa: E402

WAIT = 15
# (name, width, height, colour scheme): the sizes a layout is checked at.
SIZES = [("1400", 1400, 900, "light"), ("480", 480, 800, "light"), ("1400 dark", 1400, 900, "dark")]

# Where an element stands against a box: its rect, and whether it lies wholly inside.
GEOMETRY = browser.FRAME_JS + r"""
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const inside = (a, b, slack = 0.5) => a[0] >= b[0] - slack && a[1] >= b[1] - slack && a[2] <= b[2] + slack && a[3] <= b[3] + slack;
const meets = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
// The part of the page a scrolling box shows: its own rect cut by every box around it.
const view = (e) => {
  let r = rect(e.closest(".panel") || e);
  for (let p = e.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (/(auto|scroll|hidden)/.test(s.overflow + s.overflowX + s.overflowY)) {
      const q = rect(p);
      r = [Math.max(r[0], q[0]), Math.max(r[1], q[1]), Math.min(r[2], q[2]), Math.min(r[3], q[3])];
    }
  }
  return [Math.max(r[0], 0), Math.max(r[1], 0), Math.min(r[2], innerWidth), Math.min(r[3], innerHeight)];
};
// The same within the panel alone, wherever the window is scrolled to.
const within = (e) => {
  let r = rect(e.closest(".panel") || e);
  for (let p = e.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (p.matches(".panel")) break;
    if (/(auto|scroll|hidden)/.test(s.overflow + s.overflowX + s.overflowY)) {
      const q = rect(p);
      r = [Math.max(r[0], q[0]), Math.max(r[1], q[1]), Math.min(r[2], q[2]), Math.min(r[3], q[3])];
    }
  }
  return r;
};
"""


def fragment_of(text):
    """A fragment of the source alone, as another program would write it."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return "#src=" + base64.urlsafe_b64encode(z.compress(text.encode()) + z.flush()).decode().rstrip("=")


class Page:
    def __init__(self, d, url, downloads):
        self.d, self.url, self.downloads = d, url, downloads
        self.source = d.find_element(By.ID, "source")

    def show(self, text, wait=WAIT):
        """Puts text in the editor as one input and waits until its answer is drawn."""
        before = self.d.execute_script(browser.DRAWN)
        self.d.execute_script(
            "const s = document.getElementById('source');"
            "s.value = arguments[0]; s.dispatchEvent(new Event('input', {bubbles: true}));", text)
        WebDriverWait(self.d, wait, poll_frequency=0.05).until(lambda d: d.execute_script(browser.DRAWN) != before)
        self.settle()

    def settle(self):
        self.d.execute_async_script("const done = arguments[arguments.length - 1];"
                              "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)))")

    def js(self, script, *args):
        return self.d.execute_script(GEOMETRY + script, *args)

    def size(self, width, height, scheme):
        browser.set_viewport(self.d, width, height)
        browser.color_scheme(self.d, scheme)
        self.settle()

    def api(self, text):
        return self.d.execute_script(
            "return fetch('/api/run', {method: 'POST', headers: {'Content-Type': 'application/json'},"
            " body: JSON.stringify({source: arguments[0]})}).then((r) => r.json())", text)

    def press(self, *keys):
        ActionChains(self.d).send_keys(*keys).perform()

    def step_home(self):
        self.d.execute_script("document.getElementById('step-range').focus()")
        self.press(Keys.HOME)


def sized(check):
    """check(page, ...) at every size of SIZES, each problem named by its size; the page
    set back to the suite's own size after."""
    def run(page, *args):
        problems = []
        try:
            for name, width, height, scheme in SIZES:
                page.size(width, height, scheme)
                problems += [f"{name}: {p}" for p in check(page, *args)]
        finally:
            page.size(browser.WIDTH, browser.HEIGHT, "light")
        return problems
    return run


# ---------------------------------------------------------------- Code's tooltip

TIP_JS = r"""
const e = document.querySelectorAll("#code [data-tip]")[arguments[0]];
const how = arguments[1];
e.scrollIntoView({block: "center", inline: "nearest"});
await frame();
if (how === "focus") e.focus();
else {
  document.activeElement.blur && document.activeElement.blur();
  e.dispatchEvent(new MouseEvent("mouseover", {bubbles: true}));
}
await frame();
const tip = document.getElementById("code-tip");
const panel = rect(document.getElementById("code"));
const t = rect(tip);
return {text: e.textContent, shown: !tip.hidden && t[2] > t[0], tip: t, panel, el: rect(e),
        whole: inside(t, panel), covers: meets(t, rect(e)),
        cut: tip.scrollWidth > tip.clientWidth + 1 || tip.scrollHeight > tip.clientHeight + 1};
"""


@sized
def check_tooltip(page):
    page.show("a = 5\nb = a + 3\nc = b - a - 1\nlonger_name = c + b + a - 1\n")
    count = page.d.execute_script("return document.querySelectorAll('#code [data-tip]').length")
    problems = []
    for how in ("hover", "focus"):
        for i in range(count):
            t = page.js(TIP_JS, i, how)
            what = f"{how} on {t['text']!r} (part {i})"
            if not t["shown"]:
                problems.append(f"{what}: no tooltip")
            elif not t["whole"] or t["cut"]:
                problems.append(f"{what}: the tooltip {t['tip']} is not whole inside Code {t['panel']}")
            elif t["covers"]:
                problems.append(f"{what}: the tooltip {t['tip']} covers its instruction {t['el']}")
            if len(problems) > 4:
                return problems
    page.press(Keys.ESCAPE)
    return problems


# ---------------------------------------------------------------- long names

NAME50 = "n" * 46 + "_five"
NAME500 = "L" * 496 + "_end"
LONG_NAMES = f"{NAME50} = 140\n{NAME500} = {NAME50} + 1\nb = 7\n"

NAMES_JS = r"""
const out = [];
const at = (where, row, nameSel, valSel) => {
  const nm = row.querySelector(nameSel), val = row.querySelector(valSel);
  row.scrollIntoView({block: "center", inline: "start"});  // the row in the window, its start in its panel
  const box = view(val);
  const scroller = val.closest(".panel-body, .stack-scroll");
  out.push({where, value: val.textContent, name: nm.textContent.length,
            shown: inside(rect(val), box), sideways: scroller.scrollWidth > scroller.clientWidth + 1,
            cut: nm.scrollWidth > nm.clientWidth + 1, ellipsis: getComputedStyle(nm).textOverflow});
};
for (const tr of document.querySelectorAll("#values-rows tbody tr")) if (tr.cells.length === 3) at("Values table", tr, ".name", ".value");
for (const li of document.querySelectorAll("#steps li")) at("Values steps", li, ".nm", ".val");
for (const r of document.querySelectorAll("#stack-rows .srow[data-slot]")) at("Stack", r, ".nm", ".val");
return out;
"""

# Hovering or focusing a row with a long name shows the name whole: the name itself, or
# a tip beside it holding the same text.
WHOLE_JS = r"""
const [sel, nameSel, how] = arguments;
const row = [...document.querySelectorAll(sel)].find((r) => r.querySelector(nameSel).textContent.length > 400);
if (!row) return null;
row.scrollIntoView({block: "nearest"});
if (how === "focus") row.focus();
else row.dispatchEvent(new MouseEvent("mouseover", {bubbles: true}));
await frame();
const nm = row.querySelector(nameSel);
const whole = (e) => !e.hidden && e.textContent === nm.textContent && e.scrollWidth <= e.clientWidth + 1
  && e.scrollHeight <= e.clientHeight + 1 && inside(rect(e), view(e), 1);
const shown = whole(nm) || [...document.querySelectorAll('[role="tooltip"]')].some(whole);
if (how === "focus") row.blur();
return shown;
"""


def show_long_names(page):
    """The long names' source, stepped to its end so that Stack holds every value."""
    page.show(LONG_NAMES)
    page.step_home()
    page.press(Keys.END)
    page.settle()


@sized
def check_long_names(page):
    show_long_names(page)
    problems = []
    rows = page.js(NAMES_JS)
    for where in ("Values table", "Values steps", "Stack"):
        if not any(r["where"] == where for r in rows):
            problems.append(f"{where} shows no rows")
    for r in rows:
        what = f"{r['where']}, a name of {r['name']}"
        if not r["shown"]:
            problems.append(f"{what}: its value {r['value']!r} is out of view")
        if r["sideways"]:
            problems.append(f"{what}: the panel scrolls sideways")
        if r["cut"] and r["ellipsis"] != "ellipsis":
            problems.append(f"{what}: the name is cut without an ellipsis")
    for where, sel, name_sel in (("Values table", "#values-rows tbody tr", ".name"),
                                 ("Values steps", "#steps li", ".nm"), ("Stack", "#stack-rows .srow", ".nm")):
        row = page.d.execute_script(
            "return [...document.querySelectorAll(arguments[0])].find((r) =>"
            " (r.querySelector(arguments[1]) || {textContent: ''}).textContent.length > 400)", sel, name_sel)
        if row is None:
            problems.append(f"{where}: no row for the 500-character name")
            continue
        ActionChains(page.d).move_to_element(row).perform()
        if not page.js(WHOLE_JS, sel, name_sel, "hover"):
            problems.append(f"{where}: hovering the 500-character name does not show it whole")
    if not page.js(WHOLE_JS, "#steps li", ".nm", "focus"):
        problems.append("Values steps: focusing the 500-character name does not show it whole")
    ActionChains(page.d).move_to_element(page.d.find_element(By.TAG_NAME, "h1")).perform()
    return problems


# The row with the focus shows its long name whole: the name itself, or a tip beside it.
FOCUSED_WHOLE_JS = r"""
const nm = document.activeElement.querySelector(arguments[0]);
await frame();
const whole = (e) => !e.hidden && e.textContent === nm.textContent && e.scrollWidth <= e.clientWidth + 1
  && e.scrollHeight <= e.clientHeight + 1 && inside(rect(e), view(e), 1);
return whole(nm) || [...document.querySelectorAll('[role="tooltip"]')].some(whole);
"""

FOCUS_IN_JS = "return !!document.activeElement.closest(arguments[0])"
FOCUS_ON_LONG_JS = ("const nm = document.activeElement.querySelector(arguments[0]);"
                    " return !!nm && nm.textContent.length > 400")


def tab_into(page, region):
    """Tab from the Step slider until the focus is in region; whether it ever is."""
    page.d.execute_script("document.getElementById('step-range').focus()")
    for _ in range(40):
        page.press(Keys.TAB)
        if page.js(FOCUS_IN_JS, region):
            return True
    return False


def keyboard_to_long_name(page, region, name_sel):
    """Tab from the Step slider into region, then Down to the row of the 500-character
    name; the problem, or None once that row has the focus."""
    if not tab_into(page, region):
        return "Tab from the Step slider never reaches it"
    for _ in range(6):
        if page.js(FOCUS_ON_LONG_JS, name_sel):
            return None
        page.press(Keys.ARROW_DOWN)
    return f"Down never reaches the 500-character name's row (the focus is on {page.js('return document.activeElement.outerHTML.slice(0, 80)')!r})"


@sized
def check_long_names_by_keyboard(page):
    show_long_names(page)
    problems = []
    for where, region, name_sel in (("Values table", "#values-rows tbody", ".name"), ("Values steps", "#steps", ".nm"),
                                    ("Stack", "#stack-scroll", ".nm")):
        missed = keyboard_to_long_name(page, region, name_sel)
        if missed:
            problems.append(f"{where}: {missed}")
        elif not page.js(FOCUSED_WHOLE_JS, name_sel):
            problems.append(f"{where}: the 500-character name's row has the focus but the name is not shown whole")
    page.d.execute_script("document.activeElement.blur()")
    return problems


# Code's tooltip on each slot, and the step's sentence: the text whole in its box, which
# lies inside its panel, off the slot it explains, and no panel scrolling sideways for it.
SENTENCES_JS = r"""
const out = [];
for (const ref of document.querySelectorAll('#code [data-tip="ref"]')) {
  ref.focus();
  await frame();
  const e = document.getElementById("code-tip");
  const body = e.closest(".panel").querySelector(".panel-body");
  out.push({where: `Code's tooltip on ${ref.textContent}`, len: e.textContent.length,
            cut: e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1,
            inside: inside(rect(e), rect(e.closest(".panel")), 1), sideways: body.scrollWidth > body.clientWidth + 1,
            covers: meets(rect(e), rect(ref))});
}
document.getElementById("step-range").focus();
return out;
"""
SAYS_JS = r"""
await frame();
const e = document.getElementById("step-says");
const body = e.closest(".panel-body");
return {where: "the step's sentence", len: e.textContent.length, cut: e.scrollWidth > e.clientWidth + 1,
        inside: inside(rect(e), within(e), 1), sideways: body.scrollWidth > body.clientWidth + 1};
"""


@sized
def check_long_name_sentences(page):
    """The 500-character name in Code's tooltip and in the sentence of the step that
    stores into it: wrapped, whole in view, with no sideways scrolling."""
    show_long_names(page)
    seen = page.js(SENTENCES_JS)
    page.step_home()
    page.press(*[Keys.ARROW_RIGHT] * 7)  # line 2's store into the long name
    seen.append(page.js(SAYS_JS))
    problems = []
    if not any(t["len"] > 500 for t in seen):
        problems.append(f"no text holds the 500-character name: {seen}")
    for t in seen:
        if t["cut"] or not t["inside"] or t["sideways"]:
            problems.append(f"{t['where']} ({t['len']} characters): {'cut' if t['cut'] else 'whole'}, "
                            f"{'inside' if t['inside'] else 'out of'} its panel{', which scrolls sideways' if t['sideways'] else ''}")
        if t.get("covers"):
            problems.append(f"{t['where']} ({t['len']} characters) covers what it explains")
    return problems


SLOT_FOCUS_JS = r"""
const a = document.activeElement;
const r = a.closest("#stack-rows [data-slot]");
return r ? {slot: Number(r.dataset.slot), shown: inside(rect(r), view(r), 1), name: r.querySelector(".nm").textContent} : null;
"""


KEY_NAMES = {Keys.HOME: "Home", Keys.END: "End", Keys.ARROW_UP: "Up", Keys.ARROW_DOWN: "Down", Keys.PAGE_UP: "PageUp"}


def check_stack_keys(page):
    """In a frame of 300 slots the keys reach every slot, each in view with the focus,
    through the redraws that scrolling the Stack makes."""
    names = [f"v{k}" for k in range(1, 301)]
    page.show("".join(f"{n} = {k}\n" for k, n in enumerate(names, 1)))
    page.step_home()
    page.press(Keys.END)
    if not tab_into(page, "#stack-scroll"):
        return ["Tab from the Step slider never reaches the Stack"]
    problems = []
    # (keys, the slots the focus may land on): Page Up moves a view, of one slot or more.
    for keys, want in (([Keys.HOME], {1}), ([Keys.ARROW_DOWN] * 3, {4}), ([Keys.END], {300}), ([Keys.ARROW_UP], {299}),
                       ([Keys.PAGE_UP], set(range(250, 299))), ([Keys.HOME], {1}), ([Keys.ARROW_UP], {1})):
        page.press(*keys)
        page.settle()
        t = page.js(SLOT_FOCUS_JS)
        name = " ".join(KEY_NAMES[k] for k in keys)
        if t is None or t["slot"] not in want or t["name"] != names[t["slot"] - 1] or not t["shown"]:
            problems.append(f"{name}: the focus is on {t}, not on slot {min(want)}..{max(want)} in view")
    # Scrolling the Stack by other means redraws its rows; the focused slot keeps the focus.
    page.js("document.getElementById('stack-scroll').scrollTop += 40; await frame();")
    t = page.js(SLOT_FOCUS_JS)
    if t is None or t["slot"] != 1:
        problems.append(f"after scrolling the Stack, the focus is on {t}, not slot 1")
    page.d.execute_script("document.activeElement.blur()")
    return problems


# ---------------------------------------------------------------- no panel scrolls itself

TOPS_JS = r"""
const out = {};
const firsts = {code: "#code .stmt, #code .empty", tokens: "#tokens .tok-line, #tokens .empty",
                values: "#values caption", memory: "#memory .chart-wrap", output: "#output-text",
                stepping: "#step-control"};
for (const [id, sel] of Object.entries(firsts)) {
  const panel = document.getElementById(id);
  const body = panel.querySelector(".panel-body:not([hidden])");
  const first = panel.querySelector(sel);
  const head = panel.querySelector(".panel-head");
  const corner = first ? rect(first) : null; // its first row's start: where a reader looks first
  out[id] = {scrolled: body.scrollTop, head: inside(rect(head), rect(panel)),
             first: corner ? inside([corner[0], corner[1], corner[0] + 8, corner[1] + 12], within(first), 1) : false};
}
return out;
"""

TYPED = "a = 5\nb = a + 3\nc = b - a - 1\nd = c + c\ne = d - b\nf = e + a + 1\n"


def self_scrolled(page, when):
    return [f"{when}: {panel} scrolled to {t['scrolled']} px, its caption {'in' if t['head'] else 'out of'} "
            f"view, its first row {'in' if t['first'] else 'out of'} view"
            for panel, t in page.js(TOPS_JS).items() if t["scrolled"] or not t["head"] or not t["first"]]


@sized
def check_no_self_scroll(page):
    """Over a longer program whose answer is still shown, a new one typed key by key as a
    user types, faster than the answers come."""
    page.show(TYPED * 3)
    page.d.execute_script("for (const b of document.querySelectorAll('.panel-body')) b.scrollTop = 0;")
    page.source.click()
    page.source.send_keys(Keys.CONTROL, "a")
    page.source.send_keys(Keys.DELETE)
    problems = []
    for line in TYPED.splitlines(keepends=True):
        chain = ActionChains(page.d)
        for key in line:
            chain.send_keys(Keys.ENTER if key == "\n" else key).pause(0.01)
        chain.perform()
        problems += self_scrolled(page, f"typing {line!r}")
    try:
        WebDriverWait(page.d, WAIT).until(
            lambda d: not d.execute_script("return document.getElementById('status').classList.contains('pending')"))
    except TimeoutException:
        pass
    page.settle()
    return problems + self_scrolled(page, "typed, its answer drawn")


# ---------------------------------------------------------------- Values and Stack

AGREE_JS = r"""
const note = document.getElementById("values-when");
const shown = note && !note.hidden && inside(rect(note), view(note), 1);
const said = note ? (note.closest("caption") || note).textContent.toLowerCase() : null;
return {shown, text: said,
        stack: [...document.querySelectorAll("#stack-rows .srow[data-slot] .val")].map((e) => e.textContent),
        values: [...document.querySelectorAll("#values-rows .value")].map((e) => e.textContent)};
"""


@sized
def check_values_and_stack(page):
    page.show("a = 140\nb = a + 1\n")
    page.step_home()
    problems = []
    for presses, at_end in ((1, False), (3, False), (8, True)):
        page.step_home()
        for _ in range(presses):
            page.press(Keys.ARROW_RIGHT)
        page.settle()
        t = page.js(AGREE_JS)
        differ = t["stack"] != t["values"]
        if differ and (not t["shown"] or "final" not in (t["text"] or "")):
            problems.append(f"step {presses}: Stack shows {t['stack']}, Values {t['values']}, and Values "
                            f"says {t['text']!r} (shown {t['shown']})")
        if at_end and t["shown"] and "final" not in t["text"]:
            problems.append(f"at the end, Values says {t['text']!r}")
    return problems


# ---------------------------------------------------------------- step 0

ZERO_JS = r"""
const range = document.getElementById("step-range");
return {value: Number(range.value), min: Number(range.min),
        stack: [...document.querySelectorAll("#stack-rows .srow[data-slot] .val")].map((e) => e.textContent),
        rax: document.getElementById("rax-dec").textContent,
        marked: document.querySelectorAll('#code [aria-current="step"]').length,
        gutter: document.querySelectorAll("#gutter .at-step, #backdrop .at-step").length,
        says: document.getElementById("step-says").textContent,
        pos: document.getElementById("step-pos").textContent};
"""


def zero_problems(t, how):
    problems = []
    if t["value"] != 0 or t["min"] != 0:
        problems.append(f"{how}: the slider is at {t['value']} (min {t['min']}), not 0")
    if t["stack"] != ["0"] * len(t["stack"]) or not t["stack"]:
        problems.append(f"{how}: the slots hold {t['stack']}, not 0")
    if "not" not in t["rax"] and "\u2014" not in t["rax"]:
        problems.append(f"{how}: rax shows {t['rax']!r}, not that it is not yet set")
    if t["marked"] or t["gutter"]:
        problems.append(f"{how}: {t['marked']} instructions and {t['gutter']} lines marked as the step")
    if "before" not in t["pos"] and "before" not in t["says"]:
        problems.append(f"{how}: the control says {t['pos']!r} / {t['says']!r}, not that no instruction ran yet")
    return problems


def check_step_zero(page):
    """An address with a source and no step opens before the first instruction; Home,
    Left and First go back there."""
    page.d.get("about:blank")
    page.d.get(page.url + fragment_of("a = 5\nb = a + 3\n"))
    WebDriverWait(page.d, WAIT).until(lambda d: d.execute_script(browser.DRAWN))
    page.source = page.d.find_element(By.ID, "source")
    page.settle()
    problems = zero_problems(page.js(ZERO_JS), "opened")
    page.step_home()
    page.press(Keys.ARROW_RIGHT)
    page.press(Keys.ARROW_RIGHT)
    t = page.js(ZERO_JS)
    if t["value"] != 2 or t["marked"] != 1:
        problems.append(f"two steps on, the slider is at {t['value']} with {t['marked']} marked")
    page.press(Keys.HOME)
    problems += zero_problems(page.js(ZERO_JS), "Home")
    page.press(Keys.ARROW_LEFT)
    problems += zero_problems(page.js(ZERO_JS), "Left at step 0")
    page.d.find_element(By.ID, "step-last").click()
    page.d.find_element(By.ID, "step-first").click()
    problems += zero_problems(page.js(ZERO_JS), "the First button")
    return problems


# ---------------------------------------------------------------- go to a line, download

GOTO_JS = r"""
const n = arguments[0];
const src = document.getElementById("source");
const caret = src.value.slice(0, src.selectionStart).split("\n").length;
const lh = parseFloat(getComputedStyle(src).lineHeight), pad = parseFloat(getComputedStyle(src).paddingTop);
const y = pad + (n - 1) * lh - src.scrollTop;
const seen = (sel) => { const e = document.querySelector(sel); return !!e && inside(rect(e).map((v, i) => i === 3 ? Math.min(v, rect(e)[1] + 30) : v), view(e), 1); };
return {caret, focused: document.activeElement === src, inView: y >= 0 && y + lh <= src.clientHeight,
        code: seen(`#code .stmt[data-line="${n}"]`), tokens: seen(`#tokens .tok-line[data-line="${n}"]`)};
"""


def goto_problems(page, n, how):
    page.settle()
    t = page.js(GOTO_JS, n)
    problems = []
    if t["caret"] != n or not t["focused"] or not t["inView"]:
        problems.append(f"{how}: the caret is on line {t['caret']} (focused {t['focused']}, line {n} in view {t['inView']})")
    for where in ("code", "tokens"):
        if not t[where]:
            problems.append(f"{how}: {where} does not show line {n}")
    return problems


def check_go_to_line(page):
    text = "".join(f"v{i} = {i} + 1\n" for i in range(1, 81))
    page.show(text)
    problems = []
    page.source.click()
    page.source.send_keys(Keys.CONTROL, Keys.HOME)
    ActionChains(page.d).key_down(Keys.CONTROL).send_keys("g").key_up(Keys.CONTROL).perform()
    box = page.d.switch_to.active_element
    if box.get_attribute("id") != "goto-line":
        return [f"Ctrl+G in the editor focuses {box.get_attribute('outerHTML')[:80]!r}, not the line box"]
    box.send_keys("57", Keys.ENTER)
    problems += goto_problems(page, 57, "Ctrl+G 57")
    button = page.d.find_element(By.ID, "goto")
    if not button.is_displayed():
        problems.append("no visible control goes to a line")
    button.click()
    box = page.d.switch_to.active_element
    if box.get_attribute("id") != "goto-line":
        return problems + ["the Go to line control does not focus the line box"]
    box.send_keys("12", Keys.ENTER)
    problems += goto_problems(page, 12, "the control, 12")
    # Escape leaves the box and puts the focus back in the editor, where it was.
    ActionChains(page.d).key_down(Keys.CONTROL).send_keys("g").key_up(Keys.CONTROL).perform()
    page.press(Keys.ESCAPE)
    if page.d.switch_to.active_element.get_attribute("id") != "source":
        problems.append("Escape in the line box leaves the focus off the editor")
    return problems


def check_download_source(page):
    text = "a = 5\nb = a + 3\n\u00e9 = b\n"
    page.show(text)
    target = os.path.join(page.downloads, "source.sumc")
    page.d.find_element(By.ID, "download-source").click()
    try:
        WebDriverWait(page.d, WAIT).until(lambda _: os.path.exists(target) and os.path.getsize(target) > 0)
    except TimeoutException:
        return [f"no source.sumc in {page.downloads}: {os.listdir(page.downloads)}"]
    time.sleep(0.2)
    with open(target, "rb") as f:
        got = f.read()
    return [] if got == text.encode() else [f"source.sumc holds {got!r}, not the source"]


LEGEND_JS = r"""
const legend = document.getElementById("gutter-legend");
const gl = [...document.querySelectorAll("#gutter .gl")].map((b) => [Number(b.dataset.line), b.title]);
return {legend: legend && inside(rect(legend), view(legend), 1) ? legend.textContent : null, titles: gl};
"""


@sized
def check_gutter_legend(page):
    page.show("a = 5\nb = a + 3\n")
    t = page.js(LEGEND_JS)
    problems = []
    if not t["legend"] or "caret" not in t["legend"] or "step" not in t["legend"]:
        problems.append(f"the gutter's legend reads {t['legend']!r}")
    for n, title in t["titles"]:
        if f"line {n}" not in title or "run" not in title.lower():
            problems.append(f"line {n}'s number has the title {title!r}")
            break
    return problems


# ---------------------------------------------------------------- room to work

PANEL_IDS = ["source", "code", "stepping", "values", "tokens", "memory", "output"]

ROOM_JS = r"""
const g = document.querySelector("main.grid"), gs = getComputedStyle(g);
const grid = rect(g);
const room = grid[2] - grid[0] - parseFloat(gs.paddingLeft) - parseFloat(gs.paddingRight);
const out = {};
for (const p of document.querySelectorAll("main.grid > .panel[data-panel]:not([hidden])")) {
  const r = rect(p);
  out[p.dataset.panel] = {shown: r[2] > r[0] && getComputedStyle(p).display !== "none",
                          fills: r[2] - r[0] >= 0.98 * room && r[1] - grid[1] < 40,
                          pressed: (p.querySelector(".widen") || {ariaPressed: null}).ariaPressed};
}
return out;
"""

CODE_ROWS_JS = r"""
const body = document.getElementById("code-body");
const b = view(body);
return [...body.querySelectorAll(".insns li")].filter((li) => inside(rect(li), b, 0.5)).length;
"""


def check_code_rows(page):
    page.size(1400, 900, "light")
    try:
        page.show("".join(f"v{i} = v{i - 1} + {i}\n" for i in range(1, 30)))
        rows = page.js(CODE_ROWS_JS)
        return [] if rows >= 12 else [f"at 1400x900 Code shows {rows} lines of code, not 12"]
    finally:
        page.size(browser.WIDTH, browser.HEIGHT, "light")



FIT_JS = r"""
const doc = document.documentElement, chart = document.getElementById("chart");
return {doc: [doc.scrollWidth, doc.scrollHeight], window: [innerWidth, innerHeight],
        header: document.querySelector("header.top").getBoundingClientRect().height,
        chart: chart.offsetParent !== null && inside(rect(chart), within(chart), 1)};
"""

# A status of three lines, as a long message would wrap to; gives back the one it replaced.
LONG_STATUS_JS = r"""
const s = document.getElementById("status"), was = s.textContent;
const lines = () => s.getBoundingClientRect().height / parseFloat(getComputedStyle(s).lineHeight);
s.textContent = "a long status";
for (let i = 0; i < 400 && lines() < 2.5; i++) s.textContent += " that goes on";
return was;
"""


def check_fits_window(page):
    """At the README picture's size and the suite's, the page takes the window without a
    scrollbar of its own (across only, where the panels stand one under the other), Memory's
    chart whole in its panel; so too under a header grown taller, and with a panel widened."""
    page.show("a = 5\nb = a + 3\nc = b - x - 1\nd = c +  + 2\n")  # the README picture's
    problems = []
    try:
        for name, width, height, scheme in [("1280", 1280, 800, "light")] + SIZES:
            page.size(width, height, scheme)
            one_column = width <= 1100
            drawn = page.js(FIT_JS)
            states = [("as drawn", drawn, one_column)]
            was = page.d.execute_script(LONG_STATUS_JS)
            page.settle()
            tall = page.js(FIT_JS)
            page.d.execute_script("document.getElementById('status').textContent = arguments[0]", was)
            if tall["header"] < drawn["header"] + 20:
                problems.append(f"{name}: a long status leaves the header {tall['header']} px high")
            states.append(("under a long status", tall, one_column))
            page.d.find_element(By.CSS_SELECTOR, '.panel[data-panel="memory"] .widen').click()
            page.settle()
            states.append(("Memory widened", page.js(FIT_JS), False))
            page.d.find_element(By.CSS_SELECTOR, '.panel[data-panel="memory"] .widen').click()
            page.settle()
            for what, t, scrolls_down in states:
                (w, h), (iw, ih) = t["doc"], t["window"]
                if w > iw or (h > ih and not scrolls_down):
                    problems.append(f"{name}, {what}: the page is {w}x{h} px in a window of {iw}x{ih}")
                if not t["chart"]:
                    problems.append(f"{name}, {what}: Memory's chart is not whole in its panel")
    finally:
        page.size(browser.WIDTH, browser.HEIGHT, "light")
    return problems


@sized
def check_widen(page):
    page.show("a = 5\nb = a + 3\n")
    problems = []
    for pid in PANEL_IDS:
        button = page.d.find_element(By.CSS_SELECTOR, f'.panel[data-panel="{pid}"] .widen')
        if not button.is_displayed():
            problems.append(f"{pid}: its Widen button does not show")
            continue
        button.click()
        page.settle()
        t = page.js(ROOM_JS)
        if not t[pid]["shown"] or not t[pid]["fills"] or t[pid]["pressed"] != "true":
            problems.append(f"{pid} widened: {t[pid]}")
        others = [k for k, v in t.items() if k != pid and v["shown"]]
        if others:
            problems.append(f"{pid} widened, and {others} still show")
        page.d.find_element(By.CSS_SELECTOR, f'.panel[data-panel="{pid}"] .widen').click()
        page.settle()
        t = page.js(ROOM_JS)
        hidden = [k for k, v in t.items() if not v["shown"]]
        if hidden or t[pid]["pressed"] != "false":
            problems.append(f"{pid} restored, and {hidden} do not show (pressed {t[pid]['pressed']})")
    return problems


def check_widen_kept(page):
    """The key widens the panel with the focus; the address keeps it with the step, a
    reload opens it so, and the key again restores it."""
    page.show("a = 5\nb = a + 3\n")
    page.step_home()
    page.press(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
    ActionChains(page.d).key_down(Keys.ALT).send_keys("w").key_up(Keys.ALT).perform()
    problems = []
    try:
        WebDriverWait(page.d, WAIT).until(lambda d: "wide=stepping" in d.current_url and "step=3" in d.current_url)
    except TimeoutException:
        return [f"Alt+W on the Step slider: the address is {page.d.current_url}"]
    if not page.js(ROOM_JS)["stepping"]["fills"]:
        problems.append("Alt+W on the Step slider does not widen Stepping")
    url = page.d.current_url
    page.d.get("about:blank")
    page.d.get(url)
    WebDriverWait(page.d, WAIT).until(lambda d: d.execute_script(browser.DRAWN))
    page.source = page.d.find_element(By.ID, "source")
    page.settle()
    t = page.js(ROOM_JS)
    if not t["stepping"]["fills"] or any(v["shown"] for k, v in t.items() if k != "stepping"):
        problems.append(f"the address {url} reopens with {t}")
    if page.d.execute_script("return document.getElementById('step-range').value") != "3":
        problems.append("the reopened address lost the step")
    page.d.execute_script("document.getElementById('step-range').focus()")
    ActionChains(page.d).key_down(Keys.ALT).send_keys("w").key_up(Keys.ALT).perform()
    page.settle()
    t = page.js(ROOM_JS)
    if [k for k, v in t.items() if not v["shown"]]:
        problems.append(f"Alt+W again leaves {t}")
    try:
        WebDriverWait(page.d, WAIT).until(lambda d: "wide=" not in d.current_url)
    except TimeoutException:
        problems.append(f"restored, the address still says {page.d.current_url}")
    return problems


# ---------------------------------------------------------------- Memory's numbers

MEMORY_JS = r"""
const t = (id) => document.getElementById(id).textContent;
return {meta: t("memory-meta"), about: t("memory-about"), label: document.getElementById("chart").getAttribute("aria-label"),
        sizes: [...document.querySelectorAll("#memory-rows .b-size")].map((e) => e.textContent),
        page: t("memory-page")};
"""


def unseparated(text):
    """The numbers of four or more digits written without a thousands separator."""
    return re.findall(r"(?<![\d,#x])\d{4,}(?![\d,])", text)


def check_memory_numbers(page):
    page.show("a = a" + " + 1" * 400 + "\n")
    t = page.js(MEMORY_JS)
    problems = []
    for where in ("meta", "label", "page"):
        if unseparated(t[where]):
            problems.append(f"Memory's {where} writes {unseparated(t[where])} unseparated: {t[where]!r}")
    big = [s for s in t["sizes"] if len(s.replace(",", "")) > 3]
    if not big or any("," not in s for s in big):
        problems.append(f"Memory's table writes the sizes {big[:5]}")
    if "reserved" not in t["meta"] or "reserved" not in t["label"]:
        problems.append(f"the totals do not say they count bytes reserved: {t['meta']!r}, {t['label']!r}")
    if "touched" not in t["about"] and "touched" not in t["label"]:
        problems.append(f"Memory does not say a block's reservation is not memory touched: {t['about']!r}")
    return problems


# ---------------------------------------------------------------- errors explained

# Each kind of error the page can meet: (what, source).
ERRORS = [
    ("undefined name", "a = 5\nfoo 3\n"),
    ("expected a variable", "a = 5\nb = a + +\n"),
    ("expected +", "a = 5 5\n"),
    ("a constant assigned to", "5 = a\n"),
    ("the call's error", "a = 5\nputnumber a\n"),
    ("a call's argument", "a = 5\nputnumber 3\n"),
    ("an empty source", ""),
    ("a line that starts with a space", "a = 1\n b = a\n"),
]

HINT_JS = r"""
const box = document.getElementById("source-hint");
return {text: box && !box.hidden ? box.textContent : null, whole: !!box && !box.hidden && inside(rect(box), view(box), 1)
        && box.scrollWidth <= box.clientWidth + 1,
        below: !!box && rect(box)[1] >= rect(document.getElementById("source-error"))[3] - 1};
"""


@sized
def check_error_hints(page):
    problems = []
    for what, text in ERRORS:
        page.show(text)
        want = (page.api(text).get("error") or {}).get("hint")
        t = page.js(HINT_JS)
        if not want:
            problems.append(f"{what}: the answer gives no error.hint")
        elif t["text"] is None or want not in t["text"] or not t["whole"] or not t["below"]:
            problems.append(f"{what}: under the message the page shows {t['text']!r} "
                            f"(whole {t['whole']}, below it {t['below']}), not {want!r}")
    return problems


# ---------------------------------------------------------------- inline notes whole

LONG_NOTE = "a = 1\n" + "x" * 40 + " = -5 + " + "y" * 40 + "\nb = a + +\n"

ANN_JS = r"""
const n = arguments[0];
const area = rect(document.querySelector(".text-area"));
const bl = document.querySelector(`#backdrop .bl[data-line="${n}"]`);
const anns = bl ? [...bl.querySelectorAll(".ann")] : [];
const gl = document.querySelector(`#gutter .gl[data-line="${n}"]`);
return {anns: anns.map((a) => ({text: a.textContent.replace(/^\S+\s*/, ""), whole: inside(rect(a), area, 1)})),
        gutter: gl ? gl.title : "", source: document.getElementById("source").title};
"""


@sized
def check_inline_notes(page):
    page.show(LONG_NOTE)
    problems = []
    for n in (2, 3):
        t = page.js(ANN_JS, n)
        if not t["anns"]:
            problems.append(f"line {n} carries no note or error")
        lh = page.d.execute_script("return parseFloat(getComputedStyle(arguments[0]).lineHeight)", page.source)
        pad = page.d.execute_script("return parseFloat(getComputedStyle(arguments[0]).paddingTop)", page.source)
        y = int(pad + lh * (n - 0.5) - page.source.size["height"] / 2)
        ActionChains(page.d).move_to_element_with_offset(page.source, 0, y).perform()
        page.settle()
        t2 = page.js(ANN_JS, n)
        for a in t["anns"]:
            if a["whole"]:
                continue
            if a["text"] not in t["gutter"] or a["text"] not in t2["source"]:
                problems.append(f"line {n}: {a['text'][:60]!r} is cut off, and neither the line's number "
                                f"({t['gutter'][:60]!r}) nor the text under the mouse ({t2['source'][:60]!r}) says it whole")
    ActionChains(page.d).move_to_element(page.d.find_element(By.TAG_NAME, "h1")).perform()
    return problems


def check_console(page):
    return browser.console_problems(page.d)


CHECKS = [
    ("Code's tooltip whole, inside Code, off its instruction", check_tooltip),
    ("long names cut with an ellipsis, every value in view", check_long_names),
    ("a long name shown whole on a row reached by the keyboard", check_long_names_by_keyboard),
    ("the Stack's keys reach every slot of a large frame", check_stack_keys),
    ("a long name in Code's tooltip and the step's sentence, wrapped whole", check_long_name_sentences),
    ("no panel scrolls itself while a program is typed", check_no_self_scroll),
    ("Values says it shows the final values while Stack shows a step", check_values_and_stack),
    ("step 0: before the first instruction", check_step_zero),
    ("go to a line: Ctrl+G and the control", check_go_to_line),
    ("download the source as source.sumc", check_download_source),
    ("the gutter's legend and line numbers' titles", check_gutter_legend),
    ("at 1400x900 Code shows 12 lines", check_code_rows),
    ("the page fits the window, Memory's chart whole", check_fits_window),
    ("every panel widened and restored by its button", check_widen),
    ("a panel widened by the key, kept in the address", check_widen_kept),
    ("Memory's numbers and what its totals count", check_memory_numbers),
    ("every error's hint under its message", check_error_hints),
    ("inline notes and errors readable whole", check_inline_notes),
]


def results(args):
    downloads = tempfile.mkdtemp(prefix="sumc-downloads-")
    with browser.explore_server(args.explore) as url, browser.chromium(downloads) as d:
        d.set_script_timeout(60)
        d.get(url)
        WebDriverWait(d, WAIT).until(lambda d: d.execute_script(browser.DRAWN))
        page = Page(d, url, downloads)
        for name, check in CHECKS:
            if args.only is None or args.only in name:
                yield name, driver.guarded(check, page)
        yield "no errors in the console", driver.guarded(check_console, page)


def add_arguments(ap):
    ap.add_argument("--explore", required=True, help="path of sumc-explore")
    ap.add_argument("--only", help="run only the checks whose name holds this text")


if __name__ == "__main__":
    driver.main(__doc__, add_arguments, results, jobs=False)
