// The pen's overlay for an OBS browser source: a transparent page that draws what the dock page
// and the iPad draw. It keeps no drawing of its own: after every (re)connection it asks the dock
// for the whole drawing, and a dock that opens asks it in turn: the newest drawing wins, so a new
// dock page does not wipe what the stream shows. Hotkeys are the dock's to carry out; only while
// no dock page is open does the overlay act on them itself, so a hotkey still clears the screen.
"use strict";
(function () {
  const { Drawing, Painter } = window.Pen;
  const canvas = document.getElementById("paper");
  const drawing = new Drawing();
  const painter = new Painter(canvas);

  function apply(op) {
    const change = drawing.apply(op);
    if (change === "shown") {
      for (const layer of painter.canvases()) layer.classList.toggle("concealed", !drawing.visible);
    }
    else painter.show(drawing, change);
    // Painted: what tests and the latency measurement wait for.
    if (change) document.body.dataset.painted = String(performance.now());
  }

  // The iPad's strokes come to every page of the pen. Its undo, clear and show are requests for
  // the dock, except while no dock is open: then the iPad decides and says exactly what it did.
  function fromIpad(ops) {
    const noDock = !link.dockPresent();
    for (const op of ops) {
      if (op.t === "seg" || op.t === "end") apply(op);
      else if (noDock && (op.t === "clear" || op.t === "show" || (op.t === "undo" && typeof op.id === "string"))) apply(op);
    }
  }

  // The dock's drawing after every (re)connection and each change there; hotkeys only while no
  // dock page is open (the library decides).
  const link = Dorivo.connect({
    role: "view",
    // A dock that opens asks for this page's drawing too, and keeps the newest.
    state: () => drawing.snapshot(),
    received: (ops, message) => {
      if (message.role === "dock") for (const op of ops) apply(op);
    },
    fromIpad,
    actions: {
      clear: () => apply({ t: "clear" }),
      undo: () => apply({ t: "undo", id: drawing.lastId() }),
      toggle: () => apply({ t: "show", on: !drawing.visible }),
    },
    onChange: () => {
      document.body.dataset.stream = link.open ? "open" : "closed";
    },
    pieces: { seg: 3 },
  });

  function resize() {
    painter.fit();
    painter.paintAll(drawing);
  }
  new ResizeObserver(resize).observe(canvas);
  resize();
})();
