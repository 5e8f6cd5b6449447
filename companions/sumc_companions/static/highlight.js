// The highlight: every element of the current line, in every region, is marked
// aria-current; the regions that follow it scroll it into view when the caret moves.

import { currentLine, state } from "./state.js";

let applied; // the line marked now; undefined after a redraw
const followers = []; // [scrolling container, the entry of a line]

// container scrolls to its entry of the current line, find(n), when the caret moves.
export function follow(container, find) {
  followers.push([container, find]);
}

// The scrollTop that shows target in container, scrolling it as little as it can; null
// when target shows already. Reads only, so that a caller can read before it writes.
export function revealTop(container, target) {
  const c = container.getBoundingClientRect();
  const t = target.getBoundingClientRect();
  if (t.top < c.top) return container.scrollTop + t.top - c.top - 6;
  if (t.bottom > c.bottom) return container.scrollTop + Math.min(t.bottom - c.bottom + 6, t.top - c.top - 6);
  return null;
}

// Scrolls container just enough to show target.
export function reveal(container, target) {
  const top = revealTop(container, target);
  if (top !== null) container.scrollTop = top;
}

export function apply(scroll) {
  const n = currentLine(state);
  if (n === applied) return;
  applied = n;
  for (const e of document.querySelectorAll('[aria-current="true"]')) e.removeAttribute("aria-current");
  for (const e of document.querySelectorAll(`[data-line="${n}"]`)) e.setAttribute("aria-current", "true");
  if (!scroll) return;
  for (const [body, find] of followers) {
    const t = find(n);
    if (t) reveal(body, t);
  }
}

// Marks the current line again after a region was drawn anew.
export function refresh() {
  applied = undefined;
  apply(false);
}
