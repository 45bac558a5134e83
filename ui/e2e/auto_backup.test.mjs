// Automatic backup in the real window: a drive folder bound on Settings →
// Backup & Restore, a backup asked for by hand, then the drive unplugged and
// plugged back after a change, and the second backup written by itself.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { call, clickAsPerson, press, reachAsPerson, waitFor, waitText, waitToast, windowForSuite } from "./harness.mjs";

// Real X input: the view's keys pass through GTK.
const keys = (combo) =>
  execFileSync("xdotool", ["mousemove", "640", "400", "key", combo], { timeout: 5000 });

// The test mount table under LUMORA_HOME, which the core reads afresh on each
// use: a drive without camera folders, so only the mount list sees it come.
function driveTable(home) {
  const dir = join(home, "volumes");
  const parent = join(home, "media", "e2e");
  const drive = join(parent, "BACKUP");
  const device = join(dir, "sdc1");
  mkdirSync(join(dir, "by-uuid"), { recursive: true });
  mkdirSync(drive, { recursive: true });
  writeFileSync(device, "");
  symlinkSync(device, join(dir, "by-uuid", "E2E-BACKUP-01"));
  writeFileSync(join(dir, "removable-parents"), parent + "\n");
  const root = "1 0 8:1 / / rw - ext4 /dev/root rw\n";
  let mountId = 60;
  return {
    drive,
    // Each plug is a new mount, as the kernel numbers it.
    plug: () => writeFileSync(join(dir, "mountinfo"), root + `${mountId++} 1 8:33 / ${drive} rw - ext4 ${device} rw\n`),
    unplug: () => writeFileSync(join(dir, "mountinfo"), root),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

const completeBackups = (dest) =>
  existsSync(dest)
    ? readdirSync(dest)
        .filter((name) => name.startsWith("Lumora-Backup-") && existsSync(join(dest, name, "manifest.json")))
        .sort()
    : [];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("automatic backup", () => {
  const suite = windowForSuite();

  it("binds a drive folder, backs up by hand, and backs up by itself when the changed catalog's drive comes back", async () => {
    const { browser } = suite.app;
    const table = driveTable(suite.home.home);
    table.plug();
    // The runner checks 15 s after the page loaded and 15 s after the plug-in
    // above shows in the mount list (polled every 2.5 s). Binding turns
    // automatic backup on, so it waits for that check to pass unbound: the
    // only backups then are the one asked for and the replug's.
    const settled = Date.now() + 20_000;
    const dest = join(table.drive, "Lumora");

    keys("ctrl+comma");
    const rail = browser.$('nav[aria-label="Settings"]');
    await clickAsPerson(browser, rail.$("button*=Backup & Restore"), "the Backup & Restore tab");
    const card = browser.$('section[aria-label="Automatic backup"]');
    await card.waitForExist({ timeout: 10_000 });
    const binding = card.$('[data-role="auto-backup-binding"]');
    await waitFor("no binding yet", async () => (await binding.getText()) === "No drive bound yet.");

    await sleep(Math.max(0, settled - Date.now()));
    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[dest]] });
    await press(card, "Choose drive folder…");
    await waitToast(browser, "Automatic backup bound to BACKUP.");
    await waitFor("the bound drive", async () => (await binding.getText()) === "BACKUP / Lumora · connected · 0 backups there");
    // The drive has room: the line is in the ordinary colour.
    const room = card.$('[data-role="auto-backup-room"]');
    await waitFor("the room line", async () => / free · database \+ headshots need /.test(await room.getText()));
    assert.doesNotMatch(await room.getAttribute("class"), /danger/);

    await press(card, "Back up now");
    await waitToast(browser, "Backed up — ", 60_000);
    await waitFor("one backup there", async () => (await binding.getText()).endsWith("· 1 backup there"), 15_000);
    const first = completeBackups(dest);
    assert.equal(first.length, 1, `one complete backup in ${dest}`);

    const every = await reachAsPerson(browser, card.$("label*=At most").$("select"), "the At most choice");
    await every.selectByVisibleText("every connect");
    await waitFor("every connect stored", async () => (await every.getValue()) === "0");
    // Binding turned it on; the switch goes off and on again.
    const toggle = card.$(".vyn-auto-backup-switch");
    assert.equal(await toggle.getText(), "On");
    await clickAsPerson(browser, toggle.$("input"), "the On switch");
    await waitFor("turned off", async () => (await toggle.getText()) === "Off");
    assert.equal((await call(browser, "auto_backup_status")).enabled, false);
    await clickAsPerson(browser, toggle.$("input"), "the Off switch");
    await waitFor("turned on", async () => (await toggle.getText()) === "On");
    const status = await call(browser, "auto_backup_status");
    assert.equal(status.enabled, true);
    assert.equal(status.interval_hours, 0);

    // The catalog changes while the drive is away.
    await call(browser, "settings_set", { key: "e2e_auto_backup_marker", value: String(Date.now()) });
    table.unplug();
    await waitFor("the drive gone", async () => (await binding.getText()) === "BACKUP / Lumora · not connected", 10_000);
    table.plug();
    const plugged = Date.now();
    await waitFor("a second backup written by itself", async () => completeBackups(dest).length === 2, 40_000);
    const took = Date.now() - plugged;
    assert.ok(took >= 14_000, `the run waited for the drive to settle (${took} ms)`);
    await waitFor("two backups on the card", async () => (await binding.getText()).endsWith("· 2 backups there"), 15_000);
    const last = card.$('[data-role="auto-backup-last"]');
    await waitText(browser, "Last checked ");
    // A small database reads in KB with a decimal, never "0 MB".
    assert.match(await last.getText(), /^Last checked .+ — Backed up — \d+\.\d (KB|MB) database, \d+ headshot files$/);
    table.remove();
  });
});
