// The timer's dock page: sets the time, the way of counting and the look, runs the timer and
// tells every overlay the whole state after each change and whenever an overlay asks. It keeps
// the state in the browser's storage, so a running timer carries on across a restart of OBS.
"use strict";
(function () {
  const T = window.Timer;
  const $ = (id) => document.getElementById(id);
  const STORE = "timer.state";
  const PRESETS = [1, 3, 5, 10, 15, 30, 60];
  const QUICK = ["#ffffff", "#ffd60a", "#ff453a", "#5ac8fa", "#30d158"];

  let state = T.START;

  try {
    const kept = localStorage.getItem(STORE);
    if (kept) state = T.clean(JSON.parse(kept));
  } catch (_) { /* nothing kept, or not readable: start fresh */ }

  const tell = () => link.send([{ t: "state", s: state }]);
  const keep = () => {
    try {
      localStorage.setItem(STORE, JSON.stringify(state));
    } catch (_) { /* the overlays still have it */ }
  };

  function change(next) {
    state = T.clean(next);
    keep();
    tell();
    show();
  }

  // The library answers pages that say hello with the whole state, takes another dock's state
  // after a reconnection, and carries the hotkeys here.
  const link = Dorivo.connect({
    role: "dock",
    state: () => [{ t: "state", s: state }],
    received: (ops, message) => {
      if (message.role !== "dock") return;
      for (const op of ops) {
        if (op.t !== "state") continue;
        state = T.clean(op.s);
        keep();
        show();
      }
    },
    actions: {
      startpause: () => change(T.toggle(state, Date.now())),
      reset: () => change(T.reset(state)),
      addminute: () => change(T.add(state, Date.now(), 60000)),
    },
    status: $("linkState"),
  });

  // --- Controls ---

  $("startpause").addEventListener("click", () => change(T.toggle(state, Date.now())));
  $("reset").addEventListener("click", () => change(T.reset(state)));
  $("plus").addEventListener("click", () => change(T.add(state, Date.now(), 60000)));
  $("minus").addEventListener("click", () => change(T.add(state, Date.now(), -60000)));
  $("modeDown").addEventListener("click", () => change(T.setMode(state, "down")));
  $("modeUp").addEventListener("click", () => change(T.setMode(state, "up")));
  $("setForm").addEventListener("submit", (event) => {
    event.preventDefault();
    const minutes = Math.max(0, Math.floor(Number($("minutes").value) || 0));
    const seconds = Math.max(0, Math.floor(Number($("seconds").value) || 0));
    const ms = (minutes * 60 + seconds) * 1000;
    if (ms < 1000) {
      $("seconds").focus();
      return;
    }
    change(T.setTotal(Object.assign({}, state, { mode: "down" }), ms));
  });
  for (const minutes of PRESETS) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = minutes + "分";
    button.addEventListener("click", () => change(T.setTotal(Object.assign({}, state, { mode: "down" }), minutes * 60000)));
    $("presets").appendChild(button);
  }
  for (const colour of QUICK) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "chip";
    button.title = colour;
    button.setAttribute("aria-label", "文字の色 " + colour);
    button.style.setProperty("--chip", colour);
    button.addEventListener("click", () => setLook({ colour }));
    $("quickColours").appendChild(button);
  }

  const setLook = (part) => change(Object.assign({}, state, { look: Object.assign({}, state.look, part) }));
  $("size").addEventListener("input", (e) => setLook({ size: Number(e.target.value) }));
  $("colour").addEventListener("input", (e) => setLook({ colour: e.target.value }));
  $("weight").addEventListener("change", (e) => setLook({ weight: Number(e.target.value) }));
  $("font").addEventListener("change", (e) => setLook({ font: e.target.value }));
  $("outline").addEventListener("change", (e) => setLook({ outline: e.target.checked }));
  $("outlineColour").addEventListener("input", (e) => setLook({ outlineColour: e.target.value, outline: true }));
  $("shadow").addEventListener("change", (e) => setLook({ shadow: e.target.checked }));
  $("place").addEventListener("change", (e) => setLook({ place: e.target.value }));

  // --- Showing ---

  const sheet = $("sheet");
  const stage = $("stage");
  const time = $("time");
  let scale = 0.2;

  function fitPreview() {
    const box = $("preview");
    const width = box.clientWidth;
    sheet.style.width = width + "px";
    sheet.style.height = Math.round(width * 9 / 16) + "px";
    scale = width / 1920;
    rendering.now();
  }

  const rendering = T.keepRendering(() => {
    const now = Date.now();
    const wait = T.render(stage, time, state, now, scale);
    const running = state.running && !T.finished(state, now);
    $("startpause").textContent = running ? "一時停止" : (T.finished(state, now) && state.running ? "もう一度" : "開始");
    $("startpause").classList.toggle("running", running);
    return wait;
  });

  function show() {
    $("modeDown").setAttribute("aria-pressed", state.mode === "down" ? "true" : "false");
    $("modeUp").setAttribute("aria-pressed", state.mode === "up" ? "true" : "false");
    $("upNote").hidden = state.mode !== "up";
    $("setForm").classList.toggle("muted", state.mode === "up");
    const look = state.look;
    const active = document.activeElement;
    const put = (id, value) => {
      if ($(id) !== active) $(id).value = String(value);
    };
    put("size", look.size);
    $("sizeOut").textContent = String(look.size);
    put("colour", look.colour);
    put("weight", look.weight);
    put("font", look.font);
    $("outline").checked = look.outline;
    put("outlineColour", look.outlineColour);
    $("shadow").checked = look.shadow;
    put("place", look.place);
    if ($("minutes") !== active && $("seconds") !== active) {
      $("minutes").value = String(Math.floor(state.total / 60000));
      $("seconds").value = String(Math.floor(state.total / 1000) % 60);
    }
    rendering.now();
  }

  new ResizeObserver(fitPreview).observe($("preview"));
  fitPreview();
  show();
  // The overlay's address, for the browser source in OBS; the settings window hands out only the
  // dock's, so the dock offers this one.
  Dorivo.offerAddress($("viewAddress"), $("copyView"), "/view.html");
})();
