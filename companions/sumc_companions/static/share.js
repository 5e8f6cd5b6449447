// The work kept: the source, the steps and the panel widened live in the address's
// fragment, #src=<deflate-raw, base64url>&step=<instructions done>&work=<translation's
// step>&wide=<panel>, with &base=hex and &bytes=1 when numbers are shown in hexadecimal
// and Code shows the bytes, so that a reload keeps them and a copied address opens them
// elsewhere; this browser also keeps the last source in localStorage, for an address
// without a fragment.

const KEY = "sumc-explore.work";
const SAVE_MS = 250; // after the last change, so a burst of keys costs one compression
// The server's body limit: a fragment may not expand past it (a deflate bomb), and a
// longer source, which the server could not run, is not kept in this browser.
const MAX_TEXT = 256 * 1024;
const MAX_STEP = 999999999; // a step is written back only as the whole number read again
// The run's step counts from 0 (before the first instruction), the translation's from 1.
const stepOf = (n, least = 1) => (Number.isInteger(n) && n >= least && n <= MAX_STEP ? n : null);
// At most MAX_TEXT bytes of UTF-8 (never fewer bytes than UTF-16 units).
const fits = (text) => text.length <= MAX_TEXT
  && (text.length * 3 <= MAX_TEXT || new TextEncoder().encode(text).length <= MAX_TEXT);
const PLAIN = { base: "dec", bytes: false }; // the switches of an address that names none

// The switches as the fragment's parameters, and back; anything else leaves a switch plain.
const switchParams = (switches) => (switches.base === "hex" ? "&base=hex" : "") + (switches.bytes ? "&bytes=1" : "");
const switchesOf = (params) => ({ base: params.get("base") === "hex" ? "hex" : "dec", bytes: params.get("bytes") === "1" });

function toBase64url(bytes) {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64url(s) {
  if (!/^[A-Za-z0-9_-]*$/.test(s) || s.length % 4 === 1) throw new Error("not base64url");
  const bin = atob(s.replace(/-/g, "+").replace(/_/g, "/"));
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

async function pack(text) {
  const stream = new Blob([new TextEncoder().encode(text)]).stream()
    .pipeThrough(new CompressionStream("deflate-raw"));
  return toBase64url(new Uint8Array(await new Response(stream).arrayBuffer()));
}

async function inflate(bytes) {
  const reader = new Blob([bytes]).stream()
    .pipeThrough(new DecompressionStream("deflate-raw")).getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > MAX_TEXT) {
      reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}

// The text packed in s; throws with the reason it cannot be read.
async function unpack(s) {
  let bytes;
  try {
    bytes = fromBase64url(s);
  } catch {
    throw new Error("its source is not base64url");
  }
  let data;
  try {
    data = await inflate(bytes);
  } catch {
    throw new Error("its source is not deflate-raw data");
  }
  if (data === null) throw new Error(`its source expands past ${MAX_TEXT / 1024} KiB, more than sumc-explore takes`);
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(data);
  } catch {
    throw new Error("its source is not UTF-8 text");
  }
}

// The fragment's source and step (a number from 1, or null); throws with a reason when it
// cannot be read.
async function readFragment(hash) {
  const params = new URLSearchParams(hash.replace(/^#/, ""));
  const src = params.get("src");
  if (src === null) throw new Error("it holds no source");
  const text = await unpack(src);
  const number = (raw, least) => (raw !== null && /^(0|[1-9][0-9]*)$/.test(raw) ? stepOf(Number(raw), least) : null);
  const wide = params.get("wide");
  return { text, step: number(params.get("step"), 0), work: number(params.get("work"), 1), switches: switchesOf(params),
    wide: wide !== null && /^[a-z]{1,20}$/.test(wide) ? wide : null };
}

// This browser's copy: the text under one key, the step and the fragment last written
// beside it under another, so that a step costs no rewrite of a long text.
function stored() {
  try {
    const text = localStorage.getItem(KEY + ".text");
    if (text === null) return null;
    const meta = JSON.parse(localStorage.getItem(KEY) || "{}");
    const switches = { base: meta.base === "hex" ? "hex" : "dec", bytes: meta.bytes === true };
    if (!fits(text)) return null;
    return { text, step: stepOf(meta.step, 0), work: stepOf(meta.work), switches,
      wide: typeof meta.wide === "string" ? meta.wide : null,
      fragment: typeof meta.fragment === "string" ? meta.fragment : null };
  } catch {
    return null;
  }
}

// The keeper of the work: restore() gives the work to start with, keep(work) keeps it a
// short pause after the last change.
export function keeper() {
  let storedText = null; // the text last written to localStorage
  let timer = null;
  let latest = null; // the work to save next
  let packed = { text: null, data: null }; // the last text compressed

  function store({ text, step, work, switches, wide }) {
    if (!fits(text)) return; // what is kept stays a source the server can run
    try {
      if (text !== storedText) localStorage.setItem(KEY + ".text", text);
      storedText = text;
      localStorage.setItem(KEY, JSON.stringify({ step, work, ...switches, wide, fragment: location.hash }));
    } catch {
      // No storage (private mode, full): the fragment still keeps the work.
    }
  }

  // The work to start with: the fragment's, else this browser's last, else the example.
  // notice says why a fragment was passed over.
  async function restore(example) {
    const kept = stored();
    if (kept) storedText = kept.text;
    const hash = location.hash;
    if (hash.length > 1) {
      // This browser wrote this very fragment and went on since: its own copy is newer.
      if (kept && kept.fragment === hash) return { ...kept, notice: null };
      try {
        return { ...(await readFragment(hash)), notice: null };
      } catch (e) {
        const instead = kept ? "the last source from this browser" : "the example";
        return {
          text: kept ? kept.text : example, step: null, work: null, switches: PLAIN, wide: null,
          notice: `The address's fragment could not be read (${e.message}); showing ${instead}`,
        };
      }
    }
    if (kept) return { ...kept, notice: null };
    return { text: example, step: null, work: null, switches: PLAIN, wide: null, notice: null };
  }

  async function save() {
    timer = null;
    const kept = latest;
    if (!fits(kept.text)) return; // neither the address nor this browser keeps it
    const { text, switches, wide } = kept;
    const step = stepOf(kept.step, 0), work = stepOf(kept.work);
    let fragment = null;
    try {
      if (packed.text !== text) packed = { text, data: await pack(text) };
      fragment = "#src=" + packed.data + (step === null ? "" : "&step=" + step)
        + (work === null ? "" : "&work=" + work) + switchParams(switches) + (wide === null ? "" : "&wide=" + wide);
    } catch {
      // No CompressionStream: localStorage alone keeps the work.
    }
    // Work kept while the text was compressed is newer, and its own save is due: writing
    // this one would put an older source in the address and over this browser's copy.
    if (latest !== kept) return;
    if (fragment !== null && fragment !== location.hash) {
      history.replaceState(history.state, "", fragment);
    }
    store({ text, step, work, switches, wide });
  }

  // Keeps the work, {text, step (the run's, from 0), work (the translation's, from 1),
  // switches ({ base, bytes }: the number base, Code's bytes column), wide (a panel's
  // name)}, each null when none, a short pause after the last change.
  function keep(kept) {
    latest = kept;
    // localStorage at once, so that a reload before the fragment is written loses nothing;
    // the fragment it names is the one this browser wrote last.
    store(kept);
    clearTimeout(timer);
    timer = setTimeout(save, SAVE_MS);
  }

  return { restore, keep };
}
