// The timer's overlay for an OBS browser source: the time on a transparent page. It takes the
// whole state from the dock page after every (re)connection and after every change there, and
// counts by the wall clock, so every overlay shows the same second. It keeps the last state it
// was given in its own storage and shows that at once when OBS loads it, before any dock speaks.
// While no dock page is open, the hotkeys are carried out here, so the timer still answers them.
"use strict";
(function () {
  const T = window.Timer;
  const link = window.ToolLink;
  const me = link.randomId();
  const els = { stage: document.getElementById("stage"), block: document.getElementById("block"),
                label: document.getElementById("label"), time: document.getElementById("time") };
  const KEPT = "timer.view";
  const DOCK_GONE_MS = 25000;
  // A dock answers every hotkey with its new state at once; a press it leaves unanswered this
  // long means the dock has gone (closed with OBS's dock, or its page crashed).
  const ANSWER_MS = 1500;

  let state = T.START;
  let streamOpen = false;
  let dockSeen = 0;
  let answeredBy = "";
  let pending = [];  // hotkeys pressed while a dock seemed open: [{action, at}]
  let pendingTimer = 0;
  let chimed = 0;    // the anchor of the end the sound was played for
  let chimes = 0;

  try {
    const kept = localStorage.getItem(KEPT);
    if (kept) state = T.clean(JSON.parse(kept));
  } catch (_) { /* nothing kept: the start state until a dock speaks */ }

  const channel = new link.Outbox("/__vaskel/channel", () => ({ from: me, role: "view" }), () => streamOpen);

  const rendering = T.keepRendering(() => {
    const now = Date.now();
    const scale = Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
    const wait = T.render(els, state, now, scale);
    // The end sound, once per end and only when the end is seen as it happens: a page loaded
    // long after zero stays quiet.
    if (state.sound.on && state.running && T.finished(state, now) && now - state.anchor < 3000 && chimed !== state.anchor) {
      chimed = state.anchor;
      if (window.Chime.play(state.sound.volume)) document.body.dataset.chimes = String(++chimes);
    }
    return wait;
  });

  function take(next) {
    state = T.clean(next);
    if (!(state.running && T.finished(state, Date.now()))) chimed = 0;
    try {
      localStorage.setItem(KEPT, JSON.stringify(state));
    } catch (_) { /* shown all the same */ }
    rendering.now();
  }

  function dockSpoke() {
    dockSeen = Date.now();
    pending = [];
    clearTimeout(pendingTimer);
  }

  function fromChannel(message) {
    if (message.from === me || message.role !== "dock" || !Array.isArray(message.ops)) return;
    if (message.to && message.to !== me && message.to !== "*") return;
    for (const op of message.ops) {
      if (op.t === "bye") {
        dockSeen = 0;
        runPending();
        return;
      }
    }
    dockSpoke();
    if (message.to === me) {
      if (answeredBy && answeredBy !== message.from) return;
      answeredBy = message.from;
    }
    for (const op of message.ops) if (op.t === "state") take(op.s);
  }

  function runPending() {
    clearTimeout(pendingTimer);
    const presses = pending;
    pending = [];
    for (const press of presses) {
      const next = T.act(state, press.action, press.at);
      if (next) take(next);
    }
  }

  function onAction(data) {
    const now = Date.now();
    if (now - dockSeen < DOCK_GONE_MS) {
      // Kept until the dock's answer shows it carried the press out.
      pending.push({ action: data.action, at: now });
      clearTimeout(pendingTimer);
      pendingTimer = setTimeout(() => {
        dockSeen = 0;
        runPending();
      }, ANSWER_MS);
      return;
    }
    const next = T.act(state, data.action, now);
    if (next) take(next);
  }

  link.listen("/__vaskel/events", { channel: fromChannel, action: onAction }, (open) => {
    streamOpen = open;
    document.body.dataset.stream = open ? "open" : "closed";
    if (!open) return channel.clear();
    answeredBy = "";
    channel.send([{ t: "hello" }]);
  }, 5000);

  window.addEventListener("resize", () => rendering.now());
})();
