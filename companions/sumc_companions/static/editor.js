// The editor: a textarea over a backdrop that tints each line and notes its value or its
// error, beside a gutter of line numbers. The textarea holds the text; the rest is drawn
// from the state.

import { $, h, hue, saveFile, shownText, wordRanges } from "./dom.js";
import { markLine } from "./highlight.js";
import { currentLine, currentStep, state, update } from "./state.js";
import { workAt } from "./sumc_work.js";

const source = $("source");
const gutter = $("gutter-inner");
const backdrop = $("backdrop-inner");
const errorBox = $("source-error");
const hintBox = $("source-hint");
const gotoButton = $("goto");
const gotoBox = $("goto-box");
const gotoLine = $("goto-line");
const notesBox = $("notes");
const notesList = $("notes-list");
const editorBox = $("editor");

// The text's view, kept from its events: reading it when drawing would lay out the page.
const view = { top: 0, left: 0, height: 0, line: 22, pad: 0 };
const lineHeight = () => view.line;
const padTop = () => view.pad;

export const text = () => source.value;

function errorText(err) {
  const message = shownText(err.message);
  if (err.line === null || err.line === undefined || /^line \d+:/.test(message)) return message;
  return `line ${err.line}: ${message}`;
}

export function setText(value) {
  source.value = value;
}

// The line's text with its marked words in spans: marks maps a word's index to its class.
function wordSpans(line, marks) {
  const tx = h("span", { class: "tx" });
  if (!marks.size) {
    tx.textContent = line;
    return tx;
  }
  const ranges = wordRanges(line);
  let at = 0;
  for (const [k, cls] of [...marks].sort((a, b) => a[0] - b[0])) {
    const r = ranges[k];
    if (!r || r[0] < at) continue;
    if (r[0] > at) tx.append(line.slice(at, r[0]));
    tx.append(h("span", { class: "word " + cls + (r[0] === r[1] ? " empty" : ""), text: line.slice(r[0], r[1]) }));
    at = r[1];
  }
  if (at < line.length) tx.append(line.slice(at));
  return tx;
}

// The gutter and the backdrop are drawn for the lines in view and OVERSCAN lines on each
// side of them, and drawn again as the text scrolls near the edge of what is drawn: a long
// source's lines would cost the page a box each on every frame.
const OVERSCAN = 80;
// The margins as drawn: the lines drawn, of count, and the px above them; the gutter's one
// Tab stop, the line last focused there; refocusing while a line number drawn again
// takes the focus back; the step's line and its two elements, as marked.
const drawn = { from: 1, to: 0, count: 0, offset: 0, tabLine: 1, refocusing: false, step: { line: null, marks: [] } };

function viewLines() {
  const lh = lineHeight();
  const first = Math.floor(Math.max(0, view.top - padTop()) / lh) + 1;
  return [first, first + Math.ceil((view.height || 16 * lh) / lh)];
}

