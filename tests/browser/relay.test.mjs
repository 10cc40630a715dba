// The pairing page and the relay in Chromium: the page's own behaviour (what it sends, how it
// treats each answer) against answers made up in the browser, then the whole flow against the
// built dorivo: pairing on the LAN listener, the tool's iPad page and dock page hearing each
// other, and the end of the session. Any console error or policy violation fails the test
// unless it is one the step expects (a refused code is a 401 the browser reports).
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/relay.test.mjs   (or run.sh)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { chromium } from "playwright-core";
import { here, distFolder, PAIR_POLICY, readPairFiles, freePort, startDorivo, startRelay, stopRelay, chain, request, until, wrongCode }
  from "./harness.mjs";

const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync"];

let browser;
const dist = distFolder();

// Playwright starts Chromium on a new temporary profile of its own every time: no cookie or cache
// from an earlier run can help a page.
before(async () => {
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
                                    args: CHROMIUM_ARGS });
});

after(async () => {
  await browser?.close();
});

// A new browser context (one device) whose pages report every console error, uncaught error and
// policy violation into `problems`, each as "kind: text @ url".
async function device() {
  const context = await browser.newContext();
  const problems = [];
  await context.exposeBinding("__reportViolation", ({ page }, text) => {
    problems.push({ kind: "csp", text, url: page.url() });
  });
  // Runs before any script of the page, outside the page's policy.
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__reportViolation(`${event.violatedDirective} blocked ${event.blockedURI}`);
    });
  });
  context.on("page", (page) => watch(page, problems));
  return { context, problems };
}

function watch(page, problems) {
  page.on("console", (message) => {
    if (message.type() === "error") {
      problems.push({ kind: "console", text: message.text(), url: message.location().url || page.url() });
    }
  });
  page.on("pageerror", (error) => problems.push({ kind: "pageerror", text: String(error), url: page.url() }));
}

// The browser's own favicon request is no page's doing: a tool without an icon answers 404, and
// the LAN listener refuses it with 401 before pairing.
const favicon = { text: /^Failed to load resource/, url: /\/favicon\.ico$/ };
// The problems left once the expected ones are taken out; `expected` is a list of
// {text: RegExp, url: RegExp}.
function unexpected(problems, expected = []) {
  return problems.filter((p) => ![favicon, ...expected].some((e) => e.text.test(p.text) && e.url.test(p.url)))
    .map((p) => `${p.kind}: ${p.text} @ ${p.url}`);
}
// A status the page is answered with on purpose is logged by Chromium as a failed resource: any
// status where the test makes the answers up, only a refused code (401, 409) from dorivo.
const failedPairPost = { text: /^Failed to load resource/, url: /\/__vaskel\/pair$/ };
const refusedPairPost = { text: /^Failed to load resource: .* (401|409) /, url: /\/__vaskel\/pair$/ };

async function pairPageState(page) {
  return page.evaluate(() => ({
    value: document.getElementById("code").value,
    caret: document.getElementById("code").selectionStart,
    inputEnabled: !document.getElementById("code").disabled,
    sendEnabled: !document.getElementById("send").disabled,
    message: document.getElementById("message").textContent,
    reloadShown: !document.getElementById("reload").hidden,
    // pair.css sets these: a blocked or missing stylesheet leaves the browser's defaults.
    fieldFontPx: parseFloat(getComputedStyle(document.getElementById("code")).fontSize),
    fieldAlign: getComputedStyle(document.getElementById("code")).textAlign,
  }));
}

// --- The page alone, served and answered inside the browser: no request leaves it. ---

const pairFiles = readPairFiles(dist);

// Serves the pairing page as dorivo's LAN listener does, with `served.answer(route, request)` for
// the pairing POST, and records every request that reached the "server".
async function routedPairPage(origin, answer) {
  const { context, problems } = await device();
  const seen = [];
  const served = { answer };
  await context.route("**/*", async (route, request) => {
    const url = new URL(request.url());
    seen.push({ method: request.method(), url, headers: await request.allHeaders(), body: request.postData() });
    if (url.origin !== origin) return route.abort();
    if (url.pathname === "/") {
      const [type, body] = pairFiles[url.searchParams.get("asset")] || pairFiles["pair.html"];
      return route.fulfill({ status: 200, body,
                             headers: { "Content-Type": type, "Content-Security-Policy": PAIR_POLICY } });
    }
    if (url.pathname === "/__vaskel/pair" && request.method() === "POST") return served.answer(route, request);
    return route.fulfill({ status: 200, contentType: "text/html", body: "<p>tool page</p>",
                           headers: { "Content-Security-Policy": PAIR_POLICY } });
  });
  const page = await context.newPage();
  await page.goto(origin + "/");
  return { context, page, problems, seen, served };
}

