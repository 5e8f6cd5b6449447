// The answer's tables come as columns, a list per field, with no key written per row;
// the panels read rows. These make them: once per answer, a block's when asked for.
// Values and rax stay decimal text: they pass 2^53. Addresses and sizes are numbers:
// they stay below 2^47.

// Each statement as {line, text, tokens: [{type, value}], code, bytes, address, rax};
// bytes and address only where the program was built, rax only where it ran.
export function statementRows(answer) {
  if (!answer) return [];
  const c = answer.statements;
  const kinds = c.token_kinds;
  return c.line.map((line, k) => {
    const flat = c.tokens[k];
    const tokens = new Array(flat.length >> 1);
    for (let i = 0; i < tokens.length; i++) tokens[i] = { type: kinds[flat[2 * i]], value: flat[2 * i + 1] };
    return { line, text: c.text[k], tokens, code: c.code[k], bytes: c.bytes[k], address: c.address[k], rax: c.rax[k] };
  });
}

// Each final value as {name, value, address}; the address, where the frame is known, is
// the slot's: rbp less 8 for each slot.
export function valueRows(answer) {
  if (!answer) return [];
  const { name, value } = answer.values;
  const rbp = answer.frame ? answer.frame.rbp : null;
  return name.map((n, k) => ({ name: n, value: value[k], address: rbp === null ? undefined : rbp - 8 * (k + 1) }));
}

// What each statement assigned, {line, name, value}: its target and rax after its store,
// for each statement whose every instruction ran.
export function resultRows(statements) {
  const out = [];
  for (const st of statements) {
    if (!st.rax || !st.code.length || st.rax.length !== st.code.length) continue;
    out.push({ line: st.line, name: st.tokens.length ? st.tokens[0].value : "", value: st.rax[st.rax.length - 1] });
  }
  return out;
}

// Block i of the trace as {address, size, what, line}: address is the block's end, what
// its kind's text or null.
export function blockRow(trace, i) {
  const w = trace.what[i];
  return { address: trace.address[i], size: trace.size[i], what: w === null ? null : trace.kinds[w], line: trace.line[i] };
}

// sumc's work, step by step as {phase, line, word, start, end, says}, with block,
// statement and instruction only where they apply.
export function workRows(w) {
  return w.phase.map((p, i) => {
    const st = { phase: w.phases[p], line: w.line[i], word: w.word[i], start: w.start[i], end: w.end[i], says: w.says[i] };
    if (w.block[i] !== null) st.block = w.block[i];
    if (w.statement[i] !== null) st.statement = w.statement[i];
    if (w.instruction[i] !== null) st.instruction = w.instruction[i];
    return st;
  });
}
