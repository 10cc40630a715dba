// Just enough of W3C WebDriver over plain HTTP to drive WebKitGTK's MiniBrowser through
// WebKitWebDriver: a session, navigation, elements, typing, clicks and scripts.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { freePort, until } from "./harness.mjs";

export const DRIVER = process.env.WEBKIT_DRIVER || "/usr/bin/WebKitWebDriver";
export const MINIBROWSER = process.env.MINIBROWSER ||
  "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// Why WebKit can't run here, or "" when it can.
export function webkitMissing() {
  if (!existsSync(DRIVER)) return `${DRIVER} is missing (Debian package webkit2gtk-driver)`;
  if (!existsSync(MINIBROWSER)) return `${MINIBROWSER} is missing (Debian package libwebkit2gtk-4.1-0)`;
  if (!process.env.DISPLAY) return "no DISPLAY for MiniBrowser (run.sh starts Xvfb)";
  return "";
}

export class WebDriverError extends Error {}

// Starts WebKitWebDriver on a free loopback port and a MiniBrowser session through it.
export async function startWebKit() {
  const port = await freePort();
  const driver = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], { stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  driver.stdout.on("data", (chunk) => { log += chunk; });
  driver.stderr.on("data", (chunk) => { log += chunk; });
  let exited = false;
  driver.on("exit", () => { exited = true; });
  const base = `http://127.0.0.1:${port}`;
  const stopDriver = () => { if (!exited) driver.kill("SIGTERM"); };
  try {
    await until(async () => {
      if (exited) throw new Error(`WebKitWebDriver ended: ${log}`);
      try {
        return (await fetch(`${base}/status`)).ok;
      } catch {
        return false;
      }
    }, "WebKitWebDriver answering", 10000);
    const created = await call(base, "POST", "/session", {
      capabilities: { alwaysMatch: {
        browserName: "MiniBrowser",
        "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] },
      } },
    });
    return new Session(base, created.sessionId, stopDriver, () => log);
  } catch (error) {
    stopDriver();
    throw error;
  }
}

async function call(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) {
    throw new WebDriverError(`${method} ${path}: ${answer.value?.error} ${answer.value?.message}`);
  }
  return answer.value;
}

class Session {
  constructor(base, id, stopDriver, log) {
    this.base = base;
    this.id = id;
    this.stopDriver = stopDriver;
    this.log = log;
  }
  call(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }
  go(url) { return this.call("POST", "/url", { url }); }
  url() { return this.call("GET", "/url"); }
  title() { return this.call("GET", "/title"); }
  // Runs `script` (a function body; arguments as `arguments[i]`) in the page and gives its value.
  run(script, ...args) { return this.call("POST", "/execute/sync", { script, args }); }
  async find(selector) {
    const found = await this.call("POST", "/element", { using: "css selector", value: selector });
    return found[ELEMENT];
  }
  async type(selector, text) {
    return this.call("POST", `/element/${await this.find(selector)}/value`, { text });
  }
  async clear(selector) { return this.call("POST", `/element/${await this.find(selector)}/clear`, {}); }
  async click(selector) { return this.call("POST", `/element/${await this.find(selector)}/click`, {}); }
  async text(selector) { return this.call("GET", `/element/${await this.find(selector)}/text`); }
  async end() {
    try {
      await this.call("DELETE", "");
    } finally {
      this.stopDriver();
    }
  }
}
