// The Memory panel: the blocks sumc itself takes from its heap while it translates, in
// the order taken. A canvas draws them all as bars, height by size on a log scale; the
// table below, a page at a time, is the accessible view. Blocks and source lines point at
// each other through the state's current line.

import { $, h, hue } from "./dom.js";
import { placeCaret } from "./editor.js";
import { currentLine, state, update, watch } from "./state.js";

const PAGE = 200; // table rows drawn at a time
const HEIGHT = 120; // the chart's height in CSS pixels
const LEFT = 34; // room for the size labels
const BOTTOM = 16; // room for the order labels
const TOP = 14; // room for the unit

const wrap = $("chart-wrap");
const canvas = $("chart");
const tip = $("tip");
const readout = $("readout");
const rows = $("memory-rows");
const pageInfo = $("memory-page");
const prev = $("memory-prev");
const next = $("memory-next");

// What draw() derives from an answer's trace, once.
let blocks = null;
let page = 0; // the table's page
let marked = null; // the block under the mouse or with the focus
let frame = 0; // a pending redraw of the canvas
let width = 0; // the chart's width in CSS pixels, as the last layout gave it
let palette = null; // the colours of the current scheme

const lineText = (n) => (n ? String(n) : "");
const whatText = (w) => w || "unknown";

function derive(trace) {
  const n = trace.length;
  const sizes = new Float64Array(n); // only for heights: sizes stay far below 2^53
  const lines = new Int32Array(n); // 0 where a block belongs to no line
  const runs = new Map(); // line -> [first, end, first, end, ...]: its blocks, as index ranges
  let small = Infinity;
  let large = 0;
  let total = 0;
  for (let i = 0; i < n; i++) {
    const b = trace[i];
    const size = Number(b.size);
    sizes[i] = size;
    total += size;
    if (size < small) small = size;
    if (size > large) large = size;
    const line = b.line || 0;
    lines[i] = line;
    if (!line) continue;
    const r = runs.get(line);
    if (!r) runs.set(line, [i, i + 1]);
    else if (r[r.length - 1] === i) r[r.length - 1] = i + 1;
    else r.push(i, i + 1);
  }
  let totalText = String(total);
  if (!Number.isSafeInteger(total)) totalText = trace.reduce((t, b) => t + BigInt(b.size), 0n).toString();
  return { trace, n, sizes, lines, runs, small, large, totalText, cols: null };
}

function startOf(b) {
  return (BigInt(b.address) - BigInt(b.size)).toString();
}

// A power of two of bytes, short enough for the axis: 512, 16K, 2M.
function bytes(n) {
  if (n >= 2 ** 30) return n / 2 ** 30 + "G";
  if (n >= 2 ** 20) return n / 2 ** 20 + "M";
  if (n >= 1024) return n / 1024 + "K";
  return String(n);
}

const count = (n) => n.toLocaleString("en");

function describe(i) {
  const b = blocks.trace[i];
  const where = b.line ? `, line ${b.line}` : "";
  return `#${i + 1} ${whatText(b.what)}${where}: ${b.size} bytes, ${startOf(b)}\u2013${b.address}`;
}

// ---- the chart

// The columns the plot is cut into: one per block while they fit, else one per CSS
// pixel holding the largest of its blocks.
function columns(width) {
  const { n, sizes } = blocks;
  const count = Math.max(1, Math.min(n, Math.floor(width)));
  const top = new Float64Array(count);
  const which = new Int32Array(count);
  for (let c = 0; c < count; c++) {
    const a = Math.floor((c * n) / count);
    const e = Math.max(a + 1, Math.floor(((c + 1) * n) / count));
    let best = a;
    for (let i = a + 1; i < e; i++) if (sizes[i] > sizes[best]) best = i;
    top[c] = sizes[best];
    which[c] = best;
  }
  return { width, count, top, which };
}

