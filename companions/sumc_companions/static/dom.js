// Small helpers for building the page's elements and moving among them by keyboard.

const HUES = 8;

export const $ = (id) => document.getElementById(id);

export function h(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else if (k === "line") e.dataset.line = String(v);
    else e.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

// The colour classes of a source line, shared by the line and everything made from it.
export function hue(line) {
  return line === null || line === undefined ? "" : `lc lc${(line - 1) % HUES}`;
}

// A count, thousands separated: a number, or a decimal string past 2^53.
export const grouped = (n) => (typeof n === "string" ? BigInt(n) : n).toLocaleString("en-US");

export function plural(n, word) {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

// What does not print as itself: controls, direction marks and overrides, zero-width and
// other format characters, what draws as nothing (variation selectors, the Hangul fillers,
// the grapheme joiner), separators, spaces but the space, private and unassigned code
// points, and the replacement character of a byte that was not UTF-8.
const UNSHOWN =
  /[\p{Cc}\p{Cf}\p{Co}\p{Cn}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000\ufffd]/u;

// The escape a character is shown as, or null when it shows as itself.
function escapeOf(ch) {
  if (!UNSHOWN.test(ch)) return null;
  const c = ch.codePointAt(0);
  if (ch === "\t") return "\\t";
  if (ch === "\r") return "\\r";
  if (c < 0x80) return "\\x" + c.toString(16).padStart(2, "0");
  if (c === 0xfffd) return "\uFFFD";
  return c > 0xffff ? "\\U" + c.toString(16).padStart(8, "0") : "\\u" + c.toString(16).padStart(4, "0");
}

// Text from a source as a string, for a title, a label or a message: every character that
// would be invisible, turn the text around or pass for another written as its escape.
export function shownText(text) {
  if (!UNSHOWN.test(text)) return text;
  let out = "";
  for (const ch of text) out += escapeOf(ch) ?? ch;
  return out;
}

// The same for a text of many lines, its newlines and tabs kept (sumc's output).
export function shownLines(text) {
  if (!UNSHOWN.test(text)) return text;
  let out = "";
  for (const ch of text) out += ch === "\n" || ch === "\t" ? ch : escapeOf(ch) ?? ch;
  return out;
}

// The same as a fragment, each escape marked as one.
export function visible(text) {
  const frag = document.createDocumentFragment();
  if (!text) {
    frag.append(h("span", { class: "esc", text: "(empty)" }));
    return frag;
  }
  if (!UNSHOWN.test(text)) {
    frag.append(text);
    return frag;
  }
  let plain = "";
  for (const ch of text) {
    const esc = escapeOf(ch);
    if (esc === null) {
      plain += ch;
      continue;
    }
    if (plain) frag.append(plain);
    plain = "";
    frag.append(h("span", { class: "esc", text: esc, title: "character shown escaped" }));
  }
  if (plain) frag.append(plain);
  return frag;
}

// The source line an element stands for, from the nearest data-line around it.
function lineOf(target) {
  const e = target && target.closest ? target.closest("[data-line]") : null;
  return e ? Number(e.dataset.line) : null;
}

// Arrow keys move among a region's entries, so that one Tab stop stands for all of them.
export function roving(container, selector, onEnter) {
  container.addEventListener("keydown", (ev) => {
    const items = [...container.querySelectorAll(selector)];
    const i = items.indexOf(document.activeElement);
    if (i < 0) return;
    let j = null;
    if (ev.key === "ArrowDown" || ev.key === "ArrowRight") j = Math.min(i + 1, items.length - 1);
    else if (ev.key === "ArrowUp" || ev.key === "ArrowLeft") j = Math.max(i - 1, 0);
    else if (ev.key === "Home") j = 0;
    else if (ev.key === "End") j = items.length - 1;
    else if (ev.key === "Enter" && onEnter) {
      ev.preventDefault();
      onEnter(items[i]);
      return;
    }
    if (j === null) return;
    ev.preventDefault();
    items.forEach((x, k) => { x.tabIndex = k === j ? 0 : -1; });
    items[j].focus();
  });
}

// After a redraw the first entry is the region's one Tab stop.
export function firstStop(container, selector) {
  const items = container.querySelectorAll(selector);
  items.forEach((x, k) => { x.tabIndex = k === 0 ? 0 : -1; });
}

// Where each word of a line stands, as sumc cuts it: at runs of spaces only, so that a
// line that begins with a space has an empty first word at 0.
export function wordRanges(line) {
  const out = [];
  let i = 0;
  for (;;) {
    let j = line.indexOf(" ", i);
    if (j < 0) j = line.length;
    out.push([i, j]);
    while (j < line.length && line[j] === " ") j++;
    if (j >= line.length) break;
    i = j;
  }
  return out;
}

// A region whose entries stand for source lines: hovering or focusing one highlights its
// line, the arrow keys move among them, and Enter takes the caret there.
export function linkLines(body, entry, actions) {
  body.addEventListener("mouseover", (ev) => actions.hoverLine(lineOf(ev.target)));
  body.addEventListener("mouseleave", () => actions.hoverLine(null));
  body.addEventListener("focusin", (ev) => actions.focusLine(lineOf(ev.target)));
  body.addEventListener("focusout", () => actions.focusLine(null));
  roving(body, entry, (item) => {
    const n = Number(item.dataset.line);
    if (n) actions.placeCaret(n);
  });
}

// Offers text to the browser's downloads as a file of that name.
export function saveFile(name, text) {
  const blob = new Blob([text], { type: "text/plain;charset=utf-8" });
  const url = URL.createObjectURL(blob);
  const a = h("a", { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// A name cut short in container (an element of names, such as ".nm") is shown whole in
// the page's name tip while the mouse is over its row or the row has the focus. A tip
// shown for the focus stays until the focus leaves, whatever the mouse passes over.
export function nameTips(container, names) {
  const tip = $("name-tip");
  const mine = (how) => !tip.hidden && tip.shownFor === container && (how === undefined || tip.shownHow === how);
  const hide = (how) => {
    if (mine(how)) tip.hidden = true;
  };
  const show = (target, how) => {
    const nm = target && target.closest ? target.closest(names) || (target.querySelector && target.querySelector(names)) : null;
    if (!nm || !container.contains(nm) || nm.scrollWidth <= nm.clientWidth + 1) {
      hide(how);
      return;
    }
    tip.replaceChildren(...[...nm.childNodes].map((c) => c.cloneNode(true)));
    tip.hidden = false;
    tip.shownFor = container;
    tip.shownHow = how;
    const r = nm.getBoundingClientRect();
    const w = tip.offsetWidth;
    const ht = tip.offsetHeight;
    const x = Math.min(Math.max(4, r.left), Math.max(4, innerWidth - w - 4));
    const y = r.bottom + 4 + ht <= innerHeight ? r.bottom + 4 : Math.max(4, r.top - ht - 4);
    tip.style.left = x + "px";
    tip.style.top = y + "px";
  };
  container.addEventListener("mouseover", (ev) => {
    if (!mine("focus")) show(ev.target, "hover");
  });
  container.addEventListener("mouseleave", () => hide("hover"));
  container.addEventListener("focusin", (ev) => show(ev.target, "focus"));
  container.addEventListener("focusout", () => hide("focus"));
  container.addEventListener("scroll", () => {
    if (mine("focus")) show(document.activeElement, "focus");
    else hide("hover");
  }, { passive: true });
}
