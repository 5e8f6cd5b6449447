// The Translate stepper: sumc's own work, step by step, as the answer's work tells it.
// Opening it asks the runs for that work; the other regions mark each step's part. Play
// walks on at the speed set and stops at the end or on any key.

import { $ } from "../dom.js";
import { state } from "../state.js";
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
const first = $("work-first");
const back = $("work-back");
const forward = $("work-forward");
const last = $("work-last");
const play = $("work-play");
const speed = $("work-speed");
const speedText = $("work-speed-text");
// Play's pending step, and when a key last stopped it: that key's own click (Space on
// Pause) must not start it again.
const playing = { timer: 0, keyStop: -1e9 };

const fmt = (n) => n.toLocaleString("en-US");

function positionText(st, i, count) {
  const where = st.line === null ? "" : `, line ${st.line}`;
  return `step ${fmt(i + 1)} of ${fmt(count)}: ${PHASE_TEXT[st.phase] || st.phase}${where}`;
}

function setDisabled(off) {
  range.disabled = off;
  for (const b of [first, back, forward, last, play]) b.disabled = off;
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
  if (i === null) {
    setDisabled(true);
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
  setDisabled(false);
  const st = w.steps[i];
  range.max = String(w.count);
  range.value = String(i + 1);
  const where = positionText(st, i, w.count);
  pos.textContent = where;
  range.setAttribute("aria-valuetext", where);
  first.setAttribute("aria-disabled", String(i === 0));
  back.setAttribute("aria-disabled", String(i === 0));
  forward.setAttribute("aria-disabled", String(i === w.count - 1));
  last.setAttribute("aria-disabled", String(i === w.count - 1));
  says.textContent = st.says;
  meta.textContent = `${fmt(w.taken[i])} of ${fmt(s.blocks.n)} blocks taken`;
}

// The first step of the phase before (-1) or after (+1) the one of step i.
function phaseStart(steps, i, dir) {
  const same = (a, b) => steps[a].phase === steps[b].phase;
  let j = i;
  while (j > 0 && same(j - 1, i)) j--;
  if (dir < 0) {
    if (j < i || j === 0) return j;
    const p = j - 1;
    while (j > 0 && same(j - 1, p)) j--;
    return j;
  }
  j = i;
  while (j < steps.length - 1 && same(j, i)) j++;
  return j;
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
  control.addEventListener("keydown", (ev) => {
    const w = state.work;
    const i = workAt(state);
    if (i === null || ev.altKey || ev.ctrlKey || ev.metaKey || ev.target === speed) return;
    let j = null;
    if (ev.key === "ArrowLeft" || ev.key === "ArrowDown") j = i - 1;
    else if (ev.key === "ArrowRight" || ev.key === "ArrowUp") j = i + 1;
    else if (ev.key === "Home") j = 0;
    else if (ev.key === "End") j = w.count - 1;
    else if (ev.key === "PageUp") j = phaseStart(w.steps, i, -1);
    else if (ev.key === "PageDown") j = phaseStart(w.steps, i, 1);
    if (j === null) return;
    ev.preventDefault();
    actions.goWork(j);
  });
  // Any key stops Play; the key then does what it does.
  document.addEventListener("keydown", () => {
    if (!state.workPlaying) return;
    playing.keyStop = performance.now();
    stop(actions);
  }, true);
  range.addEventListener("input", () => actions.goWork(Number(range.value) - 1));
  const press = (b, to) => b.addEventListener("click", () => {
    const i = workAt(state);
    if (i !== null) actions.goWork(to(i, state.work));
  });
  press(first, () => 0);
  press(back, (i) => i - 1);
  press(forward, (i) => i + 1);
  press(last, (i, w) => w.count - 1);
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
