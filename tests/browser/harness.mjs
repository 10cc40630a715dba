// What both browser tests share: the built headless dorivo on free loopback ports with a data
// folder of its own, HTTP requests that name their own Host and Origin (as the control API and
// the tool origins need), and a reader of event streams for the side that node plays itself.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync, existsSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "../..");

// The staged folder under test: DORIVO_DIST (run.sh sets it) or the linux preset's.
export function distFolder() {
  const dist = path.resolve(process.env.DORIVO_DIST || path.join(root, "dist/linux"));
  if (!existsSync(path.join(dist, "dorivo"))) {
    throw new Error(`no dorivo in ${dist}: build the dorivo_dist target or pass the folder to run.sh`);
  }
  return dist;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it gives something truthy; the error names what was awaited and the last
// value seen, which is what one needs when a browser test fails on a slow machine.
export async function until(probe, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}; last seen: ${JSON.stringify(last)}`);
    }
    await sleep(50);
  }
}

// One HTTP/1.1 request on its own connection, to 127.0.0.1 whatever the Host header says.
export function request({ port, host, method = "GET", path: target = "/", headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const all = { Host: host || `127.0.0.1:${port}`, ...headers };
    if (body !== undefined) all["Content-Length"] = Buffer.byteLength(body);
    const req = http.request({ host: "127.0.0.1", port, method, path: target, headers: all, agent: false },
      (res) => {
        const chunks = [];
        res.on("data", (chunk) => chunks.push(chunk));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers,
                                      body: Buffer.concat(chunks).toString("utf8") }));
        res.on("error", reject);
      });
    req.setTimeout(10000, () => req.destroy(new Error(`no answer to ${method} ${target}`)));
    req.on("error", reject);
    req.end(body);
  });
}

// An event stream read by node: every event as {event, data}, with data lines joined by "\n"
// as a browser's EventSource joins them.
export function openStream({ port, host, path: target, headers = {} }) {
  const stream = { events: [], status: 0, ended: false, error: null };
  const req = http.request({ host: "127.0.0.1", port, path: target, agent: false,
                             headers: { Host: host, Accept: "text/event-stream", ...headers } });
  stream.ready = new Promise((resolve, reject) => {
    req.on("response", (res) => {
      stream.status = res.statusCode;
      stream.headers = res.headers;
      res.setEncoding("utf8");
      let pending = "";
      res.on("data", (chunk) => {
        pending += chunk.replace(/\r\n?/g, "\n");
        let end;
        while ((end = pending.indexOf("\n\n")) !== -1) {
          const block = pending.slice(0, end);
          pending = pending.slice(end + 2);
          let event = "message";
          const data = [];
          for (const line of block.split("\n")) {
            if (line.startsWith(":")) continue;
            const colon = line.indexOf(":");
            const field = colon === -1 ? line : line.slice(0, colon);
            let value = colon === -1 ? "" : line.slice(colon + 1);
            if (value.startsWith(" ")) value = value.slice(1);
            if (field === "event") event = value;
            else if (field === "data") data.push(value);
          }
          if (data.length) stream.events.push({ event, data: data.join("\n") });
        }
      });
      res.on("end", () => { stream.ended = true; });
      res.on("error", () => { stream.ended = true; });
      resolve(stream);
    });
    req.on("error", (error) => { stream.error = error; stream.ended = true; reject(error); });
  });
  stream.close = () => req.destroy();
  // The first event from index `from` on that satisfies `predicate`, once it has come.
  stream.waitFor = (predicate, what, from = 0) =>
    until(() => stream.events.slice(from).find(predicate), what);
  req.end();
  return stream;
}

const base32 = "abcdefghijklmnopqrstuvwxyz234567";

// Starts dist/dorivo with --test-hooks on a data folder whose settings.json names two free
// ports, so that the run touches neither a Dorivo the user has open nor the default ports.
export async function startDorivo({ dist, tools }) {
  const data = mkdtempSync(path.join(os.tmpdir(), "dorivo-browser-"));
  const port = await freePort();
  let lanPort = await freePort();
  while (lanPort === port) lanPort = await freePort();
  let key = "";
  for (let i = 0; i < 16; i++) key += base32[Math.floor(Math.random() * 32)];
  writeFileSync(path.join(data, "settings.json"),
                JSON.stringify({ version: 1, key, port, lanPort, tools: {}, keys: {} }, null, 2) + "\n");

  const run = { out: "", err: "", exit: null };
  let child, exited;
  const launch = () => {
    run.exit = null;
    child = spawn(path.join(dist, "dorivo"),
                  ["--console", "--test-hooks", "--data-dir", data, "--tools-dir", tools],
                  { stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.on("data", (chunk) => { run.out += chunk; });
    child.stderr.on("data", (chunk) => { run.err += chunk; });
    exited = new Promise((resolve) => child.on("exit", (code, signal) => {
      run.exit = code === null ? signal : code;
      resolve(run.exit);
    }));
  };
  const answering = () => until(async () => {
    if (run.exit !== null) {
      throw new Error(`dorivo ended early with ${run.exit}:\n${run.out}${run.err}`);
    }
    try {
      return (await request({ port, path: "/" })).status === 200;
    } catch {
      return false;
    }
  }, `dorivo answering on port ${port}`, 15000);
  const end = async () => {
    if (run.exit === null) {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(timer);
    }
    return run.exit;
  };
  launch();

  const dorivo = {
    port, lanPort, key, data, run,
    toolHost: (id) => `${id}-${key}.localhost:${port}`,
    appHost: `app-${key}.localhost:${port}`,
    async api(method, target, body) {
      const headers = method === "POST" ? { Origin: `http://${dorivo.appHost}` } : {};
      if (body !== undefined) headers["Content-Type"] = "application/json";
      const answer = await request({ port, host: dorivo.appHost, method, path: target, headers,
                                     body: body === undefined ? undefined : JSON.stringify(body) });
      try { answer.json = JSON.parse(answer.body); } catch { answer.json = null; }
      return answer;
    },
    // Ends the program with SIGTERM and gives its exit code (or the signal that ended it).
    async stop() {
      const code = await end();
      rmSync(data, { recursive: true, force: true });
      return code;
    },
    // Ends the program and starts it again on the same data folder (same key and ports), as a
    // user does; `whileDown` runs in between. Gives the first run's exit code.
    async restart(whileDown = async () => {}) {
      const code = await end();
      await whileDown();
      launch();
      await answering();
      return code;
    },
  };

  try {
    await answering();
  } catch (error) {
    await dorivo.stop();
    throw error;
  }
  return dorivo;
}

