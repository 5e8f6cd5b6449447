// The Tokens panel: each line's words as sumc classified them, the word where it stopped
// and the words a note is about marked.

import { $, firstStop, h, linkLines, plural, shownText, visible } from "../dom.js";
import { markLine, revealSoon } from "../highlight.js";
import { LazyList } from "../lazy.js";
import { lineLabel, pieceClass, ROWS } from "../pieces.js";
import { currentLine, state } from "../state.js";
import { workAt } from "../sumc_work.js";

const body = $("tokens-body");
const entry = ".tok-line:not(.more)";
const list = new LazyList(body, { onFill: (box) => markLine(box, currentLine(state)) });
const marked = { work: null }; // the token or the line's tokens of the translation's step

export const scroller = body;

function tokenPiece(p, err, noted) {
  const st = p.st;
  const words = st.tokens.slice(p.from, p.to);
  const row = h("div", { class: pieceClass("tok-line", p), line: st.line, tabindex: "-1",
    "aria-label": `${lineLabel(st, p)}: ${words.map((t) => shownText(t.value) || "(empty)").join(" ")}` },
    p.more ? null : h("span", { class: "ln", text: st.line === null ? "?" : String(st.line) }));
  const bad = err && err.line !== null && err.line === st.line ? err.token : null;
  words.forEach((t, i) => {
    const k = p.from + i;
    const note = noted.get(`${st.line} ${k}`);
    const isErr = bad !== null && bad !== undefined && bad === k;
    const why = [isErr ? `Error: sumc stopped at this word: ${shownText(err.message)}` : null, note ? `Note: ${note}` : null]
      .filter((x) => x).join("; ") || null;
    row.append(h("span", { class: "tok" + (note ? " tok-note" : "") + (isErr ? " tok-err" : ""), line: st.line, "data-k": String(k),
      "aria-description": why, title: why },
      h("span", { class: "tok-type", text: t.type }), h("code", {}, visible(t.value)),
      isErr ? h("span", { class: "tok-flag", text: "\u2716 Error" })
        : note ? h("span", { class: "tok-flag", text: "\u2139 Note" }) : null));
  });
  return row;
}

// The token of the translation's step: a word's, or every token of a dump's line.
function drawWork(s) {
  const i = workAt(s);
  const st = i === null ? null : s.work.steps[i];
  const k = st && st.line !== null ? s.statementOfLine.get(st.line) : undefined;
  let el = null;
  if (k !== undefined && (st.word !== null || st.phase === "dump")) {
    const word = st.word === null ? 0 : st.word;
    const row = list.element(s.tokenCut.first[k] + Math.floor(word / ROWS));
    el = !row ? null : st.word === null ? row : row.querySelector(`.tok[data-k="${word}"]`);
  }
  if (marked.work) marked.work.classList.remove("at-work");
  marked.work = el;
  if (el) el.classList.add("at-work");
  if (el && s.workReveal) revealSoon(body, el);
}

export function draw(s, changed) {
  if (changed.has("answer")) drawAnswer(s);
  drawWork(s);
}

function drawAnswer(s) {
  const statements = s.statements;
  let count = 0;
  for (const st of statements) count += st.tokens.length;
  const { error, wordNotes } = s;
  list.set(body, s.tokenCut.pieces, {
    render: (p) => tokenPiece(p, error, wordNotes),
    weight: (p) => 1 + p.to - p.from,
    estimate: (p) => 34 + 25 * Math.floor((p.to - p.from) / 4),
  });
  if (!statements.length) body.append(h("p", { class: "empty", text: "No tokens." }));
  firstStop(body, entry);
  $("tokens-meta").textContent = `${plural(count, "token")} on ${plural(statements.length, "line")}`;
}

export function find(s, n) {
  const k = s.statementOfLine.get(n);
  return k === undefined ? null : list.element(s.tokenCut.first[k]);
}

export function wire(actions) {
  linkLines(body, entry, actions);
}
