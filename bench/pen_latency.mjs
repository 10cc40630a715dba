// How long a pen stroke takes from the dock to the overlay: the built headless dorivo with its
// staged tools, the pen's dock page and its overlay in Debian's Chromium (headless), a mouse
// dragged across the dock's sheet one move at a time. For each move: from the pointer event's
// own time stamp in the dock (when the browser made the event) to the overlay having painted
// the points (the overlay's paint marker, seen by a MutationObserver right after the canvas call).
// Both pages share one clock (performance.timeOrigin + now). One move is in flight at a time.
// Usage: node bench/pen_latency.mjs [moves, default 600]   (after the linux preset staged dist/linux;
//        playwright-core comes from tests/browser, installed by tests/browser/run.sh)
import path from "node:path";
import os from "node:os";
import { distFolder, startDorivo } from "../tests/browser/harness.mjs";
import { launchChromium } from "../tests/browser/pages.mjs";

const moves = Number(process.argv[2] || 600);
const dist = distFolder();
const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
const browser = await launchChromium();

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

try {
  const state = (await dorivo.api("GET", "/api/state")).json;
  const pen = state.tools.find((tool) => tool.id === "pen");
  const context = await browser.newContext();
  await context.addInitScript(() => {
    window.__moves = [];
    window.__paints = [];
    document.addEventListener("pointermove", (event) => {
      window.__moves.push([performance.timeOrigin + event.timeStamp, performance.timeOrigin + performance.now()]);
    }, true);
    document.addEventListener("DOMContentLoaded", () => {
      new MutationObserver(() => window.__paints.push(performance.timeOrigin + performance.now()))
        .observe(document.body, { attributes: true, attributeFilter: ["data-painted"] });
    });
  });
  const dock = await context.newPage();
  dock.on("crash", () => console.error("the dock page crashed"));
  await dock.setViewportSize({ width: 640, height: 720 });
  await dock.goto(pen.httpUrl);
  const view = await context.newPage();
  await view.setViewportSize({ width: 1280, height: 720 });
  await view.goto(pen.viewUrl);
  await dock.waitForFunction(() => document.getElementById("linkState").dataset.on === "true", null, { polling: 50 });
  await view.waitForFunction(() => document.body.dataset.stream === "open", null, { polling: 50 });
  await dock.waitForTimeout(1000);  // the first exchange of the whole drawing is over

  // The page being drawn on is the one in front, as the dock is in OBS while someone draws.
  await dock.bringToFront();
  const box = await dock.locator("#paper").boundingBox();
  const latencies = [];
  const ours = [];  // from the page's handler running to the overlay's paint
  const perStroke = 60;
  for (let i = 0; i < moves; i++) {
    const k = i % perStroke;
    const row = Math.floor(i / perStroke) % 10;
    const x = box.x + box.width * (0.1 + 0.8 * (k / perStroke));
    const y = box.y + box.height * (0.1 + 0.08 * row);
    if (k === 0) {
      await dock.mouse.up();
      await dock.mouse.move(x - 4, y);
      const before = await view.evaluate(() => window.__paints.length);
      await dock.mouse.down();
      await view.waitForFunction((n) => window.__paints.length > n, before, { polling: 5 });
    }
    const painted = await view.evaluate(() => window.__paints.length);
    await dock.mouse.move(x, y);
    await view.waitForFunction((n) => window.__paints.length > n, painted, { polling: 5 });
    const moved = await dock.evaluate(() => window.__moves[window.__moves.length - 1]);
    const paint = await view.evaluate((n) => window.__paints[n], painted);
    latencies.push(paint - moved[0]);
    ours.push(paint - moved[1]);
    if (k === perStroke - 1 && row === 9) {
      await dock.mouse.up();
      await dock.click("#clear");
    }
  }
  await dock.mouse.up();
  const ms = (v) => v.toFixed(1);
  const line = (name, values) => {
    values.sort((a, b) => a - b);
    const within = values.filter((v) => v <= 1000 / 60).length / values.length;
    console.log(`  ${name}: p50 ${ms(percentile(values, 50))} ms  p90 ${ms(percentile(values, 90))} ms  ` +
                `p99 ${ms(percentile(values, 99))} ms  max ${ms(values[values.length - 1])} ms  ` +
                `within one 60 Hz frame (16.7 ms): ${(within * 100).toFixed(1)} %`);
  };
  console.log(`pen stroke from the dock to the overlay, ${latencies.length} moves ` +
              `(${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}, Chromium headless):`);
  line("pointer event made -> overlay painted", latencies);
  line("dock handler runs  -> overlay painted", ours);
} finally {
  await browser.close();
  await dorivo.stop();
}
