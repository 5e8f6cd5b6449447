import { resultRows, statementRows, valueRows } from "./answer.js";
import { heapBlocks } from "./heap.js";
import { indexOfLines, statementPieces } from "./pieces.js";
import { build } from "./run.js";
import { workOf } from "./sumc_work.js";

// The page's state in one place. Every change goes through update(), which tells the
// watchers of the fields that changed; the panels are drawn from this state alone.
// Values stay strings: they pass 2^53 (the trace's addresses and sizes, below 2^47, are numbers).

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

  // The run's step chosen: the number of its instructions done, 0 before the first; null
  // while none was chosen, which shows 0.
  step: null,
  reveal: false, // the next drawing of the step brings it into view (the user moved it)
  stepNote: null, // why the last "run to a line" went nowhere

  outputTab: "output", // what the Output panel shows: "output" or "program"
  outputWrap: false, // Output wraps its long lines
  base: "dec", // numbers in Values, Registers and Stack: "dec" or "hex"
  codeBytes: false, // Code shows each instruction's bytes
  memoryPage: 0, // the Memory table's page
  memoryBlock: null, // the block under the mouse or with the focus, by index
  wide: null, // the panel widened to the whole page, by its data-panel name

  workOpen: false, // the Translate stepper is open: the runs ask for sumc's work
  workStep: null, // the translation's step chosen, from 1; null while none was chosen
  workReveal: false, // the next drawing of that step brings it into view
  workPlaying: false, // Play walks through the translation
  workSpeed: 4, // steps a second while playing

  // Everything derived from the answer, built once per answer by derive().
  ...derive(null),
};

// What the panels read from an answer, built once when it comes: the run's steps, the
// lines with code and each line's value (for the editor's margins), the error, the notes
// by line and by word, each line's first statement, the Code and Tokens lists' pieces
// (Code's also index each step's statement). Memory's blocks are built once per answer
// too, when first read (below).
function derive(answer) {
  const statements = statementRows(answer);
  const values = valueRows(answer);
  const results = resultRows(statements);
  const notes = new Map(); // line -> [note], in source order
  const wordNotes = new Map(); // "line token" -> the notes' texts joined
  for (const n of (answer && answer.notes) || []) {
    if (n.line === null || n.line === undefined) continue;
    if (!notes.has(n.line)) notes.set(n.line, []);
    notes.get(n.line).push(n);
    if (n.token === null || n.token === undefined) continue;
    const k = `${n.line} ${n.token}`;
    wordNotes.set(k, (wordNotes.has(k) ? wordNotes.get(k) + "; " : "") + n.text);
  }
  const codeCut = statementPieces(statements, (st) => st.code);
  return {
    statements, // the answer's statements, values and results as rows
    values,
    results,
    run: build(answer, statements, values),
    coded: new Set(statements.map((s) => s.line).filter((n) => n !== null)),
    stepOf: new Map(results.map((s) => [s.line, s.value])),
    error: answer ? answer.error : null,
    notes,
    wordNotes,
    statementOfLine: indexOfLines(statements),
    resultOfLine: indexOfLines(results), // Values' list of each statement's result
    codeCut: { ...codeCut, stepAt: stepIndex(statements) },
    tokenCut: statementPieces(statements, (st) => st.tokens),
    work: workOf(answer), // sumc's own work, when the answer holds it
  };
}

// Each step's statement and each statement's first step, for Code's mark of the step.
function stepIndex(statements) {
  let steps = 0;
  for (const st of statements) steps += st.rax ? Math.min(st.rax.length, st.code.length) : 0;
  const statement = new Int32Array(steps);
  const first = new Int32Array(statements.length);
  let i = 0;
  statements.forEach((st, k) => {
    first[k] = i;
    const ran = st.rax ? Math.min(st.rax.length, st.code.length) : 0;
    for (let j = 0; j < ran; j++) statement[i++] = k;
  });
  return { statement, first };
}

// The line the highlight is on: the mouse's, else the focused entry's, else the caret's.
export function currentLine(s = state) {
  if (s.hoverLine !== null) return s.hoverLine;
  if (s.focusLine !== null) return s.focusLine;
  return s.caretLine;
}

// The run's step on screen, the number of its instructions done: the chosen one within the
// run, 0 (before the first) when none is; null when there is no run to step through. The
// instruction it stands after is the step less one.
export function currentStep(s = state) {
  const run = s.run;
  if (!run.count) return null;
  return Math.min(Math.max(s.step === null ? 0 : s.step, 0), run.count);
}

// Memory's blocks, built when first read: Memory is drawn a frame after the values, and
// the answer's first task, which draws them, need not wait for a pass over the trace.
const heap = { answer: undefined, blocks: null };
Object.defineProperty(state, "blocks", {
  enumerable: true,
  get() {
    if (heap.answer !== state.answer) {
      heap.answer = state.answer;
      heap.blocks = heapBlocks(state.answer ? state.answer.trace : { address: [], size: [], what: [], line: [], kinds: [] });
    }
    return heap.blocks;
  },
});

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
