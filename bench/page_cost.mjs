// What a tool's pages cost OBS: the main-thread time a page keeps busy per second of wall time
// (Chrome DevTools Protocol Performance.getMetrics, TaskDuration and ScriptDuration), and the CPU
// time of that thread (ThreadTime: unlike the busy time it does not grow while other processes
// hold the cores, so it is the figure to compare on a loaded machine), for the tool's overlay at 1920 x 1080 and its dock at 420 x 720, in Debian's Chromium (headless) against
// the built headless dorivo and its staged tools. Every tool gets:
//   - the overlay and the dock at rest;
//   - the overlay while its hotkey actions are pressed, one a second, round the list.
// The pen also gets:
//   - the overlay at rest holding a large drawing (300 strokes of 200 points);
//   - the overlay while a stroke is drawn on the dock at 120 points a second;
//   - the overlay while fading ink fades out;
//   - the time from a pointer event on the dock, and on the iPad page (paired over the LAN
//     listener, touch events), to the overlay's canvas call and to the frame after it (p50, p99).
// Figures are per second of wall time; "per frame" divides by 60, the frame rate OBS renders at.
// With --gpu, Chromium composites and draws its canvases as on a GPU (SwiftShader, a GPU made of
// CPU code), the path OBS's browser sources take: the pages' main threads then hand the canvas to
// the compositor as a texture instead of copying its pixels, and the GPU's own work is measured
// apart (the GPU process's CPU time, which a real GPU would carry).
// Usage: node bench/page_cost.mjs <tool> [seconds per measurement, default 5] [--gpu]
//        (after the linux preset staged dist/linux; playwright-core comes from tests/browser,
//        installed by tests/browser/run.sh)
import path from "node:path";
import os from "node:os";
import fs from "node:fs";
import { distFolder, startDorivo, startRelay, stopRelay, request, sleep } from "../tests/browser/harness.mjs";
import { launchChromium } from "../tests/browser/pages.mjs";

const gpu = process.argv.includes("--gpu");
const [toolId, secondsArg] = process.argv.slice(2).filter((a) => a !== "--gpu");
const seconds = Number(secondsArg || 5);
if (!toolId) {
  console.error("usage: node bench/page_cost.mjs <tool> [seconds per measurement] [--gpu]");
  process.exit(2);
}
const dist = distFolder();
const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
const browser = await launchChromium(gpu ? { gpu: "swiftshader" } : {});

// The CPU time (ms) the browser's GPU process has used so far, when it has one; read from /proc.
function gpuProcessMs() {
  if (!gpu) return 0;
  let total = 0;
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(pid)) continue;
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=gpu-process")) continue;
      const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      total += ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;  // utime + stime, in clock ticks of 10 ms
    } catch (_) { /* gone meanwhile */ }
  }
  return total;
}

