// Stepping through the run that really happened: the Step control, the Registers and
// Stack views, the sentence saying what the instruction did, and the marks of the step in
// Code and in the editor. A step is the state right after its instruction. One step costs
// a few element updates and a binary search per slot drawn: the Stack draws only the
// rows in view, so a frame of thousands of slots steps as fast as one of three.

import { $, h, visible } from "./dom.js";
import { lineTop, scrollTextTo } from "./editor.js";
import { revealTop } from "./highlight.js";
import { code } from "./panels.js";
import { describe, hex, MOV, raxChanged, slotValue, stepOfLine, XOR } from "./run.js";
import { state, update } from "./state.js";

const control = $("step-control");
const range = $("step-range");
const pos = $("step-pos");
const stops = $("step-stops");
const says = $("step-says");
const meta = $("step-meta");
const first = $("step-first");
const back = $("step-back");
const forward = $("step-forward");
const last = $("step-last");
const raxRow = $("reg-rax");
const raxDec = $("rax-dec");
const raxHex = $("rax-hex");
const raxTag = $("rax-tag");
const stackScroll = $("stack-scroll");
const stackSpace = $("stack-space");
const stackRows = $("stack-rows");
const codeScroll = $("code-body");

const ROW = 22; // px: the height of a .srow in style.css
// Rows drawn beyond the view on each side: a short scroll shows no gap, and a frame of a
// few dozen slots is drawn whole.
const OVERSCAN = 32;

const fmt = (n) => n.toLocaleString("en-US");

let marked = { li: null, gutter: null, backdrop: null };
let revealNext = false; // the next drawing brings the step into view

// The step on screen, from 0: the chosen one within the run, the first when none is.
export function current(s = state) {
  const run = s.run;
  if (!run.count) return null;
  const want = s.step === null ? 0 : s.step - 1;
  return Math.min(Math.max(want, 0), run.count - 1);
}

export function positionText(run, i) {
  const line = run.line[i] === null ? "?" : String(run.line[i]);
  return `instruction ${fmt(i + 1)} of ${fmt(run.count)}, line ${line}`;
}

function pieces(parts) {
  const frag = document.createDocumentFragment();
  for (const p of parts) frag.append(typeof p === "string" ? p : h("span", { class: "nm" }, visible(p.name)));
  return frag;
}

function setDisabled(off) {
  range.disabled = off;
  for (const b of [first, back, forward, last]) b.disabled = off;
}

function unmark() {
  for (const e of Object.values(marked)) {
    if (!e) continue;
    if (e.getAttribute("aria-current") === "step") e.removeAttribute("aria-current");
    e.classList.remove("at-step");
  }
  marked = { li: null, gutter: null, backdrop: null };
}

// The step's line in the editor: its number in the gutter and its line behind the text.
export function markLine(s = state) {
  if (marked.gutter) marked.gutter.classList.remove("at-step");
  if (marked.backdrop) marked.backdrop.classList.remove("at-step");
  marked.gutter = marked.backdrop = null;
  const i = current(s);
  if (i === null || s.run.line[i] === null) return;
  const n = s.run.line[i];
  // The editor draws only the lines in view; a line drawn later is marked then.
  marked.gutter = $("gutter-inner").querySelector(`[data-line="${n}"]`);
  marked.backdrop = $("backdrop-inner").querySelector(`[data-line="${n}"]`);
  if (marked.gutter) marked.gutter.classList.add("at-step");
  if (marked.backdrop) marked.backdrop.classList.add("at-step");
}

function drawRegisters(run, i) {
  if (i === null) {
    raxDec.textContent = raxHex.textContent = "\u2014";
    raxTag.textContent = "";
    raxRow.classList.remove("changed");
    return;
  }
  raxDec.textContent = run.rax[i];
  raxHex.textContent = hex(run.rax[i]);
  const changed = raxChanged(run, i);
  raxRow.classList.toggle("changed", changed);
  raxTag.textContent = changed ? "changed" : "";
}

function slotRow(run, k, i, at) {
  const name = run.names[k];
  const value = i === null ? "\u2014" : slotValue(run, k, i);
  const hit = k === at ? (run.kind[i] === MOV ? "written" : "read") : "";
  return h("div", {
    class: "srow" + (hit ? " hit " + hit : ""), role: "listitem", "data-slot": String(k),
    "aria-posinset": String(k + 1), "aria-setsize": String(run.slots + 1),
  },
  h("span", { class: "addr", text: `[rbp-${8 * k}]` }),
  h("span", { class: "nm" }, name === null ? "?" : visible(name)),
  h("span", { class: "val num", text: value }),
  h("span", { class: "tag", text: hit }));
}

// view: the stack's scrollTop and height, read before the page was changed.
function drawStack(run, i, bring, view) {
  const at = i === null || run.kind[i] === XOR ? 0 : run.slot[i];
  const rows = run.slots + 1; // rbp's mark, then one row per slot
  stackSpace.style.height = rows * ROW + "px";
  let top = view.top;
  const height = view.height || ROW * 16;
  if (bring && at && (at * ROW < top || (at + 1) * ROW > top + height)) {
    top = Math.max(0, Math.min(at * ROW - height / 2, rows * ROW - height));
    stackScroll.scrollTop = stackSeen.top = top;
  }
  const from = Math.max(0, Math.floor(top / ROW) - OVERSCAN);
  const to = Math.min(rows - 1, Math.ceil((top + height) / ROW) + OVERSCAN);
  const frag = document.createDocumentFragment();
  for (let k = from; k <= to; k++) {
    if (k === 0) {
      frag.append(h("div", { class: "srow rbp", role: "listitem", "aria-posinset": "1", "aria-setsize": String(rows) },
        h("span", { class: "addr", text: "rbp" }),
        h("span", { class: "nm", text: run.slots ? "top of the frame; slots 8 bytes apart below it" : "no variables" })));
    } else {
      frag.append(slotRow(run, k, i, at));
    }
  }
  stackRows.replaceChildren(frag);
  stackRows.style.transform = `translateY(${from * ROW}px)`;
}

