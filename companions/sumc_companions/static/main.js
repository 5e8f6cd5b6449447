// The explore page: the editor's text goes to sumc-explore, its answer into the state,
// and every panel is drawn from the state. This is the one place that wires them: the
// table below says which fields each panel's draw watches and in which order they draw,
// and every panel gets the same actions.

import * as editor from "./editor.js";
import { highlighter } from "./highlight.js";
import * as layout from "./layout.js";
import * as code from "./panels/code.js";
import * as memory from "./panels/memory.js";
import * as numbers from "./panels/numbers.js";
import * as output from "./panels/output.js";
import * as status from "./panels/status.js";
import * as stepping from "./panels/stepping.js";
import * as tokens from "./panels/tokens.js";
import * as translate from "./panels/translate.js";
import * as values from "./panels/values.js";
import { runner } from "./requests.js";
import { stepOfLine } from "./run.js";
import { keeper } from "./share.js";
import { currentLine, state, update, watch } from "./state.js";

// Each part of the page, the fields its draw(s, changed) watches, and when an answer
// comes, whether it is drawn at once ("first", in this order) or a frame later, each in a
// task of its own ("later"), so that the values show without waiting for the larger
// regions and a key pressed meanwhile waits for one region at most.
// The translation's step is marked in every region that shows a part of it.
const WORK = ["workOpen", "workStep"];
const PANELS = [
  { part: layout, watches: ["wide"] },
  { part: values, watches: ["answer", "step", "base"], first: true },
  { part: code, watches: ["answer", "step", "codeBytes", ...WORK], first: true },
  { part: stepping, watches: ["answer", "step", "stepNote", "base"], first: true },
  { part: translate, watches: ["answer", "workPlaying", "workSpeed", ...WORK], first: true },
  { part: editor, watches: ["text", "answer", "step", "hoverLine", ...WORK], first: true },
  { part: tokens, watches: ["answer", ...WORK] },
  { part: memory, watches: ["answer", "memoryPage", "memoryBlock", "caretLine", "hoverLine", "focusLine", ...WORK] },
  { part: output, watches: ["answer", "outputTab", "outputWrap", ...WORK] },
  { part: status, watches: ["status", "pending", "notice"] },
  { part: numbers, watches: ["base"] },
];

// The regions whose entries stand for source lines: the caret's line scrolls into view there.
const FOLLOW = [code, tokens, values].map((p) => ({ scroller: p.scroller, find: (n) => p.find(state, n) }));
const highlight = highlighter(FOLLOW);
const saved = keeper(); // the work kept in the address and this browser

function drawAnswer(changed) {
  const data = state.answer;
  const later = [];
  for (const p of PANELS) {
    if (!p.watches.includes("answer")) continue;
    if (p.first) p.part.draw(state, changed);
    else later.push(p.part);
  }
  const next = () => {
    if (state.answer !== data) return;
    if (later.length) {
      later.shift().draw(state, changed);
      setTimeout(next, 0);
      return;
    }
    highlight.refresh(currentLine(state));
    document.documentElement.dataset.answer = String(state.answerNumber);
  };
  requestAnimationFrame(() => setTimeout(next, 0));
}

watch(PANELS.flatMap((p) => p.watches), (changed) => {
  if (changed.has("answer")) {
    if (state.answer) drawAnswer(changed);
    // The other fields of this update are drawn with the answer.
    for (const p of PANELS) if (!p.watches.includes("answer") && p.watches.some((k) => changed.has(k))) p.part.draw(state, changed);
  } else {
    for (const p of PANELS) if (p.watches.some((k) => changed.has(k))) p.part.draw(state, changed);
  }
  if (state.reveal && state.run.count) update({ reveal: false });
  if (state.workReveal) update({ workReveal: false });
});
// The translation's step is kept while its stepper is open.
const keptWork = () => (state.workOpen ? state.workStep : null);
// The number base and Code's Bytes switch, kept as the address keeps them.
const switches = () => ({ base: state.base, bytes: state.codeBytes });
const keep = () => saved.keep({ text: state.text, step: state.step, work: keptWork(), switches: switches(), wide: state.wide });
watch(["step", "workStep", "workOpen", "base", "codeBytes", "wide"], keep);
// The regions follow the caret's line when the caret alone moved, not while typing.
watch(["caretLine"], (changed) => {
  highlight.apply(currentLine(state), !changed.has("text"));
  update({ memoryPage: memory.pageFollowing(state) });
});
watch(["hoverLine", "focusLine"], () => highlight.apply(currentLine(state), false));

