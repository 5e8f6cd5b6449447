// The run that really happened, instruction by instruction, from the rax the program
// recorded after each one. Every step shows recorded values only: rax is the recorded
// one, and a slot holds the rax recorded at the last store into it at or before the
// step, found by a binary search in that slot's stores. Nothing is computed backwards.

export const XOR = 0, ADD = 1, SUB = 2, MOV = 3;

const REF = /^\[rbp-(\d+)\]$/;

// One line for each kind of instruction, shown on the mnemonic.
export const EXPLAIN = {
  xor: "xor rax, rax: rax xor rax is 0, so this clears rax; every statement starts with it",
  add: "add rax, X: adds X (a constant, or a variable's slot) to rax, wrapping around at 64 bits",
  sub: "sub rax, X: subtracts X (a constant, or a variable's slot) from rax, wrapping around at 64 bits",
  mov: "mov [rbp-N], rax: stores rax into the slot at [rbp-N], the memory of the statement's variable",
};

// The slot number k of "[rbp-8k]", or 0 for anything else.
export function slotOf(operand) {
  const m = REF.exec(operand);
  if (!m) return 0;
  const n = Number(m[1]);
  return n > 0 && n % 8 === 0 ? n / 8 : 0;
}

// Each instruction text as [kind, operand text].
function parse(ins) {
  if (ins === "xor rax, rax") return [XOR, ""];
  if (ins.startsWith("add rax, ")) return [ADD, ins.slice(9)];
  if (ins.startsWith("sub rax, ")) return [SUB, ins.slice(9)];
  if (ins.startsWith("mov ") && ins.endsWith(", rax")) return [MOV, ins.slice(4, -5)];
  return [-1, ""];
}

// The name of each slot, from 1: the answer's values are in slot order. Without values
// (the code did not run) the names come from pairing each full statement's code with its
// tokens: the store goes to the target, each operand instruction reads its operand.
function slotNames(statements, values) {
  const names = [null];
  if (values.length) {
    for (const v of values) names.push(v.name);
    return names;
  }
  for (const st of statements) {
    const code = st.code;
    if (code.length < 2 || !code[code.length - 1].startsWith("mov ")) continue;
    const words = st.tokens.map((t) => t.value);
    const pairs = [[code[code.length - 1].slice(4, -5), words[0]]];
    for (let j = 1; j < code.length - 1; j++) pairs.push([parse(code[j])[1], words[2 * j]]);
    for (const [operand, word] of pairs) {
      const k = slotOf(operand);
      if (k && word !== undefined && names[k] === undefined) names[k] = word;
    }
  }
  for (let k = 1; k < names.length; k++) if (names[k] === undefined) names[k] = null;
  return names;
}

function reasonNone(answer, statements) {
  if (!answer.ran) return "the code did not run: " + (answer.why_not_run || "no reason given");
  if (!statements.length) return "the source has no statement";
  if (answer.error) return "no instruction ran before the error";
  return "no instruction ran";
}

// The steps of answer's run, or { count: 0, why } when there are none; statements and
// values are its rows.
export function build(answer, statements, values) {
  const names = answer ? slotNames(statements, values) : [null];
  if (!answer) return { count: 0, why: "no answer yet", names };
  let count = 0;
  for (const st of statements) if (st.rax) count += Math.min(st.rax.length, st.code.length);
  if (!count) return { count: 0, why: reasonNone(answer, statements), names };

  const rax = new Array(count);
  const text = new Array(count);
  const kind = new Int8Array(count);
  const slot = new Int32Array(count); // the slot read or written, 0 for none
  const line = new Array(count);
  const statement = new Int32Array(count);
  const firstOfLine = new Map();
  let slots = names.length - 1;
  let i = 0;
  statements.forEach((st, s) => {
    if (!st.rax) return;
    const n = Math.min(st.rax.length, st.code.length);
    if (n && st.line !== null && !firstOfLine.has(st.line)) firstOfLine.set(st.line, i);
    for (let j = 0; j < n; j++, i++) {
      const [k, operand] = parse(st.code[j]);
      rax[i] = st.rax[j];
      text[i] = st.code[j];
      kind[i] = k;
      slot[i] = k === XOR ? 0 : slotOf(operand);
      line[i] = st.line;
      statement[i] = s;
      if (slot[i] > slots) slots = slot[i];
    }
  });

  // The steps that store into each slot, in order.
  const counts = new Int32Array(slots + 1);
  for (let j = 0; j < count; j++) if (kind[j] === MOV && slot[j]) counts[slot[j]]++;
  const stores = [null];
  for (let k = 1; k <= slots; k++) stores.push(new Int32Array(counts[k]));
  counts.fill(0);
  for (let j = 0; j < count; j++) {
    if (kind[j] === MOV && slot[j]) stores[slot[j]][counts[slot[j]]++] = j;
  }
  while (names.length <= slots) names.push(null);

  const stops = answer.stepping_stops;
  return {
    count, rax, text, kind, slot, line, statement, firstOfLine, names, slots, stores,
    lines: [...firstOfLine.keys()].sort((a, b) => a - b),
    stops: stops ? { after: stops.after, instructions: stops.instructions, bound: stops.bound } : null,
  };
}

// What slot k holds right after step i: the rax of its last store at or before i.
export function slotValue(run, k, i) {
  const st = run.stores[k];
  if (!st || !st.length || st[0] > i) return "0";
  let lo = 0, hi = st.length - 1; // st[lo] <= i
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (st[mid] <= i) lo = mid;
    else hi = mid - 1;
  }
  return run.rax[st[lo]];
}

// The step of the first instruction of line n, or of the first line after it with one.
export function stepOfLine(run, n) {
  if (run.firstOfLine.has(n)) return run.firstOfLine.get(n);
  const later = run.lines.find((m) => m > n);
  return later === undefined ? null : run.firstOfLine.get(later);
}

const term = (v) => (v.startsWith("-") ? `(${v})` : v);

// What step i did, in plain words with its numbers, as a list of pieces: strings, and
// { name } for a variable's name (which the page shows with its odd bytes escaped).
export function describe(run, i) {
  const k = run.kind[i];
  const r = run.rax[i];
  const n = run.slot[i];
  const where = n ? `the slot at [rbp-${8 * n}]` : "";
  const named = n && run.names[n] !== null ? [{ name: run.names[n] }, ", " + where] : [where];
  if (k === XOR) return [`rax = ${r}: clears rax`];
  if (k === MOV) {
    const who = n && run.names[n] !== null ? [{ name: run.names[n] }] : [`[rbp-${8 * n}]`];
    return [...who, ` = ${r}: stores rax into `, ...named];
  }
  if (k === ADD || k === SUB) {
    const before = i > 0 ? run.rax[i - 1] : null;
    const operand = n ? slotValue(run, n, i) : parse(run.text[i])[1];
    const sign = k === ADD ? "+" : "-";
    const what = n ? named : [`the constant ${operand}`];
    const verb = k === ADD ? "adds " : "subtracts ";
    if (before === null) return [`rax = ${r}: ${verb}`, ...what];
    const exact = k === ADD ? BigInt(before) + BigInt(operand) : BigInt(before) - BigInt(operand);
    const wraps = exact !== BigInt(r) ? " (past the 64 bits, so it wraps around)" : "";
    return [`rax = ${before} ${sign} ${term(operand)} = ${r}${wraps}: ${verb}`, ...what];
  }
  return [`rax = ${r}: ${run.text[i]}`];
}

// rax changed at step i: the value before the first instruction is not recorded.
export function raxChanged(run, i) {
  return i === 0 || run.rax[i] !== run.rax[i - 1];
}
