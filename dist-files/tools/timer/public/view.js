// The timer's overlay for an OBS browser source: the time on a transparent page. It takes the
// whole state from the dock page after every (re)connection and after every change there, and
// counts by the wall clock, so every overlay shows the same second. While no dock page is open,
// the hotkeys are carried out here, so the timer still answers them.
"use strict";
(function () {
  const T = window.Timer;
  const link = window.ToolLink;
  const me = link.randomId();
  const stage = document.getElementById("stage");
  const time = document.getElementById("time");
  const DOCK_GONE_MS = 25000;

  let state = T.START;
  let streamOpen = false;
  let dockSeen = 0;
  let answeredBy = "";

  const channel = new link.Outbox("/__vaskel/channel", () => ({ from: me, role: "view" }), () => streamOpen);

  const rendering = T.keepRendering(() => {
    const scale = Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
    return T.render(stage, time, state, Date.now(), scale);
  });

  function take(next) {
    state = T.clean(next);
    rendering.now();
  }

  function fromChannel(message) {
    if (message.from === me || message.role !== "dock" || !Array.isArray(message.ops)) return;
    if (message.to && message.to !== me && message.to !== "*") return;
    dockSeen = Date.now();
    if (message.to === me) {
      if (answeredBy && answeredBy !== message.from) return;
      answeredBy = message.from;
    }
    for (const op of message.ops) if (op.t === "state") take(op.s);
  }

  function onAction(data) {
    if (Date.now() - dockSeen < DOCK_GONE_MS) return;
    const now = Date.now();
    if (data.action === "startpause") take(T.toggle(state, now));
    else if (data.action === "reset") take(T.reset(state));
    else if (data.action === "addminute") take(T.add(state, now, 60000));
  }

  link.listen("/__vaskel/events", { channel: fromChannel, action: onAction }, (open) => {
    streamOpen = open;
    document.body.dataset.stream = open ? "open" : "closed";
    if (!open) return channel.clear();
    answeredBy = "";
    channel.send([{ t: "hello" }]);
  }, 5000);

  window.addEventListener("resize", () => rendering.now());
})();
