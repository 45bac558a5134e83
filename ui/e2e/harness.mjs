// Starts WebKitWebDriver on a free loopback port and the application under it,
// each test in its own LUMORA_HOME, and stops every process it started.
import { execFileSync, spawn } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdtempSync,
  mkdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { remote } from "webdriverio";
import { makeModels, modelEnvironment } from "./faces.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const appBinary = resolve(
  process.env.LUMORA_BIN ?? join(here, "..", "..", "build", "src", "lumora-local"),
);
const driverBinary = process.env.WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

export function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

async function waitForDriver(port, child) {
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited (${child.exitCode})`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

// Every driver started here, so none outlives the run even when a test times out.
const drivers = new Set();
process.on("exit", () => {
  for (const child of drivers) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
});
// The test runner ends a file that outran its time with a signal, which skips
// "exit" handlers unless the signal is caught: catch it and exit, so the
// handler above still stops the drivers (an orphaned driver keeps the X
// server and the session bus of the whole run alive).
for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) process.on(signal, () => process.exit(1));

function stopGroup(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((ok) => {
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        // already gone
      }
    }, 3000);
    child.once("exit", () => {
      clearTimeout(timer);
      ok();
    });
    try {
      // The driver and the application it started share the driver's group.
      process.kill(-child.pid, "SIGTERM");
    } catch {
      clearTimeout(timer);
      ok();
    }
  });
}

// A fresh LUMORA_HOME with the application's data folder (a scope root) made.
// Its drives are the folders under its own "drives": a card in this machine's
// reader or a drive under /mnt stays out of the application's lists, while the
// mount table and drive identities stay the machine's own.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "lumora-e2e-"));
  const data = join(home, "data", "com.lumora.local");
  mkdirSync(data, { recursive: true });
  mkdirSync(join(home, "drives"));
  mkdirSync(join(home, "volumes"));
  writeFileSync(join(home, "volumes", "removable-parents"), join(home, "drives") + "\n");
  return { home, data, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// Opens the application's window under WebDriver. extraArgs follow --automation.
// With recordExit, the application runs under a small wrapper that writes its
// exit status, which exitStatus() reads (null while it runs). binary replaces
// the application to start (a bench's launcher of another build).
export async function openApp(home, extraArgs = [], { recordExit = false, binary: program = appBinary } = {}) {
  if (!existsSync(program)) throw new Error(`no application at ${program} (set LUMORA_BIN)`);
  let binary = program;
  const statusFile = join(home, "exit-status");
  if (recordExit) {
    binary = join(home, "run-app.sh");
    const quote = (s) => `'${s.replaceAll("'", `'\\''`)}'`;
    writeFileSync(
      binary,
      `#!/bin/sh\n${quote(program)} "$@"\necho $? > ${quote(statusFile)}\n`,
    );
    chmodSync(binary, 0o755);
  }
  const exitStatus = () =>
    existsSync(statusFile) ? Number(readFileSync(statusFile, "utf8").trim()) : null;
  const port = await freePort();
  const env = {
    LUMORA_LOG: "warn",
    // Under Xvfb there is no GPU: the engine's GPU painting would run in the
    // software GL rasterizer, which costs a tenth more CPU than its own CPU
    // painting and has crashed the web process mid-test.
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
    ...process.env,
    LUMORA_HOME: home,
    NO_AT_BRIDGE: "1",
  };
  const driver = spawn(driverBinary, [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    detached: true,
    stdio: ["ignore", "ignore", "inherit"],
  });
  drivers.add(driver);
  driver.once("exit", () => drivers.delete(driver));
  try {
    await waitForDriver(port, driver);
    const browser = await remote({
      hostname: "127.0.0.1",
      port,
      path: "/",
      logLevel: "error",
      connectionRetryCount: 0,
      // An application that ends during start-up leaves the session request unanswered.
      connectionRetryTimeout: 30_000,
      capabilities: {
        "webkitgtk:browserOptions": {
          binary,
          args: ["--automation", ...extraArgs],
        },
      },
    });
    const close = async () => {
      try {
        await browser.deleteSession();
      } catch {
        // the application may already be gone
      }
      await stopGroup(driver);
    };
    return { browser, close, env, exitStatus };
  } catch (err) {
    await stopGroup(driver);
    throw err;
  }
}

