// The timer's overlay for an OBS browser source: the time on a transparent page. It takes the
// whole state from the dock page after every (re)connection and after every change there, and
// counts by the wall clock, so every overlay shows the same second. While no dock page is open,
// the hotkeys are carried out here, so the timer still answers them.
"use strict";
(function () {
  const T = window.Timer;
  const stage = document.getElementById("stage");
  const time = document.getElementById("time");

  let state = T.START;

  const rendering = T.keepRendering(() => {
    const scale = Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
    return T.render(stage, time, state, Date.now(), scale);
  });

  function take(next) {
    state = T.clean(next);
    rendering.now();
  }

  // The dock's state after every (re)connection and each change there; hotkeys only while no
  // dock page is open (the library decides).
  const link = Dorivo.connect({
    role: "view",
    received: (ops, message) => {
      if (message.role !== "dock") return;
      for (const op of ops) if (op.t === "state") take(op.s);
    },
    actions: {
      startpause: () => take(T.toggle(state, Date.now())),
      reset: () => take(T.reset(state)),
      addminute: () => take(T.add(state, Date.now(), 60000)),
    },
    onChange: () => {
      document.body.dataset.stream = link.open ? "open" : "closed";
    },
  });

  window.addEventListener("resize", () => rendering.now());
})();
