#!/usr/bin/python3
"""The explore page for a learner, in a real headless Chromium against a running
sumc-explore: the word where sumc stopped is marked in the editor and in Tokens, each
note shows beside its line and in the Notes list, the statements before a failing one
show their values, and a 10,000-line source is drawn in full. Runs under Debian's python3
(python3-selenium)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from sumc_test import browser, driver  # noqa: E402
from sumc_test.answer_rows import rows  # noqa: E402
from sumc_test.evaluate import evaluate  # noqa: E402
from sumc_test.sources import one_variable_per_line  # noqa: E402

WAIT = 15
BIG_WAIT = 240

DRAWN = browser.DRAWN

# What a script reads off the page: the frame, and the line of text at a point of Output.
HELPERS = browser.FRAME_JS + r"""
const lineAt = (y) => {
  const x = document.getElementById("output-text").getBoundingClientRect().left + 2;
  const r = document.caretRangeFromPoint(x, y);
  if (!r) return null;
  const t = r.startContainer.textContent;
  const start = t.lastIndexOf("\n", r.startOffset - 1) + 1;
  const end = t.indexOf("\n", start);
  return t.slice(start, end < 0 ? undefined : end);
};
"""

READ = r"""
const q = (s, root) => [...(root || document).querySelectorAll(s)];
const bl = (n) => document.querySelector(`#backdrop .bl[data-line="${n}"]`);
const marks = {}, anns = {}, toks = {};
for (const b of q("#backdrop .bl")) {
  const m = q(".word", b).map((w) => [w.classList.contains("w-err") ? "err" : "note", w.textContent,
    w.classList.contains("empty"), w.getBoundingClientRect().width]);
  if (m.length) marks[b.dataset.line] = m;
  const a = q(".ann", b).map((e) => e.textContent);
  if (a.length) anns[b.dataset.line] = a;
}
for (const row of q("#tokens .tok-line")) {
  const m = q(".tok", row).map((t, k) => [k, t.classList.contains("tok-err") ? "err"
    : t.classList.contains("tok-note") ? "note" : "", t.getAttribute("aria-description") || ""])
    .filter((t) => t[1]);
  if (m.length) toks[row.dataset.line] = m;
}
const box = document.getElementById("source-error");
return {
  marks, anns, toks,
  error: box.hidden ? null : box.textContent,
  errorLabel: getComputedStyle(box, "::before").content,
  errorFits: box.scrollWidth <= box.clientWidth + 1,
  notes: document.getElementById("notes").hidden ? [] : q("#notes-list li").map((li) => {
    const b = li.querySelector("button");
    return [b ? Number(b.dataset.line) : null, li.textContent];
  }),
  steps: q("#steps li").map((li) => [Number(li.dataset.line), li.querySelector(".nm").textContent,
    li.querySelector(".val").textContent, li.getAttribute("aria-label")]),
  notRun: document.getElementById("not-run").hidden ? null : document.getElementById("not-run").textContent,
};
"""


class Page:
    def __init__(self, d):
        self.d = d
        self.source = d.find_element(By.ID, "source")

    def show(self, text, wait=WAIT):
        before = self.d.execute_script(DRAWN)
        self.d.execute_script(
            "const s = document.getElementById('source');"
            "s.value = arguments[0]; s.dispatchEvent(new Event('input', {bubbles: true}));", text)
        WebDriverWait(self.d, wait, poll_frequency=0.1).until(lambda d: d.execute_script(DRAWN) != before)
        return self.d.execute_script(READ)


# Each kind of error: the source, its line, the word's index, the word (empty for a line
# that begins with a space) and a piece of sumc's message.
ERRORS = [
    ("expected variable", "a = 5\nb = a + +\n", 2, 4, "+", "expected: variable"),
    ("expected operator", "a = 5\nb =  a  +  c d\n", 2, 5, "d", "expected: operator"),
    ("undefined first word", "a = 5\nfoo 3\n", 2, 0, "foo", "undefined: foo"),
    ("empty first word", " x = 1\n", 1, 0, "", "undefined"),
    ("constant argument", "a = 5\nputnumber 3\n", 2, 1, "3", "undefined: 3"),
    ("a call that passed its checks", "a = 5\nputnumber a\n", 2, 0, "putnumber", "invalid argument"),
    ("a call's third word", "a = 5\nputnumber a b\n", 2, 2, "b", "invalid argument"),
]


def check_error_word(page, text, line, token, word, message):
    s = page.show(text)
    problems = []
    err = [m for m in s["marks"].get(str(line), []) if m[0] == "err"]
    if len(err) != 1 or err[0][1] != word or err[0][2] != (word == ""):
        problems.append(f"line {line} marks {s['marks'].get(str(line))}, expected the word {word!r}")
    elif word and err[0][3] <= 0:
        problems.append(f"the marked word {word!r} has no width")
    others = {k: v for k, v in s["marks"].items() if k != str(line) and any(m[0] == "err" for m in v)}
    if others:
        problems.append(f"other lines carry an error mark: {others}")
    toks = [t for t in s["toks"].get(str(line), []) if t[1] == "err"]
    if [t[0] for t in toks] != [token]:
        problems.append(f"Tokens marks {s['toks'].get(str(line))} on line {line}, expected token {token}")
    elif message not in toks[0][2] or "Error" not in toks[0][2]:
        problems.append(f"the marked token's description is {toks[0][2]!r}")
    anns = s["anns"].get(str(line), [])
    if not anns or "Error" not in anns[0] or message not in anns[0]:
        problems.append(f"line {line}'s annotation is {anns!r}")
    if not s["error"] or message not in s["error"] or "Error" not in s["errorLabel"]:
        problems.append(f"the message under the editor is {s['error']!r} labelled {s['errorLabel']!r}")
    return problems


# Each kind of note: the source, the notes' lines and tokens (None where it names none),
# and a piece of each note's text.
NOTES = [
    ("a name like a negative number", "a = -5\n", [(1, 2, "-5")]),
    ("a word holding = glued to a name", "a = 1\nb = a+1\n", [(2, 2, "a+1")]),
    ("a trailing operator", "a = 1\nb = a +\n", [(2, 3, "+")]),
    ("a variable read before it is assigned", "a = b + 1\n", [(1, 2, "b")]),
    ("a tab inside a word", "a = 1\tb\n", [(1, 2, None)]),
    ("an empty first word", " a = 1\n", [(1, 0, None)]),
    ("an empty source", "", [(None, None, None)]),
]


def check_notes(page, text, want):
    s = page.show(text)
    problems = []
    answer = page.d.execute_script(
        "return fetch('/api/run', {method: 'POST', headers: {'Content-Type': 'application/json'},"
        " body: JSON.stringify({source: arguments[0]})}).then((r) => r.json())", text)
    got = [(n["line"], n["token"]) for n in answer["notes"]]
    for line, token, word in want:
        if (line, token) not in got:
            problems.append(f"sumc-explore gives notes {got}, expected one at {(line, token)}")
            continue
        n = answer["notes"][got.index((line, token))]
        if line is not None:
            anns = s["anns"].get(str(line), [])
            if not any(a.startswith("\u2139 Note") and n["text"] in a for a in anns):
                problems.append(f"line {line} carries {anns}, not the note {n['text']!r}")
        if not any(ln == line and n["text"] in t for ln, t in s["notes"]):
            problems.append(f"the Notes list {s['notes']} lacks {n['text']!r}")
        if token is not None:
            marks = [m for m in s["marks"].get(str(line), []) if m[0] == "note"]
            if word is not None and word not in [m[1] for m in marks]:
                problems.append(f"line {line} marks {marks}, not the word {word!r}")
            toks = [t for t in s["toks"].get(str(line), []) if "Note" in t[2]]
            if token not in [t[0] for t in toks]:
                problems.append(f"Tokens marks {toks} on line {line}, not token {token}")
    if not answer["error"] and any(a.startswith("\u2716") for v in s["anns"].values() for a in v):
        problems.append("a source with notes alone shows an error")
    return problems


def check_note_goes_to_line(page):
    page.show("a = 1\nb = 2\nc = x + 1\n")
    button = page.d.find_element(By.CSS_SELECTOR, "#notes-list button")
    button.send_keys(Keys.ENTER)
    where = page.d.execute_script(
        "const s = document.getElementById('source'); return [document.activeElement === s,"
        " s.value.slice(0, s.selectionStart).split('\\n').length]")
    return [] if where == [True, 3] else [f"Enter on line 3's note leaves focus, line {where}"]


def check_ran_up_to(page):
    good = "a = 5\nb = a + 3\nc = b - a - 1\n"
    text = good + "d = c + +\ne = d + 1\n"
    s = page.show(text)
    ev = evaluate(good.encode())
    want = [[st.line, st.name.decode(), str(st.value)] for st in ev.steps]
    problems = []
    if [x[:3] for x in s["steps"]] != want:
        problems.append(f"Values shows {s['steps']}, the evaluation {want}")
    for line, name, value, label in s["steps"]:
        if label != f"line {line}: {name} = {value}":
            problems.append(f"the result of line {line} is named {label!r}")
    if not s["notRun"] or "line 4" not in s["notRun"]:
        problems.append(f"Values says {s['notRun']!r}, not that it ran before line 4")
    if [m[1] for m in s["marks"].get("4", []) if m[0] == "err"] != ["+"]:
        problems.append(f"line 4 marks {s['marks'].get('4')}")
    return problems


def check_narrow(page):
    """At 480 px a long message wraps, and Values comes right after the editor."""
    browser.set_viewport(page.d, 480, 800)
    try:
        s = page.show("a = 5\n" + "x" * 300 + " 3\n")
        problems = [] if s["error"] and s["errorFits"] else [f"the message {s['error']!r} is clipped at 480 px"]
        gap = page.d.execute_script(
            "const a = document.querySelector('.source-panel').getBoundingClientRect();"
            "const v = document.getElementById('values').getBoundingClientRect();"
            "return v.top - a.bottom")
        if not 0 <= gap <= 40:
            problems.append(f"Values begins {gap} px below the editor's panel")
        return problems
    finally:
        browser.set_viewport(page.d, browser.WIDTH, browser.HEIGHT)


def check_output_parts(page):
    """The parts bar counts the answer's lines and goes to each part; wrapping is asked for."""
    text = "a = 5\nb = a + 3\n"
    page.show(text)
    d = page.d
    answer = d.execute_script(
        "return fetch('/api/run', {method: 'POST', headers: {'Content-Type': 'application/json'},"
        " body: JSON.stringify({source: arguments[0]})}).then((r) => r.json())", text)
    answer = rows(answer)
    o = answer["output"]
    ntok = sum(len(st["tokens"]) for st in answer["statements"])
    dump = 3 * ntok + (ntok - 1) + 4 * len(answer["statements"])  # a blank between two tokens
    code = sum(len(st["code"]) for st in answer["statements"])
    after = len(answer["trace"]) - o["trace_before"]
    want = {"trace": f"{o['trace_before']} + {after} line", "dump": f"{dump} lines", "code": f"{code} lines"}
    got = d.execute_script("return Object.fromEntries([...document.querySelectorAll('#out-parts button')]"
                           ".map((b) => [b.dataset.goto, b.textContent]))")
    problems = []
    for part, n in want.items():
        if n not in got.get(part, ""):
            problems.append(f"the {part} button says {got.get(part)!r}, expected {n!r}")
    firsts = {"trace": "[MALLOC]", "dump": "---------", "code": "xor rax, rax"}
    for part, first in firsts.items():
        top = d.execute_script(HELPERS + r"""
const b = document.querySelector(`#out-parts button[data-goto="${arguments[0]}"]`);
if (!b) return null;
b.click();
await frame();
return lineAt(document.querySelector(".out-bar").getBoundingClientRect().bottom + 8);
""", part)
        if top is None or not top.startswith(first):
            problems.append(f"after going to the {part}, the first line shown is {top!r}")
    box = d.find_element(By.ID, "out-wrap")
    box.click()
    ws = d.execute_script("return getComputedStyle(document.getElementById('output-text')).whiteSpace")
    box.click()
    if ws != "pre-wrap":
        problems.append(f"with wrapping asked for, the output's white-space is {ws!r}")
    return problems


