// The counter's overlay for an OBS browser source: the counters on a transparent page. It takes
// the whole state from the dock page after every (re)connection and every change there; it keeps
// the last state in its own storage and shows that at once when OBS loads it, before any dock
// speaks. While no dock page is open, the hotkeys are carried out here (the library decides).
"use strict";
(function () {
  const C = window.Counter;
  const els = { stage: document.getElementById("stage"), list: document.getElementById("list") };
  const KEPT = "counter.view";
  let state = C.START;
  let first = true;

  const scale = () => Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
  function draw() {
    // No jump for what was already there when the page loaded.
    C.render(els, state, scale(), !first);
    first = false;
  }

  try {
    const kept = localStorage.getItem(KEPT);
    if (kept) state = C.clean(JSON.parse(kept));
  } catch (_) { /* nothing kept: the start state until a dock speaks */ }
  draw();

  function take(next) {
    state = C.clean(next);
    try {
      localStorage.setItem(KEPT, JSON.stringify(state));
    } catch (_) { /* shown all the same */ }
    draw();
  }

  const link = Dorivo.connect({
    role: "view",
    // Answers a dock's hello, so a dock opened after hotkeys were carried out here takes them.
    state: () => [{ t: "state", s: state }],
    received: (ops, message) => {
      if (message.role !== "dock") return;
      for (const op of ops) if (op.t === "state") take(op.s);
    },
    actions: (action) => {
      const next = C.act(state, action);
      if (next) take(Object.assign(next, { changed: Date.now() }));
    },
    onChange: () => {
      document.body.dataset.stream = link.open ? "open" : "closed";
    },
  });

  window.addEventListener("resize", draw);
})();
