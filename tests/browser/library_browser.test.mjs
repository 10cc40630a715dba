// The page library in the browsers, against the built dorivo: the connection states a streamer
// meets with a dock at 320 px (Dorivo stopped, tool switched off, a fifth page of one tool, a key
// made new) and what the dock says in each, in Chromium and in WebKit; the old address opened
// afresh; the iPad page after its session ends, back to the pairing page, and the pairing page
// going straight on for a browser that is still paired. Screenshots of the states go to
// $DORIVO_SHOTS (default: a temporary folder) for a person to look at.
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/library_browser.test.mjs   (or run.sh)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { distFolder, startDorivo, startRelay, stopRelay, chain, until, request, openStream, root, sleep } from "./harness.mjs";
import { launchChromium, device, unexpected, dragTouch } from "./pages.mjs";
import { startWebKit, webkitMissing } from "./webdriver.mjs";

const dist = distFolder();
const shots = process.env.DORIVO_SHOTS || mkdtempSync(path.join(os.tmpdir(), "dorivo-states-"));
mkdirSync(shots, { recursive: true });
const DOCK = { width: 320, height: 600 };
const IPAD = { viewport: { width: 1180, height: 820 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

const linkOf = (page) => page.locator("#linkState").evaluate((el) => ({ state: el.dataset.state, on: el.dataset.on,
                                                                          text: el.textContent }));
const untilState = (page, state, what, ms = 10000) =>
  until(async () => ((await linkOf(page)).state === state ? linkOf(page) : null), what, ms);

// What the dock says in each state (the sentence tells the streamer what to do).
const SAYS = {
  open: /^Dorivo とつながっています$/,
  waiting: /Dorivo を待っています/,
  off: /切ってあります[\s\S]*設定の窓の「道具」で入れる/,
  busy: /開きすぎ[\s\S]*閉じて/,
  outdated: /古くなりました[\s\S]*「道具」で住所をコピーし直して/,
};
// What the browser reports while a dock waits or is refused: the stream's answers, nothing else.
const REFUSED = { text: /status of (403|404|503)|net::ERR_(CONNECTION_(REFUSED|RESET|CLOSED)|EMPTY_RESPONSE)/,
                  url: /\/__vaskel\/(events|channel)$/ };

test("the connection states of a dock in Chromium, at 320 px", async (t) => {
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const step = chain(t);
  const obs = await device(browser);
  const docks = {};
  const open = async (tool, page = "/dock.html") => {
    const tab = await obs.context.newPage();
    await tab.setViewportSize(DOCK);
    await tab.goto(`http://${dorivo.toolHost(tool)}${page}`);
    return tab;
  };
  const shoot = (page, name) => page.screenshot({ path: path.join(shots, `${name}.png`) });

  await step("both docks load the library from their own origin and connect", async () => {
    for (const tool of ["pen", "timer"]) {
      docks[tool] = await open(tool);
      const link = await untilState(docks[tool], "open", `the ${tool} dock`);
      assert.match(link.text, SAYS.open);
      assert.equal(link.on, "true");
    }
    const library = await request({ port: dorivo.port, host: dorivo.toolHost("pen"), path: "/__vaskel/lib/v1/dorivo.js" });
    assert.equal(library.status, 200);
    assert.equal(library.headers["content-type"], "text/javascript; charset=utf-8");
    assert.equal(library.headers["x-content-type-options"], "nosniff");
    await shoot(docks.pen, "pen-dock-open");
  });

  // [state, what brings it about, what ends it]
  const table = [
    ["waiting", "Dorivo stopped", async (whileDown) => dorivo.restart(whileDown)],
    ["off", "the tool switched off", async (meanwhile) => {
      assert.equal((await dorivo.api("POST", "/api/tools/pen", { enabled: false })).status, 200);
      await meanwhile();
      assert.equal((await dorivo.api("POST", "/api/tools/pen", { enabled: true })).status, 200);
    }],
  ];
  for (const [state, cause, bring] of table) {
    await step(`${cause}: the docks say so, and connect again by themselves once it is over`, async () => {
      const before = obs.problems.length;
      let reconnectedIn = 0;
      await bring(async () => {
        const link = await untilState(docks.pen, state, `${state} on the pen's dock`);
        assert.match(link.text, SAYS[state]);
        assert.equal(link.on, "false");
        await shoot(docks.pen, `pen-dock-${state}`);
        if (state === "waiting") await shoot(docks.timer, "timer-dock-waiting");
      });
      const back = Date.now();
      await untilState(docks.pen, "open", `the pen's dock back after ${cause}`, 15000);
      reconnectedIn = Date.now() - back;
      assert.ok(reconnectedIn < 4000, `back within a few seconds, not the old 5 s and more (${reconnectedIn} ms)`);
      await untilState(docks.timer, "open", "the timer's dock back", 15000);
      assert.deepEqual(unexpected(obs.problems.slice(before), [REFUSED]), []);
    });
  }

  await step("every bundled dock shows a state to act on where it is seen, without scrolling", async () => {
    // The docks are taller than a dock panel and their status line is at the very end: the
    // sentence must float into view, not wait below the fold while the dock silently does nothing.
    const tools = ["pen", "timer", "counter", "caption"];
    for (const tool of tools.slice(2)) docks[tool] = await open(tool);
    for (const tool of tools) await untilState(docks[tool], "open", `the ${tool} dock`);
    for (const tool of tools) {
      assert.equal((await dorivo.api("POST", `/api/tools/${tool}`, { enabled: false })).status, 200);
    }
    for (const tool of tools) {
      await untilState(docks[tool], "off", `the ${tool} dock switched off`);
      const seen = await docks[tool].locator("#linkState").evaluate((el) => {
        const box = el.getBoundingClientRect();
        const onTop = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return { top: box.top, bottom: box.bottom, height: innerHeight, onTop: el.contains(onTop) };
      });
      assert.ok(seen.top >= 0 && seen.bottom <= seen.height && seen.onTop,
                `the ${tool} dock's sentence is in view and on top: ${JSON.stringify(seen)}`);
      await shoot(docks[tool], `${tool}-dock-off`);
    }
    for (const tool of tools) {
      assert.equal((await dorivo.api("POST", `/api/tools/${tool}`, { enabled: true })).status, 200);
    }
    for (const tool of tools) await untilState(docks[tool], "open", `the ${tool} dock back`, 15000);
    for (const tool of tools.slice(2)) await docks[tool].close();
  });

  await step("every bundled dock says whether its overlay is open, and notices it go", async () => {
    // A browser source never added, refused or closed shows nothing on stream: the dock says so.
    const viewState = async (dock) => dock.locator("#viewState").evaluate((el) => ({
      shown: !el.hidden && el.getBoundingClientRect().height > 0, on: el.dataset.on, text: el.textContent }));
    const says = (dock, on, what) => until(async () => {
      const seen = await viewState(dock);
      return seen.shown && seen.on === on && seen;
    }, what);
    for (const tool of ["pen", "timer", "counter", "caption"]) {
      const kept = docks[tool] && !docks[tool].isClosed();
      const dock = kept ? docks[tool] : await open(tool);
      const none = await says(dock, "false", `${tool}: no overlay`);
      assert.match(none.text, /配信の画面が開いていません。上の住所を OBS のブラウザソースに貼ってください/);
      // The docks that scroll say it on their preview too, at the top of the dock.
      const badge = tool === "pen" ? null : dock.locator("#noView");
      if (badge) await until(() => badge.isVisible(), `${tool}: the preview says no overlay is open`);
      const overlay = await open(tool, "/view.html");
      assert.match((await says(dock, "true", `${tool}: its overlay open`)).text, /^配信の画面が開いています$/);
      if (badge) await until(async () => !(await badge.isVisible()), `${tool}: the preview's word gone`);
      if (tool === "pen") {
        // The pen's dock must keep its room for the sheet: the address folds to one line whose
        // copy button still copies it.
        const folded = () => dock.locator("#addressBox").evaluate((el) => el.classList.contains("folded") &&
                                                                          el.getBoundingClientRect().height < 40);
        await until(folded, "the pen's address folded");
        await dock.evaluate(() => Object.defineProperty(navigator, "clipboard", { value: undefined }));
        await dock.locator("#copyView").click();
        await until(async () => (await dock.locator("#copyView").textContent()) === "コピーしました", "copied while folded");
        await shoot(dock, "pen-dock-overlay-open");
      }
      // Closed: its "bye" tells the dock at once, long before silence would.
      await overlay.close();
      await until(async () => (await viewState(dock)).on === "false", `${tool}: the overlay closed`, 3000);
      if (tool === "pen") {
        await until(() => dock.locator("#viewAddress").evaluate((el) => el.getBoundingClientRect().width > 100),
                    "the pen's address shown again");
      }
      if (!kept) await dock.close();
    }
  });

  await step("a fifth page of one tool says it is one too many, and connects once one closes", async () => {
    const before = obs.problems.length;
    const views = [];
    for (let i = 0; i < 3; i++) {
      views.push(await open("pen", "/view.html"));
      await until(async () => (await views[i].locator("body").getAttribute("data-stream")) === "open", `view ${i + 1}`);
    }
    const fifth = await open("pen");
    const link = await untilState(fifth, "busy", "the fifth page refused");
    assert.match(link.text, SAYS.busy);
    await shoot(fifth, "pen-dock-busy");
    // The other tool is not counted with this one.
    assert.equal((await linkOf(docks.timer)).state, "open");
    await views.pop().close();
    await untilState(fifth, "open", "the fifth page connected once a place was free", 8000);
    for (const view of views) await view.close();
    await fifth.close();
    assert.deepEqual(unexpected(obs.problems.slice(before), [REFUSED]), []);
  });

  await step("a key made new: open docks say their address is outdated; a reload explains it in Japanese", async () => {
    const before = obs.problems.length;
    assert.equal((await dorivo.api("POST", "/api/key/regenerate", {})).status, 200);
    for (const tool of ["pen", "timer"]) {
      const link = await untilState(docks[tool], "outdated", `the ${tool} dock outdated`);
      assert.match(link.text, SAYS.outdated);
    }
    await shoot(docks.pen, "pen-dock-outdated");
    const answer = await docks.pen.reload();
    assert.equal(answer.status(), 403);
    const text = await docks.pen.locator("body").innerText();
    assert.match(text, /この住所では開けません[\s\S]*「道具」で住所をコピーし直して/);
    await shoot(docks.pen, "pen-dock-reloaded-outdated");
    assert.deepEqual(unexpected(obs.problems.slice(before), [
      REFUSED, { text: /status of 403/, url: /\/dock\.html$/ },
    ]), []);
  });

  await obs.context.close();
});

test("the iPad page after its session ends, in Chromium", async (t) => {
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const step = chain(t);
  const ipad = await device(browser, IPAD);
  let page, relay;

  await step("a paired iPad that opens the pairing address again goes straight on to the pen", async () => {
    relay = await startRelay(dorivo, "pen");
    page = await ipad.context.newPage();
    await page.goto(relay.url);
    // The pairing page offers itself as the home-screen shortcut.
    const manifest = await page.evaluate(async () => {
      const link = document.querySelector("link[rel=manifest]");
      return (await fetch(link.href)).json();
    });
    assert.equal(manifest.start_url, "/");
    assert.equal(manifest.display, "standalone");
    await page.locator("#code").fill(relay.code);
    await page.locator("#send").click();
    await page.waitForURL(`http://127.0.0.1:${relay.port}/ipad.html`);
    await until(async () => (await page.locator("#dockState").getAttribute("data-link")) === "open", "the iPad's stream");
    await page.goto(relay.url);
    await page.waitForURL(`http://127.0.0.1:${relay.port}/ipad.html`);
    // The iPad page's own manifest (with the pen's icons) starts at the pairing address too, so a
    // shortcut made from it opens the pairing page once the session is over.
    const own = await page.evaluate(async () => (await fetch(document.querySelector("link[rel=manifest]").href)).json());
    assert.equal(own.start_url, "/");
    assert.equal(own.scope, "/");
  });

  await step("the session ends: the page says so in Japanese while nothing listens, and takes no strokes", async () => {
    await until(async () => (await page.locator("#dockState").getAttribute("data-link")) === "open", "open again");
    await stopRelay(dorivo);
    await until(async () => (await page.locator("#dockState").getAttribute("data-link")) === "ended", "the end noticed");
    assert.match(await page.locator("#dockState").textContent(), /iPad の中継が終わりました[\s\S]*「iPad」で中継を入れ直す/);
    // Where the eye is: on the sheet, over the drawing, and a stroke drawn now would be lost.
    assert.equal(await page.locator("#endedNote").isVisible(), true);
    assert.match(await page.locator("#endedNote").innerText(), /描いても配信には届きません[\s\S]*「iPad」で中継を入れ直す/);
    const painted = await page.evaluate(() => document.body.dataset.painted || "");
    await dragTouch(page, "#paper", [0.1, 0.2], [0.9, 0.3]);
    await sleep(300);
    assert.equal(await page.evaluate(() => document.body.dataset.painted || ""), painted, "a stroke after the end");
    await page.screenshot({ path: path.join(shots, "pen-ipad-ended.png") });
  });

  await step("a new session: the page goes back to the pairing page, which asks for the new code", async () => {
    relay = await startRelay(dorivo, "pen");
    await page.waitForURL(`http://127.0.0.1:${relay.port}/`, { timeout: 15000 });
    await until(async () => /前の iPad の中継は終わりました/.test(await page.locator("#message").textContent()), "the note");
    await page.screenshot({ path: path.join(shots, "pair-again.png") });
    // A reload of the old page's address after the end is the pairing page too, never a bare 401.
    await page.goto(`http://127.0.0.1:${relay.port}/ipad.html`);
    await page.waitForURL(`http://127.0.0.1:${relay.port}/`);
    assert.equal(await page.locator("#code").isVisible(), true);
  });

  await step("nothing went wrong on the iPad but the refusals the end brings", async () => {
    assert.deepEqual(unexpected(ipad.problems, [
      { text: /^Failed to load resource: .* 401 /, url: /\/(favicon\.ico|__vaskel\/relay)$/ },
      { text: /net::ERR_(CONNECTION_(REFUSED|RESET|CLOSED)|EMPTY_RESPONSE)/, url: /\/__vaskel\/relay$/ },
    ]), []);
    await stopRelay(dorivo);
  });
  await ipad.context.close();
});

test("the connection states and the iPad's end in WebKit", { skip: webkitMissing() || false }, async (t) => {
  let webkit;
  try {
    webkit = await startWebKit();
  } catch (error) {
    t.skip(`WebKitWebDriver could not start MiniBrowser: ${error.message}`);
    return;
  }
  t.after(async () => { await webkit.end(); });
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const step = chain(t);
  const state = () => webkit.run("const el = document.getElementById('linkState'); return el && {state: el.dataset.state, text: el.textContent};");
  const untilWebKit = (wanted, what) => until(async () => {
    const seen = await state();
    return seen && seen.state === wanted ? seen : null;
  }, what, 15000);

  await step("the iPad page notices the end of its session and goes back to pairing for the next", async () => {
    let relay = await startRelay(dorivo, "pen");
    await webkit.go(relay.url);
    await until(async () => webkit.run("return !document.getElementById('code').disabled;"), "the pairing form");
    await webkit.type("#code", relay.code);
    await webkit.click("#send");
    const ipadUrl = `http://127.0.0.1:${relay.port}/ipad.html`;
    await until(async () => (await webkit.url()) === ipadUrl, "the iPad page");
    const link = () => webkit.run("return document.getElementById('dockState').dataset.link;");
    await until(async () => (await link()) === "open", "the iPad's stream");
    await stopRelay(dorivo);
    await until(async () => (await link()) === "ended", "the end noticed");
    assert.match(await webkit.text("#dockState"), /iPad の中継が終わりました/);
    relay = await startRelay(dorivo, "pen");
    await until(async () => (await webkit.url()) === `http://127.0.0.1:${relay.port}/`, "back on the pairing page", 15000);
    await until(async () => /前の iPad の中継は終わりました/.test(await webkit.text("#message")), "the note");
    await stopRelay(dorivo);
  });

  // Last: a new key leaves the control API's old address behind.
  await step("the timer's dock connects, then says when Dorivo stops, the tool is off or the address is old", async () => {
    await webkit.go(`http://${dorivo.toolHost("timer")}/dock.html`);
    await untilWebKit("open", "the dock open");
    await dorivo.restart(async () => {
      assert.match((await untilWebKit("waiting", "waiting for Dorivo")).text, SAYS.waiting);
    });
    await untilWebKit("open", "back after the restart");
    assert.equal((await dorivo.api("POST", "/api/tools/timer", { enabled: false })).status, 200);
    assert.match((await untilWebKit("off", "switched off")).text, SAYS.off);
    assert.equal((await dorivo.api("POST", "/api/tools/timer", { enabled: true })).status, 200);
    await untilWebKit("open", "back on");
    // Four other pages of the timer hold every place (node plays them): a fifth waits its turn.
    await webkit.go("about:blank");
    const others = [];
    while (others.length < 4) {
      const other = openStream({ port: dorivo.port, host: dorivo.toolHost("timer"), path: "/__vaskel/events" });
      await other.ready;
      if (other.status === 200) others.push(other);
      else other.close();  // the page that left still held its place for a moment
    }
    await webkit.go(`http://${dorivo.toolHost("timer")}/dock.html`);
    assert.match((await untilWebKit("busy", "one page too many")).text, SAYS.busy);
    for (const other of others) other.close();
    await untilWebKit("open", "a place free again");
    assert.equal((await dorivo.api("POST", "/api/key/regenerate", {})).status, 200);
    assert.match((await untilWebKit("outdated", "outdated")).text, SAYS.outdated);
  });
});

// The README's example tool, taken from the README itself, so what a tool author copies works.
function readmeTool() {
  const readme = readFileSync(path.join(root, "README.md"), "utf8");
  const start = readme.indexOf("A minimal tool with a counter");
  assert.ok(start > 0, "the example in the README");
  const blockAfter = (label) => {
    const at = readme.indexOf(label, start);
    assert.ok(at > 0, `${label} in the README`);
    const match = /```[a-z]*\n([\s\S]*?)```/.exec(readme.slice(at));
    return match[1];
  };
  const manifest = /```json\n([\s\S]*?)```/.exec(readme.slice(start))[1];
  const policy = /Content-Security-Policy: (.*)/.exec(readme)[1];
  return {
    "tool.json": manifest,
    "public/_headers": `/*\n  Content-Security-Policy: ${policy}\n  X-Content-Type-Options: nosniff\n`,
    "public/dock.html": blockAfter("`public/dock.html`"),
    "public/dock.js": blockAfter("`public/dock.js`"),
    "public/view.html": blockAfter("`public/view.html`"),
    "public/view.js": blockAfter("`public/view.js`"),
  };
}

// Starts dorivo with one tool of its own, written from {path in its folder: text}; both are
// ended and removed when the test ends.
async function startWithTool(t, id, files) {
  const tools = mkdtempSync(path.join(os.tmpdir(), `dorivo-${id}-tool-`));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(tools, id, name)), { recursive: true });
    writeFileSync(path.join(tools, id, name), text);
  }
  const dorivo = await startDorivo({ dist, tools });
  t.after(async () => {
    await dorivo.stop();
    rmSync(tools, { recursive: true, force: true });
  });
  return dorivo;
}

