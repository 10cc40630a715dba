// The page library (lib/v1/dorivo.js, served to every tool as /__vaskel/lib/v1/dorivo.js) under
// node, with a fake fetch and a fake clock: what a page says in each connection state and when it
// tries again, how the iPad page tells the end of its session from a lost network, the hand-over
// of the dock's state to the other pages, hotkeys, and the reading of the event stream.
// The browsers run the same file against a real dorivo in library_browser.test.mjs.
// Usage: DORIVO_DIST=dist/linux node --test tests/browser/library.test.mjs   (or run.sh)
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { distFolder } from "./harness.mjs";

const source = readFileSync(path.join(distFolder(), "lib", "v1", "dorivo.js"), "utf8");
const flush = () => new Promise((resolve) => setImmediate(resolve));
// Objects made inside the page's own global compared as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));

// One page: the library in a fresh global with a clock the test moves and a fetch the test
// answers. Every event-stream request waits in `page.streams` until the test answers it with
// `stream.refuse(status)`, `stream.fail()` (nothing listens) or `stream.accept()`, after which
// `stream.push(text)`, `stream.end()` and `stream.break()` drive its body. Posts are answered at
// once with `page.postStatus` and kept in `page.posts` as {path, body}; with `page.holdPosts` set
// they wait until the test calls their `answer(status)`.
function makePage() {
  let now = 1_000_000;
  let timers = [];
  let nextTimer = 1;
  const page = { streams: [], posts: [], postStatus: 202, replaced: [], stored: new Map(), body: { dataset: {} } };
  const window = {
    crypto: globalThis.crypto,
    localStorage: { getItem: (k) => page.stored.get(k) ?? null, setItem: (k, v) => page.stored.set(k, String(v)) },
    document: { body: page.body },
    location: { origin: "http://pen-k.localhost:1", replace: (to) => page.replaced.push(to) },
    setTimeout: (fn, ms) => {
      timers.push({ id: nextTimer, at: now + ms, fn });
      return nextTimer++;
    },
    clearTimeout: (id) => { timers = timers.filter((t) => t.id !== id); },
    setInterval: (fn, ms) => {
      const id = nextTimer++;
      const again = () => { timers.push({ id, at: now + ms, fn: () => { again(); fn(); } }); };
      again();
      return id;
    },
    fetch: (url, init = {}) => {
      if (init.method === "POST") {
        const post = { path: url, body: JSON.parse(init.body) };
        page.posts.push(post);
        if (!page.holdPosts) return Promise.resolve({ status: page.postStatus });
        return new Promise((resolve) => { post.answer = (status = 202) => resolve({ status }); });
      }
      return new Promise((resolve, reject) => {
        const stream = { path: url, at: now };
        let waiting = null;
        const chunks = [];
        const deliver = () => {
          if (waiting && chunks.length) {
            const next = chunks.shift();
            const w = waiting;
            waiting = null;
            next.error ? w.reject(next.error) : w.resolve(next);
          }
        };
        const reader = { read: () => new Promise((res, rej) => { waiting = { resolve: res, reject: rej }; deliver(); }) };
        stream.refuse = (status) => resolve({ status, body: { cancel: () => Promise.resolve() } });
        stream.fail = () => reject(new TypeError("Failed to fetch"));
        stream.accept = () => resolve({ status: 200, body: { getReader: () => reader } });
        stream.push = (data) => {
          chunks.push({ done: false, value: typeof data === "string" ? new TextEncoder().encode(data) : data });
          deliver();
        };
        stream.end = () => { chunks.push({ done: true }); deliver(); };
        stream.break = () => { chunks.push({ error: new TypeError("network error") }); deliver(); };
        init.signal.addEventListener("abort", () => { stream.aborted = true; });
        page.streams.push(stream);
      });
    },
  };
  const context = vm.createContext({ window, TextDecoder, TextEncoder, AbortController, Promise, JSON, Math,
                                     Uint8Array, Object, Array, String, Number, TypeError });
  vm.runInContext("Date.now = () => __now();", Object.assign(context, { __now: () => now }));
  vm.runInContext(source, context, { filename: "dorivo.js" });
  page.Dorivo = window.Dorivo;
  page.now = () => now;
  // Moves the clock, running every timer that falls due, in order, with the promises they start.
  page.advance = async (ms) => {
    const end = now + ms;
    for (;;) {
      await flush();
      timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const due = timers[0];
      if (!due || due.at > end) break;
      timers.shift();
      now = due.at;
      due.fn();
    }
    now = end;
    await flush();
  };
  page.stream = () => page.streams[page.streams.length - 1];
  page.timers = () => timers.length;
  // A status element as the pages have one.
  page.status = { textContent: "", dataset: {} };
  return page;
}

const event = (name, data) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
const channelOps = (page, to) => page.posts.filter((p) => p.path === "/__vaskel/channel" && (to === undefined || (p.body.to || "") === to));

