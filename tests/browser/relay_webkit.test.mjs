// The pairing page and the iPad side of the relay in WebKit, the engine of Safari on the iPad:
// WebKitGTK's MiniBrowser driven over WebDriver on a virtual display. The dock side, which runs
// in OBS and never in Safari, is played by node on the tool's loopback origin.
// Usage: DISPLAY=... DORIVO_DIST=dist/linux node --test tests/browser/relay_webkit.test.mjs
import { test, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { here, distFolder, servePairPage, startDorivo, startRelay, stopRelay, chain, openStream, request, until, wrongCode }
  from "./harness.mjs";
import { startWebKit, webkitMissing } from "./webdriver.mjs";

const missing = webkitMissing();

// One MiniBrowser for the whole file; the test that can't get one skips with the reason.
let browserStart;
function webkit() {
  browserStart ||= startWebKit();
  return browserStart;
}
after(async () => {
  if (browserStart) await (await browserStart.catch(() => null))?.end();
});

async function browserOrSkip(t) {
  try {
    return await webkit();
  } catch (error) {
    t.skip(`WebKitWebDriver could not start MiniBrowser: ${error.message}`);
    return null;
  }
}

const fieldState = (browser) => browser.run(`
  const input = document.getElementById("code");
  return { value: input.value, caret: input.selectionStart, sendEnabled: !document.getElementById("send").disabled,
           message: document.getElementById("message").textContent, reloadShown: !document.getElementById("reload").hidden,
           fieldFontPx: parseFloat(getComputedStyle(input).fontSize), inputEnabled: !input.disabled };`);

test("the pairing page in WebKit answers each kind of reply", { skip: missing || false }, async (t) => {
  const browser = await browserOrSkip(t);
  if (!browser) return;
  const stub = await servePairPage(distFolder(), null);
  t.after(stub.close);
  const json = (status, body) => (req, res) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  };
  const next = "/ipad.html?q=\"<b> x'&n=1";
  // [name, answer, message pattern, field value after, reload offered, or the address gone on to]
  const cases = [
    ["wrong code", json(401, { left: 2 }), /^合い言葉がちがいます。あと 2 回まちがえると切れます/, "", false],
    ["already used or ended", (req, res) => { res.writeHead(409); res.end(); }, /もう使えません/, "", true],
    ["connection dropped", (req) => req.socket.destroy(), /Dorivo に届きませんでした/, "ABC234", false],
    ["backslash host", json(200, { next: "/\\evil.example/" }), /うまくつなげませんでした/, "ABC234", false],
    ["paired", json(200, { next }), null, `${stub.origin}/ipad.html?q=%22%3Cb%3E%20x%27&n=1`],
  ];
  for (const [name, answer, message, after, reload] of cases) {
    stub.answer = answer;
    await browser.go(stub.origin + "/");
    await browser.type("#code", "abc234");
    await browser.click("#send");
    if (message) {
      await until(async () => message.test((await fieldState(browser)).message), `${name}: the message`);
      const state = await fieldState(browser);
      assert.deepEqual([state.value, state.reloadShown, await browser.url()], [after, reload, stub.origin + "/"], name);
    } else {
      await until(async () => (await browser.url()) !== stub.origin + "/", `${name}: the next page`);
      const url = new URL(await browser.url());
      assert.deepEqual([url.origin + url.pathname, url.searchParams.get("q"), url.searchParams.get("n")],
                       [stub.origin + "/ipad.html", "\"<b> x'", "1"], name);
      // Coming back finds a fresh form, not "opening the page…" from Safari's page cache.
      await browser.call("POST", "/back", {});
      await until(async () => {
        const state = await fieldState(browser);
        return state.inputEnabled && state.value === "" && state.message === "" && !state.reloadShown;
      }, `${name}: a fresh form after going back`);
    }
  }
  assert.deepEqual(stub.posts.map((p) => [p.headers["content-type"], p.headers.origin, p.body]),
                   cases.map(() => ["application/json", stub.origin, '{"code":"ABC234"}']));
});

