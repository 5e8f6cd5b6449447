#!/usr/bin/env python3
"""The machine on the explore page, in headless Chromium, at 1400 and 480 pixels wide:
Code's bytes column against sumc-run --listing and each field's explanation on focus
against the decoder, the frame's slots at their addresses with their eight bytes after a
store, and the decimal/hexadecimal switch in Values, Registers and Stack, kept in the
address across a reload.

  run_page.py --explore PATH --sumc-run PATH   (with Debian's /usr/bin/python3)
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from sumc_test import browser, evaluate  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

WAIT = 20  # seconds: a bound against a hang only
# 5 and 300 need immediates of different sizes; n's bytes are its two's complement; v's
# value has a different byte in every position (its doublings shift 0x01020304 up).
SOURCE = ("a = 5\nb = a + 300\nn = 0 - 5\nv = 16909060\n" + "v = v + v\n" * 32
          + "v = v + 84281096\n")
V_BYTES = "08 07 06 05 04 03 02 01"
N_BYTES = "fb ff ff ff ff ff ff ff"
LISTED = re.compile(r"^ *[0-9a-f]+:  ((?:[0-9a-f]{2} )*[0-9a-f]{2}) +(.*)$")

STATE_JS = """
const q = (s) => [...document.querySelectorAll(s)];
const $ = (id) => document.getElementById(id);
return {
  answer: document.documentElement.dataset.answer || "",
  meta: $("code-meta").textContent,
  bytes: q("#code-body .stmt:not(.more)").map((st) => [...st.querySelectorAll(".bytes")].map((b) => b.textContent)),
  values: q("#values-rows tbody tr").filter((tr) => tr.cells.length === 3).map((tr) => tr.cells[2].textContent),
  steps: q("#steps li .val").map((e) => e.textContent),
  regs: [...$("reg-rax").cells].slice(1, 3).map((c) => [c.id, c.textContent]),
  heads: [...$("reg-head").cells].slice(1, 3).map((c) => c.id),
  rbp: (q("#stack-rows .srow.rbp .at")[0] || {}).textContent,
  rows: q("#stack-rows .srow[data-slot]").map((r) => ({
    slot: Number(r.dataset.slot), at: r.querySelector(".at").textContent,
    bytes: r.querySelector(".bytes").textContent, value: r.querySelector(".val").textContent})),
  writes: $("step-writes").hidden ? null : $("step-writes").textContent,
  hash: location.hash,
  checked: {hex: $("base-hex").checked, bytes: $("code-bytes").checked},
};
"""
# Focuses line N's statement in Code; the number of Right presses from it to the bytes of
# its instruction K.
PARTS_JS = """
const st = document.querySelector(`#code-body .stmt[data-line="${arguments[0]}"]`);
st.focus();
const target = st.querySelectorAll("ol.insns > li")[arguments[1]].querySelector(".bytes");
return [...st.querySelectorAll("[data-tip]")].indexOf(target) + 1;
"""
TIP_JS = """
const a = document.activeElement, tip = document.getElementById("code-tip");
return {
  focused: a.className, text: a.textContent, described: a.getAttribute("aria-describedby"),
  shown: !tip.hidden,
  rows: [...tip.querySelectorAll(".field")].map((f) => [
    f.querySelector(".fname").textContent, f.querySelector(".fbytes").textContent,
    f.querySelector(".fbytes").className, f.textContent]),
};
"""


def listing(sumc_run):
    """Each statement's instructions as (bytes, text), and the code's size, from
    sumc-run --listing of SOURCE."""
    with tempfile.NamedTemporaryFile("w", suffix=".sumc") as f:
        f.write(SOURCE)
        f.flush()
        out = subprocess.run([sumc_run, "--listing", f.name], stdout=subprocess.PIPE,
                             check=True, text=True, timeout=120).stdout
    statements = []
    for row in out.splitlines():
        if row.startswith("; ") and row[2:3].isdigit() and ": " in row:
            statements.append([])
        elif (m := LISTED.match(row)):
            statements[-1].append((m[1], m[2]))
    return statements, sum(len(b.split()) for st in statements for b, _ in st)


def hex64(v):
    return "0x" + format(v & evaluate.MASK, "016x")


class Page:
    def __init__(self, d):
        self.d = d

    def state(self):
        return self.d.execute_script(STATE_JS)

    def until(self, ready, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            s = self.state()
            if ready(s):
                return s, []
            time.sleep(0.05)
        return self.state(), [f"waited for {what}"]

    def keys(self, *keys):
        ActionChains(self.d).send_keys(*keys).perform()

    def focus(self, element_id):
        self.d.execute_script(f"document.getElementById('{element_id}').focus()")


def check(page, width, listed, size, ev):
    """The problems at one width."""
    problems = []
    where = f"{width} px"
    browser.set_viewport(page.d, width, 1000)
    # Bytes, by the keyboard: Space on the checkbox.
    page.focus("code-bytes")
    page.keys(Keys.SPACE)
    want_bytes = [[b for b, _ in st] for st in listed]
    s, late = page.until(lambda s: s["bytes"] == want_bytes and "bytes=1" in s["hash"],
                         "the bytes column, in the address")
    problems += [f"{where}: {p}" for p in late]
    if s["bytes"] != want_bytes:
        problems.append(f"{where}: bytes {s['bytes'][:2]}..., sumc-run --listing has {want_bytes[:2]}...")
    count = sum(len(st) for st in listed)
    if s["meta"] != f"{count} instructions, {size} bytes":
        problems.append(f"{where}: Code's heading says {s['meta']!r}")
    # The fields of `add rax, 5`, of its store and of `add rax, 300`, reached by Right.
    from sumc_companions import decoder
    for line, k in ((1, 1), (1, 2), (2, 2)):
        rights = page.d.execute_script(PARTS_JS, line, k)
        page.keys(*[Keys.ARROW_RIGHT] * rights)
        t = page.d.execute_script(TIP_JS)
        data, text = listed[line - 1][k]
        spans = decoder.decode(bytes.fromhex(data.replace(" ", ""))).spans()
        want = [[name, hexed, f"fbytes f-{name}", f"{hexed} {name} {meaning}"]
                for name, hexed, meaning in spans]
        if t["focused"] != "bytes" or t["text"] != data or t["described"] != "code-tip" or \
                not t["shown"] or t["rows"] != want:
            problems.append(f"{where}: the bytes of {text!r} on focus: {t}, expected {want}")
    # The last store of v, then the store of n.
    stores = [i for i, step in enumerate(run_steps(ev)) if step]
    for i, name, want in ((stores[-1], "v", V_BYTES), (stores[2], "n", N_BYTES)):
        page.focus("step-range")
        page.keys(Keys.HOME, *[Keys.ARROW_RIGHT] * (i + 1))  # Home: before the first instruction
        k = [n.decode() for n in ev.slots].index(name) + 1
        s, late = page.until(lambda s: s["writes"] and any(r["slot"] == k for r in s["rows"]),
                             f"the store of {name}")
        problems += [f"{where}: {p}" for p in late]
        row = next((r for r in s["rows"] if r["slot"] == k), None)
        rbp = int(s["rbp"] or "0", 16)
        if not rbp or any(int(r["at"], 16) != rbp - 8 * r["slot"] for r in s["rows"]):
            problems.append(f"{where}: rbp at {s['rbp']!r}, the slots at {[r['at'] for r in s['rows']]}")
        if row is None or row["bytes"] != want:
            problems.append(f"{where}: {name}'s slot shows {row}, expected its bytes {want}")
        elif s["writes"] != f"mov [rbp-{8 * k}], rax: writes {want} at {row['at']}":
            problems.append(f"{where}: the store of {name} says {s['writes']!r}")
    # Hexadecimal by the keyboard, in all three panels, kept across a reload.
    page.focus("base-dec")
    page.keys(Keys.ARROW_RIGHT)
    finals = [hex64(v) for v in ev.values]
    s, late = page.until(lambda s: s["values"] == finals and "base=hex" in s["hash"],
                         "hexadecimal values, in the address")
    problems += [f"{where}: {p}" for p in late]
    # The step is n's store: a, b and n hold their values, v still 0.
    held = [hex64(v) for v in (*ev.values[:3], 0)]
    hexed = {
        "Values' results": s["steps"] == [hex64(st.value) for st in ev.steps],
        "Registers": s["heads"] == ["reg-hex-head", "reg-dec-head"]
        and s["regs"] == [["rax-hex", hex64(-5)], ["rax-dec", "-5"]],
        "Stack": [r["value"] for r in s["rows"]] == held,
    }
    problems += [f"{where}: {part} not in hexadecimal: {s}" for part, ok in hexed.items() if not ok]
    page.d.refresh()
    s, late = page.until(lambda s: s["answer"] and s["values"] == finals and s["checked"]
                         == {"hex": True, "bytes": True} and s["bytes"] == want_bytes,
                         "hexadecimal and the bytes after a reload")
    problems += [f"{where}: {p}" for p in late]
    # Back to decimal and no bytes.
    page.focus("base-hex")
    page.keys(Keys.ARROW_LEFT)
    page.focus("code-bytes")
    page.keys(Keys.SPACE)
    decimal = [str(v) for v in ev.values]
    s, late = page.until(lambda s: s["values"] == decimal and s["bytes"] == [[] for _ in listed]
                         and s["regs"][0][0] == "rax-dec" and "base=hex" not in s["hash"]
                         and "bytes=1" not in s["hash"], "decimal and no bytes")
    problems += [f"{where}: {p}" for p in late]
    return problems


def run_steps(ev):
    """For each executed instruction, whether it is a store."""
    out = []
    for step in ev.steps:
        code = step.code(ev.offsets)
        out += [ins.startswith(b"mov ") for ins in code]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--explore", required=True)
    ap.add_argument("--sumc-run", required=True)
    args = ap.parse_args()
    sys.path.insert(0, os.path.dirname(os.path.abspath(args.explore)))
    listed, size = listing(args.sumc_run)
    ev = evaluate.evaluate(SOURCE.encode())
    failed = False
    with browser.opened_page(args.explore) as (url, d):
        page = Page(d)
        d.execute_script("const t = document.getElementById('source'); t.value = arguments[0];"
                         "t.dispatchEvent(new Event('input'));", SOURCE)
        _, late = page.until(lambda s: s["values"] == [str(v) for v in ev.values], "the source's values")
        for width in (1400, 480):
            problems = late + check(page, width, listed, size, ev) + browser.console_problems(d)
            late = []
            print(("FAIL" if problems else "ok  ") + f" the machine at {width} px")
            for p in problems:
                print("    " + (p if len(p) < 600 else p[:600] + "..."))
            failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