test("each refusal of the stream is a state the page explains, and the page tries again by itself", async () => {
  // [answer, state, words the sentence must hold, the longest wait before the next try]
  const cases = [
    [(s) => s.fail(), "waiting", /Dorivo を待っています/, 1500],
    [(s) => s.refuse(403), "outdated", /住所は古く[\s\S]*「道具」で住所をコピーし直/, 15000],
    [(s) => s.refuse(404), "off", /切ってあります[\s\S]*「道具」で入れる/, 3000],
    [(s) => s.refuse(503), "busy", /開きすぎ[\s\S]*4 つ[\s\S]*閉じて/, 3000],
    [(s) => s.refuse(500), "failed", /うまくつながりません/, 7500],
  ];
  for (const [answer, state, words, longest] of cases) {
    const page = makePage();
    const changes = [];
    const link = page.Dorivo.connect({ role: "dock", status: page.status, onChange: (l) => changes.push(l.state) });
    assert.equal(page.status.textContent, "Dorivo につないでいます…", "before any answer");
    assert.equal(page.stream().path, "/__vaskel/events");
    answer(page.stream());
    await page.advance(0);
    assert.equal(link.state, state, state);
    assert.equal(link.open, false);
    assert.match(link.text, words, state);
    assert.deepEqual([page.status.textContent, page.status.dataset.on, page.status.dataset.state],
                     [link.text, "false", state], state);
    assert.deepEqual(changes, [state]);
    assert.deepEqual(page.posts, [], `${state}: nothing is posted while refused`);

    await page.advance(longest);
    assert.equal(page.streams.length, 2, `${state}: tried again within ${longest} ms`);
    page.stream().accept();
    await page.advance(0);
    assert.equal(link.state, "open", `${state}: connects once Dorivo lets it`);
    assert.deepEqual([page.status.textContent, page.status.dataset.on], ["Dorivo とつながっています", "true"]);
  }
});

test("a stream that ends, breaks or falls silent is opened again at once, and the page learns why", async () => {
  for (const lose of ["end", "break", "silent"]) {
    const page = makePage();
    const link = page.Dorivo.connect({ role: "view" });
    page.stream().accept();
    await page.advance(0);
    page.stream().push(": keep\n\n");
    await page.advance(60000);
    assert.equal(link.state, "open", `${lose}: a comment within the minute keeps it`);
    if (lose === "end") page.stream().end();
    if (lose === "break") page.stream().break();
    await page.advance(lose === "silent" ? 70000 : 0);
    assert.equal(link.open, false, lose);
    assert.equal(link.state, "connecting", `${lose}: nothing known yet`);
    const first = page.streams[0];
    if (lose === "silent") assert.ok(first.aborted, "a silent stream is dropped");
    await page.advance(450);
    assert.equal(page.streams.length, 2, `${lose}: opened again within 0.45 s`);
    // The key was made new meanwhile: the page says so.
    page.stream().refuse(403);
    await page.advance(0);
    assert.equal(link.state, "outdated", lose);
  }
});

test("a page that just lost its stream is not called one too many by Dorivo quitting", async () => {
  const page = makePage();
  const link = page.Dorivo.connect({ role: "dock" });
  page.stream().accept();
  await page.advance(0);
  page.stream().end();
  await page.advance(450);
  page.stream().refuse(503);  // Dorivo refuses new streams while it quits
  await page.advance(0);
  assert.equal(link.state, "connecting");
  await page.advance(3000);
  page.stream().fail();
  await page.advance(0);
  assert.equal(link.state, "waiting", "then it is gone");
  // Refused twice in a row: it really is one page too many.
  await page.advance(1500);
  page.stream().accept();
  await page.advance(0);
  page.stream().end();
  await page.advance(450);
  page.stream().refuse(503);
  await page.advance(3000);
  page.stream().refuse(503);
  await page.advance(0);
  assert.equal(link.state, "busy");
});

test("the iPad page tells the end of its session from a lost network and goes back to pairing", async () => {
  // [what happens to the open stream, then the answer to the next try, state, goes back to pairing]
  const cases = [
    ["Dorivo ends the stream, then nothing listens", (s) => s.end(), (s) => s.fail(), "ended", false],
    ["the network breaks, then nothing answers", (s) => s.break(), (s) => s.fail(), "unreachable", false],
    ["Dorivo ends the stream, and a new session runs", (s) => s.end(), (s) => s.refuse(401), "ended", true],
    ["the session ended before the stream came back", (s) => s.break(), (s) => s.refuse(409), "ended", true],
  ];
  for (const [what, lose, next, state, back] of cases) {
    const page = makePage();
    const link = page.Dorivo.connect({ role: "ipad", status: page.status });
    assert.equal(page.stream().path, "/__vaskel/relay", what);
    page.stream().accept();
    await page.advance(0);
    assert.equal(link.text, "PC とつながっています");
    lose(page.stream());
    await page.advance(450);
    next(page.stream());
    await page.advance(0);
    assert.equal(link.state, state, what);
    if (state === "ended" && !back) assert.match(page.status.textContent, /中継が終わりました[\s\S]*「iPad」で中継を入れ直す/, what);
    if (state === "unreachable") assert.match(page.status.textContent, /PC に届きません[\s\S]*Wi-Fi/, what);
    const tries = page.streams.length;
    await page.advance(5000);
    if (back) {
      assert.match(page.status.textContent, /合い言葉の画面に戻ります/, what);
      assert.deepEqual(plain(page.replaced), ["/?again=1"], what);
      assert.equal(page.streams.length, tries, `${what}: no more tries once leaving`);
    } else {
      assert.deepEqual(page.replaced, [], `${what}: stays while nothing would show the pairing page`);
      assert.ok(page.streams.length > tries, `${what}: keeps trying`);
    }
  }
});

