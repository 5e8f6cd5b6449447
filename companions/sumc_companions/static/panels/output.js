// The Output panel: sumc's output as it wrote it, or the complete program; Copy and
// Download take the one shown.

import { $, h, plural, saveFile, shownLines } from "../dom.js";
import { LazyList } from "../lazy.js";
import { revealSoon } from "../highlight.js";
import { state } from "../state.js";
import { outputPieces } from "../sumc_output.js";
import { workAt } from "../sumc_work.js";

const outputText = $("output-text");
const programText = $("program-text");
const programNone = $("program-none");
const wrap = $("out-wrap");
const copy = $("copy");
const download = $("download");

const tabs = {
  output: { tab: $("tab-output"), body: $("output-body"), file: "sumc-output.txt", what: "sumc's output" },
  program: { tab: $("tab-program"), body: $("program-body"), file: "program.asm", what: "program.asm" },
};
// What the panel shows of the answer: each tab's whole text (joined when copied or
// downloaded), sumc's output in its parts, as a list, and the first piece of each part.
// While the translation is stepped: where each line of the output starts, and whether the
// output shows only what sumc had written by the step.
const shown = { full: { output: () => "", program: () => "" }, pieces: [], list: null, partStart: {}, lineAt: null, soFar: false };

// A text is shown in pieces of TEXT_LINES lines, each drawn as it scrolls into view:
// laying out tens of megabytes of a long source's output at once would hold the page for
// seconds.
const TEXT_LINES = 200;
const TEXT_LINE = 17.4; // px: a line of .output, 12px at 1.45

// The pieces of text, each {part, text, lines}, cut at line ends.
function textPieces(text, part, into) {
  let at = 0;
  while (at < text.length) {
    let end = at;
    let lines = 0;
    while (lines < TEXT_LINES && end < text.length) {
      const nl = text.indexOf("\n", end);
      end = nl === -1 ? text.length : nl + 1;
      lines++;
    }
    into.push({ part, text: text.slice(at, end), lines });
    at = end;
  }
  return into;
}

const lists = new Map(); // pre -> its LazyList

function showPieces(pre, pieces) {
  // A text node lays out cheaply: some thousands of lines are drawn at once.
  if (!lists.has(pre)) lists.set(pre, new LazyList(pre.parentElement, { whole: 25 }));
  const list = lists.get(pre);
  list.set(pre, pieces, {
    render: (p) => h("span", { class: "piece" + (p.work ? " at-work" : ""), text: shownLines(p.text) }),
    weight: () => 100, // a box each
    estimate: (p) => p.lines * TEXT_LINE,
  });
  return list;
}

// sumc's output into pre, in pieces; the first piece of each part is the one a button of
// the parts bar scrolls to.
function showParts(pre, pieces) {
  const bar = $("out-parts");
  const all = [];
  shown.partStart = {};
  for (const p of pieces) {
    if (!(p.part in shown.partStart)) shown.partStart[p.part] = all.length;
    textPieces(p.text, p.part, all);
  }
  shown.list = showPieces(pre, all);
  const lines = {};
  for (const p of all) lines[p.part] = (lines[p.part] || 0) + p.lines;
  const count = (part) => (pieces.some((x) => x.part === part) ? lines[part] || 0 : null);
  const buttons = [];
  const trace = count("trace");
  if (trace !== null) {
    const before = trace - 1; // the empty line after the first blocks' lines
    const after = count("trace-after");
    buttons.push(["trace", "Trace", after === null ? plural(before, "line") : `${before} + ${plural(after, "line")}`,
      "the allocation trace: the lines before the dump, and those after it"]);
  }
  if (count("dump") !== null) buttons.push(["dump", "Dump", plural(count("dump"), "line"), "the tokens of every line"]);
  if (count("code") !== null) buttons.push(["code", "Code", plural(count("code"), "line"), "every statement's instructions"]);
  bar.replaceChildren(...buttons.map(([part, name, n, what]) => h("button", {
    type: "button", "data-goto": part, title: `Go to ${what}`,
    "aria-label": `Go to the ${name.toLowerCase()}: ${n}` }, h("b", { text: name }), " " + n)));
  bar.hidden = !buttons.length;
  return all.reduce((n, p) => n + p.lines, 0);
}

// The answer's texts, kept for Copy, Download and the steps of the translation; the
// program drawn.
function keepAnswer(s) {
  const data = s.answer;
  const pieces = outputPieces(data);
  let text = null;
  shown.pieces = pieces;
  shown.full.output = () => (text === null ? (text = pieces.map((p) => p.text).join("")) : text);
  shown.lineAt = null;
  shown.full.program = () => data.program || "";
  showPieces(programText, textPieces(data.program || "", null, []));
  programNone.hidden = data.program !== null && data.program !== undefined;
  programNone.textContent = programNone.hidden ? ""
    : "No program: " + (data.why_not_run || (data.error ? "sumc did not translate the source" : "none was made"));
}

