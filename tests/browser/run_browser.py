#!/usr/bin/python3
"""The explore page in a real headless Chromium against a running sumc-explore.

The test types sources into the editor and reads the page back: values, steps, code and
tokens against the shared evaluation of the source, sumc's output and trace against a direct run of
sumc, the highlight from the caret, from the mouse and from the keyboard, the marked error
line, a stale answer that arrives late, the output's download; it saves screenshots in
light and dark. Runs under Debian's python3 (python3-selenium)."""
import base64
import json
import os
import subprocess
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
from sumc_test import browser, driver, evaluate, trace, words  # noqa: E402

WAIT = 15  # seconds for the page to show an answer; generous for a loaded CI machine


def expected(source):
    """What the page must show for an error-free source: per line its tokens, code and
    step, and the final values in slot order; from the shared evaluation of the source."""
    data = source.encode()
    ev = evaluate.evaluate(data)
    offsets = ev.offsets
    per_line = {}
    for step, tokens in zip(ev.steps, words.tokens_of(data)):
        per_line[step.line] = {
            "tokens": [[words.TYPE_TEXT[k].decode(), w.decode()] for k, w in tokens],
            "code": [c.decode() for c in step.code(offsets)],
            "step": [step.name.decode(), str(step.value)],
        }
    finals = [[name.decode(), str(value)] for name, value in zip(ev.slots, ev.values)]
    return per_line, finals


def times(word, n, op="+"):
    return f" {op} ".join([word] * n)


# A value past 2^53 that is odd, so that a trip through a double would change it, and
# one past 2^63, so that it wraps.
BIG = "\n".join([
    "a = 2147483647",
    f"b = {times('a', 16)}",
    f"c = {times('b', 16)}",
    f"d = {times('c', 16)}",
    f"e = {times('d', 16)}",
    f"f = {times('e', 16)}",
    f"g = {times('f', 8)} + 1",
    f"h = {times('g', 16)}",
    f"i = {times('h', 64)}",
    "j = 0 - i - 1",
]) + "\n"

VALUE_CASES = [
    ("assignments", "a = 5\nb = a + 3\nc = b - a - 1\n"),
    ("read before assign", "x = y + 2\ny = x + x\nz = z + y\n"),
    ("past 2^53 and wrapping past 2^63", BIG),
    ("names of odd bytes", "-5 = 7\na+1 = -5 + 1\n\u00e9 = a+1 - 10\n"),
]

ERROR_CASES = [
    ("operator where an operand belongs", "a = 5\nb = + 3\nc = a\n", 2),
    ("operand where an operator belongs", "a = 5 5\n", 1),
    ("unknown line", "a = 1\nb = a\nfoo\n", 3),
    ("a call", "a = 1\nputnumber a\n", 2),
]

NOT_RUN = "a = 3000000000\nb = a + 1\n"

# Everything the checks read, in one round trip.
STATE_JS = r"""
const q = (s, root) => [...(root || document).querySelectorAll(s)];
const lines = (sel) => q(sel).map((e) => Number(e.dataset.line));
const cur = (sel) => q(sel + '[aria-current="true"]').map((e) => Number(e.dataset.line));
const src = document.getElementById("source");
const code = {}, tokens = {}, hues = {};
for (const st of q("#code .stmt")) {  // a long statement's pieces one after another
  code[st.dataset.line] = (st.classList.contains("more") && code[st.dataset.line] || [])
    .concat(q("li", st).map((li) => li.textContent));
  hues["code " + st.dataset.line] = [...st.classList].filter((c) => /^lc\d$/.test(c)).join();
}
for (const row of q("#tokens .tok-line")) {
  tokens[row.dataset.line] = (row.classList.contains("more") && tokens[row.dataset.line] || []).concat(q(".tok", row).map((t) =>
    [t.querySelector(".tok-type").textContent, t.querySelector("code").textContent]));
}
for (const g of q("#gutter .gl.lc")) {
  hues["source " + g.dataset.line] = [...g.classList].filter((c) => /^lc\d$/.test(c)).join();
}
const errId = src.getAttribute("aria-errormessage");
const errEl = errId ? document.getElementById(errId) : null;
return {
  text: src.value,
  answer: document.documentElement.dataset.answer || "",
  values: q("#values-rows tbody tr").filter((tr) => tr.cells.length === 3)
    .map((tr) => [tr.cells[1].textContent, tr.cells[2].textContent]),
  steps: q("#steps li").map((li) => [Number(li.dataset.line), li.querySelector(".nm").textContent,
                                      li.querySelector(".val").textContent]),
  code, tokens, hues,
  current: {code: cur("#code [data-line]"), tokens: cur("#tokens [data-line]"),
            values: cur("#values [data-line]"), source: cur("#gutter [data-line]")},
  all: {code: lines("#code [data-line]"), tokens: lines("#tokens [data-line]"),
        values: lines("#values [data-line]")},
  invalid: src.getAttribute("aria-invalid"),
  errorId: errId,
  errorText: errEl ? errEl.textContent : null,
  errorShown: errEl ? !errEl.hidden && errEl.offsetHeight > 0 : false,
  errorLines: q("#gutter .gl.err").map((e) => Number(e.dataset.line)),
  notes: Object.fromEntries(q("#backdrop .bl").filter((b) => b.querySelector(".ann"))
    .map((b) => [b.dataset.line, b.querySelector(".ann").textContent])),
  notRun: document.getElementById("not-run").hidden ? null : document.getElementById("not-run").textContent,
  output: document.getElementById("output-text").textContent,
  bars: Number(document.getElementById("chart").dataset.blocks),
  blocks: q("#memory-rows tr[data-i]").map((tr) => [".b-n", ".b-start", ".b-end", ".b-size"]
    .map((c) => tr.querySelector(c).textContent.replace(/,/g, ""))),
  active: document.activeElement === src ? "source"
    : (document.activeElement.closest("section[aria-label]") || {}).id + " " + (document.activeElement.dataset.line || ""),
};
"""


class Page:
    def __init__(self, d, sumc, url, explore):
        self.d, self.sumc, self.url, self.explore = d, sumc, url, explore
        self.source = d.find_element(By.ID, "source")

    def state(self):
        return self.d.execute_script(STATE_JS)

    def step_state(self):
        return self.d.execute_script(STEP_JS)

    def wait(self, ready, what):
        """The state once ready(state) holds; a problem naming what and the last state if
        it never does."""
        last = {}

        def probe(_):
            last["s"] = self.state()
            return ready(last["s"])
        try:
            WebDriverWait(self.d, WAIT, poll_frequency=0.05).until(probe)
            return last["s"], []
        except TimeoutException:
            s = last.get("s", {})
            brief = {k: s.get(k) for k in ("text", "values", "steps", "current", "errorText", "notRun")}
            return s, [f"no {what} within {WAIT} s; the page shows {brief}"]

    def type(self, text):
        self.source.send_keys(Keys.CONTROL, "a")
        self.source.send_keys(Keys.DELETE)
        self.source.send_keys(text)

    def show(self, text, ready, what):
        """Types text and waits until the page shows an answer for it."""
        before = self.state()["answer"]
        self.type(text)
        return self.wait(lambda s: s["text"] == text and s["answer"] != before and ready(s), what)

    def caret_to(self, line):
        self.source.send_keys(Keys.CONTROL, Keys.HOME)
        for _ in range(line - 1):
            self.source.send_keys(Keys.DOWN)

    def sumc_output(self, text):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "page.sumc")
            with open(path, "wb") as f:
                f.write(text.encode())
            return subprocess.run([self.sumc, path], stdout=subprocess.PIPE, timeout=30).stdout


