// The panels beside the editor. Each is drawn from the state alone by its draw(s); the
// ones in FIRST are drawn as soon as an answer comes, those in LATER a frame after, so
// that the values show without waiting for the larger regions.

import { $, firstStop, h, hue, plural, visible } from "./dom.js";
import { memory } from "./memory.js";
import { outputText as sumcOutput } from "./sumc_output.js";

export const code = {
  body: $("code-body"),
  entry: ".stmt", // the entries that stand for a source line, one Tab stop for them all
  draw(s) {
    const statements = s.answer.statements;
    const frag = document.createDocumentFragment();
    let count = 0;
    for (const st of statements) {
      const list = h("ol", { class: "insns" });
      for (const ins of st.code) {
        const sp = ins.indexOf(" ");
        const op = sp < 0 ? ins : ins.slice(0, sp);
        list.append(h("li", { line: st.line }, h("span", { class: "op", text: op }), sp < 0 ? null : ins.slice(sp)));
        count++;
      }
      const label = st.line === null ? "line ?" : `line ${st.line}`;
      frag.append(h("div", { class: "stmt " + hue(st.line), line: st.line, "aria-label": `${label}: ${st.text}` },
        h("div", { class: "stmt-head" },
          h("span", { class: "ln", text: st.line === null ? "?" : String(st.line) }),
          h("code", { class: "stmt-src" }, visible(st.text))),
        st.code.length ? list : h("div", { class: "insns none", text: "no code" })));
    }
    if (!statements.length) frag.append(h("p", { class: "empty", text: "No statement was translated." }));
    this.body.replaceChildren(frag);
    firstStop(this.body, this.entry);
    $("code-meta").textContent = plural(count, "instruction");
  },
};

export const tokens = {
  body: $("tokens-body"),
  entry: ".tok-line",
  draw(s) {
    const statements = s.answer.statements;
    const frag = document.createDocumentFragment();
    let count = 0;
    for (const st of statements) {
      const row = h("div", { class: "tok-line " + hue(st.line), line: st.line },
        h("span", { class: "ln", text: st.line === null ? "?" : String(st.line) }));
      for (const t of st.tokens) {
        row.append(h("span", { class: "tok", line: st.line },
          h("span", { class: "tok-type", text: t.type }), h("code", {}, visible(t.value))));
        count++;
      }
      frag.append(row);
    }
    if (!statements.length) frag.append(h("p", { class: "empty", text: "No tokens." }));
    this.body.replaceChildren(frag);
    firstStop(this.body, this.entry);
    $("tokens-meta").textContent = `${plural(count, "token")} on ${plural(statements.length, "line")}`;
  },
};

const valuesRows = $("values-rows");
const notRun = $("not-run");

export const values = {
  body: $("steps"),
  entry: "li",
  scroller: $("values").querySelector(".panel-body"), // the steps scroll with the table
  draw(s) {
    const data = s.answer;
    notRun.hidden = data.ran;
    notRun.textContent = data.ran ? "" : "Not run: " + (data.why_not_run || "no reason given");
    const rows = document.createDocumentFragment();
    data.values.forEach((v, i) => {
      rows.append(h("tr", {},
        h("td", { class: "slot", text: `[rbp-${8 * (i + 1)}]` }),
        h("td", { class: "name" }, visible(v.name)),
        h("td", { class: "value num", text: v.value })));
    });
    if (!data.values.length) {
      rows.append(h("tr", {}, h("td", { colspan: "3", class: "empty", text: data.ran ? "No variables." : "No values: the code did not run." })));
    }
    valuesRows.replaceChildren(rows);
    const steps = document.createDocumentFragment();
    for (const st of data.steps) {
      steps.append(h("li", { class: hue(st.line), line: st.line },
        h("span", { class: "ln", text: st.line === null ? "?" : String(st.line) }),
        h("span", { class: "nm" }, visible(st.name)),
        h("span", { class: "eq", text: "=" }),
        h("span", { class: "val num", text: st.value })));
    }
    this.body.replaceChildren(steps);
    firstStop(this.body, this.entry);
    $("values-meta").textContent = data.ran ? plural(data.values.length, "variable") : "not run";
  },
};

const outputText = $("output-text");

export const output = {
  draw(s) {
    const data = s.answer;
    const text = sumcOutput(data);
    outputText.textContent = text;
    const lines = text ? text.split("\n").length - (text.endsWith("\n") ? 1 : 0) : 0;
    $("output-meta").textContent = `status ${data.status === null ? "none" : data.status}, ${plural(lines, "line")}`;
  },
  wire() {
    const copy = $("copy");
    copy.addEventListener("click", async () => {
      try {
        await navigator.clipboard.writeText(outputText.textContent);
      } catch {
        const range = document.createRange();
        range.selectNodeContents(outputText);
        const sel = getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
        document.execCommand("copy");
        sel.removeAllRanges();
      }
      copy.textContent = "Copied";
      setTimeout(() => { copy.textContent = "Copy"; }, 1200);
    });
    $("download").addEventListener("click", () => {
      const blob = new Blob([outputText.textContent], { type: "text/plain;charset=utf-8" });
      const url = URL.createObjectURL(blob);
      const a = h("a", { href: url, download: "sumc-output.txt" });
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    });
  },
};

const statusBox = $("status");

// The line at the top: what the last answer says, or what went wrong in getting one.
export const status = {
  draw(s) {
    statusBox.textContent = s.status.text;
    statusBox.className = "status" + (s.status.kind ? " " + s.status.kind : "") + (s.pending ? " pending" : "");
  },
};

// What the status line says of an answer that took ms.
export function answerStatus(data, ms) {
  const what = plural(data.statements.length, "statement");
  if (data.error) {
    return { text: data.error.line === null ? "Error: " + data.error.message : `Error on line ${data.error.line}`, kind: "bad" };
  }
  if (!data.ran) return { text: `Translated ${what}, not run (Values says why)`, kind: "warn" };
  return { text: `Translated and ran ${what} in ${Math.round(ms)} ms`, kind: "" };
}

export { memory };
export const FIRST = [values, code];
export const LATER = [tokens, memory, output];
// The panels whose entries stand for source lines: hovering or focusing one highlights
// its line, Enter takes the caret there, and the caret's line scrolls into view.
export const LINKED = [code, tokens, values];