def check_big(page):
    n = BIG_LINES
    page.show(BIG_TEXT, BIG_WAIT)
    got = page.d.execute_script(HELPERS + r"""
const n = arguments[0];
const body = document.getElementById("code-body");
for (let i = 0; i < 400; i++) {  // scrolls to the end as a reader would, redrawing on the way
  body.scrollTop = body.scrollHeight;
  await frame();
  if (body.querySelector(`.stmt[data-line="${n}"]`)) break;
}
const st = body.querySelector(`.stmt[data-line="${n}"]`);
const b = body.getBoundingClientRect();
const r = st ? st.getBoundingClientRect() : null;
const step = [...document.querySelectorAll("#steps li")].find((li) => li.dataset.line === String(n));
if (step) step.scrollIntoView({block: "nearest"});
return {code: st ? st.textContent : null, shown: r ? r.bottom > b.top && r.top < b.bottom : false,
        value: step ? step.querySelector(".val").textContent : null};
""", n)
    problems = []
    if not got["code"] or f"v{n}" not in got["code"] or not got["shown"]:
        problems.append(f"the last statement's code is not reached by scrolling Code: {got}")
    if got["value"] != str(n + 1):
        problems.append(f"Values shows {got['value']!r} for line {n}, expected {n + 1}")
    return problems


