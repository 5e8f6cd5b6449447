// The panels beside the editor. Each is drawn from the state alone by its draw(s); the
// ones in FIRST are drawn as soon as an answer comes, those in LATER a frame after, so
// that the values show without waiting for the larger regions.

import { $, firstStop, h, hue, plural, visible } from "./dom.js";
import { memory } from "./memory.js";
import { outputPieces } from "./sumc_output.js";
import { EXPLAIN, slotOf } from "./run.js";
import { state } from "./state.js";
import * as highlight from "./highlight.js";
import { LazyList } from "./lazy.js";

// Marks the current line on the rows a list has just drawn.
const marked = () => highlight.refresh();

// An instruction as the Code panel shows it: the mnemonic and every [rbp-N] carry a
// one-line explanation, shown on hover and on focus.
function instruction(ins) {
  const li = h("li", {});
  const sp = ins.indexOf(" ");
  const op = sp < 0 ? ins : ins.slice(0, sp);
  li.append(h("span", { class: "op", "data-tip": "op", tabindex: "-1", text: op }));
  if (sp < 0) return li;
  const rest = ins.slice(sp);
  const m = /\[rbp-(\d+)\]/.exec(rest);
  const k = m ? slotOf(m[0]) : 0;
  if (!k) {
    li.append(rest);
    return li;
  }
  li.append(rest.slice(0, m.index),
    h("span", { class: "ref", "data-tip": "ref", "data-slot": String(k), tabindex: "-1", text: m[0] }),
    rest.slice(m.index + m[0].length));
  return li;
}

// A statement of more than ROWS instructions or tokens is drawn in pieces of that many,
// each an item of its list, so that the rows of one long line too are drawn as they come
// into view. The first piece is the line's entry; the others follow it as "more".
const ROWS = 100;

// The pieces of every statement, {st, from, to, more, split}, and each statement's first.
function statementPieces(statements, rows) {
  const pieces = [];
  const first = new Int32Array(statements.length);
  statements.forEach((st, k) => {
    first[k] = pieces.length;
    const n = rows(st).length;
    for (let at = 0; at === 0 || at < n; at += ROWS) {
      pieces.push({ st, from: at, to: Math.min(n, at + ROWS), more: at > 0, split: at + ROWS < n });
    }
  });
  return { pieces, first };
}

const pieceClass = (base, p) => base + " " + hue(p.st.line) + (p.more ? " more" : "") + (p.split ? " split" : "");
const lineLabel = (st, p) => (st.line === null ? "line ?" : `line ${st.line}`) + (p.more ? ", continued" : "");

function statementPiece(p, ran) {
  const st = p.st;
  const list = h("ol", { class: "insns" });
  const done = st.rax ? st.rax.length : 0;
  for (let j = p.from; j < p.to; j++) {
    const li = instruction(st.code[j]);
    if (ran && j >= done) li.classList.add("unrun");
    list.append(li);
  }
  const label = p.more ? `${lineLabel(st, p)}, instructions ${p.from + 1} to ${p.to}` : `${lineLabel(st, p)}: ${st.text}`;
  return h("div", { class: pieceClass("stmt", p), line: st.line, "aria-label": label, tabindex: "-1" },
    p.more ? null : h("div", { class: "stmt-head" },
      h("span", { class: "ln", text: st.line === null ? "?" : String(st.line) }),
      h("code", { class: "stmt-src" }, visible(st.text))),
    st.code.length ? list : h("div", { class: "insns none", text: "no code" }));
}

// The index of the first item of each line, for the lists whose items stand for lines.
function indexOfLines(statements) {
  const at = new Map();
  statements.forEach((st, i) => {
    if (st.line !== null && !at.has(st.line)) at.set(st.line, i);
  });
  return at;
}

