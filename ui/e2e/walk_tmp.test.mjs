// The Cloud screen's galleries against the stand-in cloud service (the
// fake-cloud test program on 127.0.0.1, whose origin is also the photo
// host): open a gallery and see its pictures load, see its pending face
// match, make a share link and copy it, and upload two photos that then list
// in the gallery. No share password reaches the log.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { appBinary, call, clickAsPerson, makeHome, openApp, readyWindow, waitFor } from "./harness.mjs";

const fakeCloudBinary = join(dirname(appBinary), "..", "tests", "tools", "fake-cloud");
const password = "correct horse 7";

// An 8×8 grey JPEG.
const tinyJpeg = Buffer.from(
  "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/wAALCAAIAAgBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AH//Z",
  "base64",
);

function fakeCloud(args) {
  const child = spawn(fakeCloudBinary, args, { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error("the stand-in cloud did not start")), 10_000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = /FAKE_CLOUD_URL=(\S+)\n/.exec(out);
      if (found) {
        clearTimeout(timer);
        ok({ child, url: found[1] });
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`the stand-in cloud exited (${code})`));
    });
  });
}

function clipboardText() {
  return execFileSync("xclip", ["-selection", "clipboard", "-o"], { encoding: "utf8", timeout: 5000 });
}

function logsOf(home) {
  const dir = join(home.home, "state", "com.lumora.local");
  if (!existsSync(dir)) return "";
  return readdirSync(dir)
    .filter((name) => name.endsWith(".log"))
    .map((name) => readFileSync(join(dir, name), "utf8"))
    .join("\n");
}

async function toastText(browser, text) {
  await waitFor(
    `the notice "${text}"`,
    async () => {
      const all = await browser.$$(".vyn-toast-message");
      for (const toast of all) if ((await toast.getText()).includes(text)) return true;
      return false;
    },
    20_000,
  );
}

const tileNames = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll(".vyn-cloud-tile .vyn-cloud-tile-name")].map((el) => el.textContent),
  );

const button = (browser, text) => browser.$(`button=${text}`);


import { mkdirSync } from "node:fs";
const shots = "/tmp/walk91";
mkdirSync(shots, { recursive: true });
let n = 0;
const shot = async (browser, name) => browser.saveScreenshot(`${shots}/${String(++n).padStart(2, "0")}_${name}.png`);
function xkey(...keys) {
  execFileSync("xdotool", ["mousemove", "640", "400", "key", ...keys], { timeout: 5000 });
}

describe("walk", () => {
  let home, app, cloud, photos, downloads;
  before(async () => {
    cloud = await fakeCloud(["--email", "ana@example.com", "--password", password, "--picture", "/tmp/walkpic.jpg"]);
    home = makeHome();
    photos = mkdtempSync(join(tmpdir(), "lumora-cloud-up-"));
    downloads = mkdtempSync(join(tmpdir(), "lumora-cloud-down-"));
    for (const name of ["Goal.jpg", "Save.jpg"]) writeFileSync(join(photos, name), tinyJpeg);
    app = await openApp(home.home, [`--automation-origin=${cloud.url}`]);
    await readyWindow(app.browser, {
      settings: { cloud_web_base_url: cloud.url, cloud_api_base_url: cloud.url, cloud_photo_host_url: cloud.url, hosted_base_url: cloud.url },
    });
    await app.browser.setWindowSize(1280, 800);
  });
  after(async () => {
    await app?.close();
    cloud?.child.kill("SIGTERM");
    home?.remove();
  });
  it("walks", async () => {
    const { browser } = app;
    await new Promise((r) => setTimeout(r, 800));
    await shot(browser, "dashboard");
    xkey("ctrl+alt+7");
    const form = browser.$('[data-cloud-state="signedOut"]');
    await form.waitForExist({ timeout: 10_000 });
    await shot(browser, "signin");
    await form.$('input[name="email"]').setValue("ana@example.com");
    await form.$('input[name="password"]').setValue(password);
    await form.$('button[type="submit"]').click();
    await browser.$("[data-cloud-galleries]").waitForExist({ timeout: 10_000 });
    await shot(browser, "signed_in");
    await clickAsPerson(browser, browser.$('[data-gallery-id="g-1"]'), "the gallery");
    await waitFor("photos", async () => (await tileNames(browser)).length === 2);
    await new Promise((r) => setTimeout(r, 500));
    await shot(browser, "gallery");
    await browser.$('[data-photo-id="p-2"]').doubleClick();
    const viewer = browser.$("[data-cloud-viewer]");
    await viewer.waitForExist({ timeout: 10_000 });
    await new Promise((r) => setTimeout(r, 500));
    await shot(browser, "viewer");
    const headline = viewer.$('[name="headline"]');
    if (await headline.isExisting()) {
      await headline.setValue("Final whistle");
      await shot(browser, "viewer_edit");
      await viewer.$("button=Save").click();
      await toastText(browser, "Metadata saved");
      await shot(browser, "viewer_saved");
    } else {
      console.log("WALK no headline field; viewer text:", await viewer.getText());
    }
    await browser.keys("Escape");
    await browser.keys("Escape");
    await viewer.waitForExist({ reverse: true, timeout: 10_000 });
    await button(browser, "Clear").click();
    await clickAsPerson(browser, browser.$("[data-cloud-review-button]"), "Review");
    const review = browser.$("[data-cloud-review]");
    await review.waitForExist({ timeout: 10_000 });
    await new Promise((r) => setTimeout(r, 500));
    await shot(browser, "review");
    await review.$('[data-match="m-1"]').$("button=Approve").click();
    await waitFor("reviewed", async () => (await review.$("[data-review-status]").getText()) === "All reviewed");
    await shot(browser, "review_done");
    await review.$("button=Done").click();
    await review.waitForExist({ reverse: true, timeout: 10_000 });
    await clickAsPerson(browser, button(browser, "Share"), "Share");
    const dialog = browser.$('[aria-label="Share links — Spring Cup"]');
    await dialog.waitForExist({ timeout: 10_000 });
    await shot(browser, "share_empty");
    await dialog.$('input[name="require_password"]').click();
    await dialog.$("button=Create link").click();
    await toastText(browser, "Share link created");
    await shot(browser, "share_created");
    await dialog.$("button=Done").click();
    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[join(photos, "Goal.jpg"), join(photos, "Save.jpg")]] });
    await clickAsPerson(browser, button(browser, "Upload photos…"), "Upload photos…");
    await shot(browser, "uploading");
    await toastText(browser, "Uploaded 2 photos");
    await waitFor("listed", async () => (await tileNames(browser)).length === 4, 20_000);
    await new Promise((r) => setTimeout(r, 500));
    await shot(browser, "uploaded");
    // Download one photo into a chosen folder.
    await browser.$('[data-photo-id="p-1"]').click();
    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[downloads]] });
    await button(browser, "Download").click();
    await new Promise((r) => setTimeout(r, 2500));
    await shot(browser, "downloaded");
    console.log("WALK downloads:", readdirSync(downloads));
    // Delete one photo.
    await button(browser, "Delete…").click();
    await new Promise((r) => setTimeout(r, 500));
    await shot(browser, "delete_confirm");
    const word = browser.$('.vyn-modal input');
    if (await word.isExisting()) {
      await word.setValue("DELETE");
      await shot(browser, "delete_typed");
      await button(browser, "Confirm delete").click();
      await new Promise((r) => setTimeout(r, 1500));
      await shot(browser, "deleted");
      console.log("WALK tiles after delete:", await tileNames(browser));
    }
  });
});