BIG_LINES = 10_000
BIG_TEXT = one_variable_per_line(BIG_LINES)

# Scrolls a region to its end, a frame at a time as a reader would, and tells what shows
# there: each region draws only the rows near its view.
REACH_END = HELPERS + r"""
const shown = (e, box) => {
  if (!e) return false;
  const r = e.getBoundingClientRect(), b = box.getBoundingClientRect();
  return r.bottom > b.top && r.top < b.bottom && r.height > 0;
};
const n = arguments[0];
const out = {};
const tokens = document.getElementById("tokens-body");
for (let i = 0; i < 20; i++) { tokens.scrollTop = tokens.scrollHeight; await frame(); }
const row = tokens.querySelector(`.tok-line[data-line="${n}"]`);
out.tokens = shown(row, tokens) ? row.getAttribute("aria-label") : null;

const src = document.getElementById("source");
src.focus();
src.setSelectionRange(src.value.length, src.value.length);
src.scrollTop = src.scrollHeight;
for (let i = 0; i < 5; i++) await frame();
const gutter = document.getElementById("gutter");
const gl = gutter.querySelector(`.gl[data-line="${n}"]`);
const bl = document.querySelector(`#backdrop .bl[data-line="${n}"]`);
out.gutter = shown(gl, gutter);
out.ann = bl ? (bl.querySelector(".ann") || {}).textContent || null : null;
out.drawnLines = document.querySelectorAll("#gutter .gl").length;

const body = document.getElementById("output-body");
document.querySelector('#out-parts button[data-goto="code"]').click();
await frame();
out.codeFirst = lineAt(document.querySelector(".out-bar").getBoundingClientRect().bottom + 8);
for (let i = 0; i < 20; i++) { body.scrollTop = body.scrollHeight; await frame(); }
const b = body.getBoundingClientRect();
out.outputLast = lineAt(b.bottom - 20);
return out;
"""