export const code = {
  body: $("code-body"),
  entry: ".stmt:not(.more)", // the entries that stand for a source line, one Tab stop for them all
  list: new LazyList($("code-body"), { onFill: marked }),
  lines: new Map(),
  // Each step's statement, each statement's first step and first piece.
  stepAt: { statement: new Int32Array(0), first: new Int32Array(0), piece: new Int32Array(0) },
  draw(s) {
    const statements = s.answer.statements;
    let count = 0;
    let steps = 0;
    for (const st of statements) {
      count += st.code.length;
      steps += st.rax ? Math.min(st.rax.length, st.code.length) : 0;
    }
    const statement = new Int32Array(steps);
    const first = new Int32Array(statements.length);
    let i = 0;
    statements.forEach((st, k) => {
      first[k] = i;
      const ran = st.rax ? Math.min(st.rax.length, st.code.length) : 0;
      for (let j = 0; j < ran; j++) statement[i++] = k;
    });
    const cut = statementPieces(statements, (st) => st.code);
    this.stepAt = { statement, first, piece: cut.first };
    this.lines = indexOfLines(statements);
    const ran = s.answer.ran;
    this.list.set(this.body, cut.pieces, {
      render: (p) => statementPiece(p, ran),
      weight: (p) => 1 + p.to - p.from,
      estimate: (p) => (p.more ? 10 : 36) + 20 * Math.max(1, p.to - p.from),
    });
    if (!statements.length) this.body.append(h("p", { class: "empty", text: "No statement was translated." }));
    firstStop(this.body, this.entry);
    $("code-meta").textContent = plural(count, "instruction");
  },
  // The element of line n's statement, drawn if it was not.
  find(n) {
    const k = this.lines.get(n);
    return k === undefined ? null : this.list.element(this.stepAt.piece[k]);
  },
  // The element of step i's instruction (from 0), drawn if it was not.
  step(i) {
    const { statement, first, piece } = this.stepAt;
    if (i < 0 || i >= statement.length) return null;
    const k = statement[i];
    const j = i - first[k];
    const el = this.list.element(piece[k] + Math.floor(j / ROWS));
    const ol = el && el.querySelector("ol.insns");
    return ol ? ol.children[j % ROWS] || null : null;
  },
  wire() {
    const body = this.body;
    const tip = $("code-tip");
    const panel = $("code");
    let shownFor = null;
    const text = (e) => {
      if (e.dataset.tip === "op") return EXPLAIN[e.textContent] || e.textContent;
      const k = Number(e.dataset.slot);
      const name = state.run.names[k];
      const where = `the slot at [rbp-${8 * k}], ${8 * k} bytes below rbp`;
      return name === null || name === undefined ? `variable ${k}: ${where}` : [name, `: variable ${k}, kept in ${where}`];
    };
    const show = (e) => {
      const t = text(e);
      tip.replaceChildren();
      if (Array.isArray(t)) tip.append(h("span", { class: "nm" }, visible(t[0])), t[1]);
      else tip.textContent = t;
      tip.hidden = false;
      const p = panel.getBoundingClientRect();
      const r = e.getBoundingClientRect();
      const x = Math.min(Math.max(r.left - p.left, 6), Math.max(6, p.width - tip.offsetWidth - 6));
      const below = r.bottom - p.top + 4;
      const y = below + tip.offsetHeight > p.height ? r.top - p.top - tip.offsetHeight - 4 : below;
      tip.style.left = x + "px";
      tip.style.top = y + "px";
      shownFor = e;
    };
    const hide = () => {
      tip.hidden = true;
      shownFor = null;
    };
    body.addEventListener("mouseover", (ev) => {
      const e = ev.target.closest("[data-tip]");
      if (e) show(e);
      else if (shownFor && shownFor !== document.activeElement) hide();
    });
    body.addEventListener("mouseleave", () => {
      const a = document.activeElement;
      if (a && a.dataset && a.dataset.tip && body.contains(a)) show(a);
      else hide();
    });
    body.addEventListener("focusin", (ev) => {
      const e = ev.target.closest("[data-tip]");
      if (!e) return;
      e.setAttribute("aria-describedby", "code-tip");
      show(e);
    });
    body.addEventListener("focusout", (ev) => {
      if (ev.target.dataset && ev.target.dataset.tip) ev.target.removeAttribute("aria-describedby");
      hide();
    });
    // A scroll keeps the tooltip on its element while the element shows.
    body.addEventListener("scroll", () => {
      if (!shownFor) return;
      const b = body.getBoundingClientRect();
      const r = shownFor.getBoundingClientRect();
      if (r.bottom < b.top || r.top > b.bottom) hide();
      else show(shownFor);
    }, { passive: true });
    // Right and Left move through the focused statement's parts; the other keys act on
    // the statement, as in the other panels.
    body.addEventListener("keydown", (ev) => {
      if (ev.key === "Escape") {
        hide();
        return;
      }
      const a = document.activeElement;
      const stmt = a && a.closest ? a.closest(".stmt") : null;
      if (!stmt || !body.contains(stmt)) return;
      const parts = [...stmt.querySelectorAll("[data-tip]")];
      const k = parts.indexOf(a);
      // A later piece of a long statement goes back to the statement's entry.
      const entry = () => (stmt.classList.contains("more") && code.find(Number(stmt.dataset.line))) || stmt;
      if (ev.key === "ArrowRight" || (ev.key === "ArrowLeft" && k >= 0)) {
        ev.preventDefault();
        ev.stopPropagation();
        const next = ev.key === "ArrowRight" ? parts[k + 1] : (k === 0 ? entry() : parts[k - 1]);
        if (next) next.focus();
      } else if (k >= 0 && ["ArrowUp", "ArrowDown", "Home", "End", "Enter"].includes(ev.key)) {
        entry().focus(); // the statements' own keys go on from it
      }
    }, true);
  },
};