// Waits for the page, marks the welcome guide seen, stores the given settings,
// optionally empties localStorage, and reloads: every window test starts here.
export async function readyWindow(browser, { settings = {}, clearStorage = false } = {}) {
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
  for (const [key, value] of Object.entries(settings)) await invoke(browser, "settings_set", { key, value });
  if (clearStorage) await browser.execute(() => localStorage.clear());
  await browser.refresh();
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
}

// Sets environment variables the application inherits; the answer puts them back.
export function withEnvironment(pairs) {
  const saved = {};
  for (const [key, value] of pairs) {
    if (!(key in saved)) saved[key] = process.env[key];
    if (value === undefined) delete process.env[key];
    else process.env[key] = value;
  }
  return () => {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  };
}

// A ready window in its own home with the engine's tiny test models.
// prepare(home) makes the test's files before the application starts.
export async function openModelWindow(prepare = () => {}) {
  const home = makeHome();
  let models;
  let restore = () => {};
  let app;
  const close = async () => {
    await app?.close();
    restore();
    models?.remove();
    home.remove();
  };
  try {
    models = makeModels();
    restore = withEnvironment(modelEnvironment(models, home.home));
    await prepare(home);
    app = await openApp(home.home);
    await readyWindow(app.browser);
  } catch (err) {
    await close();
    throw err;
  }
  return { home, models, app, close };
}

// The enclosing describe's ready window (home, app) in its own home: opened
// before its tests, closed after them. With ready: false the window stays as
// it first shows, welcome guide and all; args follow --automation.
export function windowForSuite({ ready = true, args = [] } = {}) {
  const suite = {};
  before(async () => {
    suite.home = makeHome();
    suite.app = await openApp(suite.home.home, args);
    if (ready) await readyWindow(suite.app.browser);
    else await suite.app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
  });
  after(async () => {
    await suite.app?.close();
    suite.home?.remove();
  });
  return suite;
}

// The enclosing describe's model window (home, models, app): opened before its
// tests, closed after them.
export function modelWindowForSuite(prepare) {
  const suite = {};
  let started;
  before(async () => {
    started = await openModelWindow(prepare);
    Object.assign(suite, started);
  });
  after(async () => {
    await started?.close();
  });
  return suite;
}

// Opens the application with the given environment variables set for it alone.
export async function openAppWithEnvironment(home, pairs, extraArgs = []) {
  const restore = withEnvironment(pairs);
  try {
    return await openApp(home, extraArgs);
  } finally {
    restore();
  }
}

export const pageText = (browser) => browser.execute(() => document.body.textContent ?? "");

// Waits for a text; a failure reports what the page showed instead.
export async function waitText(browser, text, timeout) {
  try {
    await waitFor(`"${text}"`, async () => (await pageText(browser)).includes(text), timeout);
  } catch (e) {
    throw new Error(`${e.message}; the page read: ${(await pageText(browser)).slice(0, 2000)}`);
  }
}

// Waits for a notice on screen whose text holds text.
export async function waitToast(browser, text, timeout) {
  await waitFor(
    `the notice "${text}"`,
    async () => {
      const all = await browser.$$(".vyn-toast-message");
      for (const toast of all) if ((await toast.getText()).includes(text)) return true;
      return false;
    },
    timeout,
  );
}

// Clicks the button labelled label inside scope (the browser or an element)
// once it can be clicked.
export async function press(scope, label) {
  const el = await scope.$(`button=${label}`);
  await el.waitForClickable({ timeout: 10_000 });
  await el.click();
}

// A command that must succeed: its value, or the test fails with the command's error.
export async function call(browser, name, args = {}) {
  const r = await invoke(browser, name, args);
  assert.equal(r.ok, true, `${name}: ${r.failure}`);
  return r.value;
}

// Runs fn(done, ...args) in the page and resolves with what it passes to done.
export function inPage(browser, fn, ...args) {
  return browser.executeAsync(fn, ...args);
}

// Calls a command through the page's bridge: {ok, value} or {ok: false, failure}.
export function invoke(browser, name, args = {}) {
  return browser.execute(
    (name, args) =>
      window.__lumora_bridge.invoke(name, args).then(
        (value) => ({ ok: true, value }),
        // Not "error": WebDriver clients read a result with that key as a failure.
        (failure) => ({ ok: false, failure }),
      ),
    name,
    args,
  );
}

