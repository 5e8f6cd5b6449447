// Stepping through the run that really happened: the Step control, the Registers and
// Stack sections and the sentence saying what the instruction did (and, for a store, what
// it wrote where). Step k is the state right after the run's k-th instruction; step 0,
// before the first, has every slot 0 and rax not yet set. The Stack gives each slot its
// address in the run and its eight bytes, least significant first. One step costs a few
// element updates and a binary search per slot drawn: the Stack draws only the rows in
// view, so a frame of thousands of slots steps as fast as one of three.

import { $, grouped, h, nameTips, visible } from "../dom.js";
import { address, shown, slotBytes, written } from "../machine.js";
import { describe, MOV, raxChanged, slotValue, XOR } from "../run.js";
import { currentStep, state } from "../state.js";
import { drawStepper, groupStart, wireStepper } from "../stepper.js";

const control = $("step-control");
const range = $("step-range");
const pos = $("step-pos");
const stops = $("step-stops");
const says = $("step-says");
const writes = $("step-writes");
const regHead = $("reg-head");
const decHead = $("reg-dec-head");
const hexHead = $("reg-hex-head");
const meta = $("step-meta");
const controls = { control, range, first: $("step-first"), back: $("step-back"), forward: $("step-forward"), last: $("step-last") };
const raxRow = $("reg-rax");
const raxDec = $("rax-dec");
const raxHex = $("rax-hex");
const raxTag = $("rax-tag");
const stackScroll = $("stack-scroll");
const stackSpace = $("stack-space");
const stackRows = $("stack-rows");

// px: the height of a .srow in style.css; a narrow Stack gives each slot two lines.
const ROW = 22;
const ROW_NARROW = 40;
const NARROW = 560; // px of the Stack's width, below which its rows take two lines
// Rows drawn beyond the view on each side: a short scroll shows no gap, and a frame of a
// few dozen slots is drawn whole.
const OVERSCAN = 32;
// The stack's view, kept from its events: reading it when drawing would lay out the page.
const stackSeen = { top: 0, height: 0, row: ROW };
// The slot whose row has the focus, kept across the redraws that replace the rows.
const stackFocus = { slot: 1 };

function positionText(run, p) {
  const i = Math.max(p - 1, 0);
  const line = run.line[i] === null ? "?" : String(run.line[i]);
  return `${p ? "" : "before "}instruction ${grouped(i + 1)} of ${grouped(run.count)}, line ${line}`;
}

function pieces(parts) {
  const frag = document.createDocumentFragment();
  for (const p of parts) frag.append(typeof p === "string" ? p : h("span", { class: "nm" }, visible(p.name)));
  return frag;
}

// i: the instruction the state is right after; -1 before the first; null without a run.
function drawRegisters(run, i, base) {
  // The base chosen comes first.
  const [a, b, ha, hb] = base === "hex" ? [raxHex, raxDec, hexHead, decHead] : [raxDec, raxHex, decHead, hexHead];
  if (raxRow.children[1] !== a) {
    raxRow.insertBefore(a, b);
    regHead.insertBefore(ha, hb);
  }
  if (i === null || i < 0) {
    raxDec.textContent = i === null ? "\u2014" : "not yet set";
    raxHex.textContent = "\u2014";
    raxTag.textContent = "";
    raxRow.classList.remove("changed");
    return;
  }
  raxDec.textContent = run.rax[i];
  raxHex.textContent = shown(run.rax[i], "hex");
  const changed = raxChanged(run, i);
  raxRow.classList.toggle("changed", changed);
  raxTag.textContent = changed ? "changed" : "";
}

function slotRow(run, k, i, at, frame, base) {
  const name = run.names[k];
  const raw = i === null ? null : i < 0 ? "0" : slotValue(run, k, i);
  const value = raw === null ? "\u2014" : shown(raw, base);
  const hit = k === at ? (run.kind[i] === MOV ? "written" : "read") : "";
  return h("div", {
    class: "srow" + (hit ? " hit " + hit : ""), role: "listitem", "data-slot": String(k), tabindex: "-1",
    "aria-posinset": String(k + 1), "aria-setsize": String(run.slots + 1),
  },
  h("span", { class: "addr", text: `[rbp-${8 * k}]` }),
  h("span", { class: "at", text: frame ? address(frame.rbp - 8 * k) : "" }),
  h("span", { class: "nm" }, name === null ? "?" : visible(name)),
  h("span", { class: "bytes", text: raw === null ? "" : slotBytes(raw), title: "its 8 bytes, least significant first" }),
  h("span", { class: "val num", text: value }),
  h("span", { class: "tag", text: hit }));
}

function drawStack(run, i, bring, frame, base) {
  const row = stackSeen.row;
  const at = i === null || i < 0 || run.kind[i] === XOR ? 0 : run.slot[i];
  const rows = run.slots + 1; // rbp's mark, then one row per slot
  stackSpace.style.height = rows * row + "px";
  let top = stackSeen.top;
  const height = stackSeen.height || row * 16;
  if (bring && at && (at * row < top || (at + 1) * row > top + height)) {
    top = Math.max(0, Math.min(at * row - height / 2, rows * row - height));
    stackScroll.scrollTop = stackSeen.top = top;
  }
  const from = Math.max(0, Math.floor(top / row) - OVERSCAN);
  const to = Math.min(rows - 1, Math.ceil((top + height) / row) + OVERSCAN);
  const frag = document.createDocumentFragment();
  for (let k = from; k <= to; k++) {
    if (k === 0) {
      frag.append(h("div", { class: "srow rbp", role: "listitem", "aria-posinset": "1", "aria-setsize": String(rows) },
        h("span", { class: "addr", text: "rbp" }),
        h("span", { class: "at", text: frame ? address(frame.rbp) : "" }),
        h("span", { class: "nm", text: run.slots ? "top of the frame; slots 8 bytes apart below it" : "no variables" })));
    } else {
      frag.append(slotRow(run, k, i, at, frame, base));
    }
  }
  const focused = stackRows.contains(document.activeElement);
  stackRows.replaceChildren(frag);
  stackRows.style.transform = `translateY(${from * row}px)`;
  if (focused) {
    // The slot keeps the focus, else the Stack does; neither scrolls to it.
    const again = stackRows.querySelector(`[data-slot="${stackFocus.slot}"]`) || stackScroll;
    again.focus({ preventScroll: true });
  }
}

