// sumc's output, written again from the parts of the answer that hold it: the answer
// sends the trace and the statements once, and says how many of the output's parts
// (trace before the dump, dump, trace after it, code) they tell, and what follows.

const HEADER = "---------\nExpr \n---------\n\n";

// The trace lines of blocks from to to, as far as there are blocks.
function traceLines(trace, from, to) {
  to = Math.min(to, trace.address.length);
  if (from >= to) return "";
  const out = new Array(to - from);
  for (let i = from; i < to; i++) out[i - from] = `[MALLOC] INFO new address: ${trace.address[i]} allocated ${trace.size[i]} bytes\n`;
  return out.join("");
}

function dump(statements) {
  // An empty line between two tokens, across statements too; none after the last.
  const kinds = statements.token_kinds;
  const tokens = [];
  for (const flat of statements.tokens) {
    for (let i = 0; i < flat.length; i += 2) {
      tokens.push(`${i ? "" : HEADER}Token ${i >> 1}\ntype = ${kinds[flat[i]]}\nvalue = ${flat[i + 1]}\n`);
    }
  }
  return tokens.join("\n");
}

// The output in its pieces, in order, each {part, text}: part is "trace", "dump",
// "trace-after", "code" or "tail".
export function outputPieces(answer) {
  const o = answer.output;
  const trace = answer.trace;
  const n = trace.address.length;
  const pieces = [];
  if (o.parts > 0) pieces.push({ part: "trace", text: traceLines(trace, 0, o.trace_before) + "\n" });
  if (o.parts > 1) pieces.push({ part: "dump", text: dump(answer.statements) });
  if (o.parts > 2) pieces.push({ part: "trace-after", text: traceLines(trace, o.trace_before, n) });
  if (o.parts > 3) pieces.push({ part: "code", text: answer.statements.code.map((c) => c.map((l) => l + "\n").join("")).join("") });
  pieces.push({ part: "tail", text: o.tail });
  return pieces;
}
