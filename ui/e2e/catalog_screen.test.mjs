// The Catalog screen in the real window: a folder of photos catalogued from
// the screen's own picker and dialog, then an edit queued against the catalog
// written into the original from Pending Edits.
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
