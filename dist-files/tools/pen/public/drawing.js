// The drawing that every page of the pen keeps: strokes on a fixed 1920 x 1080 sheet, so the dock,
// the iPad and the overlay agree whatever their size, and the painter that puts them on a canvas.
// Every page paints with the same code from the same points, so the stream shows exactly what the
// dock and the iPad show.
//
// A stroke is {id, c: colour, w: base width, e: eraser, k: kind, s: shape, p: [x, y, width, ...]}.
//   k: "" ink, "hl" highlighter (under the ink, see-through), "fade" fading ink (goes by itself,
//      the whole stroke at once, a few seconds after the pen lifts), "laser" (a dot with a short
//      trail, never kept)
//   s: "" freehand, or "line", "arrow", "rect", "ellipse": then only the first and the last point
//      count (the shape is drawn from one to the other)
// Changes travel as ops:
//   {t:"seg", id, c, w, e, k, s, p, d}  points added to a stroke (the first seg of an id starts it;
//                                        d: 1 when the stroke is already finished)
//   {t:"end", id}              the pen left the sheet: the stroke is finished
//   {t:"undo", id}             that stroke removed ({t:"undo"} alone asks the dock to undo)
//   {t:"redo"}                 asks the dock to redo
//   {t:"clear"}                everything removed
//   {t:"show", on}             the overlay shown or hidden
//   {t:"reset", on, at}        the start of the whole drawing: empties it; segs follow. `at` is
//                              when that drawing last changed (ms since 1970, the PC's clock)
"use strict";
(function () {
  const W = 1920;
  const H = 1080;
  const COLOUR = /^#[0-9a-fA-F]{6}$/;
  const MAX_POINTS = 200000;  // per stroke; beyond that a stroke stops growing
  const KINDS = ["", "hl", "fade", "laser"];
  const SHAPES = ["", "line", "arrow", "rect", "ellipse"];
  const FADE_HOLD = 3000;     // fading ink stays this long after the pen lifts...
  const FADE_OUT = 900;       // ...and then the whole stroke fades out together over this long
  const FADE_LOST = 20000;    // a stroke whose end never came counts as lifted this long after its last point
  const LASER_TRAIL = 320;    // how long the laser's trail lingers behind the dot

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const round1 = (v) => Math.round(v * 10) / 10;
  // The page's monotonic clock (the wall clock where there is none, as under node's tests).
  const now = () => (typeof performance === "object" ? performance.now() : Date.now());

  // Fading ink starts to go once its stroke is finished (or has had no point for a long while).
  const lifted = (stroke, t) => stroke.done || t - stroke.t > FADE_LOST;

  // Kept strokes: what undo, the dock's memory and a new page's snapshot deal with.
  const kept = (stroke) => stroke.k !== "fade";

  class Drawing {
    constructor() {
      this.strokes = [];
      this.byId = new Map();
      this.lasers = new Map();  // id -> {stroke, times}: never part of the drawing
      this.visible = true;
      this.at = 0;              // when the kept drawing last changed (Date.now())
    }

    touch() {
      this.at = Date.now();
    }

    // Applies one op; gives {stroke, from} for points to paint on top, {stroke, end: true} for a
    // stroke just finished, "live" when only the moving layer changed, "all" when the canvas must
    // be painted anew, "shown" for visibility, or null when nothing changed.
    apply(op) {
      if (!op || typeof op !== "object") return null;
      switch (op.t) {
        case "seg": return this.addPoints(op);
        case "end": return this.finish(op.id);
        case "undo": return this.remove(typeof op.id === "string" ? op.id : this.lastId()) ? "all" : null;
        case "clear": {
          const had = this.strokes.length > 0;
          this.strokes = [];
          this.byId.clear();
          if (had) this.touch();
          return had ? "all" : null;
        }
        case "show": this.visible = op.on !== false; return "shown";
        case "reset":
          this.strokes = [];
          this.byId.clear();
          this.visible = op.on !== false;
          this.at = typeof op.at === "number" && isFinite(op.at) ? op.at : 0;
          return "all";
        default: return null;
      }
    }

    addPoints(op) {
      if (typeof op.id !== "string" || op.id.length > 64 || !Array.isArray(op.p)) return null;
      const laser = this.lasers.get(op.id);
      let stroke = laser ? laser.stroke : this.byId.get(op.id);
      if (!stroke) {
        if (!COLOUR.test(op.c) || typeof op.w !== "number" || !(op.w > 0)) return null;
        const k = KINDS.indexOf(op.k) > 0 ? op.k : "";
        const e = op.e && !k ? 1 : 0;
        const s = SHAPES.indexOf(op.s) > 0 && !e && k !== "laser" ? op.s : "";
        stroke = { id: op.id, c: op.c, w: clamp(op.w, 0.5, 400), e, k, s, p: [], done: false, t: now(), painted: 0 };
        if (k === "laser") {
          this.lasers.set(stroke.id, { stroke, times: [] });
        } else {
          this.strokes.push(stroke);
          this.byId.set(stroke.id, stroke);
        }
      }
      const from = stroke.p.length / 3;
      const p = op.p;
      const times = stroke.k === "laser" ? this.lasers.get(stroke.id).times : null;
      const t = now();
      for (let i = 0; i + 2 < p.length && stroke.p.length < MAX_POINTS * 3; i += 3) {
        const x = Number(p[i]), y = Number(p[i + 1]), r = Number(p[i + 2]);
        if (!isFinite(x) || !isFinite(y) || !isFinite(r)) continue;
        const point = [clamp(x, -W, 2 * W), clamp(y, -H, 2 * H), clamp(r, 0.2, 400)];
        // A shape keeps its first point and the latest one: it is drawn from one to the other.
        if (stroke.s && stroke.p.length >= 6) stroke.p.length = 3;
        stroke.p.push(point[0], point[1], point[2]);
        if (times) times.push(t);
      }
      stroke.t = t;
      if (op.d) stroke.done = true;
      // A finished stroke arriving whole is a copy (a snapshot, a restored stroke): the page that
      // made the change stamps it (see Drawing.touch), so copies stay as old as their origin.
      if (kept(stroke) && stroke.k !== "laser" && !op.d) this.touch();
      if (stroke.k === "laser" || onLive(stroke)) return "live";
      return { stroke, from };
    }

    finish(id) {
      const laser = this.lasers.get(id);
      if (laser) {
        laser.stroke.done = true;
        return "live";
      }
      const stroke = this.byId.get(id);
      if (!stroke || stroke.done) return null;
      stroke.done = true;
      stroke.t = now();
      return { stroke, end: true };
    }

    // The newest kept stroke, the one an undo takes.
    lastId() {
      for (let i = this.strokes.length - 1; i >= 0; i--) if (kept(this.strokes[i])) return this.strokes[i].id;
      return "";
    }

    hasKept() {
      return this.strokes.some(kept);
    }

    remove(id) {
      if (!this.byId.has(id)) return false;
      const stroke = this.byId.get(id);
      this.byId.delete(id);
      this.strokes = this.strokes.filter((s) => s.id !== id);
      if (kept(stroke)) this.touch();
      return true;
    }

    // The whole kept drawing as ops, for a page that (re)connects.
    snapshot() {
      const ops = [{ t: "reset", on: this.visible, at: this.at }];
      for (const s of this.strokes) if (kept(s)) ops.push(strokeOp(s));
      return ops;
    }

    load(strokes, visible, at) {
      this.apply({ t: "reset", on: visible, at });
      if (!Array.isArray(strokes)) return;
      for (const s of strokes) if (s && typeof s === "object") this.addPoints(Object.assign({}, s, { d: 1 }));
      this.at = typeof at === "number" ? at : 0;
    }

    // What to remember of the drawing across a reload of the page.
    memory() {
      return {
        visible: this.visible, at: this.at,
        strokes: this.strokes.filter(kept).map((s) => ({ id: s.id, c: s.c, w: s.w, e: s.e, k: s.k, s: s.s, p: s.p })),
      };
    }
  }

  // A whole stroke as one op that recreates it, finished.
  function strokeOp(s) {
    return { t: "seg", id: s.id, c: s.c, w: s.w, e: s.e, k: s.k, s: s.s, p: s.p.slice(), d: 1 };
  }

  // Undo and redo over added strokes and clears, for the page that decides about the drawing.
  // Each step gives the ops that carry it out (to apply here and to tell the other pages).
  class History {
    constructor(drawing) {
      this.drawing = drawing;
      this.done = [];
      this.undone = [];
    }

    added(stroke) {
      if (!kept(stroke) || stroke.k === "laser") return;
      this.push({ add: stroke });
    }

    cleared() {
      const strokes = this.drawing.strokes.filter(kept);
      if (strokes.length) this.push({ clear: strokes });
    }

    push(step) {
      this.done.push(step);
      if (this.done.length > 500) this.done.shift();
      this.undone.length = 0;
    }

    undo() {
      while (this.done.length) {
        const step = this.done.pop();
        if (step.add) {
          if (!this.drawing.byId.has(step.add.id)) continue;  // already gone another way
          this.undone.push(step);
          return [{ t: "undo", id: step.add.id }];
        }
        this.undone.push(step);
        return step.clear.filter((s) => !this.drawing.byId.has(s.id)).map(strokeOp);
      }
      return [];
    }

    redo() {
      while (this.undone.length) {
        const step = this.undone.pop();
        if (step.add) {
          if (this.drawing.byId.has(step.add.id)) continue;
          this.done.push(step);
          return [strokeOp(step.add)];
        }
        this.done.push(step);
        return [{ t: "clear" }];
      }
      return [];
    }

    canUndo() {
      return this.done.length > 0;
    }

    canRedo() {
      return this.undone.length > 0;
    }
  }

  // --- Painting ---

  // The smooth path through a freehand stroke's points: straight to the first midpoint, then
  // quadratic curves from midpoint to midpoint with the points as their control points, and
  // straight to the last point. It passes within half a point's distance of every point, so it
  // never lags the pen, and it has no corners where points meet.
  // `piece(i)` is the curve that ends at the midpoint after point i (1 <= i <= n - 2); piece 0 is
  // the first straight part, piece n - 1 the last.
  function tracePieces(c, p, first, last, n) {
    const mx = (i) => (p[i * 3] + p[i * 3 + 3]) / 2;
    const my = (i) => (p[i * 3 + 1] + p[i * 3 + 4]) / 2;
    for (let i = first; i <= last; i++) {
      if (i === 0) {
        c.moveTo(p[0], p[1]);
        c.lineTo(mx(0), my(0));
      } else if (i === n - 1) {
        c.moveTo(mx(i - 1), my(i - 1));
        c.lineTo(p[i * 3], p[i * 3 + 1]);
      } else {
        c.moveTo(mx(i - 1), my(i - 1));
        c.quadraticCurveTo(p[i * 3], p[i * 3 + 1], mx(i), my(i));
      }
    }
  }

  // Draws pieces first..last of a freehand stroke with the context's current style.
  function strokePieces(c, stroke, first, last) {
    const p = stroke.p;
    const n = p.length / 3;
    if (last < first || n < 2) return;
    let even = true;
    for (let i = first; i <= Math.min(last + 1, n - 1) && even; i++) even = p[i * 3 + 2] === p[first * 3 + 2];
    if (even) {
      // One width all along: one path.
      c.lineWidth = p[first * 3 + 2];
      c.beginPath();
      tracePieces(c, p, first, last, n);
      c.stroke();
      return;
    }
    for (let i = first; i <= last; i++) {
      const j = Math.min(i + 1, n - 1);
      c.lineWidth = (p[i * 3 + 2] + p[j * 3 + 2]) / 2;
      c.beginPath();
      tracePieces(c, p, i, i, n);
      c.stroke();
    }
  }

  function dot(c, x, y, r) {
    c.beginPath();
    c.arc(x, y, r, 0, Math.PI * 2);
    c.fill();
  }

  // A shape from the stroke's first point to its last.
  function paintShape(c, stroke) {
    const p = stroke.p;
    const n = p.length / 3;
    const x0 = p[0], y0 = p[1];
    const x1 = p[(n - 1) * 3], y1 = p[(n - 1) * 3 + 1];
    const w = stroke.w;
    c.lineWidth = w;
    c.beginPath();
    if (stroke.s === "rect") {
      c.rect(Math.min(x0, x1), Math.min(y0, y1), Math.abs(x1 - x0), Math.abs(y1 - y0));
    } else if (stroke.s === "ellipse") {
      c.ellipse((x0 + x1) / 2, (y0 + y1) / 2, Math.abs(x1 - x0) / 2, Math.abs(y1 - y0) / 2, 0, 0, Math.PI * 2);
    } else {
      const length = Math.hypot(x1 - x0, y1 - y0);
      if (stroke.s === "arrow" && length > 0.5) {
        // The head grows with the width, but never past half the arrow.
        const head = Math.min(length * 0.5, Math.max(28, w * 4));
        const ux = (x1 - x0) / length, uy = (y1 - y0) / length;
        const bx = x1 - ux * head, by = y1 - uy * head;
        const half = head * 0.55;
        c.moveTo(x0, y0);
        c.lineTo(x1 - ux * head * 0.6, y1 - uy * head * 0.6);
        c.stroke();
        c.beginPath();
        c.moveTo(x1, y1);
        c.lineTo(bx - uy * half, by + ux * half);
        c.lineTo(bx + uy * half, by - ux * half);
        c.closePath();
        c.lineWidth = Math.max(1, w * 0.5);
        c.fill();
        c.stroke();
        return;
      }
      c.moveTo(x0, y0);
      c.lineTo(x1, y1);
    }
    c.stroke();
  }

  // Paints a Drawing on a canvas: the 16:9 sheet fitted inside the canvas and centred. The canvas
  // given holds the ink; the highlighter gets a see-through canvas under it and whatever moves
  // (fading ink, the laser, a shape being dragged) one above it, each made when first needed, so
  // a page that never uses them pays nothing for them. Only the moving layer is ever animated, and
  // only while something on it changes.
  class Painter {
    constructor(canvas) {
      this.canvas = canvas;
      this.context = canvas.getContext("2d");
      this.layers = {};  // "hl", "live": {canvas, context}
      this.scale = 1;
      this.left = 0;
      this.top = 0;
      this.drawing = null;
      this.frame = 0;
      this.wake = 0;
      this.tick = this.tick.bind(this);
    }

    layer(name) {
      if (this.layers[name]) return this.layers[name];
      const canvas = document.createElement("canvas");
      canvas.className = "layer-" + name;
      canvas.setAttribute("aria-hidden", "true");
      canvas.width = this.canvas.width;
      canvas.height = this.canvas.height;
      if (this.canvas.classList.contains("concealed")) canvas.classList.add("concealed");
      canvas.style.pointerEvents = "none";  // the pen draws on the ink canvas below
      this.canvas.parentNode.insertBefore(canvas, name === "hl" ? this.canvas : this.canvas.nextSibling);
      const made = { canvas, context: canvas.getContext("2d") };
      this.layers[name] = made;
      return made;
    }

    // Every canvas of the painter, for the page to style (hidden on stream, say).
    canvases() {
      return [this.canvas].concat(Object.keys(this.layers).map((name) => this.layers[name].canvas));
    }

    // Matches the canvases to their size on screen; true when it changed (then paint everything).
    fit() {
      const box = this.canvas.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(box.width * ratio));
      const height = Math.max(1, Math.round(box.height * ratio));
      const changed = width !== this.canvas.width || height !== this.canvas.height;
      if (changed) {
        for (const canvas of this.canvases()) {
          canvas.width = width;
          canvas.height = height;
        }
      }
      this.scale = Math.min(width / W, height / H);
      this.left = (width - W * this.scale) / 2;
      this.top = (height - H * this.scale) / 2;
      this.box = box;
      this.ratio = ratio;
      return changed;
    }

    // A point of a pointer event on the sheet, in sheet units (fractions kept).
    toSheet(clientX, clientY) {
      const box = this.canvas.getBoundingClientRect();
      const ratio = this.canvas.width / Math.max(1, box.width);
      return [((clientX - box.left) * ratio - this.left) / this.scale,
              ((clientY - box.top) * ratio - this.top) / this.scale];
    }

    // How many sheet units one CSS pixel of this page covers.
    sheetPerPixel() {
      const box = this.canvas.getBoundingClientRect();
      return (this.canvas.width / Math.max(1, box.width)) / this.scale;
    }

    begin(c, stroke) {
      c.setTransform(this.scale, 0, 0, this.scale, this.left, this.top);
      c.globalCompositeOperation = stroke.e ? "destination-out" : "source-over";
      c.strokeStyle = stroke.c;
      c.fillStyle = stroke.c;
      c.lineCap = "round";
      c.lineJoin = "round";
    }

    // The contexts a kept stroke is painted on: the eraser takes from the ink and the highlighter.
    targets(stroke) {
      if (stroke.e) return this.layers.hl ? [this.context, this.layers.hl.context] : [this.context];
      return [stroke.k === "hl" ? this.layer("hl").context : this.context];
    }

    paintAll(drawing) {
      this.drawing = drawing;
      if (this.liveBox !== undefined) this.liveBox = null;  // cleared below with the rest
      for (const canvas of this.canvases()) {
        const c = canvas.getContext("2d");
        c.setTransform(1, 0, 0, 1, 0, 0);
        c.globalCompositeOperation = "source-over";
        c.clearRect(0, 0, canvas.width, canvas.height);
      }
      for (const stroke of drawing.strokes) {
        stroke.painted = 0;
        if (!onLive(stroke)) this.paint(stroke, 0, true);
      }
      this.kick();
    }

    // Paints the part of a freehand or finished stroke from point `from` on (0: all of it). The
    // last stretch of a stroke still being drawn waits for the next point (or its end), as the
    // curve there depends on where the pen goes next.
    paint(stroke, from, whole) {
      const p = stroke.p;
      const n = p.length / 3;
      if (n === 0) return;
      for (const c of this.targets(stroke)) {
        this.begin(c, stroke);
        if (stroke.s) {
          paintShape(c, stroke);
        } else {
          if (from === 0) dot(c, p[0], p[1], p[2] / 2);
          const first = from === 0 ? 0 : Math.max(0, stroke.painted);
          const last = whole || stroke.done ? n - 1 : n - 2;
          strokePieces(c, stroke, first, last);
        }
        c.setTransform(1, 0, 0, 1, 0, 0);
        c.globalCompositeOperation = "source-over";
      }
      stroke.painted = stroke.done || whole ? n : Math.max(0, n - 1);
    }

    // What `apply` gave, put on the canvas.
    show(drawing, change) {
      this.drawing = drawing;
      if (change === "all") {
        this.paintAll(drawing);
      } else if (change === "live") {
        this.kick();
      } else if (change && change.stroke) {
        if (onLive(change.stroke)) return this.kick();
        if (change.end) {
          // A shape is now final and leaves the moving layer; a freehand stroke gets its last stretch.
          if (change.stroke.s) {
            this.paint(change.stroke, 0, true);
            this.kick();
          } else {
            this.paint(change.stroke, 1);
          }
        } else {
          this.paint(change.stroke, change.from);
        }
      }
    }

    // Asks for one paint of the moving layer on the next frame.
    kick() {
      if (this.wake) {
        clearTimeout(this.wake);
        this.wake = 0;
      }
      if (!this.frame && this.drawing) this.frame = requestAnimationFrame(this.tick);
    }

    tick() {
      this.frame = 0;
      const next = this.paintLive(this.drawing, now());
      if (next === 0) this.frame = requestAnimationFrame(this.tick);
      else if (next < Infinity) this.wake = setTimeout(() => { this.wake = 0; this.kick(); }, next);
    }

    // Paints the moving layer: fading ink, lasers, shapes being dragged. Gives 0 when the next
    // frame must paint again, the milliseconds until something starts to move, or Infinity.
    paintLive(drawing, t) {
      let next = Infinity;
      let any = false;
      const expired = [];
      for (const stroke of drawing.strokes) {
        if (!onLive(stroke)) continue;
        if (stroke.k === "fade") {
          const age = t - stroke.t;
          if (!lifted(stroke, t)) {
            // A pause with the pen down keeps the stroke: it fades once the pen lifts.
            next = Math.min(next, Math.max(1, FADE_LOST - age));
            any = true;
            continue;
          }
          if (age >= FADE_HOLD + FADE_OUT) {
            expired.push(stroke.id);
            continue;
          }
          next = Math.min(next, age < FADE_HOLD ? Math.max(1, FADE_HOLD - age) : 0);
        }
        any = true;
      }
      for (const id of expired) drawing.remove(id);
      for (const [id, laser] of drawing.lasers) {
        const times = laser.times;
        let keep = 0;
        while (keep < times.length - 1 && t - times[keep] > LASER_TRAIL) keep++;
        if (keep) {
          times.splice(0, keep);
          laser.stroke.p.splice(0, keep * 3);
        }
        const trailing = times.length > 1 || (laser.stroke.done && times.length && t - times[0] <= LASER_TRAIL);
        if (laser.stroke.done && !trailing) {
          drawing.lasers.delete(id);
          continue;
        }
        if (trailing) next = 0;
        any = true;
      }
      if (!any && !this.layers.live) return next;
      const live = this.layer("live");
      const c = live.context;
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.globalCompositeOperation = "source-over";
      c.globalAlpha = 1;
      // Only the part that held something last time is cleared, and what is drawn now is
      // measured for next time: a few strokes fading out do not repaint the whole 1920 x 1080.
      const old = this.liveBox;
      if (old === undefined) c.clearRect(0, 0, live.canvas.width, live.canvas.height);
      else if (old) c.clearRect(old[0], old[1], old[2] - old[0], old[3] - old[1]);
      this.liveBox = null;
      if (!any) return next;
      const box = [Infinity, Infinity, -Infinity, -Infinity];
      for (const stroke of drawing.strokes) if (onLive(stroke)) grow(box, stroke.p, shapeReach(stroke));
      for (const laser of drawing.lasers.values()) grow(box, laser.stroke.p, laserRadius(laser.stroke) * 2.6);
      if (box[0] <= box[2]) {
        const s = this.scale;
        this.liveBox = [Math.max(0, Math.floor(box[0] * s + this.left) - 2), Math.max(0, Math.floor(box[1] * s + this.top) - 2),
                        Math.min(live.canvas.width, Math.ceil(box[2] * s + this.left) + 2),
                        Math.min(live.canvas.height, Math.ceil(box[3] * s + this.top) + 2)];
      }
      for (const stroke of drawing.strokes) {
        if (!onLive(stroke)) continue;
        let alpha = 1;
        if (stroke.k === "fade" && lifted(stroke, t)) alpha = clamp(1 - (t - stroke.t - FADE_HOLD) / FADE_OUT, 0, 1);
        if (stroke.k === "hl") alpha = 0.45;  // the highlighter layer is see-through as well
        if (alpha <= 0) continue;
        c.globalAlpha = alpha;
        this.begin(c, stroke);
        if (stroke.e) c.globalCompositeOperation = "source-over";
        if (stroke.s) {
          paintShape(c, stroke);
        } else {
          dot(c, stroke.p[0], stroke.p[1], stroke.p[2] / 2);
          strokePieces(c, stroke, 0, stroke.p.length / 3 - 1);
        }
      }
      c.globalAlpha = 1;
      for (const laser of drawing.lasers.values()) this.paintLaser(c, laser, t);
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.globalAlpha = 1;
      return next;
    }

    // The laser: a trail that thins and fades with age, and a bright dot with a glow while the pen
    // is down.
    paintLaser(c, laser, t) {
      const stroke = laser.stroke;
      const p = stroke.p;
      const n = p.length / 3;
      if (!n) return;
      this.begin(c, stroke);
      const r = laserRadius(stroke);
      for (let i = 1; i < n; i++) {
        const fresh = clamp(1 - (t - laser.times[i]) / LASER_TRAIL, 0, 1);
        if (fresh <= 0) continue;
        c.globalAlpha = fresh * 0.85;
        c.lineWidth = r * (0.35 + 0.9 * fresh);
        c.beginPath();
        c.moveTo(p[i * 3 - 3], p[i * 3 - 2]);
        c.lineTo(p[i * 3], p[i * 3 + 1]);
        c.stroke();
      }
      c.globalAlpha = 1;
      if (stroke.done) return;
      const x = p[(n - 1) * 3], y = p[(n - 1) * 3 + 1];
      const glow = c.createRadialGradient(x, y, 0, x, y, r * 2.6);
      glow.addColorStop(0, stroke.c);
      glow.addColorStop(0.35, stroke.c);
      glow.addColorStop(1, "rgba(0, 0, 0, 0)");
      c.fillStyle = glow;
      dot(c, x, y, r * 2.6);
      c.fillStyle = "#ffffff";
      dot(c, x, y, r * 0.55);
    }
  }

  // Grows `box` (x0, y0, x1, y1 on the sheet) over the points of `p`, `reach` beyond each.
  function grow(box, p, reach) {
    for (let i = 0; i + 2 < p.length; i += 3) {
      const r = Math.max(reach, p[i + 2] / 2);
      if (p[i] - r < box[0]) box[0] = p[i] - r;
      if (p[i + 1] - r < box[1]) box[1] = p[i + 1] - r;
      if (p[i] + r > box[2]) box[2] = p[i] + r;
      if (p[i + 1] + r > box[3]) box[3] = p[i + 1] + r;
    }
  }

  // The laser's dot: large enough to catch the eye on a 1920 x 1080 stream.
  const laserRadius = (stroke) => Math.max(11, stroke.w * 1.4);

  // How far a stroke's paint reaches beyond its points.
  function shapeReach(stroke) {
    if (stroke.s === "arrow") return Math.max(28, stroke.w * 4) + stroke.w;
    return stroke.w / 2 + 1;
  }

  // Strokes that live on the moving layer rather than on the kept canvases.
  function onLive(stroke) {
    return stroke.k === "fade" || (stroke.s !== "" && !stroke.done);
  }

  // Points of one stroke drawn here, on their way out. The browser hands pointer moves over once
  // per animation frame (the frame's other points come with it as coalesced events), so the points
  // of one frame leave together right after its event; while two messages are still on their
  // way, the outbox holds the next frames' points back and sends them as one. Nothing waits for a
  // timer.
  class StrokeSender {
    constructor(send) {
      this.send = send;  // (op) => void
      this.pending = null;
      this.scheduled = false;
    }

    add(stroke, points) {
      if (!this.pending || this.pending.id !== stroke.id) {
        this.flush();
        this.pending = { t: "seg", id: stroke.id, c: stroke.c, w: stroke.w, e: stroke.e, k: stroke.k, s: stroke.s, p: [] };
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

  // The pointer's path turned into a stroke's points. A mouse reports whole CSS pixels: in a
  // 320 px dock one pixel is six pixels of the stream, and a slow slanted line arrives as a
  // staircase. Two things iron it out while staying within a few pixels of the pen: each position
  // is the mean of the raw positions over the last stretch of the path, and a point is given out
  // only once that mean has moved a few pixels on, so the curve drawn through the points (see
  // tracePieces) bends smoothly instead of following every stair. A pen or a finger reports
  // fractions of a pixel and gets much shorter stretches. The pen's own last position ends the
  // stroke. Coalesced events give every position the browser saw, not only one per frame.
  class PointerPath {
    constructor(painter, widthOf) {
      this.painter = painter;
      this.widthOf = widthOf;  // (event) => width of a point in sheet units
      this.raw = [];           // [x, y, length along the path] of the recent raw positions
      this.length = 0;
      this.span = 1;           // the stretch averaged, in sheet units
      this.gap = 1;            // how far the mean moves before a point is given out
      this.last = null;        // the last point given out
      this.mean = null;        // the latest mean, with its width
    }

    static events(event) {
      const list = typeof event.getCoalescedEvents === "function" ? event.getCoalescedEvents() : [];
      return list.length ? list : [event];
    }

    // The first point of a stroke; gives its points (x, y, width).
    start(event) {
      const unit = this.painter.sheetPerPixel();
      const coarse = event.pointerType === "mouse" || !event.pointerType;
      this.span = (coarse ? 5 : 1.5) * unit;
      this.gap = (coarse ? 4 : 1.5) * unit;
      this.raw = [];
      this.length = 0;
      this.last = null;
      const [x, y] = this.painter.toSheet(event.clientX, event.clientY);
      this.raw.push([x, y, 0]);
      this.mean = [x, y, this.widthOf(event)];
      return this.emit(x, y, this.mean[2]);
    }

    // The points of a move (with its coalesced ones).
    move(event) {
      const out = [];
      for (const e of PointerPath.events(event)) {
        const [x, y] = this.painter.toSheet(e.clientX, e.clientY);
        const prev = this.raw[this.raw.length - 1];
        const step = Math.hypot(x - prev[0], y - prev[1]);
        if (step < 1e-3) continue;
        this.length += step;
        this.raw.push([x, y, this.length]);
        while (this.raw.length > 1 && this.raw[0][2] < this.length - this.span) this.raw.shift();
        let sx = 0, sy = 0;
        for (const r of this.raw) {
          sx += r[0];
          sy += r[1];
        }
        this.mean = [sx / this.raw.length, sy / this.raw.length, this.widthOf(e)];
        if (Math.hypot(this.mean[0] - this.last[0], this.mean[1] - this.last[1]) < this.gap) continue;
        const point = this.emit(this.mean[0], this.mean[1], this.mean[2]);
        for (const v of point) out.push(v);
      }
      return out;
    }

    // Where the stroke ends: the latest mean, then the pen's own last position.
    end() {
      const r = this.raw[this.raw.length - 1];
      if (!r || !this.last) return [];
      const out = this.emit(this.mean[0], this.mean[1], this.mean[2]);
      for (const v of this.emit(r[0], r[1], this.mean[2])) out.push(v);
      return out;
    }

    emit(x, y, width) {
      const point = [round2(x), round2(y), round1(width)];
      if (this.last && Math.abs(this.last[0] - point[0]) < 0.05 && Math.abs(this.last[1] - point[1]) < 0.05) return [];
      this.last = point;
      return point;
    }
  }
  const round2 = (v) => Math.round(v * 100) / 100;

  // The event that carries the pen's moves. Chromium hands pointermove over only at the page's next
  // frame, up to 16 ms after the move; pointerrawupdate comes as soon as the move does (in a secure
  // context, which a localhost address is), so the point is on its way to the overlay a frame
  // sooner. Where it does not exist (Safari), pointermove.
  const MOVE_EVENT = typeof window === "object" && "onpointerrawupdate" in window ? "pointerrawupdate" : "pointermove";

  window.Pen = { W, H, Drawing, History, Painter, StrokeSender, PointerPath, keepSheetFitted, round1, clamp, COLOUR, MOVE_EVENT,
                 FADE_HOLD, FADE_OUT, LASER_TRAIL, strokeOp };
})();
