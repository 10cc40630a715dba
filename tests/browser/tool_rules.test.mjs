// The rules of the timer, the counter and the caption, run under node on the staged scripts as a
// browser loads them (a plain `window`): what the timer shows at and past zero, counting to a
// time of day across a clock change, what each hotkey does to a counter, and how the caption
// steps through its lines.
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/tool_rules.test.mjs   (or run.sh)
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { distFolder } from "./harness.mjs";

const dist = distFolder();

function load(tool, file, name) {
  const window = {};
  const context = vm.createContext({ window, Date });
  vm.runInContext(readFileSync(path.join(dist, "tools", tool, "public", file), "utf8"), context, { filename: file });
  return window[name];
}

test("the timer's end: message, overtime and label", () => {
  const T = load("timer", "timer-core.js", "Timer");
  const t0 = 5_000_000;
  const look = (part) => T.clean({ ...T.START, look: { ...T.LOOK, label: "休憩まで", ...part } });
  const run = (s) => T.toggle(T.setTotal(s, 60_000), t0);
  // [what, state, at, {label, time, over, message}]
  const cases = [
    ["running", run(look({})), t0 + 1000, { label: "休憩まで", time: "00:59", over: false, message: false }],
    ["the end message takes the time's place", run(look({})), t0 + 60_000,
     { label: "休憩まで", time: "終了！", over: false, message: true }],
    ["the streamer's own text", run(look({ endText: "おしまい" })), t0 + 90_000,
     { label: "休憩まで", time: "おしまい", over: false, message: true }],
    ["no message: 00:00", run(look({ endOn: false })), t0 + 90_000,
     { label: "休憩まで", time: "00:00", over: false, message: false }],
    ["overtime under the message", run(look({ overtime: true })), t0 + 61_500,
     { label: "終了！", time: "+00:01", over: true, message: true }],
    ["overtime without a message keeps the label", run(look({ overtime: true, endOn: false })), t0 + 60_000 + 3_725_000,
     { label: "休憩まで", time: "+1:02:05", over: true, message: false }],
    ["a stopped timer set to zero shows no end", T.clean({ ...look({}), value: 0 }), t0,
     { label: "休憩まで", time: "00:00", over: false, message: false }],
  ];
  for (const [what, state, now, words] of cases) assert.deepEqual({ ...T.words(state, now) }, words, what);

  // What another page sends is made safe: one line, not too long, numbers in range.
  const odd = T.clean({ look: { label: "a\nb\u0007c" + "x".repeat(100), endText: "   " }, sound: { volume: 900, on: "yes" } });
  assert.equal(odd.look.label, "a b c" + "x".repeat(35), "one line of 40 characters");
  assert.equal(odd.look.endText, "終了！");
  assert.deepEqual({ ...odd.sound }, { on: true, volume: 100, kind: "chime" });
});

test("the timer's hotkeys and the countdown to a time of day", () => {
  const T = load("timer", "timer-core.js", "Timer");
  const t0 = 7_000_000;
  // [action, what it gives at t0 + 500]
  const cases = [["go1", "00:59"], ["go60", "59:59"], ["go7", null], ["startpause", "04:59"], ["toggle", "05:00"],
                 ["nothing", null]];
  for (const [action, shown] of cases) {
    const next = T.act(T.START, action, t0);
    assert.equal(next && T.format(T.secondsAt(next, t0 + 1500)), shown, action);
  }
  assert.equal(T.act(T.START, "toggle", t0).hidden, true);

  const saved = process.env.TZ;
  process.env.TZ = "Europe/Berlin";
  try {
    const at = (y, mo, d, h, mi) => new Date(y, mo - 1, d, h, mi).getTime();
    // [now, "HH:MM", hours to go]
    const clocks = [
      [at(2026, 6, 1, 20, 30), "21:00", 0.5],
      [at(2026, 6, 1, 21, 0), "21:00", 24],          // now: tomorrow's
      [at(2026, 6, 1, 23, 30), "00:15", 0.75],        // past midnight
      [at(2026, 3, 28, 21, 0), "21:00", 23],          // the night the clocks go forward
      [at(2026, 10, 24, 21, 0), "21:00", 25],         // and back
    ];
    for (const [now, hhmm, hours] of clocks) assert.equal(T.untilClock(now, hhmm), hours * 3600_000, `${new Date(now)} to ${hhmm}`);
    assert.equal(T.untilClock(0, "25:00"), 0);
    const s = T.runUntil(T.START, at(2026, 6, 1, 20, 30), "21:00");
    assert.equal(T.format(T.secondsAt(s, at(2026, 6, 1, 20, 31))), "29:00");
    // Reset and start again aim at the time of day anew, not at the first length.
    const again = T.toggle(T.reset(s, at(2026, 6, 1, 20, 50)), at(2026, 6, 1, 20, 50));
    assert.equal(T.format(T.secondsAt(again, at(2026, 6, 1, 20, 50))), "10:00");
  } finally {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  }
});