function tokenPiece(p, err, noted) {
  const st = p.st;
  const words = st.tokens.slice(p.from, p.to);
  const row = h("div", { class: pieceClass("tok-line", p), line: st.line, tabindex: "-1",
    "aria-label": `${lineLabel(st, p)}: ${words.map((t) => t.value || "(empty)").join(" ")}` },
    p.more ? null : h("span", { class: "ln", text: st.line === null ? "?" : String(st.line) }));
  const bad = err && err.line !== null && err.line === st.line ? err.token : null;
  words.forEach((t, i) => {
    const k = p.from + i;
    const note = noted.get(`${st.line} ${k}`);
    const isErr = bad !== null && bad !== undefined && bad === k;
    const why = [isErr ? `Error: sumc stopped at this word: ${err.message}` : null, note ? `Note: ${note}` : null]
      .filter((x) => x).join("; ") || null;
    row.append(h("span", { class: "tok" + (note ? " tok-note" : "") + (isErr ? " tok-err" : ""), line: st.line,
      "aria-description": why, title: why },
      h("span", { class: "tok-type", text: t.type }), h("code", {}, visible(t.value)),
      isErr ? h("span", { class: "tok-flag", text: "\u2716 Error" })
        : note ? h("span", { class: "tok-flag", text: "\u2139 Note" }) : null));
  });
  return row;
}

export const tokens = {
  body: $("tokens-body"),
  entry: ".tok-line:not(.more)",
  list: new LazyList($("tokens-body"), { onFill: marked }),
  lines: new Map(),
  first: new Int32Array(0), // each statement's first piece
  draw(s) {
    const statements = s.answer.statements;
    const err = s.answer.error;
    const noted = new Map(); // "line token" -> the notes' texts
    for (const n of s.answer.notes || []) {
      if (n.line === null || n.token === null || n.line === undefined || n.token === undefined) continue;
      const k = `${n.line} ${n.token}`;
      noted.set(k, (noted.has(k) ? noted.get(k) + "; " : "") + n.text);
    }
    let count = 0;
    for (const st of statements) count += st.tokens.length;
    const cut = statementPieces(statements, (st) => st.tokens);
    this.first = cut.first;
    this.lines = indexOfLines(statements);
    this.list.set(this.body, cut.pieces, {
      render: (p) => tokenPiece(p, err, noted),
      weight: (p) => 1 + p.to - p.from,
      estimate: (p) => 34 + 25 * Math.floor((p.to - p.from) / 4),
    });
    if (!statements.length) this.body.append(h("p", { class: "empty", text: "No tokens." }));
    firstStop(this.body, this.entry);
    $("tokens-meta").textContent = `${plural(count, "token")} on ${plural(statements.length, "line")}`;
  },
  find(n) {
    const k = this.lines.get(n);
    return k === undefined ? null : this.list.element(this.first[k]);
  },
};

const valuesTable = $("values-rows");
const STEP_HEIGHT = 27; // a step's row, an estimate for the blocks out of view
const VALUE_HEIGHT = 26; // a row of the table of final values
const notRun = $("not-run");