// Marks for the latency figures, in every page: pointer moves as the browser made them and when
// the page's handler got them, the page channel's and the relay's POSTs (start and answer), the
// chunks of the event stream as the page read them, and the overlay's paint marker (data-painted,
// set right after the canvas call) with the frame after it. Together they split a move's way to
// the overlay into its stages.
const MARKS = () => {
  const stamp = () => performance.timeOrigin + performance.now();
  window.__moves = [];
  window.__handled = [];
  window.__posts = [];
  window.__chunks = [];
  window.__paints = [];
  window.__frames = [];
  // The pen takes its moves from pointerrawupdate where there is one; the same move then comes
  // again as a pointermove at the next frame, with the same time stamp. The first one counts.
  const moved = (event) => {
    const at = performance.timeOrigin + event.timeStamp;
    if (window.__moves[window.__moves.length - 1] === at) return;
    window.__moves.push(at);
    window.__handled.push(stamp());
  };
  document.addEventListener("pointerrawupdate", moved, true);
  document.addEventListener("pointermove", moved, true);
  const fetch = window.fetch;
  window.fetch = function (url, init) {
    const answer = fetch.apply(this, arguments);
    if (init && init.method === "POST") {
      const post = { start: stamp(), end: 0 };
      window.__posts.push(post);
      answer.then(() => { post.end = stamp(); }, () => {});
    }
    return answer;
  };
  const read = ReadableStreamDefaultReader.prototype.read;
  ReadableStreamDefaultReader.prototype.read = function () {
    return read.call(this).then((result) => {
      if (!result.done) window.__chunks.push(stamp());
      return result;
    });
  };
  // The benchmark waits for a frame through a promise the page keeps, not by polling the page:
  // polling every few milliseconds would itself keep the overlay's main thread busy.
  window.__waiters = [];
  window.__whenFrames = (n, ms) => new Promise((resolve) => {
    if (window.__frames.length > n) return resolve(true);
    window.__waiters.push({ n, resolve });
    setTimeout(() => resolve(false), ms);
  });
  document.addEventListener("DOMContentLoaded", () => {
    new MutationObserver(() => {
      window.__paints.push(stamp());
      requestAnimationFrame(() => {
        window.__frames.push(stamp());
        window.__waiters = window.__waiters.filter((w) => w.n >= window.__frames.length || w.resolve(true));
      });
    }).observe(document.body, { attributes: true, attributeFilter: ["data-painted"] });
  });
};

async function openPage(context, url, viewport) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(url);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "timeTicks" });
  return { page, cdp };
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send("Performance.getMetrics");
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

// SwiftShader rasterizes a drawing of 60000 points for several seconds after the page's canvas
// calls: what is measured "at rest" starts once that is over (a real GPU takes milliseconds).
async function gpuSettled() {
  for (let i = 0; gpu && i < 60; i++) {
    const before = gpuProcessMs();
    await sleep(1000);
    if (gpuProcessMs() - before < 100) return;
  }
}

// Busy milliseconds per second of `target` while `during()` runs (or for `seconds` at rest).
async function busy(target, during) {
  const a = await metrics(target.cdp);
  const gpuBefore = gpuProcessMs();
  if (during) await during();
  else await sleep(seconds * 1000);
  const b = await metrics(target.cdp);
  const wall = b.Timestamp - a.Timestamp;
  return { task: ((b.TaskDuration - a.TaskDuration) * 1000) / wall, script: ((b.ScriptDuration - a.ScriptDuration) * 1000) / wall,
           cpu: ((b.ThreadTime - a.ThreadTime) * 1000) / wall, gpu: (gpuProcessMs() - gpuBefore) / wall, wall };
}

const rows = [];
function row(name, cost) {
  rows.push([name, cost]);
  console.log(`  ${name.padEnd(58)} ${cost.task.toFixed(2).padStart(7)} ms/s busy  ` +
              `(${(cost.task / 60).toFixed(3)} ms per 60 Hz frame; script ${cost.script.toFixed(2)} ms/s; ` +
              `main thread's CPU time ${cost.cpu.toFixed(2)} ms/s` +
              (gpu ? `; GPU process ${cost.gpu.toFixed(0)} ms/s, every page's)` : ")"));
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}
function latencyLine(name, values) {
  values.sort((a, b) => a - b);
  const within = values.filter((v) => v <= 1000 / 60).length / values.length;
  console.log(`  ${name.padEnd(58)} p50 ${percentile(values, 50).toFixed(1)} ms  p99 ${percentile(values, 99).toFixed(1)} ms  ` +
              `max ${values[values.length - 1].toFixed(1)} ms  within 16.7 ms: ${(within * 100).toFixed(1)} %  (${values.length} moves)`);
}

