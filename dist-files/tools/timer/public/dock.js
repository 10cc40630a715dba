// The timer's dock page: sets the time, the way of counting and the look, runs the timer and
// tells every overlay the whole state after each change and whenever an overlay asks. It keeps
// the state in the browser's storage, so a running timer carries on across a restart of OBS.
"use strict";
(function () {
  const T = window.Timer;
  const link = window.ToolLink;
  const me = link.randomId();
  const $ = (id) => document.getElementById(id);
  const STORE = "timer.state";
  const PRESETS = [1, 3, 5, 10, 15, 30, 60];
  const QUICK = ["#ffffff", "#ffd60a", "#ff453a", "#5ac8fa", "#30d158"];

  let state = T.START;
  let streamOpen = false;
  let adoptUntil = 0;
  let adoptedFrom = "";

  try {
    const kept = localStorage.getItem(STORE);
    if (kept) state = T.clean(JSON.parse(kept));
  } catch (_) { /* nothing kept, or not readable: start fresh */ }

  const channel = new link.Outbox("/__vaskel/channel", () => ({ from: me, role: "dock" }), () => streamOpen);
  let failures = 0;
  let retry = 0;
  channel.onAnswer = (status) => {
    if (status === 202 || status === 409) {
      failures = 0;
      return;
    }
    // A message lost on the way: say it again, waiting longer after each failure in a row.
    failures++;
    if (streamOpen && !retry) {
      retry = setTimeout(() => {
        retry = 0;
        tell("*");
      }, Math.min(30000, 1000 * Math.pow(2, failures - 1)));
    }
  };
  const tell = (to) => channel.send([{ t: "state", s: state }], to);

  function change(next) {
    state = T.clean(next);
    try {
      localStorage.setItem(STORE, JSON.stringify(state));
    } catch (_) { /* the overlays still have it */ }
    tell();
    show();
  }

  function fromChannel(message) {
    if (message.from === me || !Array.isArray(message.ops)) return;
    if (message.to && message.to !== me && message.to !== "*") return;
    for (const op of message.ops) {
      if (op.t === "hello") {
        tell(message.from);
      } else if (op.t === "state" && message.role === "dock") {
        if (message.to === me) {
          // The answer of another dock after this one (re)connected: the first one is taken.
          if (adoptedFrom || Date.now() > adoptUntil) continue;
          adoptedFrom = message.from;
        }
        state = T.clean(op.s);
        try {
          localStorage.setItem(STORE, JSON.stringify(state));
        } catch (_) { /* as above */ }
        show();
      }
    }
  }

  function onAction(data) {
    const now = Date.now();
    if (data.action === "startpause") change(T.toggle(state, now));
    else if (data.action === "reset") change(T.reset(state));
    else if (data.action === "addminute") change(T.add(state, now, 60000));
  }

  link.listen("/__vaskel/events", { channel: fromChannel, action: onAction }, (open) => {
    streamOpen = open;
    showLink();
    if (!open) return channel.clear();
    adoptedFrom = "";
    adoptUntil = Date.now() + 600;
    channel.send([{ t: "hello" }]);
    setTimeout(() => {
      if (!adoptedFrom && streamOpen) tell("*");
    }, 650);
  }, 5000);

  setInterval(() => {
    if (streamOpen) channel.send([{ t: "here" }]);
  }, 10000);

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

  function showLink() {
    const el = $("linkState");
    el.dataset.on = streamOpen ? "true" : "false";
    el.textContent = streamOpen ? "Dorivo とつながっています" : "Dorivo を待っています…";
  }

  new ResizeObserver(fitPreview).observe($("preview"));
  fitPreview();
  show();
  showLink();
  // The overlay's address, for the browser source in OBS; the settings window hands out only the
  // dock's, so the dock offers this one.
  (function () {
    const field = document.getElementById("viewAddress");
    const button = document.getElementById("copyView");
    field.value = location.origin + "/view.html";
    field.addEventListener("focus", () => field.select());
    button.addEventListener("click", () => {
      const done = () => {
        button.textContent = "コピーしました";
        setTimeout(() => { button.textContent = "コピー"; }, 1600);
      };
      field.focus();
      field.select();
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(field.value).then(done, () => {
          if (document.execCommand("copy")) done();
        });
      } else if (document.execCommand("copy")) {
        done();
      }
    });
  })();
})();
