// The Memory panel: the blocks sumc itself takes from its heap while it translates, in
// the order taken. A canvas draws them all as bars, height by size on a log scale; the
// table below, a page at a time, is the form a screen reader reads. Blocks and source
// lines point at each other through the state's current line.

import { $, grouped, h, hue } from "../dom.js";
import { heapBlocks, startOf } from "../heap.js";
import { currentLine, state } from "../state.js";
import { blockOf, workAt } from "../sumc_work.js";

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
// The canvas as laid out and painted: a pending frame, its width in CSS pixels as the
// last layout gave it, and the colours of the current scheme.
const chart = { frame: 0, width: 0, palette: null };

// While the translation is stepped, the heap as it was right after the step: the blocks
// taken so far, made once for each count.
const upTo = { answer: null, taken: -1, blocks: null };

function shown(s) {
  const i = workAt(s);
  if (i === null) return s.blocks;
  const taken = s.work.taken[i];
  if (upTo.answer !== s.answer || upTo.taken !== taken) {
    Object.assign(upTo, { answer: s.answer, taken, blocks: heapBlocks(s.answer.trace, taken) });
  }
  return upTo.blocks;
}

// The block the translation's step took, or null.
function workBlock(s) {
  const i = workAt(s);
  return i === null ? null : blockOf(s.work.steps[i]);
}

const lineText = (n) => (n ? String(n) : "");
const whatText = (w) => w || "unknown";

// Counts and sizes are thousands separated; addresses stay as sumc prints them.
function describe(blocks, i) {
  const b = blocks.row(i);
  const where = b.line ? `, line ${b.line}` : "";
  return `#${grouped(i + 1)} ${whatText(b.what)}${where}: ${grouped(b.size)} bytes reserved, ${startOf(b)}\u2013${b.address}`;
}

// A power of two of bytes, short enough for the axis: 512, 16K, 2M.
function bytes(n) {
  if (n >= 2 ** 30) return n / 2 ** 30 + "G";
  if (n >= 2 ** 20) return n / 2 ** 20 + "M";
  if (n >= 1024) return n / 1024 + "K";
  return String(n);
}

// ---- the chart

// The columns the plot is cut into: one per block while they fit, else one per CSS
// pixel holding the largest of its blocks.
function columns(blocks, width) {
  const { n, sizes } = blocks;
  const cols = Math.max(1, Math.min(n, Math.floor(width)));
  const top = new Float64Array(cols);
  const which = new Int32Array(cols);
  for (let c = 0; c < cols; c++) {
    const a = Math.floor((c * n) / cols);
    const e = Math.max(a + 1, Math.floor(((c + 1) * n) / cols));
    let best = a;
    for (let i = a + 1; i < e; i++) if (sizes[i] > sizes[best]) best = i;
    top[c] = sizes[best];
    which[c] = best;
  }
  return { width, count: cols, top, which };
}

function geometry(blocks) {
  // Whole pixels, so that a column a pixel wide is drawn crisp.
  const plot = Math.max(8, Math.floor(chart.width) - LEFT - 4);
  // Powers of two around the sizes, so that the smallest bar still shows.
  const lo = Math.max(0, Math.floor(Math.log2(Math.max(1, blocks.small))) - 1);
  const hi = Math.max(lo + 1, Math.ceil(Math.log2(Math.max(2, blocks.large))));
  return { width: Math.max(LEFT + 12, Math.floor(chart.width)), plot, lo, hi, base: HEIGHT - BOTTOM };
}

function yOf(g, size) {
  const f = (Math.log2(Math.max(1, size)) - g.lo) / (g.hi - g.lo);
  return g.base - Math.max(1, f * (g.base - TOP));
}

function columnsFor(blocks, g) {
  if (!blocks.cols || blocks.cols.width !== g.plot) blocks.cols = columns(blocks, g.plot);
  return blocks.cols;
}

const colOf = (blocks, cols, i) => Math.min(cols.count - 1, Math.floor((i * cols.count) / blocks.n));

// Read once per colour scheme: reading styles while the page is being built would make
// the browser lay out everything before its time.
function colours() {
  if (chart.palette) return chart.palette;
  const css = getComputedStyle(wrap);
  const v = (name) => css.getPropertyValue(name).trim();
  chart.palette = { bar: v("--bar"), hi: v("--bar-hi"), grid: v("--line"), text: v("--faint"), mark: v("--text"), font: "10px " + v("--mono") };
  return chart.palette;
}

