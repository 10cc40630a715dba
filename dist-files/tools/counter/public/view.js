// The counter's overlay for an OBS browser source: the counters on a transparent page. It takes
// the whole state from the dock page after every (re)connection and every change there; it keeps
// the last state in its own storage and shows that at once when OBS loads it, before any dock
// speaks. While no dock page is open, the hotkeys are carried out here (the library decides).
"use strict";
(function () {
  const C = window.Counter;
  const els = { stage: document.getElementById("stage"), list: document.getElementById("list") };
  let first = true;

  const scale = () => Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
  function draw(state) {
    // No jump for what was already there when the page loaded.
    C.render(els, state, scale(), !first);
    first = false;
  }

  const view = Dorivo.connectView({ kept: "counter.view", start: C.START, clean: C.clean, act: C.act, show: draw });

  window.addEventListener("resize", () => draw(view.state()));
})();
