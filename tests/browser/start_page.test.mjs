// The start page that OBS docks load (start/start.html of the staged folder), in Chromium as OBS
// runs it: a dock opened while Dorivo is not running waits and opens its tool page by itself once
// Dorivo starts. Chromium reloads its own error pages now and then, OBS's browser does not: the
// browser here is started with --disable-auto-reload, so only the page itself can recover.
// Usage: node --test start_page.test.mjs   (run.sh runs it with the others)
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { distFolder, startDorivo, until } from "./harness.mjs";
import { CHROMIUM_ARGS } from "./pages.mjs";

// A dorivo with the staged tools and a Chromium that, like OBS's, never reloads an error page.
async function withDorivo(body) {
  const dist = distFolder();
  const dorivo = await startDorivo({ dist, tools: path.join(dist, "tools") });
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
                                          args: [...CHROMIUM_ARGS, "--disable-auto-reload"] });
  try {
    await body({ dist, dorivo, browser });
  } finally {
    await browser.close();
    await dorivo.stop();
  }
}

test("a dock opened before Dorivo runs opens its tool page once Dorivo starts", async () => withDorivo(async ({ dist, dorivo, browser }) => {
  const page = await browser.newPage();
  const failedProbes = [];
  page.on("requestfailed", (request) => {
    if (request.url().endsWith("/__vaskel/alive")) failedProbes.push(request.url());
  });
  const toolPage = `http://${dorivo.toolHost("pen")}/dock.html`;
  const dockAddress = pathToFileURL(path.join(dist, "start", "start.html")).href + "#" +
                      dorivo.toolHost("pen") + "/dock.html";

  await dorivo.restart(async () => {
    await page.goto(dockAddress);
    const waiting = page.locator("#waiting");
    await until(() => waiting.isVisible(), "the waiting line");
    assert.match(await waiting.innerText(), /Dorivo を待っています/);
    // It keeps asking while nothing listens, and stays on the start page meanwhile.
    await until(() => failedProbes.length >= 3, "three failed probes of the tool's origin");
    assert.equal(page.url(), dockAddress);
  });

  // Dorivo answers again: the page opens well within the time a streamer waits.
  await page.waitForURL(toolPage, { timeout: 5000 });
  assert.equal(page.url(), toolPage);
}));

test("a dock whose Dorivo is running opens its tool page at once", async () => withDorivo(async ({ dist, dorivo, browser }) => {
  const page = await browser.newPage();
  const toolPage = `http://${dorivo.toolHost("pen")}/dock.html`;
  await page.goto(pathToFileURL(path.join(dist, "start", "start.html")).href + "#" +
                  dorivo.toolHost("pen") + "/dock.html");
  await page.waitForURL(toolPage, { timeout: 5000 });
}));

// OBS loads every browser source when it starts, often before Dorivo, and never reloads one that
// failed. The overlay address a dock hands out is the start page's overlay form: transparent and
// silent while it waits (it is on stream), then the overlay with its stream open.
test("an overlay address copied from the dock and loaded before Dorivo runs comes alive by itself", async () => withDorivo(async ({ dist, dorivo, browser }) => {
  const dock = await browser.newPage();
  await dock.goto(`http://${dorivo.toolHost("pen")}/dock.html`);
  const startPage = pathToFileURL(path.join(dist, "start", "start.html")).href;
  const copied = await until(async () => {
    const value = await dock.locator("#viewAddress").inputValue();
    return value.startsWith("file:") ? value : "";
  }, "the dock's overlay address in its start-page form");
  assert.equal(copied, `${startPage}?view#${dorivo.toolHost("pen")}/view.html`);
  await dock.close();

  const overlay = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  const probes = [];
  overlay.on("requestfailed", (request) => {
    if (request.url().endsWith("/__vaskel/alive")) probes.push(request.url());
  });
  const streamOpened = overlay.waitForResponse((answer) => answer.url().endsWith("/__vaskel/events") &&
                                                          answer.status() === 200, { timeout: 60000 });
  await dorivo.restart(async () => {
    await overlay.goto(copied);
    await until(() => probes.length >= 3, "three failed probes while Dorivo is stopped");
    // Nothing on stream meanwhile: no text, no colour.
    const look = await overlay.evaluate(() => ({
      text: document.body.innerText.trim(),
      html: getComputedStyle(document.documentElement).backgroundColor,
      body: getComputedStyle(document.body).backgroundColor,
    }));
    assert.deepEqual(look, { text: "", html: "rgba(0, 0, 0, 0)", body: "rgba(0, 0, 0, 0)" });
    if (process.env.DORIVO_SHOTS) {
      await overlay.screenshot({ path: path.join(process.env.DORIVO_SHOTS, "overlay-waiting.png"), omitBackground: true });
    }
  });
  const answered = Date.now();
  await streamOpened;
  const took = Date.now() - answered;
  assert.ok(took <= 3000, `the overlay's stream opened ${took} ms after Dorivo answered`);
  assert.equal(overlay.url(), `http://${dorivo.toolHost("pen")}/view.html`);
}));

test("the start page's overlay form shows nothing for an address it does not open", async () => withDorivo(async ({ dist, browser }) => {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(path.join(dist, "start", "start.html")).href + "?view#evil.example/x");
  assert.equal(await page.evaluate(() => document.body.innerText.trim()), "");
}));
