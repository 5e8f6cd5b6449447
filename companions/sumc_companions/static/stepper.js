// The controls a stepper is moved by, the run's and the translation's alike: the buttons
// First, Back, Forward and Last, the slider, and the keys on any of them: Left or Down and
// Right or Up a step, Home and End the ends, Page Up and Page Down a group (a statement, a
// phase) back or on. A position counts from 0; the slider shows it as the stepper counts.

// The first of n items in the group before (dir -1) or after (+1) the group of item i,
// same(a, b) telling whether two items are of one group. Back from within a group, its own
// first; on from the last group, the last item.
export function groupStart(n, same, i, dir) {
  let j = i;
  while (j > 0 && same(j - 1, i)) j--;
  if (dir < 0) {
    if (j < i || j === 0) return j;
    const before = j - 1;
    while (j > 0 && same(j - 1, before)) j--;
    return j;
  }
  j = i;
  while (j < n - 1 && same(j, i)) j++;
  return j;
}

// The controls el = { control, range, first, back, forward, last, also: [more buttons] }
// moved by the user: at() the position shown, null when there is none; end() the last;
// page(p, dir) where Page Up (-1) or Page Down (+1) goes from p; go(p) moves, within the
// ends; slider(v) the position of the slider's value v; skip(ev) a key left to its target.
export function wireStepper(el, { at, end, page, go, slider, skip = () => false }) {
  el.control.addEventListener("keydown", (ev) => {
    const p = at();
    if (p === null || ev.altKey || ev.ctrlKey || ev.metaKey || skip(ev)) return;
    let to = null;
    if (ev.key === "ArrowLeft" || ev.key === "ArrowDown") to = p - 1;
    else if (ev.key === "ArrowRight" || ev.key === "ArrowUp") to = p + 1;
    else if (ev.key === "Home") to = 0;
    else if (ev.key === "End") to = end();
    else if (ev.key === "PageUp" || ev.key === "PageDown") to = page(p, ev.key === "PageUp" ? -1 : 1);
    if (to === null) return;
    ev.preventDefault();
    go(to);
  });
  el.range.addEventListener("input", () => go(slider(Number(el.range.value))));
  const press = (b, to) => b.addEventListener("click", () => {
    const p = at();
    if (p !== null) go(to(p));
  });
  press(el.first, () => 0);
  press(el.back, (p) => p - 1);
  press(el.forward, (p) => p + 1);
  press(el.last, () => end());
}

// The controls drawn at position p of 0 to last, or off (p null): the slider and every
// button disabled, or the buttons toward an end that is reached marked so.
export function drawStepper(el, p, last) {
  const off = p === null;
  el.range.disabled = off;
  for (const b of [el.first, el.back, el.forward, el.last, ...(el.also || [])]) b.disabled = off;
  if (off) return;
  for (const b of [el.first, el.back]) b.setAttribute("aria-disabled", String(p === 0));
  for (const b of [el.forward, el.last]) b.setAttribute("aria-disabled", String(p === last));
}
