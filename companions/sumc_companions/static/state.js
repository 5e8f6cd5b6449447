import { build } from "./run.js";

// The page's state in one place. Every change goes through update(), which tells the
// watchers of the fields that changed; the panels are drawn from this state alone.
// Values and trace numbers stay strings: they pass 2^53.

export const state = {
  text: "", // the editor's text
  answer: null, // the answer on screen, as POST /api/run gave it
  answerNumber: 0, // the request it answers
  ms: 0, // that request's round trip
  status: { text: "Starting…", kind: "" },
  notice: null, // said after the status until the next edit (a fragment that could not be read)
  pending: false, // a run is on its way

  caretLine: 1,
  hoverLine: null, // under the mouse, in the editor or a panel
  focusLine: null, // of the panel entry with the focus
  step: null, // the instruction chosen, from 1; null while none was chosen

  // Derived from the answer, for the editor's margins: lines with code, each line's
  // step value, and the error; and the run's steps.
  coded: new Set(),
  stepOf: new Map(),
  error: null,
  run: build(null),
};

export function derive(answer) {
  if (!answer) return { coded: new Set(), stepOf: new Map(), error: null, run: build(null) };
  return {
    run: build(answer),
    coded: new Set(answer.statements.map((s) => s.line).filter((n) => n !== null)),
    stepOf: new Map(answer.steps.map((s) => [s.line, s.value])),
    error: answer.error,
  };
}

// The line the highlight is on: the mouse's, else the focused entry's, else the caret's.
export function currentLine(s = state) {
  if (s.hoverLine !== null) return s.hoverLine;
  if (s.focusLine !== null) return s.focusLine;
  return s.caretLine;
}

const watchers = [];

// fn(changed) runs after every update that changes one of keys; changed is the set of
// every field that update changed. Watchers run in the order they were added.
export function watch(keys, fn) {
  watchers.push({ keys, fn });
}

export function update(patch) {
  const changed = new Set();
  for (const [k, v] of Object.entries(patch)) {
    if (!(k in state)) throw new Error(`no such state: ${k}`);
    if (state[k] === v) continue;
    state[k] = v;
    changed.add(k);
  }
  if (changed.has("answer")) {
    for (const [k, v] of Object.entries(derive(state.answer))) {
      state[k] = v;
      changed.add(k);
    }
  }
  if (!changed.size) return;
  for (const w of watchers) if (w.keys.some((k) => changed.has(k))) w.fn(changed);
}
