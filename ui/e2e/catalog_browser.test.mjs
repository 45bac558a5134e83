// The catalog tab of Browse in the real window: a drive catalogued, then
// unplugged and browsed from the store's previews, searched, a caption edited
// offline, plugged back in (the dots turn green where the grid was scrolled)
// and the queued caption written into the original; a photo with a copy in
// another folder of the drive, edited offline, written into both copies.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, rmSync, symlinkSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { call, press, waitFor, waitText, waitToast, windowForSuite } from "./harness.mjs";
import { makeJpegs } from "./jpegs.mjs";

// Real X input: the view's keys pass through GTK.
const keys = (combo) =>
  execFileSync("xdotool", ["mousemove", "640", "400", "key", combo], { timeout: 5000 });

const exiftool = (...args) =>
  execFileSync("exiftool", args, { encoding: "utf8", timeout: 30_000 }).trim();

const PHOTOS = 60;

// The test mount table under LUMORA_HOME, which the core reads afresh on each use.
function driveTable(home) {
  const dir = join(home, "volumes");
  const parent = join(home, "media", "e2e");
  const drive = join(parent, "FIELD");
  const device = join(dir, "sdb1");
  mkdirSync(join(dir, "by-uuid"), { recursive: true });
  mkdirSync(drive, { recursive: true });
  writeFileSync(device, "");
  symlinkSync(device, join(dir, "by-uuid", "E2E-FIELD-01"));
  writeFileSync(join(dir, "removable-parents"), parent + "\n");
  const root = "1 0 8:1 / / rw - ext4 /dev/root rw\n";
  let mountId = 40;
  return {
    drive,
    // Each plug is a new mount, as the kernel numbers it.
    plug: () => writeFileSync(join(dir, "mountinfo"), root + `${mountId++} 1 8:17 / ${drive} rw - exfat ${device} rw\n`),
    unplug: () => writeFileSync(join(dir, "mountinfo"), root),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

const cardStates = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll(".catalog-card")].map((c) => ({
      name: c.querySelector(".catalog-card-name")?.textContent ?? "",
      online: !!c.querySelector(".catalog-dot.online"),
    })),
  );
const gridScroll = (browser) => browser.execute(() => document.querySelector(".catalog-grid")?.scrollTop ?? -1);

// Browse ▸ Catalog with every catalogued photo shown.
async function showAllCatalogued(browser) {
  keys("ctrl+alt+2");
  await press(browser, "Catalog");
  const all = await browser.$("span=All cataloged photos");
  await all.waitForClickable({ timeout: 10_000 });
  await all.click();
}

// Previews the first card with Space, through GTK, and saves caption as its
// description; the edit queues in the catalog.
async function captionFirstCard(browser, caption) {
  await browser.$(".catalog-card").click();
  keys("space");
  const preview = browser.$(".catalog-preview");
  await preview.waitForExist({ timeout: 10_000 });
  await preview.$('[aria-label="Edit metadata"]').click();
  await preview.$('[data-field="description"] textarea').setValue(caption);
  await press(preview, "Save");
  await waitToast(browser, "Saved 1 field — queued for write-back");
  await preview.$('[aria-label="Close preview"]').click();
  await preview.waitForExist({ reverse: true, timeout: 10_000 });
}

describe("the catalog tab of Browse", () => {
  const suite = windowForSuite();

  it("browses an unplugged drive from its previews, edits it offline and writes back once it is plugged in", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const table = driveTable(home.home);
    table.plug();
    const game = join(table.drive, "Game 1");
    mkdirSync(game, { recursive: true });
    makeJpegs(game, PHOTOS, { width: 160, height: 120 });

    keys("ctrl+alt+6");
    await waitText(browser, "Nothing cataloged yet.");
    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[game]] });
    await press(browser, "Catalog a Folder…");
    const dialog = browser.$('[role="dialog"]');
    await waitFor("the catalogue dialog", async () => (await dialog.getText()).includes("Catalog “Game 1”"));
    await press(dialog, "Start Cataloging");
    await waitToast(browser, "Cataloged ", 120_000);

    table.unplug();
    await showAllCatalogued(browser);

    // Offline, every card still shows its thumbnail from the store.
    await waitFor(`${PHOTOS} cards`, async () => (await cardStates(browser)).length === PHOTOS, 15_000);
    assert.ok((await cardStates(browser)).every((c) => !c.online), "all dots grey while unplugged");
    // Cards out of view are skipped by the page's renderer, their place kept.
    assert.equal(
      await browser.execute(() => getComputedStyle(document.querySelector(".catalog-card")).contentVisibility),
      "auto",
    );
    await waitFor("the first thumbnails drawn", () =>
      browser.execute(() => {
        const imgs = [...document.querySelectorAll(".catalog-card img")].slice(0, 6);
        return imgs.length === 6 && imgs.every((i) => i.complete && i.naturalWidth > 0);
      }),
    );

    // Search: P1 and P10 to P19.
    const field = await browser.$(".catalog-search-field");
    await field.setValue("P1");
    await waitFor("the search answered", async () => {
      const names = (await cardStates(browser)).map((c) => c.name);
      return names.length === 11 && names.every((n) => n.startsWith("P1"));
    });
    await field.setValue("P17");
    await waitFor("one photo found", async () => (await cardStates(browser)).length === 1);
    const [{ name }] = await cardStates(browser);

    // A caption edited offline queues in the catalog.
    await captionFirstCard(browser, "Header at the far post");
    // The runner's write-back 3 s after a save finds the drive unplugged: the
    // edit stays queued, and nothing but the drive poll reloads the grid below.
    await new Promise((r) => setTimeout(r, 3_500));
    assert.equal((await call(browser, "catalog_pending_count")).waiting, 1);

    // Back to everything, scrolled down; the drive comes back.
    await field.click();
    await browser.keys(["Control", "a"]);
    await browser.keys(["Backspace"]);
    await waitFor(`${PHOTOS} cards again`, async () => (await cardStates(browser)).length === PHOTOS);
    await browser.execute(() => (document.querySelector(".catalog-grid").scrollTop = 700));
    const before = await gridScroll(browser);
    assert.ok(before > 300, `the grid scrolls (scrollTop ${before})`);
    table.plug();
    const plugged = Date.now();
    await waitFor(
      "every dot green",
      async () => (await cardStates(browser)).every((c) => c.online),
      3_000 + 2_000,
    );
    assert.ok(Date.now() - plugged < 5_000);
    assert.equal((await cardStates(browser)).length, PHOTOS);
    assert.equal(await gridScroll(browser), before, "the scroll position stays");

    // The queued caption goes into the original.
    keys("ctrl+alt+6");
    await press(browser, "Pending Edits (1)");
    await press(browser, "Apply Now");
    await waitToast(browser, "Wrote 1 edit to 1 photo", 30_000);
    assert.equal(exiftool("-s3", "-XMP-dc:Description", join(game, name)), "Header at the far post");
    table.remove();
  });
});