test("the pairing page in Chromium", async (t) => {
  const origin = `http://127.0.0.1:${await freePort()}`;

  await t.test("loads its own style and script under the page's policy and takes the code as typed", async () => {
    const { context, page, problems } = await routedPairPage(origin, (route) => route.abort());
    const field = page.locator("#code");
    const first = await pairPageState(page);
    assert.equal(first.inputEnabled, true, "the script enables the field");
    assert.equal(first.sendEnabled, false, "nothing to send yet");
    assert.ok(first.fieldFontPx >= 28, `the stylesheet applies (field font ${first.fieldFontPx}px)`);
    assert.equal(first.fieldAlign, "center");
    assert.deepEqual(await field.evaluate((input) => [input.autocomplete, input.getAttribute("autocapitalize"),
                                                       input.getAttribute("autocorrect"), input.spellcheck]),
                     ["off", "characters", "off", false]);

    // [what is done, value, caret, button enabled]
    const cases = [
      [async () => field.pressSequentially("ab1"), "AB1", 3, false],
      [async () => field.pressSequentially("cd2"), "AB1CD2", 6, true],
      [async () => field.pressSequentially("e"), "AB1CD2", 6, true],                   // a seventh is dropped
      [async () => { await field.press("Backspace"); await field.press("Backspace"); }, "AB1C", 4, false],
      [async () => { await field.press("ArrowLeft"); await field.press("ArrowLeft"); // caret between B and 1
                     await field.pressSequentially("x"); }, "ABX1C", 3, false],
      [async () => field.pressSequentially("y"), "ABXY1C", 4, true],
      [async () => field.pressSequentially("z"), "ABXY1C", 4, true],                   // full: nothing pushed out
      [async () => { await field.press("End"); await field.press("Backspace"); await field.press("Home");
                     await page.keyboard.insertText("98765"); }, "9ABXY1", 1, true], // a long paste is cut
      [async () => { await field.fill(""); await page.keyboard.insertText(" ab-c 1２３ "); }, "ABC123", 6, true],
      [async () => { await field.fill(""); await page.keyboard.insertText("ｘｙｚ７８９"); }, "XYZ789", 6, true],
    ];
    for (const [act, value, caret, sendEnabled] of cases) {
      await act();
      const state = await pairPageState(page);
      assert.deepEqual([state.value, state.caret, state.sendEnabled], [value, caret, sendEnabled], String(act));
    }
    assert.deepEqual(unexpected(problems), []);
    await context.close();
  });

  await t.test("fits an iPad held either way, Split View and the keyboard", async () => {
    const { context, page, problems } = await routedPairPage(origin, (route) => route.abort());
    // [name, width, height, the height left above the on-screen keyboard]. Safari keeps the layout
    // at full height while the keyboard is up, so the form has to sit above where it will be.
    const viewports = [
      ["portrait", 820, 1100, 700], ["landscape", 1180, 750, 340], ["landscape, 12.9-inch", 1366, 950, 500],
      ["Slide Over", 320, 1000, 600], ["Split View, a third of landscape", 375, 750, 750],
    ];
    await page.locator("#code").fill("WWWWWW");
    for (const [name, width, height, aboveKeyboard] of viewports) {
      await page.setViewportSize({ width, height });
      const layout = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
        const input = document.getElementById("code");
        return { pageWidth: document.documentElement.scrollWidth, field: box("code"), send: box("send"),
                 codeFits: input.scrollWidth <= input.clientWidth };
      });
      assert.ok(layout.pageWidth <= width, `${name}: no sideways scrolling (${layout.pageWidth}px)`);
      assert.ok(layout.codeFits, `${name}: six letters fit in the field`);
      for (const part of ["field", "send"]) {
        const { left, right, bottom, height: tall } = layout[part];
        assert.ok(left >= 0 && right <= width && bottom <= aboveKeyboard,
                  `${name}: the ${part} is above the keyboard ${JSON.stringify(layout[part])}`);
        assert.ok(tall >= 44, `${name}: the ${part} is a large touch target (${tall}px)`);
      }
    }
    assert.deepEqual(unexpected(problems), []);
    await context.close();
  });

  await t.test("sends the code as JSON to its own origin, by button or by the Enter key", async () => {
    const { context, page, problems, seen } = await routedPairPage(origin, (route) =>
      route.fulfill({ status: 401, contentType: "application/json", body: '{"left":4}' }));
    await page.locator("#code").pressSequentially("k7m2pq");
    await page.locator("#send").click();
    await until(async () => (await pairPageState(page)).message.includes("あと 4 回"), "the refusal");
    await page.locator("#code").pressSequentially("zz99aa");
    await page.locator("#code").press("Enter");
    await until(() => seen.filter((r) => r.url.pathname === "/__vaskel/pair").length === 2, "the second post");
    const posts = seen.filter((r) => r.url.pathname === "/__vaskel/pair");
    assert.deepEqual(posts.map((r) => [r.method, r.headers["content-type"], r.headers.origin, JSON.parse(r.body)]),
                     [["POST", "application/json", origin, { code: "K7M2PQ" }],
                      ["POST", "application/json", origin, { code: "ZZ99AA" }]]);
    assert.deepEqual(unexpected(problems, [failedPairPost]), []);
    await context.close();
  });

  await t.test("explains every answer and follows only a path on its own origin", async () => {
    const json = (status, body) => (route) =>
      route.fulfill({ status, contentType: "application/json", body: JSON.stringify(body) });
    const bare = (status, body = "") => (route) => route.fulfill({ status, contentType: "text/plain", body });
    const next = "/ipad.html?q=\"<b> x'&n=1";
    // After the answer: the field's value and whether it is usable, whether the button can send,
    // whether the reload button is offered. A refused code is cleared for the next try; after
    // other failures the code stays, ready to be sent again; an ended session takes both away.
    const retry = { value: "ABC234", input: true, send: true, reload: false };
    const cleared = { value: "", input: true, send: false, reload: false };
    const over = { value: "", input: false, send: false, reload: true };
    // [name, answer, message pattern, state after, or the address the page goes on to]
    const cases = [
      ["wrong code", json(401, { left: 3 }), /^合い言葉がちがいます。あと 3 回まちがえると切れます/, cleared],
      ["wrong code, none left", json(401, { left: 0 }), /やめました[\s\S]*もう一度始め/, over],
      ["already used or ended", bare(409), /もう使えません[\s\S]*もう一度始め/, over],
      ["wrong origin", bare(403), /この住所からはつなげません/, retry],
      ["bad request", bare(400), /うまくつなげませんでした（400）/, retry],
      ["server trouble", bare(500, "<html>oops</html>"), /うまくつなげませんでした（500）/, retry],
      ["no answer", (route) => route.abort("connectionrefused"), /Dorivo に届きませんでした/, retry],
      ["not JSON", bare(200, "next=/ipad.html"), /うまくつなげませんでした（200）/, retry],
      ["another host", json(200, { next: "//evil.example/" }), /うまくつなげませんでした/, retry],
      ["backslash host", json(200, { next: "/\\evil.example/" }), /うまくつなげませんでした/, retry],
      ["tab-hidden host", json(200, { next: "/\t/evil.example/" }), /うまくつなげませんでした/, retry],
      ["absolute address", json(200, { next: "http://evil.example/" }), /うまくつなげませんでした/, retry],
      ["paired", json(200, { next }), /つながりました/, next],
    ];
    const { context, page, problems, seen, served } = await routedPairPage(origin, null);
    for (const [name, answer, message, after] of cases) {
      served.answer = answer;
      await page.goto(origin + "/");
      await page.locator("#code").fill("abc234");
      await page.locator("#send").click();
      if (typeof after === "object") {
        await until(async () => message.test((await pairPageState(page)).message), `${name}: the message`);
        const state = await pairPageState(page);
        assert.deepEqual({ value: state.value, input: state.inputEnabled, send: state.sendEnabled,
                           reload: state.reloadShown }, after, name);
        assert.equal(page.url(), origin + "/", name);
      } else {
        await page.waitForURL((url) => url.pathname !== "/");
        const url = new URL(page.url());
        assert.equal(url.origin + url.pathname, origin + "/ipad.html", name);
        assert.equal(url.searchParams.get("q"), "\"<b> x'", name);
        assert.equal(url.searchParams.get("n"), "1", name);
        // Coming back finds a fresh form, not "opening the page…" from a cached copy.
        await page.goBack();
        await until(async () => {
          const state = await pairPageState(page);
          return state.inputEnabled && state.value === "" && state.message === "" && !state.reloadShown;
        }, `${name}: a fresh form after going back`);
      }
      assert.deepEqual(seen.filter((r) => r.url.origin !== origin).map((r) => r.url.href), [], name);
    }
    assert.deepEqual(unexpected(problems, [failedPairPost, { text: /ERR_CONNECTION_REFUSED|ERR_FAILED/,
                                                            url: /\/__vaskel\/pair$/ }]), []);
    await context.close();
  });
});