test("the dock hands its state to pages that ask, and takes another dock's after reconnecting", async () => {
  const dock = makePage();
  const got = [];
  let state = [{ t: "state", n: 1 }];
  const link = dock.Dorivo.connect({ role: "dock", state: () => state, received: (ops, m) => got.push([m.from, ops]) });
  dock.stream().accept();
  await dock.advance(0);
  // It asks the others first; another dock answers within the window; a second answer is ignored.
  assert.deepEqual(plain(channelOps(dock).map((p) => p.body.ops)), [[{ t: "hello" }]]);
  dock.stream().push(event("channel", { from: "d2", role: "dock", to: link.id, ops: [{ t: "state", n: 7 }] }));
  dock.stream().push(event("channel", { from: "d3", role: "dock", to: link.id, ops: [{ t: "state", n: 9 }] }));
  await dock.advance(700);
  assert.deepEqual(plain(got), [["d2", [{ t: "state", n: 7 }]]]);
  assert.equal(channelOps(dock, "*").length, 0, "an adopted state is not broadcast again");

  // A view says hello: it alone gets the whole state. "hello" and "here" never reach the page.
  dock.stream().push(event("channel", { from: "v1", role: "view", ops: [{ t: "hello" }, { t: "here" }] }));
  await dock.advance(0);
  assert.deepEqual(plain(channelOps(dock, "v1").map((p) => p.body.ops)), [[{ t: "state", n: 1 }]]);
  assert.equal(got.length, 1);
  // Another dock's broadcast keeps this one in step; its own echo and others' private talk do not.
  dock.stream().push(event("channel", { from: "d3", role: "dock", ops: [{ t: "state", n: 10 }] }));
  dock.stream().push(event("channel", { from: link.id, role: "dock", ops: [{ t: "state", n: 11 }] }));
  dock.stream().push(event("channel", { from: "d3", role: "dock", to: "v1", ops: [{ t: "state", n: 12 }] }));
  await dock.advance(0);
  assert.deepEqual(plain(got.slice(1)), [["d3", [{ t: "state", n: 10 }]]]);

  // It says "here" every ten seconds, to the pages and (when one is there) to the iPad.
  dock.stream().push(event("ipad", { connected: true }));
  await dock.advance(10000);
  assert.equal(link.ipad, true);
  assert.deepEqual(plain(dock.posts.slice(-2).map((p) => [p.path, p.body.ops])),
                   [["/__vaskel/channel", [{ t: "here" }]], ["/__vaskel/relay", [{ t: "here" }]]]);
  // The iPad says hello when it comes: it gets the state through the relay.
  dock.stream().push(event("relay", { from: "i1", role: "ipad", ops: [{ t: "hello" }] }));
  await dock.advance(0);
  const { seq, ...answer } = dock.posts.at(-1).body;
  // With it, how many overlays show the strokes on stream (the view v1 said hello above).
  assert.deepEqual(plain({ path: dock.posts.at(-1).path, body: answer }),
                   { path: "/__vaskel/relay", body: { from: link.id, role: "dock", ops: state.concat([{ t: "views", n: 1 }]) } });
  assert.equal(seq, 2, "the relay's own count: its first message was the \"here\"");

  // An overlay that keeps a state of its own answers a dock's hello, and never a view's.
  const overlay = makePage();
  const overlayLink = overlay.Dorivo.connect({ role: "view", state: () => [{ t: "state", n: 5 }] });
  overlay.stream().accept();
  await overlay.advance(0);
  overlay.stream().push(event("channel", { from: "v7", role: "view", ops: [{ t: "hello" }] }));
  overlay.stream().push(event("channel", { from: "d7", role: "dock", ops: [{ t: "hello" }] }));
  await overlay.advance(0);
  assert.deepEqual(plain(overlay.posts.filter((p) => p.body.to).map((p) => [p.body.to, p.body.role, p.body.ops])),
                   [["d7", "view", [{ t: "state", n: 5 }]]]);
  assert.equal(overlayLink.role, "view");
  // Such an answer reaches the dock's page as it comes, marked as a view's.
  dock.stream().push(event("channel", { from: "v9", role: "view", to: link.id, ops: [{ t: "state", n: 5 }] }));
  await dock.advance(0);
  assert.deepEqual(plain(got.at(-1)), ["v9", [{ t: "state", n: 5 }]]);
  got.pop();

  // Nobody answers after a reconnection: this dock's state goes to every page.
  dock.stream().end();
  await dock.advance(450);
  dock.stream().accept();
  state = [{ t: "state", n: 2 }];
  await dock.advance(700);
  assert.deepEqual(plain(channelOps(dock, "*").map((p) => p.body.ops)), [[{ t: "state", n: 2 }]]);
  // An answer after the window is too late to be taken.
  dock.stream().push(event("channel", { from: "d4", role: "dock", to: link.id, ops: [{ t: "state", n: 99 }] }));
  await dock.advance(0);
  assert.ok(!got.some(([from]) => from === "d4"));

  // A lost message makes the dock say it all again, later after each failure in a row.
  dock.postStatus = 503;
  dock.stream().push(event("channel", { from: "v2", role: "view", ops: [{ t: "hello" }] }));
  await dock.advance(0);
  const before = channelOps(dock, "*").length;
  await dock.advance(1000);
  assert.equal(channelOps(dock, "*").length, before + 1, "again after a second");
  await dock.advance(1999);
  assert.equal(channelOps(dock, "*").length, before + 1, "the next one waits two seconds");
  await dock.advance(1);
  assert.equal(channelOps(dock, "*").length, before + 2);
});

