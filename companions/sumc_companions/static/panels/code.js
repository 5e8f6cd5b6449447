// The Code panel: each statement's instructions, the step's instruction marked, and a
// one-line explanation of every mnemonic and [rbp-N] on hover and on focus; on request
// each instruction's bytes, taken apart field by field on hover and on focus.

import { $, firstStop, h, linkLines, plural, shownText, visible } from "../dom.js";
import { markLine, revealSoon, revealTop } from "../highlight.js";
import { LazyList } from "../lazy.js";
import { address, fieldsOf, pairs } from "../machine.js";
import { lineLabel, pieceClass, ROWS } from "../pieces.js";
import { EXPLAIN, slotOf } from "../run.js";
import { currentLine, currentStep, state } from "../state.js";
import { workAt } from "../sumc_work.js";

const body = $("code-body");
const entry = ".stmt:not(.more)"; // the entries that stand for a source line, one Tab stop for them all
const list = new LazyList(body, { onFill: (box) => markLine(box, currentLine(state)) });
const marked = { li: null, work: null }; // the step's instruction, and the translation's, as marked

export const scroller = body;

// An instruction as the Code panel shows it: the mnemonic and every [rbp-N] carry a
// one-line explanation, shown on hover and on focus, and so do its bytes (hexadecimal)
// when they are shown.
function instruction(ins, bytes) {
  const li = h("li", {});
  if (bytes !== undefined) {
    li.append(h("span", { class: "bytes", "data-tip": "bytes", "data-bytes": bytes, tabindex: "-1", text: pairs(bytes) }));
  }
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

function statementPiece(p, ran) {
  const st = p.st;
  const ol = h("ol", { class: "insns" });
  const done = st.rax ? st.rax.length : 0;
  const bytes = state.codeBytes && st.bytes ? st.bytes : null;
  for (let j = p.from; j < p.to; j++) {
    const li = instruction(st.code[j], bytes ? bytes[j] : undefined);
    if (bytes) li.dataset.address = String(st.address[j]);
    if (ran && j >= done) li.classList.add("unrun");
    ol.append(li);
  }
  const label = p.more ? `${lineLabel(st, p)}, instructions ${p.from + 1} to ${p.to}` : `${lineLabel(st, p)}: ${shownText(st.text)}`;
  return h("div", { class: pieceClass("stmt", p), line: st.line, "aria-label": label, tabindex: "-1" },
    p.more ? null : h("div", { class: "stmt-head" },
      h("span", { class: "ln", text: st.line === null ? "?" : String(st.line) }),
      h("code", { class: "stmt-src" }, visible(st.text))),
    st.code.length ? ol : h("div", { class: "insns none", text: "no code" }));
}

// The element of line n's statement, drawn if it was not.
export function find(s, n) {
  const k = s.statementOfLine.get(n);
  return k === undefined ? null : list.element(s.codeCut.first[k]);
}

// The element of step i's instruction (from 0), drawn if it was not.
function stepElement(s, i) {
  const { stepAt } = s.codeCut;
  if (i < 0 || i >= stepAt.statement.length) return null;
  const k = stepAt.statement[i];
  return instructionElement(s, k, i - stepAt.first[k]);
}

// The element of instruction j of statement k, drawn if it was not.
function instructionElement(s, k, j) {
  const el = list.element(s.codeCut.first[k] + Math.floor(j / ROWS));
  const ol = el && el.querySelector("ol.insns");
  return ol ? ol.children[j % ROWS] || null : null;
}

function drawAnswer(s) {
  const statements = s.statements;
  let count = 0;
  let size = 0; // the bytes of the code that was built
  for (const st of statements) {
    count += st.code.length;
    if (st.bytes) for (const b of st.bytes) size += b.length / 2;
  }
  const ran = s.answer.ran;
  list.set(body, s.codeCut.pieces, {
    render: (p) => statementPiece(p, ran),
    weight: (p) => 1 + p.to - p.from,
    estimate: (p) => (p.more ? 10 : 36) + 20 * Math.max(1, p.to - p.from),
  });
  if (!statements.length) body.append(h("p", { class: "empty", text: "No statement was translated." }));
  firstStop(body, entry);
  body.classList.toggle("with-bytes", s.codeBytes);
  $("code-meta").textContent = plural(count, "instruction") + (s.answer.forms ? ", " + plural(size, "byte") : "");
}

// The step's instruction marked; in view when the user moved the step. Reads the layout
// before it changes anything.
function drawStep(s) {
  const p = currentStep(s);
  const li = p ? stepElement(s, p - 1) : null;
  const top = s.reveal && li ? revealTop(body, li) : null;
  if (marked.li && marked.li.getAttribute("aria-current") === "step") marked.li.removeAttribute("aria-current");
  marked.li = li;
  if (li) li.setAttribute("aria-current", "step");
  if (top !== null) body.scrollTop = top;
}

// The instruction the translation's step wrote, marked and brought into view.
function drawWork(s) {
  const i = workAt(s);
  const st = i === null ? null : s.work.steps[i];
  const li = st && st.instruction !== undefined ? instructionElement(s, st.statement, st.instruction) : null;
  if (marked.work) marked.work.classList.remove("at-work");
  marked.work = li;
  if (li) li.classList.add("at-work");
  if (li && s.workReveal) revealSoon(body, li);
}

export function draw(s, changed) {
  if (s.answer && (changed.has("answer") || changed.has("codeBytes"))) drawAnswer(s);
  bytesBox.checked = s.codeBytes;
  drawStep(s);
  drawWork(s);
}

const bytesBox = $("code-bytes");

// The tooltip of an instruction's bytes: each field's bytes in its own colour, its name
// and what it means, one line each.
function fieldsTip(e) {
  const hex = e.dataset.bytes;
  const at = e.closest("li").dataset.address;
  const head = h("div", { class: "tip-head", text: `${hex.length / 2} bytes at ${address(Number(at))}` });
  const fields = fieldsOf(state.answer.forms, hex);
  if (!fields) return [head, h("div", { text: `${pairs(hex)}: bytes of no form the decoder knows` })];
  return [head, ...fields.map((f) => h("div", { class: "field" },
    h("span", { class: "fbytes f-" + f.name, text: f.bytes }), " ",
    h("span", { class: "fname", text: f.name }), " ", f.meaning))];
}

export function wire(actions) {
  linkLines(body, entry, actions);
  const tip = $("code-tip");
  const panel = $("code");
  const shown = { for: null }; // the element the tooltip explains
  bytesBox.addEventListener("change", () => actions.showBytes(bytesBox.checked));
  const text = (e) => {
    if (e.dataset.tip === "bytes") return { parts: fieldsTip(e) };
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
    else if (t.parts) tip.append(...t.parts);
    else tip.textContent = t;
    tip.hidden = false;
    // Inside the panel, whole, below the element or else above it, never over it.
    const p = panel.getBoundingClientRect();
    const r = e.getBoundingClientRect();
    const w = tip.offsetWidth;
    const th = tip.offsetHeight;
    const x = Math.min(Math.max(r.left - p.left, 6), Math.max(6, p.width - w - 6));
    const below = r.bottom - p.top + 3;
    const above = r.top - p.top - th - 3;
    const y = below + th <= p.height - 2 ? below : above >= 2 ? above : Math.max(2, p.height - th - 2);
    tip.style.left = x + "px";
    tip.style.top = y + "px";
    shown.for = e;
  };
  const hide = () => {
    tip.hidden = true;
    shown.for = null;
  };
  body.addEventListener("mouseover", (ev) => {
    const e = ev.target.closest("[data-tip]");
    if (e) show(e);
    else if (shown.for && shown.for !== document.activeElement) hide();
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
    if (!shown.for) return;
    const b = body.getBoundingClientRect();
    const r = shown.for.getBoundingClientRect();
    if (r.bottom < b.top || r.top > b.bottom) hide();
    else show(shown.for);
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
    const first = () => (stmt.classList.contains("more") && find(state, Number(stmt.dataset.line))) || stmt;
    if (ev.key === "ArrowRight" || (ev.key === "ArrowLeft" && k >= 0)) {
      ev.preventDefault();
      ev.stopPropagation();
      const next = ev.key === "ArrowRight" ? parts[k + 1] : (k === 0 ? first() : parts[k - 1]);
      if (next) next.focus();
    } else if (k >= 0 && ["ArrowUp", "ArrowDown", "Home", "End", "Enter"].includes(ev.key)) {
      first().focus(); // the statements' own keys go on from it
    }
  }, true);
}
