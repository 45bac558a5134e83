// Culling in the real window: the cull view steps through a shoot with a
// picture at once and the fit preview made ahead, and real key presses reach
// it through the window's menu (Space opens it, Ctrl+3 rates, Escape closes);
// a rectangle dragged at fit zooms to it; the preview window's Copy copies
// the photo through the destination picker.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, waitFor } from "./harness.mjs";
import { openBrowseApp, openFolder, pickDestination } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

const COUNT = 50;

function xkey(...keys) {
  execFileSync("xdotool", ["key", ...keys], { timeout: 5000 });
}

function cull(browser) {
  return browser.execute(() => {
    const views = document.querySelectorAll(".cull-view");
    const v = views[0];
    return {
      count: views.length,
      path: v?.dataset.path ?? null,
      fit: v?.dataset.fit ?? null,
      shown: v?.querySelector(".viewer-stage")?.dataset.shown ?? null,
      position: v?.querySelector(".viewer-position")?.textContent ?? null,
    };
  });
}

describe("cull view", { timeout: 300_000 }, () => {
  let home;
  let app;
  let shoot;
  let dest;

  before(async () => {
    home = makeHome();
    const user = join(home.home, "user");
    shoot = join(user, "shoot");
    dest = join(user, "picked");
    mkdirSync(shoot, { recursive: true });
    mkdirSync(dest, { recursive: true });
    // Larger than the fit preview's 3,072 px, so each gets one made.
    makeJpegs(shoot, COUNT, { width: 3600, height: 2400, pattern: "ball", name: "IMG_%04d.JPG", timeout: 120_000 });
    app = await openBrowseApp(home);
    const { browser } = app;
    await openFolder(browser, shoot);
    const footer = await browser.$(".browse-footer");
    await waitFor(
      `${COUNT} photos`,
      async () => new RegExp(`Selected \\d+ of ${COUNT}\\b`).test(await footer.getText()),
      30_000,
    );
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("opens on Space exactly once and steps through the shoot with a picture at once", async () => {
    const { browser } = app;
    // The window takes the keyboard, then the first card is selected.
    execFileSync("xdotool", ["mousemove", "700", "10", "click", "1"], { timeout: 5000 });
    await (await browser.$(".photo-card")).click();
    await waitFor("the menu's selection", async () =>
      (await browser.$$(".photo-card.selected")).length === 1,
    );
    // Real key presses: the page hands Space back and the menu opens the view.
    xkey("space");
    await waitFor("the cull view", async () => (await cull(browser)).count === 1);
    await browser.pause(500);
    const opened = await cull(browser);
    assert.equal(opened.count, 1);
    assert.equal(opened.position, `1 / ${COUNT}`);

    for (let i = 1; i < COUNT; i++) {
      // A photographer looks at each frame before moving on.
      await waitFor(`photo ${i} drawn`, async () => (await cull(browser)).shown === "full", 20_000);
      await waitFor(
        `the fit preview of photo ${i + 1} made ahead`,
        async () =>
          await browser.execute(
            () => document.querySelector(".cull-view")?.dataset.nextFit === "ready",
          ),
        20_000,
      );
      await browser.keys("ArrowRight");
      const now = await cull(browser);
      assert.equal(now.position, `${i + 1} / ${COUNT}`);
      assert.notEqual(now.shown, "none", `photo ${i + 1} shows a picture at once`);
      assert.equal(now.fit, "ready", `photo ${i + 1}'s fit preview was ready before the step`);
    }
  });

  it("rates the viewed photo once with Ctrl+3 and closes on Escape with the last photo selected", async () => {
    const { browser } = app;
    // Back a few frames, so that the rating's advance has somewhere to go.
    for (let i = 0; i < 5; i++) await browser.keys("ArrowLeft");
    const before = await cull(browser);
    assert.equal(before.position, `${COUNT - 5} / ${COUNT}`);
    await browser.execute(() => {
      window.__ratings = [];
      window.addEventListener("vyn:set-rating", (e) => window.__ratings.push(e.detail));
    });
    xkey("ctrl+3");
    await waitFor("the rating", async () =>
      (await browser.execute(() => window.__ratings.length)) > 0,
    );
    await browser.pause(500);
    assert.deepEqual(await browser.execute(() => window.__ratings), [3]);
    const rated = await invoke(browser, "ratings_get_batch", { paths: [before.path] });
    assert.equal(rated.value[0].rating, 3);
    // Star → next moved on exactly one photo.
    const after = await cull(browser);
    assert.equal(after.position, `${COUNT - 4} / ${COUNT}`);

    xkey("Escape");
    await waitFor("the grid", async () => (await cull(browser)).count === 0);
    const selected = () =>
      browser.execute(() =>
        [...document.querySelectorAll(".photo-card.selected")].map((c) => c.dataset.path),
      );
    // The grid scrolls to the photo last viewed, selected alone.
    await waitFor("the last photo selected", async () => (await selected()).length > 0);
    assert.deepEqual(await selected(), [after.path]);
  });

  it("zooms to a rectangle dragged over the photo at fit", async () => {
    const { browser } = app;
    await browser.keys("f");
    await waitFor("the cull view", async () => (await cull(browser)).count === 1);
    await waitFor("the photo drawn", async () => (await cull(browser)).shown === "full", 20_000);
    const zoom = () => browser.execute(() => document.querySelector(".cull-view .viewer-zoom")?.textContent);
    assert.match(await zoom(), /^Fit /);
    const box = await browser.execute(() => {
      const r = document.querySelector(".cull-view .viewer-canvas").getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    });
    // A quarter of the photo across and down: twice the fit.
    const from = { x: box.x + Math.round(box.w * 0.25), y: box.y + Math.round(box.h * 0.25) };
    const to = { x: box.x + Math.round(box.w * 0.75), y: box.y + Math.round(box.h * 0.75) };
    await browser.performActions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", duration: 0, x: from.x, y: from.y },
          { type: "pointerDown", button: 0 },
          { type: "pointerMove", duration: 150, x: to.x, y: to.y },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
    await browser.releaseActions();
    await waitFor("the zoom", async () => !/^Fit /.test(await zoom()));
    const scale = await browser.execute(
      () => document.querySelector(".cull-view .viewer-canvas").style.transform,
    );
    const factor = Number(/scale\(([\d.]+)\)/.exec(scale)?.[1]);
    assert.ok(factor > 1.8 && factor < 2.2, `zoomed by ${scale}`);
    await browser.keys("Escape");
    await waitFor("the grid", async () => (await cull(browser)).count === 0);
  });

  it("copies the viewed photo from the preview window with Copy", async () => {
    const { browser } = app;
    await browser.keys("Enter");
    const preview = await browser.$(".preview-window");
    await preview.waitForExist({ timeout: 10_000 });
    const path = await preview.getAttribute("data-path");
    const name = path.split("/").pop();
    await (await browser.$('.preview-window button[aria-label="Copy"]')).click();
    const confirm = await pickDestination(browser, dest);
    try {
      await confirm.click();
      await waitFor("the picker to close", async () => !(await browser.$(".destination-picker").isExisting()));
      await waitFor("the copy", async () => existsSync(join(dest, name)), 30_000);
    } finally {
      const picker = await browser.$(".destination-picker");
      if (await picker.isExisting()) await (await picker.$("button=Cancel")).click();
    }
    assert.ok(existsSync(join(shoot, name)));
    // The window stays open on the photo it copied.
    assert.equal(await (await browser.$(".preview-window")).getAttribute("data-path"), path);
    await browser.keys("Escape");
    await waitFor("the grid", async () => !(await browser.$(".preview-window").isExisting()));
  });
});
