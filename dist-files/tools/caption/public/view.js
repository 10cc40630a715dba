// The caption's overlay for an OBS browser source: the current line on a transparent page, with
// a short way in and out. It takes the whole state from the dock page after every (re)connection
// and every change there; it keeps the last state in its own storage and shows that at once when
// OBS loads it, before any dock speaks. While no dock page is open, the hotkeys are carried out
// here (the library decides).
"use strict";
(function () {
  const K = window.Caption;
  const screen = K.presenter({ stage: document.getElementById("stage"), plate: document.getElementById("plate"),
                               words: document.getElementById("words") });
  const KEPT = "caption.view";
  let state = K.START;

  const scale = () => Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
  const draw = () => screen.set(state, scale());

  try {
    const kept = localStorage.getItem(KEPT);
    if (kept) state = K.clean(JSON.parse(kept));
  } catch (_) { /* nothing kept: the start state until a dock speaks */ }
  draw();

  function take(next) {
    state = K.clean(next);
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
      const next = K.act(state, action);
      if (next) take(Object.assign(next, { changed: Date.now() }));
    },
    onChange: () => {
      document.body.dataset.stream = link.open ? "open" : "closed";
    },
  });

  window.addEventListener("resize", draw);
})();
