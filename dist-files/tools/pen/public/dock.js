// The pen's dock page: the control panel with a preview to draw on. It holds the drawing that
// counts: the overlay pages and the iPad draw what it tells them and ask it for everything after
// they (re)connect. Across a restart of Dorivo the page simply stays open; across a reload of the
// dock the drawing lives in the page's session storage. Strokes are never written to lasting
// storage: Dorivo tells the streamer that it keeps no lines, so they are gone when OBS ends.
"use strict";
(function () {
  const { Drawing, History, Painter, StrokeSender, PointerPath, round1, clamp, COLOUR } = window.Pen;
  const $ = (id) => document.getElementById(id);

  const SWATCHES = [["#ffffff", "白"], ["#1c1c1e", "黒"], ["#ff3b30", "赤"], ["#ff9500", "だいだい"],
                    ["#ffd60a", "黄"], ["#34c759", "緑"], ["#0a84ff", "青"], ["#bf5af2", "紫"]];
  const TOOLS = ["pen", "fade", "hl", "laser", "eraser"];
  const SHAPES = ["", "line", "arrow", "rect", "ellipse"];
  const STORE = "pen.drawing";
  const PREFS = "pen.prefs";

  const drawing = new Drawing();
  const history = new History(drawing);
  const painter = new Painter($("paper"));
  const prefs = { colour: "#ff3b30", width: 8, tool: "pen", shape: "" };

  let counter = 0;
  let asking = null;      // while asking the other pages for their drawing after (re)connecting
  let wasOpen = false;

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
        sessionStorage.setItem(STORE, JSON.stringify(drawing.memory()));
      } catch (_) {
        // Storage full or refused: the drawing still lives in this page and in the overlay.
      }
      // Dorivo's copy outlives OBS: the session's storage is gone once every page of it closed.
      Dorivo.store.save(STORE, drawing.memory());
    }, 400);
  }
  function savePrefs() {
    try {
      localStorage.setItem(PREFS, JSON.stringify(prefs));
    } catch (_) { /* preferences are a convenience */ }
  }

  // --- Sending ---

  const tellAll = (ops) => link.tell(ops);
  function broadcastAll() {
    link.send(drawing.snapshot(), "*");
    link.relay(drawing.snapshot());
  }

  const sender = new StrokeSender((op) => tellAll([op]));

  // --- Changing the drawing ---

  // Applies an op here; a stroke that it starts becomes a step that undo can take back.
  function apply(op, record = true) {
    const fresh = op.t === "seg" && typeof op.id === "string" && !drawing.byId.has(op.id) && !drawing.lasers.has(op.id);
    const change = drawing.apply(op);
    if (change === "shown") showVisibility();
    else painter.show(drawing, change);
    if (fresh && record && drawing.byId.has(op.id)) history.added(drawing.byId.get(op.id));
    if (change && change !== "shown" && change !== "live") {
      save();
      showHistory();
    }
    return change;
  }

  function run(ops) {
    for (const op of ops) apply(op, false);
    if (ops.length) drawing.touch();
    if (ops.length) tellAll(ops);
    showHistory();
  }

  function undo() {
    finishStroke();
    let ops = history.undo();
    if (!ops.length && drawing.lastId()) {
      // A stroke from before this page opened (kept across a reload): it can still go.
      const stroke = drawing.byId.get(drawing.lastId());
      history.undone.push({ add: stroke });
      ops = [{ t: "undo", id: stroke.id }];
    }
    run(ops);
    if (ops.length && ops[0].t === "seg") note("消した線を戻しました");
  }
  function redo() {
    finishStroke();
    run(history.redo());
  }
  // An undo the iPad made itself while it saw no dock page: that very stroke goes.
  function removeStroke(id) {
    if (apply({ t: "undo", id })) tellAll([{ t: "undo", id }]);
  }
  function clearAll() {
    finishStroke();
    if (!drawing.hasKept()) return;
    history.cleared();
    run([{ t: "clear" }]);
    note("全部消しました。「ひとつ戻す」で元に戻せます");
  }
  function setVisible(on) {
    apply({ t: "show", on });
    tellAll([{ t: "show", on }]);
  }

  // --- Messages ---

  // What the pen's other pages say. Another dock's changes keep this one in step; the answers to
  // this page's hello (the library sends it after every (re)connection) are weighed below.
  function received(ops, message) {
    if (message.to === link.id && ops[0] && ops[0].t === "reset") {
      if (asking) asking.answers.push(ops);
      return;
    }
    if (message.role === "dock") for (const op of ops) apply(op);
  }

  // After (re)connecting: the newest drawing among this page's and the answers wins, so that a
  // new dock page (a new OBS session, another browser) never wipes what the stream still shows,
  // and strokes drawn from the iPad while no dock was open stay. Pages that saw the same changes
  // stamp them a few milliseconds apart, hence the margin in favour of this page's own drawing.
  function settle() {
    const answers = asking ? asking.answers : [];
    asking = null;
    if (!link.open) return;
    const mine = drawing.hasKept();
    let best = null;
    for (const ops of answers) {
      const at = Number(ops[0].at) || 0;
      const strokes = ops.length - 1;
      if (!best || at > best.at) best = { at, strokes, ops };
    }
    if (best && (best.at > drawing.at + 1500 || (!mine && best.strokes > 0 && best.at >= drawing.at))) {
      for (const op of best.ops) apply(op, false);
      history.done.length = 0;
      history.undone.length = 0;
      showHistory();
    }
    // Every page gets the drawing kept (with no answer at all, the library hands it out itself).
    if (answers.length) broadcastAll();
  }

  // From the iPad: its strokes (the overlays get them too and draw them themselves), and requests
  // that only this page decides.
  function fromIpad(ops) {
    for (const op of ops) {
      if (op.t === "seg") {
        // A stroke new to this page: the iPad hears that it arrived, and stops keeping it for a
        // dock that might open later.
        const fresh = typeof op.id === "string" && !drawing.byId.has(op.id);
        apply(op);
        if (fresh && drawing.byId.has(op.id)) link.relay([{ t: "got", id: op.id }]);
      } else if (op.t === "undo" && typeof op.id === "string") removeStroke(op.id);
      else if (op.t === "undo") undo();
      else if (op.t === "redo") redo();
      else if (op.t === "clear") clearAll();
      else if (op.t === "end") apply(op);
      else if (op.t === "show") setVisible(op.on !== false);
    }
  }

  function onAction(action) {
    if (action === "clear") clearAll();
    else if (action === "undo") undo();
    else if (action === "redo") redo();
    else if (action === "toggle") setVisible(!drawing.visible);
    else if (TOOLS.indexOf(action) >= 0) pickTool(action);
    else if (action === "colour") nextColour();
  }

  // A reconnection: the library asks the other pages for their drawing; their answers are
  // gathered for a moment, and the newest kept.
  function onChange() {
    showIpad();
    foldAddress();
    if (link.open && !wasOpen) {
      asking = { answers: [] };
      setTimeout(settle, 600);  // before the library hands this page's drawing to every page
    }
    wasOpen = link.open;
  }

  // The library answers pages that say hello with the whole drawing, keeps this dock in step with
  // the others, and carries the hotkeys here.
  const link = Dorivo.connect({
    role: "dock",
    state: () => drawing.snapshot(),
    received,
    fromIpad,
    actions: onAction,
    status: $("linkState"),
    views: $("viewState"),
    onChange,
    pieces: { seg: 3 },
  });

  // --- Drawing with the pointer ---

  const canvas = $("paper");
  let current = null;   // {pointerId, stroke, path}

  // The width of one point: a pen tablet's pressure makes a difference; a mouse reports 0.5
  // while a button is down and is taken as it is.
  const pointWidth = (event, base) => Dorivo.pressureWidth(event, base);
  function baseWidth(tool) {
    if (tool === "eraser") return prefs.width * 3;
    if (tool === "hl") return Math.max(14, prefs.width * 2.5);
    return prefs.width;
  }

  // The end point of a shape: with Shift, a line snaps to the nearest 45 degrees and a rectangle
  // or an ellipse becomes a square or a circle.
  function shapePoint(event) {
    const [x, y] = painter.toSheet(event.clientX, event.clientY);
    const p = current.stroke.p;
    if (!event.shiftKey || p.length < 3) return [x, y];
    const dx = x - p[0], dy = y - p[1];
    if (current.stroke.s === "rect" || current.stroke.s === "ellipse") {
      const side = Math.max(Math.abs(dx), Math.abs(dy));
      return [p[0] + Math.sign(dx || 1) * side, p[1] + Math.sign(dy || 1) * side];
    }
    const angle = Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) * (Math.PI / 4);
    const length = Math.hypot(dx, dy);
    return [p[0] + Math.cos(angle) * length, p[1] + Math.sin(angle) * length];
  }

  function addPoints(points) {
    if (!points.length) return;
    const change = drawing.apply({ t: "seg", id: current.stroke.id, p: points });
    painter.show(drawing, change);
    sender.add(current.stroke, points);
  }

  function finishStroke() {
    if (!current) return;
    const stroke = current.stroke;
    if (!stroke.s) addPoints(current.path.end());
    current = null;
    sender.flush();
    const change = drawing.apply({ t: "end", id: stroke.id });
    painter.show(drawing, change);
    tellAll([{ t: "end", id: stroke.id }]);
    save();
    showHistory();
  }

  canvas.addEventListener("pointerdown", (event) => {
    if (current || event.button > 0) return;
    event.preventDefault();
    try {
      canvas.setPointerCapture(event.pointerId);
    } catch (_) {
      // A pointer the browser no longer tracks: the stroke still ends at pointerup.
    }
    const tool = prefs.tool;
    const freehandOnly = tool === "eraser" || tool === "laser";
    // Shift turns the pen into a straight line, as in drawing programs.
    const shape = freehandOnly ? "" : prefs.shape || (event.shiftKey ? "line" : "");
    const base = baseWidth(tool);
    const id = link.id + "-" + (++counter).toString(36);
    const kind = tool === "fade" || tool === "hl" || tool === "laser" ? tool : "";
    apply({ t: "seg", id, c: prefs.colour, w: base, e: tool === "eraser" ? 1 : 0, k: kind, s: shape, p: [] });
    const stroke = drawing.byId.get(id) || drawing.lasers.get(id).stroke;
    current = { pointerId: event.pointerId, stroke, path: new PointerPath(painter, (e) => pointWidth(e, base)) };
    if (shape) {
      const [x, y] = painter.toSheet(event.clientX, event.clientY);
      addPoints([round1(x), round1(y), base]);
    } else {
      addPoints(current.path.start(event));
    }
  });
  canvas.addEventListener(window.Pen.MOVE_EVENT, (event) => {
    if (!current || event.pointerId !== current.pointerId) return;
    if (current.stroke.s) {
      const [x, y] = shapePoint(event);
      addPoints([round1(x), round1(y), current.stroke.w]);
    } else {
      addPoints(current.path.move(event));
    }
  });
  function finish(event) {
    if (!current || event.pointerId !== current.pointerId) return;
    finishStroke();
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
    if (prefs.tool === "eraser") prefs.tool = "pen";
    savePrefs();
    showPrefs();
  }
  // The next of the colours on the row (a hotkey during a game); a colour of one's own goes on
  // with the first.
  function nextColour() {
    const at = SWATCHES.findIndex(([colour]) => colour === prefs.colour);
    pickColour(SWATCHES[(at + 1) % SWATCHES.length][0]);
  }
  function pickTool(tool) {
    if (TOOLS.indexOf(tool) < 0) return;
    prefs.tool = tool;
    savePrefs();
    showPrefs();
  }
  function pickShape(shape) {
    if (SHAPES.indexOf(shape) < 0) return;
    prefs.shape = shape;
    savePrefs();
    showPrefs();
  }
  for (const button of document.querySelectorAll("#tools button")) {
    button.addEventListener("click", () => pickTool(button.dataset.tool));
  }
  for (const button of document.querySelectorAll("#shapes button")) {
    button.addEventListener("click", () => pickShape(button.dataset.shape));
  }
  $("width").addEventListener("input", (event) => {
    prefs.width = clamp(Number(event.target.value) || 8, 2, 48);
    savePrefs();
    showPrefs();
  });
  $("undo").addEventListener("click", undo);
  $("redo").addEventListener("click", redo);
  $("clear").addEventListener("click", clearAll);
  $("show").addEventListener("click", () => setVisible(!drawing.visible));
  document.addEventListener("keydown", (event) => {
    if (!(event.ctrlKey || event.metaKey)) return;
    const key = event.key.toLowerCase();
    if (key === "z" && !event.shiftKey) {
      event.preventDefault();
      undo();
    } else if ((key === "z" && event.shiftKey) || key === "y") {
      event.preventDefault();
      redo();
    }
  });

  // --- Showing ---

  function showPrefs() {
    const erasing = prefs.tool === "eraser";
    for (const button of swatches.children) {
      const on = !erasing && button.dataset.colour === prefs.colour;
      button.setAttribute("aria-checked", on ? "true" : "false");
    }
    $("colour").value = prefs.colour;
    for (const button of document.querySelectorAll("#tools button")) {
      button.setAttribute("aria-pressed", button.dataset.tool === prefs.tool ? "true" : "false");
    }
    const shapes = !erasing && prefs.tool !== "laser";
    for (const button of document.querySelectorAll("#shapes button")) {
      button.setAttribute("aria-pressed", button.dataset.shape === prefs.shape ? "true" : "false");
      button.disabled = !shapes;
    }
    $("shapes").title = shapes ? "" : "消しゴムとレーザーは手描きだけです";
    $("width").value = String(prefs.width);
    const dot = $("widthDot");
    const size = Math.max(3, Math.round(baseWidth(prefs.tool) * (erasing ? 0.2 : 0.6)));
    dot.style.width = size + "px";
    dot.style.height = size + "px";
    dot.style.background = erasing ? "transparent" : prefs.colour;
    dot.style.opacity = prefs.tool === "hl" ? "0.45" : "1";
    dot.classList.toggle("eraser", erasing);
    document.body.classList.toggle("erasing", erasing);
    document.body.dataset.tool = prefs.tool;
  }

  function showHistory() {
    $("undo").disabled = !history.canUndo() && !drawing.lastId();
    $("redo").disabled = !history.canRedo();
  }

  // A short line under the sheet about what just happened, gone after a few seconds.
  let noteTimer = 0;
  function note(text) {
    const line = $("note");
    line.textContent = text;
    line.hidden = false;
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => { line.hidden = true; }, 5000);
  }

  function showVisibility() {
    const button = $("show");
    button.setAttribute("aria-pressed", drawing.visible ? "true" : "false");
    button.textContent = drawing.visible ? "配信に表示中" : "配信では非表示";
    $("sheet").classList.toggle("concealed", !drawing.visible);
  }

  // The overlay's address shows while no overlay is open, and folds to one line with its copy
  // button once one is, so a short dock keeps its room for the sheet; the streamer may open or
  // fold it at any time, until the number of overlays changes again.
  let viewsWere = -1;
  function fold(folded) {
    $("addressBox").classList.toggle("folded", folded);
    $("foldAddress").setAttribute("aria-expanded", folded ? "false" : "true");
  }
  function foldAddress() {
    const views = link.open ? link.views() : 0;
    if (views === viewsWere) return;
    viewsWere = views;
    fold(views > 0);
  }
  $("foldAddress").addEventListener("click", () => fold(!$("addressBox").classList.contains("folded")));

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
    if (TOOLS.indexOf(kept.tool) >= 0) prefs.tool = kept.tool;
    else if (kept.eraser === true) prefs.tool = "eraser";
    if (SHAPES.indexOf(kept.shape) >= 0) prefs.shape = kept.shape;
  }
  const stored = readJson(sessionStorage, STORE);
  if (stored && typeof stored === "object") {
    drawing.load(stored.strokes, stored.visible !== false, stored.at);
  } else {
    // A new OBS session keeps nothing in its session storage: Dorivo's copy brings the drawing
    // back, unless a newer one came meanwhile (an overlay's, another dock's, this page's own).
    Dorivo.store.load(STORE).then((kept) => {
      if (!kept || typeof kept !== "object" || !(Number(kept.at) > drawing.at)) return;
      drawing.load(kept.strokes, kept.visible !== false, Number(kept.at));
      painter.paintAll(drawing);
      showVisibility();
      showHistory();
      save();
      if (link.open) broadcastAll();
    });
  }
  showPrefs();
  showHistory();
  showVisibility();
  showIpad();
  window.Pen.keepSheetFitted(document.querySelector(".stage"), $("sheet"), resize);
  // The overlay's address, for the browser source in OBS; the settings window hands out only the
  // dock's, so the dock offers this one.
  Dorivo.offerAddress($("viewAddress"), $("copyView"), "/view.html");
})();