// The Stack drawn again at the step shown, for its own scrolling, size and keys.
function redrawStack() {
  const p = currentStep();
  drawStack(state.run, p === null ? null : p - 1, false, state.answer && state.answer.frame, state.base);
}

// The Stack's keys: from the Stack, Down or Up reaches the first slot in view; on a slot
// the arrows move a slot, Page Up and Down a view; Home and End go to the ends; the slot is
// brought into view and keeps the focus, so that a name cut short shows whole.
function stackKey(ev) {
  const run = state.run;
  if (!run.slots || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const row = stackSeen.row;
  const height = stackSeen.height || row * 16;
  const onSlot = document.activeElement !== stackScroll;
  const k = onSlot ? stackFocus.slot : Math.max(1, Math.ceil(stackSeen.top / row));
  const page = Math.max(1, Math.floor(height / row) - 1);
  const to = onSlot
    ? { ArrowDown: k + 1, ArrowUp: k - 1, PageDown: k + page, PageUp: k - page, Home: 1, End: run.slots }[ev.key]
    : { ArrowDown: k, ArrowUp: k, Home: 1, End: run.slots }[ev.key];
  if (to === undefined) return;
  ev.preventDefault();
  stackFocus.slot = Math.min(Math.max(to, 1), run.slots);
  const y = stackFocus.slot * row;
  if (y < stackSeen.top) stackScroll.scrollTop = stackSeen.top = y;
  else if (y + row > stackSeen.top + height) stackScroll.scrollTop = stackSeen.top = y + row - height;
  redrawStack();
  const r = stackRows.querySelector(`[data-slot="${stackFocus.slot}"]`);
  if (r) r.focus({ preventScroll: true });
}

// Draws the step of s; brings the stack's slot into view when the user moved the step.
export function draw(s) {
  const run = s.run;
  const p = currentStep(s);
  drawStepper(controls, p, run.count);
  if (p === null) {
    range.min = range.max = range.value = "1";
    range.setAttribute("aria-valuetext", "no run to step through");
    pos.textContent = `Stepping is off: ${run.why}.`;
    stops.hidden = true;
    says.textContent = s.stepNote || "";
    writes.hidden = true;
    meta.textContent = "";
    drawRegisters(run, null, s.base);
    drawStack(run, null, false, null, s.base);
    return;
  }
  range.min = "0";
  range.max = String(run.count);
  range.value = String(p);
  const where = positionText(run, p);
  pos.textContent = where;
  range.setAttribute("aria-valuetext", where);
  const i = p - 1;
  meta.textContent = p ? run.text[i] : "";
  if (run.stops) {
    stops.hidden = false;
    stops.textContent = `stepping stops after ${grouped(run.stops.after)} of ${grouped(run.stops.instructions)} instructions: `
      + `a run records at most ${grouped(run.stops.bound)}; the values are those of the whole run`;
  } else {
    stops.hidden = true;
  }
  if (s.stepNote) says.textContent = s.stepNote;
  else if (!p) says.textContent = "Before the first instruction: every slot holds 0 and rax is not yet set.";
  else says.replaceChildren(pieces(describe(run, i)));
  const frame = s.answer && s.answer.frame;
  const put = p && run.kind[i] === MOV ? written(run, frame, i, run.rax[i]) : null;
  writes.hidden = !put;
  writes.textContent = put ? `${run.text[i]}: writes ${put.bytes} at ${put.at}` : "";
  drawRegisters(run, i, s.base);
  drawStack(run, i, s.reveal, frame, s.base);
}

// Where Page Up (dir -1) or Page Down (+1) goes from step p: right after the first
// instruction of the statement shown, else of the one before; of the next one, else the end.
function pageStep(run, p, dir) {
  const same = (a, b) => run.statement[a] === run.statement[b];
  if (dir < 0) return p <= 1 ? 0 : groupStart(run.count, same, p - 1, -1) + 1;
  return p === 0 ? 1 : groupStart(run.count, same, p - 1, 1) + 1;
}

export function wire(actions) {
  wireStepper(controls, {
    at: () => currentStep(),
    end: () => state.run.count,
    page: (p, dir) => pageStep(state.run, p, dir),
    go: actions.goStep,
    slider: (v) => v,
  });
  nameTips(stackScroll, ".nm");
  stackScroll.addEventListener("keydown", stackKey);
  stackRows.addEventListener("focusin", (ev) => {
    const r = ev.target.closest("[data-slot]");
    if (r) stackFocus.slot = Number(r.dataset.slot);
  });
  stackScroll.addEventListener("scroll", () => {
    stackSeen.top = stackScroll.scrollTop;
    redrawStack();
  }, { passive: true });
  new ResizeObserver(() => {
    stackSeen.top = stackScroll.scrollTop;
    stackSeen.height = stackScroll.clientHeight;
    const row = stackScroll.clientWidth < NARROW ? ROW_NARROW : ROW;
    if (row !== stackSeen.row) {
      stackSeen.row = row;
      stackRows.classList.toggle("narrow", row === ROW_NARROW);
      redrawStack();
    }
  }).observe(stackScroll);
}
