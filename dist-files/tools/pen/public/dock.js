// The pen's dock page: the control panel with a preview to draw on. It holds the drawing that
// counts: the overlay pages and the iPad draw what it tells them and ask it for everything after
// they (re)connect. Across a restart of Dorivo the page simply stays open; across a reload of the
// dock the drawing lives in the page's session storage. Strokes are never written to lasting
// storage: Dorivo tells the streamer that it keeps no lines, so they are gone when OBS ends.
"use strict";
(function () {
  const { Drawing, Painter, StrokeSender, addPointerPoints, clamp, COLOUR } = window.Pen;
  const $ = (id) => document.getElementById(id);

  const SWATCHES = [["#ffffff", "白"], ["#1c1c1e", "黒"], ["#ff3b30", "赤"], ["#ff9500", "だいだい"],
                    ["#ffd60a", "黄"], ["#34c759", "緑"], ["#0a84ff", "青"], ["#bf5af2", "紫"]];
  const STORE = "pen.drawing";
  const PREFS = "pen.prefs";

  const drawing = new Drawing();
  const painter = new Painter($("paper"));
  const prefs = { colour: "#ff3b30", width: 8, eraser: false };

  let counter = 0;

  // --- Remembering ---

  function readJson(storage, key) {
    try {
      return JSON.parse(storage.getItem(key) || "null");
    } catch (_) {
      return null;
    }
  }
  let saveTimer = 0;
  function save() {
    if (saveTimer) return;
    saveTimer = setTimeout(() => {
      saveTimer = 0;
      try {
        sessionStorage.setItem(STORE, JSON.stringify({ visible: drawing.visible, strokes: drawing.strokes }));
      } catch (_) {
        // Storage full or refused: the drawing still lives in this page and in the overlay.
      }
    }, 400);
  }
  function savePrefs() {
    try {
      localStorage.setItem(PREFS, JSON.stringify(prefs));
    } catch (_) { /* preferences are a convenience */ }
  }

  // --- Sending ---

  const tellAll = (ops) => link.tell(ops);
  const sender = new StrokeSender((op) => tellAll([op]));

  // --- Changing the drawing ---

  function apply(op) {
    const change = drawing.apply(op);
    if (change === "shown") showVisibility();
    else painter.show(drawing, change);
    if (change) save();
    return change;
  }

  function undo() {
    sender.flush();
    const id = drawing.lastId();
    if (!id) return;
    apply({ t: "undo", id });
    tellAll([{ t: "undo", id }]);
  }
  // An undo the iPad made itself while it saw no dock page: that very stroke goes.
  function removeStroke(id) {
    if (apply({ t: "undo", id })) tellAll([{ t: "undo", id }]);
  }
  function clearAll() {
    sender.flush();
    apply({ t: "clear" });
    tellAll([{ t: "clear" }]);
  }
  function setVisible(on) {
    apply({ t: "show", on });
    tellAll([{ t: "show", on }]);
  }

  // --- Messages ---

  // From the iPad: its strokes (the overlays get them too and draw them themselves), and requests
  // that only this page decides.
  function fromIpad(ops) {
    for (const op of ops) {
      if (op.t === "seg") apply(op);
      else if (op.t === "undo" && typeof op.id === "string") removeStroke(op.id);
      else if (op.t === "undo") undo();
      else if (op.t === "clear") clearAll();
      else if (op.t === "show") setVisible(op.on !== false);
    }
  }

  // The library answers pages that say hello with the whole drawing, keeps this dock in step with
  // the others, and carries the hotkeys here.
  const link = Dorivo.connect({
    role: "dock",
    state: () => drawing.snapshot(),
    received: (ops, message) => {
      if (message.role === "dock") for (const op of ops) apply(op);
    },
    fromIpad,
    actions: { clear: clearAll, undo, toggle: () => setVisible(!drawing.visible) },
    status: $("linkState"),
    onChange: showIpad,
    pieces: { seg: 3 },
  });

  // --- Drawing with the pointer ---

  const canvas = $("paper");
  let current = null;   // {pointerId, stroke}

  function strokeWidth(event) {
    return Dorivo.pressureWidth(event, prefs.eraser ? prefs.width * 3 : prefs.width);
  }

  function addPoints(event) {
    return addPointerPoints(event, current.stroke, painter, strokeWidth);
  }

  canvas.addEventListener("pointerdown", (event) => {
    if (current || event.button > 0) return;
    event.preventDefault();
    try {
      canvas.setPointerCapture(event.pointerId);
    } catch (_) {
      // A pointer the browser no longer tracks: the stroke still ends at pointerup.
    }
    const id = link.id + "-" + (++counter).toString(36);
    const change = drawing.apply({ t: "seg", id, c: prefs.colour, w: prefs.width, e: prefs.eraser ? 1 : 0, p: [] });
    current = { pointerId: event.pointerId, stroke: change.stroke };
    const points = addPoints(event);
    painter.paint(current.stroke, 0);
    sender.add(current.stroke, points);
  });
  canvas.addEventListener("pointermove", (event) => {
    if (!current || event.pointerId !== current.pointerId) return;
    const from = current.stroke.p.length / 3;
    const points = addPoints(event);
    if (!points.length) return;
    painter.paint(current.stroke, from);
    sender.add(current.stroke, points);
  });
  function finish(event) {
    if (!current || event.pointerId !== current.pointerId) return;
    current = null;
    sender.flush();
    save();
  }
  canvas.addEventListener("pointerup", finish);
  canvas.addEventListener("pointercancel", finish);
  canvas.addEventListener("contextmenu", (event) => event.preventDefault());

  // --- Controls ---

  const swatches = $("swatches");
  for (const [colour, name] of SWATCHES) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "swatch";
    button.dataset.colour = colour;
    button.title = name;
    button.setAttribute("role", "radio");
    button.setAttribute("aria-label", name);
    button.style.setProperty("--swatch", colour);
    button.addEventListener("click", () => pickColour(colour));
    swatches.appendChild(button);
  }
  $("colour").addEventListener("input", (event) => pickColour(event.target.value));

  function pickColour(colour) {
    if (!COLOUR.test(colour)) return;
    prefs.colour = colour.toLowerCase();
    prefs.eraser = false;
    savePrefs();
    showPrefs();
  }
  $("pen").addEventListener("click", () => { prefs.eraser = false; savePrefs(); showPrefs(); });
  $("eraser").addEventListener("click", () => { prefs.eraser = true; savePrefs(); showPrefs(); });
  $("width").addEventListener("input", (event) => {
    prefs.width = clamp(Number(event.target.value) || 8, 2, 48);
    savePrefs();
    showPrefs();
  });
  $("undo").addEventListener("click", undo);
  $("clear").addEventListener("click", clearAll);
  $("show").addEventListener("click", () => setVisible(!drawing.visible));
  document.addEventListener("keydown", (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === "z") {
      event.preventDefault();
      undo();
    }
  });

  // --- Showing ---

  function showPrefs() {
    for (const button of swatches.children) {
      const on = !prefs.eraser && button.dataset.colour === prefs.colour;
      button.setAttribute("aria-checked", on ? "true" : "false");
    }
    $("colour").value = prefs.colour;
    $("pen").setAttribute("aria-pressed", prefs.eraser ? "false" : "true");
    $("eraser").setAttribute("aria-pressed", prefs.eraser ? "true" : "false");
    $("width").value = String(prefs.width);
    const dot = $("widthDot");
    const size = Math.max(3, Math.round(prefs.width * 0.6));
    dot.style.width = size + "px";
    dot.style.height = size + "px";
    dot.style.background = prefs.eraser ? "transparent" : prefs.colour;
    dot.classList.toggle("eraser", prefs.eraser);
    document.body.classList.toggle("erasing", prefs.eraser);
  }

  function showVisibility() {
    const button = $("show");
    button.setAttribute("aria-pressed", drawing.visible ? "true" : "false");
    button.textContent = drawing.visible ? "配信に表示中" : "配信では非表示";
    $("sheet").classList.toggle("concealed", !drawing.visible);
  }

  function showIpad() {
    const on = link.ipad;
    const state = $("ipadState");
    state.hidden = !on;
    state.dataset.on = on ? "true" : "false";
    state.textContent = "iPad で描けます";
  }

  function resize() {
    painter.fit();
    painter.paintAll(drawing);
  }

  // --- Start ---

  const kept = readJson(localStorage, PREFS);
  if (kept && typeof kept === "object") {
    if (COLOUR.test(kept.colour)) prefs.colour = kept.colour.toLowerCase();
    if (typeof kept.width === "number") prefs.width = clamp(Math.round(kept.width), 2, 48);
    prefs.eraser = kept.eraser === true;
  }
  const stored = readJson(sessionStorage, STORE);
  if (stored && typeof stored === "object") drawing.load(stored.strokes, stored.visible !== false);
  showPrefs();
  showVisibility();
  showIpad();
  window.Pen.keepSheetFitted(document.querySelector(".stage"), $("sheet"), resize);
  // The overlay's address, for the browser source in OBS; the settings window hands out only the
  // dock's, so the dock offers this one.
  Dorivo.offerAddress($("viewAddress"), $("copyView"), "/view.html");
})();
