// The Values panel: the final value of every variable, and each statement's result, in
// the base chosen.

import { $, firstStop, grouped, h, hue, linkLines, nameTips, plural, roving, shownText, visible } from "../dom.js";
import { markLine } from "../highlight.js";
import { LazyList } from "../lazy.js";
import { address, shown } from "../machine.js";
import { currentLine, currentStep, state } from "../state.js";

const body = $("steps");
const entry = "li";
const row = "tbody tr[tabindex]"; // a row of the final values, reached by the arrow keys
const valuesTable = $("values-rows");
const notRun = $("not-run");
const when = $("values-when");
const STEP_HEIGHT = 27; // a step's row, an estimate for the blocks out of view
const VALUE_HEIGHT = 26; // a row of the table of final values
export const scroller = $("values").querySelector(".panel-body"); // the steps scroll with the table
const list = new LazyList(scroller, { onFill: (box) => markLine(box, currentLine(state)) });
const table = new LazyList(scroller);

export function find(s, n) {
  const i = s.resultOfLine.get(n);
  return i === undefined ? null : list.element(i);
}

// While Stack shows a step before the end, the table says that its values are the final ones.
function drawWhen(s) {
  const p = currentStep(s);
  const before = p !== null && p < s.run.count;
  when.hidden = !before;
  when.textContent = before ? `; Stack shows step ${grouped(p)} of ${grouped(s.run.count)}` : "";
}

export function draw(s, changed) {
  drawWhen(s);
  if (changed.has("answer") || changed.has("base")) drawAnswer(s);
}

function drawAnswer(s) {
  const data = s.answer;
  if (!data) return; // the base chosen before the first answer
  const partial = data.ran && data.ran_up_to !== null && data.ran_up_to !== undefined;
  notRun.hidden = data.ran && !partial;
  notRun.textContent = partial
    ? `Ran the statements before line ${data.ran_up_to}, where sumc stopped; the later ones did not run.`
    : data.ran ? "" : "Not run: " + (data.why_not_run || "no reason given");
  // The table of final values is drawn as the steps are: a source may have thousands
  // of variables. Its caption and head stay.
  table.set(valuesTable, s.values, {
    render: (v, i) => h("tr", { tabindex: "-1" },
      h("td", { class: "slot", text: `[rbp-${8 * (i + 1)}]`, title: v.address === undefined ? null : "at " + address(v.address) }),
      h("td", { class: "name" }, visible(v.name)),
      h("td", { class: "value num", text: shown(v.value, s.base) })),
    weight: () => 1,
    estimate: () => VALUE_HEIGHT,
    keep: 2,
  });
  if (!s.values.length) {
    valuesTable.append(h("tbody", {}, h("tr", {}, h("td", { colspan: "3", class: "empty",
      text: data.ran ? "No variables." : "No values: the code did not run." }))));
  }
  list.set(body, s.results, {
    render: (st) => h("li", { class: hue(st.line), line: st.line, tabindex: "-1",
      "aria-label": `${st.line === null ? "line ?" : "line " + st.line}: ${shownText(st.name)} = ${shown(st.value, s.base)}` },
      h("span", { class: "ln", text: st.line === null ? "?" : String(st.line) }),
      h("span", { class: "nm" }, visible(st.name)),
      h("span", { class: "eq", text: "=" }),
      h("span", { class: "val num", text: shown(st.value, s.base) })),
    weight: () => 1,
    estimate: () => STEP_HEIGHT,
    extra: { role: "none" },
  });
  firstStop(valuesTable, row);
  firstStop(body, entry);
  $("values-meta").textContent = data.ran ? plural(s.values.length, "variable") : "not run";
}

export function wire(actions) {
  linkLines(body, entry, actions);
  roving(valuesTable, row);
  nameTips(scroller, ".nm, td.name");
}
