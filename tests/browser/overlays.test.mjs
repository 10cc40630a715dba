// The timer, the counter and the caption in Chromium against the built dorivo, as a streamer uses
// them: a dock at OBS's widths and an overlay at 1920 x 1080. What the dock sets is what the
// overlay shows; the text always stays inside the sheet; hotkeys work with and without a dock,
// also in the moments after a dock closed; an overlay loaded alone shows the last look it was
// given; and the counts and lines survive a reload and a restart of dorivo.
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/overlays.test.mjs   (or run.sh)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { distFolder, startDorivo, chain, until, sleep } from "./harness.mjs";
import { launchChromium, device, unexpected } from "./pages.mjs";

const dist = distFolder();
let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

const SHEET = { width: 1920, height: 1080 };
const NARROW = { width: 320, height: 900 };
const WIDE = { width: 420, height: 900 };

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
const setValue = (page, selector, value) => page.locator(selector).evaluate((input, v) => {
  input.value = v;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.dispatchEvent(new Event("change", { bubbles: true }));
}, value);
// The box of an element on the page, rounded outwards.
const box = (page, selector) => page.locator(selector).evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { left: Math.floor(r.left), top: Math.floor(r.top), right: Math.ceil(r.right), bottom: Math.ceil(r.bottom) };
});
const inside = (b, what) => {
  assert.ok(b.left >= 0 && b.top >= 0 && b.right <= SHEET.width && b.bottom <= SHEET.height,
            `${what}: ${JSON.stringify(b)} inside 1920 x 1080`);
};
// Nothing on the page is wider than the page: a dock at OBS's width needs no sideways scrolling.
const fitsWidth = (page) => page.evaluate(() => document.documentElement.scrollWidth <= innerWidth);