// sumc's whole output, with the bar of its parts.
function drawWhole(s) {
  shown.soFar = false;
  const lines = showParts(outputText, shown.pieces);
  $("output-meta").textContent = `status ${s.answer.status === null ? "none" : s.answer.status}, ${plural(lines, "line")}`;
}

function drawTab(name) {
  for (const [k, v] of Object.entries(tabs)) {
    const on = k === name;
    v.tab.setAttribute("aria-selected", String(on));
    v.tab.tabIndex = on ? 0 : -1;
    v.body.hidden = !on;
  }
  const v = tabs[name];
  copy.title = `Copy ${v.what}`;
  download.title = `Download ${v.file}`;
  const none = name === "program" && programNone.hidden === false;
  copy.setAttribute("aria-disabled", String(none));
  download.setAttribute("aria-disabled", String(none));
}

// Where each line of text starts, and its end after the last.
function lineStarts(text) {
  const at = [0];
  for (let nl = text.indexOf("\n"); nl >= 0; nl = text.indexOf("\n", nl + 1)) at.push(nl + 1);
  if (at[at.length - 1] !== text.length) at.push(text.length);
  return at;
}

// The output as sumc had written it right after the translation's step i, the step's own
// lines marked and in view.
function drawWork(s, i) {
  const text = shown.full.output();
  if (!shown.lineAt) shown.lineAt = lineStarts(text);
  const at = shown.lineAt;
  const end = (n) => at[Math.min(n, at.length - 1)];
  const w = s.work;
  const from = end(w.from[i]);
  const to = end(w.to[i]);
  // Cut at the lines already found: scanning the text again on every step would cost a
  // long output tens of milliseconds.
  const pieces = [];
  for (let line = 0; at[line] < from; line += TEXT_LINES) {
    const stop = Math.min(end(line + TEXT_LINES), from);
    pieces.push({ part: "so-far", text: text.slice(at[line], stop), lines: TEXT_LINES });
  }
  if (to > from) pieces.push({ part: "work", text: text.slice(from, to), lines: 1, work: true });
  shown.soFar = true;
  $("out-parts").hidden = true;
  const list = showPieces(outputText, pieces);
  $("output-meta").textContent = `written so far: ${plural(Math.min(w.to[i], at.length - 1), "line")}`;
  const el = to > from ? list.element(pieces.length - 1) : null;
  const box = $("output-body");
  if (el) revealSoon(box, el);
  else requestAnimationFrame(() => { box.scrollTop = box.scrollHeight; });
}

// A new answer is drawn once: whole, or as far as the translation's step shown.
export function draw(s, changed) {
  const answer = changed.has("answer") && s.answer;
  if (answer) keepAnswer(s);
  if (s.answer && (answer || changed.has("workStep") || changed.has("workOpen"))) {
    const i = workAt(s);
    if (i !== null) drawWork(s, i);
    else if (answer || shown.soFar) drawWhole(s);
  }
  drawTab(s.outputTab);
  wrap.checked = s.outputWrap;
  for (const pre of [outputText, programText]) pre.classList.toggle("wrap", s.outputWrap);
}

export function wire(actions) {
  $("out-parts").addEventListener("click", (ev) => {
    const b = ev.target.closest("button[data-goto]");
    const span = b && shown.list && b.dataset.goto in shown.partStart ? shown.list.element(shown.partStart[b.dataset.goto]) : null;
    if (!span) return;
    const box = $("output-body");
    const r = span.getClientRects()[0] || span.getBoundingClientRect();
    const bar = box.querySelector(".out-bar").getBoundingClientRect(); // sticky, over the text
    box.scrollTop += r.top - bar.bottom - 2;
    box.scrollLeft = 0;
  });
  wrap.addEventListener("change", () => actions.set({ outputWrap: wrap.checked }));
  for (const [k, v] of Object.entries(tabs)) v.tab.addEventListener("click", () => actions.chooseTab(k));
  $("tab-output").parentElement.addEventListener("keydown", (ev) => {
    if (!["ArrowLeft", "ArrowRight", "Home", "End"].includes(ev.key)) return;
    ev.preventDefault();
    const now = state.outputTab;
    const next = ev.key === "Home" ? "output" : ev.key === "End" ? "program" : now === "output" ? "program" : "output";
    actions.chooseTab(next);
    tabs[next].tab.focus();
  });
  copy.addEventListener("click", async () => {
    if (copy.getAttribute("aria-disabled") === "true") return;
    const all = shown.full[state.outputTab]();
    try {
      await navigator.clipboard.writeText(all);
    } catch {
      // Without the clipboard API (no secure context, no permission): a hidden
      // textarea holds the whole text for the copy command.
      const box = h("textarea", { class: "sr", readonly: true, "aria-hidden": "true" });
      box.value = all;
      document.body.append(box);
      box.select();
      document.execCommand("copy");
      box.remove();
    }
    copy.textContent = "Copied";
    setTimeout(() => { copy.textContent = "Copy"; }, 1200);
  });
  download.addEventListener("click", () => {
    if (download.getAttribute("aria-disabled") === "true") return;
    saveFile(tabs[state.outputTab].file, shown.full[state.outputTab]());
  });
  drawTab("output");
}
