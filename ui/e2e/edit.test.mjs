// Editing from the loupe in the real window: a value-box exposure change and a
// drawn crop reach the edited preview and survive a restart; Ctrl+C / Ctrl+V
// as real key presses carry the edits to the next photo; a watermark preset
// added on the Delivery tab is listed.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openAppWithEnvironment, waitFor } from "./harness.mjs";
import { openInBrowse } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

async function call(browser, name, args = {}) {
  const r = await invoke(browser, name, args);
  if (!r.ok) throw new Error(`${name}: ${r.failure}`);
  return r.value;
}

function xkey(...keys) {
  execFileSync("xdotool", ["key", ...keys], { timeout: 5000 });
}

async function start(home, user) {
  return openAppWithEnvironment(home, [["HOME", user]]);
}

async function openShoot(browser, folder, count) {
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await openInBrowse(browser, folder);
  const footer = await browser.$(".browse-footer");
  await waitFor(`${count} photos`, async () => new RegExp(`of ${count}\\b`).test(await footer.getText()), 30_000);
}

// Opens the first photo in the preview window's Edit view, on its crop side
// unless asked for the adjustments.
async function openEdit(browser, side = "crop") {
  await (await browser.$(".photo-card")).click();
  await browser.keys("Enter");
  await browser.$(".preview-window").waitForExist({ timeout: 10_000 });
  await (await browser.$('button[title="Crop, straighten and adjustments (C or E)"]')).click();
  await browser.$(".edit-rail").waitForExist({ timeout: 10_000 });
  if (side === "edit") {
    await browser.keys("e");
    await browser.$('[data-testid="edit-picture"]').waitForExist({ timeout: 10_000 });
  }
}

async function typeValue(browser, label, text) {
  const box = await browser.$(`input[aria-label="${label} value"]`);
  await box.click();
  await browser.keys(["Control", "a"]);
  await browser.keys(text.split(""));
  await browser.keys("Enter");
}

const pictureSrc = (browser) =>
  browser.execute(() => document.querySelector('[data-testid="edit-picture"]')?.getAttribute("src") ?? "");
const valueText = (browser, label) =>
  browser.execute((l) => document.querySelector(`input[aria-label="${l} value"]`)?.value ?? null, label);