test("a dock knows whether its overlays are open; an overlay speaks up only while a dock is there", async () => {
  const dock = makePage();
  const views = { textContent: "", dataset: {}, hidden: false };
  const link = dock.Dorivo.connect({ role: "dock", state: () => [], views });
  assert.equal(views.hidden, true, "said nothing before Dorivo answers");
  dock.stream().accept();
  await dock.advance(0);
  const says = () => [link.views(), views.hidden, views.dataset.on, views.textContent];
  const NONE = [0, false, "false", "配信の画面が開いていません。上の住所を OBS のブラウザソースに貼ってください"];
  assert.deepEqual(says(), NONE);
  // [what comes, the views counted afterwards]: any message of a page that is not a dock counts
  // it; its "bye" or 25 s of silence forget it; docks and this page's own echo never count.
  const cases = [
    [event("channel", { from: "v1", role: "view", ops: [{ t: "hello" }] }), 1],
    [event("channel", { from: "v2", role: "view", ops: [{ t: "here" }] }), 2],
    [event("channel", { from: "d2", role: "dock", ops: [{ t: "here" }] }), 2],
    [event("channel", { from: link.id, role: "dock", ops: [{ t: "here" }] }), 2],
    [event("channel", { from: "v2", role: "view", ops: [{ t: "bye" }] }), 1],
  ];
  for (const [text, count] of cases) {
    dock.stream().push(text);
    await dock.advance(0);
    assert.equal(link.views(), count, text);
  }
  assert.deepEqual(says().slice(2), ["true", "配信の画面が開いています"]);
  dock.stream().push(event("channel", { from: "v3", role: "view", ops: [{ t: "here" }] }));
  await dock.advance(0);
  assert.equal(views.textContent, "配信の画面が 2 つ開いています");
  // Both overlays' browsers stop: the dock's next rounds after 25 s say so.
  await dock.advance(30000);
  assert.deepEqual(says(), NONE);
  // A lost stream forgets every overlay and says nothing until it is back.
  dock.stream().push(event("channel", { from: "v1", role: "view", ops: [{ t: "here" }] }));
  await dock.advance(0);
  dock.stream().break();
  await dock.advance(0);
  assert.equal(views.hidden, true);
  assert.equal(link.views(), 0);

  // The overlay: silent with no dock (it costs nothing at rest), "here" at once when a dock comes
  // and every 10 s while it stays, silent again after the dock's "bye".
  const overlay = makePage();
  overlay.Dorivo.connect({ role: "view" });
  overlay.stream().accept();
  await overlay.advance(0);
  const heres = () => channelOps(overlay).filter((p) => p.body.ops.some((op) => op.t === "here")).length;
  await overlay.advance(30000);
  assert.equal(heres(), 0, "no dock, no word");
  overlay.stream().push(event("channel", { from: "d1", role: "dock", ops: [{ t: "here" }] }));
  await overlay.advance(0);
  assert.equal(heres(), 1, "at once");
  await overlay.advance(10000);
  assert.equal(heres(), 2, "every 10 s");
  overlay.stream().push(event("channel", { from: "d1", role: "dock", ops: [{ t: "bye" }] }));
  await overlay.advance(30000);
  assert.equal(heres(), 2, "after the dock's bye");

  // The iPad draws for the stream too: the dock tells it when the count changes, and the iPad's
  // page reads it from link.views() (-1 until a dock said), never as an op of its own.
  const both = makePage();
  const bothLink = both.Dorivo.connect({ role: "dock", state: () => [] });
  both.stream().accept();
  await both.advance(700);
  both.stream().push(event("ipad", { connected: true }));
  both.stream().push(event("channel", { from: "v1", role: "view", ops: [{ t: "here" }] }));
  await both.advance(0);
  const told = both.posts.filter((p) => p.path === "/__vaskel/relay").flatMap((p) => p.body.ops).filter((op) => op.t === "views");
  assert.deepEqual(plain(told), [{ t: "views", n: 1 }]);
  assert.equal(bothLink.views(), 1);
  const ipad = makePage();
  const got = [];
  const ipadLink = ipad.Dorivo.connect({ role: "ipad", received: (ops) => got.push(...ops) });
  ipad.stream().accept();
  await ipad.advance(0);
  ipad.stream().push(event("dock", { connected: true }));
  await ipad.advance(0);
  assert.equal(ipadLink.views(), -1, "not known before a dock says");
  ipad.stream().push(event("msg", { from: "d1", role: "dock", ops: [{ t: "reset" }, { t: "views", n: 0 }] }));
  await ipad.advance(0);
  assert.equal(ipadLink.views(), 0);
  assert.deepEqual(plain(got), [{ t: "reset" }]);
  ipad.stream().push(event("dock", { connected: false }));
  await ipad.advance(0);
  assert.equal(ipadLink.views(), -1, "no page of the tool on the PC");
});