test("the counter's hotkeys keep to step, minimum and goal", () => {
  const C = load("counter", "counter-core.js", "Counter");
  let s = C.clean({ counters: [{ name: "デス", value: 0, step: 1, min: 0 },
                               { name: "勝ち", value: 8, step: 2, min: null, goal: 10 },
                               { name: "段", value: 5, step: 1, min: 3 }] });
  // [action, values afterwards]
  const cases = [["inc1", [1, 8, 5]], ["dec1", [0, 8, 5]], ["dec1", [0, 8, 5]], ["inc2", [0, 10, 5]],
                 ["dec2", [0, 8, 5]], ["reset2", [0, 0, 5]], ["dec2", [0, -2, 5]], ["dec3", [0, -2, 4]],
                 ["dec3", [0, -2, 3]], ["dec3", [0, -2, 3]], ["inc3", [0, -2, 4]], ["reset3", [0, -2, 3]]];
  for (const [action, values] of cases) {
    s = C.act(s, action);
    assert.deepEqual(s.counters.map((c) => c.value), values, action);
  }
  assert.equal(C.act(s, "inc4"), null, "no fourth counter");
  assert.equal(C.act(s, "bogus"), null);
  assert.equal(C.reached(C.act(C.act(s, "inc2"), "inc2").counters[1]), false);
  assert.equal(C.reached({ value: 10, goal: 10 }), true);
  assert.equal(C.valueText({ value: 3, goal: 10 }), "3 / 10");

  // From another page or storage: ids unique, values within their minimum, six at most.
  const odd = C.clean({ counters: Array.from({ length: 9 }, () => ({ id: "x", name: "n\n", value: -5, min: 2, step: 0 })) });
  assert.equal(odd.counters.length, 6);
  assert.equal(new Set(odd.counters.map((c) => c.id)).size, 6);
  assert.deepEqual([odd.counters[0].value, odd.counters[0].step, odd.counters[0].name], [2, 1, "n"]);
  let many = C.START;
  for (let i = 0; i < 8; i++) many = C.addCounter(many, "n" + i);
  assert.equal(many.counters.length, 6);
  assert.equal(C.removeCounter(C.START, 0).counters.length, 1, "the last counter stays");
});

test("the caption steps through its lines, round and past empty ones", () => {
  const K = load("caption", "caption-core.js", "Caption");
  let s = K.clean({ lines: ["一", "", "三", "四"], index: 0, shown: false });
  // [action, index afterwards, shown, words]
  const cases = [["next", 2, true, "三"], ["next", 3, true, "四"], ["next", 0, true, "一"], ["prev", 3, true, "四"],
                 ["toggle", 3, false, "四"], ["toggle", 3, true, "四"], ["hide", 3, false, "四"], ["prev", 2, true, "三"]];
  for (const [action, index, shown, words] of cases) {
    s = K.act(s, action);
    assert.deepEqual([s.index, s.shown, K.current(s)], [index, shown, words], action);
  }
  const typed = K.showText(s, "  すぐ出す\n文字  ");
  assert.deepEqual([typed.text, typed.shown, K.current(typed)], ["すぐ出す 文字", true, "すぐ出す 文字"]);
  assert.deepEqual(K.act(typed, "next").text, "", "a prepared line takes over from a typed one");
  assert.equal(K.showText(s, "   "), s, "nothing typed: nothing changes");
  assert.equal(K.clean({ lines: [""], shown: true }).shown, false, "nothing to show is not shown");
  assert.equal(K.clean({ lines: ["x".repeat(500)] }).lines[0].length, 200);
  assert.equal(K.clean({ lines: ["a"], index: 9 }).index, 0);
});