test("timer, counter and caption with the built dorivo in Chromium", async (t) => {
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const step = chain(t);
  const obs = await device(browser);
  const press = async (tool, action) => {
    const answer = await dorivo.api("POST", "/api/test/press", { tool, action });
    assert.equal(answer.status, 200, `${tool}/${action}: ${answer.body}`);
  };
  let tools = {};
  await step("the new tools are listed with Japanese names, instructions and their hotkey actions", async () => {
    const state = (await dorivo.api("GET", "/api/state")).json;
    tools = Object.fromEntries(state.tools.map((tool) => [tool.id, tool]));
    assert.deepEqual(Object.keys(tools), ["caption", "counter", "pen", "timer"]);
    const expected = {
      caption: ["next", "prev", "toggle", "hide", "line1", "line2", "line3", "line4", "line5"],
      counter: ["inc1", "dec1", "reset1", "inc2", "dec2", "reset2", "inc3", "dec3", "reset3",
                "inc4", "dec4", "reset4", "inc5", "dec5", "reset5", "inc6", "dec6", "reset6", "toggle", "undo"],
      timer: ["startpause", "reset", "addminute", "subminute", "toggle", "go1", "go3", "go5", "go10", "go15", "go30", "go60"],
    };
    for (const [id, actions] of Object.entries(expected)) {
      assert.match(tools[id].name, /^[\u3040-\u30ff\u4e00-\u9fff]+$/);
      assert.deepEqual(tools[id].actions.map((a) => a.id), actions, id);
      for (const action of tools[id].actions) assert.match(action.name, /[\u3040-\u30ff\u4e00-\u9fff]/, `${id}/${action.id}`);
      const howto = tools[id].howto.join("\n");
      for (const words of [/カスタムブラウザドック/, /ブラウザソース/, /1920/, /1080/]) assert.match(howto, words, id);
    }
    assert.match(tools.timer.howto.join("\n"), /「OBS で音声を制御する」/);
  });

  // --- The timer ---

  let dock, view;
  const time = (page) => page.locator("#time").textContent();

  await step("timer: a typed time is the time, without pressing 「この時間にする」", async () => {
    dock = await open(obs.context, tools.timer.httpUrl, NARROW);
    view = await open(obs.context, tools.timer.viewUrl, SHEET);
    await Promise.all([dockLinked(dock), viewLinked(view)]);
    // [minutes typed, seconds typed, what the overlay shows once started]
    const cases = [["3", "0", /^0(2:5\d|3:00)$/], ["0", "45", /^00:4\d$/], ["12", "5", /^12:0[45]$/]];
    for (const [minutes, seconds, shown] of cases) {
      await dock.locator("#minutes").fill(minutes);
      await dock.locator("#seconds").fill(seconds);
      await dock.locator("#startpause").click();
      await until(async () => shown.test(await time(view)), `${minutes}:${seconds} running on the overlay`);
      assert.equal(await dock.locator("#minutes").inputValue(), minutes, "the field keeps what was typed");
      assert.equal(await dock.locator("#clockForm").isVisible(), false, "only the countdown's fields");
      await dock.locator("#reset").click();
    }
  });

  await step("timer: 0 分 0 秒 says why nothing starts", async () => {
    await dock.locator("#minutes").fill("0");
    await dock.locator("#seconds").fill("0");
    await dock.locator("#startpause").click();
    await until(() => dock.locator("#setNote").isVisible(), "the message");
    assert.match(await dock.locator("#setNote").textContent(), /1 秒以上/);
    assert.equal(await view.locator("#time").getAttribute("data-state"), "stopped");
    await dock.locator("#seconds").fill("5");
    assert.equal(await dock.locator("#setNote").isVisible(), false, "typing again clears it");
  });

  await step("timer: at every size and place the time stays inside the sheet, outlined by a stroke", async () => {
    await dock.locator("#minutes").fill("5999");
    await dock.locator("#seconds").fill("59");
    await dock.locator("#set").click();
    await until(async () => (await time(view)) === "99:59:59", "the longest time");
    await setValue(dock, "#labelText", "休憩が終わるまであと少しだけ待っていてね");
    for (const size of ["480", "200"]) {
      await setValue(dock, "#size", size);
      for (const place of ["top-left", "top", "top-right", "left", "center", "right", "bottom-left", "bottom", "bottom-right"]) {
        await dock.locator("#place").selectOption(place);
        await until(async () => (await view.locator("#stage").getAttribute("class")).includes(`at-${place}`), place);
        inside(await box(view, "#block"), `size ${size} at ${place}`);
        inside(await box(view, "#label"), `the label at size ${size} at ${place}`);
      }
      if (size === "480") {
        const b = await box(view, "#time");
        assert.ok(b.right - b.left > 1500, `made only as small as needed: ${b.right - b.left} px wide`);
      }
    }
    const look = await view.locator("#time").evaluate((el) => {
      const style = getComputedStyle(el);
      return { stroke: parseFloat(style.webkitTextStrokeWidth), order: style.paintOrder, shadow: style.textShadow };
    });
    assert.ok(look.stroke > 5, JSON.stringify(look));
    assert.match(look.order, /^stroke/, "the stroke under the fill");
    assert.equal(look.shadow.split("rgba").length - 1, 1, `one drop shadow, no ring of shadows: ${look.shadow}`);
  });

  await step("timer: the end says 終了！ (or the streamer's text), flashes, and rings once", async () => {
    await setValue(dock, "#labelText", "休憩まで");
    await setValue(dock, "#size", "200");
    await dock.locator("#place").selectOption("center");
    await dock.locator("#minutes").fill("0");
    await dock.locator("#seconds").fill("2");
    await dock.locator("#startpause").click();
    await until(async () => (await time(view)) === "終了！", "the end message", 6000);
    assert.equal(await view.locator("#label").textContent(), "休憩まで");
    assert.equal(await view.locator("#time").evaluate((el) => el.classList.contains("flash")), true);
    await until(async () => (await view.locator("body").getAttribute("data-chimes")) === "1", "the end sound");
    await sleep(1200);
    assert.equal(await view.locator("body").getAttribute("data-chimes"), "1", "rung once");
    assert.equal(await time(dock), "終了！");

    await setValue(dock, "#endText", "おつかれさま！");
    await until(async () => (await time(view)) === "おつかれさま！", "the streamer's own end text");
    await dock.locator("#endOn").uncheck();
    await until(async () => (await time(view)) === "00:00", "no message: 00:00");
    await dock.locator("#endOn").check();
    await dock.locator("#reset").click();
  });

  await step("timer: overtime counts on past zero in its own colour, under the end message", async () => {
    await dock.locator("#overtime").check();
    await setValue(dock, "#overColour", "#ff2d55");
    await dock.locator("#seconds").fill("1");
    await dock.locator("#startpause").click();
    await until(async () => /^\+00:0[1-3]$/.test(await time(view)), "overtime running", 6000);
    assert.equal(await view.locator("#time").evaluate((el) => getComputedStyle(el).color), "rgb(255, 45, 85)");
    assert.equal(await view.locator("#label").textContent(), "おつかれさま！", "the message above the overtime");
    await dock.locator("#overtime").uncheck();
    await dock.locator("#reset").click();
  });

  await step("timer: counting down to a time of day", async () => {
    const target = await dock.evaluate(() => {
      const at = new Date(Date.now() + 3 * 60000);
      const two = (n) => String(n).padStart(2, "0");
      return `${two(at.getHours())}:${two(at.getMinutes())}`;
    });
    await dock.locator("#modeClock").click();
    await dock.locator("#clock").fill(target);
    await dock.locator("#clockGo").click();
    await until(async () => /^0[23]:\d\d$/.test(await time(view)), `the overlay counting to ${target}`);
    assert.equal(await view.locator("#time").getAttribute("data-state"), "running");
    await dock.locator("#modeDown").click();
    await dock.locator("#presets button", { hasText: /^5分$/ }).click();
    await until(async () => (await time(view)) === "05:00", "back to a set time");
  });

  await step("timer: hide and show by button and by hotkey, presets by hotkey", async () => {
    const opacity = () => view.locator("#stage").evaluate((el) => getComputedStyle(el).opacity);
    await dock.locator("#show").click();
    await until(async () => (await opacity()) === "0", "hidden by the button");
    assert.equal(await dock.locator("#hiddenBadge").isVisible(), true);
    await press("timer", "toggle");
    await until(async () => (await opacity()) === "1", "shown by the hotkey");
    await press("timer", "go3");
    await until(async () => /^02:5\d$/.test(await time(view)), "3 minutes started by a hotkey");
    await press("timer", "reset");
    await until(async () => (await time(view)) === "03:00", "reset");
  });

  await step("timer: an overlay opened with no dock shows the last look and time at once", async () => {
    await setValue(dock, "#colour", "#ffd60a");
    await dock.locator("#place").selectOption("top-right");
    await until(async () => (await view.locator("#stage").getAttribute("class")).includes("at-top-right"), "placed");
    await dock.close();
    await view.close();
    const lone = await obs.context.newPage();
    await lone.setViewportSize(SHEET);
    // Dorivo's stream refused: the page must not need it for its first picture.
    await lone.route("**/__vaskel/events", (route) => route.abort());
    await lone.goto(tools.timer.viewUrl);
    await until(async () => (await time(lone)) === "03:00", "the last time");
    assert.equal(await lone.locator("#time").evaluate((el) => getComputedStyle(el).color), "rgb(255, 214, 10)");
    assert.equal(await lone.locator("#label").textContent(), "休憩まで");
    const b = await box(lone, "#block");
    assert.ok(b.right > SHEET.width * 0.8 && b.top < SHEET.height * 0.2, JSON.stringify(b));
    await lone.close();
  });

  // [how the dock goes away]
  const goings = [
    ["closed", (page) => page.close()],
    ["stuck and silent", (page) => page.evaluate(() => setTimeout(() => { for (;;) { /* a hung page */ } }, 0))],
  ];
  for (const [how, leave] of goings) {
    await step(`timer: a hotkey pressed just after the dock is ${how} is carried out by the overlay`, async () => {
      const context = (await device(browser)).context;
      const d = await open(context, tools.timer.httpUrl, WIDE);
      const v = await open(context, tools.timer.viewUrl, SHEET);
      await Promise.all([dockLinked(d), viewLinked(v)]);
      await d.locator("#presets button", { hasText: "1分" }).click();
      await until(async () => (await time(v)) === "01:00", "one minute set");
      await sleep(300);
      await leave(d);
      await press("timer", "startpause");
      await until(async () => /^00:5\d$/.test(await time(v)), "the overlay started the timer", 6000);
      await press("timer", "reset");
      await until(async () => (await time(v)) === "01:00", "and reset it");
      await context.close();
    });
  }

  // --- The counter ---

  await step("counter: the dock counts, the overlay follows, a change jumps briefly", async () => {
    dock = await open(obs.context, tools.counter.httpUrl, NARROW);
    view = await open(obs.context, tools.counter.viewUrl, SHEET);
    await Promise.all([dockLinked(dock), viewLinked(view)]);
    await dock.locator("#add").click();
    await dock.locator("#add").click();
    assert.equal(await dock.locator(".row").count(), 3);
    await until(async () => (await view.locator(".item").count()) === 3, "three counters on the overlay");
    assert.deepEqual(await view.locator(".item .name").allTextContents(), ["デス", "勝ち", "負け"]);
    await dock.locator(".row").nth(0).locator(".plus").click();
    await until(async () => (await view.locator(".item .value").first().textContent()) === "1", "+1");
    assert.ok(await view.locator(".item .value").first().evaluate((el) => el.getAnimations().length > 0), "a jump");
    await until(() => view.locator(".item .value").first().evaluate((el) => el.getAnimations().length === 0),
                "the jump is over soon");
    assert.ok(await fitsWidth(dock));
  });

  await step("counter: hotkeys, step, minimum and goal", async () => {
    const values = () => view.locator(".item .line").allTextContents();
    await setValue(dock, ".row:nth-child(2) .stepField", "5");
    await setValue(dock, ".row:nth-child(2) .goalField", "10");
    await setValue(dock, ".row:nth-child(3) .minField", "");
    // [action, values afterwards]
    const cases = [
      ["inc1", ["2", "0/10", "0"]],
      ["inc2", ["2", "5/10", "0"]],
      ["inc2", ["2", "10/10", "0"]],
      ["dec1", ["1", "10/10", "0"]],
      ["dec1", ["0", "10/10", "0"]],
      ["dec1", ["0", "10/10", "0"]],        // held at its minimum 0
      ["dec3", ["0", "10/10", "-1"]],       // no minimum
      ["reset2", ["0", "0/10", "-1"]],
      ["reset3", ["0", "0/10", "0"]],
    ];
    for (const [action, after] of cases) {
      await press("counter", action);
      await until(async () => JSON.stringify(await values()) === JSON.stringify(after), `${action} gives ${after}`);
    }
    await press("counter", "inc2");
    await press("counter", "inc2");
    await until(async () => (await view.locator(".item").nth(1).getAttribute("class")).includes("done"), "the goal reached");
    assert.equal(await view.locator(".item .value").nth(1).evaluate((el) => getComputedStyle(el).color), "rgb(255, 214, 10)");
    await press("counter", "toggle");
    await until(async () => (await view.locator("#stage").evaluate((el) => getComputedStyle(el).opacity)) === "0", "hidden");
    await press("counter", "toggle");
  });

  await step("counter: side by side or stacked, and never off the sheet", async () => {
    for (let i = 0; i < 3; i++) await dock.locator("#add").click();
    assert.equal(await dock.locator("#add").isDisabled(), true, "six at most");
    await until(async () => (await view.locator(".item").count()) === 6, "six counters");
    // [layout, size, place]
    const cases = [["row", "96", "top-left"], ["row", "400", "bottom-right"], ["column", "96", "top-right"],
                   ["column", "400", "center"], ["row", "400", "left"]];
    for (const [layout, size, place] of cases) {
      await dock.locator(layout === "row" ? "#layoutRow" : "#layoutColumn").click();
      await setValue(dock, "#size", size);
      await dock.locator("#place").selectOption(place);
      await until(async () => (await view.locator("#stage").getAttribute("class")).includes(`at-${place}`), place);
      const first = await box(view, ".item:nth-child(1)");
      const second = await box(view, ".item:nth-child(2)");
      if (layout === "row") assert.ok(second.left >= first.right - 1, `side by side: ${JSON.stringify([first, second])}`);
      else assert.ok(second.top >= first.bottom - 1, `stacked: ${JSON.stringify([first, second])}`);
      inside(await box(view, "#list"), `${layout} at ${size} at ${place}`);
    }
  });

  await step("counter: the counts survive a reload, a new overlay and a restart of dorivo", async () => {
    const before = await view.locator(".item .value").allTextContents();
    await dock.reload();
    await view.close();
    view = await open(obs.context, tools.counter.viewUrl, SHEET);
    await until(async () => JSON.stringify(await view.locator(".item .value").allTextContents()) === JSON.stringify(before),
                "the counts on a new overlay");
    await dorivo.restart(() => sleep(300));
    await dockLinked(dock);
    await viewLinked(view);
    await press("counter", "inc1");
    await until(async () => (await view.locator(".item .value").first().textContent()) === String(Number(before[0]) + 1),
                "counting on after the restart", 15000);
    await dock.close();
    await view.close();
  });

  await step("counter: counts made by hotkeys while no dock was open are kept when the dock opens", async () => {
    view = await open(obs.context, tools.counter.viewUrl, SHEET);
    await viewLinked(view);
    const first = Number(await view.locator(".item .value").first().textContent());
    await press("counter", "inc1");
    await press("counter", "inc1");
    await until(async () => (await view.locator(".item .value").first().textContent()) === String(first + 2),
                "the overlay counting alone");
    dock = await open(obs.context, tools.counter.httpUrl, NARROW);
    await dockLinked(dock);
    await until(async () => (await dock.locator(".row .valueField").first().inputValue()) === String(first + 2),
                "the dock taking the overlay's newer counts");
    await sleep(800);
    assert.equal(await view.locator(".item .value").first().textContent(), String(first + 2), "and the overlay keeps them");
    await dock.close();
    await view.close();
  });

  // --- The caption ---

  await step("caption: prepared lines by button and hotkey, shown with a way in and out", async () => {
    dock = await open(obs.context, tools.caption.httpUrl, WIDE);
    view = await open(obs.context, tools.caption.viewUrl, SHEET);
    await Promise.all([dockLinked(dock), viewLinked(view)]);
    const showing = () => view.locator("#stage").getAttribute("data-showing");
    await dock.locator("#addLine").click();
    await dock.locator("#lines li:nth-child(3) input").fill("配信はあと 10 分で終わります");
    await dock.locator("#lines li:nth-child(1) .go").click();
    await until(async () => (await showing()) === "ただいま休憩中", "the first line");
    // [action, the line showing afterwards ("" = nothing)]
    const cases = [["next", "次はボス戦"], ["next", "配信はあと 10 分で終わります"], ["next", "ただいま休憩中"],
                   ["prev", "配信はあと 10 分で終わります"], ["toggle", ""], ["toggle", "配信はあと 10 分で終わります"],
                   ["hide", ""], ["next", "ただいま休憩中"]];
    for (const [action, line] of cases) {
      await press("caption", action);
      await until(async () => (await showing()) === line, `${action} shows "${line}"`);
      assert.equal(await view.locator("#words").isVisible(), line !== "");
    }
    // The change is animated: the plate moves while the next line comes in.
    await press("caption", "next");
    await until(() => view.locator("#plate").evaluate((el) => el.getAnimations().length > 0), "a way out and in");
    await until(async () => (await showing()) === "次はボス戦", "the next line");
    assert.equal(await dock.locator("#onAir").getAttribute("data-on"), "true");
  });

  await step("caption: a line typed and shown at once", async () => {
    await dock.locator("#nowText").fill("今日はありがとう！");
    await dock.locator("#nowShow").click();
    await until(async () => (await view.locator("#stage").getAttribute("data-showing")) === "今日はありがとう！", "typed");
    await dock.locator("#nowKeep").click();
    assert.equal(await dock.locator("#lines li").count(), 4, "kept as a prepared line");
  });

  await step("caption: long lines wrap and stay inside the sheet in every form and place", async () => {
    const long = "【お知らせ】".concat("次の配信は土曜日の夜九時からです。みんなで一緒にボスを倒しましょう！".repeat(4));
    await dock.locator("#nowText").fill(long);
    await dock.locator("#nowShow").click();
    await until(async () => (await view.locator("#stage").getAttribute("data-showing")) === long, "the long line");
    // [form, place, size]
    const cases = [["styleThird", "bottom-left", "56"], ["styleThird", "top-right", "160"], ["styleThird", "bottom", "120"],
                   ["styleBanner", "bottom", "56"], ["styleBanner", "top", "160"]];
    for (const [form, place, size] of cases) {
      await dock.locator(`#${form}`).click();
      await dock.locator("#place").selectOption(place);
      await setValue(dock, "#size", size);
      await until(async () => (await view.locator("#stage").getAttribute("class")).includes(`at-${place}`), place);
      await until(() => view.locator("#plate").evaluate((el) => el.getAnimations().length === 0), "settled");
      const plate = await box(view, "#plate");
      inside(plate, `${form} ${place} ${size}`);
      const lines = await view.locator("#words").evaluate((el) => Math.round(el.getBoundingClientRect().height /
                                                                             parseFloat(getComputedStyle(el).lineHeight)));
      assert.ok(lines >= 2, `${form} ${place} ${size}: wrapped (${lines} lines)`);
      if (form === "styleBanner") assert.ok(plate.right - plate.left >= SHEET.width - 2, "a banner spans the width");
    }
    assert.ok(await fitsWidth(dock));
  });

  await step("caption: the lines and the line on screen survive a reload and a new overlay", async () => {
    await press("caption", "next");
    const line = await until(async () => {
      const s = await view.locator("#stage").getAttribute("data-showing");
      return s && s.length < 40 ? s : "";
    }, "a prepared line");
    await dock.reload();
    await view.close();
    view = await open(obs.context, tools.caption.viewUrl, SHEET);
    await until(async () => (await view.locator("#stage").getAttribute("data-showing")) === line, "the same line");
    assert.equal(await dock.locator("#lines li").count(), 4);
  });

  await step("every dock at 320 and 420 px: nothing wider than the dock, no label cut off", async () => {
    for (const id of ["timer", "counter", "caption"]) {
      for (const viewport of [NARROW, WIDE]) {
        const page = await open(obs.context, tools[id].httpUrl, viewport);
        await dockLinked(page);
        assert.ok(await fitsWidth(page), `${id} at ${viewport.width}`);
        const cut = await page.evaluate(() => [...document.querySelectorAll("button, label, h2, .note")]
          .filter((el) => el.offsetParent && el.scrollWidth > el.clientWidth + 1)
          .map((el) => el.id || el.textContent.trim()));
        assert.deepEqual(cut, [], `${id} at ${viewport.width}: texts wider than their boxes`);
        await page.close();
      }
    }
  });

  await step("no console error or policy violation, and no request off the tools' origins", () => {
    assert.deepEqual(unexpected(obs.problems, [
      { text: /net::ERR_(CONNECTION_(REFUSED|RESET|CLOSED)|EMPTY_RESPONSE|FAILED)/, url: /\/__vaskel\/(events|channel)$/ },
    ]), []);
    const own = ["timer", "counter", "caption"].map((id) => `http://${dorivo.toolHost(id)}/`);
    assert.deepEqual(obs.requests.filter((url) => !own.some((origin) => url.startsWith(origin))), []);
  });

  await obs.context.close();
});
