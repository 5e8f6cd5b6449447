// The Memory panel: a bar per block taken, height by size on a log scale, and the table
// of blocks; hovering or focusing a bar reads its addresses out.

import { $, firstStop, h, plural, roving } from "./dom.js";
import { state } from "./state.js";

const chart = $("chart");
const tip = $("tip");
const readout = $("readout");
const rows = $("memory-rows");

function startOf(b) {
  return (BigInt(b.address) - BigInt(b.size)).toString();
}

function showBlock(i) {
  for (const e of document.querySelectorAll("#memory .on")) e.classList.remove("on");
  const trace = state.answer ? state.answer.trace : [];
  if (i === null || !trace[i]) {
    tip.hidden = true;
    return;
  }
  const b = trace[i];
  const start = startOf(b);
  const bar = chart.children[i];
  bar.classList.add("on");
  const row = rows.children[i];
  if (row) row.classList.add("on");
  tip.textContent = `#${i + 1}  ${b.size} bytes  ${start}\u2013${b.address}`;
  tip.hidden = false;
  const wrap = chart.parentElement.getBoundingClientRect();
  const r = bar.getBoundingClientRect();
  const half = tip.offsetWidth / 2;
  const x = Math.min(Math.max(r.left + r.width / 2 - wrap.left, half), wrap.width - half);
  tip.style.left = x + "px";
  readout.textContent = `Block ${i + 1} of ${trace.length}: ${b.size} bytes at ${start}, heap end after it ${b.address}`;
}

const blockIndex = (t) => {
  const e = t && t.closest ? t.closest("[data-i]") : null;
  return e ? Number(e.dataset.i) : null;
};

// Blocks drawn at most, as bars and as rows: a long source takes hundreds of thousands,
// which no chart shows and whose elements would take the page minutes to lay out.
export const MAX_DRAWN = 5000;

export const memory = {
  draw(s) {
    const trace = s.answer.trace;
    // A loop, not Math.max(...sizes): a spread of a long trace overflows the call stack.
    let most = 2;
    let total = 0n;
    for (const b of trace) {
      const n = Number(b.size); // only for the bar heights
      if (n > most) most = n;
      total += BigInt(b.size);
    }
    const top = Math.log2(most);
    const bars = document.createDocumentFragment();
    const table = document.createDocumentFragment();
    trace.slice(0, MAX_DRAWN).forEach((b, i) => {
      const start = startOf(b);
      const pct = Math.max(4, (100 * Math.log2(Math.max(1, Number(b.size)))) / top);
      const fill = h("div", { class: "fill" });
      fill.style.height = pct.toFixed(1) + "%";
      const label = `block ${i + 1} of ${trace.length}: ${b.size} bytes, from ${start} to ${b.address}`;
      bars.append(h("div", { class: "bar", role: "listitem", "data-i": String(i), "aria-label": label }, fill));
      table.append(h("tr", { "data-i": String(i) },
        h("td", { class: "num", text: String(i + 1) }),
        h("td", { class: "num", text: start }),
        h("td", { class: "num", text: b.address }),
        h("td", { class: "num", text: b.size })));
    });
    chart.replaceChildren(bars);
    rows.replaceChildren(table);
    firstStop(chart, ".bar");
    tip.hidden = true;
    const drawn = Math.min(trace.length, MAX_DRAWN);
    const cut = drawn < trace.length
      ? ` Only the first ${drawn.toLocaleString("en-US")} of ${trace.length.toLocaleString("en-US")} blocks are drawn.` : "";
    readout.textContent = trace.length ? "Bar height: bytes, on a log scale. Hover or focus a bar for its address." + cut : "No block was taken.";
    $("heap-start").textContent = trace.length ? "start " + startOf(trace[0]) : "";
    $("heap-end").textContent = trace.length ? "end " + trace[drawn - 1].address : "";
    $("memory-meta").textContent = `${plural(trace.length, "block")}, ${total.toString()} bytes`;
  },
  wire() {
    roving(chart, ".bar");
    chart.addEventListener("mouseover", (ev) => showBlock(blockIndex(ev.target)));
    chart.addEventListener("mouseleave", () => showBlock(chart.contains(document.activeElement) ? blockIndex(document.activeElement) : null));
    chart.addEventListener("focusin", (ev) => showBlock(blockIndex(ev.target)));
    chart.addEventListener("focusout", () => showBlock(null));
    rows.addEventListener("mouseover", (ev) => showBlock(blockIndex(ev.target)));
    rows.addEventListener("mouseleave", () => showBlock(null));
  },
};
