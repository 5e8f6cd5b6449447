// A statement of more than ROWS instructions or tokens is drawn in pieces of that many,
// each an item of its list, so that the rows of one long line too are drawn as they come
// into view. The first piece is the line's entry; the others follow it as "more".

import { hue } from "./dom.js";

export const ROWS = 100;

// The pieces of every statement, {st, from, to, more, split}, and each statement's first.
export function statementPieces(statements, rows) {
  const pieces = [];
  const first = new Int32Array(statements.length);
  statements.forEach((st, k) => {
    first[k] = pieces.length;
    const n = rows(st).length;
    for (let at = 0; at === 0 || at < n; at += ROWS) {
      pieces.push({ st, from: at, to: Math.min(n, at + ROWS), more: at > 0, split: at + ROWS < n });
    }
  });
  return { pieces, first };
}

// The index of the first item of each line, for the lists whose items stand for lines.
export function indexOfLines(items) {
  const at = new Map();
  items.forEach((st, i) => {
    if (st.line !== null && !at.has(st.line)) at.set(st.line, i);
  });
  return at;
}

export const pieceClass = (base, p) => base + " " + hue(p.st.line) + (p.more ? " more" : "") + (p.split ? " split" : "");
export const lineLabel = (st, p) => (st.line === null ? "line ?" : `line ${st.line}`) + (p.more ? ", continued" : "");