test("a dock of one state takes another dock's, a newer overlay's, and makes hotkeys its own", async () => {
  const dock = makePage();
  let state = { n: 1, changed: 100 };
  const adopted = [];
  const changed = [];
  dock.Dorivo.connectDock({
    get: () => state,
    clean: (s) => ({ n: Number(s && s.n) || 0, changed: Number(s && s.changed) || 0 }),
    adopt: (s) => { state = s; adopted.push(plain(s)); },
    change: (s) => { state = s; changed.push(plain(s)); },
    act: (s, action, at) => (action === "up" ? { n: s.n + 1, changed: at } : null),
    status: dock.status,
  });
  dock.stream().accept();
  await dock.advance(700);
  const from = (role, s) => event("channel", { from: role + "1", role, ops: [{ t: "state", s }, { t: "other" }] });
  // [who answers, the state it carries, what this dock does with it]
  const cases = [
    ["dock", { n: 5, changed: 50, extra: "x" }, { adopted: { n: 5, changed: 50 } }],   // a dock's, even older
    ["view", { n: 9, changed: 40 }, {}],                                              // an older overlay's
    ["view", { n: 7, changed: 60 }, { changed: { n: 7, changed: 60 } }],               // a newer overlay's
  ];
  for (const [role, s, want] of cases) {
    const before = [adopted.length, changed.length];
    dock.stream().push(from(role, s));
    await dock.advance(0);
    assert.deepEqual(adopted.slice(before[0]), want.adopted ? [want.adopted] : [], `${role} ${JSON.stringify(s)}`);
    assert.deepEqual(changed.slice(before[1]), want.changed ? [want.changed] : [], `${role} ${JSON.stringify(s)}`);
  }
  // A hotkey the dock carries out becomes its state, stamped with the moment of the press; one that
  // changes nothing does not.
  const pressed = dock.now();
  dock.stream().push(event("action", { tool: "pen", action: "up" }));
  dock.stream().push(event("action", { tool: "pen", action: "still" }));
  await dock.advance(0);
  assert.deepEqual(changed.slice(-1), [{ n: 8, changed: pressed }]);
  assert.equal(changed.length, 2);
  // A page that says hello gets the state as it is now.
  dock.stream().push(event("channel", { from: "v2", role: "view", ops: [{ t: "hello" }] }));
  await dock.advance(0);
  assert.deepEqual(plain(channelOps(dock, "v2").map((p) => p.body.ops)), [[{ t: "state", s: { n: 8, changed: pressed } }]]);
});

test("a dock that lets the library keep its state starts from what it kept, and keeps, tells and shows every change", async () => {
  const dock = makePage();
  dock.stored.set("t.dock", JSON.stringify({ n: 3, changed: 10, junk: 1 }));
  const shown = [];
  const clean = (s) => ({ n: Number(s && s.n) || 0, changed: Number(s && s.changed) || 0 });
  const kept = dock.Dorivo.connectDock({
    kept: "t.dock", start: { n: 0, changed: 0 }, clean,
    act: (s, action, at) => (action === "up" ? { n: s.n + 1, changed: at } : null),
    show: (s) => shown.push(plain(s)),
  });
  assert.deepEqual(plain(kept.state()), { n: 3, changed: 10 }, "what it kept, made safe");
  assert.deepEqual(shown, [], "the page shows it first itself");
  dock.stream().accept();
  await dock.advance(700);
  // [what happens, the state afterwards]
  const cases = [
    ["the page changes it", () => kept.change({ n: 4 }), { n: 4, changed: dock.now() }],
    ["another dock's state", () => dock.stream().push(event("channel", { from: "d2", role: "dock", ops: [{ t: "state", s: { n: 8, changed: 5 } }] })), { n: 8, changed: 5 }],
    ["a hotkey", () => dock.stream().push(event("action", { tool: "t", action: "up" })), { n: 9, changed: dock.now() }],
  ];
  for (const [what, make, want] of cases) {
    make();
    await dock.advance(0);
    assert.deepEqual(plain(kept.state()), want, what);
    assert.deepEqual(shown.at(-1), want, `${what}: shown`);
    assert.deepEqual(JSON.parse(dock.stored.get("t.dock")), want, `${what}: kept`);
  }
  // Its own changes go to every page; another dock's state is not told again.
  const told = channelOps(dock, "").flatMap((p) => p.body.ops).filter((op) => op.t === "state").map((op) => op.s.n);
  assert.deepEqual(plain(told), [4, 9]);
  assert.equal(kept.link.role, "dock");
});

test("an overlay of one state shows what it kept, takes a dock's state, and carries hotkeys out alone", async () => {
  const view = makePage();
  view.stored.set("t.view", JSON.stringify({ n: 4, changed: 10 }));
  const shown = [];
  const clean = (s) => ({ n: Number(s && s.n) || 0, changed: Number(s && s.changed) || 0 });
  const overlay = view.Dorivo.connectView({
    kept: "t.view", start: { n: 0, changed: 0 }, clean, show: (s) => shown.push(plain(s)),
    act: (s, action, at) => (action === "up" ? { n: s.n + 1, changed: at } : null),
  });
  assert.deepEqual(shown, [{ n: 4, changed: 10 }], "what was kept, at once, before any dock speaks");
  view.stream().accept();
  await view.advance(0);
  assert.equal(view.body.dataset.stream, "open");
  // No dock yet: the overlay carries the hotkey out and keeps the result.
  view.stream().push(event("action", { action: "up" }));
  view.stream().push(event("action", { action: "still" }));
  await view.advance(0);
  assert.deepEqual(plain(overlay.state()), { n: 5, changed: view.now() });
  assert.deepEqual(JSON.parse(view.stored.get("t.view")), { n: 5, changed: view.now() });
  // A dock's state is taken whole (made safe first); another overlay's is not.
  const from = (role, s) => event("channel", { from: role + "1", role, ops: [{ t: "state", s }] });
  view.stream().push(from("view", { n: 99, changed: 1e12 }));
  view.stream().push(from("dock", { n: 2, changed: 5, junk: true }));
  await view.advance(0);
  assert.deepEqual(shown.slice(-1), [{ n: 2, changed: 5 }]);
  assert.deepEqual(JSON.parse(view.stored.get("t.view")), { n: 2, changed: 5 });
  // A dock that says hello gets the state as it is now.
  view.stream().push(event("channel", { from: "d2", role: "dock", ops: [{ t: "hello" }] }));
  await view.advance(0);
  assert.deepEqual(plain(channelOps(view, "d2").map((p) => p.body.ops)), [[{ t: "state", s: { n: 2, changed: 5 } }]]);
  // A broken stored state, or none, is the start state.
  const fresh = makePage();
  fresh.stored.set("t.view", "{not json");
  const first = [];
  fresh.Dorivo.connectView({ kept: "t.view", start: { n: 0, changed: 0 }, clean, show: (s) => first.push(plain(s)), act: () => null });
  assert.deepEqual(first, [{ n: 0, changed: 0 }]);
});

