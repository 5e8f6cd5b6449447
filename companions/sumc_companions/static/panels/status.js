// The line at the top: what the last answer says, or what went wrong in getting one.

import { $, plural, shownText } from "../dom.js";

const box = $("status");

export function draw(s) {
  box.textContent = s.status.text + (s.notice ? `. ${s.notice}.` : "");
  const kind = s.notice && !s.status.kind ? "warn" : s.status.kind;
  box.className = "status" + (kind ? " " + kind : "") + (s.pending ? " pending" : "");
}

export function wire() {}

// What the status line says of an answer that took ms.
export function answerStatus(data, ms) {
  const what = plural(data.statements.line.length, "statement");
  if (data.error) {
    return { text: data.error.line === null ? "Error: " + shownText(data.error.message) : `Error on line ${data.error.line}`, kind: "bad" };
  }
  if (!data.ran) return { text: `Translated ${what}, not run (Values says why)`, kind: "warn" };
  return { text: `Translated and ran ${what} in ${Math.round(ms)} ms`, kind: "" };
}
