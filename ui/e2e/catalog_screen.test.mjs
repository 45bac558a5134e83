// The Catalog screen in the real window: a folder of photos catalogued from
// the screen's own picker and dialog, then an edit queued against the catalog
// written into the original from Pending Edits; a drive card with a root deep
// in the drive, and the Remove of a folder above it.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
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

describe("the Catalog screen", () => {
  const suite = windowForSuite();

  it("catalogues a folder and writes a queued edit back from Pending Edits", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const game = join(home.home, "Shoots", "Game 1");
    mkdirSync(game, { recursive: true });
    makeJpegs(game, 3);

    keys("ctrl+alt+6");
    await waitText(browser, "Nothing cataloged yet.");

    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[game]] });
    await press(browser, "Catalog a Folder…");
    const dialog = browser.$('[role="dialog"]');
    await waitFor("the catalogue dialog", async () =>
      (await dialog.getText()).includes("Catalog “Game 1”"),
    );
    await waitText(browser, "previews for 3 photos at 2048px q80", 30_000);
    await press(dialog, "Start Cataloging");
    await waitToast(browser, "Cataloged ", 60_000);
    await waitText(browser, "3 photos · 1 volume ·");

    const [asset] = await call(browser, "catalog_list", {
      filter: { text: "", sort: "filename-asc", limit: 10, offset: 0 },
    });
    const photo = join(game, asset.filename);
    await call(browser, "catalog_save_edits", {
      assetId: asset.asset_id,
      edits: [
        {
          field_id: "headline",
          label: "Headline",
          tag: "XMP-photoshop:Headline",
          value: "Final whistle",
          is_list: false,
        },
      ],
    });

    // Away and back: the screen reads the queue as it opens.
    keys("ctrl+alt+1");
    keys("ctrl+alt+6");
    await press(browser, "Pending Edits (1)");
    await waitText(browser, "Headline: Final whistle");
    await press(browser, "Apply Now");
    await waitToast(browser, "Wrote 1 edit to 1 photo", 30_000);

    assert.equal(exiftool("-s3", "-XMP-photoshop:Headline", photo), "Final whistle");
    const counts = await call(browser, "catalog_pending_count");
    assert.equal(counts.waiting + counts.conflicts + counts.failed, 0);
  });
});

describe("a drive card with a root deep in the drive", () => {
  const suite = windowForSuite();

  it("lists only the folder holding photos outside the root, and its Remove keeps the root's photos", async () => {
    const { home, app } = suite;
    const { browser } = app;
    await browser.setWindowSize(1280, 800);
    // Two loose photos catalogued with their folder, which then stops being re-indexed…
    const pictures = join(home.home, "Pictures");
    mkdirSync(pictures, { recursive: true });
    makeJpegs(pictures, 2, { name: "loose%d.jpg", pattern: "ball" });
    await call(browser, "catalog_ingest", { root: pictures });
    const [first] = await call(browser, "catalog_roots");
    await call(browser, "catalog_root_remove", { volumeId: first.volume_id, relPath: first.rel_path });
    // …and three photos in a folder below it, catalogued as the drive's only root.
    const shoot = join(pictures, "Shoot");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 3);
    await call(browser, "catalog_ingest", { root: shoot });
    const roots = await call(browser, "catalog_roots");
    assert.equal(roots.length, 1);
    const root = roots[0].rel_path;
    assert.ok(root.endsWith("/Pictures/Shoot") && root.split("/").length > 2, root);
    const holding = root.slice(0, -"/Shoot".length);

    keys("ctrl+alt+6");
    await waitText(browser, "5 photos · 1 volume ·");
    const card = browser.$("[data-catalog-drive]");
    await waitFor("the drive card's rows", async () =>
      (await card.getText()).includes("In the catalog, not re-indexed"),
    );
    const rowNames = () =>
      browser.execute(() =>
        [...document.querySelectorAll("[data-catalog-row]")].map((r) => r.getAttribute("data-catalog-row")),
      );
    // The root, then the one folder with photos of its own outside it: never the drive's top folder.
    assert.deepEqual(await rowNames(), [root, holding]);
    assert.match(await card.$("[data-catalog-drive-line]").getText(), /^5 photos · /);
    if (process.env.E2E_SHOT) await browser.saveScreenshot(`${process.env.E2E_SHOT}-deep-root.png`);

    await press(card.$(`[data-catalog-row="${holding}"]`), "Remove…");
    const confirm = browser.$('[role="alertdialog"]');
    await waitFor("the removal dialog", async () =>
      (await confirm.isExisting()) && (await confirm.getText()).includes("Remove “"),
    );
    await press(confirm, "Remove Folder");
    await waitToast(browser, "2 photos left the catalog", 30_000);

    await waitText(browser, "3 photos · 1 volume ·");
    await waitFor("the drive card without the removed folder", async () =>
      !(await card.getText()).includes("In the catalog, not re-indexed"),
    );
    assert.deepEqual(await rowNames(), [root]);
    assert.match(await card.$("[data-catalog-drive-line]").getText(), /^3 photos · /);
    assert.equal((await call(browser, "catalog_roots"))[0].asset_count, 3);
    const [shown] = await call(browser, "catalog_list", {
      filter: { text: "", sort: "filename-asc", limit: 10, offset: 0 },
    });
    assert.equal(shown.filename, "P0.JPG");
  });
});