function geometry() {
  // Whole pixels, so that a column a pixel wide is drawn crisp.
  const plot = Math.max(8, Math.floor(width) - LEFT - 4);
  // Powers of two around the sizes, so that the smallest bar still shows.
  const lo = Math.max(0, Math.floor(Math.log2(Math.max(1, blocks.small))) - 1);
  const hi = Math.max(lo + 1, Math.ceil(Math.log2(Math.max(2, blocks.large))));
  return { width: Math.max(LEFT + 12, Math.floor(width)), plot, lo, hi, base: HEIGHT - BOTTOM };
}

function yOf(g, size) {
  const f = (Math.log2(Math.max(1, size)) - g.lo) / (g.hi - g.lo);
  return g.base - Math.max(1, f * (g.base - TOP));
}

function columnsFor(g) {
  if (!blocks.cols || blocks.cols.width !== g.plot) blocks.cols = columns(g.plot);
  return blocks.cols;
}

const colOf = (cols, i) => Math.min(cols.count - 1, Math.floor((i * cols.count) / blocks.n));

// Read once per colour scheme: reading styles while the page is being built would make
// the browser lay out everything before its time.
function colours() {
  if (palette) return palette;
  const css = getComputedStyle(wrap);
  const v = (name) => css.getPropertyValue(name).trim();
  palette = { bar: v("--bar"), hi: v("--bar-hi"), grid: v("--line"), text: v("--faint"), mark: v("--text"), font: "10px " + v("--mono") };
  return palette;
}

// The whole chart: a pass over the columns, then the current line's blocks and the
// marked block over them. Cheap enough for every change of the highlight.
function paint() {
  frame = 0;
  if (!blocks || !width) return;
  const g = geometry();
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(g.width * dpr);
  const hgt = Math.round(HEIGHT * dpr);
  if (canvas.width !== w || canvas.height !== hgt) {
    canvas.width = w;
    canvas.height = hgt;
    canvas.style.width = g.width + "px";
    canvas.style.height = HEIGHT + "px";
  }
  const cols = columnsFor(g);
  const ctx = canvas.getContext("2d");
  const c = colours();
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, g.width, HEIGHT);

  // The size axis: a line and a label at powers of two, a few of them.
  ctx.font = c.font;
  ctx.textBaseline = "middle";
  ctx.textAlign = "right";
  const step = Math.max(1, Math.ceil((g.hi - g.lo) / 4));
  for (let p = g.hi; p >= g.lo; p -= step) {
    const y = Math.round(yOf(g, 2 ** p)) + 0.5;
    ctx.fillStyle = c.grid;
    ctx.fillRect(LEFT, y, g.plot, 1);
    ctx.fillStyle = c.text;
    ctx.fillText(bytes(2 ** p), LEFT - 4, y);
  }
  ctx.fillStyle = c.text;
  ctx.fillRect(LEFT, g.base, g.plot, 1);
  ctx.textBaseline = "top";
  ctx.textAlign = "left";
  ctx.fillText("#1", LEFT, g.base + 3);
  ctx.textAlign = "right";
  ctx.fillText("#" + count(blocks.n), LEFT + g.plot, g.base + 3);
  ctx.textAlign = "left";
  ctx.textBaseline = "top";
  ctx.fillText("bytes", 0, 0);

  const cw = g.plot / cols.count;
  const gap = cw >= 4 ? 1 : 0;
  const bar = (k) => {
    const y = yOf(g, cols.top[k]);
    ctx.rect(LEFT + k * cw, y, Math.max(cw - gap, 0.75), g.base - y);
  };
  ctx.fillStyle = c.bar;
  ctx.beginPath();
  for (let k = 0; k < cols.count; k++) bar(k);
  ctx.fill();

  // The current line's blocks: a band behind them at least 2 px wide, and their bars.
  const runs = blocks.runs.get(currentLine(state));
  if (runs) {
    ctx.fillStyle = c.hi;
    for (let r = 0; r < runs.length; r += 2) {
      const a = colOf(cols, runs[r]);
      const e = colOf(cols, runs[r + 1] - 1);
      const x = LEFT + a * cw;
      ctx.globalAlpha = 0.18;
      ctx.fillRect(x, TOP, Math.max(2, (e - a + 1) * cw), g.base - TOP);
      ctx.globalAlpha = 1;
      ctx.beginPath();
      for (let k = a; k <= e; k++) bar(k);
      ctx.fill();
    }
  }
  if (marked !== null && marked < blocks.n) {
    const k = colOf(cols, marked);
    ctx.strokeStyle = c.mark;
    ctx.lineWidth = 1.5;
    ctx.strokeRect(LEFT + k * cw + 0.75, TOP, Math.max(cw - gap, 1) - 0.5, g.base - TOP);
  }
  performance.mark("memory-painted");
}