def translation_problems(s, per_line, upto=None):
    """Code and tokens line by line, and one colour per line shared with the source."""
    problems = []
    for n, want in per_line.items():
        if upto is not None and n >= upto:
            continue
        if s["code"].get(str(n)) != want["code"]:
            problems.append(f"line {n}: code {s['code'].get(str(n))}, expected {want['code']}")
        if s["tokens"].get(str(n)) != want["tokens"]:
            problems.append(f"line {n}: tokens {s['tokens'].get(str(n))}, expected {want['tokens']}")
        ink = s["hues"].get(f"code {n}")
        if not ink or ink != s["hues"].get(f"source {n}"):
            problems.append(f"line {n}: colour {ink!r} in Code, {s['hues'].get(f'source {n}')!r} in the editor")
    return problems


MEMORY_PAGE = 200  # blocks in a page of the Memory table


def output_problems(page, s, text):
    """Output is sumc's own (addresses aside, which move from run to run); Memory has a
    bar and a row per block of it, each row's start its end less its size."""
    problems = []
    direct = page.sumc_output(text)
    try:
        shown_norm = trace.normalized(s["output"].encode())
        direct_norm = trace.normalized(direct)
    except trace.TraceError as e:
        return [f"output's trace unreadable: {e}"]
    if shown_norm != direct_norm:
        problems.append("Output differs from a direct run of sumc (addresses aside)")
    sizes = [str(b) for _, b in trace.read_trace(direct).blocks]
    if s["bars"] != len(sizes):
        problems.append(f"{s['bars']} bars for {len(sizes)} blocks")
    # The table shows the blocks a page at a time, the first page first.
    shown = [row[3] for row in s["blocks"]]
    if shown != sizes[:MEMORY_PAGE]:
        problems.append(f"block sizes {shown}, sumc took {sizes[:MEMORY_PAGE]} first")
    for number, start, end, size in s["blocks"]:
        if int(end) - int(size) != int(start):
            problems.append(f"block {number}: start {start} is not end {end} less {size}")
    return problems


def check_values(page, text):
    per_line, finals = expected(text)
    steps = [[n, *want["step"]] for n, want in per_line.items()]
    s, problems = page.show(text, lambda s: s["values"] == finals and s["steps"] == steps,
                            f"values {finals} and steps {steps}")
    if problems:
        return problems
    problems += translation_problems(s, per_line)
    problems += output_problems(page, s, text)
    if s["invalid"] is not None or s["errorLines"]:
        problems.append(f"an error-free source is marked: aria-invalid {s['invalid']}, lines {s['errorLines']}")
    for region in ("code", "tokens", "values"):
        stray = set(s["all"][region]) - set(per_line)
        if stray:
            problems.append(f"{region}: data-line {sorted(stray)} names no statement")
    return problems


def highlight_problems(s, line, how):
    problems = []
    for region in ("code", "tokens", "values"):
        want = [line] * s["all"][region].count(line)
        if not want or sorted(s["current"][region]) != want:
            problems.append(f"{how}: {region} highlights lines {s['current'][region]}, "
                            f"expected all {len(want)} of line {line}")
    if s["current"]["source"] != [line]:
        problems.append(f"{how}: the editor highlights lines {s['current']['source']}, expected {line}")
    return problems


def check_caret(page):
    problems = []
    for line in (2, 3, 1):
        page.caret_to(line)
        s, late = page.wait(lambda s, n=line: s["current"]["source"] == [n], f"highlight of line {line}")
        problems += late or highlight_problems(s, line, f"caret on line {line}")
    return problems


def check_hover(page):
    problems = []
    page.caret_to(1)
    for line in (3, 2):
        target = page.d.find_elements(By.CSS_SELECTOR, f'#code .stmt[data-line="{line}"] li')[-1]
        ActionChains(page.d).move_to_element(target).perform()
        s, late = page.wait(lambda s, n=line: s["current"]["source"] == [n], f"highlight of line {line}")
        problems += late or highlight_problems(s, line, f"mouse on code of line {line}")
    # The mouse over a line of the editor highlights that line's code.
    size = page.source.size
    pad, step = page.d.execute_script(
        "const c = getComputedStyle(arguments[0]); return [parseFloat(c.paddingTop), parseFloat(c.lineHeight)]",
        page.source)
    for line in (3, 2):
        y = int(pad + step * (line - 0.5) - size["height"] / 2)
        ActionChains(page.d).move_to_element_with_offset(page.source, 0, y).perform()
        s, late = page.wait(lambda s, n=line: s["current"]["source"] == [n], f"highlight of line {line}")
        problems += late or highlight_problems(s, line, f"mouse on line {line} of the editor")
    # Leaving gives the highlight back to the caret.
    ActionChains(page.d).move_to_element(page.d.find_element(By.TAG_NAME, "h1")).perform()
    s, late = page.wait(lambda s: s["current"]["source"] == [1], "highlight back on the caret's line")
    return problems + (late or highlight_problems(s, 1, "mouse away"))


def check_keyboard(page):
    """Tab from the editor into Code, an arrow to the next statement, Enter back to it."""
    problems = []
    page.caret_to(1)
    page.source.send_keys(Keys.TAB)
    active = page.d.switch_to.active_element
    active.send_keys(Keys.ARROW_DOWN)
    s = page.state()
    if s["active"] != "code 2":
        return [f"Tab and Down reach {s['active']!r}, not the code of line 2"]
    problems += highlight_problems(s, 2, "focus on code of line 2")
    page.d.switch_to.active_element.send_keys(Keys.ENTER)
    s = page.state()
    if s["active"] != "source":
        problems.append(f"Enter on a statement leaves the focus on {s['active']!r}, not the editor")
    problems += highlight_problems(s, 2, "Enter on code of line 2")
    return problems


def last_message(out):
    return [line for line in out.decode().split("\n") if line][-1]


def check_error(page, text, line):
    message = last_message(page.sumc_output(text))
    want = f"line {line}: {message}"
    s, problems = page.show(text, lambda s: s["errorText"] == want, f"error {want!r}")
    if problems:
        return problems
    if s["invalid"] != "true":
        problems.append(f"aria-invalid is {s['invalid']!r}")
    if not s["errorShown"]:
        problems.append(f"the message element #{s['errorId']} is not shown")
    if s["errorLines"] != [line]:
        problems.append(f"the editor marks lines {s['errorLines']}, expected {line}")
    if message not in s["notes"].get(str(line), ""):
        problems.append(f"line {line} in the editor carries {s['notes'].get(str(line))!r}, not the message")
    # What sumc wrote before the error stays shown.
    good = "\n".join(text.split("\n")[:line - 1]) + "\n"
    problems += translation_problems(s, expected(good)[0] if line > 1 else {})
    problems += output_problems(page, s, text)
    # The statements before the error ran: every variable sumc lexed has its slot, and
    # those assigned there hold their values.
    if line > 1:
        ev = evaluate.evaluate(good.encode())
        ran = dict(zip(ev.slots, ev.values))
        names = words.slot_offsets(words.tokens_of(text.encode()))
        want = [[n.decode(), str(ran.get(n, 0))] for n in names]
        if s["values"] != want:
            problems.append(f"values {s['values']} shown, expected those of the lines before {line}: {want}")
        if not s["notRun"] or f"before line {line}" not in s["notRun"]:
            problems.append(f"Values says {s['notRun']!r}, not that the lines before {line} ran")
    elif s["values"]:
        problems.append(f"values {s['values']} shown for a source that did not translate")
    # Mending the source takes the mark away.
    s, late = page.show("a = 1\n", lambda s: s["values"] == [["a", "1"]], "the mended source's values")
    if late:
        return problems + late
    if s["invalid"] is not None or s["errorShown"] or s["errorLines"]:
        problems.append("the mark stays after the source is mended")
    return problems


