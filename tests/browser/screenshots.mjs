// The pictures of the bundled tools for the README, taken from the built dorivo in Chromium:
// the pen's dock with a drawing, the pen's overlay over a stand-in game screen, the pen's iPad
// page (paired over the LAN listener), and the docks and overlays of the timer, the counter and the
// caption.
// Usage: node tests/browser/screenshots.mjs [folder, default docs/images]   (after the linux build)
import path from "node:path";
import { mkdirSync } from "node:fs";
import { root, distFolder, startDorivo, startRelay, stopRelay, until, sleep } from "./harness.mjs";
import { launchChromium, dragMouse, dragTouch } from "./pages.mjs";

const out = path.resolve(process.argv[2] || path.join(root, "docs/images"));
mkdirSync(out, { recursive: true });
const dist = distFolder();
const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
const browser = await launchChromium();

// A path through points given as fractions of the element, with the mouse, with a tool and a
// shape of the dock (the pen, freehand, unless told).
async function scribble(page, points, colour, tool = "pen", shape = "") {
  await page.locator(`#tools [data-tool="${tool}"]`).click();
  await page.locator(`#shapes [data-shape="${shape}"]`).click();
  await page.locator(`.swatch[data-colour="${colour}"]`).click();
  const box = await page.locator("#paper").boundingBox();
  await page.mouse.move(box.x + points[0][0] * box.width, box.y + points[0][1] * box.height);
  await page.mouse.down();
  for (const [fx, fy] of points.slice(1)) {
    await page.mouse.move(box.x + fx * box.width, box.y + fy * box.height, { steps: 4 });
  }
  await page.mouse.up();
}
const ring = (cx, cy, rx, ry, turns = 1.08) =>
  Array.from({ length: 40 }, (_, i) => {
    const a = -Math.PI / 2 + (i / 39) * Math.PI * 2 * turns;
    return [cx + rx * Math.cos(a), cy + ry * Math.sin(a)];
  });

// The overlay's transparent picture over a made-up game screen, as OBS composes them.
async function overBackground(context, png, file) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 960, height: 540 });
  await page.setContent(`<!DOCTYPE html><html><body style="margin:0">
    <div style="position:relative;width:960px;height:540px;overflow:hidden;
      background:linear-gradient(180deg,#5b8fd6 0%,#9cc3ec 46%,#6aa35a 46%,#3f7a3a 100%)">
      <div style="position:absolute;left:80px;top:60px;width:120px;height:120px;border-radius:50%;background:#ffe68a;box-shadow:0 0 60px #fff4b0"></div>
      <div style="position:absolute;left:560px;top:150px;width:0;height:0;border-left:160px solid transparent;border-right:160px solid transparent;border-bottom:100px solid #56708f"></div>
      <div style="position:absolute;left:300px;top:250px;width:90px;height:130px;border-radius:12px;background:#c0463b;box-shadow:inset 0 -20px #8e2f27"></div>
      <div style="position:absolute;left:20px;bottom:20px;padding:8px 14px;border-radius:8px;background:rgba(0,0,0,.55);color:#fff;font:600 18px sans-serif">HP ■■■■■■□□</div>
      <img src="data:image/png;base64,${png.toString("base64")}" style="position:absolute;inset:0;width:960px;height:540px">
    </div></body></html>`);
  await page.screenshot({ path: file });
  await page.close();
}