// The stack's view, kept from its events: reading it when drawing would lay out the page.
const stackSeen = { top: 0, height: 0 };

// Draws the step of s; brings it into view when the user moved it. Reads the layout
// before changing anything, so that a step lays the page out once, in its frame.
export function draw(s = state) {
  const run = s.run;
  const bring = revealNext;
  revealNext = false;
  const i = current(s);
  const view = stackSeen;
  const li = i === null ? null : code.step(i);
  const codeTop = bring && li ? revealTop(codeScroll, li) : null;
  const textTop = bring && i !== null && run.line[i] !== null ? lineTop(run.line[i]) : null;
  unmark();
  if (i === null) {
    setDisabled(true);
    range.min = range.max = range.value = "1";
    range.setAttribute("aria-valuetext", "no run to step through");
    pos.textContent = `Stepping is off: ${run.why}.`;
    stops.hidden = true;
    says.textContent = "";
    meta.textContent = "";
    drawRegisters(run, null);
    drawStack(run, null, false, view);
    return;
  }
  setDisabled(false);
  range.max = String(run.count);
  range.value = String(i + 1);
  const where = positionText(run, i);
  pos.textContent = where;
  range.setAttribute("aria-valuetext", where);
  first.setAttribute("aria-disabled", String(i === 0));
  back.setAttribute("aria-disabled", String(i === 0));
  forward.setAttribute("aria-disabled", String(i === run.count - 1));
  last.setAttribute("aria-disabled", String(i === run.count - 1));
  meta.textContent = run.text[i];
  if (run.stops) {
    stops.hidden = false;
    stops.textContent = `stepping stops after ${fmt(run.stops.after)} of ${fmt(run.stops.instructions)} instructions: `
      + `a run records at most ${fmt(run.stops.bound)}; the values are those of the whole run`;
  } else {
    stops.hidden = true;
  }
  says.replaceChildren(pieces(describe(run, i)));
  drawRegisters(run, i);
  drawStack(run, i, bring, view);
  if (li) {
    li.setAttribute("aria-current", "step");
    marked.li = li;
  }
  markLine(s);
  if (codeTop !== null) codeScroll.scrollTop = codeTop;
  if (textTop !== null) scrollTextTo(textTop);
}

// Moves to step i (from 0), in view.
export function go(i) {
  const run = state.run;
  if (!run.count) return;
  revealNext = true;
  update({ step: Math.min(Math.max(i, 0), run.count - 1) + 1 });
}

// The first step of the statement before (-1) or after (+1) the one of step i.
function statementStart(run, i, dir) {
  let j = i;
  const s = run.statement[i];
  while (j > 0 && run.statement[j - 1] === s) j--;
  if (dir < 0) {
    if (j < i || j === 0) return j;
    const p = run.statement[j - 1];
    while (j > 0 && run.statement[j - 1] === p) j--;
    return j;
  }
  j = i;
  while (j < run.count - 1 && run.statement[j] === s) j++;
  return j;
}

// Runs to line n: its first instruction, else the first of a later line.
export function runToLine(n) {
  const run = state.run;
  if (!run.count) {
    says.textContent = `Cannot run to line ${n}: ${run.why}.`;
    return;
  }
  const j = stepOfLine(run, n);
  if (j === null) {
    says.textContent = `No instruction ran on line ${n} or after it.`;
    return;
  }
  go(j);
}

export function wire() {
  control.addEventListener("keydown", (ev) => {
    const run = state.run;
    const i = current();
    if (i === null || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    let j = null;
    if (ev.key === "ArrowLeft" || ev.key === "ArrowDown") j = i - 1;
    else if (ev.key === "ArrowRight" || ev.key === "ArrowUp") j = i + 1;
    else if (ev.key === "Home") j = 0;
    else if (ev.key === "End") j = run.count - 1;
    else if (ev.key === "PageUp") j = statementStart(run, i, -1);
    else if (ev.key === "PageDown") j = statementStart(run, i, 1);
    if (j === null) return;
    ev.preventDefault();
    go(j);
  });
  range.addEventListener("input", () => go(Number(range.value) - 1));
  const press = (b, to) => b.addEventListener("click", () => {
    const i = current();
    if (i !== null) go(to(i, state.run));
  });
  press(first, () => 0);
  press(back, (i) => i - 1);
  press(forward, (i) => i + 1);
  press(last, (i, run) => run.count - 1);
  stackScroll.addEventListener("scroll", () => {
    stackSeen.top = stackScroll.scrollTop;
    drawStack(state.run, current(), false, stackSeen);
  }, { passive: true });
  new ResizeObserver(() => {
    stackSeen.top = stackScroll.scrollTop;
    stackSeen.height = stackScroll.clientHeight;
  }).observe(stackScroll);
}

// The step from an opened address is brought into view once its run is drawn.
export function revealOnNextDraw() {
  revealNext = true;
}
