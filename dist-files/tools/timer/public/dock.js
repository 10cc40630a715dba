// The timer's dock page: sets the time, the way of counting and the look, runs the timer and
// tells every overlay the whole state after each change and whenever an overlay asks. It keeps
// the state in the browser's storage, so a running timer carries on across a restart of OBS.
"use strict";
(function () {
  const T = window.Timer;
  const $ = (id) => document.getElementById(id);
  const STORE = "timer.state";
  const QUICK = ["#ffffff", "#ffd60a", "#ff453a", "#5ac8fa", "#30d158"];

  // The page library keeps the state (a running timer carries on across a restart of OBS), hands
  // it to the other pages and carries the hotkeys out here; every change goes through `change`.
  let state;
  const dock = Dorivo.connectDock({ kept: STORE, start: T.START, clean: T.clean, act: T.act,
                                    show: (next) => { state = next; show(); },
                                    status: $("linkState"), views: $("viewState"),
                                    noView: $("noView") });
  state = dock.state();
  const change = (next) => dock.change(next);

  // Text typed with an input method is not the streamer's until it is committed: no step of a
  // composition reaches the stream, the committed text goes at once.
  function onTyped(field, commit) {
    field.addEventListener("input", (event) => {
      if (!event.isComposing) commit();
    });
    field.addEventListener("compositionend", () => commit());
  }

  // --- Controls ---

  // What the streamer typed in 分 and 秒 and has not yet made the time: a typed time is the
  // time, whether it is confirmed with Enter, by leaving the field, or by pressing 開始.
  let typed = false;
  function typedTotal() {
    const minutes = Math.max(0, Math.floor(Number($("minutes").value) || 0));
    const seconds = Math.max(0, Math.floor(Number($("seconds").value) || 0));
    return (minutes * 60 + seconds) * 1000;
  }
  function say(text) {
    $("setNote").textContent = text;
    $("setNote").hidden = !text;
  }
  // Makes the typed time the timer's; false (with a message) when it can't be one.
  function takeTyped() {
    if (!typed) return true;
    const ms = typedTotal();
    if (ms < 1000) {
      say("0 分 0 秒では数えられません。1 秒以上にしてください。");
      $("seconds").focus();
      return false;
    }
    if (ms > T.MAX_MS) {
      say("99 時間 59 分 59 秒までにしてください。");
      return false;
    }
    typed = false;
    say("");
    change(T.setTotal(Object.assign({}, state, { mode: "down" }), ms));
    return true;
  }
  for (const id of ["minutes", "seconds"]) {
    $(id).addEventListener("input", () => {
      typed = true;
      say("");
    });
    $(id).addEventListener("change", () => takeTyped());
  }

  $("startpause").addEventListener("click", () => {
    if (state.mode === "down" && !state.until && !takeTyped()) return;
    change(T.toggle(state, Date.now()));
  });
  $("reset").addEventListener("click", () => change(T.reset(state, Date.now())));
  $("plus").addEventListener("click", () => change(T.add(state, Date.now(), 60000)));
  $("minus").addEventListener("click", () => change(T.add(state, Date.now(), -60000)));
  $("show").addEventListener("click", () => change(Object.assign({}, state, { hidden: !state.hidden })));
  let clockTab = false;
  $("modeDown").addEventListener("click", () => {
    clockTab = false;
    if (state.mode !== "down" || state.until) change(T.setMode(state, "down", Date.now()));
    else show();
  });
  $("modeUp").addEventListener("click", () => {
    clockTab = false;
    change(T.setMode(state, "up", Date.now()));
  });
  $("modeClock").addEventListener("click", () => {
    clockTab = true;
    show();
  });
  $("setForm").addEventListener("submit", (event) => {
    event.preventDefault();
    typed = true;
    takeTyped();
  });
  $("clockForm").addEventListener("submit", (event) => {
    event.preventDefault();
    const value = $("clock").value;
    if (!/^\d\d:\d\d$/.test(value)) return;
    change(T.runUntil(state, Date.now(), value));
  });
  for (const minutes of T.PRESETS) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = minutes + "分";
    button.addEventListener("click", () => {
      typed = false;
      say("");
      change(T.setTotal(Object.assign({}, state, { mode: "down" }), minutes * 60000));
    });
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
  const setSound = (part) => change(Object.assign({}, state, { sound: Object.assign({}, state.sound, part) }));
  $("size").addEventListener("input", (e) => setLook({ size: Number(e.target.value) }));
  $("colour").addEventListener("input", (e) => setLook({ colour: e.target.value }));
  $("weight").addEventListener("change", (e) => setLook({ weight: Number(e.target.value) }));
  $("font").addEventListener("change", (e) => setLook({ font: e.target.value }));
  $("outline").addEventListener("change", (e) => setLook({ outline: e.target.checked }));
  $("outlineColour").addEventListener("input", (e) => setLook({ outlineColour: e.target.value, outline: true }));
  $("shadow").addEventListener("change", (e) => setLook({ shadow: e.target.checked }));
  $("place").addEventListener("change", (e) => setLook({ place: e.target.value }));
  onTyped($("labelText"), () => setLook({ label: $("labelText").value }));
  $("endOn").addEventListener("change", (e) => setLook({ endOn: e.target.checked }));
  onTyped($("endText"), () => setLook({ endText: $("endText").value, endOn: true }));
  $("overtime").addEventListener("change", (e) => setLook({ overtime: e.target.checked }));
  $("overColour").addEventListener("input", (e) => setLook({ overColour: e.target.value, overtime: true }));
  $("soundOn").addEventListener("change", (e) => setSound({ on: e.target.checked }));
  $("soundKind").addEventListener("change", (e) => {
    setSound({ kind: e.target.value, on: true });
    window.Chime.play(state.sound.volume, state.sound.kind);  // heard in the dock, as chosen
  });
  $("format").addEventListener("change", (e) => setLook({ format: e.target.value }));
  $("lowOn").addEventListener("change", (e) => setLook({ lowOn: e.target.checked }));
  $("lowSeconds").addEventListener("change", (e) => {
    const seconds = Math.round(Number(e.target.value));
    if (!(seconds >= 1 && seconds <= 3600)) return show();  // the field shows the kept number again
    setLook({ lowSeconds: seconds, lowOn: true });
  });
  $("lowColour").addEventListener("input", (e) => setLook({ lowColour: e.target.value, lowOn: true }));
  $("volume").addEventListener("input", (e) => setSound({ volume: Number(e.target.value), on: true }));
  $("trySound").addEventListener("click", () => {
    if (!window.Chime.play(state.sound.volume, state.sound.kind)) $("trySound").textContent = "音が出せません";
  });

  // --- Showing ---

  const sheet = $("sheet");
  const els = { stage: $("stage"), block: $("block"), label: $("label"), time: $("time") };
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
    const wait = T.render(els, state, now, scale);
    const running = state.running && !T.finished(state, now);
    $("startpause").textContent = running ? "一時停止" : (T.finished(state, now) && state.running ? "もう一度" : "開始");
    $("startpause").classList.toggle("running", running);
    return wait;
  });

  function show() {
    // The 時刻まで tab shows its form whatever runs: the timer changes only once a time of day
    // is given, so a count-up on screen keeps going until then.
    const clock = clockTab || (state.mode === "down" && !!state.until);
    $("modeDown").setAttribute("aria-pressed", state.mode === "down" && !clock ? "true" : "false");
    $("modeUp").setAttribute("aria-pressed", state.mode === "up" && !clock ? "true" : "false");
    $("modeClock").setAttribute("aria-pressed", clock ? "true" : "false");
    $("upNote").hidden = state.mode !== "up" || clock;
    $("downPart").hidden = state.mode === "up" || clock;
    $("clockForm").hidden = !clock;
    $("clockNote").hidden = !clock;
    if (state.until && $("clock") !== document.activeElement) $("clock").value = state.until;
    $("show").setAttribute("aria-pressed", state.hidden ? "false" : "true");
    $("show").textContent = state.hidden ? "配信の画面に映す" : "配信の画面から隠す";
    $("hiddenBadge").hidden = !state.hidden;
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
    put("labelText", look.label);
    $("endOn").checked = look.endOn;
    put("endText", look.endText);
    $("overtime").checked = look.overtime;
    put("overColour", look.overColour);
    $("soundOn").checked = state.sound.on;
    put("soundKind", state.sound.kind);
    put("format", look.format);
    $("lowOn").checked = look.lowOn;
    put("lowSeconds", look.lowSeconds);
    put("lowColour", look.lowColour);
    put("volume", state.sound.volume);
    $("volumeOut").textContent = String(state.sound.volume);
    if (!typed && $("minutes") !== active && $("seconds") !== active) {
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
