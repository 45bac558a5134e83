// The diagnostic report and the recognition report in the real window, each
// reached from its menu item: a cached thumbnail loads through the page's
// local-file URL, the style checks pass, and "Export CSV" writes the file the
// save dialog names.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call, makeHome, openApp, readyWindow, waitFor } from "./harness.mjs";

const reportText = (browser) => browser.execute(() => document.querySelector('[data-role="report"]')?.textContent ?? "");

describe("Diagnostics and Reports", () => {
  let home;
  let app;

  before(async () => {
    home = makeHome();
    const thumbs = join(home.home, "cache", "com.lumora.local", "browse-thumbs");
    mkdirSync(thumbs, { recursive: true });
    execFileSync("convert", ["-size", "64x48", "xc:#3366aa", join(thumbs, "0123456789abcdef.jpg")], { timeout: 30_000 });
    app = await openApp(home.home);
    await readyWindow(app.browser, { clearStorage: true });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("loads a cached thumbnail and names the native log on the diagnostics page", async () => {
    const { browser } = app;
    await call(browser, "plugin:automation.activate_menu_item", { id: "help_diagnostics" });
    await browser.$('[data-screen="Diagnostics"]').waitForExist({ timeout: 10_000 });
    await waitFor("the finished report", async () => (await reportText(browser)).includes("--- Runtime log ---"), 60_000);
    const text = await reportText(browser);
    assert.match(text, /^<img> load: LOADED 64x48 — asset:\/\/ renders OK$/m);
    assert.match(text, /^--- Native log \(.*desktop\.log, last \d+ lines\) ---$/m);
    assert.match(text, /^Sample cached thumb: .*0123456789abcdef\.jpg$/m);
    // The style checks read classes the page really uses: none fails in a healthy window.
    const css = text.slice(text.indexOf("--- CSS sanity probe ---"), text.indexOf("--- Errors / warnings"));
    assert.match(css, /^style checks: all 5 passed$/m, css);
    assert.doesNotMatch(css, /FAILED/, css);
  });

  it("exports the photos-per-person table to the file the save dialog answers", async () => {
    const { browser } = app;
    const db = join(home.data, "lumora-local.db");
    execFileSync("sqlite3", [
      db,
      `INSERT INTO organizations (id, name) VALUES (1, 'Lions FC');
       INSERT INTO subjects (id, external_id, display_name, organization_id, is_staff, jersey_number)
         VALUES (1, 'P1', 'Ann, "Ace"', 1, 0, '7'), (2, 'P2', '=cmd', 1, 0, NULL);
       INSERT INTO jobs (id, external_id, name, organization_id, shoot_date, status) VALUES (1, 'J1', 'Game', 1, '2026-05-01', 'done');
       INSERT INTO job_photos (id, job_id, file_path) VALUES (10, 1, '/s/a.jpg'), (11, 1, '/s/b.jpg');
       INSERT INTO photo_subjects (photo_id, subject_id) VALUES (10, 1), (11, 1), (11, 2);`,
    ]);
    await call(browser, "plugin:automation.activate_menu_item", { id: "view_reports" });
    await browser.$('[data-screen="Reports"]').waitForExist({ timeout: 10_000 });
    await waitFor("two rows", async () => (await browser.$$(".vyn-reports__table tbody tr")).length === 2, 15_000);

    const target = join(home.home, "out", "lions.csv");
    mkdirSync(join(home.home, "out"));
    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[target]] });
    await (await browser.$('[data-role="export-csv"]')).click();
    await waitFor("the CSV file", () => existsSync(target), 10_000);
    assert.equal(
      readFileSync(target, "utf8"),
      'Person ID,Name,Jersey #,Team / Group,Staff,Photos,Jobs,Last seen\r\n' +
        'P1,"Ann, ""Ace""",7,,,2,1,2026-05-01\r\n' +
        "P2,'=cmd,,,,1,1,2026-05-01\r\n",
    );
  });
});
