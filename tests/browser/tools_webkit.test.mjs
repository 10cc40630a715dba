// The pen's iPad page in WebKit, the engine of Safari on the iPad: WebKitGTK's MiniBrowser over
// WebDriver, paired with the built dorivo on its LAN listener. The dock side is played by node on
// the pen's loopback origin: it hears the iPad's strokes and answers the page's request for the
// whole drawing. WebDriver's actions have no touch here, so the strokes are pointer events
// dispatched by script, as the Pencil's would arrive.
// Usage: DISPLAY=... DORIVO_DIST=dist/linux node --test tests/browser/tools_webkit.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { chain, stopRelay, until } from "./harness.mjs";
import { missing, webkit, penWithDock, pairIpad, INK, PENCIL } from "./ipad_webkit.mjs";

// Ink on the page's ink canvas at each [fx, fy] of the sheet (see INK).
const PAPER = "#paper";

test("the pen's iPad page in WebKit with the built dorivo", { skip: missing || false }, async (t) => {
  const browser = await webkit(t);
  if (!browser) return;
  const { dorivo, dock, dockPost, relayed } = await penWithDock(t);
  assert.equal(dock.status, 200);
  const step = chain(t);

  await step("pairing opens the pen's iPad page, whose style and script are in force", async () => {
    await pairIpad(browser, dorivo);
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
      const ink = await browser.run(INK, PAPER, [[0.5, 0.2], [0.5, 0.5]]);
      return ink.at[0] > 200 && ink.at[1] === 0;
    }, "the dock's stroke on the iPad");
  });

  await step("a Pencil stroke reaches the dock with its points on the sheet and pressure in its width", async () => {
    const before = relayed().length;
    await browser.run(PENCIL, [[0.25, 0.75], [0.75, 0.75]]);
    await until(() => relayed().slice(before).some((m) => m.ops.some((op) => op.t === "seg")), "the stroke at the dock");
    // Batches of animation frames: wait for the stroke's end, which follows its last points.
    await until(() => relayed().slice(before).some((m) => m.ops.some((op) => op.t === "end")), "the stroke's end", 5000);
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
    const ink = await browser.run(INK, PAPER, [[0.5, 0.75]]);
    assert.ok(ink.at[0] > 200, "the stroke is on the iPad's own sheet");
  });

  await step("undo asks the dock while it is open, and the dock's answer removes the stroke", async () => {
    const before = relayed().length;
    await browser.click("#undo");
    await until(() => relayed().slice(before).some((m) => m.ops.some((op) => op.t === "undo")), "the request");
    const strokeId = relayed().flatMap((m) => m.ops).find((op) => op.t === "seg").id;
    assert.ok((await browser.run(INK, PAPER, [[0.5, 0.75]])).at[0] > 200, "nothing undone before the dock says so");
    assert.equal((await dockPost({ from: "node", role: "dock", ops: [{ t: "undo", id: strokeId }] })).status, 202);
    await until(async () => (await browser.run(INK, PAPER, [[0.5, 0.75]])).at[0] === 0, "the stroke gone");
    assert.ok((await browser.run(INK, PAPER, [[0.5, 0.2]])).at[0] > 200, "the dock's stroke stays");
  });

  await step("no policy violation or script error, and the end of the session is shown", async () => {
    assert.deepEqual(await browser.run("return window.__problems"), []);
    await stopRelay(dorivo);
    await until(async () => (await browser.run(`return document.body.dataset.dock`)) === "closed", "the end shown");
  });
});
