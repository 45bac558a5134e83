// The catalog's preview store moved by its command in the real window: the
// previews show from the new folder at once, and the old folder is gone.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { call, inPage, windowForSuite } from "./harness.mjs";

// A 1×1 PNG.
const dot = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==",
  "base64",
);

function loadImage(browser, path) {
  return inPage(
    browser,
    (path, done) => {
      const img = new Image();
      img.onload = () => done(`loaded ${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => done("refused");
      img.src = window.__lumora_bridge.localFileUrl(path);
    },
    path,
  );
}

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
