// ZIP export in the real window: the selection packed through the options
// dialog and the save dialog; unzip finds the edited photo rendered and every
// other photo byte for byte.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openAppWithEnvironment, waitFor } from "./harness.mjs";
import { openInBrowse } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

const names = (browser) =>
  browser.execute(() => [...document.querySelectorAll(".photo-card")].map((c) => c.dataset.path.split("/").pop()));

describe("ZIP export", () => {
  let home;
  let app;
  let shoot;
  let archive;

  before(async () => {
    home = makeHome();
    const user = join(home.home, "user");
    shoot = join(user, "Game 3");
    archive = join(user, "out", "game.zip");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 3);
    app = await openAppWithEnvironment(home.home, [["HOME", user]]);
    const { browser } = app;
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
    await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
    await browser.execute(() => localStorage.clear());
    const still = { temp: 0, tint: 0, exposure: 0, contrast: 0, highlights: 0, shadows: 0, whites: 0, blacks: 0, vibrance: 0, saturation: 0 };
    const edit = await invoke(browser, "adjust_set", { filePath: join(shoot, "P0.JPG"), adjust: { ...still, exposure: 0.8 } });
    assert.equal(edit.ok, true, JSON.stringify(edit));
    await browser.refresh();
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
    await openInBrowse(browser, shoot);
    await waitFor("three cards", async () => (await names(browser)).length === 3, 20_000);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("packs the selected photos into the archive chosen in the save dialog", async () => {
    const { browser } = app;
    await (await browser.$('.photo-card[data-path$="/P0.JPG"]')).click();
    await browser.keys(["Control", "a"]);
    const zip = await browser.$("button=ZIP (3)");
    await zip.waitForEnabled({ timeout: 10_000 });
    await zip.click();
    const choose = await browser.$('.zip-export-dialog [data-role="choose"]');
    await choose.waitForExist({ timeout: 10_000 });
    assert.equal(await browser.execute(() => document.querySelector(".zip-export-dialog h2")?.textContent), "Export 3 photos to ZIP");
    // One field to a line: they ran together as "Don't enlargeSharpen".
    const rows = await browser.execute(() =>
      [...document.querySelectorAll(".zip-export-dialog label, .zip-export-dialog .zip-field")]
        .map((l) => l.getBoundingClientRect())
        .map((r) => [r.top, r.bottom]),
    );
    assert.ok(rows.length >= 6, `the dialog's fields: ${JSON.stringify(rows)}`);
    for (let i = 1; i < rows.length; i++)
      assert.ok(rows[i][0] >= rows[i - 1][1] - 1, `field ${i} shares a line with the one before it: ${JSON.stringify(rows)}`);
    assert.equal((await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[archive]] })).ok, true);
    await choose.click();
    await waitFor("the archive", async () => existsSync(archive), 30_000);
    await waitFor("the notice", async () =>
      browser.execute(() => document.body.textContent.includes("ZIP saved · 3 files")),
    );
    const listed = execFileSync("unzip", ["-Z1", archive], { encoding: "utf8" }).trim().split("\n").sort();
    assert.deepEqual(listed, ["P0.JPG", "P1.JPG", "P2.JPG"]);
    execFileSync("unzip", ["-tqq", archive]);
    const entry = (name) => execFileSync("unzip", ["-p", archive, name], { maxBuffer: 1 << 24 });
    for (const name of ["P1.JPG", "P2.JPG"]) assert.ok(entry(name).equals(readFileSync(join(shoot, name))), name);
    assert.ok(!entry("P0.JPG").equals(readFileSync(join(shoot, "P0.JPG"))), "the edited photo is rendered");
    await waitFor("the button back", async () => (await browser.$("button=ZIP (3)").isExisting()));
  });
});
