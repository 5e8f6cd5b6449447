// The page's layout: any panel widened to fill the page and restored, by the button in
// its head or by Alt+W on the panel with the focus; Escape restores too.

import { h } from "./dom.js";
import { state } from "./state.js";

const grid = document.getElementById("grid");
const panels = [...grid.querySelectorAll(".panel[data-panel]")];
// Every panel's name, for the address: only these are taken from it.
export const PANEL_NAMES = panels.map((p) => p.dataset.panel);

export function draw(s) {
  if (s.wide === null) delete grid.dataset.wide;
  else grid.dataset.wide = s.wide;
  for (const p of panels) {
    const on = p.dataset.panel === s.wide;
    p.classList.toggle("wide", on);
    const b = p.querySelector(".widen");
    b.setAttribute("aria-pressed", String(on));
    b.title = on ? "Restore the layout (Alt+W, Escape)" : "Widen this panel to the page (Alt+W)";
    b.textContent = on ? "\u2921 Restore" : "\u2922 Widen";
  }
}

export function wire(actions) {
  for (const p of panels) {
    const name = p.dataset.panel;
    const b = h("button", { type: "button", class: "widen", "aria-pressed": "false", "aria-keyshortcuts": "Alt+W",
      "aria-label": `Widen ${name} to the page` });
    b.addEventListener("click", () => actions.widen(name));
    // After the panel's body, so that Tab from the editor reaches the panels' entries
    // first; shown in the head's corner. The editor's own is in its head, before the text.
    if (name === "source") p.querySelector(".panel-head").append(b);
    else p.append(b);
  }
  draw({ wide: null });
  document.addEventListener("keydown", (ev) => {
    const wide = state.wide;
    if (ev.altKey && !ev.ctrlKey && !ev.metaKey && (ev.key === "w" || ev.key === "W")) {
      const p = document.activeElement && document.activeElement.closest(".panel[data-panel]");
      if (!p && !wide) return;
      ev.preventDefault();
      actions.widen(wide || p.dataset.panel);
    } else if (ev.key === "Escape" && wide && !ev.defaultPrevented) {
      actions.widen(wide);
    }
  });
}
