// sumc's output, written again from the parts of the answer that hold it: the answer
// sends the trace and the statements once, and says how many of the output's parts
// (trace before the dump, dump, trace after it, code) they tell, and what follows.

const traceLine = (b) => `[MALLOC] INFO new address: ${b.address} allocated ${b.size} bytes\n`;
const HEADER = "---------\nExpr \n---------\n\n";

function dump(statements) {
  // An empty line between two tokens, across statements too; none after the last.
  const tokens = [];
  for (const st of statements) {
    st.tokens.forEach((t, k) => {
      tokens.push(`${k ? "" : HEADER}Token ${k}\ntype = ${t.type}\nvalue = ${t.value}\n`);
    });
  }
  return tokens.join("\n");
}

// The output in its pieces, in order, each {part, text}: part is "trace", "dump",
// "trace-after", "code" or "tail".
export function outputPieces(answer) {
  const o = answer.output;
  const trace = answer.trace;
  const pieces = [];
  if (o.parts > 0) pieces.push({ part: "trace", text: trace.slice(0, o.trace_before).map(traceLine).join("") + "\n" });
  if (o.parts > 1) pieces.push({ part: "dump", text: dump(answer.statements) });
  if (o.parts > 2) pieces.push({ part: "trace-after", text: trace.slice(o.trace_before).map(traceLine).join("") });
  if (o.parts > 3) pieces.push({ part: "code", text: answer.statements.map((s) => s.code.map((c) => c + "\n").join("")).join("") });
  pieces.push({ part: "tail", text: o.tail });
  return pieces;
}
