// Talking to sumc-explore: the source goes to POST /api/run a short pause after the last
// key; a busy server is asked again; an answer for an older text is never shown.

const PAUSE_MS = 150; // after the last key, so a burst of typing costs one run
const RETRY_MS = 300; // when the server is busy with other runs

// source() gives the text to send, explain() whether to ask for sumc's work too, bytes()
// whether for the instructions' bytes; onAnswer(data, number, ms) gets each answer worth
// showing; onStatus(text, kind) tells what went wrong; onPending() that a run is coming.
export function runner({ source, explain = () => false, bytes = () => true, onAnswer, onStatus, onPending }) {
  let sent = 0; // number of the last request sent
  let shown = 0; // number of the request whose answer is on screen
  let inflight = null;
  let timer = null;

  function schedule(delay = PAUSE_MS) {
    clearTimeout(timer);
    timer = setTimeout(send, delay);
    onPending();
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
        body: JSON.stringify({ source: source(), ...(explain() ? { explain: true } : {}), ...(bytes() ? {} : { bytes: false }) }),
        signal: ctl.signal,
      });
      if (mine !== sent) return;
      if (res.status === 503) {
        onStatus("The server is busy; trying again", "warn");
        schedule(RETRY_MS);
        return;
      }
      if (!res.ok) {
        const why = (await res.text()).trim();
        if (mine === sent) onStatus(`The server refused the source (${res.status}): ${why}`, "bad");
        return;
      }
      const data = await res.json();
      // Drawn in a task after the one that read the answer, so that a key pressed
      // meanwhile is handled between the two.
      await new Promise((ok) => setTimeout(ok, 0));
      if (mine !== sent || mine < shown) return;
      shown = mine;
      onAnswer(data, mine, performance.now() - t0);
    } catch (e) {
      if (e.name === "AbortError" || mine !== sent) return;
      onStatus("Cannot reach sumc-explore: " + e.message, "bad");
    } finally {
      if (inflight === ctl) inflight = null;
    }
  }

  return { schedule, send };
}