// A whole drawing posted to the pen's page channel as a dock would, in messages under the limit.
async function postDrawing(host, strokes, points) {
  const post = (ops) => request({ port: dorivo.port, host, method: "POST", path: "/__vaskel/channel",
                                  headers: { Origin: `http://${host}`, "Content-Type": "application/json" },
                                  body: JSON.stringify({ from: "bench", role: "dock", to: "*", ops }) });
  let ops = [{ t: "reset", on: true, at: Date.now() }];
  let size = 0;
  for (let s = 0; s < strokes; s++) {
    const p = [];
    const y0 = 40 + (s % 100) * 10, x0 = 40 + Math.floor(s / 100) * 600;
    for (let i = 0; i < points; i++) p.push(Math.round((x0 + i * 2.7) * 10) / 10, Math.round((y0 + 18 * Math.sin(i / 9)) * 10) / 10, 6);
    const op = { t: "seg", id: `bench-${s}`, c: ["#ff3b30", "#0a84ff", "#ffd60a"][s % 3], w: 6, e: 0, p, d: 1 };
    const length = JSON.stringify(op).length;
    if (size + length > 55000) {
      const answer = await post(ops);
      if (answer.status !== 202) throw new Error(`posting the drawing: ${answer.status} ${answer.body}`);
      ops = [];
      size = 0;
    }
    ops.push(op);
    size += length;
  }
  if (ops.length) await post(ops);
}

// One move at a time: each waits for the overlay's paint, so no two are in flight.
// `prepare(i)` starts a new stroke when it is due; its paints are not timed.
// Every timed move is split into stages: the event's time stamp to the page's handler (the
// browser hands moves over once a frame), the handler to the POST that carried the point, that
// POST to the overlay reading the event, the read to the canvas call, and the call to the frame.
async function strokeLatency(source, view, prepare, moveTo, count) {
  const toCall = [];
  const toFrame = [];
  const stages = { dispatch: [], send: [], wire: [], draw: [], frame: [], answer: [] };
  let missed = 0;
  for (let i = 0; i < count; i++) {
    await prepare(i);
    const painted = await view.evaluate(() => window.__paints.length);
    await moveTo(i);
    if (!await view.evaluate((n) => window.__whenFrames(n, 3000), painted)) {
      missed++;  // a move that gave no point (too short after smoothing): not a sample
      continue;
    }
    const [moved, handled, posts] = await source.evaluate(() => [window.__moves[window.__moves.length - 1],
      window.__handled[window.__handled.length - 1], window.__posts.slice(-8)]);
    const [paint, frame, chunks] = await view.evaluate((n) => [window.__paints[n], window.__frames[n],
      window.__chunks.slice(-8)], painted);
    toCall.push(paint - moved);
    toFrame.push(frame - moved);
    if (process.env.DORIVO_BENCH_VERBOSE && frame - paint > 50) console.log(`    move ${i}: ${(frame - paint).toFixed(1)} ms from the canvas call to the frame`);
    const post = posts.find((p) => p.start >= handled - 0.01);
    const chunk = post && chunks.filter((c) => c >= post.start && c <= paint).pop();
    if (!post || chunk === undefined) continue;
    stages.dispatch.push(handled - moved);
    stages.send.push(post.start - handled);
    stages.wire.push(chunk - post.start);
    stages.draw.push(paint - chunk);
    stages.frame.push(frame - paint);
    if (post.end) stages.answer.push(post.end - post.start);
  }
  if (missed) console.log(`    (${missed} of ${count} moves gave no point to time)`);
  return { toCall, toFrame, stages };
}

function stageLines(stages) {
  const names = {
    dispatch: "pointer event's time stamp -> page's handler",
    send: "handler -> POST of its point starts",
    wire: "POST starts -> overlay reads the event",
    draw: "overlay reads the event -> canvas call",
    frame: "canvas call -> overlay's next frame",
    answer: "(POST's own round trip: start -> answer)",
  };
  for (const [key, values] of Object.entries(stages)) if (values.length) latencyLine("  " + names[key], values);
}

