// The Translate stepper: sumc's own work, step by step, as the answer's work tells it.
// Opening it asks the runs for that work; the other regions mark each step's part. Play
// walks on at the speed set and stops at the end or on any key.

import { $, grouped } from "../dom.js";
import { state } from "../state.js";
import { drawStepper, groupStart, wireStepper } from "../stepper.js";
import { PHASE_TEXT, workAt } from "../sumc_work.js";

const open = $("work-open");
const close = $("work-close");
const panel = $("translate");
const grid = panel.parentElement;
const control = $("work-control");
const range = $("work-range");
const pos = $("work-pos");
const says = $("work-says");
const meta = $("work-meta");
const play = $("work-play");
const controls = { control, range, first: $("work-first"), back: $("work-back"), forward: $("work-forward"),
  last: $("work-last"), also: [play] };
const speed = $("work-speed");
const speedText = $("work-speed-text");
// Play's pending step, and when a key last stopped it: that key's own click (Space on
// Pause) must not start it again.
const playing = { timer: 0, keyStop: -1e9 };

function positionText(st, i, count) {
  const where = st.line === null ? "" : `, line ${st.line}`;
  return `step ${grouped(i + 1)} of ${grouped(count)}: ${PHASE_TEXT[st.phase] || st.phase}${where}`;
}

export function draw(s) {
  open.setAttribute("aria-expanded", String(s.workOpen));
  panel.hidden = !s.workOpen;
  grid.classList.toggle("translating", s.workOpen);
  play.setAttribute("aria-pressed", String(s.workPlaying));
  play.textContent = s.workPlaying ? "\u23F8 Pause" : "\u25B6 Play";
  speed.value = String(s.workSpeed);
  speedText.textContent = String(s.workSpeed);
  const w = s.work;
  const i = workAt(s);
  drawStepper(controls, i, w && w.count - 1);
  if (i === null) {
    range.min = range.max = range.value = "1";
    const asked = s.answer && "work" in s.answer;
    const why = !s.workOpen ? "" : !asked ? "Asking sumc-explore for sumc's work…"
      : "sumc's output does not tell its work: it is not laid out as this sumc lays it out.";
    range.setAttribute("aria-valuetext", why || "closed");
    pos.textContent = why;
    says.textContent = "";
    meta.textContent = "";
    return;
  }
  const st = w.steps[i];
  range.max = String(w.count);
  range.value = String(i + 1);
  const where = positionText(st, i, w.count);
  pos.textContent = where;
  range.setAttribute("aria-valuetext", where);
  says.textContent = st.says;
  meta.textContent = `${grouped(w.taken[i])} of ${grouped(s.blocks.n)} blocks taken`;
}

function stop(actions) {
  clearTimeout(playing.timer);
  playing.timer = 0;
  if (state.workPlaying) actions.set({ workPlaying: false });
}

function tick(actions) {
  playing.timer = 0;
  const i = workAt(state);
  if (!state.workPlaying || i === null || i >= state.work.count - 1) {
    stop(actions);
    return;
  }
  actions.goWork(i + 1);
  playing.timer = setTimeout(() => tick(actions), 1000 / state.workSpeed);
}

export function wire(actions) {
  open.addEventListener("click", () => actions.openWork(!state.workOpen));
  close.addEventListener("click", () => {
    actions.openWork(false);
    open.focus();
  });
  // Page Up and Down go to the first step of the phase shown, else of the one before; of
  // the next one, else the last.
  const samePhase = (a, b) => state.work.steps[a].phase === state.work.steps[b].phase;
  wireStepper(controls, {
    at: () => workAt(state),
    end: () => state.work.count - 1,
    page: (i, dir) => groupStart(state.work.count, samePhase, i, dir),
    go: actions.goWork,
    slider: (v) => v - 1,
    skip: (ev) => ev.target === speed,
  });
  // Any key stops Play; the key then does what it does.
  document.addEventListener("keydown", () => {
    if (!state.workPlaying) return;
    playing.keyStop = performance.now();
    stop(actions);
  }, true);
  play.addEventListener("click", (ev) => {
    if (state.workPlaying) {
      stop(actions);
      return;
    }
    const i = workAt(state);
    if (i === null || (ev.detail === 0 && performance.now() - playing.keyStop < 1000)) return;
    if (i >= state.work.count - 1) actions.goWork(0);
    actions.set({ workPlaying: true });
    playing.timer = setTimeout(() => tick(actions), 1000 / state.workSpeed);
  });
  speed.addEventListener("input", () => actions.set({ workSpeed: Number(speed.value) }));
}
