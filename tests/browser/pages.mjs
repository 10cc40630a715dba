// What the tests of the bundled tools share in Chromium: devices whose pages report every console
// error, uncaught error and policy violation, and readers of the pages' canvases and texts.
import { chromium } from "playwright-core";
import { until } from "./harness.mjs";

export const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                              "--disable-background-networking", "--disable-component-update", "--disable-sync",
                              // Pages side by side keep their timers and animation frames, as OBS's do.
                              "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                              "--disable-backgrounding-occluded-windows", "--allow-file-access-from-files"];

// `gpu: "swiftshader"` gives Chromium a GPU made of CPU code, so that canvases and compositing
// take the GPU path OBS's browser sources take (for measurements; the tests keep software).
export function launchChromium({ gpu } = {}) {
  const args = gpu === "swiftshader"
    ? CHROMIUM_ARGS.filter((a) => a !== "--disable-gpu").concat(["--use-angle=swiftshader", "--enable-unsafe-swiftshader"])
    : CHROMIUM_ARGS;
  return chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args });
}

// A new browser context (one device); `problems` gets "kind: text @ url" records from its pages.
export async function device(browser, options = {}) {
  const context = await browser.newContext(options);
  const problems = [];
  await context.exposeBinding("__reportViolation", ({ page }, text) => {
    problems.push({ kind: "csp", text, url: page.url() });
  });
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__reportViolation(`${event.violatedDirective} blocked ${event.blockedURI}`);
    });
  });
  const requests = [];
  context.on("request", (request) => requests.push(request.url()));
  context.on("page", (page) => {
    page.on("console", (message) => {
      if (message.type() === "error") {
        problems.push({ kind: "console", text: message.text(), url: message.location().url || page.url() });
      }
    });
    page.on("pageerror", (error) => problems.push({ kind: "pageerror", text: String(error), url: page.url() }));
  });
  return { context, problems, requests };
}

// A new page of `context` at `viewport`, loaded from `url`.
export async function openPage(context, url, viewport) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(url);
  return page;
}
// Until a dock's stream is open (its status line says so), or an overlay's.
export const dockLinked = (page) => until(async () => (await page.locator("#linkState").getAttribute("data-on")) === "true",
                                          "the dock's stream");
export const viewLinked = (page) => until(async () => (await page.locator("body").getAttribute("data-stream")) === "open",
                                          "the overlay's stream");
// Sets a field's value the way typing ends: an input and a change event.
export const setValue = (page, selector, value) => page.locator(selector).evaluate((input, v) => {
  input.value = v;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new Event("change", { bubbles: true }));
}, value);

// The problems left once the expected ones ({text: RegExp, url: RegExp}) are taken out.
export function unexpected(problems, expected = []) {
  return problems.filter((p) => !expected.some((e) => e.text.test(p.text) && e.url.test(p.url)))
    .map((p) => `${p.kind}: ${p.text} @ ${p.url}`);
}

// The canvas "#paper" read back: how many pixels carry ink, and the strongest pixel within a few
// pixels of each point given as fractions of the 16:9 sheet ([fx, fy]).
export function ink(page, points = []) {
  return page.evaluate((points) => {
    const canvas = document.getElementById("paper");
    const { width, height } = canvas;
    const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    // The sheet is fitted into the canvas and centred, as the pages' painter does.
    const scale = Math.min(width / 1920, height / 1080);
    const left = (width - 1920 * scale) / 2;
    const top = (height - 1080 * scale) / 2;
    let inked = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) inked++;
    const at = points.map(([fx, fy]) => {
      const cx = Math.round(left + fx * 1920 * scale);
      const cy = Math.round(top + fy * 1080 * scale);
      let best = [0, 0, 0, 0];
      for (let dy = -3; dy <= 3; dy++) {
        for (let dx = -3; dx <= 3; dx++) {
          const x = cx + dx, y = cy + dy;
          if (x < 0 || y < 0 || x >= width || y >= height) continue;
          const i = (y * width + x) * 4;
          if (data[i + 3] > best[3]) best = [data[i], data[i + 1], data[i + 2], data[i + 3]];
        }
      }
      return best;
    });
    return { inked, share: inked / (width * height), at, width, height };
  }, points);
}

// True when `rgba` is close to the colour "#rrggbb" and opaque.
export function isColour(rgba, hex) {
  const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return rgba[3] > 200 && want.every((v, i) => Math.abs(v - rgba[i]) < 40);
}

// Drags the mouse across the element from one point to another, each given as fractions of it.
export async function dragMouse(page, selector, [fx0, fy0], [fx1, fy1], steps = 16) {
  const box = await page.locator(selector).boundingBox();
  const at = (f, g) => [box.x + f * box.width, box.y + g * box.height];
  await page.mouse.move(...at(fx0, fy0));
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(...at(fx0 + (fx1 - fx0) * i / steps, fy0 + (fy1 - fy0) * i / steps));
  }
  await page.mouse.up();
}

// The same with a finger, through Chromium's touch emulation (the context needs hasTouch).
export async function dragTouch(page, selector, [fx0, fy0], [fx1, fy1], steps = 16) {
  const box = await page.locator(selector).boundingBox();
  const at = (f, g) => ({ x: box.x + f * box.width, y: box.y + g * box.height, id: 1, radiusX: 4, radiusY: 4, force: 0.5 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [at(fx0, fy0)] });
  for (let i = 1; i <= steps; i++) {
    await cdp.send("Input.dispatchTouchEvent", {
      type: "touchMove", touchPoints: [at(fx0 + (fx1 - fx0) * i / steps, fy0 + (fy1 - fy0) * i / steps)],
    });
  }
  await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  await cdp.detach();
}

// Waits until the page's canvas has ink (or none, with `want` false) at every point.
export function untilInk(page, points, want, what) {
  return until(async () => {
    const seen = await ink(page, points);
    return seen.at.every((rgba) => (rgba[3] > 0) === want) && seen;
  }, what);
}