test("a view takes the first dock's answer, and hotkeys go to the dock while one speaks", async () => {
  const view = makePage();
  const got = [];
  const pressed = [];
  const link = view.Dorivo.connect({ role: "view", received: (ops, m) => got.push(m.from),
                                     actions: { clear: () => pressed.push("clear") } });
  view.stream().accept();
  await view.advance(0);
  assert.deepEqual(plain(channelOps(view).map((p) => p.body)), [{ from: link.id, role: "view", seq: 1, ops: [{ t: "hello" }] }]);
  // No dock yet: the view carries the hotkey out itself.
  view.stream().push(event("action", { action: "clear" }));
  view.stream().push(event("action", { action: "unknown" }));
  await view.advance(0);
  assert.deepEqual(plain(pressed), ["clear"]);
  // Two docks answer; the first one's state is taken, long after the hello too.
  await view.advance(5000);
  view.stream().push(event("channel", { from: "d1", role: "dock", to: link.id, ops: [{ t: "s" }] }));
  view.stream().push(event("channel", { from: "d2", role: "dock", to: link.id, ops: [{ t: "s" }] }));
  await view.advance(0);
  assert.deepEqual(got, ["d1"]);
  assert.equal(link.dockPresent(), true);
  view.stream().push(event("action", { action: "clear" }));
  await view.advance(0);
  assert.deepEqual(plain(pressed), ["clear"], "the dock carries it out while it speaks");
  // The dock's answer shows it did; the press is then not carried out here.
  view.stream().push(event("channel", { from: "d1", role: "dock", ops: [{ t: "s" }] }));
  await view.advance(5000);
  assert.deepEqual(plain(pressed), ["clear"], "answered by the dock");
  // A press no dock answers (the dock just closed, or its page hangs) is carried out here after
  // 1.5 s, and the dock counts as gone; a dock that says "bye" hands the next one over at once.
  view.stream().push(event("action", { action: "clear" }));
  await view.advance(1499);
  assert.deepEqual(plain(pressed), ["clear"]);
  await view.advance(1);
  assert.deepEqual(plain(pressed), ["clear", "clear"], "an unanswered press is not lost");
  assert.equal(link.dockPresent(), false);
  view.stream().push(event("channel", { from: "d1", role: "dock", ops: [{ t: "s" }] }));
  view.stream().push(event("action", { action: "clear" }));
  view.stream().push(event("channel", { from: "d1", role: "dock", ops: [{ t: "bye" }] }));
  await view.advance(0);
  assert.deepEqual(plain(pressed), ["clear", "clear", "clear"], "handed over by the dock's bye");
  assert.equal(link.dockPresent(), false);
  view.stream().push(event("channel", { from: "d1", role: "dock", ops: [{ t: "s" }] }));
  await view.advance(25000);
  assert.equal(link.dockPresent(), false, "a dock silent for 25 s is gone");
  view.stream().push(event("action", { action: "clear" }));
  await view.advance(0);
  assert.deepEqual(plain(pressed), ["clear", "clear", "clear", "clear"]);
  // A dock always carries hotkeys out; a function takes every id.
  const dock = makePage();
  const ids = [];
  dock.Dorivo.connect({ role: "dock", actions: (id) => ids.push(id) });
  dock.stream().accept();
  await dock.advance(0);
  dock.stream().push(event("channel", { from: "d9", role: "dock", ops: [{ t: "x" }] }));
  dock.stream().push(event("action", { action: "undo" }));
  await dock.advance(0);
  assert.deepEqual(plain(ids), ["undo"]);
});

