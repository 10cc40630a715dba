// The pen's drawing in Chromium against the built dorivo: strokes that come out smooth on the
// 1920 x 1080 overlay however narrow the dock, the drawing tools (fading ink, highlighter, laser,
// shapes) in the overlay's canvases and on its screen, undo and redo over clears, the tool hotkeys,
// an overlay that rests when nothing moves, and a drawing that survives a new dock page and strokes
// from an iPad drawn while no dock was open.
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/pen.test.mjs   (or run.sh)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { distFolder, startDorivo, startRelay, stopRelay, chain, until, sleep } from "./harness.mjs";
import { launchChromium, device, unexpected, ink, isColour, dragMouse, dragTouch, untilInk } from "./pages.mjs";

const dist = distFolder();
let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

const DOCK = { width: 320, height: 640 };
const WIDE_DOCK = { width: 420, height: 700 };
const VIEW = { width: 1920, height: 1080 };
const IPAD = { viewport: { width: 1180, height: 820 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };

// Ink on one of the painter's canvases ("#paper" the ink, "canvas.layer-hl" the highlighter,
// "canvas.layer-live" what moves): the strongest alpha near each [fx, fy] of the sheet, and how
// many pixels carry ink. A layer not made yet has no ink.
function inkOn(page, selector, points = []) {
  return page.evaluate(([selector, points]) => {
    const canvas = document.querySelector(selector);
    if (!canvas) return { inked: 0, at: points.map(() => 0) };
    const { width, height } = canvas;
    const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    const scale = Math.min(width / 1920, height / 1080);
    const left = (width - 1920 * scale) / 2, top = (height - 1080 * scale) / 2;
    let inked = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) inked++;
    const at = points.map(([fx, fy]) => {
      const cx = Math.round(left + fx * 1920 * scale), cy = Math.round(top + fy * 1080 * scale);
      let best = 0;
      for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) {
        const x = cx + dx, y = cy + dy;
        if (x >= 0 && y >= 0 && x < width && y < height) best = Math.max(best, data[(y * width + x) * 4 + 3]);
      }
      return best;
    });
    return { inked, at };
  }, [selector, points]);
}

// What the overlay puts on the screen, composited as a browser source shows it (a screenshot),
// rather than what its canvases hold: the strongest alpha within a few pixels of each [fx, fy] of
// the 1920 x 1080 sheet. The picture is read in a page of its own, as the overlay's policy allows
// no data: images.
async function shownOn(page, points) {
  const picture = await page.screenshot({ omitBackground: true });
  const reader = await browser.newPage();
  try {
    return await reader.evaluate(async ([src, points]) => {
      const image = new Image();
      image.src = src;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const c = canvas.getContext("2d");
      c.drawImage(image, 0, 0);
      const data = c.getImageData(0, 0, canvas.width, canvas.height).data;
      return points.map(([fx, fy]) => {
        const cx = Math.round(fx * canvas.width), cy = Math.round(fy * canvas.height);
        let best = 0;
        for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) {
          const x = cx + dx, y = cy + dy;
          if (x >= 0 && y >= 0 && x < canvas.width && y < canvas.height) best = Math.max(best, data[(y * canvas.width + x) * 4 + 3]);
        }
        return best;
      });
    }, [`data:image/png;base64,${picture.toString("base64")}`, points]);
  } finally {
    await reader.close();
  }
}

async function open(context, url, viewport) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.goto(url);
  return page;
}
const dockLinked = (page) => until(async () => (await page.locator("#linkState").getAttribute("data-on")) === "true",
                                   "the dock's stream");
const viewLinked = (page) => until(async () => (await page.locator("body").getAttribute("data-stream")) === "open",
                                   "the overlay's stream");

// Counts the animation frames a page asks for, from its first script on.
function countFrames(context) {
  return context.addInitScript(() => {
    window.__frames = 0;
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => { window.__frames++; return ask(callback); };
  });
}

