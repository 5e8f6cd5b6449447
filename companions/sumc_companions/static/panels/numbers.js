// The switch between decimal and hexadecimal numbers, for Values, Registers and Stack.

import { $ } from "../dom.js";

const dec = $("base-dec");
const hex = $("base-hex");

export function draw(s) {
  dec.checked = s.base !== "hex";
  hex.checked = s.base === "hex";
}

export function wire(actions) {
  for (const box of [dec, hex]) box.addEventListener("change", () => actions.set({ base: box.value }));
}
