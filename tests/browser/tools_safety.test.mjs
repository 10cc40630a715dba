// What must not reach the stream by a slip of the streamer's hand, and what must not be lost by
// one, with the built dorivo in Chromium: text typed with an input method reaches the overlays
// only once committed; a palm on the iPad never draws; a counter's reset and a deleted caption
// line can be had back from the dock; the timer's tabs answer from every way of counting; and
// what the docks and overlays show is shown whole.
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/tools_safety.test.mjs   (or run.sh)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import http from "node:http";
import { rmSync } from "node:fs";
import { distFolder, startDorivo, startRelay, stopRelay, until, sleep, request } from "./harness.mjs";
import { launchChromium, device, unexpected, ink, untilInk, openPage, dockLinked, viewLinked, setValue } from "./pages.mjs";

const dist = distFolder();
const SHEET = { width: 1920, height: 1080 };
const NARROW = { width: 320, height: 900 };
const WIDE = { width: 420, height: 900 };
let browser, dorivo, tools;
before(async () => {
  browser = await launchChromium();
  dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  tools = Object.fromEntries((await dorivo.api("GET", "/api/state")).json.tools.map((tool) => [tool.id, tool]));
});
after(async () => {
  await dorivo?.stop();
  await browser?.close();
});

const open = openPage;
const press = async (tool, action) => {
  const answer = await dorivo.api("POST", "/api/test/press", { tool, action });
  assert.equal(answer.status, 200, `${tool}/${action}: ${answer.body}`);
};

// A device of its own (fresh storage: the tools' start states, with nothing kept by Dorivo
// either), closed when test `t` ends, so that a failed test leaves no pages open for the next.
async function ownDevice(t, options) {
  rmSync(path.join(dorivo.data, "kept"), { recursive: true, force: true });
  const made = await device(browser, options);
  t.after(() => made.context.close());
  return made;
}

// A dock and its overlay of `tool` in a device of their own.
async function pair(t, tool, dockSize = WIDE) {
  const obs = await ownDevice(t);
  const dock = await open(obs.context, tools[tool].httpUrl, dockSize);
  const view = await open(obs.context, tools[tool].viewUrl, SHEET);
  await Promise.all([dockLinked(dock), viewLinked(view)]);
  return { obs, dock, view };
}

// Every text that `selector` on the page has shown, in order, from the page's first script on:
// a step that came and went between two looks of a test is still caught.
function recordTexts(page, selector) {
  return page.addInitScript((selector) => {
    window.__texts = [];
    const note = () => {
      const el = document.querySelector(selector);
      const text = el ? el.textContent : "";
      if (window.__texts[window.__texts.length - 1] !== text) window.__texts.push(text);
    };
    new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true });
  }, selector);
}

test("text typed with an input method reaches the overlay only once it is committed", async (t) => {
  // [tool, how the dock gets ready, the dock's field, what is typed first, the overlay's text]
  const cases = [
    ["caption", (dock) => dock.locator("#lines li:nth-child(1) .go").click(), "#lines li:nth-child(1) input", "ただいま", "#words"],
    ["timer", async () => {}, "#labelText", "あと", "#label"],
    ["counter", async () => {}, ".row .nameField", "", ".item .name"],
  ];
  for (const [tool, ready, field, first, shown] of cases) {
    await t.test(tool, async (t) => {
      const obs = await ownDevice(t);
      const dock = await open(obs.context, tools[tool].httpUrl, WIDE);
      const view = await obs.context.newPage();
      await view.setViewportSize(SHEET);
      await recordTexts(view, shown);
      await view.goto(tools[tool].viewUrl);
      await Promise.all([dockLinked(dock), viewLinked(view)]);
      await ready(dock);
      await dock.locator(field).fill(first);
      if (first) await until(async () => (await view.locator(shown).textContent()) === first, `${tool}: "${first}" on the overlay`);
      const ime = await dock.context().newCDPSession(dock);
      for (const step of ["k", "きゅ", "きゅうけい"]) {
        await ime.send("Input.imeSetComposition", { text: step, selectionStart: step.length, selectionEnd: step.length });
        await sleep(300);  // long enough for a change to travel to the overlay
      }
      await ime.send("Input.insertText", { text: "休憩" });
      assert.equal(await dock.locator(field).inputValue(), `${first}休憩`, "the field holds the committed text");
      await until(async () => (await view.locator(shown).textContent()) === `${first}休憩`, `${tool}: the committed text on the overlay`);
      const texts = await view.evaluate(() => window.__texts);
      assert.deepEqual(texts.filter((text) => /[a-z]|きゅ/.test(text)), [], `${tool}: no step of the composition on the overlay`);
      assert.deepEqual(unexpected(obs.problems), []);
      });
  }
});