// Starts recording an event in the page; events(browser, name) reads them.
export function record(browser, name) {
  return browser.execute((name) => {
    window.__e2e_events = window.__e2e_events ?? {};
    window.__e2e_events[name] = [];
    window.__lumora_bridge.listen(name, (payload) => window.__e2e_events[name].push(payload));
  }, name);
}

export function events(browser, name) {
  return browser.execute((name) => window.__e2e_events?.[name] ?? [], name);
}

// The process that owns the application's name on the session bus, if any.
export function busNameOwner() {
  try {
    const out = execFileSync(
      "dbus-send",
      [
        "--session",
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.GetConnectionUnixProcessID",
        "string:com.lumora.local",
      ],
      { encoding: "utf8", timeout: 3000, stdio: ["ignore", "pipe", "ignore"] },
    );
    return Number(out.match(/uint32 (\d+)/)[1]);
  } catch {
    return null;
  }
}

// What the X clipboard holds now, read by another client; null while no
// client holds it as text (before a copy has taken it, say), so that a wait
// for a copy goes on instead of failing.
export function clipboardText() {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-o"], {
      encoding: "utf8",
      timeout: 5000,
      stdio: ["ignore", "pipe", "pipe"],
    });
  } catch (e) {
    if (/target \S+ not available|no owner/i.test(String(e.stderr))) return null;
    throw e;
  }
}

export async function waitFor(what, check, timeout = 10_000) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await check();
    } catch (e) {
      // An element that went away between finding and asking (a closing
      // dialog) is "not yet", not a failure.
      if (!/stale element/i.test(`${e?.name} ${e?.message}`)) throw e;
      last = undefined;
    }
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Clicks an element as a person can: only where it shows and nothing covers
// it. One out of view is first brought in with the mouse wheel over its
// scrolling box (real X input); one that cannot be brought in is a failure,
// not the driver's silent scroll.
export async function clickAsPerson(browser, found, what = "the element") {
  const element = await reachAsPerson(browser, found, what);
  await element.waitForClickable({ timeout: 10_000 });
  await element.click();
}

// Brings an element within a person's reach as clickAsPerson does, and
// answers it: for a list whose options the driver then picks.
export async function reachAsPerson(browser, found, what = "the element") {
  const element = await found;
  await element.waitForExist({ timeout: 10_000 });
  const look = () =>
    browser.execute((el) => {
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      let box = el.parentElement;
      while (box && !(box.scrollHeight > box.clientHeight && /auto|scroll/.test(getComputedStyle(box).overflowY)))
        box = box.parentElement;
      const b = box?.getBoundingClientRect();
      const toScreen = (bx, by) => ({
        x: Math.round(window.screenX + bx),
        y: Math.round(window.screenY + window.outerHeight - window.innerHeight + by),
      });
      return {
        shown: r.width > 0 && r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth,
        onTop: hit !== null && (hit === el || el.contains(hit)),
        below: r.top > (b ? b.top + b.height / 2 : window.innerHeight / 2),
        wheelAt: b ? toScreen(b.left + b.width / 2, Math.max(b.top, 0) + Math.min(b.height, window.innerHeight) / 2) : null,
      };
    }, element);
  let seen = await look();
  for (let i = 0; i < 60 && !(seen.shown && seen.onTop) && seen.wheelAt; i++) {
    execFileSync("xdotool", ["mousemove", String(seen.wheelAt.x), String(seen.wheelAt.y)], { timeout: 5000 });
    execFileSync("xdotool", ["click", seen.below ? "5" : "4"], { timeout: 5000 });
    seen = await look();
  }
  if (!(seen.shown && seen.onTop))
    throw new Error(`${what} cannot be reached: ${seen.shown ? "something covers it" : "it is out of view and nothing scrolls to it"}`);
  return element;
}

// A step of a day-long walk: its failure names the step.
export async function step(name, fn) {
  try {
    await fn();
  } catch (e) {
    throw new Error(`The day stops at "${name}": ${e.message}`, { cause: e });
  }
}