try {
  const state = (await dorivo.api("GET", "/api/state")).json;
  const tool = Object.fromEntries(state.tools.map((t) => [t.id, t]));
  const context = await browser.newContext({ deviceScaleFactor: 1 });

  // --- The pen ---
  const dock = await context.newPage();
  await dock.setViewportSize({ width: 380, height: 600 });
  await dock.goto(tool.pen.httpUrl);
  const view = await context.newPage();
  await view.setViewportSize({ width: 960, height: 540 });
  await view.goto(tool.pen.viewUrl);
  await until(async () => (await view.locator("body").getAttribute("data-stream")) === "open", "the overlay");
  await dock.bringToFront();
  await dock.locator("#width").fill("12");
  await scribble(dock, [[0.06, 0.9], [0.3, 0.9]], "#ffd60a", "hl");
  await scribble(dock, ring(0.36, 0.58, 0.12, 0.2), "#ff3b30");
  await scribble(dock, [[0.8, 0.16], [0.53, 0.4]], "#ffd60a", "pen", "arrow");
  await dock.locator("#width").fill("8");
  await scribble(dock, [[0.6, 0.55], [0.92, 0.8]], "#0a84ff", "pen", "rect");
  await scribble(dock, [[0.64, 0.7], [0.68, 0.64], [0.72, 0.72], [0.76, 0.64], [0.8, 0.72], [0.84, 0.64]], "#ffffff");
  await scribble(dock, [[0.08, 0.12], [0.14, 0.2], [0.22, 0.1], [0.3, 0.22]], "#34c759", "fade");
  // The laser, held down at the end of its path, with its trail.
  await dock.locator('#tools [data-tool="laser"]').click();
  await dock.locator('.swatch[data-colour="#ff3b30"]').click();
  const sheet = await dock.locator("#paper").boundingBox();
  await dock.mouse.move(sheet.x + sheet.width * 0.9, sheet.y + sheet.height * 0.3);
  await dock.mouse.down();
  await dock.mouse.move(sheet.x + sheet.width * 0.7, sheet.y + sheet.height * 0.42, { steps: 12 });
  await sleep(60);
  const overlay = await view.screenshot({ omitBackground: true });
  await dock.screenshot({ path: path.join(out, "pen-dock.png") });
  await dock.mouse.up();
  await dock.locator('#tools [data-tool="pen"]').click();
  await overBackground(context, overlay, path.join(out, "pen-view.png"));

  const relay = await startRelay(dorivo, "pen");
  const ipadContext = await browser.newContext({ viewport: { width: 1024, height: 700 }, hasTouch: true,
                                                 isMobile: true, deviceScaleFactor: 1 });
  const ipad = await ipadContext.newPage();
  await ipad.goto(relay.url);
  await ipad.locator("#code").fill(relay.code);
  await ipad.locator("#send").click();
  await ipad.waitForURL(/\/ipad\.html$/);
  await until(async () => (await ipad.locator("body").getAttribute("data-dock")) === "open", "the iPad");
  await sleep(800);
  await ipad.locator('.swatch[data-colour="#0a84ff"]').click();
  await dragTouch(ipad, "#paper", [0.15, 0.85], [0.45, 0.85], 12);
  await ipad.locator("#shape").click();
  await sleep(500);
  await ipad.screenshot({ path: path.join(out, "pen-ipad.png") });
  await stopRelay(dorivo);
  await ipadContext.close();
  await dock.close();
  await view.close();

  // --- The timer ---
  const timerDock = await context.newPage();
  await timerDock.setViewportSize({ width: 380, height: 760 });
  await timerDock.goto(tool.timer.httpUrl);
  const timerView = await context.newPage();
  await timerView.setViewportSize({ width: 960, height: 540 });
  await timerView.goto(tool.timer.viewUrl);
  await until(async () => (await timerView.locator("body").getAttribute("data-stream")) === "open", "the timer overlay");
  await timerDock.bringToFront();
  await timerDock.locator("#presets button", { hasText: "10分" }).click();
  await timerDock.locator("#place").selectOption("top-right");
  await timerDock.locator("#size").fill("160");
  await timerDock.locator("#labelText").fill("休憩まで");
  await timerDock.locator("#startpause").click();
  await sleep(2300);
  await timerDock.screenshot({ path: path.join(out, "timer-dock.png"), fullPage: true });
  await overBackground(context, await timerView.screenshot({ omitBackground: true }), path.join(out, "timer-view.png"));
  await timerDock.close();
  await timerView.close();

  // --- The counter ---
  const counterDock = await context.newPage();
  await counterDock.setViewportSize({ width: 380, height: 760 });
  await counterDock.goto(tool.counter.httpUrl);
  const counterView = await context.newPage();
  await counterView.setViewportSize({ width: 960, height: 540 });
  await counterView.goto(tool.counter.viewUrl);
  await until(async () => (await counterView.locator("body").getAttribute("data-stream")) === "open", "the counter overlay");
  await counterDock.bringToFront();
  await counterDock.locator("#add").click();
  await counterDock.locator("#add").click();
  const row = (i) => counterDock.locator(".row").nth(i);
  await row(1).locator(".goalField").fill("5");
  await row(1).locator(".goalField").blur();
  for (const [i, times] of [[0, 7], [1, 5], [2, 2]]) {
    for (let k = 0; k < times; k++) await row(i).locator(".plus").click();
  }
  await sleep(600);
  await counterDock.screenshot({ path: path.join(out, "counter-dock.png"), fullPage: true });
  await overBackground(context, await counterView.screenshot({ omitBackground: true }), path.join(out, "counter-view.png"));
  await counterDock.close();
  await counterView.close();

  // --- The caption ---
  const captionDock = await context.newPage();
  await captionDock.setViewportSize({ width: 380, height: 760 });
  await captionDock.goto(tool.caption.httpUrl);
  const captionView = await context.newPage();
  await captionView.setViewportSize({ width: 960, height: 540 });
  await captionView.goto(tool.caption.viewUrl);
  await until(async () => (await captionView.locator("body").getAttribute("data-stream")) === "open", "the caption overlay");
  await captionDock.bringToFront();
  await captionDock.locator("#addLine").click();
  await captionDock.locator("#lines li:nth-child(3) input").fill("次回は土曜日の 21 時から。ボス戦の続きです！");
  await captionDock.locator("#lines li:nth-child(2) .go").click();
  await until(async () => (await captionView.locator("#stage").getAttribute("data-showing")) === "次はボス戦", "the line");
  await sleep(500);
  await captionDock.screenshot({ path: path.join(out, "caption-dock.png"), fullPage: true });
  await overBackground(context, await captionView.screenshot({ omitBackground: true }), path.join(out, "caption-view.png"));
  console.log(`pictures in ${out}`);
} finally {
  await browser.close();
  await dorivo.stop();
}