// Each line number is a button that runs to its line; the arrow keys move among them, so
// that they are one Tab stop.
function drawMargins(s) {
  const lines = s.text.split("\n");
  const [first, last] = viewLines();
  const from = Math.max(1, Math.min(first, lines.length) - OVERSCAN);
  const to = Math.min(lines.length, last + OVERSCAN);
  const g = document.createDocumentFragment();
  const b = document.createDocumentFragment();
  const notes = s.notes;
  const focused = document.activeElement && gutter.contains(document.activeElement)
    ? Number(document.activeElement.dataset.line) : null;
  let refocus = null;
  const work = workMark(s);
  editorBox.classList.toggle("work-all", work !== null && work.all);
  for (let n = from; n <= to; n++) {
    const line = lines[n - 1];
    const bad = s.error && s.error.line === n;
    const mine = notes.get(n) || [];
    const cls = (s.coded.has(n) ? hue(n) : "") + (bad ? " err" : "") + (mine.length ? " noted" : "");
    const says = annotations(s, n);
    const button = h("button", { type: "button", class: "gl " + cls, line: n, tabindex: "-1", text: String(n),
      "aria-label": `Run to line ${n}`,
      title: [`Run to line ${n}: step to its first instruction`, ...says].join("\n") });
    if (n === focused) refocus = button;
    g.append(button);
    const marks = new Map();
    for (const m of mine) if (m.token !== null && m.token !== undefined) marks.set(m.token, "w-note");
    if (bad && s.error.token !== null && s.error.token !== undefined) marks.set(s.error.token, "w-err");
    const atWork = work !== null && work.line === n;
    if (atWork && work.word !== null) marks.set(work.word, "w-work");
    b.append(h("div", { class: "bl " + cls + (atWork ? " at-work" : ""), line: n },
      wordSpans(line, marks),
      ...says.map((t, k) => h("span", { class: k < says.length - mine.length ? "ann" : "ann note", text: t }))));
  }
  gutter.replaceChildren(g);
  backdrop.replaceChildren(b);
  Object.assign(drawn, { from, to, count: lines.length, offset: (from - 1) * lineHeight() });
  drawn.step.line = null;
  // The Tab stop is the line last focused, else the nearest line in view.
  const stop = gutter.querySelector(`[data-line="${Math.min(Math.max(drawn.tabLine, first), last, to)}"]`);
  if (stop) stop.tabIndex = 0;
  syncScroll();
  if (refocus) {
    // The same line keeps the focus, with no scrolling to it: the caller may be moving away.
    drawn.refocusing = true;
    refocus.focus({ preventScroll: true });
    drawn.refocusing = false;
  }
  markLine(gutter, currentLine(s));
  markLine(backdrop, currentLine(s));
}

// The part of the source the translation's step covers: {line, word} (word null for the
// whole line), or {all} for the whole text; null when no step of it is shown.
function workMark(s) {
  const i = workAt(s);
  if (i === null) return null;
  const st = s.work.steps[i];
  if (st.line !== null) return { line: st.line, word: st.word, all: false };
  return st.start === null ? null : { line: null, word: null, all: true };
}

// The step's line: its number in the gutter and its line behind the text; a line drawn
// later is marked then.
function markStep(s) {
  const n = stepLine(s);
  if (n === drawn.step.line && drawn.step.marks.every((e) => e.isConnected)) return;
  for (const e of drawn.step.marks) e.classList.remove("at-step");
  drawn.step.line = n;
  drawn.step.marks = n === null ? [] : [gutter, backdrop].map((m) => m.querySelector(`[data-line="${n}"]`)).filter((e) => e);
  for (const e of drawn.step.marks) e.classList.add("at-step");
}

// The line of the instruction the step stands after; null at step 0 and without a run.
function stepLine(s) {
  const p = currentStep(s);
  return p ? s.run.line[p - 1] : null;
}

// The margins drawn when the text or the answer changed, else the step's mark moved; the
// step's line brought into view when the user moved the step. The text under the mouse
// says its line's notes whole in its title.
export function draw(s, changed) {
  const n = s.reveal && changed.has("step") ? stepLine(s) : null;
  const top = n === null ? null : lineTop(n);
  if (changed.has("answer")) drawError(s);
  const work = changed.has("workStep") || changed.has("workOpen");
  if (changed.has("text") || changed.has("answer") || work) drawMargins(s);
  markStep(s);
  if (top !== null) scrollTextTo(top);
  const mark = s.workReveal && work ? workMark(s) : null;
  // In the next frame, once the other regions have drawn the step too.
  if (mark && mark.line !== null) requestAnimationFrame(() => revealLine(mark.line));
  if (changed.has("hoverLine") || changed.has("answer")) {
    const says = s.hoverLine === null ? [] : annotations(s, s.hoverLine);
    source.title = says.join("\n");
  }
}

// What the editor writes beside line n, each in full: its error or value, then its notes.
function annotations(s, n) {
  const out = [];
  if (s.error && s.error.line === n) out.push("\u2716 Error: " + shownText(s.error.message));
  else if (s.stepOf.has(n)) out.push("\u2192 " + s.stepOf.get(n));
  for (const m of s.notes.get(n) || []) out.push("\u2139 Note: " + m.text);
  return out;
}

