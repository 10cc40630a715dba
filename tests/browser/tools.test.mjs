// The bundled tools (pen and timer) in Chromium against the built dorivo and its staged tools
// folder: every page loads clean under its policy; the OBS road from the dock address through the
// start page; hotkey actions reaching the open pages; pen strokes from the dock and from the iPad
// (over the LAN listener) reaching the overlay; the timer's overlay agreeing with its dock; and
// pages coming back after a reload or a restart of dorivo with the state the dock holds.
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/tools.test.mjs   (or run.sh)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { distFolder, startDorivo, startRelay, stopRelay, chain, until, sleep, request } from "./harness.mjs";
import { launchChromium, device, unexpected, ink, isColour, dragMouse, dragTouch, untilInk } from "./pages.mjs";

const dist = distFolder();
let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// The sizes the pages live at: a narrow OBS dock, a 16:9 browser source, an iPad in landscape.
const DOCK = { width: 360, height: 640 };
const VIEW = { width: 960, height: 540 };
const IPAD = { viewport: { width: 1180, height: 820 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };

async function open(context, url, viewport) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(url);
  return page;
}

// Waits for a page's own event stream to be open: the dock's status line, the overlay's marker.
const dockLinked = (page) => until(async () => (await page.locator("#linkState").getAttribute("data-on")) === "true",
                                   "the dock's stream");
const viewLinked = (page) => until(async () => (await page.locator("body").getAttribute("data-stream")) === "open",
                                   "the overlay's stream");
const press = async (dorivo, tool, action) => {
  const answer = await dorivo.api("POST", "/api/test/press", { tool, action });
  assert.equal(answer.status, 200, `${tool}/${action}: ${answer.body}`);
};

