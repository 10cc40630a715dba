// What streamers ask of the timer, the counter and the caption, checked where it counts: on the
// overlay at 1920 x 1080, with the built dorivo in Chromium.
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/tools_features.test.mjs   (or run.sh)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { rmSync } from "node:fs";
import { distFolder, startDorivo, until } from "./harness.mjs";
import { launchChromium, device, unexpected, setValue } from "./pages.mjs";

const dist = distFolder();
const SHEET = { width: 1920, height: 1080 };
const DOCK = { width: 320, height: 900 };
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

const linked = (page, selector, attribute, value) =>
  until(async () => (await page.locator(selector).getAttribute(attribute)) === value, `${selector} ${attribute}=${value}`);
const press = async (tool, action) => {
  const answer = await dorivo.api("POST", "/api/test/press", { tool, action });
  assert.equal(answer.status, 200, `${tool}/${action}: ${answer.body}`);
};

// A dock at 320 px and its overlay of `tool`, in a device of their own that closes with `t`, from
// the tool's start state (nothing kept by Dorivo either).
async function pair(t, tool) {
  rmSync(path.join(dorivo.data, "kept"), { recursive: true, force: true });
  const obs = await device(browser);
  t.after(() => obs.context.close());
  const dock = await obs.context.newPage();
  await dock.setViewportSize(DOCK);
  await dock.goto(tools[tool].httpUrl);
  const view = await obs.context.newPage();
  await view.setViewportSize(SHEET);
  await view.goto(tools[tool].viewUrl);
  await Promise.all([linked(dock, "#linkState", "data-on", "true"), linked(view, "body", "data-stream", "open")]);
  t.after(() => assert.deepEqual(unexpected(obs.problems), []));
  return { obs, dock, view };
}

test("timer: the time's format, a colour for the last seconds, −1 分 by hotkey and the end sound chosen", async (t) => {
  const { dock, view } = await pair(t, "timer");
  const time = () => view.locator("#time").textContent();
  const setTime = async (minutes, seconds) => {
    await dock.locator("#minutes").fill(String(minutes));
    await dock.locator("#seconds").fill(String(seconds));
    await dock.locator("#set").click();
  };

  await setTime(75, 0);
  // [format, what the overlay shows for 75 minutes, and for 45 seconds]
  const formats = [["auto", "1:15:00", "00:45"], ["ms", "75:00", "0:45"], ["hms", "1:15:00", "0:00:45"], ["min", "75分", "45秒"]];
  for (const [format, long, short] of formats) {
    await dock.locator("#format").selectOption(format);
    await setTime(75, 0);
    await until(async () => (await time()) === long, `${format}: ${long}`);
    await setTime(0, 45);
    await until(async () => (await time()) === short, `${format}: ${short}`);
  }
  await dock.locator("#format").selectOption("auto");

  // The last seconds in their own colour, while it runs; the colour of the text before them.
  const colour = () => view.locator("#time").evaluate((el) => getComputedStyle(el).color);
  await dock.locator("#lowOn").check();
  await setValue(dock, "#lowSeconds", "30");
  await setValue(dock, "#lowColour", "#ff2d55");
  await setTime(0, 45);
  await dock.locator("#startpause").click();
  await until(async () => /^00:4\d$/.test(await time()), "running above 30 seconds");
  assert.equal(await colour(), "rgb(255, 255, 255)", "above the last 30 seconds");
  await setTime(0, 31);
  await dock.locator("#startpause").click();
  await until(async () => (await colour()) === "rgb(255, 45, 85)", "the last 30 seconds in their colour");
  assert.match(await time(), /^00:[23]\d$/);

  // −1 分 by hotkey, as the dock's button does.
  await setTime(5, 0);
  await press("timer", "subminute");
  await until(async () => (await time()) === "04:00", "one minute off by the hotkey");
  await dock.locator("#minus").click();
  await until(async () => (await time()) === "03:00", "and by the button");

  // The end sound chosen in the dock is the one the overlay plays.
  await dock.locator("#soundKind").selectOption("beep");
  await setTime(0, 1);
  await dock.locator("#startpause").click();
  await linked(view, "body", "data-sound", "beep");
});

