// The pen's overlay for an OBS browser source: a transparent page that draws what the dock page
// and the iPad draw. It keeps no drawing of its own: after every (re)connection it asks the dock
// for the whole drawing, and a dock that opens asks it in turn: the newest drawing wins, so a new
// dock page does not wipe what the stream shows. Hotkeys are the dock's to carry out; only while no dock page is open
// does the overlay act on them itself, so a hotkey still clears the screen.
"use strict";
(function () {
  const { Drawing, Painter } = window.Pen;
  const link = window.ToolLink;
  const me = link.randomId();
  const canvas = document.getElementById("paper");
  const drawing = new Drawing();
  const painter = new Painter(canvas);
  const DOCK_GONE_MS = 25000;  // a dock says "here" every 10 seconds

  let streamOpen = false;
  let dockSeen = 0;
  let answeredBy = "";  // the dock whose whole drawing this page took after connecting

  function apply(op) {
    const change = drawing.apply(op);
    if (change === "shown") {
      for (const layer of painter.canvases()) layer.classList.toggle("concealed", !drawing.visible);
    }
    else painter.show(drawing, change);
    // Painted: what tests and the latency measurement wait for.
    if (change) document.body.dataset.painted = String(performance.now());
  }

  const channel = new link.Outbox("/__vaskel/channel", () => ({ from: me, role: "view" }), () => streamOpen);

  function fromChannel(message) {
    if (message.from === me || message.role !== "dock" || !Array.isArray(message.ops)) return;
    if (message.to && message.to !== me && message.to !== "*") return;
    dockSeen = Date.now();
    if (message.to === me) {
      // Several docks may answer; the first one's drawing is taken whole.
      if (answeredBy && answeredBy !== message.from) return;
      answeredBy = message.from;
    }
    for (const op of message.ops) {
      // A dock that just opened asks every page for its drawing and keeps the newest.
      if (op.t === "hello") channel.send(drawing.snapshot(), message.from);
      else apply(op);
    }
  }

  // The iPad's strokes come to every page of the pen. Its undo, clear and show are requests for
  // the dock, except while no dock is open: then the iPad decides and says exactly what it did.
  function fromIpad(message) {
    if (!Array.isArray(message.ops)) return;
    const noDock = Date.now() - dockSeen >= DOCK_GONE_MS;
    for (const op of message.ops) {
      if (op.t === "seg" || op.t === "end") apply(op);
      else if (noDock && (op.t === "clear" || op.t === "show" || (op.t === "undo" && typeof op.id === "string"))) apply(op);
    }
  }

  function onAction(data) {
    if (Date.now() - dockSeen < DOCK_GONE_MS) return;
    if (data.action === "clear") apply({ t: "clear" });
    else if (data.action === "undo") apply({ t: "undo", id: drawing.lastId() });
    else if (data.action === "toggle") apply({ t: "show", on: !drawing.visible });
  }

  link.listen("/__vaskel/events", { channel: fromChannel, relay: fromIpad, action: onAction }, (open) => {
    streamOpen = open;
    document.body.dataset.stream = open ? "open" : "closed";
    if (!open) return channel.clear();
    answeredBy = "";
    channel.send([{ t: "hello" }]);
  }, 5000);

  function resize() {
    painter.fit();
    painter.paintAll(drawing);
  }
  new ResizeObserver(resize).observe(canvas);
  resize();
})();