describe("a catalogued photo with a copy in another folder", () => {
  const suite = windowForSuite();

  it("writes a caption edited offline into both copies once the drive is back, with no conflict", async () => {
    const { home, app } = suite;
    const { browser } = app;
    await browser.setWindowSize(1280, 800);
    const table = driveTable(home.home);
    table.plug();
    makeJpegs(table.drive, 4, { width: 160, height: 120 });
    // The frames were shot an hour ago; the copy in Selects is made later,
    // so the two files of the one photo carry different times.
    const shot = Date.now() / 1000 - 3600;
    for (let i = 0; i < 4; i++) utimesSync(join(table.drive, `P${i}.JPG`), shot, shot);

    keys("ctrl+alt+6");
    await waitText(browser, "Nothing cataloged yet.");
    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[table.drive]] });
    await press(browser, "Catalog a Folder…");
    const dialog = browser.$('[role="dialog"]');
    await waitFor("the catalogue dialog", async () => (await dialog.getText()).includes("Catalog “FIELD”"));
    await press(dialog, "Start Cataloging");
    await waitToast(browser, "Cataloged FIELD: 4 new", 120_000);

    const frame = join(table.drive, "P2.JPG");
    const copy = join(table.drive, "Selects", "P2.JPG");
    mkdirSync(join(table.drive, "Selects"));
    copyFileSync(frame, copy);
    utimesSync(copy, shot + 90, shot + 90);
    // The drive's only root is the whole drive, which its own row re-indexes.
    await press(browser.$('[data-catalog-drive="FIELD"] [data-catalog-row=""]'), "Re-index");
    // The copy is the photo already known; the four frames did not change.
    await waitToast(browser, "Cataloged FIELD: 0 new, 1 already known · 4 unchanged", 60_000);
    await waitText(browser, "4 photos · 1 volume ·");

    table.unplug();
    await showAllCatalogued(browser);
    await waitFor("4 grey cards", async () => {
      const cards = await cardStates(browser);
      return cards.length === 4 && cards.every((c) => !c.online);
    }, 15_000);
    await (await browser.$(".catalog-search-field")).setValue("P2");
    await waitFor("the one photo of both copies", async () => {
      const cards = await cardStates(browser);
      return cards.length === 1 && cards[0].name === "P2.JPG";
    });

    await captionFirstCard(browser, "Keeper for the front page");

    table.plug();
    keys("ctrl+alt+6");
    await waitFor("the drive back on its card", () =>
      browser.$('[data-catalog-drive="FIELD"] [aria-label="Drive connected"]').isExisting(),
    );
    // The write-back that follows a save may find the drive already back and
    // write first; otherwise the edit waits in Pending Edits for Apply Now.
    const wrote = "Wrote 1 edit to 1 photo";
    const held = "need your review";
    const outcome = () =>
      browser.execute(
        (texts) =>
          [...document.querySelectorAll(".vyn-toast-message")]
            .map((t) => t.textContent ?? "")
            .find((t) => texts.some((x) => t.includes(x))) ?? null,
        [wrote, held],
      );
    const waiting = browser.$("button=Pending Edits (1)");
    await waitFor("the queued edit or its write", async () => (await waiting.isExisting()) || (await outcome()));
    if (!(await outcome())) {
      await press(browser, "Pending Edits (1)");
      await press(browser, "Apply Now");
    }
    const said = await waitFor("the write-back's notice", outcome, 30_000);
    assert.ok(said.includes(wrote), `the write-back said "${said}"`);
    const counts = await call(browser, "catalog_pending_count");
    assert.deepEqual([counts.waiting, counts.conflicts, counts.failed], [0, 0, 0]);
    for (const file of [frame, copy])
      assert.equal(exiftool("-s3", "-XMP-dc:Description", file), "Keeper for the front page", file);
    table.remove();
  });
});