def check_big_reached(page):
    """The 10,000-line source: Tokens, the editor's margins and Output each reach its end
    by scrolling; the keys move across the blocks the lists are drawn in."""
    n = BIG_LINES
    if page.d.execute_script("return document.getElementById('source').value") != BIG_TEXT:
        page.show(BIG_TEXT, BIG_WAIT)
    got = page.d.execute_script(REACH_END, n)
    problems = []
    if got["tokens"] != f"line {n}: v{n} = {n} + 1":
        problems.append(f"the last line's tokens are not reached by scrolling: {got['tokens']!r}")
    if not got["gutter"] or got["ann"] != f"\u2192 {n + 1}":
        problems.append(f"the editor's end shows line {n}'s number {got['gutter']}, its value {got['ann']!r}")
    if got["drawnLines"] > 1000:
        problems.append(f"the editor draws {got['drawnLines']} line numbers, not those near the view")
    if not (got["codeFirst"] or "").startswith("xor rax, rax"):
        problems.append(f"going to the code shows {got['codeFirst']!r} first")
    if got["outputLast"] != f"mov [rbp-{8 * n}], rax":
        problems.append(f"the end of Output shows {got['outputLast']!r}, not the last statement's store")
    # Keys: across the boxes Code is drawn in, to its end and back, and the gutter's ends.
    page.d.execute_script("document.querySelector('#code .stmt[data-line=\"1\"]').focus()")
    for _ in range(30):  # 20 statements of 5 rows fill a box
        page.d.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
    at = page.d.switch_to.active_element.get_attribute("data-line")
    if at != "31":
        problems.append(f"30 presses of Down from line 1 in Code reach line {at}")
    page.d.switch_to.active_element.send_keys(Keys.END)
    if page.d.switch_to.active_element.get_attribute("data-line") != str(n):
        problems.append("End in Code does not reach the last statement")
    page.d.execute_script("document.querySelector('#gutter .gl[tabindex=\"0\"]').focus()")  # the Tab stop
    page.d.switch_to.active_element.send_keys(Keys.END)
    at = page.d.switch_to.active_element.get_attribute("data-line")
    page.d.switch_to.active_element.send_keys(Keys.ARROW_UP)
    up = page.d.switch_to.active_element.get_attribute("data-line")
    page.d.switch_to.active_element.send_keys(Keys.HOME)
    home = page.d.switch_to.active_element.get_attribute("data-line")
    if (at, up, home) != (str(n + 1), str(n), "1"):
        problems.append(f"End, Up and Home in the gutter reach lines {at}, {up}, {home}")
    return problems


