// What the WebKit tests of the pen's iPad page share: one MiniBrowser (WebKitWebDriver) started
// when the first test needs it and ended after the file; a dorivo with the staged tools whose pen
// dock is played by node (its event stream and its relay POSTs) and whose iPad is paired in the
// browser; and the scripts that read the page's canvases and draw on it with the Pencil.
import { after } from "node:test";
import path from "node:path";
import { distFolder, startDorivo, startRelay, openStream, request, until } from "./harness.mjs";
import { startWebKit, webkitMissing } from "./webdriver.mjs";

// Why the WebKit tests cannot run here (no MiniBrowser or WebKitWebDriver), or "".
export const missing = webkitMissing();

let browserStart;
after(async () => {
  if (browserStart) await (await browserStart.catch(() => null))?.end();
});

// The one MiniBrowser, or null after skipping `t` when it could not start.
export async function webkit(t) {
  try {
    browserStart ||= startWebKit();
    return await browserStart;
  } catch (error) {
    t.skip(`WebKitWebDriver could not start MiniBrowser: ${error.message}`);
    return null;
  }
}

// A dorivo for `t` with node as the pen's dock: `dock` is its open event stream, `relayed()` the
// relay messages it heard from the iPad, `dockPost(message)` a relay POST from it.
export async function penWithDock(t) {
  const dist = distFolder();
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const dockHost = dorivo.toolHost("pen");
  const dock = openStream({ port: dorivo.port, host: dockHost, path: "/__vaskel/events" });
  t.after(() => dock.close());
  await dock.ready;
  const dockPost = (message) => request({
    port: dorivo.port, host: dockHost, method: "POST", path: "/__vaskel/relay", body: JSON.stringify(message),
    headers: { Origin: `http://${dockHost}`, "Content-Type": "application/json" },
  });
  // The relayed messages as the dock's page library hands them on: a page has two messages on
  // their way at once, which may reach the stream the other way round, so each sender's come in
  // the order of their numbers, senders in the order they were first heard.
  const relayed = () => {
    const messages = dock.events.filter((e) => e.event === "relay").map((e) => JSON.parse(e.data));
    const firstHeard = new Map();
    messages.forEach((m, i) => { if (!firstHeard.has(m.from)) firstHeard.set(m.from, i); });
    return messages.map((m, i) => ({ m, i }))
      .sort((a, b) => firstHeard.get(a.m.from) - firstHeard.get(b.m.from) || (a.m.seq ?? 0) - (b.m.seq ?? 0) || a.i - b.i)
      .map(({ m }) => m);
  };
  return { dorivo, dock, dockPost, relayed };
}

// Pairs the browser with a new relay session of the pen and waits for the iPad page; from then on
// the page collects its policy violations and errors in window.__problems. Gives the relay.
export async function pairIpad(browser, dorivo) {
  const relay = await startRelay(dorivo, "pen");
  await browser.go(relay.url);
  await browser.type("#code", relay.code);
  await browser.click("#send");
  await until(async () => (await browser.url()) === `http://127.0.0.1:${relay.port}/ipad.html`, "the iPad page");
  await browser.run(`window.__problems = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__problems.push(e.violatedDirective));
    window.addEventListener("error", (e) => window.__problems.push(String(e.message)));`);
  return relay;
}

// Ink on one canvas of the page (a selector), at each [fx, fy] of the sheet: the strongest alpha
// within a few pixels; and how many pixels carry ink. A canvas not made yet has none.
export const INK = `
  const canvas = document.querySelector(arguments[0]);
  if (!canvas) return { inked: 0, at: arguments[1].map(() => 0) };
  const { width, height } = canvas;
  const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
  const scale = Math.min(width / 1920, height / 1080);
  const left = (width - 1920 * scale) / 2, top = (height - 1080 * scale) / 2;
  let inked = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) inked++;
  const at = arguments[1].map(([fx, fy]) => {
    const cx = Math.round(left + fx * 1920 * scale), cy = Math.round(top + fy * 1080 * scale);
    let best = 0;
    for (let dy = -3; dy <= 3; dy++) for (let dx = -3; dx <= 3; dx++) {
      const x = cx + dx, y = cy + dy;
      if (x >= 0 && y >= 0 && x < width && y < height) best = Math.max(best, data[(y * width + x) * 4 + 3]);
    }
    return best;
  });
  return { inked, at };`;

// The Pencil across the sheet from one [fx, fy] to another as pointer events (WebDriver's actions
// have no touch here); with "hold", the Pencil stays down at the end.
export const PENCIL = `
  const canvas = document.getElementById("paper");
  const box = canvas.getBoundingClientRect();
  const [[fx0, fy0], [fx1, fy1]] = arguments[0];
  const point = (f, g) => ({ clientX: box.left + f * box.width, clientY: box.top + g * box.height });
  const base = { pointerId: 7, pointerType: "pen", isPrimary: true, bubbles: true, cancelable: true, pressure: 0.5 };
  const fire = (type, f, g, extra) =>
    canvas.dispatchEvent(new PointerEvent(type, Object.assign({}, base, point(f, g), extra || {})));
  fire("pointerdown", fx0, fy0, { buttons: 1 });
  for (let i = 1; i <= 12; i++) fire("pointermove", fx0 + (fx1 - fx0) * i / 12, fy0 + (fy1 - fy0) * i / 12, { buttons: 1 });
  if (arguments[1] !== "hold") fire("pointerup", fx1, fy1, { pressure: 0 });`;