function repaint() {
  if (!frame) frame = requestAnimationFrame(paint);
}

// The block drawn under x (relative to the canvas), or null.
function blockAt(x) {
  if (!blocks || !blocks.n || !width) return null;
  const cols = columnsFor(geometry());
  const k = Math.floor(((x - LEFT) * cols.count) / cols.width);
  return k < 0 || k >= cols.count ? null : cols.which[k];
}

function showTip(i) {
  if (i === null) {
    tip.hidden = true;
    return;
  }
  tip.textContent = describe(i);
  tip.hidden = false;
  const cols = columnsFor(geometry());
  const x = LEFT + ((colOf(cols, i) + 0.5) * cols.width) / cols.count;
  const half = tip.offsetWidth / 2;
  tip.style.left = Math.min(Math.max(x, half), width - half) + "px";
}

function mark(i) {
  if (marked === i) return;
  marked = i;
  showTip(i);
  for (const e of rows.querySelectorAll("tr.on")) e.classList.remove("on");
  if (i !== null) {
    const row = rows.querySelector(`tr[data-i="${i}"]`);
    if (row) row.classList.add("on");
  }
  repaint();
}

// ---- the table

function drawPage(p, focusIndex = null) {
  const { n, trace } = blocks;
  const pages = Math.max(1, Math.ceil(n / PAGE));
  page = Math.min(Math.max(0, p), pages - 1);
  const first = page * PAGE;
  const end = Math.min(n, first + PAGE);
  const now = currentLine(state);
  const frag = document.createDocumentFragment();
  for (let i = first; i < end; i++) {
    const b = trace[i];
    const row = h("tr", { "data-i": String(i), line: b.line || null, class: hue(b.line || null), tabindex: "-1" },
      h("td", { class: "num b-n", text: String(i + 1) }),
      h("td", { class: "b-what" + (b.what ? "" : " unknown"), text: whatText(b.what) }),
      h("td", { class: "num b-line" }, b.line ? h("span", { class: "ln", text: lineText(b.line) }) : null),
      h("td", { class: "num b-size", text: b.size }),
      h("td", { class: "num b-start", text: startOf(b) }),
      h("td", { class: "num b-end", text: b.address }));
    if (b.line && b.line === now) row.setAttribute("aria-current", "true");
    if (i === marked) row.classList.add("on");
    frag.append(row);
  }
  if (!n) frag.append(h("tr", {}, h("td", { colspan: "6", class: "empty", text: "No block was taken." })));
  rows.replaceChildren(frag);
  const stop = focusIndex !== null ? focusIndex : first;
  const row = rows.querySelector(`tr[data-i="${stop}"]`);
  if (row) {
    row.tabIndex = 0;
    if (focusIndex !== null) row.focus();
  }
  pageInfo.textContent = n ? `blocks ${count(first + 1)}\u2013${count(end)} of ${count(n)}` : "";
  prev.disabled = page === 0;
  next.disabled = page >= pages - 1;
  prev.hidden = next.hidden = pages < 2;
}

function goTo(i) {
  i = Math.min(Math.max(0, i), blocks.n - 1);
  if (Math.floor(i / PAGE) !== page) drawPage(Math.floor(i / PAGE), i);
  else {
    for (const r of rows.querySelectorAll('tr[tabindex="0"]')) r.tabIndex = -1;
    const row = rows.querySelector(`tr[data-i="${i}"]`);
    row.tabIndex = 0;
    row.focus();
  }
}

const indexOf = (t) => {
  const e = t && t.closest ? t.closest("tr[data-i]") : null;
  return e ? Number(e.dataset.i) : null;
};

