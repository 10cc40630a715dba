// The bundled tools' page scripts that hold the rules, run under node without a browser: how the
// timer counts at its edges (zero, pauses, added minutes), and how the page library's outbox packs
// the pen's strokes into messages under the page channel's 64 KiB limit without losing or
// reordering a point. The scripts are the staged ones, loaded as a browser loads them (a plain `window`).
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/tool_scripts.test.mjs   (or run.sh)
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { distFolder } from "./harness.mjs";

const dist = distFolder();

// Runs the tool's scripts in one fresh global, as <script> tags do, and gives its `window`.
// A file name that starts with "/" is the page library's, as Dorivo serves it to the tools.
function load(tool, files, extra = {}) {
  const window = { ...extra };
  const context = vm.createContext({ window, crypto: globalThis.crypto, Promise, setTimeout, clearTimeout, ...extra });
  for (const file of files) {
    const where = file.startsWith("/__vaskel/lib/") ? path.join(dist, "lib", file.slice("/__vaskel/lib/".length))
      : path.join(dist, "tools", tool, "public", file);
    vm.runInContext(readFileSync(where, "utf8"), context, { filename: file });
  }
  return window;
}

test("the timer counts from the wall clock and behaves at its edges", () => {
  const T = load("timer", ["timer-core.js"]).Timer;
  const t0 = 1_000_000;
  const down = (seconds) => T.setTotal(T.START, seconds * 1000);
  const shown = (s, now) => T.format(T.secondsAt(s, now));

  // [what, state, at, shown]
  const started = T.toggle(down(90), t0);
  const cases = [
    ["set, not started", down(90), t0, "01:30"],
    ["a countdown shows the second it has begun", started, t0 + 200, "01:30"],
    ["one second gone", started, t0 + 1000, "01:29"],
    ["the last second", started, t0 + 89_001, "00:01"],
    ["zero", started, t0 + 90_000, "00:00"],
    ["never below zero", started, t0 + 500_000, "00:00"],
    ["paused keeps its time", T.toggle(started, t0 + 30_400), t0 + 999_999, "01:00"],
    ["a minute added while running", T.add(started, t0 + 10_000, 60_000), t0 + 10_000, "02:20"],
    ["a minute added after the end runs on from 1:00", T.add(started, t0 + 200_000, 60_000), t0 + 200_500, "01:00"],
    ["a minute taken below zero ends it", T.add(started, t0 + 80_000, -60_000), t0 + 80_000, "00:00"],
    ["starting again after the end begins anew", T.toggle(started, t0 + 200_000), t0 + 200_000, "01:30"],
    ["reset", T.reset(started), t0 + 50_000, "01:30"],
    ["hours", down(2 * 3600 + 5), t0, "2:00:05"],
    ["count up", T.toggle(T.setMode(down(90), "up"), t0), t0 + 61_999, "01:01"],
    ["count up paused and resumed", T.toggle(T.toggle(T.toggle(T.setMode(T.START, "up"), t0), t0 + 5000), t0 + 100_000),
     t0 + 103_000, "00:08"],
  ];
  for (const [what, state, now, text] of cases) assert.equal(shown(state, now), text, what);

  assert.equal(T.finished(started, t0 + 90_000), true);
  assert.equal(T.finished(started, t0 + 89_999), false);
  // What comes from another page or from storage is made safe, never trusted.
  const odd = T.clean({ mode: "sideways", total: -5, running: true, anchor: "soon", value: 1e99,
                        look: { size: 1e6, colour: "red; background: url(x)", weight: 550, place: "moon" } });
  assert.deepEqual([odd.mode, odd.total, odd.running, odd.look.size, odd.look.colour, odd.look.weight, odd.look.place],
                   ["down", 1000, false, 600, "#ffffff", 700, "center"]);
  assert.deepEqual(T.clean(JSON.parse(JSON.stringify(started))), started, "a state survives JSON unchanged");
});