// The message under the editor, and the textarea marked invalid while there is one.
function drawError(s) {
  const err = s.answer && s.answer.error;
  hintBox.hidden = !(err && err.hint);
  hintBox.textContent = err && err.hint ? shownText(err.hint) : "";
  if (err) {
    errorBox.textContent = errorText(err);
    errorBox.hidden = false;
    source.setAttribute("aria-invalid", "true");
    source.setAttribute("aria-errormessage", "source-error");
  } else {
    errorBox.hidden = true;
    errorBox.textContent = "";
    source.removeAttribute("aria-invalid");
    source.removeAttribute("aria-errormessage");
  }
  drawNotes(s);
}

// The answer's notes under the editor; a note of a line is a button that takes the caret
// there. They come beside sumc's result, never in its place.
function drawNotes(s) {
  const notes = (s.answer && s.answer.notes) || [];
  const items = notes.map((n) => {
    const has = n.line !== null && n.line !== undefined;
    const label = [h("span", { class: "nl", text: has ? `line ${n.line}` : "source" }), n.text];
    return h("li", {}, has
      ? h("button", { type: "button", line: n.line, "aria-label": `Note, line ${n.line}: ${n.text}` }, ...label)
      : h("span", { "aria-label": `Note: ${n.text}` }, ...label));
  });
  notesList.replaceChildren(...items);
  notesBox.hidden = !items.length;
}

function syncScroll() {
  const x = view.left;
  const y = view.top - drawn.offset;
  backdrop.style.transform = `translate(${-x}px, ${-y}px)`;
  gutter.style.transform = `translateY(${-y}px)`;
}

// Draws the lines again once the view comes near the edge of those drawn.
function scrolled() {
  view.top = source.scrollTop;
  view.left = source.scrollLeft;
  const [first, last] = viewLines();
  const near = OVERSCAN / 4;
  if ((drawn.from > 1 && first - drawn.from < near) || (drawn.to < drawn.count && drawn.to - last < near)) {
    drawMargins(state);
    markStep(state);
  } else {
    syncScroll();
  }
}

// The gutter's keys: the arrows move a line, Page Up and Down a view, Home and End to the
// ends; the line reached is drawn and brought into view first.
function gutterKey(ev) {
  const at = document.activeElement && document.activeElement.closest(".gl");
  if (!at || !gutter.contains(at)) return;
  const n = Number(at.dataset.line);
  const page = Math.max(1, Math.floor(source.clientHeight / lineHeight()) - 1);
  const last = drawn.count;
  const to = { ArrowDown: n + 1, ArrowRight: n + 1, ArrowUp: n - 1, ArrowLeft: n - 1,
    PageDown: n + page, PageUp: n - page, Home: 1, End: last }[ev.key];
  if (to === undefined) return;
  ev.preventDefault();
  focusLine(Math.min(Math.max(to, 1), last));
}

function focusLine(n) {
  drawn.tabLine = n;
  revealLine(n); // drawn, now that it shows
  const b = gutter.querySelector(`[data-line="${n}"]`);
  if (!b) return;
  for (const e of gutter.querySelectorAll('.gl[tabindex="0"]')) e.tabIndex = -1;
  b.tabIndex = 0;
  b.focus({ preventScroll: true });
}

function lineAtOffset(pos) {
  let n = 1;
  const value = source.value;
  for (let i = value.indexOf("\n"); i !== -1 && i < pos; i = value.indexOf("\n", i + 1)) n++;
  return n;
}

function caretLine() {
  return lineAtOffset(source.selectionDirection === "backward" ? source.selectionStart : source.selectionEnd);
}

function caretMoved() {
  update({ caretLine: caretLine() });
}

export function placeCaret(line) {
  const lines = source.value.split("\n");
  let pos = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) pos += lines[i].length + 1;
  source.focus();
  source.setSelectionRange(pos, pos);
  revealLine(line);
  caretMoved();
}

