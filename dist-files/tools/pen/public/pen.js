// The pen: draw in the dock, see the lines in the browser source. Both pages share one origin, so
// the dock hands its strokes to the view through a BroadcastChannel. The "clear" action arrives as
// an event from Dorivo (a hotkey) on /__vaskel/events and clears both pages.
"use strict";
(() => {
  const canvas = document.getElementById("paper");
  const context = canvas.getContext("2d");
  const isDock = document.body.classList.contains("dock");
  const channel = "BroadcastChannel" in window ? new BroadcastChannel("pen") : null;
  const strokes = [];  // each stroke: list of [x, y] in 0..1 of the canvas

  function fit() {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    canvas.height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    redraw();
  }

  function drawStroke(points) {
    if (points.length === 0) return;
    context.lineWidth = 4 * (window.devicePixelRatio || 1);
    context.lineCap = "round";
    context.lineJoin = "round";
    context.strokeStyle = "#e11d48";
    context.beginPath();
    context.moveTo(points[0][0] * canvas.width, points[0][1] * canvas.height);
    for (const [x, y] of points.slice(1)) context.lineTo(x * canvas.width, y * canvas.height);
    if (points.length === 1) context.lineTo(points[0][0] * canvas.width + 0.1, points[0][1] * canvas.height);
    context.stroke();
  }

  function redraw() {
    context.clearRect(0, 0, canvas.width, canvas.height);
    for (const stroke of strokes) drawStroke(stroke);
  }

  function clearAll(tell) {
    strokes.length = 0;
    redraw();
    if (tell && channel) channel.postMessage({ clear: true });
  }

  if (isDock) {
    let current = null;
    const point = (e) => {
      const box = canvas.getBoundingClientRect();
      return [(e.clientX - box.left) / box.width, (e.clientY - box.top) / box.height];
    };
    canvas.addEventListener("pointerdown", (e) => {
      canvas.setPointerCapture(e.pointerId);
      current = [point(e)];
      strokes.push(current);
      redraw();
    });
    canvas.addEventListener("pointermove", (e) => {
      if (!current) return;
      current.push(point(e));
      redraw();
    });
    const finish = () => {
      if (current && channel) channel.postMessage({ stroke: current });
      current = null;
    };
    canvas.addEventListener("pointerup", finish);
    canvas.addEventListener("pointercancel", finish);
    document.getElementById("clear").addEventListener("click", () => clearAll(true));
  }

  if (channel) {
    channel.onmessage = (e) => {
      if (e.data && e.data.clear) clearAll(false);
      else if (e.data && Array.isArray(e.data.stroke)) { strokes.push(e.data.stroke); redraw(); }
    };
  }

  const events = new EventSource("/__vaskel/events");
  events.addEventListener("action", (e) => {
    let action = "";
    try { action = JSON.parse(e.data).action; } catch (_) { return; }
    if (action === "clear") clearAll(false);
  });

  window.addEventListener("resize", fit);
  fit();
})();