test("one click that takes a count or a line off the stream can be undone from the dock", async (t) => {
  await t.test("counter: リセット, then ↶ ひとつ戻す", async (t) => {
    const { obs, dock, view } = await pair(t, "counter", NARROW);
    const value = () => view.locator(".item .value").first().textContent();
    await setValue(dock, ".row .valueField", "123456");
    await until(async () => (await value()) === "123456", "123456 on the overlay");
    await dock.locator(".row .reset").click();
    await until(async () => (await value()) === "0", "the reset on the overlay");
    assert.match(await dock.locator("#undoNote").textContent(), /123456/, "the dock says how to get it back");
    await dock.locator("#undo").click();
    await until(async () => (await value()) === "123456", "the count back on the overlay");
    assert.equal(await dock.locator(".row .valueField").inputValue(), "123456");
    assert.deepEqual(unexpected(obs.problems), []);
  });

  await t.test("counter: a hotkey for each of six counters, and ひとつ戻す by hotkey over several changes", async (t) => {
    const { dock, view } = await pair(t, "counter", NARROW);
    for (let i = 1; i < 6; i++) await dock.locator("#add").click();
    await until(async () => (await view.locator(".item").count()) === 6, "six counters on the overlay");
    const values = async () => (await view.locator(".item .value").allTextContents()).join(" ");
    // [action, the six values afterwards]
    const cases = [["inc6", "0 0 0 0 0 1"], ["inc4", "0 0 0 1 0 1"], ["inc5", "0 0 0 1 1 1"], ["inc6", "0 0 0 1 1 2"],
                   ["reset6", "0 0 0 1 1 0"], ["undo", "0 0 0 1 1 2"], ["undo", "0 0 0 1 1 1"], ["dec4", "0 0 0 0 1 1"],
                   ["undo", "0 0 0 1 1 1"]];
    for (const [action, after] of cases) {
      await press("counter", action);
      await until(async () => (await values()) === after, `${action} gives ${after}`);
    }
    assert.equal(await dock.locator(".row .valueField").nth(5).inputValue(), "1", "the dock agrees");
    // Back past the counters added: the list as it was.
    await dock.locator(".row").nth(5).locator(".remove").click();
    await dock.locator(".row").nth(5).locator(".remove").click();
    await until(async () => (await view.locator(".item").count()) === 5, "a counter removed");
    await dock.locator("#undo").click();
    await until(async () => (await values()) === "0 0 0 1 1 1", "the removed counter back with its count");
  });

  await t.test("caption: × on the line on screen, then 元に戻す", async (t) => {
    const { obs, dock, view } = await pair(t, "caption");
    const showing = () => view.locator("#stage").getAttribute("data-showing");
    await dock.locator("#lines li:nth-child(1) .go").click();
    await until(async () => (await showing()) === "ただいま休憩中", "the first line on screen");
    await dock.locator("#lines li:nth-child(1) .drop").click();
    await until(async () => (await showing()) === "", "the line off the stream");
    assert.equal(await dock.locator("#lines li").count(), 1);
    assert.equal(await dock.locator("#dropBar").isVisible(), true, "the dock offers it back");
    assert.match(await dock.locator("#dropBar").textContent(), /ただいま休憩中/);
    await dock.locator("#dropUndo").click();
    await until(async () => (await showing()) === "ただいま休憩中", "the line back on screen");
    assert.deepEqual(await dock.locator("#lines li input").evaluateAll((fields) => fields.map((f) => f.value)),
                     ["ただいま休憩中", "次はボス戦"], "back in its place");
    assert.equal(await dock.locator("#dropBar").isVisible(), false);
    // The next line is still the next one.
    await dock.locator("#next").click();
    await until(async () => (await showing()) === "次はボス戦", "the next line");
    assert.deepEqual(unexpected(obs.problems), []);
  });
});

test("timer: 時刻まで opens from カウントアップ and runs to the time given", async (t) => {
  const { obs, dock, view } = await pair(t, "timer", NARROW);
  await dock.locator("#modeUp").click();
  await dock.locator("#startpause").click();
  await until(async () => /^00:0[1-9]$/.test(await view.locator("#time").textContent()), "counting up");
  await dock.locator("#startpause").click();
  await dock.locator("#modeClock").click();
  assert.equal(await dock.locator("#modeClock").getAttribute("aria-pressed"), "true");
  assert.equal(await dock.locator("#modeUp").getAttribute("aria-pressed"), "false");
  assert.equal(await dock.locator("#clockForm").isVisible(), true, "the time of day to give");
  assert.equal(await dock.locator("#upNote").isVisible(), false);
  const target = await dock.evaluate(() => {
    const at = new Date(Date.now() + 3 * 60000);
    const two = (n) => String(n).padStart(2, "0");
    return `${two(at.getHours())}:${two(at.getMinutes())}`;
  });
  await dock.locator("#clock").fill(target);
  await dock.locator("#clockGo").click();
  await until(async () => /^0[23]:\d\d$/.test(await view.locator("#time").textContent()), `counting down to ${target}`);

  assert.deepEqual(unexpected(obs.problems), []);
});

