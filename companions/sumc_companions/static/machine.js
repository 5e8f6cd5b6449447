// The machine as it is: numbers in the base chosen, a slot's eight bytes, addresses, and
// an instruction's bytes taken apart by the forms the answer's decoder gave. The page
// encodes nothing: the bytes come from the program that ran, the fields from the decoder.

const MASK = (1n << 64n) - 1n;

// value (a signed decimal string) as the page shows it: as it is, or its 64 bits in
// hexadecimal, two's complement.
export function shown(value, base) {
  if (base !== "hex") return value;
  return "0x" + (BigInt(value) & MASK).toString(16).padStart(16, "0");
}

// The eight bytes of a slot holding value, least significant first, as hexadecimal pairs.
export function slotBytes(value) {
  let v = BigInt(value) & MASK;
  const out = [];
  for (let k = 0; k < 8; k++, v >>= 8n) out.push(Number(v & 0xffn).toString(16).padStart(2, "0"));
  return out.join(" ");
}

export const address = (n) => "0x" + n.toString(16);

// Hexadecimal without spaces, as the answer gives it, in pairs.
export const pairs = (hex) => hex.replace(/(..)(?!$)/g, "$1 ");

// The signed value of little-endian bytes (hexadecimal).
function signed(hex) {
  let v = 0n;
  for (let k = hex.length - 2; k >= 0; k -= 2) v = (v << 8n) | BigInt(parseInt(hex.slice(k, k + 2), 16));
  const bits = BigInt(hex.length * 4);
  return v >= 1n << (bits - 1n) ? v - (1n << bits) : v;
}

// The fields of an instruction's bytes (hexadecimal), each { name, bytes, meaning }, by
// its form in forms; null when the decoder knew no form of them.
export function fieldsOf(forms, hex) {
  if (!forms) return null;
  // A form is fixed by the bytes before any displacement or immediate: three or two.
  const form = forms[hex.slice(0, 6)] || forms[hex.slice(0, 4)] || forms[hex];
  if (!form) return null;
  const out = [];
  let at = 0;
  for (const [name, length, about] of form) {
    const bytes = hex.slice(at, at + 2 * length);
    at += 2 * length;
    const meaning = about.includes("{}") ? about.replace("{}", String(signed(bytes))) : about;
    out.push({ name, bytes: pairs(bytes), meaning });
  }
  return at === hex.length ? out : null;
}

// What a store at step i writes: its eight bytes and where, or null for no store or no
// frame recorded.
export function written(run, frame, i, value) {
  if (!frame || !run.slot[i]) return null;
  return { bytes: slotBytes(value), at: address(frame.rbp - 8 * run.slot[i]) };
}