test("the README's example tool works as written, in Chromium", async (t) => {
  const files = readmeTool();
  const id = JSON.parse(files["tool.json"]).id;
  const dorivo = await startWithTool(t, id, files);
  const obs = await device(browser);
  const dock = await obs.context.newPage();
  await dock.goto(`http://${dorivo.toolHost(id)}/dock.html`);
  await until(async () => (await dock.locator("#status").getAttribute("data-on")) === "true", "the example dock connected");
  assert.equal(await dock.locator("#status").textContent(), "Dorivo とつながっています");
  // The overlay's address as the streamer copies it: the start page's waiting form, which opens
  // the overlay at once while Dorivo runs.
  const address = await until(async () => {
    const value = await dock.locator("#address").inputValue();
    return value.startsWith("file:") && value;
  }, "the example's overlay address in its waiting form");
  const view = await obs.context.newPage();
  await view.goto(address);
  await view.waitForURL(`http://${dorivo.toolHost(id)}/view.html`);
  const shown = (page, selector) => page.locator(selector).textContent();
  const press = async () => {
    assert.equal((await dorivo.api("POST", "/api/test/press", { tool: id, action: "up" })).status, 200);
  };
  await until(async () => (await view.evaluate(() => document.body.textContent)) === "0", "the overlay told the count");
  await press();
  await press();
  await until(async () => (await shown(dock, "#count")) === "2", "the dock counting the hotkey");
  await until(async () => (await view.evaluate(() => document.body.textContent)) === "2", "the overlay following");
  await dock.locator("#reset").click();
  await until(async () => (await view.evaluate(() => document.body.textContent)) === "0", "reset on the overlay");
  // The example has no icon; the browser asks for one anyway.
  assert.deepEqual(unexpected(obs.problems, [{ text: /status of 404/, url: /\/favicon\.ico$/ }]), []);
  await obs.context.close();
});

