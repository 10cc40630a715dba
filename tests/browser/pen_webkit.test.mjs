// The pen's drawing tools on the iPad page in WebKit, the engine of Safari on the iPad: WebKitGTK's
// MiniBrowser over WebDriver, paired with the built dorivo on its LAN listener, node playing the
// dock on the pen's loopback origin. Each tool draws where it should on the page's own canvases and
// reaches the dock with its kind and shape; the page says when the drawing is hidden on stream;
// strokes that no dock confirmed are sent again to a dock whose drawing lacks them.
// Usage: DISPLAY=... DORIVO_DIST=dist/linux node --test tests/browser/pen_webkit.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { chain, stopRelay, until } from "./harness.mjs";
import { missing, webkit, penWithDock, pairIpad, INK, PENCIL } from "./ipad_webkit.mjs";

test("the pen's drawing tools on the iPad page in WebKit", { skip: missing || false }, async (t) => {
  const browser = await webkit(t);
  if (!browser) return;
  const { dorivo, dockPost: post, relayed: heard } = await penWithDock(t);
  const step = chain(t);
  const dockPost = (ops) => post({ from: "node", role: "dock", ops });
  const relayed = () => heard().flatMap((message) => message.ops);
  const inkOn = (selector, points = []) => browser.run(INK, selector, points);
  const pencil = (from, to, mode) => browser.run(PENCIL, [from, to], mode || "");

  await step("the iPad page pairs and takes the dock's (empty) drawing", async () => {
    await pairIpad(browser, dorivo);
    await until(() => relayed().some((op) => op.t === "hello"), "the iPad asking for the drawing");
    assert.equal((await dockPost([{ t: "reset", on: true, at: Date.now() }])).status, 202);
  });

  // [tool button, the canvas its stroke shows on, the kind the dock hears]
  const TOOLS = [["hl", "canvas.layer-hl", "hl"], ["fade", "canvas.layer-live", "fade"], ["pen", "#paper", ""]];
  await step("each tool draws on its own canvas and reaches the dock with its kind", async () => {
    for (const [i, [tool, canvas, kind]] of TOOLS.entries()) {
      await browser.click(`#tools [data-tool="${tool}"]`);
      const y = 0.2 + i * 0.25;
      const before = relayed().length;
      await pencil([0.2, y], [0.8, y]);
      await until(async () => (await inkOn(canvas, [[0.5, y]])).at[0] > 200, `${tool} on ${canvas}`);
      await until(() => relayed().slice(before).some((op) => op.t === "end"), `${tool}: its end at the dock`);
      const seg = relayed().slice(before).find((op) => op.t === "seg");
      assert.equal(seg.k, kind, tool);
      if (tool !== "pen") assert.equal((await inkOn("#paper", [[0.5, y]])).at[0], 0, `${tool}: not on the ink canvas`);
    }
    await until(async () => (await inkOn("canvas.layer-live")).inked === 0, "the fading ink gone by itself", 10000);
  });

  await step("the laser shows while the Pencil is down and leaves nothing", async () => {
    await browser.click('#tools [data-tool="laser"]');
    await pencil([0.2, 0.9], [0.6, 0.9], "hold");
    await until(async () => (await inkOn("canvas.layer-live", [[0.6, 0.9]])).at[0] > 200, "the laser's dot");
    await browser.run(`document.getElementById("paper").dispatchEvent(new PointerEvent("pointerup",
      { pointerId: 7, pointerType: "pen", isPrimary: true, bubbles: true }));`);
    await until(async () => (await inkOn("canvas.layer-live")).inked === 0, "the laser gone");
    assert.equal((await inkOn("#paper", [[0.6, 0.9]])).at[0], 0);
  });

  await step("a rectangle from the shape button: only its corners travel", async () => {
    await browser.click('#tools [data-tool="pen"]');
    await browser.click("#shape");
    await browser.click('#shapes [data-shape="rect"]');
    assert.equal(await browser.run(`return document.getElementById("shapes").hidden`), true);
    const before = relayed().length;
    await pencil([0.3, 0.3], [0.7, 0.7]);
    await until(async () => (await inkOn("#paper", [[0.3, 0.5], [0.7, 0.5], [0.5, 0.3]])).at.every((a) => a > 200),
                "the rectangle on the iPad");
    assert.equal((await inkOn("#paper", [[0.5, 0.5]])).at[0], 0, "an outline");
    await until(() => relayed().slice(before).some((op) => op.t === "end"), "its end at the dock");
    const segs = relayed().slice(before).filter((op) => op.t === "seg");
    assert.ok(segs.every((op) => op.s === "rect"));
    const points = segs.flatMap((op) => op.p);
    assert.deepEqual([points[0], points[1]], [576, 324], "from the first corner");
    assert.deepEqual(points.slice(-3, -1), [1344, 756], "to the last");
    await browser.click("#shape");
    await browser.click('#shapes [data-shape=""]');
  });

  await step("the page says when the drawing is hidden on stream", async () => {
    const shown = () => browser.run(`return getComputedStyle(document.getElementById("hiddenNote")).display !== "none"`);
    assert.equal(await shown(), false);
    await dockPost([{ t: "show", on: false }]);
    await until(shown, "the note");
    await dockPost([{ t: "show", on: true }]);
    await until(async () => !(await shown()), "the note gone");
  });

  await step("strokes no dock confirmed go again to a dock whose drawing lacks them", async () => {
    const ids = [...new Set(relayed().filter((op) => op.t === "seg" && op.k !== "fade" && op.k !== "laser").map((op) => op.id))];
    assert.equal(ids.length, 3, "the highlighter, the pen and the rectangle");
    // The dock got the first one; a dock that opens afresh has none of them.
    await dockPost([{ t: "got", id: ids[0] }]);
    const before = relayed().length;
    await dockPost([{ t: "reset", on: true, at: Date.now() }]);
    await until(() => relayed().slice(before).filter((op) => op.d === 1).length === 2, "the two unconfirmed strokes again");
    assert.deepEqual(relayed().slice(before).filter((op) => op.d === 1).map((op) => op.id), ids.slice(1));
    assert.ok((await inkOn("#paper", [[0.5, 0.7]])).at[0] > 200, "and on the iPad's sheet again");
    assert.deepEqual(await browser.run("return window.__problems"), []);
    await stopRelay(dorivo);
  });
});