// The whole chart: a pass over the columns, then the current line's blocks and the
// block under the mouse or the focus (or the translation's) outlined over them. Cheap
// enough for every change of the highlight.
function paint() {
  chart.frame = 0;
  const blocks = shown(state);
  if (!state.answer || !chart.width) return;
  const g = geometry(blocks);
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(g.width * dpr);
  const hgt = Math.round(HEIGHT * dpr);
  if (canvas.width !== w || canvas.height !== hgt) {
    canvas.width = w;
    canvas.height = hgt;
    canvas.style.width = g.width + "px";
    canvas.style.height = HEIGHT + "px";
  }
  const cols = columnsFor(blocks, g);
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
  ctx.fillText("#" + grouped(blocks.n), LEFT + g.plot, g.base + 3);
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
      const a = colOf(blocks, cols, runs[r]);
      const e = colOf(blocks, cols, runs[r + 1] - 1);
      const x = LEFT + a * cw;
      ctx.globalAlpha = 0.18;
      ctx.fillRect(x, TOP, Math.max(2, (e - a + 1) * cw), g.base - TOP);
      ctx.globalAlpha = 1;
      ctx.beginPath();
      for (let k = a; k <= e; k++) bar(k);
      ctx.fill();
    }
  }
  const outlined = state.memoryBlock !== null ? state.memoryBlock : workBlock(state);
  if (outlined !== null && outlined < blocks.n) {
    const k = colOf(blocks, cols, outlined);
    ctx.strokeStyle = c.mark;
    ctx.lineWidth = 1.5;
    ctx.strokeRect(LEFT + k * cw + 0.75, TOP, Math.max(cw - gap, 1) - 0.5, g.base - TOP);
  }
  performance.mark("memory-painted");
}

function repaint() {
  if (!chart.frame) chart.frame = requestAnimationFrame(paint);
}

// The block drawn under x (relative to the canvas), or null.
function blockAt(x) {
  const blocks = shown(state);
  if (!blocks.n || !chart.width) return null;
  const cols = columnsFor(blocks, geometry(blocks));
  const k = Math.floor(((x - LEFT) * cols.count) / cols.width);
  return k < 0 || k >= cols.count ? null : cols.which[k];
}

function drawTip(blocks, i) {
  if (i === null || i >= blocks.n) {
    tip.hidden = true;
    return;
  }
  tip.textContent = describe(blocks, i);
  tip.hidden = false;
  const cols = columnsFor(blocks, geometry(blocks));
  const x = LEFT + ((colOf(blocks, cols, i) + 0.5) * cols.width) / cols.count;
  const half = tip.offsetWidth / 2;
  tip.style.left = Math.min(Math.max(x, half), chart.width - half) + "px";
}

function drawMark(s) {
  for (const e of rows.querySelectorAll("tr.on")) e.classList.remove("on");
  const i = s.memoryBlock;
  if (i !== null) {
    const row = rows.querySelector(`tr[data-i="${i}"]`);
    if (row) row.classList.add("on");
  }
  drawTip(shown(s), i);
}

// ---- the table

const pageOf = (blocks, i) => Math.floor(Math.min(Math.max(0, i), Math.max(0, blocks.n - 1)) / PAGE);

function drawPage(s) {
  const blocks = shown(s);
  const n = blocks.n;
  const pages = Math.max(1, Math.ceil(n / PAGE));
  const taken = workBlock(s);
  const page = Math.min(Math.max(0, taken === null ? s.memoryPage : pageOf(blocks, taken)), pages - 1);
  const first = page * PAGE;
  const end = Math.min(n, first + PAGE);
  const now = currentLine(s);
  const frag = document.createDocumentFragment();
  for (let i = first; i < end; i++) {
    const b = blocks.row(i);
    const row = h("tr", { "data-i": String(i), line: b.line || null, class: hue(b.line || null), tabindex: "-1" },
      h("td", { class: "num b-n", text: grouped(i + 1) }),
      h("td", { class: "b-what" + (b.what ? "" : " unknown"), text: whatText(b.what) }),
      h("td", { class: "num b-line" }, b.line ? h("span", { class: "ln", text: lineText(b.line) }) : null),
      h("td", { class: "num b-size", text: grouped(b.size) }),
      h("td", { class: "num b-start", text: startOf(b) }),
      h("td", { class: "num b-end", text: b.address }));
    if (b.line && b.line === now) row.setAttribute("aria-current", "true");
    if (i === s.memoryBlock) row.classList.add("on");
    if (i === taken) row.classList.add("at-work");
    frag.append(row);
  }
  if (!n) frag.append(h("tr", {}, h("td", { colspan: "6", class: "empty", text: "No block was taken." })));
  rows.replaceChildren(frag);
  const row = rows.querySelector(`tr[data-i="${first}"]`);
  if (row) row.tabIndex = 0;
  pageInfo.textContent = n ? `blocks ${grouped(first + 1)}\u2013${grouped(end)} of ${grouped(n)}` : "";
  prev.disabled = page === 0;
  next.disabled = page >= pages - 1;
  prev.hidden = next.hidden = pages < 2;
}

