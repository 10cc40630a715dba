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
  let chimed = 0;  // the anchor of the end the sound was played for
  let chimes = 0;
  let rendering = null;

  const view = Dorivo.connectView({ kept: "timer.view", start: T.START, clean: T.clean, act: T.act,
                                    show: () => { if (rendering) rendering.now(); } });

  rendering = T.keepRendering(() => {
    const state = view.state();
    const now = Date.now();
    const scale = Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
    const wait = T.render(els, state, now, scale);
    // The end sound, once per end and only when the end is seen as it happens: a page loaded
    // long after zero stays quiet.
    if (state.sound.on && state.running && T.finished(state, now) && now - state.anchor < 3000 && chimed !== state.anchor) {
      chimed = state.anchor;
      if (window.Chime.play(state.sound.volume, state.sound.kind)) {
        document.body.dataset.chimes = String(++chimes);
        document.body.dataset.sound = state.sound.kind;
      }
    }
    return wait;
  });

  window.addEventListener("resize", () => rendering.now());
})();
