// A backup restored through a relaunch in the real window: a roster backed up
// through the real backup, the rosters changed afterwards, the backup staged
// from Settings → "Backup & Restore" and the window relaunched; the relaunched
// process swaps it in, and the window opened again on the same home shows the
// roster as it was backed up and the database set aside beside it.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  busNameOwner,
  call,
  clickAsPerson,
  makeHome,
  openApp,
  press,
  readyWindow,
  waitFor,
  waitText,
} from "./harness.mjs";

// Real X input: the menu's accelerators pass through GTK.
const keys = (combo) =>
  execFileSync("xdotool", ["mousemove", "640", "400", "key", combo], { timeout: 5000 });

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const roster = (name) => ({
  input: { name, template_id: null, league: null, teams_json: "[]", source_kind: "blank", source_file: null, auto_update: false },
});

async function openBackupTab(browser) {
  keys("ctrl+alt+1");
  await browser.$('[data-screen="Dashboard"]').waitForExist({ timeout: 10_000 });
  keys("ctrl+comma");
  await browser.$('[data-screen="Settings"]').waitForExist({ timeout: 10_000 });
  await clickAsPerson(browser, browser.$('.vyn-rail-item[data-tab="backup"]'), 'the "Backup & Restore" tab');
  await browser.$('.vyn-settings-content[data-tab="backup"]').waitForExist({ timeout: 5000 });
}

describe("restoring a backup", () => {
  it("stages a backup from Settings, relaunches, and the next window runs on the restored data", async () => {
    const home = makeHome();
    let app;
    let relaunched = null;
    try {
      // Single-instance handling on, so the relaunched process can be told by its bus name.
      app = await openApp(home.home, ["--single-instance"]);
      let { browser } = app;
      await readyWindow(browser);

      const owls = await call(browser, "rosters_create", roster("Owls"));
      const dest = join(home.home, "Backups");
      mkdirSync(dest);
      await call(browser, "catalog_backup", { destDir: dest, includePreviews: false });
      const [folder] = readdirSync(dest).filter((n) => n.startsWith("Lumora-Backup-"));
      assert.ok(folder, `a backup folder in ${readdirSync(dest)}`);
      // Changed after the backup: the restore must bring back the earlier state.
      await call(browser, "rosters_delete", { id: owls });
      await call(browser, "rosters_create", roster("Hawks"));

      await openBackupTab(browser);
      await waitText(browser, "Pick a Lumora-Backup-… folder.");
      await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[join(dest, folder)]] });
      await press(browser, "Restore from Backup…");
      // A refused staging says why at once instead of a timeout.
      const notice = await waitFor(
        "the staging's notice",
        async () => {
          for (const t of await browser.$$(".vyn-toast-message")) {
            const text = await t.getText();
            if (/^Restore (staged|failed)/.test(text)) return text;
          }
          return null;
        },
        30_000,
      );
      assert.match(notice, /^Restore staged — relaunch Lumora to finish\. 0 headshot files are waiting\.$/);
      await waitText(
        browser,
        "Restore staged — relaunch to finish. The current database and headshots are kept alongside as .pre-restore copies, so this is reversible.",
      );
      assert.ok(existsSync(join(home.data, "restore-pending.db")));

      const before = busNameOwner();
      assert.ok(before, "the window owns the bus name");
      // The process ends under the click; the driver may not hear back.
      await press(browser, "Relaunch Now").catch(() => {});
      relaunched = await waitFor(
        "the relaunched process",
        () => {
          const owner = busNameOwner();
          return owner && owner !== before && !alive(before) && owner;
        },
        30_000,
      );
      // The new process swaps the staged data in as it starts.
      await waitFor(
        "the staged restore swapped in",
        () =>
          !existsSync(join(home.data, "restore-pending.db")) &&
          readdirSync(home.data).some((n) => n.startsWith("lumora-local.db.pre-restore-")),
        30_000,
      );
      // Not under the driver: ended here, then the window opened again on the same home.
      process.kill(relaunched, "SIGTERM");
      await waitFor("the relaunched process to end", () => !alive(relaunched), 15_000);
      relaunched = null;
      await app.close();

      app = await openApp(home.home);
      browser = app.browser;
      await readyWindow(browser);
      keys("ctrl+alt+4");
      await browser.$('[data-screen="Rosters"]').waitForExist({ timeout: 10_000 });
      await waitText(browser, "Owls");
      assert.ok(!(await browser.$("button.roster-name=Hawks").isExisting()), "the roster made after the backup is gone");
      assert.deepEqual((await call(browser, "rosters_list", {})).map((r) => r.name), ["Owls"]);

      await openBackupTab(browser);
      const copies = browser.$('section[aria-label="Pre-restore copies"]');
      await copies.waitForExist({ timeout: 10_000 });
      const listed = await browser.$$('[data-role="pre-restore-entries"] li').map((li) => li.getText());
      assert.ok(
        listed.some((n) => /^lumora-local\.db\.pre-restore-\d+$/.test(n)),
        `the set-aside database is listed: ${listed}`,
      );
      assert.equal(await browser.$("button=Restore from Backup…").isExisting(), true, "nothing is staged any more");
    } finally {
      if (relaunched && alive(relaunched)) process.kill(relaunched, "SIGTERM");
      await app?.close();
      home.remove();
    }
  });
});