export const values = {
  body: $("steps"),
  entry: "li",
  scroller: $("values").querySelector(".panel-body"), // the steps scroll with the table
  list: new LazyList($("values").querySelector(".panel-body"), { onFill: marked }),
  table: new LazyList($("values").querySelector(".panel-body")),
  lines: new Map(),
  find(n) {
    const i = this.lines.get(n);
    return i === undefined ? null : this.list.element(i);
  },
  draw(s) {
    const data = s.answer;
    const partial = data.ran && data.ran_up_to !== null && data.ran_up_to !== undefined;
    notRun.hidden = data.ran && !partial;
    notRun.textContent = partial
      ? `Ran the statements before line ${data.ran_up_to}, where sumc stopped; the later ones did not run.`
      : data.ran ? "" : "Not run: " + (data.why_not_run || "no reason given");
    // The table of final values is drawn as the steps are: a source may have thousands
    // of variables. Its caption and head stay.
    this.table.set(valuesTable, data.values, {
      render: (v, i) => h("tr", {},
        h("td", { class: "slot", text: `[rbp-${8 * (i + 1)}]` }),
        h("td", { class: "name" }, visible(v.name)),
        h("td", { class: "value num", text: v.value })),
      weight: () => 1,
      estimate: () => VALUE_HEIGHT,
      keep: 2,
    });
    if (!data.values.length) {
      valuesTable.append(h("tbody", {}, h("tr", {}, h("td", { colspan: "3", class: "empty",
        text: data.ran ? "No variables." : "No values: the code did not run." }))));
    }
    this.lines = indexOfLines(data.steps);
    this.list.set(this.body, data.steps, {
      render: (st) => h("li", { class: hue(st.line), line: st.line, tabindex: "-1",
        "aria-label": `${st.line === null ? "line ?" : "line " + st.line}: ${st.name} = ${st.value}` },
        h("span", { class: "ln", text: st.line === null ? "?" : String(st.line) }),
        h("span", { class: "nm" }, visible(st.name)),
        h("span", { class: "eq", text: "=" }),
        h("span", { class: "val num", text: st.value })),
      weight: () => 1,
      estimate: () => STEP_HEIGHT,
      extra: { role: "none" },
    });
    firstStop(this.body, this.entry);
    $("values-meta").textContent = data.ran ? plural(data.values.length, "variable") : "not run";
  },
};

const outputText = $("output-text");
const programText = $("program-text");
const programNone = $("program-none");

// The Output panel shows sumc's output or the complete program; Copy and Download take
// the one shown.
const views = {
  output: { tab: $("tab-output"), body: $("output-body"), full: () => "", file: "sumc-output.txt", what: "sumc's output" },
  program: { tab: $("tab-program"), body: $("program-body"), full: () => "", file: "program.asm", what: "program.asm" },
};
let view = "output";

function choose(name, focus) {
  view = name;
  for (const [k, v] of Object.entries(views)) {
    const on = k === name;
    v.tab.setAttribute("aria-selected", String(on));
    v.tab.tabIndex = on ? 0 : -1;
    v.body.hidden = !on;
  }
  const v = views[name];
  if (focus) v.tab.focus();
  $("copy").title = `Copy ${v.what}`;
  $("download").title = `Download ${v.file}`;
  const none = name === "program" && programNone.hidden === false;
  $("copy").setAttribute("aria-disabled", String(none));
  $("download").setAttribute("aria-disabled", String(none));
}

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

const showing = new Map(); // pre -> its LazyList

function showPieces(pre, pieces) {
  // A text node lays out cheaply: some thousands of lines are drawn at once.
  if (!showing.has(pre)) showing.set(pre, new LazyList(pre.parentElement, { whole: 25 }));
  const list = showing.get(pre);
  list.set(pre, pieces, {
    render: (p) => h("span", { class: "piece", text: p.text }),
    weight: () => 100, // a box each
    estimate: (p) => p.lines * TEXT_LINE,
  });
  return list;
}

function showText(pre, text) {
  showPieces(pre, textPieces(text, null, []));
}

// sumc's output into pre, in pieces; the first piece of each part is the one a button of
// the parts bar scrolls to.
let partStart = {}; // part -> the index of its first piece
let outputList = null;

