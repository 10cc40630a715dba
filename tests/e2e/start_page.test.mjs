// Runs the script of the shipped start page (dist-files/start/start.html) with a stand-in for the
// browser's location and document: it must open exactly the dock addresses Dorivo hands out and
// refuse everything else without navigating.
// Usage: node --test tests/e2e/start_page.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const page = readFileSync(new URL("../../dist-files/start/start.html", import.meta.url), "utf8");
const script = /<script>([\s\S]*?)<\/script>/.exec(page)[1];

// `extra` adds to the page's globals (fetch, timers); without fetch the page opens the tool at once.
function openStartPage(hash, extra = {}) {
  const visits = [];
  const elements = { refused: { hidden: true }, waiting: { hidden: true }, hint: { hidden: true } };
  const context = {
    location: { hash, replace: (url) => visits.push(url) },
    document: { getElementById: (id) => elements[id] || null },
    ...extra,
  };
  vm.runInNewContext(script, context);
  return { visits, shown: !elements.refused.hidden, elements };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

const key = "abcdefghijklmn27";

test("opens the dock addresses that Dorivo hands out", () => {
  const accepted = [
    `pen-${key}.localhost:47820/dock.html`,
    `a-${key}.localhost:1024/`,
    `abcdefghijklmnopqrstuvwx-${key}.localhost:65535/x/y-z_1.html`,
    `t0ol-${key}.localhost:47830/docks/%E3%81%82.html`,
  ];
  for (const fragment of accepted) {
    const { visits, shown } = openStartPage("#" + fragment);
    assert.deepEqual(visits, ["http://" + fragment], fragment);
    assert.equal(shown, false, fragment);
  }
});

test("refuses anything else and explains instead of navigating", () => {
  const refused = [
    "",
    "#",
    `pen-${key}.localhost:47820`, // no leading '#'
    `#app-${key}.localhost:47820/`, // the settings page's origin
    `#Pen-${key}.localhost:47820/dock.html`,
    `#abcdefghijklmnopqrstuvwxy-${key}.localhost:47820/dock.html`, // id of 25
    `#pen-${key.slice(1)}.localhost:47820/dock.html`, // key of 15
    `#pen-${key}a.localhost:47820/dock.html`, // key of 17
    `#pen-abcdefghijklmn18.localhost:47820/dock.html`, // '1' and '8' are not base32
    `#pen-ABCDEFGHIJKLMN27.localhost:47820/dock.html`,
    `#pen-${key}.localhost:1023/dock.html`,
    `#pen-${key}.localhost:65536/dock.html`,
    `#pen-${key}.localhost:047820/dock.html`,
    `#pen-${key}.localhost:0/dock.html`,
    `#pen-${key}.localhost/dock.html`, // no port
    `#pen-${key}.localhost:47820`, // no path
    `#pen-${key}.localhost:47820//evil.example/`,
    `#pen-${key}.localhost:47820\\dock.html`,
    `#pen-${key}.localhost:47820/a\\b.html`,
    `#pen-${key}.localhost:47820@evil.example/`,
    `#pen-${key}.localhost:47820/@evil.example`,
    `#pen-${key}.localhost:47820/a b.html`,
    `#pen-${key}.localhost:47820/a%20b.html\n`,
    `#pen-${key}.localhost:47820/dock.html?x=1`,
    `#pen-${key}.localhost:47820/dock.html#x`,
    `#pen-${key}.localhost:47820/%zz.html`,
    `#pen-${key}.localhost:47820/%4`,
    `#pen-${key}.evil.example:47820/dock.html`,
    `#pen-${key}.localhost.evil.example:47820/dock.html`,
    `#evil.example/pen-${key}.localhost:47820/dock.html`,
    `#javascript:alert(1)//pen-${key}.localhost:47820/`,
  ];
  for (const hash of refused) {
    const { visits, shown } = openStartPage(hash);
    assert.deepEqual(visits, [], JSON.stringify(hash));
    assert.equal(shown, true, JSON.stringify(hash));
  }
});

test("waits while nothing answers on the tool's origin and opens the page once it does", async () => {
  const fragment = `pen-${key}.localhost:47820/dock.html`;
  let answering = false;
  const probes = [];
  const timers = [];
  const { visits, elements } = openStartPage("#" + fragment, {
    fetch: (url, options) => {
      probes.push({ url, mode: options.mode });
      return answering ? Promise.resolve({ type: "opaque" }) : Promise.reject(new TypeError("Failed to fetch"));
    },
    setTimeout: (callback) => timers.push(callback),
    clearTimeout: () => {},
    AbortController,
  });
  await settle();
  assert.deepEqual(probes, [{ url: `http://pen-${key}.localhost:47820/__vaskel/alive`, mode: "no-cors" }]);
  assert.deepEqual(visits, []);
  assert.equal(elements.waiting.hidden, false);
  assert.equal(elements.refused.hidden, true);

  // Still nothing: it asks again, and only again.
  timers.splice(0).forEach((callback) => callback());
  await settle();
  assert.equal(probes.length, 2);
  assert.deepEqual(visits, []);

  answering = true;
  timers.splice(0).forEach((callback) => callback());
  await settle();
  assert.deepEqual(visits, ["http://" + fragment]);
});

test("a refused address never probes anything", async () => {
  const probes = [];
  const { visits, shown } = openStartPage("#evil.example/", { fetch: (url) => { probes.push(url); return Promise.resolve({}); } });
  await settle();
  assert.deepEqual([probes, visits, shown], [[], [], true]);
});
