// Check focus in the real window against the real core and the engine's test
// models: the blurred photos of a folder get their BLUR badge, and the Soft
// filter shows only them.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { makeModels, modelEnvironment } from "./faces.mjs";
import { makeHome, openApp, readyWindow, waitFor, withEnvironment } from "./harness.mjs";
import { openFolder, showBrowse } from "./browse_window.mjs";

const astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// Larger than the 512-pixel rendition the check scores, so it is scaled down.
function makePhoto(path, ...ops) {
  const r = spawnSync("convert", [astronaut, "-resize", "800x800", ...ops, path], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`);
}

const shownCards = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll(".photo-card")].map((c) => c.dataset.path.split("/").pop()).sort(),
  );
const badges = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll(".photo-card")]
      .filter((c) => c.querySelector(".photo-focus-badge")?.textContent === "BLUR")
      .map((c) => c.dataset.path.split("/").pop())
      .sort(),
  );
const control = (browser, role) =>
  browser.execute((role) => document.querySelector(`[data-role="${role}"]`)?.textContent ?? null, role);

describe("focus check", () => {
  let home;
  let models;
  let app;
  let shoot;
  let restore = () => {};

  before(async () => {
    home = makeHome();
    models = makeModels();
    restore = withEnvironment(modelEnvironment(models, home.home));
    shoot = join(home.home, "shoot");
    mkdirSync(shoot);
    makePhoto(join(shoot, "sharp_a.jpg"));
    makePhoto(join(shoot, "sharp_b.jpg"), "-flop");
    makePhoto(join(shoot, "blurred_a.jpg"), "-blur", "0x10");
    makePhoto(join(shoot, "blurred_b.jpg"), "-flop", "-blur", "0x10");
    app = await openApp(home.home);
    const { browser } = app;
    await readyWindow(browser, { clearStorage: true });
    await showBrowse(browser);
  });

  after(async () => {
    await app?.close();
    restore();
    models?.remove();
    home?.remove();
  });

  it("flags the blurred photos and shows only them under Soft", async () => {
    const { browser } = app;
    await openFolder(browser, shoot);
    await waitFor("four cards", async () => (await shownCards(browser)).length === 4, 20_000);
    await waitFor("the control", async () => (await control(browser, "focus-run")) === "Check focus · 4 left");

    const run = await browser.$('[data-role="focus-run"]');
    await run.waitForClickable({ timeout: 10_000 });
    await run.click();
    await waitFor(
      "the BLUR badges",
      async () => JSON.stringify(await badges(browser)) === JSON.stringify(["blurred_a.jpg", "blurred_b.jpg"]),
      90_000,
    );
    await waitFor("the check to end", async () => (await control(browser, "focus-run")) === "Focus checked", 60_000);
    assert.equal(await control(browser, "focus-soft"), "Soft 2");
    assert.equal(await control(browser, "focus-sharp"), "Sharp 2");

    await (await browser.$('[data-role="focus-soft"]')).click();
    await waitFor("the soft view", async () => (await shownCards(browser)).length === 2);
    assert.deepEqual(await shownCards(browser), ["blurred_a.jpg", "blurred_b.jpg"]);

    // Hidden, then back to the normal view.
    await (await browser.$('[data-role="focus-soft"]')).click();
    await waitFor("the hidden view", async () => (await shownCards(browser)).length === 0);
    await (await browser.$('[data-role="focus-soft"]')).click();
    await waitFor("all four again", async () => (await shownCards(browser)).length === 4);
  });
});
