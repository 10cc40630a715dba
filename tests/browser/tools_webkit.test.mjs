// The pen's iPad page in WebKit, the engine of Safari on the iPad: WebKitGTK's MiniBrowser over
// WebDriver, paired with the built dorivo on its LAN listener. The dock side is played by node on
// the pen's loopback origin: it hears the iPad's strokes and answers the page's request for the
// whole drawing. WebDriver's actions have no touch here, so the strokes are pointer events
// dispatched by script, as the Pencil's would arrive.
// Usage: DISPLAY=... DORIVO_DIST=dist/linux node --test tests/browser/tools_webkit.test.mjs
import { test, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { distFolder, startDorivo, startRelay, stopRelay, chain, openStream, request, until } from "./harness.mjs";
import { startWebKit, webkitMissing } from "./webdriver.mjs";

const missing = webkitMissing();
let browserStart;
after(async () => {
  if (browserStart) await (await browserStart.catch(() => null))?.end();
});

// The canvas read back in the page: ink at each [fx, fy] of the 16:9 sheet (strongest alpha
// within a few pixels), and how many pixels carry ink.
const INK = `
  const canvas = document.getElementById("paper");
  const { width, height } = canvas;
  const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
  const scale = Math.min(width / 1920, height / 1080);
  const left = (width - 1920 * scale) / 2, top = (height - 1080 * scale) / 2;
  let inked = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) inked++;
  const at = arguments[0].map(([fx, fy]) => {
    const cx = Math.round(left + fx * 1920 * scale), cy = Math.round(top + fy * 1080 * scale);
    let best = 0;
    for (let dy = -3; dy <= 3; dy++) for (let dx = -3; dx <= 3; dx++) {
      const x = cx + dx, y = cy + dy;
      if (x >= 0 && y >= 0 && x < width && y < height) best = Math.max(best, data[(y * width + x) * 4 + 3]);
    }
    return best;
  });
  return { inked, at };`;

// A stroke of the Pencil across the sheet, from one [fx, fy] to another, as pointer events.
const PENCIL = `
  const canvas = document.getElementById("paper");
  const box = canvas.getBoundingClientRect();
  const [[fx0, fy0], [fx1, fy1]] = arguments[0];
  const point = (f, g) => ({ clientX: box.left + f * box.width, clientY: box.top + g * box.height });
  const base = { pointerId: 7, pointerType: "pen", isPrimary: true, bubbles: true, cancelable: true, pressure: 0.5 };
  const fire = (type, f, g, extra) =>
    canvas.dispatchEvent(new PointerEvent(type, Object.assign({}, base, point(f, g), extra || {})));
  fire("pointerdown", fx0, fy0, { buttons: 1 });
  for (let i = 1; i <= 12; i++) fire("pointermove", fx0 + (fx1 - fx0) * i / 12, fy0 + (fy1 - fy0) * i / 12, { buttons: 1 });
  fire("pointerup", fx1, fy1, { pressure: 0 });`;

test("the pen's iPad page in WebKit with the built dorivo", { skip: missing || false }, async (t) => {
  let browser;
  try {
    browserStart ||= startWebKit();
    browser = await browserStart;
  } catch (error) {
    t.skip(`WebKitWebDriver could not start MiniBrowser: ${error.message}`);
    return;
  }
  const dist = distFolder();
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const step = chain(t);

  const dockHost = dorivo.toolHost("pen");
  const dock = openStream({ port: dorivo.port, host: dockHost, path: "/__vaskel/events" });
  t.after(() => dock.close());
  await dock.ready;
  assert.equal(dock.status, 200);
  const dockPost = (message) => request({
    port: dorivo.port, host: dockHost, method: "POST", path: "/__vaskel/relay", body: JSON.stringify(message),
    headers: { Origin: `http://${dockHost}`, "Content-Type": "application/json" },
  });
  const relayed = () => dock.events.filter((e) => e.event === "relay").map((e) => JSON.parse(e.data));

  const relay = await startRelay(dorivo, "pen");
  const ipadUrl = `http://127.0.0.1:${relay.port}/ipad.html`;

  await step("pairing opens the pen's iPad page, whose style and script are in force", async () => {
    await browser.go(relay.url);
    await browser.type("#code", relay.code);
    await browser.click("#send");
    await until(async () => (await browser.url()) === ipadUrl, "the iPad page");
    await browser.run(`window.__problems = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__problems.push(e.violatedDirective));
      window.addEventListener("error", (e) => window.__problems.push(String(e.message)));`);
    const page = await browser.run(`return {
      swatches: document.querySelectorAll(".swatch").length,
      touchAction: getComputedStyle(document.getElementById("paper")).touchAction,
      callout: getComputedStyle(document.body).webkitTouchCallout || "",
      select: getComputedStyle(document.body).webkitUserSelect || getComputedStyle(document.body).userSelect,
      undoHeight: document.getElementById("undo").getBoundingClientRect().height,
      title: document.title };`);
    assert.deepEqual([page.swatches, page.touchAction, page.select, page.title], [8, "none", "none", "ペン（iPad）"]);
    assert.ok(page.undoHeight >= 44, `a large undo button (${page.undoHeight}px)`);
  });

  await step("the page sees the dock and asks it for the whole drawing, and draws the answer", async () => {
    await until(async () => (await browser.run(`return document.body.dataset.dock`)) === "open", "the dock seen");
    const hello = await dock.waitFor((e) => e.event === "relay" && JSON.parse(e.data).ops.some((op) => op.t === "hello"),
                                     "the iPad asking for the drawing");
    assert.equal(JSON.parse(hello.data).role, "ipad");
    const answer = await dockPost({ from: "node", role: "dock", ops: [
      { t: "reset", on: true },
      { t: "seg", id: "node-1", c: "#0a84ff", w: 12, e: 0, p: [480, 216, 12, 1440, 216, 12] },
    ] });
    assert.equal(answer.status, 202);
    await until(async () => {
      const ink = await browser.run(INK, [[0.5, 0.2], [0.5, 0.5]]);
      return ink.at[0] > 200 && ink.at[1] === 0;
    }, "the dock's stroke on the iPad");
  });

  await step("a Pencil stroke reaches the dock with its points on the sheet and pressure in its width", async () => {
    const before = relayed().length;
    await browser.run(PENCIL, [[0.25, 0.75], [0.75, 0.75]]);
    await until(() => relayed().slice(before).some((m) => m.ops.some((op) => op.t === "seg")), "the stroke at the dock");
    // Batches of animation frames: wait until the points stop coming.
    let count = -1;
    await until(() => {
      const now = relayed().length;
      const settled = now === count;
      count = now;
      return settled;
    }, "the last batch", 5000);
    const segs = relayed().slice(before).flatMap((m) => m.ops).filter((op) => op.t === "seg");
    assert.equal(new Set(segs.map((op) => op.id)).size, 1, "one stroke");
    const points = segs.flatMap((op) => op.p);
    const xs = points.filter((_, i) => i % 3 === 0);
    const ys = points.filter((_, i) => i % 3 === 1);
    const widths = points.filter((_, i) => i % 3 === 2);
    assert.ok(Math.abs(Math.min(...xs) - 480) < 8 && Math.abs(Math.max(...xs) - 1440) < 8, JSON.stringify(xs));
    assert.ok(ys.every((y) => Math.abs(y - 810) < 8), JSON.stringify(ys));
    assert.ok(widths.every((w) => w > 2 && w < 8), `half pressure makes the line thinner than its 8: ${widths}`);
    assert.deepEqual([segs[0].c, segs[0].e], ["#ff3b30", 0]);
    const ink = await browser.run(INK, [[0.5, 0.75]]);
    assert.ok(ink.at[0] > 200, "the stroke is on the iPad's own sheet");
  });

  await step("undo asks the dock while it is open, and the dock's answer removes the stroke", async () => {
    const before = relayed().length;
    await browser.click("#undo");
    await until(() => relayed().slice(before).some((m) => m.ops.some((op) => op.t === "undo")), "the request");
    const strokeId = relayed().flatMap((m) => m.ops).find((op) => op.t === "seg").id;
    assert.ok((await browser.run(INK, [[0.5, 0.75]])).at[0] > 200, "nothing undone before the dock says so");
    assert.equal((await dockPost({ from: "node", role: "dock", ops: [{ t: "undo", id: strokeId }] })).status, 202);
    await until(async () => (await browser.run(INK, [[0.5, 0.75]])).at[0] === 0, "the stroke gone");
    assert.ok((await browser.run(INK, [[0.5, 0.2]])).at[0] > 200, "the dock's stroke stays");
  });

  await step("no policy violation or script error, and the end of the session is shown", async () => {
    assert.deepEqual(await browser.run("return window.__problems"), []);
    await stopRelay(dorivo);
    await until(async () => (await browser.run(`return document.body.dataset.dock`)) === "closed", "the end shown");
  });
});
