// The explore page: the editor's text goes to sumc-explore, its answer into the state,
// and every region is drawn from the state.

import { lineOf, roving } from "./dom.js";
import * as editor from "./editor.js";
import * as highlight from "./highlight.js";
import { FIRST, LATER, LINKED, answerStatus, code, output, memory, status } from "./panels.js";
import { state, update, watch } from "./state.js";
import { runner } from "./requests.js";
import * as share from "./share.js";
import * as stepping from "./stepping.js";

function drawAnswer() {
  const data = state.answer;
  for (const p of FIRST) p.draw(state);
  stepping.draw(state);
  editor.drawError(state);
  editor.draw(state);
  // The larger regions follow once the values are shown, each in a task of its own so
  // that a key pressed meanwhile waits for one region at most.
  const later = [...LATER];
  const next = () => {
    if (state.answer !== data) return;
    if (later.length) {
      later.shift().draw(state);
      setTimeout(next, 0);
      return;
    }
    highlight.refresh();
    document.documentElement.dataset.answer = String(state.answerNumber);
  };
  requestAnimationFrame(() => setTimeout(next, 0));
}

watch(["text"], () => editor.draw(state));
watch(["answer"], drawAnswer);
watch(["step"], (changed) => {
  if (!changed.has("answer")) stepping.draw(state);
  share.keep(state.text, state.step);
});
watch(["status", "pending", "notice"], () => status.draw(state));
watch(["caretLine"], () => highlight.apply(true));
watch(["hoverLine", "focusLine"], () => highlight.apply(false));

const runs = runner({
  source: () => state.text,
  onAnswer: (data, number, ms) => update({
    answer: data, answerNumber: number, ms, status: answerStatus(data, ms), pending: false,
  }),
  onStatus: (text, kind) => update({ status: { text, kind }, pending: false }),
  onPending: () => update({ pending: true }),
});

editor.wire(() => {
  update({ notice: null });
  share.keep(state.text, state.step);
  runs.schedule();
}, stepping.runToLine, () => stepping.markLine(state));

for (const p of LINKED) {
  const body = p.body;
  body.addEventListener("mouseover", (ev) => update({ hoverLine: lineOf(ev.target) }));
  body.addEventListener("mouseleave", () => update({ hoverLine: null }));
  body.addEventListener("focusin", (ev) => update({ focusLine: lineOf(ev.target) }));
  body.addEventListener("focusout", () => update({ focusLine: null }));
  roving(body, p.entry, (item) => {
    const n = Number(item.dataset.line);
    if (n) editor.placeCaret(n);
  });
  highlight.follow(p.scroller || body, (n) => p.find(n));
}
code.wire();
memory.wire();
output.wire();
stepping.wire();

// Opens the work an address or this browser kept, and runs it.
async function open(example) {
  const work = await share.restore(example);
  editor.setText(work.text);
  if (work.step !== null) stepping.revealOnNextDraw();
  update({ text: editor.text(), step: work.step, notice: work.notice });
  editor.draw(state);
  share.keep(state.text, state.step);
  runs.send();
}

const example = editor.text();
open(example);
// An address changed by hand to another fragment opens that one.
window.addEventListener("hashchange", () => open(example));