test("the outbox packs strokes under the channel's limit, in order, nothing lost", async () => {
  const bodies = [];
  const fetch = async (url, init) => {
    bodies.push(init.body);
    return { status: 202 };
  };
  const window = load("pen", ["/__vaskel/lib/v1/dorivo.js", "drawing.js"], { fetch });
  const { Outbox } = window.Dorivo;
  const outbox = new Outbox("/__vaskel/channel", () => ({ from: "me", role: "dock" }), () => true, { seg: 3 });
  const settled = () => new Promise((resolve) => {
    const check = () => (outbox.busy || outbox.queue.length ? setTimeout(check, 1) : resolve());
    check();
  });

  // A long stroke (50000 points), a clear, a short stroke sent in many small pieces, one addressed
  // to a page, and an op too large for any message.
  const long = [];
  for (let i = 0; i < 50000; i++) long.push((i % 1900) + 0.5, 1079.5 - (i % 1000), 12.5);
  outbox.send([{ t: "seg", id: "a", c: "#ff3b30", w: 8, e: 0, p: long }]);
  outbox.send([{ t: "clear" }]);
  for (let i = 0; i < 300; i++) outbox.send([{ t: "seg", id: "b", c: "#ffffff", w: 4, e: 0, p: [i, i, 4] }]);
  outbox.send([{ t: "reset", on: true }], "view1");
  outbox.send([{ t: "show", on: false, junk: "x".repeat(70000) }]);
  outbox.send([{ t: "undo", id: "b" }]);
  await settled();

  const messages = bodies.map((body) => JSON.parse(body));
  for (const body of bodies) assert.ok(Buffer.byteLength(body) <= 65536, `a message of ${Buffer.byteLength(body)} bytes`);
  assert.ok(messages.every((m) => m.from === "me" && m.role === "dock"));
  const ops = messages.flatMap((m) => m.ops.map((op) => ({ ...op, to: m.to || "" })));
  // The order of the ops as sent, with each stroke's points merged back together.
  const merged = [];
  for (const op of ops) {
    const last = merged[merged.length - 1];
    if (op.t === "seg" && last && last.t === "seg" && last.id === op.id) last.p.push(...op.p);
    else merged.push({ ...op, p: op.p ? [...op.p] : undefined });
  }
  assert.deepEqual(merged.map((op) => [op.t, op.id || "", op.to]),
                   [["seg", "a", ""], ["clear", "", ""], ["seg", "b", ""], ["reset", "", "view1"], ["undo", "b", ""]],
                   "in order; the op too big for any message dropped");
  assert.deepEqual(merged[0].p, long, "every point of the long stroke, in order");
  assert.equal(merged[2].p.length, 900, "the small pieces of stroke b");
  assert.ok(messages.length < 40, `small pieces leave together (${messages.length} messages)`);
  // Every piece of a stroke carries its colour and width, so a page that joins late draws it right.
  assert.ok(ops.filter((op) => op.id === "a").every((op) => op.c === "#ff3b30" && op.w === 8));

  // And the drawing built from those messages is the one that was sent.
  const drawing = new window.Pen.Drawing();
  for (const op of ops) drawing.apply(op);
  assert.equal(drawing.strokes.length, 0, "the reset took the strokes before it");
  const again = new window.Pen.Drawing();
  for (const op of ops.slice(0, ops.findIndex((op) => op.t === "clear"))) again.apply(op);
  assert.deepEqual([...again.strokes[0].p], long);
});

test("a drawing refuses what is not a stroke", () => {
  const { Drawing } = load("pen", ["drawing.js"]).Pen;
  const drawing = new Drawing();
  // [op, what it gives]
  const cases = [
    [{ t: "seg", id: "x", c: "red", w: 4, p: [1, 2, 3] }, null],
    [{ t: "seg", id: "x", c: "#ff0000", w: -1, p: [1, 2, 3] }, null],
    [{ t: "seg", id: 5, c: "#ff0000", w: 4, p: [1, 2, 3] }, null],
    [{ t: "seg", id: "y".repeat(65), c: "#ff0000", w: 4, p: [1, 2, 3] }, null],
    [{ t: "nothing" }, null],
    [null, null],
  ];
  for (const [op, gives] of cases) assert.equal(drawing.apply(op), gives, JSON.stringify(op));
  const change = drawing.apply({ t: "seg", id: "ok", c: "#00FF00", w: 4, e: 1, p: [1, 2, 3, "x", 5, 6, 1e9, -1e9, 2] });
  assert.deepEqual([...change.stroke.p], [1, 2, 3, 3840, -1080, 2], "points that are not numbers skipped, far ones held in");
  assert.equal(drawing.apply({ t: "undo", id: "nope" }), null);
  assert.equal(drawing.apply({ t: "undo" }), "all");
  assert.equal(drawing.strokes.length, 0);
});