test("two messages at a time are on their way, numbered per path, and what comes meanwhile leaves together", async () => {
  const dock = makePage();
  dock.holdPosts = true;
  const link = dock.Dorivo.connect({ role: "dock", pieces: { seg: 3 } });
  dock.stream().accept();
  await dock.advance(0);
  dock.stream().push(event("ipad", { connected: true }));
  await dock.advance(0);
  const flying = () => dock.posts.filter((p) => p.answer && !p.answered);
  const answer = async (post, status) => {
    post.answered = true;
    post.answer(status);
    await dock.advance(0);
  };
  // The hello is on its way; one stroke's points follow at once beside it, the rest waits.
  link.send([{ t: "seg", id: "a", p: [1, 1, 4] }]);
  link.send([{ t: "seg", id: "a", p: [2, 2, 4] }]);
  link.send([{ t: "seg", id: "a", p: [3, 3, 4] }]);
  link.relay([{ t: "seg", id: "a", p: [1, 1, 4] }]);
  await dock.advance(0);
  assert.deepEqual(plain(flying().map((p) => [p.path, p.body.seq, p.body.ops])), [
    ["/__vaskel/channel", 1, [{ t: "hello" }]],
    ["/__vaskel/channel", 2, [{ t: "seg", id: "a", p: [1, 1, 4] }]],
    ["/__vaskel/relay", 1, [{ t: "seg", id: "a", p: [1, 1, 4] }]],
  ]);
  // The second answer comes first: the points that waited leave as one message, merged.
  await answer(flying()[1], 202);
  assert.deepEqual(plain(flying().map((p) => [p.body.seq, p.body.ops])).slice(-1),
                   [[3, [{ t: "seg", id: "a", p: [2, 2, 4, 3, 3, 4] }]]]);
  // A failed message still frees its place, and the count goes on: no number is used twice.
  link.send([{ t: "seg", id: "a", p: [4, 4, 4] }]);
  link.send([{ t: "seg", id: "b", p: [5, 5, 4] }]);
  await dock.advance(0);
  assert.equal(flying().filter((p) => p.path === "/__vaskel/channel").length, 2);
  await answer(flying()[0], 503);
  const seqs = dock.posts.filter((p) => p.path === "/__vaskel/channel").map((p) => p.body.seq);
  assert.deepEqual(seqs, [1, 2, 3, 4]);
  assert.deepEqual(plain(dock.posts.at(-1).body.ops), [{ t: "seg", id: "a", p: [4, 4, 4] }, { t: "seg", id: "b", p: [5, 5, 4] }]);
});

test("a receiving page hands each sender's messages on in their order, once, and never waits long for a lost one", async () => {
  // [case, what happens in turn, what the page is handed after each]. A happening is a message
  // "sender:seq" (seq as written in the JSON text, "-" for none), "+ms" for time passing, or
  // "reconnect" (a new stream); after each, the messages handed on meanwhile ("-" for none, ","
  // between several).
  const far = "1000000000000000";
  const cases = [
    ["in order", "a:1 a:2 a:3", "a1 a2 a3"],
    ["overtaken: the later one waits for the earlier", "a:1 a:3 a:2 a:4", "a1 - a2,a3 a4"],
    ["a gap that never fills: given up after a quarter second; the late one dropped",
     "a:1 a:3 a:4 +249 +1 a:2 a:5", "a1 - - - a3,a4 - a5"],
    ["gaps given up together: every message that waited its quarter second goes on in one pass",
     "a:1 a:3 a:5 a:7 +100 a:9 a:8 +150 +100", "a1 - - - - - - a3,a5,a7,a8,a9 -"],
    ["a message that came late in the gap waits its own quarter second, not more",
     "a:1 a:3 +200 a:6 +50 a:4 +199 +1", "a1 - - - a3 a4 - a6"],
    ["the same message twice", "a:1 a:2 a:2 a:1 a:3", "a1 a2 - - a3"],
    ["a fresh sender's first two reversed: the second waits for the first", "a:2 a:1 a:3", "- a1,a2 a3"],
    ["first heard in the middle of its count: it waits a gap for the ones before it",
     "a:7 a:6 a:8 +250 a:9", "- - - a6,a7,a8 a9"],
    ["a steady stream first heard in the middle waits one gap, then no more",
     "a:500 +100 a:501 +100 a:502 +50 a:503 +100 a:504", "- - - - - a500,a501,a502 a503 - a504"],
    ["senders are counted apart: one's gap holds up no other", "a:1 a:3 b:1 b:2 +250 a:4", "a1 - b1 b2 a3 a4"],
    ["a sender reloaded mid-stroke: the new page's first message at once", "a:1 a:2 a:4 b:1 +250", "a1 a2 - b1 a4"],
    ["unnumbered messages as they come, beside numbered ones", "x:- a:1 x:- a:2 x:-", "x a1 x a2 x"],
    ["a new stream starts the count again", "a:1 a:2 reconnect a:1 a:2", "a1 a2 - a1 a2"],
    ["numbers no outbox gives are refused",
     'a:1 a:1e400 a:2 a:9007199254740992 a:2.5 a:-3 a:0 a:"3" a:null a:3 a:-1e400 a:4',
     "a1 - a2 - - - - - - a3 - a4"],
    ["a first number of 1e400 is refused, not a count that drops the rest", "a:1e400 a:1 a:2", "- a1 a2"],
    ["a made-up number far ahead with a sender's id: the sender's own next one starts it again",
     `a:1 a:2 a:${far} a:3 +250 a:4 a:5 a:${far}`, `a1 a2 a${far} a3 - a4 a5 a${far}`],
    ["a made-up number far behind: likewise", "a:200 +250 a:201 a:3 a:202 a:203", "- a200 a201 a3 a202 a203"],
    ["a sender that lost many messages in a row goes on at once", "a:1 a:2 a:300 a:301", "a1 a2 a300 a301"],
  ];
  for (const [name, happenings, want] of cases) {
    const page = makePage();
    let got = [];
    page.Dorivo.connect({ role: "view", received: (ops, m) => got.push(m.from + (m.seq === undefined ? "" : m.seq)) });
    page.stream().accept();
    await page.advance(0);
    const seen = [];
    for (const happening of happenings.split(" ")) {
      if (happening === "reconnect") {
        page.stream().end();
        await page.advance(450);
        page.stream().accept();
      } else if (happening[0] === "+") {
        await page.advance(Number(happening.slice(1)));
      } else {
        const [from, seq] = happening.split(":");
        const text = JSON.stringify({ from, role: "dock", ops: [{ t: "seg", id: from }] });
        page.stream().push(`event: channel\ndata: ${seq === "-" ? text : text.slice(0, -1) + ',"seq":' + seq + "}"}\n\n`);
      }
      await page.advance(0);
      seen.push(got.length ? got.join(",") : "-");
      got = [];
    }
    assert.equal(seen.join(" "), want, name);
    // Nothing dropped comes later after all.
    await page.advance(1000);
    assert.deepEqual(got, [], `${name}: later`);
  }
});