def check_not_run(page):
    per_line, _ = expected(NOT_RUN)
    s, problems = page.show(NOT_RUN, lambda s: bool(s["notRun"]), "a reason why the code did not run")
    if problems:
        return problems
    problems += translation_problems(s, per_line)
    if s["values"] or s["steps"]:
        problems.append(f"values {s['values']} and steps {s['steps']} for code that did not run")
    if s["invalid"] is not None:
        problems.append("a source that translated is marked invalid")
    t = page.step_state()
    if not t["disabled"] or not all(t["buttonsOff"]):
        problems.append(f"the Step control is on for code that did not run: {t['disabled']}, buttons {t['buttonsOff']}")
    if "3000000000" not in t["pos"]:
        problems.append(f"the Step control says {t['pos']!r}, not why the code did not run")
    if t["marked"]:
        problems.append(f"{t['marked']} instructions marked as the step of a run that did not happen")
    return problems


# The first answer comes 1.5 s late, whole: the page's abort of its request cannot stop it,
# as it cannot stop an answer already read.
SLOW_FIRST_ANSWER = r"""
const real = window.fetch;
let first = true;
window.__sent = 0;
window.__late = false;
window.fetch = (url, opts) => {
  window.__sent++;
  if (!first) return real(url, opts);
  first = false;
  return real(url, { ...opts, signal: undefined }).then((res) => res.text().then((body) => new Promise((ok) => {
    setTimeout(() => { ok(new Response(body, { status: res.status, headers: res.headers })); window.__late = true; }, 1500);
  })));
};
"""


def check_stale(page):
    """The answer for an older text arrives after the newer one's: the newer stays."""
    old, new = "s = 1\n", "s = 2\nt = s + s\n"
    page.d.execute_script(SLOW_FIRST_ANSWER)
    page.type(old)
    WebDriverWait(page.d, WAIT).until(lambda d: d.execute_script("return window.__sent") >= 1)
    _, want = expected(new)
    s, problems = page.show(new, lambda s: s["values"] == want, f"values {want}")
    if problems:
        return problems
    WebDriverWait(page.d, WAIT).until(lambda d: d.execute_script("return window.__late"))
    page.d.execute_script("return new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 50)))")
    s = page.state()
    if s["values"] != want:
        return [f"the late answer for {old!r} replaced the newer one: values {s['values']}"]
    return []


COUNT_REQUESTS = r"""
const real = window.fetch;
window.__calls = 0;
window.fetch = (url, opts) => { window.__calls++; return real(url, opts); };
"""


def check_pause(page):
    """Keys typed a few hundredths of a second apart cost one run, or a few, never one
    per key."""
    page.show("t = 0\n", lambda s: s["values"] == [["t", "0"]], "values of t = 0")
    page.d.execute_script(COUNT_REQUESTS)
    page.caret_to(1)
    page.source.send_keys(Keys.END)
    keys = " + 1 + 2 + 3 + 4 + 5 + 6"
    chain = ActionChains(page.d)
    for key in keys:
        chain.send_keys(key).pause(0.03)
    chain.perform()
    text = "t = 0" + keys + "\n"
    _, want = expected(text)
    _, problems = page.wait(lambda s: s["text"] == text and s["values"] == want, f"values {want}")
    calls = page.d.execute_script("return window.__calls")
    if calls > len(keys) // 4:
        problems.append(f"{calls} requests for {len(keys)} keys")
    return problems


def check_memory(page):
    problems = []
    s = page.state()
    bars = page.d.find_elements(By.CSS_SELECTOR, "#memory-rows tr[data-i]")
    if len(bars) < 3:
        return [f"only {len(bars)} blocks"]
    ActionChains(page.d).move_to_element(bars[2]).perform()
    tip = page.d.find_element(By.ID, "tip")
    number, start, end, size = s["blocks"][2]
    said = tip.text.replace(",", "")  # sizes are written with thousands separators
    if not tip.is_displayed() or size not in said or end not in said or start not in said:
        problems.append(f"hovering bar 3 shows {tip.text!r} (shown: {tip.is_displayed()}), "
                        f"not {size} bytes from {start} to {end}")
    ActionChains(page.d).move_to_element(page.d.find_element(By.TAG_NAME, "h1")).perform()
    page.d.execute_script("document.querySelector('#memory-rows tr[tabindex=\"0\"]').focus()")
    page.d.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    readout = page.d.find_element(By.ID, "readout").text.replace(",", "")
    number, start, end, size = s["blocks"][1]
    if f"{size} bytes" not in readout or end not in readout or not tip.is_displayed():
        problems.append(f"focusing bar 2 by keyboard reads {readout!r}, not {size} bytes up to {end}")
    return problems


WRAP_JS = r"""
const box = document.getElementById("output-body");
return {wrap: document.getElementById("out-wrap").checked, sideways: box.scrollWidth > box.clientWidth + 1};
"""


def check_wrap(page):
    """Wrap long lines, switched by the keyboard: Output's line of a 600-character name
    then needs no sideways scrolling, and stays wrapped for the next answer; switched
    back, it runs long again."""
    long = "w" * 600
    problems = []
    for text, wrap, how in ((f"{long} = 1\n", False, "at first"), (None, True, "switched on"),
                            (f"{long} = 2\n", True, "a new answer"), (None, False, "switched off")):
        if text is None:
            page.d.execute_script("document.getElementById('out-wrap').focus()")
            press(page, Keys.SPACE)
        else:
            _, late = page.show(text, lambda s: True, "an answer")
            problems += late
        t = page.d.execute_script(WRAP_JS)
        if t != {"wrap": wrap, "sideways": not wrap}:
            problems.append(f"{how}: {t}, not wrapped {wrap}")
    return problems


def check_download(page, downloads):
    s = page.state()
    page.d.find_element(By.ID, "download").click()
    path = os.path.join(downloads, "sumc-output.txt")
    try:
        WebDriverWait(page.d, WAIT).until(lambda _: os.path.exists(path) and os.path.getsize(path) > 0)
    except TimeoutException:
        return [f"no download in {downloads}: {os.listdir(downloads)}"]
    time.sleep(0.2)  # the file may still be growing
    with open(path, "rb") as f:
        got = f.read()
    return [] if got == s["output"].encode() else ["the download differs from the Output shown"]


def check_regions(page):
    problems = []
    if page.source.get_attribute("aria-label") != "Source" or page.source.tag_name != "textarea":
        problems.append("the text box is not a textarea named Source")
    for name in ("Code", "Tokens", "Values", "Memory", "Output"):
        if len(page.d.find_elements(By.CSS_SELECTOR, f'[aria-label="{name}"]')) != 1:
            problems.append(f"no single region named {name}")
    for name in ("Registers", "Stack"):
        found = page.d.find_elements(By.CSS_SELECTOR, f'[aria-label="{name}"]')
        if len(found) != 1 or (found[0].tag_name != "section" and found[0].get_attribute("role") != "region"):
            problems.append(f"no single region named {name}")
    step = page.d.find_elements(By.CSS_SELECTOR, '[aria-label="Step"]')
    if len(step) != 1 or (step[0].get_attribute("type") != "range" and step[0].get_attribute("role") != "slider"):
        problems.append("no single slider named Step")
    return problems


