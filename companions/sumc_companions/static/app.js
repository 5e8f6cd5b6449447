// The explore page: sends the source to /api/run a short pause after the last key and
// shows the answer. Values and trace numbers stay strings: they pass 2^53.
"use strict";

(() => {
  const PAUSE_MS = 150; // after the last key, so a burst of typing costs one run
  const RETRY_MS = 300; // when the server is busy with other runs
  const HUES = 8;

  const $ = (id) => document.getElementById(id);
  const source = $("source");
  const gutter = $("gutter-inner");
  const backdrop = $("backdrop-inner");
  const errorBox = $("source-error");
  const statusBox = $("status");
  const codeBody = $("code-body");
  const tokensBody = $("tokens-body");
  const valuesRows = $("values-rows");
  const stepsList = $("steps");
  const notRun = $("not-run");
  const chart = $("chart");
  const tip = $("tip");
  const readout = $("readout");
  const memoryRows = $("memory-rows");
  const outputText = $("output-text");

  let sent = 0; // number of the last request sent
  let shown = 0; // number of the request whose answer is on screen
  let inflight = null;
  let timer = null;
  let answer = null;

  let caretLine = 1;
  let hoverLine = null;
  let focusLine = null;
  let applied;

  // What the last answer says about each source line, for the editor's margins.
  let coded = new Set();
  let stepOf = new Map();
  let error = null;

  function h(tag, props, ...children) {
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

  function hue(line) {
    return line === null || line === undefined ? "" : `lc lc${(line - 1) % HUES}`;
  }

  // Control bytes and replaced bytes would be invisible or ambiguous as they are.
  function visible(text) {
    const frag = document.createDocumentFragment();
    let plain = "";
    for (const ch of text) {
      const c = ch.codePointAt(0);
      let esc = null;
      if (ch === "\t") esc = "\\t";
      else if (ch === "\r") esc = "\\r";
      else if (c < 0x20 || c === 0x7f) esc = "\\x" + c.toString(16).padStart(2, "0");
      else if (c === 0xfffd) esc = "\uFFFD";
      if (esc === null) {
        plain += ch;
        continue;
      }
      if (plain) frag.append(plain);
      plain = "";
      frag.append(h("span", { class: "esc", text: esc, title: "byte shown escaped" }));
    }
    if (plain) frag.append(plain);
    if (!text) frag.append(h("span", { class: "esc", text: "(empty)" }));
    return frag;
  }

  // ---- the editor ----------------------------------------------------------------

  const lineHeight = () => parseFloat(getComputedStyle(source).lineHeight) || 22;
  const padTop = () => parseFloat(getComputedStyle(source).paddingTop) || 0;

  function sourceLines() {
    return source.value.split("\n");
  }

  function errorText(err) {
    if (err.line === null || err.line === undefined || /^line \d+:/.test(err.message)) return err.message;
    return `line ${err.line}: ${err.message}`;
  }

  function renderEditor() {
    const lines = sourceLines();
    const g = document.createDocumentFragment();
    const b = document.createDocumentFragment();
    lines.forEach((text, i) => {
      const n = i + 1;
      const bad = error && error.line === n;
      const cls = (coded.has(n) ? hue(n) : "") + (bad ? " err" : "");
      g.append(h("div", { class: "gl " + cls, line: n, text: String(n) }));
      let note = null;
      if (bad) note = "\u2190 " + error.message;
      else if (stepOf.has(n)) note = "\u2192 " + stepOf.get(n);
      b.append(h("div", { class: "bl " + cls, line: n },
        h("span", { class: "tx", text: text }),
        note === null ? null : h("span", { class: "ann", text: note })));
    });
    gutter.replaceChildren(g);
    backdrop.replaceChildren(b);
    applied = undefined;
    applyHighlight(false);
  }

  function syncScroll() {
    const x = source.scrollLeft;
    const y = source.scrollTop;
    backdrop.style.transform = `translate(${-x}px, ${-y}px)`;
    gutter.style.transform = `translateY(${-y}px)`;
  }

  function lineAtOffset(pos) {
    let n = 1;
    const text = source.value;
    for (let i = text.indexOf("\n"); i !== -1 && i < pos; i = text.indexOf("\n", i + 1)) n++;
    return n;
  }

  function caretMoved() {
    const pos = source.selectionDirection === "backward" ? source.selectionStart : source.selectionEnd;
    const n = lineAtOffset(pos);
    if (n === caretLine) return;
    caretLine = n;
    applyHighlight(true);
  }

  function placeCaret(line) {
    const lines = sourceLines();
    let pos = 0;
    for (let i = 0; i < line - 1 && i < lines.length; i++) pos += lines[i].length + 1;
    source.focus();
    source.setSelectionRange(pos, pos);
    caretMoved();
  }

  // ---- highlighting ---------------------------------------------------------------

  function currentLine() {
    if (hoverLine !== null) return hoverLine;
    if (focusLine !== null) return focusLine;
    return caretLine;
  }

  function reveal(container, target) {
    const c = container.getBoundingClientRect();
    const t = target.getBoundingClientRect();
    if (t.top < c.top) container.scrollTop += t.top - c.top - 6;
    else if (t.bottom > c.bottom) container.scrollTop += Math.min(t.bottom - c.bottom + 6, t.top - c.top - 6);
  }

  function applyHighlight(scroll) {
    const n = currentLine();
    if (n === applied) return;
    applied = n;
    for (const e of document.querySelectorAll('[aria-current="true"]')) e.removeAttribute("aria-current");
    for (const e of document.querySelectorAll(`[data-line="${n}"]`)) e.setAttribute("aria-current", "true");
    if (!scroll) return;
    for (const [body, sel] of [[codeBody, ".stmt"], [tokensBody, ".tok-line"], [$("values").querySelector(".panel-body"), ".steps li"]]) {
      const t = body.querySelector(`${sel}[data-line="${n}"]`);
      if (t) reveal(body, t);
    }
  }

  function setHover(n) {
    if (n === hoverLine) return;
    hoverLine = n;
    applyHighlight(false);
  }

  function lineOf(target) {
    const e = target && target.closest ? target.closest("[data-line]") : null;
    return e ? Number(e.dataset.line) : null;
  }

  // Arrow keys move among a region's entries, so that one Tab stop stands for all of them.
  function roving(container, selector, onEnter) {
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

  function firstStop(container, selector) {
    const items = container.querySelectorAll(selector);
    items.forEach((x, k) => { x.tabIndex = k === 0 ? 0 : -1; });
  }

  // ---- the regions ---------------------------------------------------------------

  function renderCode(statements) {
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
    codeBody.replaceChildren(frag);
    firstStop(codeBody, ".stmt");
    $("code-meta").textContent = `${count} instruction${count === 1 ? "" : "s"}`;
  }

  function renderTokens(statements) {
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
    tokensBody.replaceChildren(frag);
    firstStop(tokensBody, ".tok-line");
    $("tokens-meta").textContent = `${count} token${count === 1 ? "" : "s"} on ${statements.length} line${statements.length === 1 ? "" : "s"}`;
  }

  function renderValues(data) {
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
    for (const s of data.steps) {
      steps.append(h("li", { class: hue(s.line), line: s.line },
        h("span", { class: "ln", text: s.line === null ? "?" : String(s.line) }),
        h("span", { class: "nm" }, visible(s.name)),
        h("span", { class: "eq", text: "=" }),
        h("span", { class: "val num", text: s.value })));
    }
    stepsList.replaceChildren(steps);
    firstStop(stepsList, "li");
    $("values-meta").textContent = data.ran ? `${data.values.length} variable${data.values.length === 1 ? "" : "s"}` : "not run";
  }

  function renderMemory(trace) {
    const sizes = trace.map((b) => Number(b.size)); // only for the bar heights
    const top = Math.log2(Math.max(2, ...sizes));
    const bars = document.createDocumentFragment();
    const rows = document.createDocumentFragment();
    let total = 0n;
    trace.forEach((b, i) => {
      const end = BigInt(b.address);
      const size = BigInt(b.size);
      const start = (end - size).toString();
      total += size;
      const pct = Math.max(4, (100 * Math.log2(Math.max(1, sizes[i]))) / top);
      const fill = h("div", { class: "fill" });
      fill.style.height = pct.toFixed(1) + "%";
      const label = `block ${i + 1} of ${trace.length}: ${b.size} bytes, from ${start} to ${b.address}`;
      bars.append(h("div", { class: "bar", role: "listitem", "data-i": String(i), "aria-label": label }, fill));
      rows.append(h("tr", { "data-i": String(i) },
        h("td", { class: "num", text: String(i + 1) }),
        h("td", { class: "num", text: start }),
        h("td", { class: "num", text: b.address }),
        h("td", { class: "num", text: b.size })));
    });
    chart.replaceChildren(bars);
    memoryRows.replaceChildren(rows);
    firstStop(chart, ".bar");
    tip.hidden = true;
    readout.textContent = trace.length ? "Bar height: bytes, on a log scale. Hover or focus a bar for its address." : "No block was taken.";
    if (trace.length) {
      const first = trace[0];
      $("heap-start").textContent = "start " + (BigInt(first.address) - BigInt(first.size)).toString();
      $("heap-end").textContent = "end " + trace[trace.length - 1].address;
    } else {
      $("heap-start").textContent = "";
      $("heap-end").textContent = "";
    }
    $("memory-meta").textContent = `${trace.length} block${trace.length === 1 ? "" : "s"}, ${total.toString()} bytes`;
  }

  function showBlock(i) {
    for (const e of document.querySelectorAll("#memory .on")) e.classList.remove("on");
    if (i === null || !answer || !answer.trace[i]) {
      tip.hidden = true;
      return;
    }
    const b = answer.trace[i];
    const start = (BigInt(b.address) - BigInt(b.size)).toString();
    const bar = chart.children[i];
    bar.classList.add("on");
    const row = memoryRows.children[i];
    if (row) row.classList.add("on");
    tip.textContent = `#${i + 1}  ${b.size} bytes  ${start}\u2013${b.address}`;
    tip.hidden = false;
    const wrap = chart.parentElement.getBoundingClientRect();
    const r = bar.getBoundingClientRect();
    const half = tip.offsetWidth / 2;
    const x = Math.min(Math.max(r.left + r.width / 2 - wrap.left, half), wrap.width - half);
    tip.style.left = x + "px";
    readout.textContent = `Block ${i + 1} of ${answer.trace.length}: ${b.size} bytes at ${start}, heap end after it ${b.address}`;
  }

  function renderOutput(data) {
    outputText.textContent = data.output;
    const lines = data.output ? data.output.split("\n").length - (data.output.endsWith("\n") ? 1 : 0) : 0;
    $("output-meta").textContent = `status ${data.status === null ? "none" : data.status}, ${lines} line${lines === 1 ? "" : "s"}`;
  }

  function renderError(err) {
    if (err) {
      errorBox.textContent = errorText(err);
      errorBox.hidden = false;
      source.setAttribute("aria-invalid", "true");
      source.setAttribute("aria-errormessage", "source-error");
    } else {
      errorBox.hidden = true;
      errorBox.textContent = "";
      source.removeAttribute("aria-invalid");
      source.removeAttribute("aria-errormessage");
    }
  }

  function setStatus(text, kind) {
    statusBox.textContent = text;
    statusBox.className = "status" + (kind ? " " + kind : "");
  }

  function render(data, ms) {
    answer = data;
    coded = new Set(data.statements.map((s) => s.line).filter((n) => n !== null));
    stepOf = new Map(data.steps.map((s) => [s.line, s.value]));
    error = data.error;
    renderValues(data);
    renderError(data.error);
    renderCode(data.statements);
    renderEditor();
    const n = data.statements.length;
    const what = `${n} statement${n === 1 ? "" : "s"}`;
    if (data.error) {
      setStatus(data.error.line === null ? "Error: " + data.error.message : `Error on line ${data.error.line}`, "bad");
    } else if (!data.ran) {
      setStatus(`Translated ${what}, not run (Values says why)`, "warn");
    } else {
      setStatus(`Translated and ran ${what} in ${Math.round(ms)} ms`, "");
    }
    // The larger regions follow once the values are drawn.
    requestAnimationFrame(() => setTimeout(() => {
      if (answer !== data) return;
      renderTokens(data.statements);
      renderMemory(data.trace);
      renderOutput(data);
      applied = undefined;
      applyHighlight(false);
      document.documentElement.dataset.answer = String(shown);
    }, 0));
  }

  // ---- talking to the server ------------------------------------------------------

  function schedule(delay) {
    clearTimeout(timer);
    timer = setTimeout(send, delay);
    statusBox.classList.add("pending");
  }

  async function send() {
    timer = null;
    const mine = ++sent;
    if (inflight) inflight.abort(); // its answer would be stale anyway
    const ctl = new AbortController();
    inflight = ctl;
    const t0 = performance.now();
    try {
      const res = await fetch("/api/run", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ source: source.value }),
        signal: ctl.signal,
      });
      if (mine !== sent) return;
      if (res.status === 503) {
        setStatus("The server is busy; trying again", "warn");
        schedule(RETRY_MS);
        return;
      }
      if (!res.ok) {
        const why = (await res.text()).trim();
        if (mine === sent) setStatus(`The server refused the source (${res.status}): ${why}`, "bad");
        return;
      }
      const data = await res.json();
      if (mine !== sent || mine < shown) return;
      shown = mine;
      render(data, performance.now() - t0);
    } catch (e) {
      if (e.name === "AbortError" || mine !== sent) return;
      setStatus("Cannot reach sumc-explore: " + e.message, "bad");
    } finally {
      if (inflight === ctl) inflight = null;
    }
  }

  // ---- wiring ---------------------------------------------------------------------

  source.addEventListener("input", () => {
    hoverLine = null;
    renderEditor();
    caretMoved();
    schedule(PAUSE_MS);
  });
  source.addEventListener("scroll", syncScroll);
  for (const ev of ["keyup", "click", "select", "focus"]) source.addEventListener(ev, caretMoved);
  source.addEventListener("keydown", () => {
    if (hoverLine !== null) setHover(null);
    requestAnimationFrame(caretMoved);
  });
  document.addEventListener("selectionchange", () => {
    if (document.activeElement === source) caretMoved();
  });
  source.addEventListener("mousemove", (ev) => {
    const n = Math.floor((ev.offsetY + source.scrollTop - padTop()) / lineHeight()) + 1;
    setHover(n >= 1 && n <= sourceLines().length ? n : null);
  });
  source.addEventListener("mouseleave", () => setHover(null));

  for (const body of [codeBody, tokensBody, stepsList]) {
    body.addEventListener("mouseover", (ev) => setHover(lineOf(ev.target)));
    body.addEventListener("mouseleave", () => setHover(null));
    body.addEventListener("focusin", (ev) => {
      focusLine = lineOf(ev.target);
      applyHighlight(false);
    });
    body.addEventListener("focusout", () => {
      focusLine = null;
      applyHighlight(false);
    });
  }
  const toSource = (item) => {
    const n = Number(item.dataset.line);
    if (n) placeCaret(n);
  };
  roving(codeBody, ".stmt", toSource);
  roving(tokensBody, ".tok-line", toSource);
  roving(stepsList, "li", toSource);

  roving(chart, ".bar");
  const barIndex = (t) => {
    const e = t && t.closest ? t.closest("[data-i]") : null;
    return e ? Number(e.dataset.i) : null;
  };
  chart.addEventListener("mouseover", (ev) => showBlock(barIndex(ev.target)));
  chart.addEventListener("mouseleave", () => showBlock(chart.contains(document.activeElement) ? barIndex(document.activeElement) : null));
  chart.addEventListener("focusin", (ev) => showBlock(barIndex(ev.target)));
  chart.addEventListener("focusout", () => showBlock(null));
  memoryRows.addEventListener("mouseover", (ev) => showBlock(barIndex(ev.target)));
  memoryRows.addEventListener("mouseleave", () => showBlock(null));

  $("copy").addEventListener("click", async () => {
    const btn = $("copy");
    const text = outputText.textContent;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      const range = document.createRange();
      range.selectNodeContents(outputText);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      document.execCommand("copy");
      sel.removeAllRanges();
    }
    btn.textContent = "Copied";
    setTimeout(() => { btn.textContent = "Copy"; }, 1200);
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

  renderEditor();
  send();
})();