function drawAnswer(s) {
  performance.mark("memory-start");
  const blocks = shown(s);
  const { n } = blocks;
  const total = grouped(blocks.total);
  const summary = n
    ? `${grouped(n)} block${n === 1 ? "" : "s"} taken in order, ${total} bytes reserved in all, from ${grouped(blocks.small)} `
      + `to ${grouped(blocks.large)} bytes each; a block's reservation is not memory touched. `
      + "Bar heights are bytes on a log scale. The table of blocks below lists each one."
    : "No block was taken.";
  canvas.setAttribute("aria-label", summary);
  canvas.dataset.blocks = String(n);
  readout.textContent = n ? "Hover a bar or a row; arrow keys move among the rows." : "";
  $("heap-start").textContent = n ? "heap from " + startOf(blocks.row(0)) : "";
  $("heap-end").textContent = n ? "to " + blocks.row(n - 1).address : "";
  $("memory-meta").textContent = `${grouped(n)} block${n === 1 ? "" : "s"}, ${total} bytes reserved`;
  drawPage(s);
  drawMark(s);
  performance.measure("memory-draw", "memory-start");
}

export function draw(s, changed) {
  if (changed.has("answer") || changed.has("workStep") || changed.has("workOpen")) drawAnswer(s);
  else if (changed.has("memoryPage")) drawPage(s);
  if (changed.has("memoryBlock") && !changed.has("answer")) drawMark(s);
  // Painted with the next frame, once the page is laid out anyway.
  repaint();
}

// The page of the table that shows one of the caret's line's blocks: the one shown when
// it does, else the first of that line's.
export function pageFollowing(s) {
  if (rows.contains(document.activeElement)) return s.memoryPage;
  const runs = shown(s).runs.get(s.caretLine);
  if (!runs) return s.memoryPage;
  for (let r = 0; r < runs.length; r += 2) {
    if (Math.floor(runs[r] / PAGE) <= s.memoryPage && Math.floor((runs[r + 1] - 1) / PAGE) >= s.memoryPage) return s.memoryPage;
  }
  return Math.floor(runs[0] / PAGE);
}

const indexOf = (t) => {
  const e = t && t.closest ? t.closest("tr[data-i]") : null;
  return e ? Number(e.dataset.i) : null;
};

export function wire(actions) {
  // Block i focused, on its page.
  const focusBlock = (i) => {
    const blocks = shown(state);
    i = Math.min(Math.max(0, i), blocks.n - 1);
    actions.set({ memoryPage: pageOf(blocks, i) });
    for (const r of rows.querySelectorAll('tr[tabindex="0"]')) r.tabIndex = -1;
    const row = rows.querySelector(`tr[data-i="${i}"]`);
    row.tabIndex = 0;
    row.focus();
  };
  rows.addEventListener("keydown", (ev) => {
    const i = indexOf(document.activeElement);
    if (i === null || !state.answer) return;
    const moves = {
      ArrowDown: i + 1, ArrowRight: i + 1, ArrowUp: i - 1, ArrowLeft: i - 1,
      PageDown: i + PAGE, PageUp: i - PAGE, Home: 0, End: shown(state).n - 1,
    };
    if (ev.key === "Enter") {
      const line = shown(state).lines[i];
      if (line) {
        ev.preventDefault();
        actions.placeCaret(line);
      }
      return;
    }
    if (!(ev.key in moves)) return;
    ev.preventDefault();
    focusBlock(moves[ev.key]);
  });
  new ResizeObserver((seen) => {
    chart.width = seen[seen.length - 1].contentRect.width;
    if (chart.frame) cancelAnimationFrame(chart.frame);
    paint(); // in this frame: the observer runs after layout, before the frame is shown
  }).observe(wrap);
  matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
    chart.palette = null;
    repaint();
  });

  const lineOfBlock = (i) => (i === null ? null : shown(state).lines[i] || null);
  canvas.addEventListener("mousemove", (ev) => {
    // Not offsetX, which Chromium rounds to whole pixels.
    const i = blockAt(ev.clientX - canvas.getBoundingClientRect().left);
    actions.set({ memoryBlock: i, hoverLine: lineOfBlock(i) });
  });
  // Leaving the chart or the table, the mark goes back to the focused row, if any.
  const left = () => actions.set({ memoryBlock: indexOf(document.activeElement), hoverLine: null });
  canvas.addEventListener("mouseleave", left);
  rows.addEventListener("mouseover", (ev) => {
    const i = indexOf(ev.target);
    if (i === null) return;
    if (!rows.contains(document.activeElement)) actions.set({ memoryBlock: i });
    actions.set({ hoverLine: lineOfBlock(i) });
  });
  rows.addEventListener("mouseleave", left);
  rows.addEventListener("focusin", (ev) => {
    const i = indexOf(ev.target);
    if (i === null) return;
    actions.set({ memoryBlock: i, focusLine: lineOfBlock(i) });
    readout.textContent = `Block ${describe(shown(state), i)}, of ${grouped(shown(state).n)}`;
  });
  rows.addEventListener("focusout", (ev) => {
    if (rows.contains(ev.relatedTarget)) return;
    actions.set({ memoryBlock: null, focusLine: null });
  });
  prev.addEventListener("click", () => actions.set({ memoryPage: state.memoryPage - 1 }));
  next.addEventListener("click", () => actions.set({ memoryPage: state.memoryPage + 1 }));
}
