// The real window under WebKitWebDriver: the frame page, the bridge, core
// events, the menu bar and its keys, the clipboard, the desktop's dark
// preference, the close guard, quitting and a second launch. What the page may
// load from disk is local_files.test.mjs.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  appBinary,
  busNameOwner,
  clipboardText,
  events,
  invoke,
  makeHome,
  openApp,
  openAppWithEnvironment,
  record,
  waitFor,
  windowForSuite,
} from "./harness.mjs";

// Real X input (XTEST) into the window under the pointer. WebDriver's own
// keys and clicks go straight into the page and never pass the window, so
// they cannot show what the window does with them.
function xinput(...args) {
  execFileSync("xdotool", ["mousemove", "400", "400", ...args], { timeout: 5000 });
}

// Has the page end or replace its own process a moment after the script
// returns. Under load the process can end before WebDriver has passed the
// script's answer on, and the call then fails with nothing wrong; so its error
// is not the verdict: what the caller checks of the processes afterwards is.
async function endFromThePage(browser, command, args) {
  await browser
    .execute(
      (command, args) => {
        setTimeout(() => window.__lumora_bridge.invoke(command, args), 50);
      },
      command,
      args,
    )
    .catch(() => {});
}

function route(browser) {
  return browser.execute(() => window.location.hash);
}

const browsing = { browse: true, folder_open: true, selection: 2, tabs: 1 };

// A first run opens the welcome dialog over the page; mark it seen and reload.
async function skipWelcome(browser) {
  await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
  await browser.refresh();
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
}

