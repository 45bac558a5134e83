// Browse operations in the real window: protect with T survives a reload
// (read back from the file), the protected filter, Ctrl+C pressed on the
// keyboard copying through the destination picker, and Delete moving a photo
// into the freedesktop trash of the test's own data folder; files dropped
// from outside onto a navigator folder land in it.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, waitFor } from "./harness.mjs";
import { openBrowseApp, openFolder, photoCard, pickDestination, pressCopy } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

const names = (browser, selector = ".photo-card") =>
  browser.execute(
    (s) => [...document.querySelectorAll(s)].map((c) => c.dataset.path.split("/").pop()),
    selector,
  );

describe("browse operations", () => {
  let home;
  let app;
  let shoot;
  let dest;
  let xdgData;

  before(async () => {
    home = makeHome();
    const user = join(home.home, "user");
    shoot = join(user, "shoot");
    dest = join(user, "delivered");
    xdgData = join(home.home, "xdg-data");
    mkdirSync(shoot, { recursive: true });
    mkdirSync(dest, { recursive: true });
    mkdirSync(xdgData, { recursive: true });
    makeJpegs(shoot, 3);
    app = await openBrowseApp(home, { environment: [["XDG_DATA_HOME", xdgData]] });
    const { browser } = app;
    await openFolder(browser, shoot);
    await waitFor("three cards", async () => (await names(browser)).length === 3, 20_000);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("protects a photo with T and reads it back as protected after a reload", async () => {
    const { browser } = app;
    await (await photoCard(browser, "P0.JPG")).click();
    await browser.keys("t");
    await waitFor("the lock", async () => (await names(browser, ".photo-card:has(.photo-lock)")).includes("P0.JPG"), 30_000);
    await browser.refresh();
    await browser.$('[data-screen="Browse"]').waitForExist({ timeout: 15_000 });
    await waitFor("three cards again", async () => (await names(browser)).length === 3, 20_000);
    await waitFor("the lock from the file", async () => {
      const locked = await names(browser, ".photo-card:has(.photo-lock)");
      return locked.length === 1 && locked[0] === "P0.JPG";
    }, 20_000);
    await (await browser.$('[data-filter="protected"]')).click();
    await waitFor("only the protected photo", async () => (await names(browser)).join() === "P0.JPG");
    await (await browser.$('[data-filter="protected"]')).click();
    await waitFor("all three", async () => (await names(browser)).length === 3);
  });

  it("copies the selection with Ctrl+C pressed on the keyboard, to the folder picked", async () => {
    const { browser } = app;
    await pressCopy(browser, "P1.JPG");
    const confirm = await pickDestination(browser, dest);
    try {
      await confirm.click();
      await waitFor("the picker to close", async () => !(await browser.$(".destination-picker").isExisting()));
      await waitFor("the copy", async () => existsSync(join(dest, "P1.JPG")), 30_000);
      assert.ok(existsSync(join(shoot, "P1.JPG")));
    } finally {
      // A picker left open would take the keys of the cases after this one.
      const picker = await browser.$(".destination-picker");
      if (await picker.isExisting()) await (await picker.$("button=Cancel")).click();
    }
  });

  it("moves a photo to the trash with Delete", async () => {
    const { browser } = app;
    await browser.execute(() => (window.location.hash = "#/browse"));
    await openFolder(browser, shoot);
    await waitFor("the shoot's cards", async () => (await names(browser)).includes("P2.JPG"), 20_000);
    await (await photoCard(browser, "P2.JPG")).click();
    await browser.keys("Delete");
    const button = await browser.$("button=Move 1 to Trash");
    await button.waitForExist({ timeout: 10_000 });
    await button.click();
    await waitFor("the trashed file", async () => existsSync(join(xdgData, "Trash", "files", "P2.JPG")), 30_000);
    assert.ok(!existsSync(join(shoot, "P2.JPG")));
    await waitFor("the card gone", async () => !(await names(browser)).includes("P2.JPG"));
  });

  it("takes photos dropped from outside onto a navigator folder and skips other files", async () => {
    const { browser } = app;
    const outside = join(home.home, "outside");
    mkdirSync(outside, { recursive: true });
    execFileSync("cp", [join(shoot, "P0.JPG"), join(outside, "DROP.JPG")]);
    writeFileSync(join(outside, "notes.txt"), "not a photo");
    const row = await browser.$(`.browse-side [data-vyn-drop-path="${dest}"]`);
    await row.waitForExist({ timeout: 10_000 });
    const point = await browser.execute((el) => {
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    }, row);
    const answer = await invoke(browser, "plugin:automation.drop_files", {
      paths: [join(outside, "DROP.JPG"), join(outside, "notes.txt")],
      ...point,
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    await waitFor("the dropped photo", async () => existsSync(join(dest, "DROP.JPG")), 30_000);
    assert.ok(!existsSync(join(dest, "notes.txt")));
  });
});