test("the pen's undo and redo step over strokes and clears, and skip what went another way", () => {
  const { Drawing, History } = load("pen", ["drawing.js"]).Pen;
  const drawing = new Drawing();
  const history = new History(drawing);
  const ids = () => drawing.strokes.map((s) => s.id).join(",");
  const draw = (id, k = "") => {
    drawing.apply({ t: "seg", id, c: "#ff0000", w: 4, k, p: [1, 2, 4, 30, 40, 4] });
    drawing.apply({ t: "end", id });
    history.added(drawing.byId.get(id) || drawing.lasers.get(id).stroke);
  };
  const run = (ops) => { for (const op of ops) drawing.apply(op); return ops; };
  // [what happens, the strokes afterwards]
  const cases = [
    [() => { draw("a"); draw("b"); }, "a,b"],
    [() => run(history.undo()), "a"],
    [() => run(history.redo()), "a,b"],
    [() => { history.cleared(); run([{ t: "clear" }]); }, ""],
    [() => run(history.undo()), "a,b"],
    [() => run(history.redo()), ""],
    [() => run(history.undo()), "a,b"],
    [() => run(history.undo()), "a"],
    [() => { draw("f", "fade"); draw("l", "laser"); }, "a,f"],
    [() => run(history.undo()), "f"],  // fading ink and the laser are no steps of their own
    [() => run(history.redo()), "f,a"],
    [() => run([{ t: "undo", id: "a" }]), "f"],  // taken away by another page
    [() => run(history.undo()), "f"],           // so the step before it is what goes next
    [() => { draw("c"); }, "f,c"],
    [() => run(history.redo()), "f,c"],         // a new stroke ends what could be redone
  ];
  for (const [i, [act, want]] of cases.entries()) {
    act();
    assert.equal(ids(), want, `case ${i + 1}`);
  }
  // A restored stroke comes back whole and finished, with its kind and shape.
  drawing.apply({ t: "seg", id: "r", c: "#00ff00", w: 6, k: "hl", s: "rect", p: [1, 1, 6, 5, 5, 6, 9, 9, 6] });
  assert.deepEqual([...drawing.byId.get("r").p], [1, 1, 6, 9, 9, 6], "a shape keeps its first and its last point");
  history.added(drawing.byId.get("r"));
  run(history.undo());
  const back = run(history.redo())[0];
  assert.deepEqual([back.k, back.s, back.d, [...back.p]], ["hl", "rect", 1, [1, 1, 6, 9, 9, 6]]);
  assert.equal(drawing.byId.get("r").done, true);
});

test("the pen's snapshot carries the kept drawing and when it changed, without what fades", () => {
  const { Drawing } = load("pen", ["drawing.js"]).Pen;
  const drawing = new Drawing();
  assert.equal(drawing.at, 0, "a drawing nobody touched is older than any other");
  drawing.apply({ t: "seg", id: "a", c: "#ff0000", w: 4, p: [1, 2, 4] });
  drawing.apply({ t: "seg", id: "f", c: "#ff0000", w: 4, k: "fade", p: [1, 2, 4] });
  drawing.apply({ t: "seg", id: "l", c: "#ff0000", w: 4, k: "laser", p: [1, 2, 4] });
  assert.ok(drawing.at > 0);
  const ops = drawing.snapshot();
  assert.deepEqual([...ops].map((op) => `${op.t} ${op.id || ""}`), ["reset ", "seg a"]);
  assert.equal(ops[0].at, drawing.at);
  const copy = new Drawing();
  for (const op of ops) copy.apply(op);
  assert.equal(copy.at, drawing.at, "the copy is as new as the original");
  assert.equal(copy.byId.get("a").done, true);
  const memory = JSON.parse(JSON.stringify(drawing.memory()));
  const reloaded = new Drawing();
  reloaded.load(memory.strokes, memory.visible, memory.at);
  assert.deepEqual([reloaded.strokes.length, reloaded.at], [1, drawing.at]);
});