function showParts(pre, pieces) {
  const bar = $("out-parts");
  const all = [];
  partStart = {};
  for (const p of pieces) {
    if (!(p.part in partStart)) partStart[p.part] = all.length;
    textPieces(p.text, p.part, all);
  }
  outputList = showPieces(pre, all);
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

export const output = {
  draw(s) {
    const data = s.answer;
    const pieces = outputPieces(data);
    let text = null; // joined when copied or downloaded
    views.output.full = () => (text === null ? (text = pieces.map((p) => p.text).join("")) : text);
    views.program.full = () => data.program || "";
    const lines = showParts(outputText, pieces);
    $("output-meta").textContent = `status ${data.status === null ? "none" : data.status}, ${plural(lines, "line")}`;
    showText(programText, data.program || "");
    programNone.hidden = data.program !== null && data.program !== undefined;
    programNone.textContent = programNone.hidden ? ""
      : "No program: " + (data.why_not_run || (data.error ? "sumc did not translate the source" : "none was made"));
    choose(view, false);
  },
  wire() {
    $("out-parts").addEventListener("click", (ev) => {
      const b = ev.target.closest("button[data-goto]");
      const span = b && outputList && b.dataset.goto in partStart ? outputList.element(partStart[b.dataset.goto]) : null;
      if (!span) return;
      const box = $("output-body");
      const r = span.getClientRects()[0] || span.getBoundingClientRect();
      const bar = box.querySelector(".out-bar").getBoundingClientRect(); // sticky, over the text
      box.scrollTop += r.top - bar.bottom - 2;
      box.scrollLeft = 0;
    });
    $("out-wrap").addEventListener("change", (ev) => {
      for (const pre of [outputText, programText]) pre.classList.toggle("wrap", ev.target.checked);
    });
    for (const [k, v] of Object.entries(views)) v.tab.addEventListener("click", () => choose(k, false));
    $("tab-output").parentElement.addEventListener("keydown", (ev) => {
      if (!["ArrowLeft", "ArrowRight", "Home", "End"].includes(ev.key)) return;
      ev.preventDefault();
      const next = ev.key === "Home" ? "output" : ev.key === "End" ? "program" : view === "output" ? "program" : "output";
      choose(next, true);
    });
    const copy = $("copy");
    copy.addEventListener("click", async () => {
      if (copy.getAttribute("aria-disabled") === "true") return;
      const v = views[view];
      try {
        await navigator.clipboard.writeText(v.full());
      } catch {
        // Without the clipboard API (no secure context, no permission): a hidden
        // textarea holds the whole text for the copy command.
        const box = h("textarea", { class: "sr", readonly: true, "aria-hidden": "true" });
        box.value = v.full();
        document.body.append(box);
        box.select();
        document.execCommand("copy");
        box.remove();
      }
      copy.textContent = "Copied";
      setTimeout(() => { copy.textContent = "Copy"; }, 1200);
    });
    $("download").addEventListener("click", () => {
      if ($("download").getAttribute("aria-disabled") === "true") return;
      const v = views[view];
      const blob = new Blob([v.full()], { type: "text/plain;charset=utf-8" });
      const url = URL.createObjectURL(blob);
      const a = h("a", { href: url, download: v.file });
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    });
    choose("output", false);
  },
};

const statusBox = $("status");

// The line at the top: what the last answer says, or what went wrong in getting one.
export const status = {
  draw(s) {
    statusBox.textContent = s.status.text + (s.notice ? `. ${s.notice}.` : "");
    const kind = s.notice && !s.status.kind ? "warn" : s.status.kind;
    statusBox.className = "status" + (kind ? " " + kind : "") + (s.pending ? " pending" : "");
  },
};

// What the status line says of an answer that took ms.
export function answerStatus(data, ms) {
  const what = plural(data.statements.length, "statement");
  if (data.error) {
    return { text: data.error.line === null ? "Error: " + data.error.message : `Error on line ${data.error.line}`, kind: "bad" };
  }
  if (!data.ran) return { text: `Translated ${what}, not run (Values says why)`, kind: "warn" };
  return { text: `Translated and ran ${what} in ${Math.round(ms)} ms`, kind: "" };
}

export { memory };
export const FIRST = [values, code];
export const LATER = [tokens, memory, output];
// The panels whose entries stand for source lines: hovering or focusing one highlights
// its line, Enter takes the caret there, and the caret's line scrolls into view.
export const LINKED = [code, tokens, values];
