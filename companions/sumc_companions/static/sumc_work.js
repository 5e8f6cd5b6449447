// sumc's own work, as the answer's "work" tells it step by step: for each step, the
// lines of sumc's output it wrote and the blocks taken up to it, so that the page can
// show the output and the heap as they were right after it.

import { workRows } from "./answer.js";

export const PHASE_TEXT = {
  source: "reading the source", lines: "cutting lines", words: "cutting words",
  expressions: "building expressions", tokens: "classifying tokens", dump: "printing the dump",
  variables: "building the variable table", code: "writing code", error: "stopping",
};

// A variable word's step points at the table's block but writes nothing.
const isSlot = (st) => st.phase === "variables" && st.word !== null;
export const blockOf = (st) => (st.block === undefined || isSlot(st) ? null : st.block);

// {steps, count, from, to, taken}: step i wrote the output's lines from[i] to to[i] (to
// is Infinity for the last message: the rest of the output), and right after it the
// first taken[i] blocks had been taken. null without work.
export function workOf(answer) {
  const steps = answer && answer.work ? workRows(answer.work) : null;
  if (!steps) return null;
  const count = steps.length;
  const from = new Float64Array(count);
  const to = new Float64Array(count);
  const taken = new Int32Array(count);
  let line = 0;
  let blocks = 0;
  steps.forEach((st, i) => {
    let n = 1;
    if (isSlot(st)) n = 0;
    else if (st.phase === "dump") n = 4 + 2 * answer.statements.tokens[st.statement].length; // its tokens flat, kind and value
    else if (st.phase === "error") n = Infinity;
    from[i] = line;
    to[i] = line = line + n;
    const b = blockOf(st);
    if (b !== null) blocks = b + 1;
    taken[i] = blocks;
  });
  return { steps, count, from, to, taken };
}

// The translation's step on screen, from 0; null when none is shown.
export function workAt(s) {
  const w = s.work;
  if (!s.workOpen || !w || !w.count) return null;
  const want = s.workStep === null ? 0 : s.workStep - 1;
  return Math.min(Math.max(want, 0), w.count - 1);
}