// Starts a relay session for `tool` through the control API and gives {url, code, port}.
export async function startRelay(dorivo, tool) {
  const answer = await dorivo.api("POST", "/api/test/ipad", { on: true, tool, ip: "127.0.0.1" });
  if (answer.status !== 200 || !answer.json || !/^[A-Za-z0-9]{6}$/.test(answer.json.code || "")) {
    throw new Error(`starting the relay: ${answer.status} ${answer.body}`);
  }
  return answer.json;
}

export async function stopRelay(dorivo) {
  const answer = await dorivo.api("POST", "/api/test/ipad", { on: false });
  if (answer.status !== 200) throw new Error(`stopping the relay: ${answer.status} ${answer.body}`);
}

// A six-character code that is not `code`: each character shifted within its class.
export function wrongCode(code) {
  return [...code].map((c) => (/[0-9]/.test(c) ? String((Number(c) + 1) % 10)
                                : c === "Z" || c === "z" ? "A" : String.fromCharCode(c.charCodeAt(0) + 1)))
    .join("");
}

export const PAIR_POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; " +
                           "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The staged pairing page's files by asset name, each as [content type, bytes].
export function readPairFiles(dist) {
  const file = (name, type) => [type, readFileSync(path.join(dist, "pair", name))];
  return { "pair.html": file("pair.html", "text/html; charset=utf-8"),
           "pair.css": file("pair.css", "text/css; charset=utf-8"),
           "pair.js": file("pair.js", "text/javascript; charset=utf-8") };
}

// The pairing page served as dorivo's LAN listener serves it, by a stand-in on a free loopback
// port whose answer to the pairing post the test chooses: `server.answer(req, res, body)`.
// Every pairing post is kept in `server.posts`. Other paths get a plain page under the same policy.
export async function servePairPage(dist, answer) {
  const files = readPairFiles(dist);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      if (url.pathname === "/__vaskel/pair" && req.method === "POST") {
        const body = Buffer.concat(chunks).toString("utf8");
        stub.posts.push({ headers: req.headers, body });
        return stub.answer(req, res, body);
      }
      const [type, content] = url.pathname === "/"
        ? files[url.searchParams.get("asset")] || files["pair.html"]
        : ["text/html; charset=utf-8", Buffer.from("<!DOCTYPE html><title>tool page</title><p>tool page</p>")];
      res.writeHead(200, { "Content-Type": type, "Content-Security-Policy": PAIR_POLICY,
                           "Cache-Control": "no-store" });
      res.end(content);
    });
  });
  const stub = { answer, posts: [] };
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  stub.origin = `http://127.0.0.1:${server.address().port}`;
  stub.close = () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); });
  return stub;
}

// Subtests that build on each other: once one fails, the rest are skipped with its name instead
// of failing in a cascade that hides the first fault.
export function chain(t) {
  let failed = "";
  return (name, fn) => t.test(name, async (step) => {
    if (failed) {
      step.skip(`after "${failed}" failed`);
      return;
    }
    try {
      await fn(step);
    } catch (error) {
      failed = name;
      throw error;
    }
  });
}