// --- The whole flow against the built dorivo. ---

test("pairing and the relay with the built dorivo in Chromium", async (t) => {
  const dorivo = await startDorivo({ dist, tools: path.join(here, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const step = chain(t);
  const ipad = await device();
  const obs = await device();
  let relay, pairPage, ipadPage, dockPage;
  const lanOrigin = () => `http://127.0.0.1:${relay.port}`;

  await step("the control API starts a relay on the LAN port with a six-character code", async () => {
    relay = await startRelay(dorivo, "relaytest");
    assert.equal(relay.port, dorivo.lanPort);
    assert.equal(relay.url, `http://127.0.0.1:${dorivo.lanPort}/`);
  });

  await step("a wrong code is refused with the tries left", async () => {
    pairPage = await ipad.context.newPage();
    await pairPage.goto(relay.url);
    assert.equal(await pairPage.title(), "Dorivo と iPad をつなぐ");
    const state = await pairPageState(pairPage);
    assert.ok(state.inputEnabled && state.fieldFontPx >= 28, JSON.stringify(state));
    await pairPage.locator("#code").pressSequentially(wrongCode(relay.code));
    await pairPage.locator("#send").click();
    await until(async () => /あと 4 回/.test((await pairPageState(pairPage)).message), "the refusal");
  });

  await step("the right code, typed in lower case, opens the tool's iPad page", async () => {
    await pairPage.locator("#code").pressSequentially(relay.code.toLowerCase());
    await pairPage.locator("#send").click();
    await pairPage.waitForURL(`${lanOrigin()}/ipad.html?mode=draw&q=a%20b`);
    ipadPage = pairPage;
    assert.equal(await ipadPage.locator("body").getAttribute("data-role"), "ipad");
    await until(async () => (await ipadPage.locator("#stream").textContent()) === "open", "the iPad's stream");
  });

  await step("a second device can't use the code again", async () => {
    const other = await device();
    const page = await other.context.newPage();
    await page.goto(relay.url);
    await page.locator("#code").fill(relay.code);
    await page.locator("#send").click();
    await until(async () => /もう使えません/.test((await pairPageState(page)).message), "the refusal");
    assert.deepEqual(unexpected(other.problems, [refusedPairPost]), []);
    await other.context.close();
  });

  await step("dock and iPad see each other", async () => {
    dockPage = await obs.context.newPage();
    await dockPage.goto(`http://${dorivo.toolHost("relaytest")}/dock.html`);
    await until(async () => (await dockPage.locator("#peer").textContent()) === "true", "the dock hearing the iPad");
    await until(async () => (await ipadPage.locator("#peer").textContent()) === "true", "the iPad hearing the dock");
  });

  // The answer to the page's last relay post, once it has one: a status, or "failed".
  const postAnswer = (page) => until(async () => {
    const text = await page.locator("#posted").textContent();
    return text !== "sending" && text;
  }, "the relay post's answer");
  const received = (page, kind) => page.locator(`#log li[data-kind="${kind}"]`).allTextContents();

  await step("messages pass both ways, line breaks and all", async () => {
    const fromIpad = JSON.stringify({ stroke: [[1, 2], [3, 4]], note: "線 \"a\" <b>" }, null, 2);
    await ipadPage.locator("#text").fill(fromIpad);
    await ipadPage.locator("#send").click();
    await until(async () => (await received(dockPage, "relay")).length === 1, "the dock receiving");
    assert.deepEqual(await received(dockPage, "relay"), [fromIpad]);
    assert.equal(await postAnswer(ipadPage), "202", "a delivered message is accepted");

    const fromDock = JSON.stringify({ clear: true, color: "#ff0000" });
    await dockPage.locator("#text").fill(fromDock);
    await dockPage.locator("#send").click();
    await until(async () => (await received(ipadPage, "msg")).length === 1, "the iPad receiving");
    assert.deepEqual(await received(ipadPage, "msg"), [fromDock]);
    assert.equal(await postAnswer(dockPage), "202", "a delivered message is accepted");
  });

  await step("every open dock hears the iPad, and the iPad hears when the last dock closes", async () => {
    const dockUrl = `http://${dorivo.toolHost("relaytest")}/dock.html`;
    const presenceBefore = (await received(ipadPage, "dock")).length;
    const second = await obs.context.newPage();
    await second.goto(dockUrl);
    await until(async () => (await second.locator("#peer").textContent()) === "true", "the second dock hearing the iPad");
    await ipadPage.locator("#text").fill('{"to":"both"}');
    await ipadPage.locator("#send").click();
    assert.equal(await postAnswer(ipadPage), "202");
    for (const page of [dockPage, second]) {
      await until(async () => (await received(page, "relay")).includes('{"to":"both"}'), "each dock receiving");
    }

    await second.close();
    await dockPage.close();
    await until(async () => (await ipadPage.locator("#peer").textContent()) === "false", "the iPad hearing no dock");
    await ipadPage.locator("#text").fill('{"to":"nobody"}');
    await ipadPage.locator("#send").click();
    assert.equal(await postAnswer(ipadPage), "409", "a message with no dock to take it");

    dockPage = await obs.context.newPage();
    await dockPage.goto(dockUrl);
    await until(async () => (await ipadPage.locator("#peer").textContent()) === "true", "the iPad hearing the dock again");
    await until(async () => (await dockPage.locator("#peer").textContent()) === "true", "the new dock hearing the iPad");
    // Repeats of the same state are harmless; only the changes count.
    const changes = (await received(ipadPage, "dock")).slice(presenceBefore)
      .filter((data, i, all) => i === 0 || data !== all[i - 1]);
    assert.deepEqual(changes, ['{"connected":false}', '{"connected":true}']);
  });

  await step("no console error or policy violation while paired", () => {
    // The refused code, and the message sent while no dock was open.
    const refusedRelayPost = { text: /^Failed to load resource: .* 409 /, url: /\/__vaskel\/relay$/ };
    assert.deepEqual(unexpected(ipad.problems, [refusedPairPost, refusedRelayPost]), []);
    assert.deepEqual(unexpected(obs.problems), []);
  });

  await step("stopping the relay tells the dock and cuts the iPad off", async () => {
    const before = ipad.problems.length;  // those up to here were judged by the step before
    await stopRelay(dorivo);
    await until(async () => (await dockPage.locator("#peer").textContent()) === "false", "the dock hearing the end");
    await ipadPage.locator("#text").fill('{"late":true}');
    await ipadPage.locator("#send").click();
    assert.equal(await postAnswer(ipadPage), "failed");
    assert.deepEqual(await received(dockPage, "relay"), [], "nothing more reached the dock");
    // The iPad's stream retrying and the late post fail to connect: that, and only that, is expected.
    assert.deepEqual(unexpected(ipad.problems.slice(before), [{ text: /net::ERR_(CONNECTION_(REFUSED|RESET|CLOSED)|EMPTY_RESPONSE)/,
                                                               url: new RegExp(`^${lanOrigin()}/`) }]), []);
    assert.deepEqual(unexpected(obs.problems), []);
  });

  await step("wrong codes use up a new session's tries, and then not even the right code pairs", async () => {
    const again = await startRelay(dorivo, "relaytest");
    const other = await device();
    const page = await other.context.newPage();
    await page.goto(again.url);
    const messages = [];
    for (let i = 0; i < 10 && (await pairPageState(page)).inputEnabled; i++) {
      await page.locator("#code").fill(wrongCode(again.code));
      await page.locator("#send").click();
      await until(async () => {
        const state = await pairPageState(page);
        return state.sendEnabled === false && state.value === "" && state.message !== "確かめています…" &&
               state.message !== messages[messages.length - 1] && state.message;
      }, "the answer to a wrong code").then((message) => messages.push(message));
    }
    assert.deepEqual(messages.slice(0, -1).map((m) => Number(/あと (\d+) 回/.exec(m)?.[1])), [4, 3, 2, 1]);
    assert.match(messages.at(-1), /やめました/);
    assert.equal((await pairPageState(page)).reloadShown, true);
    const late = await request({ port: again.port, method: "POST", path: "/__vaskel/pair",
                                 headers: { Origin: `http://127.0.0.1:${again.port}`, "Content-Type": "application/json" },
                                 body: JSON.stringify({ code: again.code }) }).catch((error) => ({ status: error.code }));
    assert.notEqual(late.status, 200, "the right code after the session ended");
    assert.deepEqual(unexpected(other.problems, [refusedPairPost]), []);
    await other.context.close();
  });

  await ipad.context.close();
  await obs.context.close();
  assert.equal(await dorivo.stop(), 0, "dorivo ends cleanly on SIGTERM");
});