# ---------------------------------------------------------------- stepping

STEP_JS = r"""
const q = (s, root) => [...(root || document).querySelectorAll(s)];
const $ = (id) => document.getElementById(id);
const range = $("step-range");
const cur = q('#code li[aria-current="step"]');
const stops = $("step-stops");
const a = document.activeElement;
return {
  answer: document.documentElement.dataset.answer || "",
  text: $("source").value,
  disabled: range.disabled,
  buttonsOff: ["step-first", "step-back", "step-forward", "step-last"].map((id) => $(id).disabled),
  value: Number(range.value), max: Number(range.max),
  valuetext: range.getAttribute("aria-valuetext"),
  pos: $("step-pos").textContent,
  stops: stops.hidden ? null : stops.textContent,
  says: $("step-says").textContent,
  dec: $("rax-dec").textContent, hex: $("rax-hex").textContent,
  changed: $("reg-rax").classList.contains("changed"),
  rows: q("#stack-rows .srow[data-slot]").map((r) =>
    [r.querySelector(".addr").textContent, r.querySelector(".nm").textContent,
     r.querySelector(".val").textContent, r.querySelector(".tag").textContent]),
  rbp: q("#stack-rows .srow.rbp").length === 1 && q("#stack-rows .srow")[0].classList.contains("rbp"),
  code: cur.length ? cur[0].textContent : null,
  codeLine: cur.length ? Number(cur[0].closest(".stmt").dataset.line) : null,
  marked: cur.length,
  gutter: q("#gutter .gl.at-step").map((e) => Number(e.dataset.line)),
  backdrop: q("#backdrop .bl.at-step").map((e) => Number(e.dataset.line)),
  active: a.id || a.className,
  status: $("status").textContent,
};
"""


def run_steps(source):
    """The state after every instruction of source, from the shared evaluation: line,
    code, rax, every slot's value in slot order, and the slot read or written."""
    data = source.encode()
    ev = evaluate.evaluate(data)
    offsets = ev.offsets
    slots = [0] * len(ev.slots)
    out = []
    for step in ev.steps:
        for ins, rax in zip(step.code(offsets), step.rax()):
            ins = ins.decode()
            touched, how = 0, ""
            if ins.startswith("mov"):
                touched, how = step.slot // 8, "written"
                slots[touched - 1] = rax
            elif "[rbp-" in ins:
                touched, how = int(ins[ins.index("[rbp-") + 5:-1]) // 8, "read"
            out.append({"line": step.line, "code": ins, "rax": rax, "slots": list(slots),
                        "touched": touched, "how": how})
    return [name.decode() for name in ev.slots], out


def hex64(v):
    return "0x" + format(v & evaluate.MASK, "016x")


def start_problems(t, names, steps, how):
    """The page before the run's first instruction: the control at 0, rax not yet set,
    every slot 0, nothing marked as the step."""
    where = f"{how}, before the first instruction"
    problems = []
    pos = f"before instruction 1 of {len(steps):,}, line {steps[0]['line']}"
    if t["pos"] != pos or t["valuetext"] != pos or t["value"] != 0:
        problems.append(f"{where}: the control says {t['pos']!r} (value {t['value']}, "
                        f"valuetext {t['valuetext']!r}), expected {pos!r}")
    if t["dec"] != "not yet set" or t["changed"]:
        problems.append(f"{where}: rax shows {t['dec']!r} (changed {t['changed']}), not that it is not yet set")
    rows = [[f"[rbp-{8 * (k + 1)}]", name, "0", ""] for k, name in enumerate(names)]
    if t["rows"] != rows:
        problems.append(f"{where}: the stack shows {t['rows']}, expected {rows}")
    if t["marked"] or t["gutter"] or t["backdrop"]:
        problems.append(f"{where}: Code marks {t['marked']} instructions, the editor lines {t['gutter']} {t['backdrop']}")
    return problems


def step_problems(t, names, steps, i, how):
    """The page at step i (from 0) against the evaluation: the control, rax, every slot,
    the marked instruction and line; i = -1 is the state before the first instruction."""
    if i < 0:
        return start_problems(t, names, steps, how)
    want = steps[i]
    where = f"{how}, step {i + 1}"
    problems = []
    pos = f"instruction {i + 1:,} of {len(steps):,}, line {want['line']}"
    if t["pos"] != pos or t["valuetext"] != pos or t["value"] != i + 1:
        problems.append(f"{where}: the control says {t['pos']!r} (value {t['value']}, "
                        f"valuetext {t['valuetext']!r}), expected {pos!r}")
    if t["dec"] != str(want["rax"]) or t["hex"] != hex64(want["rax"]):
        problems.append(f"{where}: rax shows {t['dec']} {t['hex']}, expected {want['rax']} {hex64(want['rax'])}")
    changed = i == 0 or want["rax"] != steps[i - 1]["rax"]
    if t["changed"] != changed:
        problems.append(f"{where}: rax {'not ' if changed else ''}marked changed by {want['code']!r}")
    rows = [[f"[rbp-{8 * (k + 1)}]", name, str(value),
             want["how"] if k + 1 == want["touched"] else ""]
            for k, (name, value) in enumerate(zip(names, want["slots"]))]
    if t["rows"] != rows:
        problems.append(f"{where} ({want['code']}): the stack shows {t['rows']}, expected {rows}")
    if not t["rbp"]:
        problems.append(f"{where}: rbp is not marked above the first slot")
    if t["marked"] != 1 or t["code"] != want["code"] or t["codeLine"] != want["line"]:
        problems.append(f"{where}: Code marks {t['marked']} instructions, {t['code']!r} of line "
                        f"{t['codeLine']}, expected {want['code']!r} of line {want['line']}")
    if t["gutter"] != [want["line"]] or t["backdrop"] != [want["line"]]:
        problems.append(f"{where}: the editor marks lines {t['gutter']} {t['backdrop']}, expected {want['line']}")
    return problems


def press(page, key):
    """A key to whatever has the focus, as a keyboard sends it."""
    ActionChains(page.d).send_keys(key).perform()


def tab_to_slider(page):
    """From the editor, Tab until the Step slider has the focus; the problem if it never does."""
    page.source.click()
    for _ in range(20):
        press(page, Keys.TAB)
        if page.d.switch_to.active_element.get_attribute("aria-label") == "Step":
            return []
    return ["Tab from the editor never reaches the Step slider"]


def show_steps(page, text):
    """Types text and waits for its run's steps."""
    names, steps = run_steps(text)
    want = f"of {len(steps):,}, line"
    _, problems = page.show(text, lambda s: True, "an answer")
    if problems:
        return names, steps, problems
    try:
        WebDriverWait(page.d, WAIT).until(lambda _: want in page.step_state()["pos"])
    except TimeoutException:
        return names, steps, [f"the Step control says {page.step_state()['pos']!r}, expected {len(steps)} instructions"]
    return names, steps, []


# Statements that read a variable before it is assigned, subtract, pass 2^53 (odd, so a
# double would change it), wrap past 2^63 and go negative.
STEP_SOURCE = "x = y + 2\n" + BIG + "y = x - j - 5\n"


def slider_on(page, text):
    """text's run, and the Step slider given the focus by Tab."""
    names, steps, problems = show_steps(page, text)
    return names, steps, problems or tab_to_slider(page)


