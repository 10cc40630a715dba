// The timer's overlay for an OBS browser source: the time on a transparent page. It takes the
// whole state from the dock page after every (re)connection and after every change there, and
// counts by the wall clock, so every overlay shows the same second. It keeps the last state it
// was given in its own storage and shows that at once when OBS loads it, before any dock speaks.
// While no dock page is open, the hotkeys are carried out here (the library decides).
"use strict";
(function () {
  const T = window.Timer;
  const els = { stage: document.getElementById("stage"), block: document.getElementById("block"),
                label: document.getElementById("label"), time: document.getElementById("time") };
  const KEPT = "timer.view";

  let state = T.START;
  let chimed = 0;  // the anchor of the end the sound was played for
  let chimes = 0;

  try {
    const kept = localStorage.getItem(KEPT);
    if (kept) state = T.clean(JSON.parse(kept));
  } catch (_) { /* nothing kept: the start state until a dock speaks */ }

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
    try {
      localStorage.setItem(KEPT, JSON.stringify(state));
    } catch (_) { /* shown all the same */ }
    rendering.now();
  }

  // The dock's state after every (re)connection and each change there; hotkeys only while no
  // dock page is open (the library decides).
  const link = Dorivo.connect({
    role: "view",
    // Answers a dock's hello, so a dock opened after hotkeys were carried out here takes them.
    state: () => [{ t: "state", s: state }],
    received: (ops, message) => {
      if (message.role !== "dock") return;
      for (const op of ops) if (op.t === "state") take(op.s);
    },
    actions: (action, at) => {
      const next = T.act(state, action, at || Date.now());
      if (next) take(Object.assign(next, { changed: Date.now() }));
    },
    onChange: () => {
      document.body.dataset.stream = link.open ? "open" : "closed";
    },
  });

  window.addEventListener("resize", () => rendering.now());
})();
