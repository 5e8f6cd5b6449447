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

export const memory = {
  draw(s) {
    const trace = s.answer.trace;
    const sizes = trace.map((b) => Number(b.size)); // only for the bar heights
    const top = Math.log2(Math.max(2, ...sizes));
    const bars = document.createDocumentFragment();
    const table = document.createDocumentFragment();
    let total = 0n;
    trace.forEach((b, i) => {
      const start = startOf(b);
      total += BigInt(b.size);
      const pct = Math.max(4, (100 * Math.log2(Math.max(1, sizes[i]))) / top);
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
    readout.textContent = trace.length ? "Bar height: bytes, on a log scale. Hover or focus a bar for its address." : "No block was taken.";
    $("heap-start").textContent = trace.length ? "start " + startOf(trace[0]) : "";
    $("heap-end").textContent = trace.length ? "end " + trace[trace.length - 1].address : "";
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