def check_step_keyboard(page):
    """Forward to the end and back to the start by the keyboard alone, every step against
    the evaluation."""
    names, steps, problems = slider_on(page, STEP_SOURCE)
    if problems:
        return problems
    press(page, Keys.HOME)
    problems += step_problems(page.step_state(), names, steps, -1, "Home at the start")
    for i in range(len(steps)):
        press(page, Keys.ARROW_RIGHT)
        problems += step_problems(page.step_state(), names, steps, i, "forward")
        if len(problems) > 5:
            return problems
    press(page, Keys.ARROW_RIGHT)  # at the end it stays
    problems += step_problems(page.step_state(), names, steps, len(steps) - 1, "forward past the end")
    for i in range(len(steps) - 2, -1, -1):
        press(page, Keys.ARROW_LEFT)
        problems += step_problems(page.step_state(), names, steps, i, "back")
        if len(problems) > 5:
            return problems
    press(page, Keys.ARROW_LEFT)
    problems += step_problems(page.step_state(), names, steps, -1, "back to the start")
    press(page, Keys.ARROW_LEFT)  # at the start it stays
    problems += step_problems(page.step_state(), names, steps, -1, "back past the start")
    press(page, Keys.END)
    problems += step_problems(page.step_state(), names, steps, len(steps) - 1, "End")
    press(page, Keys.HOME)
    problems += step_problems(page.step_state(), names, steps, -1, "Home")
    if page.d.switch_to.active_element.get_attribute("aria-label") != "Step":
        problems.append("stepping took the focus off the slider")
    return problems


def check_step_pages(page):
    """Page Down goes to each statement's first instruction in turn, then to the last;
    Page Up to the first of the statement shown, else of the one before, then before
    the first. Checked against the evaluation at every stop."""
    names, steps, problems = slider_on(page, STEP_SOURCE)
    if problems:
        return problems
    firsts = [i for i, st in enumerate(steps) if i == 0 or st["line"] != steps[i - 1]["line"]]
    last = len(steps) - 1
    press(page, Keys.HOME)
    for i in firsts + [last, last]:
        press(page, Keys.PAGE_DOWN)
        problems += step_problems(page.step_state(), names, steps, i, "Page Down")
    for i in firsts[::-1] + [-1, -1]:
        press(page, Keys.PAGE_UP)
        problems += step_problems(page.step_state(), names, steps, i, "Page Up")
    return problems[:6]


