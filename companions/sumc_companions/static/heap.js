import { blockRow } from "./answer.js";

// sumc's heap blocks, as the Memory panel reads them: each block's size and line, and
// each line's blocks as index ranges, from the answer's trace (its columns), the first
// count blocks; row(i) is block i as {address, size, what, line}, made when asked for.

export function heapBlocks(trace, count = trace.address.length) {
  const n = count;
  const sizes = new Float64Array(n); // only for heights: sizes stay far below 2^53
  const lines = new Int32Array(n); // 0 where a block belongs to no line
  const runs = new Map(); // line -> [first, end, first, end, ...]: its blocks, as index ranges
  let small = Infinity;
  let large = 0;
  let total = 0;
  for (let i = 0; i < n; i++) {
    const size = trace.size[i];
    sizes[i] = size;
    total += size;
    if (size < small) small = size;
    if (size > large) large = size;
    const line = trace.line[i] || 0;
    lines[i] = line;
    if (!line) continue;
    const r = runs.get(line);
    if (!r) runs.set(line, [i, i + 1]);
    else if (r[r.length - 1] === i) r[r.length - 1] = i + 1;
    else r.push(i, i + 1);
  }
  const exact = Number.isSafeInteger(total) ? BigInt(total) : trace.size.slice(0, n).reduce((t, b) => t + BigInt(b), 0n);
  const row = (i) => blockRow(trace, i);
  // cols: the chart's columns for the last width drawn, a cache of the chart's.
  return { row, n, sizes, lines, runs, small, large, total: exact, cols: null };
}

export function startOf(b) {
  return (BigInt(b.address) - BigInt(b.size)).toString();
}
