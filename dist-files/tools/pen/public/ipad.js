// The pen on the iPad: a full-screen sheet for the Apple Pencil or a finger. Strokes go to the
// PC through Dorivo's relay as they are drawn; the dock page there holds the drawing, answers
// undo and clear, and sends the whole drawing whenever this page (re)connects.
"use strict";
(function () {
  const { Drawing, History, Painter, StrokeSender, PointerPath, round1, strokeOp } = window.Pen;
  const $ = (id) => document.getElementById(id);

  const SWATCHES = [["#ffffff", "白"], ["#1c1c1e", "黒"], ["#ff3b30", "赤"], ["#ff9500", "だいだい"],
                    ["#ffd60a", "黄"], ["#34c759", "緑"], ["#0a84ff", "青"], ["#bf5af2", "紫"]];
  const WIDTHS = [[4, "細い"], [8, "ふつう"], [18, "太い"]];

  const SHAPE_NAMES = { "": "手描き", line: "直線", arrow: "矢印", rect: "四角", ellipse: "丸" };

  const drawing = new Drawing();
  const history = new History(drawing);   // used while no dock page decides
  const painter = new Painter($("paper"));
  const prefs = { colour: "#ff3b30", width: 8, tool: "pen", shape: "" };
  // Strokes drawn here that no dock page has said it got: sent again when a dock's whole drawing
  // lacks them, so that what was drawn from the iPad while no dock was open is kept once one opens.
  const unconfirmed = new Map();
  let dockWas = false;     // link.dock: some page of the pen is open on the PC (the relay counts them all)
  let askedAt = 0;
  let counter = 0;
  // Once the Pencil has touched the sheet, it alone draws: a hand resting on the glass while
  // writing is a touch too, and it must never leave ink on the stream. Fingers still press the
  // controls. A reload gives fingers the sheet back until the Pencil comes again.
  let penSeen = false;

  const sender = new StrokeSender((op) => link.relay([op]));

  function apply(op) {
    const change = drawing.apply(op);
    if (change === "shown") showVisibility();
    else painter.show(drawing, change);
    if (change) document.body.dataset.painted = String(performance.now());
    return change;
  }

  // The PC's side: the dock page's drawing and changes, the presence of the pen's pages there,
  // and the state of the connection (the library also notices the end of the session and then
  // goes back to the pairing page).
  const link = Dorivo.connect({
    role: "ipad",
    received: (ops) => {
      for (const op of ops) {
        if (op.t === "got") unconfirmed.delete(op.id);
        else apply(op);
      }
      if (ops[0] && ops[0].t === "reset") sendUnconfirmed();
    },
    onChange: () => {
      if (link.dock && !dockWas) {
        askedAt = Date.now();
        setTimeout(showStatus, 2000);
      }
      dockWas = link.dock;
      showStatus();
    },
    pieces: { seg: 3 },
  });
  // A dock page of the pen (not only its overlay) spoke within the last 25 seconds.
  const dockPageOpen = () => link.dockPresent();

  // The dock's whole drawing just arrived: strokes drawn here that it lacks go to it now.
  function sendUnconfirmed() {
    const missing = [];
    for (const stroke of unconfirmed.values()) {
      if (current && current.stroke === stroke) continue;
      if (!drawing.byId.has(stroke.id)) missing.push(strokeOp(stroke));
    }
    for (const op of missing) apply(op);
    if (missing.length) link.relay(missing);
  }

  // Undo, redo, clear and show are the dock page's to decide. With only the overlay open on the
  // PC (or nothing), this page decides itself and tells the overlay what it did.
  function decide(request, own) {
    finishStroke();
    if (link.dock && dockPageOpen()) {
      link.relay([request]);
      return;
    }
    const ops = own();
    if (!ops.length) return;
    for (const op of ops) apply(op);
    link.relay(ops);
    // What this page took back itself is not to be sent to a dock later.
    for (const id of Array.from(unconfirmed.keys())) if (!drawing.byId.has(id)) unconfirmed.delete(id);
  }

  // --- Drawing ---

  const canvas = $("paper");
  let current = null;   // {pointerId, type, stroke, path, sent}

  function baseWidth() {
    if (prefs.tool === "eraser") return prefs.width * 3;
    if (prefs.tool === "hl") return Math.max(14, prefs.width * 2.5);
    return prefs.width;
  }
  const pointWidth = (event, base) => Dorivo.pressureWidth(event, base);

  function addPoints(points) {
    if (!points.length) return;
    apply({ t: "seg", id: current.stroke.id, p: points });
    if (current.sent) sender.add(current.stroke, points);
  }

  function pointOf(event) {
    const [x, y] = painter.toSheet(event.clientX, event.clientY);
    return [round1(x), round1(y), current.stroke.w];
  }

  function finishStroke() {
    if (!current) return;
    const stroke = current.stroke;
    if (!stroke.s) addPoints(current.path.end());
    if (!current.sent) sender.add(stroke, stroke.p.slice());  // a tap: a dot
    current = null;
    sender.flush();
    apply({ t: "end", id: stroke.id });
    link.relay([{ t: "end", id: stroke.id }]);
  }

  canvas.addEventListener("pointerdown", (event) => {
    event.preventDefault();
    closeShapes();
    if (link.state === "ended") return;  // nothing would carry the stroke anywhere
    if (event.pointerType === "pen" && !penSeen) {
      penSeen = true;
      showStatus();
    }
    if (event.pointerType === "touch" && (penSeen || palmSized(event))) return;
    if (current) {
      // The Pencil wins over a finger or palm that got there first, and what that touch drew
      // is taken back, from the stream too.
      if (event.pointerType !== "pen" || current.type === "pen") return;
      dropCurrent();
    }
    const tool = prefs.tool;
    const shape = tool === "eraser" || tool === "laser" ? "" : prefs.shape;
    const kind = tool === "fade" || tool === "hl" || tool === "laser" ? tool : "";
    const base = baseWidth();
    const id = link.id + "-" + (++counter).toString(36);
    apply({ t: "seg", id, c: prefs.colour, w: base, e: tool === "eraser" ? 1 : 0, k: kind, s: shape, p: [] });
    const stroke = drawing.byId.get(id) || drawing.lasers.get(id).stroke;
    current = { pointerId: event.pointerId, type: event.pointerType, stroke, sent: false,
                path: new PointerPath(painter, (e) => pointWidth(e, base)) };
    if (kind !== "laser" && kind !== "fade") {
      history.added(stroke);
      unconfirmed.set(id, stroke);
    }
    // A finger's stroke is held back for its first move, so a palm landing just before the
    // Pencil never reaches the screen.
    current.sent = event.pointerType !== "touch";
    addPoints(shape ? pointOf(event) : current.path.start(event));
  }, { passive: false });

  // A contact as wide as a palm (the browser gives the size of a touch where the device tells
  // it) is a hand, not a finger drawing.
  const PALM = 60;
  const palmSized = (event) => Math.max(event.width || 0, event.height || 0) >= PALM;

  // Takes the stroke being drawn off the sheet, and off the stream if it was sent.
  function dropCurrent() {
    const stroke = current.stroke;
    const sent = current.sent;
    current = null;
    sender.flush();
    drawing.remove(stroke.id);
    unconfirmed.delete(stroke.id);
    painter.paintAll(drawing);
    if (sent) link.relay([{ t: "undo", id: stroke.id }]);
  }

  canvas.addEventListener(window.Pen.MOVE_EVENT, (event) => {
    if (!current || event.pointerId !== current.pointerId) return;
    event.preventDefault();
    if (current.type === "touch" && palmSized(event)) {
      // A finger that spread into a palm: the hand came down on the glass.
      dropCurrent();
      return;
    }
    addPoints(current.stroke.s ? pointOf(event) : current.path.move(event));
    if (!current.sent && current.stroke.p.length > 3) {
      current.sent = true;
      sender.add(current.stroke, current.stroke.p.slice());
    }
  }, { passive: false });

  function finish(event) {
    if (!current || event.pointerId !== current.pointerId) return;
    finishStroke();
  }
  canvas.addEventListener("pointerup", finish);
  canvas.addEventListener("pointercancel", finish);

  // No scrolling, zooming, text selection or callouts anywhere on the page.
  for (const type of ["gesturestart", "gesturechange", "touchmove", "dblclick", "contextmenu", "selectstart"]) {
    document.addEventListener(type, (event) => event.preventDefault(), { passive: false });
  }

  // --- Controls ---

  for (const [colour, name] of SWATCHES) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "swatch";
    button.dataset.colour = colour;
    button.setAttribute("role", "radio");
    button.setAttribute("aria-label", name);
    button.style.setProperty("--swatch", colour);
    button.addEventListener("click", () => {
      prefs.colour = colour;
      if (prefs.tool === "eraser") prefs.tool = "pen";
      showPrefs();
    });
    $("swatches").appendChild(button);
  }
  for (const [width, name] of WIDTHS) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "width";
    button.dataset.width = String(width);
    button.setAttribute("role", "radio");
    button.setAttribute("aria-label", name);
    const dot = document.createElement("span");
    dot.style.width = dot.style.height = Math.round(4 + width * 0.6) + "px";
    button.appendChild(dot);
    button.addEventListener("click", () => {
      prefs.width = width;
      showPrefs();
    });
    $("widths").appendChild(button);
  }
  for (const button of document.querySelectorAll("#tools button")) {
    button.addEventListener("click", () => {
      prefs.tool = button.dataset.tool;
      showPrefs();
    });
  }
  // The shape button opens a row of the shapes under it; picking one (or drawing) closes it.
  $("shape").addEventListener("click", () => {
    const menu = $("shapes");
    menu.hidden = !menu.hidden;
    $("shape").setAttribute("aria-expanded", menu.hidden ? "false" : "true");
  });
  function closeShapes() {
    $("shapes").hidden = true;
    $("shape").setAttribute("aria-expanded", "false");
  }
  for (const button of document.querySelectorAll("#shapes button")) {
    button.addEventListener("click", () => {
      prefs.shape = button.dataset.shape;
      if (prefs.shape && (prefs.tool === "eraser" || prefs.tool === "laser")) prefs.tool = "pen";
      closeShapes();
      showPrefs();
    });
  }

  $("undo").addEventListener("click", () => {
    decide({ t: "undo" }, () => {
      const ops = history.undo();
      if (ops.length || !drawing.lastId()) return ops;
      return [{ t: "undo", id: drawing.lastId() }];
    });
  });
  $("redo").addEventListener("click", () => {
    decide({ t: "redo" }, () => history.redo());
  });

  // Clearing everything by one stray tap would hurt: the first tap arms the button.
  let armed = 0;
  $("clear").addEventListener("click", () => {
    const button = $("clear");
    if (!armed) {
      button.classList.add("armed");
      button.textContent = "もう一度で消す";
      armed = setTimeout(disarm, 2500);
      return;
    }
    disarm();
    decide({ t: "clear" }, () => {
      history.cleared();
      return drawing.hasKept() ? [{ t: "clear" }] : [];
    });
  });
  function disarm() {
    clearTimeout(armed);
    armed = 0;
    $("clear").classList.remove("armed");
    $("clear").textContent = "全部消す";
  }

  $("show").addEventListener("click", () => {
    decide({ t: "show", on: !drawing.visible }, () => [{ t: "show", on: !drawing.visible }]);
  });

  // --- Showing ---

  function showPrefs() {
    const erasing = prefs.tool === "eraser";
    for (const button of $("swatches").children) {
      button.setAttribute("aria-checked", !erasing && button.dataset.colour === prefs.colour ? "true" : "false");
    }
    for (const button of $("widths").children) {
      button.setAttribute("aria-checked", Number(button.dataset.width) === prefs.width ? "true" : "false");
      button.firstChild.style.background = erasing ? "transparent" : prefs.colour;
      button.firstChild.style.opacity = prefs.tool === "hl" ? "0.45" : "1";
      button.classList.toggle("erasing", erasing);
    }
    for (const button of document.querySelectorAll("#tools button")) {
      button.setAttribute("aria-pressed", button.dataset.tool === prefs.tool ? "true" : "false");
    }
    const freehand = erasing || prefs.tool === "laser";
    $("shape").textContent = "形：" + SHAPE_NAMES[freehand ? "" : prefs.shape];
    $("shape").disabled = freehand;
    for (const button of document.querySelectorAll("#shapes button")) {
      button.setAttribute("aria-checked", button.dataset.shape === prefs.shape ? "true" : "false");
    }
    document.body.dataset.tool = prefs.tool;
  }

  function showVisibility() {
    $("show").setAttribute("aria-pressed", drawing.visible ? "true" : "false");
    $("show").textContent = drawing.visible ? "表示中" : "非表示";
    document.body.dataset.shown = drawing.visible ? "true" : "false";
    $("sheet").classList.toggle("concealed", !drawing.visible);
  }

  function showStatus() {
    const state = $("dockState");
    state.dataset.on = link.dock ? "true" : "false";
    state.dataset.link = link.state;
    document.body.dataset.dock = link.dock ? "open" : "closed";
    showEnded();
    if (!link.open) {
      state.textContent = link.text;
      $("hint").textContent = link.state === "unreachable" || link.state === "connecting"
        ? "直らないときは、PC の Dorivo の設定で iPad をつなぎ直してください" : "";
    } else if (!link.dock) {
      state.textContent = "PC でペンのドックが開いていません";
      $("hint").textContent = "OBS でペンのドックを開くと、描いた線が配信に映ります";
    } else if (!dockPageOpen() && Date.now() - askedAt >= 1900) {
      state.textContent = "PC のペンの配信の画面とつながっています";
      $("hint").textContent = "ドックのページが開いていません。描いた線は、ドックを開くとそちらに引き継がれます";
    } else if (link.views() === 0) {
      // The dock takes the strokes, but no overlay puts them on stream.
      state.textContent = "PC のペンとつながっています";
      state.dataset.on = "false";
      $("hint").textContent = "配信の画面が開いていないので、描いた線は配信に映りません。OBS にペンの配信の画面（ブラウザソース）を足してください";
    } else {
      state.textContent = "PC のペンとつながっています";
      $("hint").textContent = penSeen ? FINGERS : "";
    }
  }
  const FINGERS = "Apple Pencil だけで描きます。手や指が触れても線になりません（指で描くにはページを読み込み直します）";

  // Once the session is over, strokes drawn here would reach nothing and be lost with the page:
  // the sheet and the tools go dim, and the sheet itself says why and what to do.
  function showEnded() {
    const ended = link.state === "ended";
    if (ended && current) finishStroke();
    document.body.classList.toggle("session-ended", ended);
    $("endedNote").hidden = !ended;
    $("endedText").textContent = ended ? link.text : "";
    for (const button of document.querySelectorAll("button")) {
      if (ended) button.setAttribute("tabindex", "-1");
      else button.removeAttribute("tabindex");
    }
  }

  function resize() {
    painter.fit();
    painter.paintAll(drawing);
  }

  setInterval(showStatus, 5000);  // a dock page that went quiet
  showPrefs();
  showVisibility();
  showStatus();
  window.Pen.keepSheetFitted(document.querySelector(".stage"), $("sheet"), resize);
})();
