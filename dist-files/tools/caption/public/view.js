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
  const scale = () => Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
  const show = K.keepShowing(screen);
  const draw = (state) => show(state, scale());

  const view = Dorivo.connectView({ kept: "caption.view", start: K.START, clean: K.clean, act: K.act, show: draw });

  window.addEventListener("resize", () => draw(view.state()));
})();