# A new answer while each region is scrolled to its middle: when the page marks the answer
# drawn, every block in each region's view holds its rows, found from the estimates alone.
IN_VIEW_AT_ONCE = HELPERS + r"""
const ids = ["code-body", "tokens-body", "output-body"];
const boxes = ids.map((id) => document.getElementById(id));
boxes.push(document.querySelector("#values .panel-body"));
for (const b of boxes) b.scrollTop = b.scrollHeight / 2;
await frame();
const html = document.documentElement;
const before = html.dataset.answer;
const seen = new Promise((ok) => new MutationObserver((_, obs) => {
  if (html.dataset.answer === before) return;
  obs.disconnect();
  ok(boxes.map((b) => {
    const v = b.getBoundingClientRect();
    const shown = [...b.querySelectorAll(".chunk")].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.bottom > v.top && r.top < v.bottom;
    });
    return [b.id || "values", shown.length, shown.filter((c) => !c.children.length).length];
  }));
}).observe(html, {attributes: true, attributeFilter: ["data-answer"]}));
const src = document.getElementById("source");
src.value = arguments[0];
src.dispatchEvent(new Event("input", {bubbles: true}));
return await seen;
"""


def check_in_view_at_once(page):
    text = BIG_TEXT + "w = 1\n"
    got = page.d.execute_script(IN_VIEW_AT_ONCE, text)
    return [f"{where}: {empty} of the {shown} blocks in view are empty when the answer is drawn"
            for where, shown, empty in got if empty or not shown]


