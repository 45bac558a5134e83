// The real window under WebKitWebDriver: the frame page, the bridge, core
// events, the local-file scheme and a second launch with a file.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  appBinary,
  events,
  inPage,
  invoke,
  makeHome,
  openApp,
  record,
  waitFor,
} from "./harness.mjs";

// A 1×1 PNG.
const dot = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==",
  "base64",
);

function loadImage(browser, path) {
  return inPage(
    browser,
    (path, done) => {
      const img = new Image();
      img.onload = () => done(`loaded ${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => done("refused");
      img.src = window.__lumora_bridge.localFileUrl(path);
    },
    path,
  );
}

describe("the application window", () => {
  let home;
  let app;

  before(async () => {
    home = makeHome();
    app = await openApp(home.home);
    await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("shows the front end from the app scheme", async () => {
    const { browser } = app;
    assert.match(await browser.getUrl(), /^lumora:\/\/app\/index\.html(#|$)/);
    assert.equal(await browser.getTitle(), "Lumora Rizovaz");
    assert.ok((await browser.$("#root").getHTML({ includeSelectorTag: false })).length > 0);
    // The content-security policy of the page forbids eval.
    const evalResult = await browser.execute(() => {
      try {
        return String(eval("1 + 1"));
      } catch (e) {
        return e.name;
      }
    });
    assert.equal(evalResult, "EvalError");
  });

  it("answers commands through the bridge", async () => {
    const { browser } = app;
    assert.deepEqual(await invoke(browser, "get_pending_open"), { ok: true, value: [] });
    assert.deepEqual(await invoke(browser, "settings_set", { key: "e2e_key", value: "on" }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await invoke(browser, "settings_get", { key: "e2e_key" }), {
      ok: true,
      value: "on",
    });
    assert.deepEqual(await invoke(browser, "no_such_command", {}), {
      ok: false,
      failure: "Command no_such_command not found",
    });
    const version = await invoke(browser, "plugin:app.version");
    assert.equal(version.ok, true);
    assert.match(version.value, /^\d+\.\d+\.\d+$/);
  });

  it("answers file dialogs from the automation queue", async () => {
    const { browser } = app;
    const picked = join(home.data, "picked.jpg");
    assert.equal(
      (await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[picked], null] }))
        .ok,
      true,
    );
    assert.deepEqual(await invoke(browser, "plugin:dialog.open", { multiple: true }), {
      ok: true,
      value: [picked],
    });
    assert.deepEqual(await invoke(browser, "plugin:dialog.save", {}), { ok: true, value: null });
  });

  it("delivers core events to listeners", async () => {
    const { browser } = app;
    const folder = join(home.data, "watched");
    mkdirSync(folder);
    await record(browser, "dir-changed");
    assert.deepEqual(await invoke(browser, "dir_watch_subscribe", { path: folder }), {
      ok: true,
      value: null,
    });
    writeFileSync(join(folder, "new.jpg"), "x");
    const seen = await waitFor("dir-changed", async () => {
      const got = await events(browser, "dir-changed");
      return got.length > 0 && got;
    });
    assert.deepEqual(seen[0], { path: folder });
  });

  it("loads local files only inside the allowed folders", async () => {
    const { browser } = app;
    const inside = join(home.data, "fixtures", "dot.png");
    mkdirSync(join(home.data, "fixtures"));
    writeFileSync(inside, dot);
    const outside = join(home.home, "outside.png"); // LUMORA_HOME itself is no scope root
    writeFileSync(outside, dot);
    const escape = join(home.data, "fixtures", "escape.png");
    symlinkSync(outside, escape);

    assert.equal(await loadImage(browser, inside), "loaded 1x1");
    assert.equal(await loadImage(browser, outside), "refused");
    assert.equal(await loadImage(browser, escape), "refused");
    assert.equal(await loadImage(browser, join(home.data, "fixtures", "..", "..", "..", "outside.png")), "refused");
  });
});

describe("a second launch", () => {
  let home;
  let app;

  before(async () => {
    home = makeHome();
    // Single-instance handling on: the suite runs on its own session bus.
    app = await openApp(home.home, ["--single-instance"]);
    await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("hands its files to the running window and brings it up", async () => {
    const { browser } = app;
    const photo = join(home.data, "IMG 0001.jpg");
    writeFileSync(photo, "x");
    await record(browser, "open-paths");
    await invoke(browser, "plugin:automation.hide_window");
    await waitFor("the hidden window", () =>
      browser.execute(() => document.visibilityState === "hidden"),
    );

    const second = spawnSync(appBinary, ["--single-instance", photo], {
      env: app.env,
      timeout: 15_000,
      encoding: "utf8",
    });
    assert.equal(second.status, 0, second.stderr);

    const opened = await waitFor("open-paths", async () => {
      const got = await events(browser, "open-paths");
      return got.length > 0 && got;
    });
    assert.deepEqual(opened, [[{ path: photo, is_dir: false }]]);
    await waitFor("the shown window", () =>
      browser.execute(() => document.visibilityState === "visible"),
    );
    assert.deepEqual(await invoke(browser, "get_pending_open"), {
      ok: true,
      value: [{ path: photo, is_dir: false }],
    });
  });

  it("relaunches as a new process that owns the bus name", async () => {
    const before = busNameOwner();
    assert.ok(before);
    // Never answered: the process ends.
    await app.browser.execute(() => {
      setTimeout(() => window.__lumora_bridge.invoke("plugin:process.relaunch"), 100);
    });
    const after = await waitFor("the new process", () => {
      const owner = busNameOwner();
      return owner && owner !== before && owner;
    });
    await waitFor("the old process to end", () => {
      try {
        process.kill(before, 0);
        return false;
      } catch {
        return true;
      }
    });
    process.kill(after, "SIGTERM");
  });
});

// The process that owns the application's name on the session bus, if any.
function busNameOwner() {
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
