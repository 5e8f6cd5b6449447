// The highlight: every element of the current line, in every region, is marked
// aria-current; the regions whose entries stand for lines scroll it into view when the
// caret moves.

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
function reveal(container, target) {
  const top = revealTop(container, target);
  if (top !== null) container.scrollTop = top;
}

// Scrolls container to show target in the next frame, after this task's writes: reading the
// layout at once, after another region's writes, would lay the whole page out each time.
export function revealSoon(container, target) {
  requestAnimationFrame(() => {
    if (target.isConnected) reveal(container, target);
  });
}

// Marks line n's elements within root, as a list does with the rows it has just drawn.
export function markLine(root, n) {
  for (const e of root.querySelectorAll(`[data-line="${n}"]`)) e.setAttribute("aria-current", "true");
}

// The page's highlight: apply(n) moves it to line n; after a redraw, refresh(n) marks it
// again. follows: [{scroller, find(n)}], the regions brought to line n by apply(n, true).
export function highlighter(follows) {
  let applied; // the line marked now; undefined after a redraw
  function apply(n, scroll) {
    if (n === applied) return;
    applied = n;
    for (const e of document.querySelectorAll('[aria-current="true"]')) e.removeAttribute("aria-current");
    markLine(document, n);
    if (!scroll) return;
    for (const f of follows) {
      const t = f.find(n);
      if (t) reveal(f.scroller, t);
    }
  }
  return {
    apply,
    refresh(n) {
      applied = undefined;
      apply(n, false);
    },
  };
}