LONG_LINE = "a = a" + " + 1" * 2_000 + "\n"

# Code and Tokens scrolled to their ends a frame at a time: a long line's pieces, in order.
LONG_LINE_JS = HELPERS + r"""
const out = {};
for (const [id, sel, row] of [["code-body", ".stmt", "li"], ["tokens-body", ".tok-line", ".tok code"]]) {
  const body = document.getElementById(id);
  for (let y = 0; y <= body.scrollHeight; y += body.clientHeight) { body.scrollTop = y; await frame(); }
  const pieces = [...body.querySelectorAll(sel)];
  out[id] = {pieces: pieces.length, more: pieces.filter((p) => p.classList.contains("more")).length,
             heads: body.querySelectorAll(".stmt-head, .tok-line > .ln").length,
             rows: pieces.flatMap((p) => [...p.querySelectorAll(row)].map((e) => e.textContent))};
}
return out;
"""


def check_long_line(page):
    """One line of 2,000 operands: Code and Tokens draw it in pieces that come into view
    as they scroll, every instruction and token once, in order, under one heading."""
    page.show(LONG_LINE, BIG_WAIT)
    got = page.d.execute_script(LONG_LINE_JS)
    code = ["xor rax, rax", "add rax, [rbp-8]"] + ["add rax, 1"] * 2_000 + ["mov [rbp-8], rax"]
    words = ["a", "=", "a"] + ["+", "1"] * 2_000
    problems = []
    for where, want, rows in (("code-body", code, 100), ("tokens-body", words, 100)):
        g = got[where]
        pieces = -(-len(want) // rows)
        if g["rows"] != want:
            problems.append(f"{where} shows {len(g['rows'])} rows, not the {len(want)} of the line in order")
        if (g["pieces"], g["more"], g["heads"]) != (pieces, pieces - 1, 1):
            problems.append(f"{where}: {g['pieces']} pieces, {g['more']} of them continued, "
                            f"{g['heads']} headings; expected {pieces}, {pieces - 1}, 1")
    return problems


def check_console(page):
    return browser.console_problems(page.d)


def results(args):
    with browser.opened_page(args.explore, script_timeout=300, wait=WAIT) as (_, d):
        page = Page(d)
        for name, text, line, token, word, message in ERRORS:
            yield f"error at its word: {name}", driver.guarded(check_error_word, page, text, line, token,
                                                                word, message)
        for name, text, want in NOTES:
            yield f"note beside its line: {name}", driver.guarded(check_notes, page, text, want)
        yield "Enter on a note goes to its line", driver.guarded(check_note_goes_to_line, page)
        yield "the run up to the failing line", driver.guarded(check_ran_up_to, page)
        yield "at 480 px: a long message wraps, Values after the editor", driver.guarded(check_narrow, page)
        yield "Output: its parts counted and reached, lines wrapped", driver.guarded(check_output_parts, page)
        yield "a 10,000-line source drawn in full", driver.guarded(check_big, page)
        yield "a 10,000-line source: every region reached at its end", driver.guarded(check_big_reached, page)
        yield "a 10,000-line source: the rows in view drawn with the answer", driver.guarded(check_in_view_at_once, page)
        yield "one line of 2,000 operands drawn in pieces", driver.guarded(check_long_line, page)
        yield "no errors in the console", driver.guarded(check_console, page)


def add_arguments(ap):
    ap.add_argument("--explore", required=True, help="path of sumc-explore")


if __name__ == "__main__":
    try:
        driver.main(__doc__, add_arguments, results, jobs=False)
    except TimeoutException as e:
        raise SystemExit(f"timed out: {e}")
