// The pen on the iPad: a full-screen sheet for the Apple Pencil or a finger. Strokes go to the
// PC through Dorivo's relay as they are drawn; the dock page there holds the drawing, answers
// undo and clear, and sends the whole drawing whenever this page (re)connects.
"use strict";
(function () {
  const { Drawing, Painter, StrokeSender, addPointerPoints } = window.Pen;
  const $ = (id) => document.getElementById(id);

  const SWATCHES = [["#ffffff", "白"], ["#1c1c1e", "黒"], ["#ff3b30", "赤"], ["#ff9500", "だいだい"],
                    ["#ffd60a", "黄"], ["#34c759", "緑"], ["#0a84ff", "青"], ["#bf5af2", "紫"]];
  const WIDTHS = [[4, "細い"], [8, "ふつう"], [18, "太い"]];

  const drawing = new Drawing();
  const painter = new Painter($("paper"));
  const prefs = { colour: "#ff3b30", width: 8, eraser: false };
  let dockWas = false;     // link.dock: some page of the pen is open on the PC (the relay counts them all)
  let askedAt = 0;
  let counter = 0;
  let lastPen = -1e9;   // when the Pencil last touched: a resting palm is not a stroke then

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
      for (const op of ops) apply(op);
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

  // Undo, clear and show are the dock page's to decide. With only the overlay open on the PC,
  // this page decides itself and tells the overlay what it did.
  function decide(request, own) {
    sender.flush();
    if (link.dock && dockPageOpen()) {
      link.relay([request]);
      return;
    }
    const op = own();
    if (!op) return;
    apply(op);
    link.relay([op]);
  }

  // --- Drawing ---

  const canvas = $("paper");
  let current = null;

  function widthFor(event) {
    return Dorivo.pressureWidth(event, prefs.eraser ? prefs.width * 3 : prefs.width);
  }

  function addPoints(event) {
    return addPointerPoints(event, current.stroke, painter, widthFor);
  }

  canvas.addEventListener("pointerdown", (event) => {
    event.preventDefault();
    if (event.pointerType === "pen") lastPen = event.timeStamp;
    else if (event.pointerType === "touch" && event.timeStamp - lastPen < 1500) return;
    if (current) {
      // The Pencil wins over a finger or palm that got there first.
      if (event.pointerType !== "pen" || current.type === "pen") return;
      if (current.sent) {
        sender.flush();
      } else {
        drawing.remove(current.stroke.id);
        painter.paintAll(drawing);
      }
      current = null;
    }
    const id = link.id + "-" + (++counter).toString(36);
    const change = drawing.apply({ t: "seg", id, c: prefs.colour, w: prefs.width, e: prefs.eraser ? 1 : 0, p: [] });
    current = { pointerId: event.pointerId, type: event.pointerType, stroke: change.stroke, sent: false };
    const points = addPoints(event);
    painter.paint(current.stroke, 0);
    if (event.pointerType !== "touch") {
      current.sent = true;
      sender.add(current.stroke, points);
    }
  }, { passive: false });

  canvas.addEventListener("pointermove", (event) => {
    if (!current || event.pointerId !== current.pointerId) return;
    event.preventDefault();
    if (event.pointerType === "pen") lastPen = event.timeStamp;
    const from = current.stroke.p.length / 3;
    const points = addPoints(event);
    if (!points.length) return;
    painter.paint(current.stroke, from);
    if (!current.sent) {
      // A finger's stroke is held back for its first move, so a palm landing just before the
      // Pencil never reaches the screen.
      current.sent = true;
      sender.add(current.stroke, current.stroke.p.slice());
    } else {
      sender.add(current.stroke, points);
    }
  }, { passive: false });

  function finish(event) {
    if (!current || event.pointerId !== current.pointerId) return;
    if (!current.sent) sender.add(current.stroke, current.stroke.p.slice());  // a tap: a dot
    current = null;
    sender.flush();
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
      prefs.eraser = false;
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
  $("eraser").addEventListener("click", () => {
    prefs.eraser = !prefs.eraser;
    showPrefs();
  });

  $("undo").addEventListener("click", () => {
    decide({ t: "undo" }, () => (drawing.lastId() ? { t: "undo", id: drawing.lastId() } : null));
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
    decide({ t: "clear" }, () => ({ t: "clear" }));
  });
  function disarm() {
    clearTimeout(armed);
    armed = 0;
    $("clear").classList.remove("armed");
    $("clear").textContent = "全部消す";
  }

  $("show").addEventListener("click", () => {
    decide({ t: "show", on: !drawing.visible }, () => ({ t: "show", on: !drawing.visible }));
  });

  // --- Showing ---

  function showPrefs() {
    for (const button of $("swatches").children) {
      button.setAttribute("aria-checked", !prefs.eraser && button.dataset.colour === prefs.colour ? "true" : "false");
    }
    for (const button of $("widths").children) {
      button.setAttribute("aria-checked", Number(button.dataset.width) === prefs.width ? "true" : "false");
      button.firstChild.style.background = prefs.eraser ? "transparent" : prefs.colour;
      button.classList.toggle("erasing", prefs.eraser);
    }
    $("eraser").setAttribute("aria-pressed", prefs.eraser ? "true" : "false");
  }

  function showVisibility() {
    $("show").setAttribute("aria-pressed", drawing.visible ? "true" : "false");
    $("show").textContent = drawing.visible ? "表示中" : "非表示";
    $("sheet").classList.toggle("concealed", !drawing.visible);
  }

  function showStatus() {
    const state = $("dockState");
    state.dataset.on = link.dock ? "true" : "false";
    state.dataset.link = link.state;
    document.body.dataset.dock = link.dock ? "open" : "closed";
    if (!link.open) {
      state.textContent = link.text;
      $("hint").textContent = link.state === "unreachable" || link.state === "connecting"
        ? "直らないときは、PC の Dorivo の設定で iPad をつなぎ直してください" : "";
    } else if (!link.dock) {
      state.textContent = "PC でペンのドックが開いていません";
      $("hint").textContent = "OBS でペンのドックを開くと、描いた線が配信に映ります";
    } else if (!dockPageOpen() && Date.now() - askedAt >= 1900) {
      state.textContent = "PC のペンの配信の画面とつながっています";
      $("hint").textContent = "ドックのページが開いていないので、描いた線は残りません";
    } else {
      state.textContent = "PC のペンとつながっています";
      $("hint").textContent = "";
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