test("the pen's drawing tools with the built dorivo in Chromium", async (t) => {
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const step = chain(t);
  const pen = (await dorivo.api("GET", "/api/state")).json.tools.find((tool) => tool.id === "pen");
  const obs = await device(browser);
  await countFrames(obs.context);
  let dock, view;
  const press = async (action) => {
    const answer = await dorivo.api("POST", "/api/test/press", { tool: "pen", action });
    assert.equal(answer.status, 200, `${action}: ${answer.body}`);
  };
  const pick = async (selector) => { await dock.locator(selector).click(); };
  const clearAll = async () => {
    await pick("#clear");
    await until(async () => (await ink(view)).inked === 0 && (await inkOn(view, "canvas.layer-hl")).inked === 0,
                "the overlay cleared");
  };

  await step("a slow shallow line drawn with the mouse in a 320 px dock shows no stair steps on the overlay", async () => {
    dock = await open(obs.context, pen.httpUrl, DOCK);
    view = await open(obs.context, pen.viewUrl, VIEW);
    await Promise.all([dockLinked(dock), viewLinked(view)]);
    await sleep(800);  // the pages' first exchange of the whole drawing is over
    await dock.bringToFront();
    // A mouse moves in whole pixels: one pixel at a time to the right, one down every eight or
    // nine, as a hand drawing slowly does. Each dock pixel is six overlay pixels.
    const box = await dock.locator("#paper").boundingBox();
    const x0 = Math.round(box.x + box.width * 0.08), y0 = Math.round(box.y + box.height * 0.3);
    const run = Math.round(box.width * 0.84);
    await dock.mouse.move(x0, y0);
    await dock.mouse.down();
    for (let k = 1; k <= run; k++) await dock.mouse.move(x0 + k, y0 + Math.round(k * 0.115));
    await dock.mouse.up();
    const fx = (x) => (x - box.x) / box.width, fy = (y) => (y - box.y) / box.height;
    await untilInk(view, [[fx(x0 + run), fy(y0 + Math.round(run * 0.115))]], true, "the whole line on the overlay");
    const edge = await view.evaluate(() => {
      // The top edge of the line in every column (where alpha first reaches half), away from its ends.
      const canvas = document.getElementById("paper");
      const { width, height } = canvas;
      const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
      const columns = [];
      for (let x = 0; x < width; x++) {
        for (let y = 0; y < height; y++) {
          const a = data[(y * width + x) * 4 + 3];
          if (a >= 128) {
            const above = y > 0 ? data[((y - 1) * width + x) * 4 + 3] : 0;
            columns.push([x, y - (a - 128) / Math.max(1, a - above)]);  // the crossing, to a fraction
            break;
          }
        }
      }
      const inner = columns.slice(40, columns.length - 40);
      let jump = 0;
      for (let i = 1; i < inner.length; i++) {
        if (inner[i][0] === inner[i - 1][0] + 1) jump = Math.max(jump, Math.abs(inner[i][1] - inner[i - 1][1]));
      }
      // How far the edge strays from the straight line fitted through it.
      const n = inner.length;
      const mx = inner.reduce((s, c) => s + c[0], 0) / n, my = inner.reduce((s, c) => s + c[1], 0) / n;
      let sxy = 0, sxx = 0;
      for (const [x, y] of inner) { sxy += (x - mx) * (y - my); sxx += (x - mx) * (x - mx); }
      const slope = sxy / sxx;
      let stray = 0;
      for (const [x, y] of inner) stray = Math.max(stray, Math.abs(y - (my + slope * (x - mx))));
      // A stair step climbs a dock pixel (6.4 overlay pixels) within a few columns, where the line
      // itself climbs less than one: the rise over every run of six columns, beyond the line's own.
      let step = 0;
      for (let i = 6; i < inner.length; i++) {
        if (inner[i][0] === inner[i - 6][0] + 6) step = Math.max(step, Math.abs(inner[i][1] - inner[i - 6][1] - 6 * slope));
      }
      return { columns: n, jump, step, stray, slope };
    });
    assert.ok(edge.columns > 1200, `the line spans the overlay: ${JSON.stringify(edge)}`);
    // A step of the dock's pixel grid would be six pixels; the pen's width rounds to one or two.
    assert.ok(edge.jump <= 1.5 && edge.step <= 2, `no step along the edge: ${JSON.stringify(edge)}`);
    assert.ok(edge.stray <= 3, `the edge stays on a straight line: ${JSON.stringify(edge)}`);
    await clearAll();
  });

  // [button, what the overlay shows while the pen is down, and once it is up]
  await step("each drawing tool shows on the overlay as it should", async () => {
    const A = [0.2, 0.5], B = [0.8, 0.5], MID = [0.5, 0.5];
    await pick('.swatch[data-colour="#0a84ff"]');
    // The highlighter goes under the ink that is already there, see-through.
    await pick("#pen");
    await dragMouse(dock, "#paper", [0.5, 0.2], [0.5, 0.8]);
    await pick("#hl");
    await dragMouse(dock, "#paper", A, B);
    await untilInk(view, [MID], true, "the ink on the overlay");
    await until(async () => (await inkOn(view, "canvas.layer-hl", [A, MID])).at.every((a) => a > 200), "the highlighter");
    const order = await view.evaluate(() => {
      const hl = document.querySelector("canvas.layer-hl");
      return { under: !!(hl.compareDocumentPosition(document.getElementById("paper")) & Node.DOCUMENT_POSITION_FOLLOWING),
               opacity: Number(getComputedStyle(hl).opacity) };
    });
    assert.ok(order.under, "the highlighter's canvas lies under the ink's");
    assert.ok(order.opacity > 0.2 && order.opacity < 0.7, `see-through: ${order.opacity}`);
    assert.equal((await ink(view, [A])).at[0][3], 0, "the highlighter is not on the ink canvas");
    // The eraser takes from the highlighter as well as from the ink.
    await pick("#eraser");
    await dragMouse(dock, "#paper", [0.45, 0.3], [0.55, 0.7], 24);
    await untilInk(view, [MID], false, "the ink erased");
    await until(async () => (await inkOn(view, "canvas.layer-hl", [MID, A])).at.join() === "0,255", "the highlighter erased");
    await clearAll();

    // Fading ink: there, and a few seconds later gone by itself, on the dock too.
    await pick("#fade");
    await dragMouse(dock, "#paper", A, B);
    await until(async () => (await inkOn(view, "canvas.layer-live", [MID])).at[0] > 200, "fading ink on the overlay");
    const drawn = Date.now();
    await until(async () => (await inkOn(view, "canvas.layer-live")).inked === 0, "fading ink gone", 10000);
    assert.ok(Date.now() - drawn > 2000, "it stayed a moment before it faded");
    await until(async () => (await inkOn(dock, "canvas.layer-live")).inked === 0, "fading ink gone on the dock");
    assert.equal((await ink(view)).inked, 0, "nothing left on the ink canvas");

    // The laser: a dot while the pen is down, nothing kept when it comes up.
    await pick("#laser");
    const box = await dock.locator("#paper").boundingBox();
    await dock.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
    await dock.mouse.down();
    await dock.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.4, { steps: 8 });
    await until(async () => (await inkOn(view, "canvas.layer-live", [[0.6, 0.4]])).at[0] > 200, "the laser's dot");
    await dock.mouse.up();
    await until(async () => (await inkOn(view, "canvas.layer-live")).inked === 0, "the laser gone");
    assert.equal((await ink(view)).inked, 0, "the laser leaves nothing");
    assert.equal((await inkOn(view, "canvas.layer-hl")).inked, 0);
    await pick("#pen");
  });

  // [shape, points of the sheet that carry ink, points that must not] for a drag from (0.3, 0.35)
  // to (0.7, 0.65) that wanders by (0.2, 0.8) and (0.9, 0.1) on the way. HEAD lies beside the
  // shaft near the tip, inside an arrow's head.
  const HEAD = [0.6886, 0.6505];
  const WANDER = [[0.2, 0.8], [0.9, 0.1]];
  const SHAPES = [
    ["line", [[0.5, 0.5], [0.3, 0.35]], [HEAD, [0.3, 0.65], ...WANDER]],
    ["arrow", [[0.5, 0.5], HEAD], [[0.3, 0.65], ...WANDER]],
    ["rect", [[0.3, 0.5], [0.7, 0.5], [0.5, 0.35], [0.5, 0.65]], [[0.5, 0.5], ...WANDER]],
    ["ellipse", [[0.3, 0.5], [0.7, 0.5], [0.5, 0.35], [0.5, 0.65]], [[0.5, 0.5], [0.31, 0.36], ...WANDER]],
  ];
  // The overlay is a browser source of its own; here it is a page behind the dock, as in a
  // browser where the dock has the focus. Every layer must reach the screen, not only its canvas.
  await step("what the overlay shows on screen carries the ink, the highlighter, fading ink and the laser", async () => {
    await clearAll();
    await dock.bringToFront();
    // [tool, the line's height on the sheet]
    const lines = [["#pen", 0.2], ["#hl", 0.4], ["#fade", 0.6]];
    for (const [tool, y] of lines) {
      await pick(tool);
      await dragMouse(dock, "#paper", [0.2, y], [0.8, y]);
    }
    // The laser, held down at the end of its path.
    await pick("#laser");
    const box = await dock.locator("#paper").boundingBox();
    await dock.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.8);
    await dock.mouse.down();
    await dock.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.8, { steps: 12 });
    const where = [...lines.map(([, y]) => [0.5, y]), [0.7, 0.8]];
    let shown = [];
    try {
      await until(async () => {
        shown = await shownOn(view, where);
        return shown.every((alpha) => alpha > 60);
      }, "every layer on the overlay's screen", 3000);
    } catch (error) {
      throw new Error(`${error.message}; alpha shown at the ink, highlighter, fading ink, laser: ${shown.join(", ")}`);
    } finally {
      await dock.mouse.up();
    }
    await pick("#pen");
    await clearAll();
  });

  await step("shapes are drawn from where the drag starts to where it ends", async () => {
    for (const [shape, on, off] of SHAPES) {
      await pick(`#shapes [data-shape="${shape}"]`);
      // A wandering drag: only its ends count.
      const box = await dock.locator("#paper").boundingBox();
      const at = (f, g) => [box.x + f * box.width, box.y + g * box.height];
      await dock.mouse.move(...at(0.3, 0.35));
      await dock.mouse.down();
      for (const [f, g] of [[0.2, 0.8], [0.9, 0.1], [0.7, 0.65]]) await dock.mouse.move(...at(f, g), { steps: 4 });
      await dock.mouse.up();
      const seen = await untilInk(view, on, true, `${shape}: its outline`);
      assert.ok(seen.at.every((rgba) => isColour(rgba, "#0a84ff")), shape);
      assert.deepEqual((await ink(view, off)).at.map((rgba) => rgba[3]), off.map(() => 0), `${shape}: not where the drag wandered`);
      await until(async () => (await inkOn(view, "canvas.layer-live")).inked === 0, `${shape}: off the moving layer`);
      await clearAll();
    }
    // Shift with the freehand pen: a straight line, whatever the path in between.
    await pick('#shapes [data-shape=""]');
    await dock.keyboard.down("Shift");
    await dragMouse(dock, "#paper", [0.2, 0.5], [0.8, 0.5], 4);
    await dock.keyboard.up("Shift");
    await untilInk(view, [[0.5, 0.5], [0.3, 0.5]], true, "the straight line");
    await clearAll();
  });

  await step("undo and redo go back and forth over strokes and over a clear", async () => {
    const ONE = [0.5, 0.3], TWO = [0.5, 0.7];
    await dragMouse(dock, "#paper", [0.2, 0.3], [0.8, 0.3]);
    await dragMouse(dock, "#paper", [0.2, 0.7], [0.8, 0.7]);
    await untilInk(view, [ONE, TWO], true, "two strokes");
    // [what to do, ink wanted at ONE and TWO afterwards]
    const steps = [
      [() => pick("#undo"), [true, false]],
      [() => pick("#redo"), [true, true]],
      [() => pick("#clear"), [false, false]],
      [() => pick("#undo"), [true, true]],
      [() => dock.keyboard.press("Control+Y"), [false, false]],
      [() => dock.keyboard.press("Control+Z"), [true, true]],
      [() => press("undo"), [true, false]],
      [() => press("redo"), [true, true]],
    ];
    for (const [i, [act, want]] of steps.entries()) {
      await act();
      for (const page of [view, dock]) {
        await until(async () => {
          const seen = await ink(page, [ONE, TWO]);
          return seen.at.every((rgba, j) => (rgba[3] > 0) === want[j]);
        }, `step ${i + 1} on ${page === view ? "the overlay" : "the dock"}`);
      }
    }
    // A new stroke ends what could be redone (here, the clear undone before).
    assert.equal(await dock.locator("#redo").isDisabled(), false);
    await dragMouse(dock, "#paper", [0.2, 0.5], [0.8, 0.5]);
    assert.equal(await dock.locator("#redo").isDisabled(), true);
    await clearAll();
  });

  // [action, the tool the dock holds afterwards]
  const TOOL_KEYS = [["laser", "laser"], ["eraser", "eraser"], ["fade", "fade"], ["hl", "hl"], ["pen", "pen"]];
  await step("hotkeys switch the dock's tool and colour", async () => {
    for (const [action, tool] of TOOL_KEYS) {
      await press(action);
      await until(async () => (await dock.locator(`#tools [data-tool="${tool}"]`).getAttribute("aria-pressed")) === "true",
                  `${action}: ${tool} chosen`);
    }
    const colour = () => dock.locator('.swatch[aria-checked="true"]').getAttribute("data-colour");
    assert.equal(await colour(), "#0a84ff");
    await press("colour");
    await until(async () => (await colour()) === "#bf5af2", "the next colour");
    await press("colour");
    await until(async () => (await colour()) === "#ffffff", "round to the first colour");
  });

  await step("an overlay at rest asks for no animation frames, before and after ink fades", async () => {
    const framesOver = async (ms) => {
      const before = await view.evaluate(() => window.__frames);
      await sleep(ms);
      return (await view.evaluate(() => window.__frames)) - before;
    };
    await pick("#pen");
    for (let i = 0; i < 6; i++) await dragMouse(dock, "#paper", [0.1, 0.1 + i * 0.1], [0.9, 0.15 + i * 0.1]);
    await untilInk(view, [[0.5, 0.625]], true, "a drawing");
    assert.equal(await framesOver(1000), 0, "a drawing at rest");
    await pick("#fade");
    await dragMouse(dock, "#paper", [0.2, 0.9], [0.8, 0.9]);
    await until(async () => (await inkOn(view, "canvas.layer-live", [[0.5, 0.9]])).at[0] > 0, "fading ink");
    assert.ok(await framesOver(1000) <= 2, "still, while the ink waits to fade");
    await until(async () => (await inkOn(view, "canvas.layer-live")).inked === 0, "faded", 10000);
    await sleep(100);
    assert.equal(await framesOver(1000), 0, "at rest once it has faded");
    await pick("#pen");
  });

  await step("a new dock page (a new OBS session) takes the overlay's drawing instead of wiping it", async () => {
    const kept = [0.5, 0.525];
    await untilInk(view, [kept], true, "the drawing");
    const other = await device(browser);
    const fresh = await open(other.context, pen.httpUrl, WIDE_DOCK);
    await dockLinked(fresh);
    await untilInk(fresh, [kept], true, "the drawing on the new dock");
    await sleep(1200);  // past the new dock's question and its answer to every page
    assert.ok((await ink(view, [kept])).at[0][3] > 0, "still on the overlay");
    // Both docks go on together.
    await fresh.locator("#undo").click();
    await untilInk(view, [[0.5, 0.625]], false, "the new dock's undo on the overlay");
    assert.deepEqual(unexpected(other.problems), []);
    await other.context.close();
  });

  let ipad, ipadPage, relay;
  await step("strokes from the iPad while no dock is open are kept when a dock opens", async () => {
    await clearAll();
    await dock.close();
    relay = await startRelay(dorivo, "pen");
    ipad = await device(browser, IPAD);
    ipadPage = await ipad.context.newPage();
    await ipadPage.goto(relay.url);
    await ipadPage.locator("#code").fill(relay.code);
    await ipadPage.locator("#send").click();
    await ipadPage.waitForURL(`http://127.0.0.1:${relay.port}/ipad.html`);
    await until(async () => (await ipadPage.locator("body").getAttribute("data-dock")) === "open", "the overlay seen");
    await dragTouch(ipadPage, "#paper", [0.2, 0.4], [0.8, 0.4]);
    await untilInk(view, [[0.5, 0.4]], true, "the iPad's stroke on the overlay");
    // And with nothing at all open on the PC.
    await view.close();
    await until(async () => (await ipadPage.locator("body").getAttribute("data-dock")) === "closed", "nothing open");
    await dragTouch(ipadPage, "#paper", [0.2, 0.6], [0.8, 0.6]);
    dock = await open(obs.context, pen.httpUrl, DOCK);
    await dockLinked(dock);
    for (const page of [dock, ipadPage]) {
      await untilInk(page, [[0.5, 0.4], [0.5, 0.6]], true, `both iPad strokes on ${page === dock ? "the dock" : "the iPad"}`);
    }
    // A dock but no overlay: the iPad says that its strokes do not reach the stream, until one opens.
    const hint = () => ipadPage.locator("#hint").textContent();
    await until(async () => /配信の画面が開いていないので、描いた線は配信に映りません/.test(await hint()), "the iPad told");
    view = await open(obs.context, pen.viewUrl, VIEW);
    await untilInk(view, [[0.5, 0.4], [0.5, 0.6]], true, "both on a new overlay");
    await until(async () => (await hint()) === "", "the iPad told an overlay is open");
  });

  await step("the iPad's tools: a shape from its shape button, and the note when the drawing is hidden", async () => {
    await ipadPage.locator("#shape").click();
    await ipadPage.locator('#shapes [data-shape="rect"]').click();
    assert.equal(await ipadPage.locator("#shapes").isVisible(), false, "the choice closes the menu");
    assert.equal(await ipadPage.locator("#shape").textContent(), "形：四角");
    await dragTouch(ipadPage, "#paper", [0.3, 0.2], [0.7, 0.8]);
    await untilInk(view, [[0.3, 0.5], [0.7, 0.5]], true, "the iPad's rectangle on the overlay");
    assert.equal(await ipadPage.locator("#hiddenNote").isVisible(), false);
    await press("toggle");
    await until(async () => ipadPage.locator("#hiddenNote").isVisible(), "the iPad says the drawing is hidden");
    assert.match(await ipadPage.locator("#hiddenNote").textContent(), /配信では隠しています/);
    await press("toggle");
    await until(async () => !(await ipadPage.locator("#hiddenNote").isVisible()), "shown again");
    assert.deepEqual(unexpected(ipad.problems, [{ text: /^Failed to load resource: .* 401 /, url: /\/favicon\.ico$/ }]), []);
    await stopRelay(dorivo);
    await ipad.context.close();
  });

  await step("a short dock keeps a sheet worth drawing on, every control in view", async () => {
    // [width, height, the smallest sheet height]: OBS docks under the preview are often this short.
    for (const [width, height, least] of [[320, 400, 120], [420, 360, 130], [320, 640, 160]]) {
      const page = await open(obs.context, pen.httpUrl, { width, height });
      await dockLinked(page);
      // The overlay is open: the dock learns it from the overlay's next word, which a new page
      // may hold back for a moment while it waits for the overlay's earlier numbers.
      await until(async () => (await page.locator("#viewState").getAttribute("data-on")) === "true",
                  `${width} x ${height}: the dock seeing the overlay`);
      const seen = await page.evaluate(() => {
        const sheet = document.getElementById("sheet").getBoundingClientRect();
        const cut = [...document.querySelectorAll("button, .state")].filter((el) => {
          if (el.hidden || !el.offsetParent) return false;
          const box = el.getBoundingClientRect();
          return box.bottom > innerHeight || box.right > innerWidth || el.scrollWidth > el.clientWidth + 1;
        }).map((el) => el.id || el.textContent.trim());
        return { sheet: Math.round(sheet.height), cut, scrolls: document.documentElement.scrollHeight > innerHeight };
      });
      assert.ok(seen.sheet >= least, `${width} x ${height}: a sheet ${seen.sheet} px high`);
      assert.deepEqual(seen.cut, [], `${width} x ${height}: controls out of view or cut`);
      assert.equal(seen.scrolls, false, `${width} x ${height}: the dock scrolls`);
      await page.close();
    }
  });

  await step("no console error or policy violation in OBS", async () => {
    assert.deepEqual(unexpected(obs.problems), []);
    await obs.context.close();
  });
});