test("counter: text before and after the number, on the overlay and inside it at the largest size", async (t) => {
  const { dock, view } = await pair(t, "counter");
  await dock.locator(".row .afterField").fill("回");
  await dock.locator(".row .beforeField").fill("第");
  for (let i = 0; i < 3; i++) await press("counter", "inc1");
  await until(async () => (await view.locator(".item .line").first().textContent()) === "第3回", "「デス 第3回」 on the overlay");
  assert.equal(await view.locator(".item .name").first().textContent(), "デス");
  for (let i = 1; i < 6; i++) await dock.locator("#add").click();
  await setValue(dock, "#size", "400");
  for (const place of ["bottom-right", "top-left"]) {
    await dock.locator("#place").selectOption(place);
    await until(async () => (await view.locator("#stage").getAttribute("class")).includes(`at-${place}`), place);
    const box = await view.locator("#list").evaluate((el) => el.getBoundingClientRect().toJSON());
    assert.ok(box.left >= 0 && box.top >= 0 && box.right <= 1920 && box.bottom <= 1080, `${place}: ${JSON.stringify(box)}`);
    const after = await view.locator(".item .after").first().evaluate((el) => el.getBoundingClientRect().toJSON());
    assert.ok(after.right <= 1920 && after.bottom <= 1080 && after.width > 0, `the text after the number: ${JSON.stringify(after)}`);
  }
});

test("caption: a line that leaves the screen by itself after the seconds chosen, with or without the dock", async (t) => {
  const { obs, dock, view } = await pair(t, "caption");
  const showing = () => view.locator("#stage").getAttribute("data-showing");
  await dock.locator("#autoHide").selectOption("5");
  await dock.locator("#lines li:nth-child(1) .go").click();
  await until(async () => (await showing()) === "ただいま休憩中", "the line on screen");
  const shownAt = Date.now();
  await until(async () => (await showing()) === "", "the line gone by itself", 12000);
  const after = Date.now() - shownAt;
  assert.ok(after > 3500, `it stayed its seconds (${after} ms)`);
  await until(async () => (await dock.locator("#toggle").textContent()) === "出す", "the dock says it is down");
  assert.equal(await dock.locator("#onAir").getAttribute("data-on"), "false");

  // The overlay alone times it too: a hotkey shows the next line, and it goes by itself.
  await dock.close();
  await press("caption", "next");
  await until(async () => (await showing()) === "次はボス戦", "the next line by hotkey");
  await until(async () => (await showing()) === "", "gone by itself with no dock", 12000);
  assert.deepEqual(unexpected(obs.problems), []);
});

test("caption: a hotkey for each of the first prepared lines", async (t) => {
  const { dock, view } = await pair(t, "caption");
  const showing = () => view.locator("#stage").getAttribute("data-showing");
  await dock.locator("#addLine").click();
  await dock.locator("#lines li:nth-child(3) input").fill("配信はあと 10 分");
  // [action, the line on screen afterwards]: a line that is not there changes nothing.
  const cases = [["line3", "配信はあと 10 分"], ["line1", "ただいま休憩中"], ["line5", "ただいま休憩中"],
                 ["line2", "次はボス戦"], ["next", "配信はあと 10 分"]];
  for (const [action, line] of cases) {
    await press("caption", action);
    await until(async () => (await showing()) === line, `${action} shows "${line}"`);
  }
  assert.equal(await dock.locator("#lines li.live input").inputValue(), "配信はあと 10 分", "the dock marks the line on air");
});

test("caption: prepared lines that take turns on screen by themselves, the overlay keeping time", async (t) => {
  const { dock, view } = await pair(t, "caption");
  const showing = () => view.locator("#stage").getAttribute("data-showing");
  await dock.locator("#addLine").click();
  await dock.locator("#lines li:nth-child(3) input").fill("チャンネル登録よろしく");
  await dock.locator("#rotate").selectOption("5");
  await dock.locator("#lines li:nth-child(1) .go").click();
  await until(async () => (await showing()) === "ただいま休憩中", "the first line");
  const started = Date.now();
  await until(async () => (await showing()) === "次はボス戦", "the second line's turn", 12000);
  assert.ok(Date.now() - started > 3500, "after the first line's seconds");
  // The dock marks the line whose turn it is, and 次 goes on from there.
  await until(async () => (await dock.locator("#lines li.live input").inputValue()) === "次はボス戦", "the dock follows");
  await dock.close();  // the overlay keeps the turns alone
  await until(async () => (await showing()) === "チャンネル登録よろしく", "the third line's turn", 12000);
  await until(async () => (await showing()) === "ただいま休憩中", "round to the first again", 12000);
  await press("caption", "next");
  await until(async () => (await showing()) === "次はボス戦", "next goes on from the line on screen");
});

