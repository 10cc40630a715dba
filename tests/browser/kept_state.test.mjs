// What a streamer set up in a dock survives what changes a tool's origin: a new key (the README
// says to make one when someone saw the address), a new port, and a fresh OBS browser profile.
// Dorivo keeps each dock's state in its data folder as well as in the browser's storage, and the
// overlays find it there too.
// Usage: node --test kept_state.test.mjs   (run.sh runs it with the others)
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { chromium } from "playwright-core";
import { distFolder, startDorivo, until, request } from "./harness.mjs";
import { CHROMIUM_ARGS, device, unexpected, dragMouse, ink } from "./pages.mjs";

// Per tool: a hotkey that changes the dock's state, and the name its dock keeps it under.
const TOOLS = [
  { id: "counter", action: "inc1", kept: "counter.state" },
  { id: "timer", action: "addminute", kept: "timer.state" },
  { id: "caption", action: "next", kept: "caption.state" },
];

const kept = (page, name) => page.evaluate((name) => {
  try { return JSON.parse(localStorage.getItem(name)); } catch { return null; }
}, name);

async function stored(dorivo, id) {
  const answer = await request({ port: dorivo.port, host: dorivo.toolHost(id), path: "/__vaskel/store/state" });
  return answer.status === 200 ? JSON.parse(answer.body) : null;
}

test("every bundled dock keeps its state across a new key and a fresh browser profile", async () => {
  const dist = distFolder();
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: CHROMIUM_ARGS });
  try {
    // Set up in one profile: each dock changes its state by a hotkey, which Dorivo then keeps.
    const first = await device(browser);
    const before = {};
    for (const tool of TOOLS) {
      const dock = await first.context.newPage();
      await dock.goto(`http://${dorivo.toolHost(tool.id)}/dock.html`);
      await until(async () => (await dock.locator("#linkState").getAttribute("data-on")) === "true",
                  `the ${tool.id} dock connected`);
      assert.equal((await dorivo.api("POST", "/api/test/press", { tool: tool.id, action: tool.action })).status, 200);
      before[tool.id] = await until(async () => {
        const mine = await kept(dock, tool.kept);
        const theirs = await stored(dorivo, tool.id);
        return mine && theirs && theirs.changed === mine.changed ? mine : null;
      }, `the ${tool.id} dock's state kept by Dorivo`);
    }
    assert.deepEqual(unexpected(first.problems), []);
    await first.context.close();

    // A new key: every origin is new (as a new port makes it), and so is the profile.
    const regenerated = await dorivo.api("POST", "/api/key/regenerate", {});
    assert.equal(regenerated.status, 200);
    const key = /app-([a-z2-7]{16})\.localhost/.exec(regenerated.json.settingsUrl)[1];
    assert.notEqual(key, dorivo.key);
    const host = (id) => `${id}-${key}.localhost:${dorivo.port}`;

    const fresh = await device(browser);
    for (const tool of TOOLS) {
      const dock = await fresh.context.newPage();
      await dock.goto(`http://${host(tool.id)}/dock.html`);
      const taken = await until(async () => {
        const mine = await kept(dock, tool.kept);
        return mine && mine.changed === before[tool.id].changed ? mine : null;
      }, `the ${tool.id} dock at its new address with what was set up`);
      assert.deepEqual(taken, before[tool.id]);
      // Its overlay, new too, shows the same state before any dock speaks to it.
      await dock.close();
      const overlay = await fresh.context.newPage();
      await overlay.goto(`http://${host(tool.id)}/view.html`);
      await until(async () => {
        const shown = await kept(overlay, `${tool.id}.view`);
        return shown && shown.changed === before[tool.id].changed;
      }, `the ${tool.id} overlay at its new address with what was set up`);
      await overlay.close();
    }
    assert.deepEqual(unexpected(fresh.problems), []);
    await fresh.context.close();
  } finally {
    await browser.close();
    await dorivo.stop();
  }
});

// A full restart of OBS closes every dock and overlay, and with them the session's storage where
// the pen's dock keeps its drawing: Dorivo's copy brings it back.
test("the pen's drawing comes back after every dock and overlay closed", async () => {
  const dist = distFolder();
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: CHROMIUM_ARGS });
  try {
    const first = await device(browser, { viewport: { width: 420, height: 700 } });
    const dock = await first.context.newPage();
    await dock.goto(`http://${dorivo.toolHost("pen")}/dock.html`);
    await until(async () => (await dock.locator("#linkState").getAttribute("data-on")) === "true", "the pen dock connected");
    await dragMouse(dock, "#paper", [0.3, 0.5], [0.7, 0.5]);
    await until(async () => {
      const answer = await request({ port: dorivo.port, host: dorivo.toolHost("pen"), path: "/__vaskel/store/pen.drawing" });
      const kept = answer.status === 200 ? JSON.parse(answer.body) : null;
      return kept && kept.strokes && kept.strokes.length === 1;
    }, "the stroke kept by Dorivo");
    await first.context.close();

    // OBS again: the overlay first (its sources load before the docks), then the dock.
    const again = await device(browser);
    const overlay = await again.context.newPage();
    await overlay.setViewportSize({ width: 1920, height: 1080 });
    await overlay.goto(`http://${dorivo.toolHost("pen")}/view.html`);
    const dockAgain = await again.context.newPage();
    await dockAgain.goto(`http://${dorivo.toolHost("pen")}/dock.html`);
    await until(async () => (await ink(overlay)).inked > 1000, "the stroke on the overlay again");
    await until(async () => (await ink(dockAgain)).inked > 100, "the stroke in the dock again");
    assert.deepEqual(unexpected(again.problems), []);
    await again.context.close();
  } finally {
    await browser.close();
    await dorivo.stop();
  }
});