test("the bundled tools with the built dorivo in Chromium", async (t) => {
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const step = chain(t);
  const obs = await device(browser);
  let tools = {};

  await step("the state document lists both tools with their pages, instructions and actions", async () => {
    const state = (await dorivo.api("GET", "/api/state")).json;
    tools = Object.fromEntries(state.tools.map((tool) => [tool.id, tool]));
    // The counter and the caption have a test file of their own.
    assert.deepEqual(Object.keys(tools), ["caption", "counter", "pen", "timer"]);
    const expected = { pen: ["clear", "undo", "toggle", "redo", "pen", "fade", "hl", "laser", "eraser", "colour"],
                       timer: ["startpause", "reset", "addminute", "subminute", "toggle", "go1", "go3", "go5", "go10", "go15", "go30", "go60"] };
    for (const [id, actions] of Object.entries(expected)) {
      const tool = tools[id];
      assert.equal(tool.enabled, true);
      assert.deepEqual(tool.actions.map((a) => a.id), actions);
      for (const action of tool.actions) assert.match(action.name, /[\u3040-\u30ff\u4e00-\u9fff]/, "a Japanese name");
      // The instructions say where each address goes in OBS.
      const howto = tool.howto.join("\n");
      for (const words of [/カスタムブラウザドック/, /ブラウザソース/, /1920/, /1080/]) assert.match(howto, words, id);
      assert.equal(tool.httpUrl, `http://${dorivo.toolHost(id)}/dock.html`);
      assert.equal(tool.viewUrl, `http://${dorivo.toolHost(id)}/view.html`);
    }
  });

  await step("every page of every bundled tool answers with a policy that allows only its own origin", async () => {
    const pages = ["/dock.html", "/view.html", "/dock.js", "/view.js"];
    const own = { pen: ["/ipad.html", "/ipad.js", "/drawing.js"], timer: ["/timer-core.js", "/chime.js"],
                  counter: ["/counter-core.js"], caption: ["/caption-core.js"] };
    for (const id of ["pen", "timer", "counter", "caption"]) {
      for (const page of [...pages, ...own[id]]) {
        const answer = await request({ port: dorivo.port, host: dorivo.toolHost(id), path: page });
        assert.equal(answer.status, 200, `${id}${page}`);
        const policy = answer.headers["content-security-policy"] || "";
        for (const part of ["default-src 'self'", "script-src 'self'", "style-src 'self'", "connect-src 'self'",
                            "object-src 'none'", "base-uri 'none'"]) {
          assert.ok(policy.includes(part), `${id}${page}: ${part} in ${policy}`);
        }
        assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval|\*|https?:/, `${id}${page}`);
        if (page.endsWith(".html")) {
          // No inline script or style: the policy would refuse it.
          assert.doesNotMatch(answer.body, /<script>|<script [^>]*>[^<\s]|<style|\sstyle=|\son[a-z]+=/i, `${id}${page}`);
          assert.match(answer.body, /<html lang="ja">/, `${id}${page}`);
        }
      }
    }
  });

  // [the fragment after "#", why it must not open]
  const crafted = () => {
    const host = dorivo.toolHost("pen");
    return [
      [`evil.example:80/dock.html`, "another host"],
      [`pen-${dorivo.key}.localhost.evil.example:${dorivo.port}/dock.html`, "a host that only begins like the tool's"],
      [`${host}@evil.example/dock.html`, "credentials in front of another host"],
      [`app-${dorivo.key}.localhost:${dorivo.port}/`, "the settings origin"],
      [`${host}//evil.example/x`, "a path that names another host"],
      [`${host}/dock.html"><script>alert(1)</script>`, "markup in the path"],
      [`${host.replace(/:\d+$/, ":80")}/dock.html`, "a port below 1024"],
      [`PEN-${dorivo.key.toUpperCase()}.localhost:${dorivo.port}/dock.html`, "upper case"],
    ];
  };

  await step("the OBS road: the dock address opens the start page, which opens each dock page", async () => {
    for (const id of ["pen", "timer"]) {
      assert.match(tools[id].dockUrl, /^file:\/\/\/.*\/start\/start\.html#/);
      assert.equal(tools[id].dockUrl.split("#")[1], `${dorivo.toolHost(id)}/dock.html`);
      const page = await open(obs.context, tools[id].dockUrl, DOCK);
      await page.waitForURL(tools[id].httpUrl);
      await dockLinked(page);
      await page.close();
    }
  });

  await step("a crafted fragment is refused by the start page and opens nothing", async () => {
    const startPage = tools.pen.dockUrl.split("#")[0];
    const page = await obs.context.newPage();
    for (const [fragment, why] of crafted()) {
      const before = obs.requests.length;
      await page.goto(`${startPage}#${fragment}`);
      await until(async () => page.locator("#refused").isVisible(), `${why}: the refusal`);
      await sleep(200);
      assert.ok(page.url().startsWith(`${startPage}#`), `${why}: still on the start page, at ${page.url()}`);
      assert.deepEqual(obs.requests.slice(before).filter((url) => !url.startsWith("file:")), [], why);
    }
    await page.close();
  });

  let penDock, penView, timerDock, timerView;
  const at = (fx, fy) => [fx, fy];
  const RED = "#ff3b30";

  await step("every page of both tools loads without a console error or a policy violation", async () => {
    penDock = await open(obs.context, tools.pen.httpUrl, DOCK);
    penView = await open(obs.context, tools.pen.viewUrl, VIEW);
    timerDock = await open(obs.context, tools.timer.httpUrl, DOCK);
    timerView = await open(obs.context, tools.timer.viewUrl, VIEW);
    await Promise.all([dockLinked(penDock), dockLinked(timerDock), viewLinked(penView), viewLinked(timerView)]);
    // The overlay is transparent all over; the dock's stylesheet and script are in force.
    for (const view of [penView, timerView]) {
      assert.deepEqual(await view.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor,
                                                  getComputedStyle(document.body).backgroundColor]),
                       ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    }
    assert.equal((await ink(penView)).inked, 0, "nothing drawn yet");
    assert.equal(await penDock.locator(".swatch").count(), 8);
    assert.equal(await penDock.locator("#paper").evaluate((c) => getComputedStyle(c).touchAction), "none");
    // The overlay's address is the start page's overlay form, which waits for Dorivo.
    const waiting = (url) => `${pathToFileURL(path.join(dist, "start", "start.html")).href}?view#${url.slice("http://".length)}`;
    await until(async () => (await penDock.locator("#viewAddress").inputValue()) === waiting(tools.pen.viewUrl),
                "the pen dock's overlay address in its waiting form");
    assert.equal(await timerDock.locator("#viewAddress").inputValue(), waiting(tools.timer.viewUrl));
    assert.deepEqual(unexpected(obs.problems), []);
  });

  await step("a stroke drawn on the pen's dock appears on the overlay where it was drawn", async () => {
    await penDock.locator('.swatch[data-colour="#ff3b30"]').click();
    await dragMouse(penDock, "#paper", at(0.2, 0.3), at(0.8, 0.3));
    const seen = await untilInk(penView, [at(0.5, 0.3)], true, "the stroke on the overlay");
    assert.ok(isColour(seen.at[0], RED), `red on the overlay: ${seen.at[0]}`);
    const elsewhere = await ink(penView, [at(0.5, 0.7), at(0.1, 0.3), at(0.9, 0.3)]);
    assert.deepEqual(elsewhere.at.map((rgba) => rgba[3]), [0, 0, 0], "ink only along the stroke");
    // The dock shows the same stroke at the same place of its smaller sheet.
    assert.ok(isColour((await ink(penDock, [at(0.5, 0.3)])).at[0], RED));
  });

  await step("pen hotkeys: undo, toggle and clear reach the dock and the overlay", async () => {
    await penDock.locator('.swatch[data-colour="#0a84ff"]').click();
    await dragMouse(penDock, "#paper", at(0.2, 0.6), at(0.8, 0.6));
    await untilInk(penView, [at(0.5, 0.6), at(0.5, 0.3)], true, "both strokes on the overlay");

    await press(dorivo, "pen", "undo");
    for (const page of [penView, penDock]) {
      await untilInk(page, [at(0.5, 0.6)], false, "the last stroke undone");
      assert.equal((await ink(page, [at(0.5, 0.3)])).at[0][3] > 0, true, "the first stroke stays");
    }

    await press(dorivo, "pen", "toggle");
    await until(async () => penView.locator("#paper").evaluate((c) => getComputedStyle(c).opacity === "0"),
                "the overlay hidden");
    assert.equal(await penDock.locator("#show").getAttribute("aria-pressed"), "false");
    await press(dorivo, "pen", "toggle");
    await until(async () => penView.locator("#paper").evaluate((c) => getComputedStyle(c).opacity === "1"),
                "the overlay shown again");

    await press(dorivo, "pen", "clear");
    for (const page of [penView, penDock]) {
      await until(async () => (await ink(page)).inked === 0, "everything cleared");
    }
  });

  await step("a reloaded overlay gets the whole drawing from the dock", async () => {
    await penDock.locator('.swatch[data-colour="#34c759"]').click();
    await dragMouse(penDock, "#paper", at(0.1, 0.1), at(0.9, 0.9));
    await untilInk(penView, [at(0.5, 0.5)], true, "the stroke before the reload");
    await penView.reload();
    const seen = await untilInk(penView, [at(0.3, 0.3), at(0.5, 0.5), at(0.7, 0.7)], true, "the stroke after the reload");
    assert.ok(seen.at.every((rgba) => isColour(rgba, "#34c759")), JSON.stringify(seen.at));
  });

  await step("a drawing far over one message's size reaches a new overlay whole, in several messages", async () => {
    // 240 strokes of 300 points: about a megabyte of JSON, kept by the dock as after a long stream.
    const strokes = [];
    for (let i = 0; i < 240; i++) {
      const p = [];
      const y = 40 + i * 4;
      for (let k = 0; k < 300; k++) p.push(100 + k * 5.7, y + (k % 2) * 0.5, 3);
      strokes.push({ id: `old-${i}`, c: i % 2 ? "#ff9500" : "#bf5af2", w: 3, e: 0, p });
    }
    await penView.close();
    await penDock.evaluate((drawing) => sessionStorage.setItem("pen.drawing", JSON.stringify(drawing)),
                           { visible: true, strokes });
    await penDock.reload();
    await dockLinked(penDock);
    const posts = [];
    const watch = (request) => {
      if (request.url().endsWith("/__vaskel/channel")) posts.push(request.postData().length);
    };
    obs.context.on("request", watch);
    penView = await open(obs.context, tools.pen.viewUrl, VIEW);
    // The first and the last stroke, and the far ends of a stroke in the middle.
    const ends = [at(110 / 1920, 40 / 1080), at(1800 / 1920, (40 + 239 * 4) / 1080),
                  at(105 / 1920, (40 + 120 * 4) / 1080), at(1800 / 1920, (40 + 120 * 4) / 1080)];
    await untilInk(penView, ends, true, "the whole drawing on the new overlay");
    obs.context.off("request", watch);
    const big = posts.filter((length) => length > 30000);
    assert.ok(big.length >= 15, `the drawing went out in many messages: ${posts}`);
    assert.ok(posts.every((length) => length <= 65536), `every message under the channel's limit: ${posts}`);
    assert.deepEqual(unexpected(obs.problems), []);
    await press(dorivo, "pen", "clear");
    await until(async () => (await ink(penView)).inked === 0, "cleared");
  });

  const timerText = (page) => page.locator("#time").textContent();
  // The two pages' texts at one moment: read the dock, the overlay, the dock again, and judge
  // only when the dock did not change in between.
  async function agreed() {
    for (let i = 0; i < 20; i++) {
      const a = await timerText(timerDock);
      const b = await timerText(timerView);
      const c = await timerText(timerDock);
      if (a === c) {
        assert.equal(b, a, "the overlay shows the dock's second");
        return a;
      }
    }
    throw new Error("the dock's time never held still");
  }
  const seconds = (text) => text.split(":").reduce((sum, part) => sum * 60 + Number(part), 0);

  await step("the timer's overlay shows the dock's time, and the hotkeys run it", async () => {
    await timerDock.locator("#presets button", { hasText: "3分" }).click();
    await until(async () => (await timerText(timerView)) === "03:00", "the overlay taking the set time");
    await press(dorivo, "timer", "startpause");
    await until(async () => (await timerText(timerView)) === "02:59", "the overlay counting down");
    await agreed();
    await press(dorivo, "timer", "addminute");
    await until(async () => seconds(await timerText(timerView)) > 215, "a minute added on the overlay");
    assert.ok(seconds(await agreed()) > 215);
    await press(dorivo, "timer", "startpause");
    await until(async () => (await timerView.locator("#time").getAttribute("data-state")) === "stopped", "paused");
    const paused = await agreed();
    await sleep(1300);
    assert.equal(await agreed(), paused, "a paused timer stands still");
    await press(dorivo, "timer", "reset");
    await until(async () => (await timerText(timerView)) === "03:00", "reset on the overlay");
    assert.equal(await timerText(timerDock), "03:00");
  });

  await step("the timer's look and a running count survive a reload of the overlay", async () => {
    await timerDock.locator("#colour").evaluate((input) => {
      input.value = "#ffd60a";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await timerDock.locator("#place").selectOption("bottom-right");
    await press(dorivo, "timer", "startpause");
    await until(async () => (await timerText(timerView)) !== "03:00", "running");
    await timerView.reload();
    await until(async () => (await timerView.locator("#time").getAttribute("data-state")) === "running",
                "the reloaded overlay running");
    await agreed();
    const look = await timerView.locator("#time").evaluate((el) => {
      const box = el.getBoundingClientRect();
      return { colour: getComputedStyle(el).color, right: box.right, bottom: box.bottom };
    });
    assert.equal(look.colour, "rgb(255, 214, 10)");
    assert.ok(look.right > VIEW.width * 0.8 && look.bottom > VIEW.height * 0.8, JSON.stringify(look));
    await press(dorivo, "timer", "reset");
  });

  await step("a countdown ends with its message and stays there, flashing", async () => {
    await timerDock.locator("#minutes").fill("0");
    await timerDock.locator("#seconds").fill("2");
    await timerDock.locator("#set").click();
    await until(async () => (await timerText(timerView)) === "00:02", "the overlay taking two seconds");
    await press(dorivo, "timer", "startpause");
    await until(async () => (await timerText(timerView)) === "終了！", "the end", 6000);
    assert.equal(await timerView.locator("#time").evaluate((el) => el.classList.contains("flash")), true);
    await sleep(1200);
    assert.equal(await agreed(), "終了！", "no count below zero");
    await press(dorivo, "timer", "addminute");
    await until(async () => /^00:5\d|^01:00$/.test(await timerText(timerView)), "a minute more runs on");
    await press(dorivo, "timer", "reset");
  });

  await step("no console error or policy violation in the pages so far, and no request off their origins", () => {
    assert.deepEqual(unexpected(obs.problems), []);
    const own = [`http://${dorivo.toolHost("pen")}/`, `http://${dorivo.toolHost("timer")}/`, "file:///"];
    assert.deepEqual(obs.requests.filter((url) => !own.some((origin) => url.startsWith(origin))), []);
  });

  await step("after dorivo restarts, the pages reconnect by themselves and answer hotkeys again", async () => {
    await dragMouse(penDock, "#paper", at(0.1, 0.1), at(0.9, 0.9));
    await untilInk(penView, [at(0.5, 0.5)], true, "a stroke before the restart");
    const before = obs.problems.length;
    await dorivo.restart(() => sleep(500));
    // The library tries again every second or so while nothing answers.
    for (const page of [penDock, timerDock]) {
      await until(async () => (await page.locator("#linkState").getAttribute("data-on")) === "true", "a dock back", 20000);
    }
    for (const page of [penView, timerView]) {
      await until(async () => (await page.locator("body").getAttribute("data-stream")) === "open", "an overlay back", 20000);
    }
    await press(dorivo, "timer", "startpause");
    await until(async () => (await timerText(timerView)) === "00:01", "the overlay counting after the restart");
    await press(dorivo, "timer", "reset");
    // The pen's drawing is still there, and the overlay still follows the dock.
    await untilInk(penView, [at(0.5, 0.5)], true, "the drawing after the restart");
    await press(dorivo, "pen", "clear");
    await until(async () => (await ink(penView)).inked === 0, "cleared after the restart");
    // While dorivo was away the streams failed to connect; nothing else went wrong.
    assert.deepEqual(unexpected(obs.problems.slice(before), [
      { text: /net::ERR_(CONNECTION_(REFUSED|RESET|CLOSED)|EMPTY_RESPONSE)/, url: /\/__vaskel\/(events|channel)$/ },
    ]), []);
  });

  await step("a tool switched off and on again: its pages reopen their streams after the refusals", async () => {
    const before = obs.problems.length;
    assert.equal((await dorivo.api("POST", "/api/tools/timer", { enabled: false })).status, 200);
    await until(async () => (await timerView.locator("body").getAttribute("data-stream")) === "closed", "the stream cut");
    // The pages keep trying while the tool is off (404), and connect once it is on again.
    await sleep(7000);
    assert.equal((await dorivo.api("POST", "/api/tools/timer", { enabled: true })).status, 200);
    await until(async () => (await timerView.locator("body").getAttribute("data-stream")) === "open",
                "the overlay's stream back", 25000);
    await until(async () => (await timerDock.locator("#linkState").getAttribute("data-on")) === "true",
                "the dock's stream back", 25000);
    await press(dorivo, "timer", "addminute");
    await until(async () => (await timerText(timerView)) === "01:02", "a hotkey after the tool came back");
    await press(dorivo, "timer", "reset");
    const refused = { text: /status of 404|net::ERR_/, url: /\/__vaskel\/(events|channel)$/ };
    assert.deepEqual(unexpected(obs.problems.slice(before), [refused]), []);
  });

  let ipad, ipadPage, relay;
  let sinceIpad = 0;  // the problems before were judged by the steps before

  await step("the pen's iPad page pairs over the LAN listener and sees the dock", async () => {
    sinceIpad = obs.problems.length;
    relay = await startRelay(dorivo, "pen");
    ipad = await device(browser, IPAD);
    ipadPage = await open(ipad.context, relay.url);
    await ipadPage.locator("#code").fill(relay.code);
    await ipadPage.locator("#send").click();
    await ipadPage.waitForURL(`http://127.0.0.1:${relay.port}/ipad.html`);
    await until(async () => (await ipadPage.locator("body").getAttribute("data-dock")) === "open", "the iPad seeing the dock");
    await until(async () => (await penDock.locator("#ipadState").isVisible()), "the dock seeing the iPad");
    // Large controls for fingers, and a page that neither scrolls nor zooms.
    for (const selector of [".swatch", ".width", "#undo", "#clear"]) {
      const box = await ipadPage.locator(selector).first().boundingBox();
      assert.ok(box.width >= 44 && box.height >= 44, `${selector}: ${JSON.stringify(box)}`);
    }
    assert.deepEqual(await ipadPage.evaluate(() => [getComputedStyle(document.body).touchAction,
                                                     getComputedStyle(document.getElementById("paper")).touchAction,
                                                     document.documentElement.scrollHeight <= innerHeight]),
                     ["none", "none", true]);
  });

  await step("a finger's stroke on the iPad appears on the dock and on the overlay", async () => {
    await ipadPage.locator('.swatch[data-colour="#ffd60a"]').click();
    await dragTouch(ipadPage, "#paper", at(0.25, 0.75), at(0.75, 0.75));
    for (const page of [penView, penDock, ipadPage]) {
      const seen = await untilInk(page, [at(0.5, 0.75)], true, `the iPad's stroke on ${page.url()}`);
      assert.ok(isColour(seen.at[0], "#ffd60a"), `${page.url()}: ${seen.at[0]}`);
      assert.equal((await ink(page, [at(0.5, 0.25)])).at[0][3], 0, `${page.url()}: nowhere else`);
    }
  });

  await step("the dock's strokes reach the iPad, and the iPad's undo is the dock's to carry out", async () => {
    await dragMouse(penDock, "#paper", at(0.2, 0.2), at(0.8, 0.2));
    await untilInk(ipadPage, [at(0.5, 0.2)], true, "the dock's stroke on the iPad");
    await ipadPage.locator("#undo").click();
    for (const page of [ipadPage, penDock, penView]) await untilInk(page, [at(0.5, 0.2)], false, "undone everywhere");
    for (const page of [ipadPage, penDock, penView]) assert.ok((await ink(page, [at(0.5, 0.75)])).at[0][3] > 0);
  });

  await step("a reloaded iPad page gets the whole drawing from the dock", async () => {
    await ipadPage.reload();
    await until(async () => (await ipadPage.locator("body").getAttribute("data-dock")) === "open", "the iPad back");
    await untilInk(ipadPage, [at(0.5, 0.75)], true, "the drawing on the reloaded iPad page");
  });

  await step("clearing on the iPad takes two taps and clears every page", async () => {
    await ipadPage.locator("#clear").click();
    await sleep(300);
    assert.ok((await ink(penView, [at(0.5, 0.75)])).at[0][3] > 0, "one tap clears nothing");
    await ipadPage.locator("#clear").click();
    for (const page of [ipadPage, penDock, penView]) await until(async () => (await ink(page)).inked === 0, "cleared");
  });

  await step("no console error or policy violation on the iPad or in OBS", async () => {
    // The pairing page has no icon: before pairing, the browser's own request for one is refused.
    assert.deepEqual(unexpected(ipad.problems, [{ text: /^Failed to load resource: .* 401 /, url: /\/favicon\.ico$/ }]), []);
    assert.deepEqual(unexpected(obs.problems.slice(sinceIpad)), []);
    assert.deepEqual(ipad.requests.filter((url) => !url.startsWith(`http://127.0.0.1:${relay.port}/`)), []);
    await stopRelay(dorivo);
  });

  await step("with no dock page open, an overlay carries out the hotkeys itself", async () => {
    // A fresh overlay shows what the dock last set (Dorivo keeps it): five minutes, waiting.
    await timerDock.locator("#presets button", { hasText: /^5分$/ }).click();
    await until(async () => JSON.parse((await request({ port: dorivo.port, host: dorivo.toolHost("timer"),
                                                        path: "/__vaskel/store/state" })).body)?.total === 300000,
                "five minutes kept by Dorivo");
    await timerDock.close();
    await penDock.close();
    const alone = await device(browser);
    const timer = await open(alone.context, tools.timer.viewUrl, VIEW);
    const pen = await open(alone.context, tools.pen.viewUrl, VIEW);
    await viewLinked(timer);
    await viewLinked(pen);
    await sleep(1000);  // its question went unanswered
    await press(dorivo, "timer", "startpause");
    await until(async () => (await timerText(timer)) === "04:59", "the lone overlay counting");
    await press(dorivo, "timer", "addminute");
    await until(async () => /^05:5\d$/.test(await timerText(timer)), "a minute added");
    await press(dorivo, "timer", "reset");
    await until(async () => (await timerText(timer)) === "05:00", "reset");
    await press(dorivo, "pen", "toggle");
    await until(async () => pen.locator("#paper").evaluate((c) => getComputedStyle(c).opacity === "0"), "hidden");
    assert.deepEqual(unexpected(alone.problems), []);
    await alone.context.close();
  });

  await ipad?.context.close();
  await obs.context.close();
  assert.equal(await dorivo.stop(), 0, "dorivo ends cleanly on SIGTERM");
});