function keyed(ev) {
  const i = indexOf(document.activeElement);
  if (i === null || !blocks) return;
  const moves = {
    ArrowDown: i + 1, ArrowRight: i + 1, ArrowUp: i - 1, ArrowLeft: i - 1,
    PageDown: i + PAGE, PageUp: i - PAGE, Home: 0, End: blocks.n - 1,
  };
  if (ev.key === "Enter") {
    const line = blocks.lines[i];
    if (line) {
      ev.preventDefault();
      placeCaret(line);
    }
    return;
  }
  if (!(ev.key in moves)) return;
  ev.preventDefault();
  goTo(moves[ev.key]);
}

// Shows the caret's line's blocks when the caret moves to a line none of whose blocks
// is on the table's page.
function follow() {
  if (!blocks || rows.contains(document.activeElement)) return;
  const runs = blocks.runs.get(state.caretLine);
  if (!runs) return;
  for (let r = 0; r < runs.length; r += 2) {
    if (Math.floor(runs[r] / PAGE) <= page && Math.floor((runs[r + 1] - 1) / PAGE) >= page) return;
  }
  drawPage(Math.floor(runs[0] / PAGE));
}

export const memory = {
  draw(s) {
    performance.mark("memory-start");
    blocks = derive(s.answer.trace);
    marked = null;
    tip.hidden = true;
    drawPage(0);
    const { n } = blocks;
    const summary = n
      ? `${count(n)} block${n === 1 ? "" : "s"} taken in order, ${blocks.totalText} bytes in all, from ${blocks.small} to ${blocks.large} bytes each; `
        + "bar heights are bytes on a log scale. The table of blocks below lists each one."
      : "No block was taken.";
    canvas.setAttribute("aria-label", summary);
    canvas.dataset.blocks = String(n);
    readout.textContent = n ? "Hover a bar or a row; arrow keys move among the rows." : "";
    $("heap-start").textContent = n ? "heap from " + startOf(blocks.trace[0]) : "";
    $("heap-end").textContent = n ? "to " + blocks.trace[n - 1].address : "";
    $("memory-meta").textContent = `${count(n)} block${n === 1 ? "" : "s"}, ${blocks.totalText} bytes`;
    // Painted with the next frame, once the page is laid out anyway.
    blocks.cols = null;
    repaint();
    performance.measure("memory-draw", "memory-start");
  },
  wire() {
    watch(["hoverLine", "focusLine", "caretLine"], repaint);
    watch(["caretLine"], follow);
    new ResizeObserver((seen) => {
      width = seen[seen.length - 1].contentRect.width;
      if (frame) cancelAnimationFrame(frame);
      paint(); // in this frame: the observer runs after layout, before the frame is shown
    }).observe(wrap);
    matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
      palette = null;
      repaint();
    });

    canvas.addEventListener("mousemove", (ev) => {
      // Not offsetX, which Chromium rounds to whole pixels.
      const i = blockAt(ev.clientX - canvas.getBoundingClientRect().left);
      mark(i);
      update({ hoverLine: i === null ? null : blocks.lines[i] || null });
    });
    // Leaving the chart or the table, the mark goes back to the focused row, if any.
    const left = () => {
      mark(indexOf(document.activeElement));
      update({ hoverLine: null });
    };
    canvas.addEventListener("mouseleave", left);
    rows.addEventListener("mouseover", (ev) => {
      const i = indexOf(ev.target);
      if (i === null) return;
      if (!rows.contains(document.activeElement)) mark(i);
      update({ hoverLine: blocks.lines[i] || null });
    });
    rows.addEventListener("mouseleave", left);
    rows.addEventListener("focusin", (ev) => {
      const i = indexOf(ev.target);
      if (i === null) return;
      mark(i);
      readout.textContent = `Block ${describe(i)}, of ${blocks.n}`;
      update({ focusLine: blocks.lines[i] || null });
    });
    rows.addEventListener("focusout", (ev) => {
      if (rows.contains(ev.relatedTarget)) return;
      mark(null);
      update({ focusLine: null });
    });
    rows.addEventListener("keydown", keyed);
    prev.addEventListener("click", () => drawPage(page - 1));
    next.addEventListener("click", () => drawPage(page + 1));
  },
};