try {
  const state = (await dorivo.api("GET", "/api/state")).json;
  const tool = state.tools.find((t) => t.id === toolId);
  if (!tool) throw new Error(`no tool "${toolId}" among ${state.tools.map((t) => t.id).join(", ")}`);
  // The dock and the overlay in browsers of their own, as OBS's dock and browser source are: in one
  // context the two pages of one origin would share a renderer and its main thread, and each
  // page's figures would carry the other's work.
  const dockContext = await browser.newContext();
  const viewContext = await browser.newContext();
  await dockContext.addInitScript(MARKS);
  await viewContext.addInitScript(MARKS);
  const dock = await openPage(dockContext, tool.httpUrl, { width: 420, height: 720 });
  const view = await openPage(viewContext, tool.viewUrl, { width: 1920, height: 1080 });
  await sleep(2000);  // the pages' first exchange is over

  console.log(`${toolId}: pages' main-thread time, ${seconds} s each (${os.cpus().length} cores, ` +
              `load ${os.loadavg()[0].toFixed(1)}, Chromium headless${gpu ? " on SwiftShader's GPU" : ", software compositing"}, overlay 1920x1080, dock 420x720):`);
  row("overlay at rest", await busy(view));
  row("dock at rest", await busy(dock));
  if (tool.actions.length) {
    row(`overlay, an action pressed every second (${tool.actions.map((a) => a.id).join(", ")})`, await busy(view, async () => {
      for (let i = 0; i < seconds; i++) {
        await dorivo.api("POST", "/api/test/press", { tool: toolId, action: tool.actions[i % tool.actions.length].id });
        await sleep(1000);
      }
    }));
    // Leave the tool as it was found: the pen's toggle and colour went round.
    await sleep(500);
  }

  if (toolId === "pen") {
    await dock.page.reload();
    await view.page.reload();
    // Both pages connected again (their streams from before the reload may hold the tool's four
    // places for a moment), and their first exchange over.
    await dock.page.waitForFunction(() => document.getElementById("linkState").dataset.on === "true", null,
                                    { polling: 100, timeout: 60000 });
    await view.page.waitForFunction(() => document.body.dataset.stream === "open", null, { polling: 100, timeout: 60000 });
    await sleep(1500);
    const host = dorivo.toolHost("pen");
    await postDrawing(host, 300, 200);
    await view.page.waitForFunction(() => document.body.dataset.painted, null, { polling: 50 });
    await sleep(1500);
    await gpuSettled();
    row("overlay at rest with a large drawing (300 strokes, 60000 points)", await busy(view));

    // A stroke on the dock at 120 points a second. The points are made in the dock page itself,
    // as pointer events handed over once per frame (two or three a frame, as a 120 Hz mouse's
    // coalesced moves are): driving the mouse from here would time this machine's load instead.
    // They come as the event the pen takes its moves from (see MOVE_EVENT in drawing.js).
    await dock.page.bringToFront();
    const box = await dock.page.locator("#paper").boundingBox();
    let made = 0;
    row("overlay while a stroke is drawn on the dock at 120 points/s", await busy(view, async () => {
      made = await dock.page.evaluate((ms) => new Promise((resolve) => {
        const canvas = document.getElementById("paper");
        const box = canvas.getBoundingClientRect();
        const at = (i) => ({ clientX: box.left + 10 + (box.width - 20) * ((i % 240) / 240),
                             clientY: box.top + box.height * (0.2 + 0.6 * Math.abs(Math.sin(i / 50))) });
        const base = { pointerId: 1, pointerType: "mouse", isPrimary: true, bubbles: true, cancelable: true, buttons: 1 };
        canvas.dispatchEvent(new PointerEvent("pointerdown", Object.assign({}, base, at(0))));
        const start = performance.now();
        let sent = 1;
        const frame = (now) => {
          const due = Math.min(Math.floor(((now - start) / 1000) * 120), Math.floor((ms / 1000) * 120));
          for (; sent <= due; sent++) canvas.dispatchEvent(new PointerEvent(window.Pen.MOVE_EVENT || "pointermove", Object.assign({}, base, at(sent))));
          if (now - start < ms) return requestAnimationFrame(frame);
          canvas.dispatchEvent(new PointerEvent("pointerup", Object.assign({}, base, at(sent), { buttons: 0 })));
          resolve(sent);
        };
        requestAnimationFrame(frame);
      }), seconds * 1000);
    }));
    console.log(`    (the dock made ${made} points in ${seconds} s)`);

    // Fading ink, measured while it fades (it waits three seconds, then fades in one).
    await dock.page.click("#fade");
    for (let i = 0; i < 10; i++) {
      await dock.page.mouse.move(box.x + 20, box.y + 10 + i * 14);
      await dock.page.mouse.down();
      await dock.page.mouse.move(box.x + box.width - 20, box.y + 14 + i * 14, { steps: 30 });
      await dock.page.mouse.up();
    }
    await sleep(2900);
    const fadeWindow = async () => { await sleep(1200); };
    row("overlay while fading ink (10 strokes) fades out", await busy(view, fadeWindow));
    row("overlay at rest once it has faded", await busy(view));
    await dock.page.click("#pen");

    // Latency: the dock.
    await dock.page.click("#clear");
    await sleep(500);
    // Moves of about ten pixels: the dock gives out a mouse's point only once it moved on a few
    // pixels (a slow drag's points are smoothed together), and every timed move must give one.
    const perStroke = 30;
    const count = Math.max(120, seconds * 60);
    const dockAt = (i) => [box.x + box.width * (0.1 + 0.8 * ((i % perStroke) / perStroke)),
                           box.y + box.height * (0.1 + 0.08 * (Math.floor(i / perStroke) % 10))];
    const dockLatency = await strokeLatency(dock.page, view.page, async (i) => {
      if (i % perStroke) return;
      const [x, y] = dockAt(i);
      await dock.page.mouse.up();
      await dock.page.mouse.move(x - 12, y);
      await dock.page.mouse.down();
      await sleep(150);
    }, async (i) => { await dock.page.mouse.move(...dockAt(i)); }, count);
    await dock.page.mouse.up();
    console.log(`pen: from a pointer event to the overlay (one move in flight at a time):`);
    latencyLine("dock pointer event -> overlay canvas call", dockLatency.toCall);
    latencyLine("dock pointer event -> overlay's next frame", dockLatency.toFrame);
    stageLines(dockLatency.stages);

    // Latency: the iPad page, paired over the LAN listener, drawing with a finger.
    const relay = await startRelay(dorivo, "pen");
    const ipadContext = await browser.newContext({ viewport: { width: 1180, height: 820 }, hasTouch: true, isMobile: true,
                                                   deviceScaleFactor: 2 });
    await ipadContext.addInitScript(MARKS);
    const ipad = await ipadContext.newPage();
    await ipad.goto(relay.url);
    await ipad.locator("#code").fill(relay.code);
    await ipad.locator("#send").click();
    await ipad.waitForURL(`http://127.0.0.1:${relay.port}/ipad.html`);
    await ipad.waitForFunction(() => document.body.dataset.dock === "open", null, { polling: 50 });
    await sleep(1500);
    const sheet = await ipad.locator("#paper").boundingBox();
    const touch = await ipadContext.newCDPSession(ipad);
    const at = (x, y) => ({ x, y, id: 1, radiusX: 4, radiusY: 4, force: 0.5 });
    const ipadAt = (i) => [sheet.x + sheet.width * (0.1 + 0.8 * ((i % perStroke) / perStroke)),
                           sheet.y + sheet.height * (0.15 + 0.08 * (Math.floor(i / perStroke) % 10))];
    const ipadLatency = await strokeLatency(ipad, view.page, async (i) => {
      if (i % perStroke) return;
      const [x, y] = ipadAt(i);
      if (i) await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
      await touch.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [at(x - 6, y)] });
      // A finger's stroke leaves with its first move; that one is not timed.
      await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [at(x - 3, y)] });
      await sleep(150);
    }, async (i) => {
      await touch.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [at(...ipadAt(i))] });
    }, count);
    await touch.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    latencyLine("iPad pointer event -> overlay canvas call", ipadLatency.toCall);
    latencyLine("iPad pointer event -> overlay's next frame", ipadLatency.toFrame);
    stageLines(ipadLatency.stages);
    await stopRelay(dorivo);
  }
} finally {
  await browser.close();
  await dorivo.stop();
}
