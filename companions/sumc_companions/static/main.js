// The explore page: the editor's text goes to sumc-explore, its answer into the state,
// and every region is drawn from the state.

import { lineOf, roving } from "./dom.js";
import * as editor from "./editor.js";
import * as highlight from "./highlight.js";
import { FIRST, LATER, LINKED, answerStatus, output, memory, status } from "./panels.js";
import { state, update, watch } from "./state.js";
import { runner } from "./requests.js";

function drawAnswer() {
  const data = state.answer;
  for (const p of FIRST) p.draw(state);
  editor.drawError(state);
  editor.draw(state);
  // The larger regions follow once the values are drawn.
  requestAnimationFrame(() => setTimeout(() => {
    if (state.answer !== data) return;
    for (const p of LATER) p.draw(state);
    highlight.refresh();
    document.documentElement.dataset.answer = String(state.answerNumber);
  }, 0));
}

watch(["text"], () => editor.draw(state));
watch(["answer"], drawAnswer);
watch(["status", "pending"], () => status.draw(state));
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

editor.wire(() => runs.schedule());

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
  highlight.follow(p.scroller || body, p.entry);
}
memory.wire();
output.wire();

state.text = editor.text();
editor.draw(state);
runs.send();
