// The desktop notification of a copy or a drop with failures, received by a
// stand-in notification centre on the session bus (notification_centre.py):
// it arrives however long after the click the copy ends, and drops send it too.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, waitFor } from "./harness.mjs";
import { openBrowseApp, openFolder, pickDestination, pressCopy, waitForCards } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// Starts the notification centre and resolves once it owns its bus name.
function notificationCentre() {
  const child = spawn("/usr/bin/python3", [join(here, "notification_centre.py")], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const received = [];
  let out = "";
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error("the notification centre did not start")), 10_000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      let nl;
      while ((nl = out.indexOf("\n")) >= 0) {
        const line = out.slice(0, nl);
        out = out.slice(nl + 1);
        if (line === "ready") {
          clearTimeout(timer);
          ok({ child, received });
        } else if (line.startsWith("{")) received.push(JSON.parse(line));
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`the notification centre exited (${code})`));
    });
  });
}

describe("desktop notifications", () => {
  let home;
  let app;
  let centre;
  let shoot;
  let dest;

  before(async () => {
    home = makeHome();
    const user = join(home.home, "user");
    shoot = join(user, "shoot");
    dest = join(user, "delivered");
    mkdirSync(shoot, { recursive: true });
    mkdirSync(dest, { recursive: true });
    makeJpegs(shoot, 2);
    centre = await notificationCentre();
    app = await openBrowseApp(home);
    const { browser } = app;
    await openFolder(browser, shoot);
    await waitForCards(browser, 2);
  });

  after(async () => {
    await app?.close();
    centre?.child.kill();
    home?.remove();
  });

  it("arrives after a copy whose answer comes 3 s after the click", async () => {
    const { browser } = app;
    // The answer of files_transfer is held back 3 s in the page, as a slow copy would be.
    await browser.execute(() => {
      const handler = window.webkit.messageHandlers.lumora;
      const post = handler.postMessage.bind(handler);
      const held = new Set();
      handler.postMessage = (m) => {
        if (m.cmd === "files_transfer") held.add(m.id);
        post(m);
      };
      const reply = window.__lumora_reply;
      window.__lumora_reply = (id, ok, payload) => {
        if (!held.delete(id)) return reply(id, ok, payload);
        setTimeout(() => reply(id, ok, payload), 3000);
      };
    });
    await pressCopy(browser, "P1.JPG");
    const confirm = await pickDestination(browser, dest);
    // Gone between choosing it and the copy: the copy fails, and says why.
    rmSync(join(shoot, "P1.JPG"));
    const clicked = Date.now();
    await confirm.click();
    const [note] = await waitFor("the notification", async () => centre.received.length > 0 && centre.received, 30_000);
    assert.ok(note.at - clicked >= 3000, `arrived ${note.at - clicked} ms after the click`);
    assert.equal(note.summary, "Lumora Rizovaz");
    assert.equal(
      note.body,
      `Copied to ${dest}: 1 failed. Why: 1× ${join(shoot, "P1.JPG")}: No such file or directory (e.g. P1.JPG)`,
    );
    assert.deepEqual(note.actions, []);
    // Sent through the application (GNotification names its desktop entry).
    assert.equal(note.hints["desktop-entry"], "com.lumora.local");
    await waitFor("the notice", async () => (await browser.$(".vyn-toasts").getText()).includes("Copied 0/1 — 1 failed"));
  });

  it("arrives after a drop on a navigator folder where a file failed", async () => {
    const { browser } = app;
    const before = centre.received.length;
    const outside = join(home.home, "outside");
    mkdirSync(outside, { recursive: true });
    execFileSync("cp", [join(shoot, "P0.JPG"), join(outside, "DROP.JPG")]);
    const row = await browser.$(`.browse-side [data-vyn-drop-path="${dest}"]`);
    await row.waitForExist({ timeout: 10_000 });
    const point = await browser.execute((el) => {
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }, row);
    // LOST.JPG was dragged, and is gone by the time of the drop.
    const answer = await invoke(browser, "plugin:automation.drop_files", {
      paths: [join(outside, "DROP.JPG"), join(outside, "LOST.JPG")],
      ...point,
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    const got = await waitFor("the notification", async () => centre.received.length > before && centre.received, 30_000);
    assert.equal(got.length, before + 1);
    assert.equal(got[before].summary, "Lumora Rizovaz");
    assert.equal(
      got[before].body,
      `Moved to ${dest}: 1 failed. Why: 1× ${join(outside, "LOST.JPG")}: No such file or directory (e.g. LOST.JPG)`,
    );
    assert.ok(existsSync(join(dest, "DROP.JPG")));
  });
});