describe("editing from the loupe", { timeout: 300_000 }, () => {
  let home;
  let user;
  let folder;
  let app;

  before(async () => {
    home = makeHome();
    user = join(home.home, "user");
    folder = join(user, "shoot");
    mkdirSync(folder, { recursive: true });
    makeJpegs(folder, 2, { width: 1200, height: 800, pattern: "smpte", name: "IMG_%04d.JPG" });
    app = await start(home.home, user);
    await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
    await invoke(app.browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
    await app.browser.execute(() => localStorage.clear());
    await app.browser.refresh();
    await openShoot(app.browser, folder, 2);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  const first = () => join(folder, "IMG_0000.JPG");
  const second = () => join(folder, "IMG_0001.JPG");

  it("changes exposure in the value box, crops, shows the edited preview, and keeps both after a restart", async () => {
    const { browser } = app;
    await openEdit(browser);
    // Draw a crop in the stage's middle, then apply it with Enter.
    const stage = await browser.$('[data-testid="crop-stage"]');
    await waitFor("the photo's size", async () =>
      browser.execute(() => document.querySelector(".crop-rect") !== null),
    );
    const r = await browser.execute(() => {
      const b = document.querySelector(".crop-rect").getBoundingClientRect();
      return { x: b.x, y: b.y, w: b.width, h: b.height };
    });
    await browser.performActions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", x: Math.round(r.x + r.w * 0.25), y: Math.round(r.y + r.h * 0.25) },
          { type: "pointerDown", button: 0 },
          { type: "pointerMove", duration: 100, x: Math.round(r.x + r.w * 0.5), y: Math.round(r.y + r.h * 0.45) },
          { type: "pointerMove", duration: 100, x: Math.round(r.x + r.w * 0.75), y: Math.round(r.y + r.h * 0.7) },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
    await browser.releaseActions();
    assert.ok(stage);
    await browser.keys("Enter");
    await waitFor("the crop stored", async () => (await call(browser, "crops_get", { filePath: first() })) !== null);
    await browser.$('[data-testid="edit-picture"]').waitForExist({ timeout: 10_000 });

    await typeValue(browser, "Exposure", "1.5");
    assert.equal(await valueText(browser, "Exposure"), "1.50");
    await waitFor("the edited preview", async () => /preview-\d+-\d+\.jpg/.test(await pictureSrc(browser)), 20_000);

    // Closing the loupe saves the adjustments.
    await browser.keys("Escape");
    await waitFor("the adjustments stored", async () => {
      const rec = await call(browser, "adjust_get", { filePath: first() });
      return rec !== null && Math.abs(rec.exposure - 1.5) < 1e-6;
    });
    const crop = await call(browser, "crops_get", { filePath: first() });
    assert.ok(crop.crop_w > 0.3 && crop.crop_w < 0.7, `crop width ${crop.crop_w}`);

    await app.close();
    app = await start(home.home, user);
    await openShoot(app.browser, folder, 2);
    await openEdit(app.browser, "edit");
    await waitFor("the stored exposure shown", async () => (await valueText(app.browser, "Exposure")) === "1.50");
    const again = await call(app.browser, "crops_get", { filePath: first() });
    assert.deepEqual(again, crop);
  });

  it("copies the edits with Ctrl+C and pastes them on the next photo with Ctrl+V as real keys", async () => {
    const { browser } = app;
    if (!(await browser.$(".edit-rail").isExisting())) await openEdit(browser, "edit");
    await waitFor("the stored exposure shown", async () => (await valueText(browser, "Exposure")) === "1.50");
    // The window takes the keyboard with the pointer resting on the stage.
    const stage = await browser.$(".edit-stage");
    await stage.moveTo();
    xkey("ctrl+c");
    await waitFor("the copy toast", async () =>
      browser.execute(() => document.body.textContent.includes("Copied 1 edit")),
    );
    await browser.keys("ArrowRight");
    await waitFor("the next photo", async () =>
      browser.execute((p) => document.querySelector(".preview-window")?.dataset.path === p, second()),
    );
    await waitFor("neutral sliders", async () => (await valueText(browser, "Exposure")) === "0.00");
    xkey("ctrl+v");
    await waitFor("the pasted exposure", async () => (await valueText(browser, "Exposure")) === "1.50");
    await browser.keys("Escape");
    await waitFor("the pasted edits stored", async () => {
      const rec = await call(browser, "adjust_get", { filePath: second() });
      return rec !== null && Math.abs(rec.exposure - 1.5) < 1e-6;
    });
  });

  it("lists a watermark preset added on the Delivery tab", async () => {
    const { browser } = app;
    const logo = join(user, "logo.png");
    execFileSync(
      "gst-launch-1.0",
      ["-q", "videotestsrc", "num-buffers=1", "!", "video/x-raw,width=64,height=32", "!", "pngenc", "!", "filesink", `location=${logo}`],
      { timeout: 30_000, stdio: "ignore" },
    );
    await browser.execute(() => {
      window.location.hash = "#/settings";
    });
    await (await browser.$('button[data-tab="delivery"]')).click();
    const card = await browser.$('section[aria-label="Watermarks"]');
    await card.waitForExist({ timeout: 10_000 });
    await (await card.$("button=Add watermark")).click();
    const name = await browser.$('input[placeholder="Studio logo"]');
    await name.setValue("Studio");
    await (await browser.$('input[placeholder="No image selected"]')).setValue(logo);
    await (await browser.$("button=Save")).click();
    await waitFor("the listed preset", async () => (await card.getText()).includes("Studio"));
    assert.match(await card.getText(), /Bottom right · 80% opacity · 20% of long edge/);
    const list = await call(browser, "watermark_presets_list");
    assert.deepEqual(
      list.map((p) => [p.name, p.image_path, p.image_present]),
      [["Studio", logo, true]],
    );
  });
});
