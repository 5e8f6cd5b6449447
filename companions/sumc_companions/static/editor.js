// The editor: a textarea over a backdrop that tints each line and notes its value or its
// error, beside a gutter of line numbers. The textarea holds the text; the rest is drawn
// from the state.

import { $, h, hue, wordRanges } from "./dom.js";
import * as highlight from "./highlight.js";
import { state, update } from "./state.js";

const source = $("source");
const gutter = $("gutter-inner");
const backdrop = $("backdrop-inner");
const errorBox = $("source-error");
const notesBox = $("notes");
const notesList = $("notes-list");

// The text's view, kept from its events: reading it when drawing would lay out the page.
const view = { top: 0, left: 0, height: 0, line: 22, pad: 0 };
const lineHeight = () => view.line;
const padTop = () => view.pad;

export const text = () => source.value;

export function errorText(err) {
  if (err.line === null || err.line === undefined || /^line \d+:/.test(err.message)) return err.message;
  return `line ${err.line}: ${err.message}`;
}

export function setText(value) {
  source.value = value;
}

// The line's text with its marked words in spans: marks maps a word's index to its class.
function marked(line, marks) {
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

// The notes of an answer by line: [{token, text}], in source order.
export function notesByLine(answer) {
  const by = new Map();
  for (const n of (answer && answer.notes) || []) {
    if (n.line === null || n.line === undefined) continue;
    if (!by.has(n.line)) by.set(n.line, []);
    by.get(n.line).push(n);
  }
  return by;
}

// The gutter and the backdrop are drawn for the lines in view and OVERSCAN lines on each
// side of them, and drawn again as the text scrolls near the edge of what is drawn: a long
// source's lines would cost the page a box each on every frame.
const OVERSCAN = 80;
let drawn = { from: 1, to: 0, count: 0, offset: 0 }; // the lines drawn, of count; the px above them
let tabLine = 1; // the gutter's one Tab stop, the line last focused there
let refocusing = false; // a line number drawn again takes the focus back
let onDrawn = () => {};

function viewLines() {
  const lh = lineHeight();
  const first = Math.floor(Math.max(0, view.top - padTop()) / lh) + 1;
  return [first, first + Math.ceil((view.height || 16 * lh) / lh)];
}

// Each line number is a button that runs to its line; the arrow keys move among them, so
// that they are one Tab stop.
export function draw(s) {
  const lines = s.text.split("\n");
  const [first, last] = viewLines();
  const from = Math.max(1, Math.min(first, lines.length) - OVERSCAN);
  const to = Math.min(lines.length, last + OVERSCAN);
  const g = document.createDocumentFragment();
  const b = document.createDocumentFragment();
  const notes = notesByLine(s.answer);
  const focused = document.activeElement && gutter.contains(document.activeElement)
    ? Number(document.activeElement.dataset.line) : null;
  let refocus = null;
  for (let n = from; n <= to; n++) {
    const line = lines[n - 1];
    const bad = s.error && s.error.line === n;
    const mine = notes.get(n) || [];
    const cls = (s.coded.has(n) ? hue(n) : "") + (bad ? " err" : "") + (mine.length ? " noted" : "");
    const button = h("button", { type: "button", class: "gl " + cls, line: n, tabindex: "-1", text: String(n),
      "aria-label": `Run to line ${n}` });
    if (n === focused) refocus = button;
    g.append(button);
    const marks = new Map();
    for (const m of mine) if (m.token !== null && m.token !== undefined) marks.set(m.token, "w-note");
    if (bad && s.error.token !== null && s.error.token !== undefined) marks.set(s.error.token, "w-err");
    let ann = null;
    if (bad) ann = "\u2716 Error: " + s.error.message;
    else if (s.stepOf.has(n)) ann = "\u2192 " + s.stepOf.get(n);
    b.append(h("div", { class: "bl " + cls, line: n },
      marked(line, marks),
      ann === null ? null : h("span", { class: "ann", text: ann }),
      ...mine.map((m) => h("span", { class: "ann note", text: "\u2139 Note: " + m.text }))));
  }
  gutter.replaceChildren(g);
  backdrop.replaceChildren(b);
  drawn = { from, to, count: lines.length, offset: (from - 1) * lineHeight() };
  // The Tab stop is the line last focused, else the nearest line in view.
  const stop = gutter.querySelector(`[data-line="${Math.min(Math.max(tabLine, first), last, to)}"]`);
  if (stop) stop.tabIndex = 0;
  syncScroll();
  if (refocus) {
    // The same line keeps the focus, with no scrolling to it: the caller may be moving away.
    refocusing = true;
    refocus.focus({ preventScroll: true });
    refocusing = false;
  }
  highlight.refresh();
  onDrawn();
}

// The message under the editor, and the textarea marked invalid while there is one.
export function drawError(s) {
  const err = s.answer && s.answer.error;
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
    draw(state);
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
  tabLine = n;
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

function caretMoved() {
  const pos = source.selectionDirection === "backward" ? source.selectionStart : source.selectionEnd;
  update({ caretLine: lineAtOffset(pos) });
}

export function placeCaret(line) {
  const lines = source.value.split("\n");
  let pos = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) pos += lines[i].length + 1;
  source.focus();
  source.setSelectionRange(pos, pos);
  caretMoved();
}

// The text's scrollTop that shows line n, or null when it shows already.
export function lineTop(n) {
  const lh = lineHeight();
  const y = padTop() + (n - 1) * lh;
  if (y >= source.scrollTop && y + lh <= source.scrollTop + source.clientHeight) return null;
  return Math.max(0, y - source.clientHeight / 3);
}

// Scrolls the text, and draws the lines now in view at once rather than on the scroll
// event, so that the caller's marks are on them.
export function scrollTextTo(top) {
  source.scrollTop = top;
  scrolled();
}

// Scrolls the text so that line n shows; the gutter follows the text's scrolling.
export function revealLine(n) {
  const top = lineTop(n);
  if (top !== null) scrollTextTo(top);
}

// onEdit() runs after every change of the text; onRunTo(n) when line n's number is
// pressed; drawnHook() after the gutter and the backdrop are drawn.
export function wire(onEdit, onRunTo, drawnHook) {
  onDrawn = drawnHook;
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
    if (b) onRunTo(Number(b.dataset.line));
  });
  gutter.addEventListener("keydown", gutterKey);
  gutter.addEventListener("focusin", (ev) => {
    const b = ev.target.closest(".gl");
    if (!b || refocusing) return;
    tabLine = Number(b.dataset.line);
    revealLine(tabLine);
  });
  source.addEventListener("input", () => {
    update({ text: source.value, hoverLine: null });
    caretMoved();
    onEdit();
  });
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
