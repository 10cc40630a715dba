// What must not reach the stream by a slip of the streamer's hand, and what must not be lost by
// one, with the built dorivo in Chromium: text typed with an input method reaches the overlays
// only once committed; a palm on the iPad never draws; a counter's reset and a deleted caption
// line can be had back from the dock; the timer's tabs answer from every way of counting; and
// what the docks and overlays show is shown whole.
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/tools_safety.test.mjs   (or run.sh)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { distFolder, startDorivo, startRelay, stopRelay, until, sleep } from "./harness.mjs";
import { launchChromium, device, unexpected, ink, untilInk } from "./pages.mjs";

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
const press = async (tool, action) => {
  const answer = await dorivo.api("POST", "/api/test/press", { tool, action });
  assert.equal(answer.status, 200, `${tool}/${action}: ${answer.body}`);
};
const setValue = (page, selector, value) => page.locator(selector).evaluate((input, v) => {
  input.value = v;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new Event("change", { bubbles: true }));
}, value);

// A device of its own (fresh storage: the tools' start states), closed when test `t` ends, so
// that a failed test leaves no pages open for the next.
async function ownDevice(t, options) {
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