test("what the docks and overlays show is shown whole", async (t) => {
  await t.test("counter: the largest counts fit the value field of a 320 px dock", async (t) => {
    const { obs, dock } = await pair(t, "counter", NARROW);
    await setValue(dock, ".row .minField", "");
    for (const value of ["123456", "999999", "-999999"]) {
      await setValue(dock, ".row .valueField", value);
      const field = await dock.locator(".row .valueField").evaluate((el) => {
        // The text's own width, measured with the field's font, against the room inside it.
        const style = getComputedStyle(el);
        const c = document.createElement("canvas").getContext("2d");
        c.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return { value: el.value, text: c.measureText(el.value).width, room };
      });
      assert.equal(field.value, value);
      assert.ok(field.text <= field.room, `${value}: ${field.text} px of text in ${field.room} px`);
    }
  });

  await t.test("caption: Japanese lines wrap between phrases, never inside a word", async (t) => {
    const { obs, dock, view } = await pair(t, "caption");
    const words = ["ください。", "ありがとう", "お知らせ", "チャンネル登録", "よろしく"];
    // The same sentence after prefixes of every length puts the wrap at every place in it.
    const sentence = "チャンネル登録よろしくお願いします。お知らせを見てください。ありがとうございました。";
    await setValue(dock, "#size", "120");
    const split = [];
    for (let n = 0; n < 12; n++) {
      const line = "あ".repeat(n) + sentence;
      await dock.locator("#nowText").fill(line);
      await dock.locator("#nowShow").click();
      await until(async () => (await view.locator("#stage").getAttribute("data-showing")) === line, `line ${n}`);
      split.push(...await view.locator("#words").evaluate((el, words) => {
        const text = el.firstChild;
        const top = (i) => {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          return Math.round(range.getBoundingClientRect().top);
        };
        const cut = [];
        for (const word of words) {
          for (let at = text.data.indexOf(word); at >= 0; at = text.data.indexOf(word, at + 1)) {
            if (top(at) !== top(at + word.length - 1)) cut.push(`${word} at ${at}`);
          }
        }
        return cut;
      }, words));
    }
    assert.deepEqual(split, [], "words split over two lines");
  });
});

test("pen: the iPad page added to the home screen gets a real icon", async () => {
  const host = dorivo.toolHost("pen");
  const get = (target) => request({ port: dorivo.port, host, path: target });
  const page = (await get("/ipad.html")).body;
  const touchIcon = /<link rel="apple-touch-icon" href="([^"]+)">/.exec(page);
  const manifestLink = /<link rel="manifest" href="([^"]+)">/.exec(page);
  assert.ok(touchIcon && manifestLink, "the page names its icon and its manifest");
  const manifest = await get(`/${manifestLink[1]}`);
  assert.equal(manifest.status, 200);
  const icons = JSON.parse(manifest.body).icons;
  assert.ok(icons.some((icon) => icon.sizes === "512x512") && icons.some((icon) => icon.sizes === "192x192"), JSON.stringify(icons));
  // Each icon is a PNG of the size it claims (its header says so).
  for (const [src, sizes] of [[touchIcon[1], "180x180"], ...icons.map((icon) => [icon.src, icon.sizes])]) {
    const answer = await new Promise((resolve, reject) => {
      const req = http.get({ host: "127.0.0.1", port: dorivo.port, path: `/${src}`, headers: { Host: host } }, (res) => {
        const chunks = [];
        res.on("data", (chunk) => chunks.push(chunk));
        res.on("end", () => resolve({ status: res.statusCode, type: res.headers["content-type"], bytes: Buffer.concat(chunks) }));
      });
      req.on("error", reject);
    });
    assert.equal(answer.status, 200, src);
    assert.equal(answer.type, "image/png", src);
    assert.equal(`${answer.bytes.readUInt32BE(16)}x${answer.bytes.readUInt32BE(20)}`, sizes, src);
  }
});

// The Pencil across the iPad's sheet as the pointer events it gives (the page reads moves from
// the event it names), from one [fx, fy] of the sheet to another.
const pencil = (page, from, to) => page.evaluate(([[fx0, fy0], [fx1, fy1]]) => {
  const canvas = document.getElementById("paper");
  const box = canvas.getBoundingClientRect();
  const base = { pointerId: 7, pointerType: "pen", isPrimary: true, bubbles: true, cancelable: true, pressure: 0.5 };
  const fire = (type, f, g, extra) => canvas.dispatchEvent(new PointerEvent(type, Object.assign({}, base,
    { clientX: box.left + f * box.width, clientY: box.top + g * box.height }, extra)));
  fire("pointerdown", fx0, fy0, { buttons: 1 });
  for (let i = 1; i <= 12; i++) fire(window.Pen.MOVE_EVENT, fx0 + (fx1 - fx0) * i / 12, fy0 + (fy1 - fy0) * i / 12, { buttons: 1 });
  fire("pointerup", fx1, fy1, { pressure: 0 });
}, [from, to]);

