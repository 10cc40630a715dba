// What a receiving page keeps while a sender's numbers come with gaps: the page library's InOrder
// fed 20,000 pen-sized messages (a stroke piece of 300 numbers, about 1.2 KB of JSON) with every
// other number missing, from one sender or spread over 64, as a page of the tool's origin could
// post them. Reports the most messages held at once, the heap they keep (after a collection),
// the time taken per message, and how many quarter-second timer passes it takes until everything
// is handed on. The clock is the benchmark's own: no real time passes.
// Usage: node --expose-gc bench/gap_flood.mjs [senders, default 1] [library file, default the
//        repository's dist-files/lib/v1/dorivo.js]
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const here = path.dirname(fileURLToPath(import.meta.url));
const senders = Number(process.argv[2] || 1);
const file = process.argv[3] || path.join(here, "../dist-files/lib/v1/dorivo.js");
if (typeof global.gc !== "function") throw new Error("run with node --expose-gc");

let now = 0;
let timers = [];
const window = {
  setTimeout: (fn, ms) => { timers.push({ at: now + ms, fn }); return timers.length; },
  clearTimeout: () => {},  // a cleared timer that still runs finds nothing held: harmless here
};
const context = vm.createContext({ window, Promise, JSON, Math, Object, Array, String, Number, Map,
                                   TextDecoder, TextEncoder, AbortController });
vm.runInContext("Date.now = () => __now();", Object.assign(context, { __now: () => now }));
vm.runInContext(readFileSync(file, "utf8"), context);
const inOrder = new window.Dorivo.InOrder();

global.gc();
const base = process.memoryUsage().heapUsed;
// The messages as the stream reader gives them: parsed, with the length of their text.
const points = Array.from({ length: 300 }, (_, i) => i * 1.5);
const each = Math.floor(20000 / senders);
const messages = [];
for (let s = 0; s < senders; s++) {
  for (let i = 0; i < each; i++) {
    const json = JSON.stringify({ from: `s${s}`, role: "dock", seq: 2 + 2 * i, ops: [{ t: "seg", id: "x", p: points }] });
    messages.push([JSON.parse(json), json.length]);
  }
}

let handed = 0;
let most = 0;
const handOn = () => { handed++; };
const start = process.hrtime.bigint();
for (let i = 0; i < messages.length; i++) {
  const [message, size] = messages[i];
  inOrder.take(message.from, message, handOn, size);
  most = Math.max(most, i + 1 - handed);
}
const took = Number(process.hrtime.bigint() - start) / 1e6;
// The heap still used once the benchmark lets go of its own references: what is held.
messages.length = 0;
global.gc();
const kept = process.memoryUsage().heapUsed - base;
let passes = 0;
while (handed < senders * each && passes < 100000) {
  now += 250;
  const due = timers.filter((t) => t.at <= now);
  timers = timers.filter((t) => t.at > now);
  for (const t of due) t.fn();
  passes++;
}
console.log(`${senders} sender(s), ${senders * each} messages: at most ${most} held, ` +
            `${(Math.max(0, kept) / 1048576).toFixed(1)} MB kept by what is held, ` +
            `${(took * 1000 / (senders * each)).toFixed(1)} us per message, ` +
            `${passes} timer pass(es) until all ${handed} were handed on`);
