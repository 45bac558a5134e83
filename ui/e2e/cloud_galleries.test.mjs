// The Cloud screen's galleries against the stand-in cloud service (the
// fake-cloud test program on 127.0.0.1, whose origin is also the photo
// host): open a gallery and see its pictures load, see its pending face
// match, make a share link and copy it, and upload two photos that then list
// in the gallery. No share password reaches the log.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { cloudSettings, fakeCloud, logsOf, signInOnCloudPage } from "./fake_cloud.mjs";
import { call, clickAsPerson, clipboardText, makeHome, openApp, readyWindow, waitFor, waitToast } from "./harness.mjs";

const password = "correct horse 7";

// An 8×8 grey JPEG.
const tinyJpeg = Buffer.from(
  "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/wAALCAAIAAgBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AH//Z",
  "base64",
);

const toastText = (browser, text) => waitToast(browser, text, 20_000);

const tileNames = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll(".vyn-cloud-tile .vyn-cloud-tile-name")].map((el) => el.textContent),
  );

const button = (browser, text) => browser.$(`button=${text}`);

// The contrast of an element's text with its own opaque background, as drawn.
const inkContrast = (browser, element) =>
  browser.execute((el) => {
    const style = getComputedStyle(el);
    const luminance = (css) => {
      const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((c) => {
        const v = Number(c) / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [a, b] = [luminance(style.color), luminance(style.backgroundColor)];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  }, element);

describe("cloud galleries", () => {
  let home;
  let app;
  let cloud;
  let photos;

  before(async () => {
    cloud = await fakeCloud(["--email", "ana@example.com", "--password", password]);
    home = makeHome();
    photos = mkdtempSync(join(tmpdir(), "lumora-cloud-up-"));
    for (const name of ["Goal.jpg", "Save.jpg"]) writeFileSync(join(photos, name), tinyJpeg);
    app = await openApp(home.home, [`--automation-origin=${cloud.url}`]);
    await readyWindow(app.browser, { settings: cloudSettings(cloud.url) });
  });

  after(async () => {
    await app?.close();
    cloud?.child.kill("SIGTERM");
    home?.remove();
    if (photos) rmSync(photos, { recursive: true, force: true });
  });

  it("opens a gallery, shares it and uploads into it", async () => {
    const { browser } = app;
    await signInOnCloudPage(browser, "ana@example.com", password);

    // The folder stands open; its gallery opens with its pictures from the photo host.
    await clickAsPerson(browser, browser.$('[data-gallery-id="g-1"]'), "the gallery");
    await waitFor("the gallery's photos", async () => (await tileNames(browser)).length === 2);
    assert.deepEqual(await tileNames(browser), ["IMG_0001.jpg", "IMG_0002.jpg"]);
    assert.equal(await browser.$("[data-cloud-loaded]").getText(), "2 of 2 loaded");
    const pictures = await waitFor("the pictures to load", async () => {
      const seen = await browser.execute(() =>
        [...document.querySelectorAll(".vyn-cloud-tile img")].map((img) => ({
          src: img.getAttribute("src"),
          loaded: img.complete && img.naturalWidth > 0,
        })),
      );
      return seen.length === 2 && seen.every((s) => s.loaded) ? seen : null;
    });
    assert.deepEqual(
      pictures.map((p) => p.src),
      [`${cloud.url}/galleries/g-1/_v/card/p-1.jpg`, `${cloud.url}/galleries/g-1/_v/card/p-2.jpg`],
    );
    // The photo with a pending face match says so, and the review is offered.
    assert.equal(await browser.$('[data-photo-id="p-2"] .vyn-cloud-pending').getText(), "1 pending");
    assert.equal(await browser.$('[data-photo-id="p-1"] .vyn-cloud-pending').isExisting(), false);
    assert.equal(await browser.$("[data-cloud-review-button]").getText(), "Review 1");

    // The viewer steps through the grid and closes on Escape.
    await browser.$('[data-photo-id="p-1"]').doubleClick();
    const viewer = browser.$("[data-cloud-viewer]");
    await viewer.waitForExist({ timeout: 10_000 });
    assert.equal(await viewer.$("[data-viewer-position]").getText(), "1 / 2");
    await browser.keys("ArrowRight");
    await waitFor("the second photo", async () => (await viewer.$("[data-viewer-position]").getText()) === "2 / 2");
    await browser.keys("Escape");
    await viewer.waitForExist({ reverse: true, timeout: 10_000 });
    // The double click selected the photo: the toolbar offers the selection's actions.
    await button(browser, "Clear").click();

    // The review shows the pending face with its person; approving it leaves
    // nothing to review, and the service holds the decision.
    await clickAsPerson(browser, browser.$("[data-cloud-review-button]"), "Review 1");
    const review = browser.$("[data-cloud-review]");
    await review.waitForExist({ timeout: 10_000 });
    const card = review.$('[data-match="m-1"]');
    await card.waitForExist({ timeout: 10_000 });
    assert.match(await card.getText(), /Ana Ruiz/);
    assert.equal(await card.$("[data-detail]").getText(), "91%");
    const waiting = await card.$(".vyn-cloud-badge-review");
    assert.equal(await waiting.getText(), "REVIEW");
    const ratio = await inkContrast(browser, waiting);
    assert.ok(ratio >= 4.5, `the REVIEW badge reads at ${ratio.toFixed(2)}:1`);
    await card.$("button=Approve").click();
    await waitFor("nothing left to review", async () => (await review.$("[data-review-status]").getText()) === "All reviewed");
    await review.$("button=Done").click();
    await review.waitForExist({ reverse: true, timeout: 10_000 });
    await browser.$("[data-cloud-review-button]").waitForExist({ reverse: true, timeout: 10_000 });

    // A share link with a password: created, copied on creation, copied again.
    await clickAsPerson(browser, button(browser, "Share"), "Share");
    const dialog = browser.$('[aria-label="Share links — Spring Cup"]');
    await dialog.waitForExist({ timeout: 10_000 });
    await waitFor("the empty list", async () => (await dialog.getText()).includes("No share links yet"));
    await dialog.$('input[name="require_password"]').click();
    const secret = await dialog.$('input[name="share_password"]').getValue();
    assert.match(secret, /^[a-hjkmnp-zA-HJKMNP-Z2-9]{10}$/);
    await dialog.$("button=Create link").click();
    await toastText(browser, "Share link created");
    const address = `${cloud.url}/s/tok-1`;
    await waitFor("the new link", async () => (await dialog.getText()).includes(address));
    await waitFor("the link on the clipboard", () => clipboardText() === address);
    const row = dialog.$('[data-share-id="s-1"]');
    assert.match(await row.getText(), /Password/);
    assert.match(await row.getText(), new RegExp(`Password: ${secret}`));
    await call(browser, "clipboard_write_text", { text: "something else" });
    await waitFor("the clipboard replaced", () => clipboardText() === "something else");
    await row.$("button=Copy").click();
    await toastText(browser, "Share link copied");
    await waitFor("the link copied again", () => clipboardText() === address);
    await dialog.$("button=Done").click();
    await dialog.waitForExist({ reverse: true, timeout: 10_000 });

    // Two photos up from the screen; they then list in the gallery.
    await call(browser, "plugin:automation.queue_dialog_answers", {
      answers: [[join(photos, "Goal.jpg"), join(photos, "Save.jpg")]],
    });
    await clickAsPerson(browser, button(browser, "Upload photos…"), "Upload photos…");
    await toastText(browser, "Uploaded 2 photos");
    await waitFor("the uploaded photos listed", async () => (await tileNames(browser)).length === 4, 20_000);
    assert.deepEqual((await tileNames(browser)).slice(2).sort(), ["Goal.jpg", "Save.jpg"]);
    assert.equal(await browser.$("[data-cloud-loaded]").getText(), "4 of 4 loaded");

    // Read once the notices are written: a look too early, or in the wrong place, finds nothing at all.
    const logs = await waitFor("the notices in the activity log", () => {
      const text = logsOf(home);
      return text.includes("Share link created") && text.includes("Uploaded 2 photos") ? text : null;
    });
    assert.ok(!logs.includes(secret), "the share password stays out of the log");
  });
});