test("what a receiving page holds back for gaps stays bounded, and the gaps are given up together", async () => {
  // [case, senders, the numbers each sends in turn (the first one, which is missing, never
  // comes), characters of text in each message, the most messages held at once, whether the
  // messages come through a page's stream (else straight to an InOrder)]
  const every = (step, count) => Array.from({ length: count }, (_, i) => 2 + i * step);
  const cases = [
    ["one sender, every other number missing", 1, every(2, 20000), 0, 64],
    ["more senders than are kept, each holding its messages", 200, every(1, 49), 0, 256],
    ["large messages", 60, [2], 200000, Math.floor(8 * 1048576 / 200000)],
    ["large messages through a page's stream", 60, [2], 200000, Math.floor(8 * 1048576 / 200000), "stream"],
  ];
  for (const [name, senders, numbers, chars, most, stream] of cases) {
    const page = makePage();
    const got = new Map();
    let taken = 0;
    let handed = 0;
    let held = 0;
    const handOn = (m) => {
      handed++;
      if (!got.has(m.from)) got.set(m.from, []);
      got.get(m.from).push(m.seq);
    };
    let take;
    if (stream) {
      page.Dorivo.connect({ role: "view", received: (ops, m) => handOn(m) });
      page.stream().accept();
      await page.advance(0);
      take = async (message) => {
        page.stream().push(event("channel", message));
        await page.advance(0);
      };
    } else {
      const inOrder = new page.Dorivo.InOrder();
      take = (message) => inOrder.take(message.from, message, handOn);
    }
    const text = "x".repeat(chars);
    for (let s = 0; s < senders; s++) {
      for (const seq of numbers) {
        await take({ from: `s${s}`, role: "dock", seq, ops: [{ t: "k", text }] });
        taken++;
        held = Math.max(held, taken - handed);
      }
    }
    assert.ok(held <= most, `${name}: ${held} held at once`);
    // Every gap still open is given up in one pass, a quarter second after the last message.
    await page.advance(250);
    assert.equal(handed, taken, `${name}: all handed on`);
    for (const [from, seqs] of got) assert.deepEqual(seqs, numbers, `${name}: ${from} in order, once`);
    await page.advance(10000);
    assert.equal(handed, taken, `${name}: nothing more`);
    if (!stream) assert.equal(page.timers(), 0, `${name}: no timer left`);
  }
  // A number no outbox gives, beside a gap, leaves no timer running for ever.
  const page = makePage();
  const inOrder = new page.Dorivo.InOrder();
  const got = [];
  for (const seq of [1, Infinity, 3]) inOrder.take("a", { from: "a", seq, ops: [] }, (m) => got.push(m.seq));
  await page.advance(10000);
  assert.deepEqual(got, [1, 3]);
  assert.equal(page.timers(), 0, "no timer left");
});

test("the stream is read as the browser's own reader would, in whatever pieces it comes", async () => {
  const page = makePage();
  const seen = [];
  page.Dorivo.connect({ role: "dock", received: (ops) => seen.push(ops[0].n) });
  page.stream().accept();
  await page.advance(0);
  const text = "retry: 5000\r\n\r\n: keep\n\n" +
               'event: channel\r\ndata: {"from":"a","role":"dock",\r\ndata: "ops":[{"t":"s","n":1}]}\r\n\r\n' +
               "event: channel\ndata: not json\n\n" +
               'event: other\ndata: {"from":"a","role":"dock","ops":[{"t":"s","n":99}]}\n\n' +
               'data: {"from":"a","role":"dock","ops":[{"t":"s","n":98}]}\n\n' +
               'event: channel\ndata:{"from":"a","role":"dock","ops":[{"t":"s","n":2}]}\n\n' +
               'event: channel\ndata: {"from":"a","role":"dock","ops":[{"t":"s","n":"ü"}]}\n\n';
  // Byte by byte, so a line, a CRLF and a UTF-8 character are each cut somewhere.
  const bytes = new TextEncoder().encode(text);
  for (const byte of bytes) page.stream().push(new Uint8Array([byte]));
  await page.advance(0);
  assert.deepEqual(plain(seen), [1, 2, "ü"]);
});

test("a pen's pressure gives one width curve; a mouse or a finger draws the width itself", () => {
  const { pressureWidth } = makePage().Dorivo;
  // [pointer type, pressure, width for 8]
  const cases = [["mouse", 0.5, 8], ["touch", 0, 8], ["touch", 0.5, 8], ["pen", 0, 8],
                 ["pen", 0.1, 2.8], ["pen", 0.5, 6], ["pen", 1, 10], ["pen", 3, 10]];
  for (const [pointerType, pressure, width] of cases) {
    assert.equal(pressureWidth({ pointerType, pressure }, 8), width, `${pointerType} ${pressure}`);
  }
});
