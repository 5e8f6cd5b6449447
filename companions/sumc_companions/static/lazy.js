// A long list drawn as it scrolls into view. Its items go into blocks of about CHUNK rows
// (instructions, tokens, steps); a block is an empty box of its estimated height until it
// comes near the view, and is filled then, once. Drawing a long source's answer so costs the
// boxes and the rows in view, not every row; the browser's scroll anchoring keeps the view
// still when a box above it fills and changes height.

import { h } from "./dom.js";

const CHUNK = 100;
// Lists of at most this many blocks are drawn whole at once, so that a short source's
// panels hold every row.
const WHOLE = 8;

export class LazyList {
  // scroller: the element that scrolls the list; onFill(box), after a box is filled;
  // whole: the most blocks drawn at once.
  constructor(scroller, { onFill = () => {}, whole = WHOLE } = {}) {
    this.scroller = scroller;
    this.onFill = onFill;
    this.whole = whole;
    this.boxes = [];
    this.starts = []; // the first item of each box
    this.filled = [];
    this.items = [];
    this.heights = []; // each box's estimated height, px
    this.render = null;
    this.parent = null;
    // The view, and where the list starts in what scrolls (Values has its table above the
    // steps), kept from the events that come with the page laid out: reading them when
    // drawing would lay it out again.
    this.view = { top: scroller.scrollTop, height: 0, offset: 0 };
    const seen = () => {
      this.view.top = scroller.scrollTop;
      if (this.parent && this.parent !== scroller) {
        this.view.offset = this.parent.getBoundingClientRect().top - scroller.getBoundingClientRect().top
          + scroller.scrollTop;
      }
    };
    scroller.addEventListener("scroll", seen, { passive: true });
    new ResizeObserver((sizes) => {
      this.view.height = sizes[sizes.length - 1].contentRect.height;
      seen();
    }).observe(scroller);
    this.observer = new IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) this.fill(Number(e.target.dataset.chunk));
    }, { root: scroller, rootMargin: "100% 0px" });
    // The keys that move among the rows reach the boxes on each side of the focused one.
    scroller.addEventListener("focusin", (ev) => {
      const box = ev.target.closest && ev.target.closest(".chunk");
      if (!box || !this.boxes.includes(box)) return;
      const k = Number(box.dataset.chunk);
      this.fill(k - 1);
      this.fill(k + 1);
    });
  }

  // Puts items into parent, each drawn by render(item, index) into one element; weight(item)
  // counts its rows and estimate(item) guesses its height in px. extra: set on each box.
  // keep: the children of parent that come before the list and stay (a table's head).
  // A table's boxes are row groups: an empty one holds a row of its estimated height.
  set(parent, items, { render, weight, estimate, extra = {}, keep = 0 }) {
    this.observer.disconnect();
    this.parent = parent;
    this.items = items;
    this.render = render;
    this.boxes = [];
    this.starts = [];
    this.filled = [];
    this.heights = [];
    const frag = document.createDocumentFragment();
    let w = CHUNK;
    let height = 0;
    const table = parent.tagName === "TABLE";
    const close = () => {
      const box = this.boxes[this.boxes.length - 1];
      if (!box) return;
      const px = `${Math.ceil(height)}px`;
      this.heights.push(Math.ceil(height));
      // Set as a property: the page's policy allows no style attribute.
      const space = table ? h("td", { colspan: "99" }) : box;
      space.style.height = px;
      if (table) box.append(h("tr", { class: "chunk-space" }, space));
    };
    items.forEach((item, i) => {
      if (w >= CHUNK) {
        close();
        const box = h(table ? "tbody" : "div", { class: "chunk", "data-chunk": String(this.boxes.length), ...extra });
        this.boxes.push(box);
        this.starts.push(i);
        this.filled.push(false);
        frag.append(box);
        w = 0;
        height = 0;
      }
      w += weight(item);
      height += estimate(item);
    });
    close();
    parent.replaceChildren(...[...parent.children].slice(0, keep), frag);
    const n = this.boxes.length;
    if (n <= this.whole) {
      for (let k = 0; k < n; k++) this.fill(k);
      return;
    }
    // The first and last boxes, for Home and End; the boxes in view, for the first frame.
    this.fill(0);
    this.fill(n - 1);
    this.fillInView();
    for (let k = 0; k < n; k++) if (!this.filled[k]) this.observer.observe(this.boxes[k]);
  }

  // The boxes in the view and a view's height on each side, found from the estimates.
  fillInView() {
    const { top, height, offset } = this.view;
    if (!height) return; // hidden: the observer fills the boxes once it shows
    let y = offset;
    for (let k = 0; k < this.boxes.length && y <= top + 2 * height; k++) {
      if (y + this.heights[k] >= top - height) this.fill(k);
      y += this.heights[k];
    }
  }

  fill(k) {
    if (k < 0 || k >= this.boxes.length || this.filled[k]) return;
    this.filled[k] = true;
    const box = this.boxes[k];
    this.observer.unobserve(box);
    const end = k + 1 < this.starts.length ? this.starts[k + 1] : this.items.length;
    const frag = document.createDocumentFragment();
    for (let i = this.starts[k]; i < end; i++) frag.append(this.render(this.items[i], i));
    box.replaceChildren(frag);
    if (box.tagName !== "TBODY") {
      box.style.height = "";
      // Out of view again, it keeps its height without being laid out.
      box.style.containIntrinsicHeight = `auto ${this.heights[k]}px`;
    }
    this.onFill(box);
  }

  // The element of item i, its box filled first.
  element(i) {
    if (i < 0 || i >= this.items.length) return null;
    let lo = 0;
    let hi = this.starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    this.fill(lo);
    return this.boxes[lo].children[i - this.starts[lo]] || null;
  }
}