// The sender's fetch, changed by the test: a POST whose first op has a label in `__hold` never
// leaves while the page lives, one in `__drop` fails at once, one in `__twice` is posted twice, one
// that is a key of `__after` waits until the POST of the label it maps to has been answered; the
// labels of answered POSTs collect in `__answered`.
const SENDER_FETCH = () => {
  window.__hold = new Set();
  window.__drop = new Set();
  window.__twice = new Set();
  window.__after = {};
  window.__answered = [];
  const waiting = new Map();
  const real = window.fetch;
  window.fetch = function (url, init) {
    if (!init || init.method !== "POST") return real.apply(window, arguments);
    const label = JSON.parse(init.body).ops[0].k;
    const go = () => real.call(window, url, init).then((answer) => {
      window.__answered.push(label);
      if (waiting.has(label)) waiting.get(label)();
      return answer;
    });
    if (window.__drop.has(label)) return Promise.reject(new TypeError("lost on the way"));
    if (window.__twice.has(label)) return go().then(() => go());
    if (window.__hold.has(label)) return new Promise(() => {});
    const first = window.__after[label];
    if (first) return new Promise((resolve) => waiting.set(first, () => resolve(go())));
    return go();
  };
};

test("two messages on their way at once reach the other pages in order and once, in Chromium", async (t) => {
  const id = "order";
  const files = {
    "tool.json": JSON.stringify({ id, name: "順番", version: "1.0.0", dock: "/page.html", view: "/page.html", howto: [] }),
    "public/page.html": '<!DOCTYPE html><html lang="ja"><head><meta charset="utf-8"><title>順番</title><link rel="icon" href="data:,"></head>' +
                        '<body><script src="/__vaskel/lib/v1/dorivo.js"></script></body></html>',
  };
  const dorivo = await startWithTool(t, id, files);
  const step = chain(t);
  const address = `http://${dorivo.toolHost(id)}/page.html`;
  // The two pages in browsers of their own, as OBS's dock and browser source are.
  const receiving = await device(browser);
  const sending = await device(browser);
  await sending.context.addInitScript(SENDER_FETCH);
  const receiver = await receiving.context.newPage();
  await receiver.goto(address);
  await receiver.evaluate(() => {
    window.got = [];
    window.link = Dorivo.connect({ role: "view", received: (ops) => { for (const op of ops) window.got.push(op.k); } });
  });
  const sender = await sending.context.newPage();
  const connectSender = async () => {
    await sender.goto(address);
    await sender.evaluate(() => { window.link = Dorivo.connect({ role: "view" }); });
    await until(() => sender.evaluate(() => window.link.open), "the sender connected");
  };
  await connectSender();
  await until(() => receiver.evaluate(() => window.link.open), "the receiver connected");
  const got = () => receiver.evaluate(() => window.got.slice());
  const send = (labels) => sender.evaluate((labels) => { for (const k of labels) window.link.send([{ t: "k", k }]); }, labels);
  const answered = (label) => until(() => sender.evaluate((label) => window.__answered.includes(label), label),
                                    `${label} answered`);
  let seen = 0;
  const gotNow = async (want, what, anyOrder) => {
    const all = await until(async () => {
      const now = await got();
      return now.length >= seen + want.length ? now : null;
    }, what);
    const came = all.slice(seen);
    assert.deepEqual(anyOrder ? came.sort() : came, want, what);
    seen = all.length;
  };

  // [case, labels sent in turn, what the test does to them and meanwhile, what the receiver gets,
  //  whether in any order]
  const cases = [
    ["in order, two at a time", ["a1", "a2", "a3", "a4"], async (run) => run(), ["a1", "a2", "a3", "a4"]],
    ["the second overtakes the first at Dorivo", ["b1", "b2"], async (run) => {
      // b1 leaves once b2 has been delivered and answered.
      await sender.evaluate(() => { window.__after.b1 = "b2"; });
      await run();
    }, ["b1", "b2"]],
    ["a gap that never fills", ["c1", "c2", "c3"], async (run) => {
      await sender.evaluate(() => window.__drop.add("c1"));
      await run();
    }, ["c2", "c3"]],
    ["a message posted twice", ["d1", "d2"], async (run) => {
      await sender.evaluate(() => window.__twice.add("d1"));
      await run();
      await answered("d2");
    }, ["d1", "d2"]],
    ["the sender reloaded mid-stroke, its first message held back for good", ["e1", "e2"], async (run) => {
      await sender.evaluate(() => window.__hold.add("e1"));
      await run();
      await answered("e2");
      await connectSender();
      await send(["f1"]);
    }, ["e2", "f1"], "in any order"],  // two senders: e2 waits out its gap, f1 waits for nothing
    ["a page that posts by itself: its first message overtaken by its second at Dorivo", ["g1", "g2"], async () => {
      await sender.evaluate(() => {
        window.__after.g1 = "g2";
        const id = Dorivo.randomId();
        const outbox = new Dorivo.Outbox("/__vaskel/channel", () => ({ from: id, role: "view" }), () => true);
        outbox.send([{ t: "k", k: "g1" }]);
        outbox.send([{ t: "k", k: "g2" }]);
      });
    }, ["g1", "g2"]],
    ["another page of the origin posts a number far ahead with the sender's id", ["h1"], async (run) => {
      await sender.evaluate(() => fetch("/__vaskel/channel", {
        method: "POST", headers: { "Content-Type": "application/json" },
        body: `{"from":"${window.link.id}","role":"view","seq":1e15,"ops":[{"t":"k","k":"made up"}]}`,
      }));
      await until(async () => (await got()).includes("made up"), "the made-up message handed on");
      await run();
    }, ["made up", "h1"]],  // the made-up one is as any page's; the sender's own still comes after it
  ];
  for (const [name, labels, meanwhile, want, anyOrder] of cases) {
    await step(name, async () => {
      await meanwhile(() => send(labels));
      await gotNow(want, name, anyOrder);
      // Nothing more comes later: no copy, no late message.
      await sleep(600);
      assert.deepEqual((await got()).slice(seen), [], `${name}: nothing after`);
    });
  }
  assert.deepEqual(unexpected([...receiving.problems, ...sending.problems]), []);
  await receiving.context.close();
  await sending.context.close();
});