test("pen: fading ink stays while the pen rests on the sheet and then goes, the whole stroke at once", async (t) => {
  const { dock, view } = await pair(t, "pen");
  // The strongest alpha on the overlay's moving layer near each [fx, fy] of the sheet.
  const live = (points) => view.evaluate((points) => {
    const canvas = document.querySelector("canvas.layer-live");
    if (!canvas) return points.map(() => 0);
    const c = canvas.getContext("2d");
    const scale = Math.min(canvas.width / 1920, canvas.height / 1080);
    return points.map(([fx, fy]) => {
      const data = c.getImageData(Math.round(fx * 1920 * scale) - 3, Math.round(fy * 1080 * scale) - 3, 7, 7).data;
      let best = 0;
      for (let i = 3; i < data.length; i += 4) best = Math.max(best, data[i]);
      return best;
    });
  }, points);
  await dock.locator('#tools [data-tool="fade"]').click();
  const box = await dock.locator("#paper").boundingBox();
  const at = (fx, fy) => [box.x + fx * box.width, box.y + fy * box.height];
  await dock.mouse.move(...at(0.2, 0.5));
  await dock.mouse.down();
  await dock.mouse.move(...at(0.5, 0.5), { steps: 10 });
  await until(async () => (await live([[0.3, 0.5]]))[0] > 200, "the fading ink on the overlay");
  await dock.waitForTimeout(4500);  // longer than fading ink stays once lifted
  assert.deepEqual((await live([[0.25, 0.5], [0.45, 0.5]])).map((a) => a > 200), [true, true], "still whole with the pen down");
  await dock.mouse.move(...at(0.8, 0.5), { steps: 10 });
  await dock.mouse.up();
  // Once it starts to go, the beginning and the end of the stroke go together.
  const fading = await until(async () => {
    const [first, last] = await live([[0.25, 0.5], [0.75, 0.5]]);
    return first < 200 && first > 0 ? [first, last] : null;
  }, "the stroke fading", 8000);
  assert.ok(Math.abs(fading[0] - fading[1]) < 40, `the whole stroke at once: ${fading}`);
  await until(async () => (await live([[0.25, 0.5], [0.75, 0.5]])).every((a) => a === 0), "the stroke gone", 5000);
});

test("caption: a two-line plate, the name large and the title under it, inside the sheet", async (t) => {
  const { dock, view } = await pair(t, "caption");
  await dock.locator("#twoLine").check();
  await dock.locator("#nowText").fill("山田太郎｜ゲーム実況・毎週土曜 21 時から");
  await dock.locator("#nowShow").click();
  await until(async () => (await view.locator("#words .sub").count()) === 1, "the two lines on the overlay");
  const part = (selector) => view.locator(selector).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { text: el.textContent, top: r.top, bottom: r.bottom, right: r.right, size: parseFloat(getComputedStyle(el).fontSize) };
  });
  for (const place of ["bottom-left", "top-right"]) {
    await dock.locator("#place").selectOption(place);
    await until(async () => (await view.locator("#stage").getAttribute("class")).includes(`at-${place}`), place);
    await until(() => view.locator("#plate").evaluate((el) => el.getAnimations().length === 0), "settled");
    const [main, sub, plate] = [await part("#words .main"), await part("#words .sub"), await part("#plate")];
    assert.deepEqual([main.text, sub.text], ["山田太郎", "ゲーム実況・毎週土曜 21 時から"]);
    assert.ok(sub.top >= main.bottom - 1 && sub.size < main.size, `${place}: the title under the name, smaller`);
    assert.ok(plate.top >= 0 && plate.bottom <= 1080 && plate.right <= 1920, `${place}: inside the sheet`);
  }
  // Without the choice, the line is one line again, bar and all.
  await dock.locator("#twoLine").uncheck();
  await until(async () => (await view.locator("#words").textContent()) === "山田太郎｜ゲーム実況・毎週土曜 21 時から", "one line");
});
