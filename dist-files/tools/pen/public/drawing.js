// The drawing that every page of the pen keeps: strokes on a fixed 1920 x 1080 sheet, so the dock,
// the iPad and the overlay agree whatever their size, and the painter that puts them on a canvas.
// A stroke is {id, c: colour, w: base width, e: eraser, p: [x, y, width, x, y, width, ...]}.
// Changes travel as ops:
//   {t:"seg", id, c, w, e, p}  points added to a stroke (the first seg of an id starts it)
//   {t:"undo", id}             that stroke removed ({t:"undo"} alone asks the dock to undo)
//   {t:"clear"}                everything removed
//   {t:"show", on}             the overlay shown or hidden
//   {t:"reset", on}            the start of the whole drawing: empties it; segs follow
"use strict";
(function () {
  const W = 1920;
  const H = 1080;
  const COLOUR = /^#[0-9a-fA-F]{6}$/;
  const MAX_POINTS = 200000;  // per stroke; beyond that a stroke stops growing

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const round1 = (v) => Math.round(v * 10) / 10;

  class Drawing {
    constructor() {
      this.strokes = [];
      this.byId = new Map();
      this.visible = true;
    }

    // Applies one op; gives {stroke, from} for points to paint on top, "all" when the canvas
    // must be painted anew, or null when nothing changed.
    apply(op) {
      if (!op || typeof op !== "object") return null;
      switch (op.t) {
        case "seg": return this.addPoints(op);
        case "undo": return this.remove(typeof op.id === "string" ? op.id : this.lastId()) ? "all" : null;
        case "clear": {
          const had = this.strokes.length > 0;
          this.strokes = [];
          this.byId.clear();
          return had ? "all" : null;
        }
        case "show": this.visible = op.on !== false; return "shown";
        case "reset":
          this.strokes = [];
          this.byId.clear();
          this.visible = op.on !== false;
          return "all";
        default: return null;
      }
    }

    addPoints(op) {
      if (typeof op.id !== "string" || op.id.length > 64 || !Array.isArray(op.p)) return null;
      let stroke = this.byId.get(op.id);
      if (!stroke) {
        if (!COLOUR.test(op.c) || typeof op.w !== "number" || !(op.w > 0)) return null;
        stroke = { id: op.id, c: op.c, w: clamp(op.w, 0.5, 400), e: op.e ? 1 : 0, p: [] };
        this.strokes.push(stroke);
        this.byId.set(stroke.id, stroke);
      }
      const from = stroke.p.length / 3;
      const p = op.p;
      for (let i = 0; i + 2 < p.length && stroke.p.length < MAX_POINTS * 3; i += 3) {
        const x = Number(p[i]), y = Number(p[i + 1]), r = Number(p[i + 2]);
        if (!isFinite(x) || !isFinite(y) || !isFinite(r)) continue;
        stroke.p.push(clamp(x, -W, 2 * W), clamp(y, -H, 2 * H), clamp(r, 0.2, 400));
      }
      return { stroke, from };
    }

    lastId() {
      return this.strokes.length ? this.strokes[this.strokes.length - 1].id : "";
    }

    remove(id) {
      if (!this.byId.has(id)) return false;
      this.byId.delete(id);
      this.strokes = this.strokes.filter((s) => s.id !== id);
      return true;
    }

    // The whole drawing as ops, for a page that (re)connects.
    snapshot() {
      const ops = [{ t: "reset", on: this.visible }];
      for (const s of this.strokes) ops.push({ t: "seg", id: s.id, c: s.c, w: s.w, e: s.e, p: s.p.slice() });
      return ops;
    }

    load(strokes, visible) {
      this.apply({ t: "reset", on: visible });
      if (!Array.isArray(strokes)) return;
      for (const s of strokes) if (s && typeof s === "object") this.addPoints(s);
    }
  }

  // Paints a Drawing on a canvas: the 16:9 sheet fitted inside the canvas and centred.
  class Painter {
    constructor(canvas) {
      this.canvas = canvas;
      this.context = canvas.getContext("2d");
      this.scale = 1;
      this.left = 0;
      this.top = 0;
    }

    // Matches the canvas to its size on screen; true when it changed (then paint everything).
    fit() {
      const box = this.canvas.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(box.width * ratio));
      const height = Math.max(1, Math.round(box.height * ratio));
      const changed = width !== this.canvas.width || height !== this.canvas.height;
      if (changed) {
        this.canvas.width = width;
        this.canvas.height = height;
      }
      this.scale = Math.min(width / W, height / H);
      this.left = (width - W * this.scale) / 2;
      this.top = (height - H * this.scale) / 2;
      this.box = box;
      this.ratio = ratio;
      return changed;
    }

    // A point of a pointer event on the sheet, in sheet units.
    toSheet(clientX, clientY) {
      const box = this.canvas.getBoundingClientRect();
      const ratio = this.canvas.width / Math.max(1, box.width);
      return [round1(((clientX - box.left) * ratio - this.left) / this.scale),
              round1(((clientY - box.top) * ratio - this.top) / this.scale)];
    }

    paintAll(drawing) {
      const c = this.context;
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.globalCompositeOperation = "source-over";
      c.clearRect(0, 0, this.canvas.width, this.canvas.height);
      for (const stroke of drawing.strokes) this.paint(stroke, 0);
    }

    // Paints the part of `stroke` from point `from` on (0: all of it).
    paint(stroke, from) {
      const c = this.context;
      const p = stroke.p;
      const n = p.length / 3;
      if (n === 0 || from >= n) return;
      const s = this.scale;
      c.setTransform(s, 0, 0, s, this.left, this.top);
      c.globalCompositeOperation = stroke.e ? "destination-out" : "source-over";
      c.strokeStyle = stroke.c;
      c.fillStyle = stroke.c;
      c.lineCap = "round";
      c.lineJoin = "round";
      if (from === 0) {
        c.beginPath();
        c.arc(p[0], p[1], p[2] / 2, 0, Math.PI * 2);
        c.fill();
      }
      let even = true;
      for (let i = Math.max(1, from); i < n && even; i++) even = p[i * 3 + 2] === p[2];
      if (even && n > 1) {
        // One width all along: one path, which also joins the corners cleanly.
        const start = Math.max(1, from) - 1;
        c.lineWidth = p[2];
        c.beginPath();
        c.moveTo(p[start * 3], p[start * 3 + 1]);
        for (let i = start + 1; i < n; i++) c.lineTo(p[i * 3], p[i * 3 + 1]);
        c.stroke();
      } else {
        for (let i = Math.max(1, from); i < n; i++) {
          c.lineWidth = (p[i * 3 - 1] + p[i * 3 + 2]) / 2;
          c.beginPath();
          c.moveTo(p[i * 3 - 3], p[i * 3 - 2]);
          c.lineTo(p[i * 3], p[i * 3 + 1]);
          c.stroke();
        }
      }
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.globalCompositeOperation = "source-over";
    }

    // What `apply` gave, put on the canvas.
    show(drawing, change) {
      if (change === "all") this.paintAll(drawing);
      else if (change && change.stroke) this.paint(change.stroke, change.from);
    }
  }

  // Points of one stroke drawn here, on their way out. The browser hands pointer moves over once
  // per animation frame (the frame's other points come with it as coalesced events), so the points
  // of one frame leave together right after its event; while a message is still on its way, the
  // outbox holds the next frames' points back and sends them as one. Nothing waits for a timer.
  class StrokeSender {
    constructor(send) {
      this.send = send;  // (op) => void
      this.pending = null;
      this.scheduled = false;
    }

    add(stroke, points) {
      if (!this.pending || this.pending.id !== stroke.id) {
        this.flush();
        this.pending = { t: "seg", id: stroke.id, c: stroke.c, w: stroke.w, e: stroke.e, p: [] };
      }
      for (const v of points) this.pending.p.push(v);
      if (!this.scheduled) {
        this.scheduled = true;
        Promise.resolve().then(() => this.flush());
      }
    }

    flush() {
      this.scheduled = false;
      const op = this.pending;
      this.pending = null;
      if (op && op.p.length) this.send(op);
    }
  }

  // Sizes `sheet` to the largest 16:9 box inside `stage`'s content box, and keeps doing so.
  function keepSheetFitted(stage, sheet, onResize) {
    const fit = () => {
      const style = getComputedStyle(stage);
      const width = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const height = stage.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      const w = Math.max(16, Math.min(width, height * W / H));
      sheet.style.width = Math.floor(w) + "px";
      sheet.style.height = Math.floor(w * H / W) + "px";
      onResize();
    };
    new ResizeObserver(fit).observe(stage);
    fit();
  }

  // Appends the points of a pointer event (with the ones the browser coalesced into it) to
  // `stroke`, on the sheet, skipping repeats of the last point; gives the points added.
  // `widthOf(event)` is the page's width for one point (pressure makes a difference).
  function addPointerPoints(event, stroke, painter, widthOf) {
    const list = typeof event.getCoalescedEvents === "function" ? event.getCoalescedEvents() : [];
    const events = list.length ? list : [event];
    const points = [];
    for (const e of events) {
      const [x, y] = painter.toSheet(e.clientX, e.clientY);
      const n = stroke.p.length;
      if (n && stroke.p[n - 3] === x && stroke.p[n - 2] === y) continue;
      const r = widthOf(e);
      stroke.p.push(x, y, r);
      points.push(x, y, r);
    }
    return points;
  }

  window.Pen = { W, H, Drawing, Painter, StrokeSender, keepSheetFitted, addPointerPoints, round1, clamp, COLOUR };
})();