test("pairing and the relay with the built dorivo in WebKit", { skip: missing || false }, async (t) => {
  const browser = await browserOrSkip(t);
  if (!browser) return;
  const dorivo = await startDorivo({ dist: distFolder(), tools: path.join(here, "tools") });
  t.after(async () => { await dorivo.stop(); });
  const step = chain(t);

  const dockHost = dorivo.toolHost("relaytest");
  const dockPost = (body) => request({
    port: dorivo.port, host: dockHost, method: "POST", path: "/__vaskel/relay", body,
    headers: { Origin: `http://${dockHost}`, "Content-Type": "application/json" },
  });
  // The dock is open before the iPad pairs, as when the user starts from OBS.
  const dock = openStream({ port: dorivo.port, host: dockHost, path: "/__vaskel/events" });
  t.after(() => dock.close());
  await dock.ready;
  assert.equal(dock.status, 200);

  const relay = await startRelay(dorivo, "relaytest");
  // The answer to the iPad page's last relay post, once it has one: a status, or "failed".
  const postAnswer = () => until(async () => {
    const text = await browser.text("#posted");
    return text !== "sending" && text;
  }, "the relay post's answer");
  const lanOrigin = `http://127.0.0.1:${relay.port}`;

  await step("the pairing page loads its style and script and takes the code as typed", async () => {
    await browser.go(relay.url);
    assert.equal(await browser.title(), "Dorivo と iPad をつなぐ");
    // Anything the page's policy blocks from here on is noted where the test can read it.
    await browser.run(`window.__problems = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__problems.push(e.violatedDirective));
      window.addEventListener("error", (e) => window.__problems.push(String(e.message)));`);
    const first = await fieldState(browser);
    assert.ok(first.inputEnabled && first.fieldFontPx >= 28, JSON.stringify(first));
    // [keys typed, value, caret, button enabled]
    const left = "\uE012";
    const cases = [["ab1", "AB1", 3, false], ["cd", "AB1CD", 5, false],
                   [`${left}${left}x`, "AB1XCD", 4, true], ["y", "AB1XCD", 4, true]];
    for (const [keys, value, caret, sendEnabled] of cases) {
      await browser.type("#code", keys);
      const state = await fieldState(browser);
      assert.deepEqual([state.value, state.caret, state.sendEnabled], [value, caret, sendEnabled], keys);
    }
    await browser.clear("#code");
  });

  await step("a wrong code is refused with the tries left", async () => {
    await browser.type("#code", wrongCode(relay.code));
    await browser.click("#send");
    await until(async () => /あと 4 回/.test((await fieldState(browser)).message), "the refusal");
    assert.deepEqual(await browser.run("return window.__problems"), []);
  });

  await step("the right code, typed in lower case, opens the tool's iPad page", async () => {
    await browser.type("#code", relay.code.toLowerCase());
    await browser.click("#send");
    const ipadUrl = `${lanOrigin}/ipad.html?mode=draw&q=a%20b`;
    await until(async () => (await browser.url()) === ipadUrl, "the iPad page");
    await until(async () => (await browser.text("#stream")) === "open", "the iPad's stream");
  });

  const presence = (connected) => (e) => e.event === "ipad" && JSON.parse(e.data).connected === connected;
  let pairedAt = 0;  // the index of the dock's event that the iPad came in

  await step("dock and iPad see each other", async () => {
    await until(async () => (await browser.text("#peer")) === "true", "the iPad hearing the dock");
    pairedAt = dock.events.indexOf(await dock.waitFor(presence(true), "the dock hearing the iPad"));
  });

  await step("messages pass both ways, line breaks and all", async () => {
    const fromIpad = JSON.stringify({ stroke: [[1, 2], [3, 4]], note: "線 \"a\" <b>" }, null, 2);
    await browser.run(`document.getElementById("text").value = arguments[0];`, fromIpad);
    await browser.click("#send");
    const got = await dock.waitFor((e) => e.event === "relay", "the dock receiving");
    assert.equal(got.data, fromIpad);
    assert.equal(await postAnswer(), "202", "a delivered message is accepted");

    const fromDock = JSON.stringify({ clear: true, color: "#ff0000" });
    assert.equal((await dockPost(fromDock)).status, 202);
    const received = () => browser.run(
      `return Array.from(document.querySelectorAll('#log li[data-kind="msg"]'), (li) => li.textContent)`);
    await until(async () => (await received()).length, "the iPad receiving");
    assert.deepEqual(await received(), [fromDock]);
  });

  await step("stopping the relay tells the dock and cuts the iPad off", async () => {
    await stopRelay(dorivo);
    await dock.waitFor(presence(false), "the dock hearing the end", pairedAt + 1);
    await browser.run(`document.getElementById("text").value = '{"late":true}';`);
    await browser.click("#send");
    assert.equal(await postAnswer(), "failed");
    assert.equal(dock.events.filter((e) => e.event === "relay").length, 1, "nothing more reached the dock");
  });

  await step("no policy violation or script error on the iPad page", async () => {
    assert.deepEqual(await browser.run(
      `return Array.from(document.querySelectorAll("#problems li"), (li) => li.textContent)`), []);
  });
});