// A touch of `radius` CSS px dragged across the sheet; with `lift` false it stays down.
async function touch(page, [fx0, fy0], [fx1, fy1], { radius, lift = true }) {
  const box = await page.locator("#paper").boundingBox();
  const at = (f, g) => ({ x: box.x + f * box.width, y: box.y + g * box.height, id: 3, radiusX: radius, radiusY: radius, force: 0.5 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [at(fx0, fy0)] });
  for (let i = 1; i <= 12; i++) {
    await cdp.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [at(fx0 + (fx1 - fx0) * i / 12, fy0 + (fy1 - fy0) * i / 12)] });
  }
  return async () => {
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    await cdp.detach();
  };
}

test("pen: a hand on the iPad's glass never draws on the stream", async (t) => {
  const obs = await ownDevice(t);
  const dock = await open(obs.context, tools.pen.httpUrl, WIDE);
  const view = await open(obs.context, tools.pen.viewUrl, SHEET);
  await Promise.all([dockLinked(dock), viewLinked(view)]);
  // [orientation, the iPad's viewport]
  const sizes = [["portrait", { width: 820, height: 1180 }], ["landscape", { width: 1180, height: 820 }]];
  for (const [orientation, viewport] of sizes) {
    await t.test(orientation, async (t) => {
      const relay = await startRelay(dorivo, "pen");
      t.after(() => stopRelay(dorivo));
      const ipad = await ownDevice(t, { viewport, hasTouch: true, isMobile: true, deviceScaleFactor: 2 });
      const page = await ipad.context.newPage();
      await page.goto(relay.url);
      await page.locator("#code").fill(relay.code);
      await page.locator("#send").click();
      await page.waitForURL(`http://127.0.0.1:${relay.port}/ipad.html`);
      await until(async () => (await page.locator("body").getAttribute("data-dock")) === "open", "the dock seen");
      await dock.locator("#clear").click();
      await until(async () => (await ink(view)).inked === 0, "a clean overlay");
      // Each case ends with a Pencil stroke at `mark`: once it is on the overlay, whatever the
      // touch sent before it has arrived too.
      const marked = async (mark, what) => {
        await pencil(page, [0.3, mark], [0.7, mark]);
        await untilInk(view, [[0.5, mark]], true, `${orientation}: the Pencil's stroke after ${what}`);
      };

      // A palm-sized touch that moves before the Pencil has ever touched.
      const lift = await touch(page, [0.2, 0.2], [0.8, 0.25], { radius: 40 });
      await lift();
      await marked(0.8, "a palm");
      assert.deepEqual((await ink(view, [[0.5, 0.22]])).at[0], [0, 0, 0, 0], `${orientation}: no ink from the palm`);

      // A finger-sized touch once the Pencil has been seen, well after its last stroke.
      await sleep(1700);
      await (await touch(page, [0.2, 0.4], [0.8, 0.45], { radius: 5 }))();
      await marked(0.85, "a touch after the Pencil");
      assert.deepEqual((await ink(view, [[0.5, 0.42]])).at[0], [0, 0, 0, 0], `${orientation}: no ink from the touch`);
      assert.match(await page.locator("#hint").textContent(), /Apple Pencil だけで描きます/, "the page says so");

      // Before the Pencil: a finger's stroke already on stream goes when the Pencil lands.
      await page.reload();
      await until(async () => (await page.locator("body").getAttribute("data-dock")) === "open", "the dock seen again");
      const still = await touch(page, [0.2, 0.6], [0.8, 0.65], { radius: 5 });
      await untilInk(view, [[0.5, 0.62]], true, `${orientation}: the touch's dash on stream`);
      await marked(0.9, "the Pencil landing on a touch");
      await still();
      await untilInk(view, [[0.5, 0.62]], false, `${orientation}: the dash taken back`);

      // The controls that change the stream are not where the drawing hand rests, under the sheet.
      const under = await page.evaluate(() => {
        const sheet = document.getElementById("sheet").getBoundingClientRect();
        return ["undo", "redo", "clear", "show"].filter((id) => document.getElementById(id).getBoundingClientRect().top >= sheet.bottom);
      });
      assert.deepEqual(under, [], `${orientation}: controls under the sheet`);
      assert.deepEqual(unexpected(ipad.problems, [{ text: /^Failed to load resource: .* 401 /, url: /\/favicon\.ico$/ }]), []);
    });
  }
  assert.deepEqual(unexpected(obs.problems), []);
});
