// Captioning in the real window: three photos selected in Browse, Ctrl+I,
// a caption from a template, Apply; ExifTool reads it back from every file.
// A preset exported from the form loads back, and an .xmp opened with the
// application fills the form.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openAppWithEnvironment, waitFor } from "./harness.mjs";
import { openInBrowse, waitForCards } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

const CAPTION = "Final whistle at the cup";

function exiftool(...args) {
  return execFileSync("exiftool", args, { encoding: "utf8", timeout: 30_000 }).trim();
}

async function startApp(home, user, extraArgs = []) {
  return openAppWithEnvironment(home.home, [["HOME", user]], extraArgs);
}

async function ready(browser) {
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
}

function fieldValue(browser, id) {
  return browser.execute((id) => document.getElementById(`vyn-meta-${id}`)?.value ?? null, id);
}

function button(browser, label) {
  return browser.execute(
    (label) => {
      const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === label);
      if (!b) return false;
      b.click();
      return true;
    },
    label,
  );
}

describe("the metadata editor", () => {
  let home;
  let app;
  let user;
  let shoot;
  let preset;

  before(async () => {
    home = makeHome();
    user = join(home.home, "user");
    shoot = join(user, "shoot");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 3, { name: "IMG_%04d.JPG" });
    preset = join(user, "caption-preset.xmp");
    app = await startApp(home, user);
    const { browser } = app;
    await ready(browser);
    await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
    await invoke(browser, "settings_set", {
      key: "metadata_templates",
      value: JSON.stringify({ Default: {}, Caption: { values: { description: CAPTION }, apply: { description: true } } }),
    });
    await browser.execute(() => localStorage.clear());
    await browser.refresh();
    await ready(browser);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("captions three photos selected in Browse", async () => {
    const { browser } = app;
    await openInBrowse(browser, shoot);
    await waitForCards(browser, 3);
    const cards = await browser.$$(".photo-card");
    await cards[0].click();
    await browser.execute(() => {
      const el = document.querySelectorAll(".photo-card")[2];
      const r = el.getBoundingClientRect();
      const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, shiftKey: true, button: 0 };
      el.dispatchEvent(new PointerEvent("pointerdown", at));
      el.dispatchEvent(new MouseEvent("mousedown", at));
      el.dispatchEvent(new PointerEvent("pointerup", at));
      el.dispatchEvent(new MouseEvent("mouseup", at));
      el.dispatchEvent(new MouseEvent("click", at));
    });
    await waitFor("three selected", async () =>
      browser.execute(() => JSON.parse(localStorage.getItem("vyn-local.browse.currentSelection") ?? "[]").length === 3),
    );
    execFileSync("xdotool", ["mousemove", "700", "10", "click", "1", "key", "ctrl+i"], { timeout: 5000 });
    await waitFor("the editor", async () => (await browser.$$("[data-field]")).length === 68, 10_000);
    assert.match(await browser.execute(() => document.querySelector(".vyn-meta-selection").textContent), /^3 photos · from Browse/);
    await browser.$('select[aria-label="Template"]').selectByVisibleText("Caption");
    await waitFor("the caption", async () => (await fieldValue(browser, "description")) === CAPTION);
    await browser.$('[data-action="apply"]').click();
    await waitFor("back in Browse", async () => browser.execute(() => window.location.hash.startsWith("#/browse")), 60_000);
    for (const name of ["IMG_0000.JPG", "IMG_0001.JPG", "IMG_0002.JPG"]) {
      assert.equal(exiftool("-s3", "-XMP-dc:Description", join(shoot, name)), CAPTION, name);
    }
  });

  it("exports the checked fields as a preset and loads it back", async () => {
    const { browser } = app;
    await browser.execute(() => {
      window.location.hash = "#/metadata";
    });
    await waitFor("the editor", async () => (await browser.$$("[data-field]")).length === 68);
    assert.equal(await fieldValue(browser, "description"), CAPTION);
    assert.equal((await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[preset]] })).ok, true);
    assert.ok(await button(browser, "Export XMP…"));
    await waitFor("the preset file", async () => existsSync(preset), 20_000);
    assert.equal(exiftool("-s3", "-XMP-dc:Description", preset), CAPTION);

    assert.ok(await button(browser, "Clear"));
    await waitFor("an empty form", async () => (await fieldValue(browser, "description")) === "");
    assert.equal((await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[preset]] })).ok, true);
    assert.ok(await button(browser, "Load XMP…"));
    await waitFor("the loaded caption", async () => (await fieldValue(browser, "description")) === CAPTION, 20_000);
    // Leave the form empty, so the next launch can only take the caption from the file.
    assert.ok(await button(browser, "Clear"));
    await waitFor("an empty stored form", async () =>
      browser.execute(() => JSON.parse(localStorage.getItem("vyn-local.metadata.session") ?? "{}").description === ""),
    );
  });

  it("fills the form from an .xmp opened with the application", async () => {
    await app.close();
    app = await startApp(home, user, [preset]);
    const { browser } = app;
    await ready(browser);
    await waitFor("the editor", async () => (await browser.$$("[data-field]")).length === 68, 15_000);
    await waitFor("the caption from the file", async () => (await fieldValue(browser, "description")) === CAPTION, 20_000);
  });
});
