#!/usr/bin/python3
"""The explore page in a real headless Chromium against a running sumc-explore.

The test types sources into the editor and reads the page back: values, steps, code and
tokens against the shared evaluation of the source, sumc's output and trace against a direct run of
sumc, the highlight from the caret, from the mouse and from the keyboard, the marked error
line, a stale answer that arrives late, the output's download; it saves screenshots in
light and dark. Runs under Debian's python3 (python3-selenium)."""
import json
import os
import subprocess
import sys
import tempfile
import time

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
for (const st of q("#code .stmt")) {
  code[st.dataset.line] = q("li", st).map((li) => li.textContent);
  hues["code " + st.dataset.line] = [...st.classList].filter((c) => /^lc\d$/.test(c)).join();
}
for (const row of q("#tokens .tok-line")) {
  tokens[row.dataset.line] = q(".tok", row).map((t) =>
    [t.querySelector(".tok-type").textContent, t.querySelector("code").textContent]);
}
for (const g of q("#gutter .gl.lc")) {
  hues["source " + g.dataset.line] = [...g.classList].filter((c) => /^lc\d$/.test(c)).join();
}
const errId = src.getAttribute("aria-errormessage");
const errEl = errId ? document.getElementById(errId) : null;
return {
  text: src.value,
  answer: document.documentElement.dataset.answer || "",
  values: q("#values-rows tr").filter((tr) => tr.cells.length === 3)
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
    .map((c) => tr.querySelector(c).textContent)),
  active: document.activeElement === src ? "source"
    : (document.activeElement.closest("section[aria-label]") || {}).id + " " + (document.activeElement.dataset.line || ""),
};
"""


class Page:
    def __init__(self, d, sumc, url):
        self.d, self.sumc, self.url = d, sumc, url
        self.source = d.find_element(By.ID, "source")

    def state(self):
        return self.d.execute_script(STATE_JS)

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
        target = page.d.find_elements(By.CSS_SELECTOR, f'#code li[data-line="{line}"]')[-1]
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
    # The statements before the failing one ran: their values, every other slot 0.
    ran = dict(zip(*evaluate.evaluate(good.encode())[:2])) if line > 1 else {}
    want_values = [[n.decode(), str(ran.get(n, 0))] for n in
                   words.slot_offsets(words.tokens_of(text.encode()))] if line > 1 else []
    if s["values"] != want_values:
        problems.append(f"values {s['values']} shown, expected the run up to line {line}: "
                        f"{want_values}")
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
    return problems


SLOW_FIRST_ANSWER = r"""
const real = window.fetch;
let first = true;
window.__sent = 0;
window.__late = false;
window.fetch = (url, opts) => {
  window.__sent++;
  const p = real(url, opts);
  if (!first) return p;
  first = false;
  return p.then((res) => new Promise((ok) => setTimeout(() => { ok(res); window.__late = true; }, 1500)));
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
    if not tip.is_displayed() or size not in tip.text or end not in tip.text or start not in tip.text:
        problems.append(f"hovering bar 3 shows {tip.text!r} (shown: {tip.is_displayed()}), "
                        f"not {size} bytes from {start} to {end}")
    ActionChains(page.d).move_to_element(page.d.find_element(By.TAG_NAME, "h1")).perform()
    page.d.execute_script("document.querySelector('#memory-rows tr[tabindex=\"0\"]').focus()")
    page.d.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
    readout = page.d.find_element(By.ID, "readout").text
    number, start, end, size = s["blocks"][1]
    if f"{size} bytes" not in readout or end not in readout or not tip.is_displayed():
        problems.append(f"focusing bar 2 by keyboard reads {readout!r}, not {size} bytes up to {end}")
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
    return problems


# Where a screenshot shows what differs from run to run of the same page: the status
# line's time of the round trip, to the right edge, as its width follows the figure.
MOVING_JS = r"""
const r = document.getElementById("status").getBoundingClientRect();
return [[Math.floor(r.left), Math.floor(r.top), innerWidth - Math.floor(r.left), Math.ceil(r.height) + 1]];
"""


def check_screens(page, shots):
    """Light and dark screenshots at 1280x800, and the page at a narrow width."""
    problems = []
    page.caret_to(2)
    colours = {}
    for scheme in ("light", "dark"):
        browser.color_scheme(page.d, scheme)
        colours[scheme] = page.d.execute_script("return getComputedStyle(document.body).backgroundColor")
        page.d.save_screenshot(os.path.join(shots, f"explore-{scheme}.png"))
        with open(os.path.join(shots, f"explore-{scheme}.ignore.json"), "w", encoding="utf-8") as f:
            json.dump(page.d.execute_script(MOVING_JS), f)
    if colours["light"] == colours["dark"]:
        problems.append(f"the dark scheme keeps the light background {colours['light']}")
    browser.color_scheme(page.d, "light")
    browser.set_viewport(page.d, 420, 860)
    wide = page.d.execute_script(
        "return [document.documentElement.scrollWidth, innerWidth,"
        " [...document.querySelectorAll('.panel')].map((p) => p.getBoundingClientRect().width)]")
    page.d.save_screenshot(os.path.join(shots, "explore-narrow.png"))
    browser.set_viewport(page.d, browser.WIDTH, browser.HEIGHT)
    if wide[0] > wide[1]:
        problems.append(f"at 420 px the page is {wide[0]} px wide")
    if min(wide[2]) < 300:
        problems.append(f"at 420 px a panel is only {min(wide[2])} px wide")
    return problems


def check_console(page):
    bad = [e["message"] for e in page.d.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
    return [f"console: {m}" for m in bad]


def results(args):
    os.makedirs(args.shots, exist_ok=True)
    with open(args.example, encoding="utf-8") as f:
        example = f.read()
    downloads = tempfile.mkdtemp(prefix="sumc-downloads-")
    with browser.explore_server(args.explore, args.fixed_addresses) as url, browser.chromium(downloads) as d:
        d.get(url)
        page = Page(d, args.sumc, url)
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
        for name, text, line in ERROR_CASES:
            yield f"error: {name}", driver.guarded(check_error, page, text, line)
        yield "not run: a constant too large", driver.guarded(check_not_run, page)
        yield "a late answer never overwrites a newer one", driver.guarded(check_stale, page)
        yield "a burst of keys, few requests", driver.guarded(check_pause, page)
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