// The text's scrollTop that shows line n, or null when it shows already.
function lineTop(n) {
  const lh = lineHeight();
  const y = padTop() + (n - 1) * lh;
  if (y >= source.scrollTop && y + lh <= source.scrollTop + source.clientHeight) return null;
  return Math.max(0, y - source.clientHeight / 3);
}

// Scrolls the text, and draws the lines now in view at once rather than on the scroll
// event, so that the caller's marks are on them.
function scrollTextTo(top) {
  source.scrollTop = top;
  scrolled();
}

// Scrolls the text so that line n shows; the gutter follows the text's scrolling.
function revealLine(n) {
  const top = lineTop(n);
  if (top !== null) scrollTextTo(top);
}

// actions.edited() runs after every change of the text; actions.runToLine(n) when line n's
// number is pressed.
export function wire(actions) {
  new ResizeObserver(() => {
    const style = getComputedStyle(source);
    view.line = parseFloat(style.lineHeight) || 22;
    view.pad = parseFloat(style.paddingTop) || 0;
    view.height = source.clientHeight;
    scrolled();
  }).observe(source);
  notesList.addEventListener("click", (ev) => {
    const b = ev.target.closest("button[data-line]");
    if (b) placeCaret(Number(b.dataset.line));
  });
  gutter.addEventListener("click", (ev) => {
    const b = ev.target.closest(".gl");
    if (b) actions.runToLine(Number(b.dataset.line));
  });
  gutter.addEventListener("keydown", gutterKey);
  gutter.addEventListener("focusin", (ev) => {
    const b = ev.target.closest(".gl");
    if (!b || drawn.refocusing) return;
    drawn.tabLine = Number(b.dataset.line);
    revealLine(drawn.tabLine);
  });
  // The caret moved by typing comes with the text: a region follows the caret's line only
  // when the caret alone moved.
  source.addEventListener("input", () => {
    update({ text: source.value, hoverLine: null, caretLine: caretLine() });
    actions.edited();
  });
  // Ctrl+G and the Go to line button open the line box; Enter goes, Escape goes back.
  const openGoto = () => {
    gotoBox.hidden = false;
    gotoLine.value = "";
    gotoLine.focus();
  };
  const closeGoto = () => {
    gotoBox.hidden = true;
    source.focus();
  };
  gotoButton.addEventListener("click", openGoto);
  document.addEventListener("keydown", (ev) => {
    if (ev.ctrlKey && !ev.altKey && !ev.metaKey && (ev.key === "g" || ev.key === "G")) {
      ev.preventDefault();
      openGoto();
    }
  });
  gotoLine.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape") {
      ev.preventDefault();
      closeGoto();
    } else if (ev.key === "Enter") {
      ev.preventDefault();
      const n = Number(gotoLine.value.trim());
      if (!Number.isInteger(n) || n < 1) {
        gotoLine.setCustomValidity("a line number, from 1");
        gotoLine.reportValidity();
        return;
      }
      gotoLine.setCustomValidity("");
      gotoBox.hidden = true;
      const last = source.value.split("\n").length;
      placeCaret(Math.min(n, last));
    }
  });
  gotoLine.addEventListener("blur", () => { gotoBox.hidden = true; });
  $("download-source").addEventListener("click", () => saveFile("source.sumc", source.value));
  source.addEventListener("scroll", scrolled);
  for (const ev of ["keyup", "click", "select", "focus"]) source.addEventListener(ev, caretMoved);
  source.addEventListener("keydown", () => {
    update({ hoverLine: null });
    requestAnimationFrame(caretMoved);
  });
  document.addEventListener("selectionchange", () => {
    if (document.activeElement === source) caretMoved();
  });
  source.addEventListener("mousemove", (ev) => {
    const n = Math.floor((ev.offsetY + source.scrollTop - padTop()) / lineHeight()) + 1;
    update({ hoverLine: n >= 1 && n <= drawn.count ? n : null });
  });
  source.addEventListener("mouseleave", () => update({ hoverLine: null }));
}
