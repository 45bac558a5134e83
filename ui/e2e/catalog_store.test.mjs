// The catalog's preview store moved by its command in the real window: the
// previews show from the new folder at once, and the old folder is gone.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { call, windowForSuite } from "./harness.mjs";
import { dot, loadImage } from "./local_images.mjs";

describe("the catalog's preview store", () => {
  const suite = windowForSuite({ ready: false });

  it("serves its previews from the folder it was moved to", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const rel = join("ab", "ab12-p.png");
    const store = join(home.data, "catalog-derivatives");
    mkdirSync(dirname(join(store, rel)), { recursive: true });
    writeFileSync(join(store, rel), dot);
    const dest = join(home.home, "bigger-drive", "store");
    assert.equal(await loadImage(browser, join(store, rel)), "loaded 1x1");
    assert.equal(await loadImage(browser, join(dest, rel)), "refused");

    const moved = await call(browser, "catalog_move_derivatives", { dest });
    assert.equal(moved.files_moved, 1);
    assert.equal(moved.old_removed, true);
    assert.equal(existsSync(store), false);
    const info = await call(browser, "catalog_store_info");
    assert.equal(info.dir, dest);
    assert.equal(info.is_default, false);
    assert.equal(await loadImage(browser, join(dest, rel)), "loaded 1x1");
  });
});