const runs = runner({
  source: () => state.text,
  explain: () => state.workOpen,
  bytes: () => state.codeBytes, // the bytes cost the server a listing: asked for when shown
  onAnswer: (data, number, ms) => update({
    answer: data, answerNumber: number, ms, status: status.answerStatus(data, ms), pending: false,
    memoryPage: 0, memoryBlock: null, stepNote: null, workPlaying: false,
  }),
  onStatus: (text, kind) => update({ status: { text, kind }, pending: false }),
  onPending: () => update({ pending: true }),
});

// Moves to step p of the run (p instructions done), in view.
function goStep(p) {
  const run = state.run;
  if (!run.count) return;
  update({ step: Math.min(Math.max(p, 0), run.count), reveal: true, stepNote: null });
}

// Moves to step i (from 0) of the translation, in view; the run's step stays.
function goWork(i) {
  const w = state.work;
  if (!w || !w.count) return;
  update({ workStep: Math.min(Math.max(i, 0), w.count - 1) + 1, workReveal: true });
}

const actions = {
  set: update, // a panel's own fields
  goWork,
  // Opens the Translate stepper, and asks for sumc's work when the answer lacks it.
  openWork(on) {
    // Closed while widened, it gives the page back to the others.
    update({ workOpen: on, workPlaying: false, wide: !on && state.wide === "translate" ? null : state.wide });
    if (on && !(state.answer && state.answer.work)) runs.send();
  },
  // Shows the instructions' bytes, and asks for them when the answer lacks them.
  showBytes(on) {
    update({ codeBytes: on });
    if (on && state.answer && state.answer.forms === null) runs.send();
  },
  placeCaret: (n) => editor.placeCaret(n),
  hoverLine: (n) => update({ hoverLine: n }),
  focusLine: (n) => update({ focusLine: n }),
  goStep,
  // Runs to line n: its first instruction, else the first of a later line.
  runToLine(n) {
    const run = state.run;
    if (!run.count) {
      update({ stepNote: `Cannot run to line ${n}: ${run.why}.` });
      return;
    }
    const j = stepOfLine(run, n);
    if (j === null) update({ stepNote: `No instruction ran on line ${n} or after it.` });
    else goStep(j + 1);
  },
  chooseTab: (name) => update({ outputTab: name }),
  // Widens panel name to the page, or restores the layout when it is widened.
  widen: (name) => update({ wide: state.wide === name ? null : name }),
  edited() {
    update({ notice: null });
    keep();
    runs.schedule();
  },
};

for (const p of PANELS) p.part.wire(actions);

// Opens the work an address or this browser kept, and runs it. Of two addresses opened
// one after the other, the later is shown, even when the earlier takes longer to read.
const opened = { last: 0 };
async function open(example) {
  const mine = ++opened.last;
  const kept = await saved.restore(example);
  if (mine !== opened.last) return;
  editor.setText(kept.text);
  // Translate is widened only when open: closed, it would fill the page with nothing.
  const shown = kept.wide !== "translate" || kept.work !== null;
  const wide = shown && layout.PANEL_NAMES.includes(kept.wide) ? kept.wide : null;
  update({ text: editor.text(), step: kept.step, wide, notice: kept.notice, reveal: kept.step !== null,
    workOpen: kept.work !== null, workStep: kept.work, workReveal: kept.work !== null,
    base: kept.switches.base, codeBytes: kept.switches.bytes });
  editor.draw(state, new Set(["text"]));
  keep();
  runs.send();
}

const example = editor.text();
open(example);
// An address changed by hand to another fragment opens that one.
window.addEventListener("hashchange", () => open(example));
