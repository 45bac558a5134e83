// The preview window's metadata panel in the real window: a headline typed in
// the Info view is written into the file before the next photo shows, and
// closing with an unsaved one asks first.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { makeHome, openApp, readyWindow, waitFor } from "./harness.mjs";
import { openInBrowse } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

function headline(path) {
  const r = spawnSync("exiftool", ["-j", "-XMP-photoshop:Headline", path], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`exiftool failed: ${r.stderr}`);
  return JSON.parse(r.stdout)[0].Headline ?? null;
}

describe("the photo metadata panel", { timeout: 180_000 }, () => {
  let home;
  let app;
  let shoot;

  before(async () => {
    home = makeHome();
    shoot = join(home.home, "shoot");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 2, { width: 640, height: 480, name: "IMG_%04d.JPG" });
    app = await openApp(home.home);
    const { browser } = app;
    await readyWindow(browser, { clearStorage: true });
    await openInBrowse(browser, shoot);
    await waitFor("two photos", async () => /Selected \d+ of 2\b/.test(await (await browser.$(".browse-footer")).getText()), 30_000);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  const shown = (browser) => browser.execute(() => document.querySelector(".preview-window")?.dataset.path ?? null);
  const panelReady = (browser, path) =>
    waitFor(`the panel of ${path}`, async () =>
      browser.execute(
        (p) =>
          document.querySelector(".preview-window")?.dataset.path === p &&
          document.querySelector("[data-panel=photo-metadata]")?.getAttribute("data-loaded") === "true",
        path,
      ),
    );

  it("writes a typed headline before moving on, and asks before closing with one unsaved", async () => {
    const { browser } = app;
    const first = join(shoot, "IMG_0000.JPG");
    const second = join(shoot, "IMG_0001.JPG");
    await browser.execute(() => document.querySelector(".photo-card")?.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    await browser.keys("Enter");
    await waitFor("the preview", async () => (await shown(browser)) !== null);
    await panelReady(browser, first);

    const field = await browser.$("#vyn-photo-meta-headline");
    await field.click();
    await field.setValue("Late winner");
    await browser.keys(["Control", "n"]);
    await panelReady(browser, second);
    assert.equal(headline(first), "Late winner");
    // The caret follows to the same field on the next photo.
    assert.equal(await browser.execute(() => document.activeElement?.id), "vyn-photo-meta-headline");

    await (await browser.$("#vyn-photo-meta-headline")).setValue("Not kept");
    await browser.keys("Escape");
    const discard = await browser.$("button=Discard");
    await discard.waitForClickable({ timeout: 10_000 });
    assert.ok((await browser.$("body").getText()).includes("You have unsaved IPTC edits on this photo."));
    await discard.click();
    await waitFor("the preview closed", async () => (await shown(browser)) === null);
    assert.equal(headline(second), null);
  });
});