// The native log of a test home, empty while the application has written none.
function desktopLog(home) {
  const file = join(home.home, "state", "com.lumora.local", "desktop.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

describe("the first start", () => {
  let home;
  let app;
  let started;

  before(async () => {
    home = makeHome();
    started = Date.now();
    app = await openApp(home.home);
    await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("shows no error notice and calls nothing the core lacks, also after a card insert", async () => {
    const { browser } = app;
    await browser.execute(() => {
      const store = window.__lumora_toasts;
      window.__e2e_error_toasts = store
        .toasts()
        .filter((t) => t.type === "error")
        .map((t) => t.message);
      store.subscribe(() => {
        for (const t of store.toasts())
          if (t.type === "error" && !window.__e2e_error_toasts.includes(t.message))
            window.__e2e_error_toasts.push(t.message);
      });
      // As the card watcher does when a card mounts: the automatic work starts its wait again.
      window.dispatchEvent(new CustomEvent("vyn:volumes-changed", { detail: [] }));
    });
    // Past the automatic backup's 15 s wait, from the start and from the insert.
    await new Promise((r) => setTimeout(r, Math.max(0, started + 21_000 - Date.now())));
    assert.deepEqual(await browser.execute(() => window.__e2e_error_toasts), []);
    const log = desktopLog(home);
    assert.doesNotMatch(log, /ERROR lumora_local_lib::ui\]/);
    assert.deepEqual(log.match(/.*Command \S+ not found.*/g) ?? [], []);
  });
});

// The dictionaries load after the window shows, off the path of the first
// page: they must still load, once, with the person's choice kept.
describe("spell checking", () => {
  for (const { stored, line } of [
    { stored: null, line: "spell checking on (en_US)" },
    { stored: "false", line: "spell checking off (en_US)" },
  ]) {
    it(`is applied once the window shows: ${line}`, async () => {
      const home = makeHome();
      let app;
      try {
        if (stored !== null) {
          const config = join(home.home, "config", "com.lumora.local");
          mkdirSync(config, { recursive: true });
          writeFileSync(
            join(config, "defaults.ini"),
            `[defaults]\nWebContinuousSpellCheckingEnabled=${stored}\n`,
          );
        }
        app = await openAppWithEnvironment(home.home, [
          ["LUMORA_LOG", "info"],
          ["LANGUAGE", undefined],
          ["LC_ALL", "C.UTF-8"],
        ]);
        await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
        await waitFor(line, () => desktopLog(home).includes(line), 15_000);
        // Past the page's first commands, nothing applies it a second time.
        await invoke(app.browser, "get_pending_open");
        assert.equal(desktopLog(home).match(/spell checking (on|off) \(/g)?.length, 1);
      } finally {
        await app?.close();
        home.remove();
      }
    });
  }
});

describe("the application window", () => {
  const suite = windowForSuite({ ready: false });

  it("shows the front end from the app scheme", async () => {
    const { browser } = suite.app;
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
    const { browser } = suite.app;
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
    // Nested past the limit: refused with a text before anything walks it.
    const deep = await browser.execute(() => {
      let payload = [];
      for (let i = 0; i < 300; i++) payload = [payload];
      return window.__lumora_bridge.invoke("templates_validate", { payload }).then(
        (value) => ({ ok: true, value }),
        (failure) => ({ ok: false, failure }),
      );
    });
    assert.deepEqual(deep, {
      ok: false,
      failure: "the arguments of templates_validate are nested deeper than 256 levels",
    });
  });

  it("answers file dialogs from the automation queue", async () => {
    const { home, app } = suite;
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
    const { home, app } = suite;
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
});

describe("the menu bar", () => {
  const suite = windowForSuite();

  before(() => record(suite.app.browser, "menu-event"));

  async function menuEvents() {
    return events(suite.app.browser, "menu-event");
  }

  function activate(id) {
    return invoke(suite.app.browser, "plugin:automation.activate_menu_item", { id });
  }

  it("sends a choice to the page, which changes the route", async () => {
    const { browser } = suite.app;
    assert.deepEqual(await activate("view_dashboard"), { ok: true, value: null });
    await waitFor("the dashboard", async () => (await route(browser)) === "#/dashboard");
    assert.deepEqual(await menuEvents(), ["view_dashboard"]);

    // A hidden window comes back before the page hears of the choice.
    await invoke(browser, "plugin:automation.hide_window");
    await waitFor("the hidden window", () =>
      browser.execute(() => document.visibilityState === "hidden"),
    );
    await activate("view_reports");
    await waitFor("the shown window", () =>
      browser.execute(() => document.visibilityState === "visible"),
    );
    await waitFor("the reports", async () => (await route(browser)) === "#/reports");

    // Minimize sends nothing.
    await activate("window_minimize");
    assert.deepEqual(await menuEvents(), ["view_dashboard", "view_reports"]);
  });

  it("enables items from the page's context", async () => {
    const { browser } = suite.app;
    // Off screen Browse the rating items are off.
    assert.deepEqual(await activate("image_rate_3"), {
      ok: false,
      failure: "menu item image_rate_3 is disabled",
    });
    assert.deepEqual(await invoke(browser, "menu_set_context", { ctx: browsing }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await activate("image_rate_3"), { ok: true, value: null });
    assert.deepEqual((await menuEvents()).at(-1), "image_rate_3");
    const bad = await invoke(browser, "menu_set_context", {
      ctx: { browse: true, folder_open: true, selection: 2 },
    });
    assert.equal(bad.ok, false);
    assert.match(bad.failure, /missing field `tabs`/);
    assert.equal((await activate("image_rate_3")).ok, true); // the bad context changed nothing
  });

  it("lets the page have keys first", async () => {
    const { browser } = suite.app;
    await browser.execute(() => {
      window.location.hash = "#/browse";
    });
    await waitFor("Browse", async () => (await route(browser)) === "#/browse");
    await browser.pause(200); // the page reports its own context on a route change
    await invoke(browser, "menu_set_context", { ctx: browsing });
    await browser.execute(() => {
      const field = document.createElement("input");
      field.id = "e2e-field";
      document.body.append(field);
      field.focus();
    });
    const before = (await menuEvents()).length;

    // Space and Ctrl+C in a text field type and copy, as in any text field.
    xinput("type", "a b");
    const field = await browser.$("#e2e-field");
    await waitFor("the typed text", async () => (await field.getValue()) === "a b");
    await browser.execute(() => document.getElementById("e2e-field").select());
    xinput("key", "ctrl+c");
    await waitFor("the copied text", () => clipboardText() === "a b");

    // Elsewhere they are Full Screen and Copy to Folder.
    await browser.execute(() => {
      document.getElementById("e2e-field").remove();
      window.getSelection()?.removeAllRanges();
    });
    xinput("key", "space", "ctrl+c");
    await waitFor("two menu events", async () => (await menuEvents()).length >= before + 2);

    // Ctrl+Alt+1 is also the page's own shortcut: it acts once, with no menu
    // event on top; Ctrl+Alt+7 is the menu's alone.
    xinput("key", "ctrl+alt+1");
    await waitFor("the dashboard", async () => (await route(browser)) === "#/dashboard");
    xinput("key", "ctrl+alt+7");
    await waitFor("the cloud", async () => (await route(browser)) === "#/cloud");
    assert.deepEqual((await menuEvents()).slice(before), [
      "image_full_screen",
      "image_copy_to_folder",
      "view_cloud",
    ]);
  });

  it("passes Alt+click to the page", async () => {
    const { browser } = suite.app;
    await browser.execute(() => {
      const target = document.createElement("button");
      target.id = "e2e-alt";
      Object.assign(target.style, { position: "fixed", inset: "0", zIndex: 99999 });
      target.addEventListener("click", (e) => {
        window.__e2e_alt_click = e.altKey;
        target.remove();
      });
      document.body.append(target);
    });
    xinput("keydown", "alt", "click", "1", "keyup", "alt");
    await waitFor("the click", () => browser.execute(() => window.__e2e_alt_click !== undefined));
    assert.equal(await browser.execute(() => window.__e2e_alt_click), true);
  });

  it("shows an error answer as a toast whose Copy reaches the clipboard", async () => {
    const { browser } = suite.app;
    const text = await browser.execute(() =>
      window.__lumora_bridge.invoke("clipboard_write_text", {}).catch((err) => {
        window.__lumora_toasts.showToast(String(err), "error");
        return String(err);
      }),
    );
    assert.match(text, /^invalid args `text` for command `clipboard_write_text`/);
    const toast = await browser.$('[role="alert"]');
    await toast.waitForExist({ timeout: 5000 });
    assert.equal(await toast.$(".vyn-toast-message").getText(), text);
    await toast.$("button=Copy").click();
    await waitFor("Copied", async () => (await toast.$("button=Copied").isExisting()) === true);
    assert.equal(clipboardText(), text);
  });

  it("writes an error notice and the failure behind it into desktop.log", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const text = await browser.execute(() =>
      window.__lumora_bridge.invoke("settings_get", { key: 7 }).catch((err) => {
        window.__lumora_toasts.showToast(`Couldn't read the setting: ${err}`, "error");
        return String(err);
      }),
    );
    assert.match(text, /^invalid args `key` for command `settings_get`/);
    await waitFor("the notice in the log", () =>
      desktopLog(home).includes(`ERROR lumora_local_lib::ui] Couldn't read the setting: ${text}\n`),
    );
    assert.ok(
      desktopLog(home).includes(`WARN  lumora_local_lib::commands] settings_get failed: ${text}\n`),
      desktopLog(home),
    );
  });

  it("writes the clipboard through the window, and without one", async () => {
    const { browser } = suite.app;
    const text = "Jörg Müller #23 ✓ 📷";
    assert.deepEqual(await invoke(browser, "clipboard_write_text", { text }), {
      ok: true,
      value: null,
    });
    assert.equal(clipboardText(), text);

    const cmd = join(dirname(appBinary), "..", "tests", "tools", "lumora-cmd");
    if (!existsSync(cmd)) return; // a build of the application alone
    const windowless = spawnSync(cmd, ["clipboard_write_text", JSON.stringify({ text: "no window" })], {
      env: { ...suite.app.env, WAYLAND_DISPLAY: "" },
      timeout: 15_000,
      encoding: "utf8",
    });
    assert.equal(windowless.status, 0, windowless.stderr);
    assert.equal(clipboardText(), "no window");
  });

  it("follows the desktop's dark preference without a reload", async () => {
    const { browser } = suite.app;
    const dark = () => browser.execute(() => matchMedia("(prefers-color-scheme: dark)").matches);
    await browser.execute(() => {
      window.__e2e_same_page = true;
    });
    assert.equal(await dark(), false);
    await invoke(browser, "plugin:automation.set_color_scheme", { scheme: "dark" });
    await waitFor("a dark page", dark);
    await invoke(browser, "plugin:automation.set_color_scheme", { scheme: "default" });
    await waitFor("a light page", async () => !(await dark()));
    assert.equal(await browser.execute(() => window.__e2e_same_page), true);
  });
});

describe("quitting", () => {
  async function withApp(fn) {
    const home = makeHome();
    const app = await openApp(home.home, [], { recordExit: true });
    try {
      await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
      await fn(app);
    } finally {
      await app.close();
      home.remove();
    }
  }

  function exited(app) {
    return waitFor("the process to end", () => app.exitStatus() !== null).then(() =>
      app.exitStatus(),
    );
  }

  it("ends at once with status 0 when no Tagwise run is going", () =>
    withApp(async (app) => {
      await endFromThePage(app.browser, "plugin:automation.activate_menu_item", {
        id: "app_quit",
      });
      assert.equal(await exited(app), 0);
    }));

  it("app_restart starts a new process that owns the bus name", async () => {
    const home = makeHome();
    const app = await openApp(home.home, ["--single-instance"]);
    try {
      await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
      const before = busNameOwner();
      assert.ok(before);
      await endFromThePage(app.browser, "app_restart", {});
      const after = await waitFor("the new process", () => {
        const owner = busNameOwner();
        return owner && owner !== before && owner;
      });
      process.kill(after, "SIGTERM");
    } finally {
      await app.close();
      home.remove();
    }
  });

  it("asks first while a Tagwise run is going, and Quit anyway ends it", () =>
    withApp(async (app) => {
      const { browser } = app;
      await skipWelcome(browser);
      await invoke(browser, "set_tagwise_active", { active: true });
      await record(browser, "confirm-quit");
      assert.deepEqual(
        await invoke(browser, "plugin:automation.activate_menu_item", { id: "app_quit" }),
        { ok: true, value: null },
      );
      const dialog = await browser.$('[role="alertdialog"]');
      await dialog.waitForExist({ timeout: 5000 });
      assert.match(await dialog.getText(), /Tagwise is still processing/);
      assert.deepEqual(await events(browser, "confirm-quit"), [null]);
      assert.equal(app.exitStatus(), null);
      await dialog.$("button=Quit anyway").click().catch(() => {}); // the process ends
      assert.equal(await exited(app), 0);
    }));
});

describe("a second launch", () => {
  // Single-instance handling on: the suite runs on its own session bus.
  const suite = windowForSuite({ ready: false, args: ["--single-instance"] });

  it("hands its files to the running window and brings it up", async () => {
    const { home, app } = suite;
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

  it("closing hides the window, or asks during a run; a launch shows it", async () => {
    const { app } = suite;
    const { browser } = app;
    await skipWelcome(browser);
    await record(browser, "confirm-quit");
    await invoke(browser, "set_tagwise_active", { active: true });
    await invoke(browser, "plugin:automation.close_window");
    await waitFor("confirm-quit", async () => (await events(browser, "confirm-quit")).length > 0);
    assert.equal(await browser.execute(() => document.visibilityState), "visible");
    await (await browser.$("button=Keep working")).click();

    await invoke(browser, "set_tagwise_active", { active: false });
    await invoke(browser, "plugin:automation.close_window");
    await waitFor("the hidden window", () =>
      browser.execute(() => document.visibilityState === "hidden"),
    );
    assert.deepEqual(await invoke(browser, "get_pending_open"), { ok: true, value: [] });

    const second = spawnSync(appBinary, ["--single-instance"], {
      env: app.env,
      timeout: 15_000,
      encoding: "utf8",
    });
    assert.equal(second.status, 0, second.stderr);
    await waitFor("the shown window", () =>
      browser.execute(() => document.visibilityState === "visible"),
    );
  });

  it("relaunches as a new process that owns the bus name", async () => {
    const { app } = suite;
    const before = busNameOwner();
    assert.ok(before);
    await endFromThePage(app.browser, "plugin:process.relaunch", {});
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