def check_step_buttons(page):
    """The buttons, reached and pressed by the keyboard, and the slider moved by the mouse."""
    names, steps, problems = show_steps(page, VALUE_CASES[0][1])
    if problems:
        return problems
    problems += tab_to_slider(page)
    press(page, Keys.END)
    for button, i in (("step-first", -1), ("step-forward", 0), ("step-forward", 1),
                      ("step-back", 0), ("step-last", len(steps) - 1)):
        page.d.execute_script("document.getElementById(arguments[0]).focus()", button)
        press(page, Keys.ENTER)
        problems += step_problems(page.step_state(), names, steps, i, button)
    # The arrows work on a button of the control as on the slider.
    page.d.execute_script("document.getElementById('step-first').focus()")
    press(page, Keys.HOME)
    press(page, Keys.ARROW_RIGHT)
    problems += step_problems(page.step_state(), names, steps, 0, "Right on a button")
    slider = page.d.find_element(By.ID, "step-range")
    width = slider.size["width"]
    ActionChains(page.d).move_to_element_with_offset(slider, width // 2 - 2, 0).click().perform()
    t = page.step_state()
    if not len(steps) // 2 <= t["value"] <= len(steps):
        problems.append(f"a click near the slider's right end moves to {t['value']} of {len(steps)}")
    else:
        problems += step_problems(t, names, steps, t["value"] - 1, "slider clicked")
    return problems


def step_to(page, i):
    """To the step right after instruction i (from 0) by the keyboard on the slider: Home
    goes to the state before the first."""
    page.d.execute_script("document.getElementById('step-range').focus()")
    press(page, Keys.HOME)
    for _ in range(i + 1):
        press(page, Keys.ARROW_RIGHT)


# What the page says an instruction did: (source, step from 1, the sentence).
SENTENCES = [
    ("a = 5\nb = a + 3\nc = b - a - 1\n", 1, "rax = 0: clears rax"),
    ("a = 5\nb = a + 3\nc = b - a - 1\n", 5, "rax = 0 + 5 = 5: adds a, the slot at [rbp-8]"),
    ("a = 5\nb = a + 3\nc = b - a - 1\n", 6, "rax = 5 + 3 = 8: adds the constant 3"),
    ("a = 5\nb = a + 3\nc = b - a - 1\n", 7, "b = 8: stores rax into b, the slot at [rbp-16]"),
    ("a = 5\nb = a + 3\nc = b - a - 1\n", 10, "rax = 8 - 5 = 3: subtracts a, the slot at [rbp-8]"),
    ("a = 5\nb = a + 3\nc = b - a - 1\n", 11, "rax = 3 - 1 = 2: subtracts the constant 1"),
    ("a = 5\nb = 3\nc = a + b\n", 9, "rax = 5 + 3 = 8: adds b, the slot at [rbp-16]"),
    ("n = 0 - 7\nm = 2 + n\n", 7, "rax = 2 + (-7) = -5: adds n, the slot at [rbp-8]"),
    ("n = 0 - 7\nm = 2 - n\n", 7, "rax = 2 - (-7) = 9: subtracts n, the slot at [rbp-8]"),
    ("y = x\n", 2, "rax = 0 + 0 = 0: adds x, the slot at [rbp-16]"),
]


def check_sentences(page):
    problems = []
    for text, n, want in SENTENCES:
        _, _, late = show_steps(page, text)
        if late:
            return problems + late
        step_to(page, n - 1)
        got = page.step_state()["says"]
        if got != want:
            problems.append(f"{text!r} step {n}: says {got!r}, expected {want!r}")
    # The first sum past 2^63 says that it wraps.
    names, steps, late = show_steps(page, BIG)
    if late:
        return problems + late
    ev = evaluate.evaluate(BIG.encode())
    at = 0
    for step in ev.steps:
        wrapped = [k for k, op in enumerate(step.operands) if op.wrapped]
        if wrapped:
            at += 1 + wrapped[0]
            break
        at += len(step.operands) + 2
    step_to(page, at)
    got = page.step_state()["says"]
    want = f"= {steps[at]['rax']} (past the 64 bits, so it wraps around): adds "
    if want not in got:
        problems.append(f"the sum that wraps, step {at + 1}, says {got!r}")
    return problems


def gutter_button(page, line):
    return page.d.find_element(By.CSS_SELECTOR, f'#gutter .gl[data-line="{line}"]')


def check_run_to_line(page):
    """A click on a line number runs to that line's first instruction; Forward goes on;
    a line without code runs to the next line with some; Enter on a focused number too."""
    text = "a = 5\n\n\nb = a + 3\nc = b - a - 1\n"
    names, steps, problems = show_steps(page, text)
    if problems:
        return problems
    first = {}
    for i, st in enumerate(steps):
        first.setdefault(st["line"], i)
    gutter_button(page, 5).click()
    problems += step_problems(page.step_state(), names, steps, first[5], "click on line 5")
    page.d.find_element(By.ID, "step-forward").click()
    problems += step_problems(page.step_state(), names, steps, first[5] + 1, "Forward after line 5")
    gutter_button(page, 2).click()
    problems += step_problems(page.step_state(), names, steps, first[4], "click on line 2, which has no code")
    gutter_button(page, 1).click()
    problems += step_problems(page.step_state(), names, steps, first[1], "click on line 1")
    # The keyboard: the line numbers are one Tab stop before the text; Down and Enter.
    page.source.click()
    ActionChains(page.d).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    active = page.d.switch_to.active_element
    if active.get_attribute("data-line") != "1" or "gl" not in active.get_attribute("class").split():
        return problems + [f"Shift+Tab from the editor reaches {active.get_attribute('outerHTML')[:80]!r}, not line 1's number"]
    for _ in range(3):
        press(page, Keys.ARROW_DOWN)
    press(page, Keys.ENTER)
    problems += step_problems(page.step_state(), names, steps, first[4], "Enter on line 4's number")
    active = page.d.switch_to.active_element
    if active.get_attribute("data-line") != "4" or "gl" not in active.get_attribute("class").split():
        problems.append("Enter on a line number moved the focus away from it")
    return problems


TIP_JS = r"""
const tip = document.getElementById("code-tip");
const a = document.activeElement;
return {shown: !tip.hidden && tip.offsetHeight > 0, text: tip.textContent,
        focused: a.textContent, described: a.getAttribute("aria-describedby")};
"""


def check_code_tips(page):
    """Every [rbp-N] in Code carries its variable's name and every mnemonic a line that
    explains it, on hover and on focus."""
    text = "a = 5\nb = a + 3\nc = b - a - 1\n"
    _, _, problems = show_steps(page, text)
    if problems:
        return problems
    ev = evaluate.evaluate(text.encode())
    name_of = {f"[rbp-{off}]": name.decode() for name, off in ev.offsets.items()}
    def hover(e, good):
        ActionChains(page.d).move_to_element(e).perform()
        try:
            WebDriverWait(page.d, 2, poll_frequency=0.05).until(lambda _: good(page.d.execute_script(TIP_JS)))
        except TimeoutException:
            pass
        return page.d.execute_script(TIP_JS)

    for ref in page.d.find_elements(By.CSS_SELECTOR, "#code .ref"):
        want = name_of.get(ref.text)
        good = lambda t, ref=ref.text, want=want: (  # noqa: E731
            t["shown"] and want is not None and t["text"].startswith(want + ":") and ref in t["text"])
        t = hover(ref, good)
        if not good(t):
            problems.append(f"hovering {ref.text} shows {t['text']!r} (shown {t['shown']}), not {want}")
    words = {"xor": "clears rax", "add": "adds", "sub": "subtracts", "mov": "stores rax"}
    for op in page.d.find_elements(By.CSS_SELECTOR, "#code .op"):
        good = lambda t, w=words[op.text]: t["shown"] and w in t["text"]  # noqa: E731
        t = hover(op, good)
        if not good(t):
            problems.append(f"hovering {op.text} shows {t['text']!r} (shown {t['shown']})")
    # By the keyboard: into Code, Down to line 2, then Right through its parts.
    ActionChains(page.d).move_to_element(page.d.find_element(By.TAG_NAME, "h1")).perform()
    page.source.click()
    press(page, Keys.TAB)
    press(page, Keys.ARROW_DOWN)
    seen = []
    for _ in range(6):
        press(page, Keys.ARROW_RIGHT)
        t = page.d.execute_script(TIP_JS)
        if not t["shown"] or t["described"] != "code-tip":
            problems.append(f"focus on {t['focused']!r} shows no tooltip described by it")
        seen.append((t["focused"], t["text"]))
    parts = [f for f, _ in seen]
    if parts != ["xor", "add", "[rbp-8]", "add", "mov", "[rbp-16]"]:
        problems.append(f"Right moves through {parts}, not line 2's parts")
    if seen[2][1].split(":")[0] != "a" or seen[5][1].split(":")[0] != "b":
        problems.append(f"focused slots say {seen[2][1]!r} and {seen[5][1]!r}")
    press(page, Keys.ARROW_DOWN)
    if page.state()["active"] != "code 3":
        problems.append(f"Down from a part reaches {page.state()['active']!r}, not line 3")
    press(page, Keys.ESCAPE)
    return problems


def wait_url(page, ready, what):
    try:
        WebDriverWait(page.d, WAIT).until(lambda d: ready(d.current_url))
        return []
    except TimeoutException:
        return [f"the address never {what}: {page.d.current_url}"]


def open_at(d, url):
    """Loads url afresh (not as a move within the page it shows) and gives the step
    state once its answer is drawn."""
    d.get("about:blank")
    d.get(url)
    try:
        WebDriverWait(d, WAIT).until(lambda d: d.execute_script(browser.DRAWN) != "")
        WebDriverWait(d, WAIT).until(lambda d: "instruction" in d.execute_script(STEP_JS)["pos"]
                                     or "off" in d.execute_script(STEP_JS)["pos"])
    except TimeoutException:
        pass
    return d.execute_script(STEP_JS)


def fragment_of(text, step=None):
    """A fragment written here, not by the page: raw deflate, base64url without padding."""
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = z.compress(text.encode()) + z.flush()
    b64 = base64.urlsafe_b64encode(data).decode().rstrip("=")
    return "#src=" + b64 + ("" if step is None else f"&step={step}")


def check_share(page, base):
    """The address keeps the source and the step: it opens them in a fresh browser, a
    reload keeps them, and a fragment made elsewhere opens too."""
    text = "p = 7\nq = p + p - 3\nr = q - p\n"
    names, steps, problems = show_steps(page, text)
    if problems:
        return problems
    step_to(page, 6)
    problems += wait_url(page, lambda u: "src=" in u and u.endswith("&step=7"), "holds the source and step 7")
    if problems:
        return problems
    url = page.d.current_url
    with browser.chromium() as fresh:
        t = open_at(fresh, url)
        if t["text"] != text:
            problems.append(f"a fresh browser opens {t['text']!r} from the address, not {text!r}")
        else:
            problems += step_problems(t, names, steps, 6, "copied address in a fresh browser")
    page.d.refresh()
    t = open_at(page.d, page.d.current_url)
    if t["text"] != text:
        problems.append(f"a reload shows {t['text']!r}, not {text!r}")
    else:
        problems += step_problems(t, names, steps, 6, "reload")
    # Typing, then a reload at once, before the address is rewritten, loses nothing.
    page.source = page.d.find_element(By.ID, "source")
    page.source.send_keys(Keys.CONTROL, Keys.END)
    page.source.send_keys("s = r\n")
    page.d.refresh()
    t = open_at(page.d, page.d.current_url)
    if t["text"] != text + "s = r\n":
        problems.append(f"a reload right after typing shows {t['text']!r}")
    # With no fragment, this browser's last source comes back.
    page.d.get(base)
    t = open_at(page.d, base)
    if t["text"] != text + "s = r\n":
        problems.append(f"the address without a fragment shows {t['text']!r}, not the last source")
    # A fragment made by another program than the page.
    other = "u = 1 + 2\nv = u - 4\n"
    o_names, o_steps = run_steps(other)
    t = open_at(page.d, base + fragment_of(other, 5))
    if t["text"] != other:
        problems.append(f"a fragment made by zlib opens {t['text']!r}, not {other!r}")
    else:
        problems += step_problems(t, o_names, o_steps, 4, "fragment made by zlib")
    # Another fragment typed into the same tab's address moves within the page.
    page.d.get(base + fragment_of(text, 3))
    try:
        # Its text shows at once, its run's steps once the answer comes.
        want = f"instruction 3 of {len(steps)}, line {steps[2]['line']}"
        WebDriverWait(page.d, WAIT).until(lambda d: page.step_state()["text"] == text
                                          and page.step_state()["pos"] == want)
        problems += step_problems(page.step_state(), names, steps, 2, "fragment changed in the same tab")
    except TimeoutException:
        problems.append(f"a fragment changed in the same tab shows {page.step_state()['text']!r} "
                        f"at {page.step_state()['pos']!r}")
    page.source = page.d.find_element(By.ID, "source")
    return problems


def held_streams_js(stream, holds, first_only=False):
    """A script that makes the page's `stream`s hold at their end until the test releases
    each by its number (window[holds][k]()); with first_only, only the first made holds."""
    skip = f"  if (window.{holds}.length) return inner;\n" if first_only else ""
    return f"""
const Real = window.{stream};
window.{holds} = [];
window.{stream} = function (format) {{
  const inner = new Real(format);
{skip}  const held = new Promise((ok) => window.{holds}.push(ok));
  return {{ writable: inner.writable, readable: inner.readable.pipeThrough(new TransformStream({{ flush: () => held }})) }};
}};
"""


# Each pack holds, so that typing goes on meanwhile.
HELD_PACKS_JS = held_streams_js("CompressionStream", "packs")


def check_slow_address(page):
    """Keys typed while the address is being written win over it: a reload before the
    next write shows the whole text, not the text that was being compressed."""
    text = "p = 7\nq = p + p\n"
    _, _, problems = show_steps(page, text)
    if problems:
        return problems
    page.d.execute_script(HELD_PACKS_JS)
    page.source.send_keys(Keys.CONTROL, Keys.END)
    page.source.send_keys("s")
    try:
        WebDriverWait(page.d, WAIT).until(lambda d: d.execute_script("return window.packs.length") == 1)
    except TimeoutException:
        return ["the page never compressed the text after a key"]
    page.source.send_keys(" = q\n")
    # The older text's compression ends; the newer one's never does before the reload.
    page.d.execute_script("window.packs[0]()")
    page.d.execute_async_script("const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => done()), 300);")
    page.d.refresh()
    page.source = page.d.find_element(By.ID, "source")
    t = open_at(page.d, page.d.current_url)
    if t["text"] != text + "s = q\n":
        problems.append(f"a reload after typing during the address's write shows {t['text']!r}")
    page.source = page.d.find_element(By.ID, "source")
    return problems


# The first source the page inflates from here on holds; the others inflate at once.
HELD_UNPACK_JS = held_streams_js("DecompressionStream", "unpacks", first_only=True)


def check_fragments_in_a_row(page, base):
    """Two fragments put in the address one after the other: the later is shown and kept,
    even when the earlier takes longer to read."""
    first, second = "first = 1\n", "second = 2 + 3\n"
    page.d.execute_script(HELD_UNPACK_JS)
    page.d.execute_script("location.hash = arguments[0]", fragment_of(first))
    WebDriverWait(page.d, WAIT).until(lambda d: d.execute_script("return window.unpacks.length") == 1)
    page.d.execute_script("location.hash = arguments[0]", fragment_of(second))
    problems = []
    try:
        WebDriverWait(page.d, WAIT).until(lambda _: page.step_state()["text"] == second)
    except TimeoutException:
        problems.append(f"the later fragment shows {page.step_state()['text']!r}")
    page.d.execute_script("window.unpacks[0]()")
    # The earlier one read at last, and the address written again after a pause.
    page.d.execute_async_script("const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => done()), 600);")
    t = page.step_state()
    if t["text"] != second:
        problems.append(f"once the earlier fragment is read, the page shows {t['text']!r}, not {second!r}")
    opened = open_at(page.d, page.d.current_url)
    if opened["text"] != second:
        problems.append(f"the address then kept opens {opened['text']!r}, not {second!r}")
    page.source = page.d.find_element(By.ID, "source")
    return problems


def bad_utf8():
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return "#src=" + base64.urlsafe_b64encode(z.compress(b"a = \xff\n") + z.flush()).decode().rstrip("=")


# Fragments the page cannot read: (what is wrong, fragment, the reason it gives).
BAD_FRAGMENTS = [
    ("not base64url", "#src=%%%&step=3", "not base64url"),
    ("not deflate data", "#src=AAAAAAAA", "not deflate-raw"),
    ("no source", "#step=4", "no source"),
    ("not UTF-8", None, "not UTF-8"),
    ("cut short", None, "not deflate-raw"),
]


def check_bad_fragments(page, base):
    """A fragment that cannot be read falls back to this browser's last source and says
    so in the status; the page still runs it."""
    text = "k = 4\nm = k + k\n"
    _, _, problems = show_steps(page, text)
    if problems:
        return problems
    page.d.get(base)  # a full load, so that each bad fragment below is a load too
    for what, fragment, reason in BAD_FRAGMENTS:
        if what == "not UTF-8":
            fragment = bad_utf8()
        elif what == "cut short":
            whole = fragment_of("".join(f"v{i} = {i * 7919 % 1000} + v{i - 1}\n" for i in range(1, 60)))
            fragment = whole[:len(whole) // 2]
        page.d.get("about:blank")
        t = open_at(page.d, base + fragment)
        if t["text"] != text:
            problems.append(f"{what}: the page shows {t['text']!r}, not the last source")
        if "could not be read" not in t["status"] or reason not in t["status"]:
            problems.append(f"{what}: the status says {t['status']!r}")
        if "instruction 1 of" not in t["pos"]:
            problems.append(f"{what}: the last source did not run: {t['pos']!r}")
    page.source = page.d.find_element(By.ID, "source")
    return problems


def check_program(page, downloads):
    """program.asm is sumc-run --asm's program for the source, shown, copied and
    downloaded; a source without one says why."""
    text = "a = 5\nb = a + 3\n"
    _, _, problems = show_steps(page, text)
    if problems:
        return problems
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "p.sumc")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        run = os.path.join(os.path.dirname(page.explore), "sumc-run")
        want = subprocess.run([run, "--asm", path], stdout=subprocess.PIPE, timeout=30).stdout.decode()
    page.d.find_element(By.ID, "tab-program").click()
    shown = page.d.find_element(By.ID, "program-text")
    if not shown.is_displayed() or page.d.execute_script("return arguments[0].textContent", shown) != want:
        problems.append("the program tab does not show sumc-run --asm's program")
    target = os.path.join(downloads, "program.asm")
    page.d.find_element(By.ID, "download").click()
    try:
        WebDriverWait(page.d, WAIT).until(lambda _: os.path.exists(target) and os.path.getsize(target) > 0)
        time.sleep(0.2)
        with open(target, encoding="utf-8") as f:
            if f.read() != want:
                problems.append("program.asm differs from sumc-run --asm's program")
    except TimeoutException:
        problems.append(f"no program.asm in {downloads}: {os.listdir(downloads)}")
    page.show("a = 3000000000\n", lambda s: bool(s["notRun"]), "a reason why the code did not run")
    none = page.d.find_element(By.ID, "program-none")
    if not none.is_displayed() or "3000000000" not in none.text:
        problems.append(f"a source without a program says {none.text!r}")
    # Back to the output, by the keyboard on the tabs.
    page.d.find_element(By.ID, "tab-program").click()
    press(page, Keys.ARROW_LEFT)
    if not page.d.find_element(By.ID, "output-text").is_displayed():
        problems.append("Left on the tabs does not show sumc's output again")
    return problems


def answer_of(explore, sumc, source):
    """sumc-explore's own answer for source, made as its server makes it, for a source
    past the server's limit on a request's size."""
    package = os.path.dirname(os.path.abspath(explore))
    if package not in sys.path:
        sys.path.insert(0, package)
    from sumc_companions import answer  # noqa: E402
    with tempfile.TemporaryDirectory() as tmp:
        return json.loads("".join(answer.answer_for(source.encode(), os.path.abspath(sumc), tmp,
                                                    limit=120)))


# The answer goes to the page in pieces: one message of its whole size is more than the
# browser's driver takes.
ANSWER_PIECE = r"""
window.__answer = (arguments[1] ? "" : window.__answer) + arguments[0];
"""

SERVE_ANSWER = r"""
const body = window.__answer;
delete window.__answer;
const real = window.fetch;
window.fetch = (url, opts) => {
  window.fetch = real;
  return Promise.resolve(new Response(body, {status: 200, headers: {"Content-Type": "application/json"}}));
};
const src = document.getElementById("source");
src.value = arguments[0];
src.dispatchEvent(new Event("input"));
"""


def check_bound(page):
    """A run past the recorded bound says where stepping stops and steps through the
    recorded part, up to its last instruction."""
    line = "a = a" + " + 1" * 1000 + "\n"
    text = line * 201
    data = answer_of(page.explore, page.sumc, text)
    stops = data.get("stepping_stops")
    if not stops:
        return [f"the answer for {len(text)} bytes gives no stepping_stops"]
    bound = stops["after"]
    names, steps = run_steps(text)
    body = json.dumps(data)
    piece = 4 << 20
    for at in range(0, len(body), piece):
        page.d.execute_script(ANSWER_PIECE, body[at:at + piece], at == 0)
    page.d.execute_script(SERVE_ANSWER, text)
    try:
        WebDriverWait(page.d, 120).until(lambda _: page.step_state()["max"] == bound)
    except TimeoutException:
        return [f"the control covers {page.step_state()['max']} instructions, not the {bound} recorded"]
    problems = []
    t = page.step_state()
    want = f"stepping stops after {bound:,} of {len(steps):,} instructions"
    if not t["stops"] or want not in t["stops"]:
        problems.append(f"the page says {t['stops']!r}, not {want!r}")
    recorded = steps[:bound]
    problems += tab_to_slider(page)
    press(page, Keys.END)
    problems += step_problems(page.step_state(), names, recorded, bound - 1, "last recorded step")
    press(page, Keys.ARROW_LEFT)
    problems += step_problems(page.step_state(), names, recorded, bound - 2, "back from the last")
    press(page, Keys.HOME)
    problems += step_problems(page.step_state(), names, recorded, -1, "before the first step")
    press(page, Keys.ARROW_RIGHT)
    problems += step_problems(page.step_state(), names, recorded, 0, "first step")
    return problems


SCREEN_SOURCE = "a = 5\nb = a + 3\nc = b - x - 1\nd = c +  + 2\n"


def check_screens(page, shots):
    """Light and dark screenshots at 1280x800, a step in progress, and the page at a
    narrow width."""
    problems = []
    # An error at its word, with a note, while stepping through the statements before it.
    page.show(SCREEN_SOURCE, lambda s: len(s["steps"]) == 3, "the screenshot source's three steps")
    step_to(page, 5)
    page.caret_to(2)
    colours = {}
    for scheme in ("light", "dark"):
        browser.color_scheme(page.d, scheme)
        colours[scheme] = page.d.execute_script("return getComputedStyle(document.body).backgroundColor")
        browser.save_picture(page.d, shots, f"explore-{scheme}")
    if colours["light"] == colours["dark"]:
        problems.append(f"the dark scheme keeps the light background {colours['light']}")
    browser.color_scheme(page.d, "light")
    browser.set_viewport(page.d, 420, 860)
    wide = page.d.execute_script(
        "return [document.documentElement.scrollWidth, innerWidth,"
        " [...document.querySelectorAll('.panel:not([hidden])')].map((p) => p.getBoundingClientRect().width)]")
    page.d.save_screenshot(os.path.join(shots, "explore-narrow.png"))
    browser.set_viewport(page.d, browser.WIDTH, browser.HEIGHT)
    if wide[0] > wide[1]:
        problems.append(f"at 420 px the page is {wide[0]} px wide")
    if min(wide[2]) < 300:
        problems.append(f"at 420 px a panel is only {min(wide[2])} px wide")
    return problems


def check_console(page):
    return browser.console_problems(page.d)


def results(args):
    os.makedirs(args.shots, exist_ok=True)
    with open(args.example, encoding="utf-8") as f:
        example = f.read()
    downloads = tempfile.mkdtemp(prefix="sumc-downloads-")
    with browser.explore_server(args.explore, args.fixed_addresses) as url, browser.chromium(downloads) as d:
        d.get(url)
        page = Page(d, args.sumc, url, args.explore)
        per_line, finals = expected(example)
        # Values are drawn a frame before the tokens: wait for the whole answer.
        s, problems = page.wait(lambda s: s["values"] == finals and s["answer"], f"the example's values {finals}")
        if s.get("text") != example:
            problems.append(f"the editor starts with {s.get('text')!r}, not {args.example}")
        yield "the example at first", problems + translation_problems(s, per_line)
        yield "screenshots, light, dark and narrow", driver.guarded(check_screens, page, args.shots)
        yield "regions named", driver.guarded(check_regions, page)
        for name, text in VALUE_CASES:
            yield f"values: {name}", driver.guarded(check_values, page, text)
        page.show(VALUE_CASES[0][1], lambda s: len(s["steps"]) == 3, "the three steps")
        yield "caret highlights its line", driver.guarded(check_caret, page)
        yield "hovering a line or its code highlights both", driver.guarded(check_hover, page)
        yield "keyboard alone", driver.guarded(check_keyboard, page)
        yield "memory: hover and focus", driver.guarded(check_memory, page)
        yield "output: download", driver.guarded(check_download, page, downloads)
        yield "output: long lines wrapped on request", driver.guarded(check_wrap, page)
        for name, text, line in ERROR_CASES:
            yield f"error: {name}", driver.guarded(check_error, page, text, line)
        yield "not run: a constant too large", driver.guarded(check_not_run, page)
        yield "a late answer never overwrites a newer one", driver.guarded(check_stale, page)
        yield "a burst of keys, few requests", driver.guarded(check_pause, page)
        yield "stepping: forward and back by the keyboard alone", driver.guarded(check_step_keyboard, page)
        yield "stepping: Page Down and Up by statement", driver.guarded(check_step_pages, page)
        yield "stepping: the buttons and the slider", driver.guarded(check_step_buttons, page)
        yield "stepping: what each instruction did", driver.guarded(check_sentences, page)
        yield "stepping: run to a line", driver.guarded(check_run_to_line, page)
        yield "code: slots named, instructions explained", driver.guarded(check_code_tips, page)
        yield "output: the program, shown and downloaded", driver.guarded(check_program, page, downloads)
        yield "stepping: past the recorded bound", driver.guarded(check_bound, page)
        yield "address: source and step kept and shared", driver.guarded(check_share, page, url)
        yield "address: keys typed while it is written win", driver.guarded(check_slow_address, page)
        yield "address: two fragments in a row, the later opens", driver.guarded(check_fragments_in_a_row, page, url)
        yield "address: a fragment that cannot be read", driver.guarded(check_bad_fragments, page, url)
        yield "no errors in the console", driver.guarded(check_console, page)


def add_arguments(ap):
    ap.add_argument("--explore", required=True, help="path of sumc-explore")
    ap.add_argument("--example", required=True, help="examples/sum.sumc")
    ap.add_argument("--shots", required=True, help="directory for the screenshots")
    ap.add_argument("--fixed-addresses", action="store_true",
                    help="run sumc-explore without address randomisation, so that the "
                         "screenshots show the same addresses every run")


if __name__ == "__main__":
    driver.main(__doc__, add_arguments, results, jobs=False)
