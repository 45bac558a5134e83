// Send to Cloud from Browse against the stand-in cloud service (the
// fake-cloud test program on 127.0.0.1, answering each file late): two
// photos chosen in the grid go through the dialog into a gallery, the run
// ends in the tray and a toast, and the Cloud screen then lists them in that
// gallery; a send of three is kept going once, stopped, and sent again.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openInBrowse, photoCard, waitForCards } from "./browse_window.mjs";
import { cloudSettings, fakeCloud } from "./fake_cloud.mjs";
import { call, clickAsPerson, invoke, makeHome, openAppWithEnvironment, readyWindow, waitFor, waitToast } from "./harness.mjs";
import { makeJpegs } from "./jpegs.mjs";

const password = "correct horse 7";

const toastText = (browser, text) => waitToast(browser, text, 30_000);

const tileNames = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll(".vyn-cloud-tile .vyn-cloud-tile-name")].map((el) => el.textContent),
  );

describe("send to cloud", () => {
  let home;
  let app;
  let cloud;
  let shoot;
  let relay;

  before(async () => {
    cloud = await fakeCloud(["--email", "ana@example.com", "--password", password, "--put-delay-ms", "1500"]);
    home = makeHome();
    const user = join(home.home, "user");
    shoot = join(user, "Final");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 2, { name: "Goal%d.JPG" });
    relay = join(user, "Relay");
    mkdirSync(relay, { recursive: true });
    makeJpegs(relay, 3, { name: "Lap%d.JPG" });
    app = await openAppWithEnvironment(home.home, [["HOME", user]], [`--automation-origin=${cloud.url}`]);
    await readyWindow(app.browser, { settings: cloudSettings(cloud.url), clearStorage: true });
    await call(app.browser, "cloud_sign_in", { input: { email: "ana@example.com", password } });
  });

  after(async () => {
    await app?.close();
    cloud?.child.kill("SIGTERM");
    home?.remove();
  });

  // Every photo of folder chosen in Browse, and the dialog opened from the menu.
  async function openDialog(browser, folder, first, count) {
    await openInBrowse(browser, folder);
    await waitForCards(browser, count);
    await (await photoCard(browser, first)).click();
    await browser.keys(["Control", "a"]);
    await invoke(browser, "menu_set_context", {
      ctx: { browse: true, folder_open: true, selection: count, tabs: 1, surface_open: false, edit_rail_open: false },
    });
    await call(browser, "plugin:automation.activate_menu_item", { id: "file_send_to_cloud" });
    const dialog = browser.$(".vyn-cloud-send");
    await dialog.waitForExist({ timeout: 10_000 });
    return dialog;
  }

  const headingOf = (dialog) => dialog.$("h2").getText();

  it("sends two photos chosen in Browse into a gallery", async () => {
    const { browser } = app;
    const dialog = await openDialog(browser, shoot, "Goal0.JPG", 2);
    assert.equal(await dialog.$("h2").getText(), "Send 2 photos to Cloud");
    // The folder stands open with its gallery; choosing it enables the send.
    const gallery = dialog.$('[data-gallery-id="g-1"]');
    await gallery.waitForExist({ timeout: 10_000 });
    const send = dialog.$('[data-role="send"]');
    assert.equal(await send.isEnabled(), false);
    await clickAsPerson(browser, gallery, "the gallery");
    await send.waitForEnabled({ timeout: 5000 });
    assert.equal(await send.getText(), "Send 2 →");
    await send.click();

    await toastText(browser, "Sent 2 photos to “Spring Cup”");
    await dialog.waitForExist({ reverse: true, timeout: 10_000 });
    await waitFor("the tray card", async () =>
      (await browser.execute(() => document.body.textContent ?? "")).includes("Sent 2 photos to “Spring Cup”"),
    );

    // The Cloud screen lists them in the gallery.
    await call(browser, "plugin:automation.activate_menu_item", { id: "view_cloud" });
    await browser.$("[data-cloud-galleries]").waitForExist({ timeout: 10_000 });
    await clickAsPerson(browser, browser.$('.vyn-cloud-browser [data-gallery-id="g-1"]'), "the gallery");
    await waitFor("the sent photos listed", async () => (await tileNames(browser)).length === 4, 20_000);
    assert.deepEqual((await tileNames(browser)).slice(2).sort(), ["Goal0.JPG", "Goal1.JPG"]);
  });

  it("keeps sending when asked, stops, and sends the rest again", async () => {
    const { browser } = app;
    const dialog = await openDialog(browser, relay, "Lap0.JPG", 3);
    await clickAsPerson(browser, dialog.$('[data-gallery-id="g-1"]'), "the gallery");
    await dialog.$('[data-role="send"]').waitForEnabled({ timeout: 5000 });
    await dialog.$('[data-role="send"]').click();
    await waitFor("the run under way", async () => (await headingOf(dialog)).startsWith("Sending"));

    // Closing asks; keeping on leaves the dialog and the run as they were.
    await dialog.$(".vyn-modal-close").click();
    const question = browser.$('[role="alertdialog"][aria-label="Stop sending?"]');
    await question.waitForExist({ timeout: 5000 });
    await question.$("button=Keep sending").click();
    await question.waitForExist({ reverse: true, timeout: 5000 });
    assert.match(await headingOf(dialog), /^Sending/);

    // Stopped from the dialog once the first photo is in: the summary offers the rest.
    await waitFor("the first photo sent", async () => /^Sending to Cloud: 1 of 3$/.test(await headingOf(dialog)), 20_000);
    await dialog.$('[data-role="stop"]').click();
    await question.waitForExist({ timeout: 5000 });
    await question.$("button=Stop sending").click();
    await waitFor("the stopped run", async () => (await headingOf(dialog)) === "Send stopped", 20_000);
    const summary = await dialog.$('[data-role="summary"]').getText();
    assert.match(summary, /[12] of 3 photos (is|are) in “Spring Cup”\./);
    assert.match(summary, /Photos already in the gallery are skipped when you send again\./);
    const again = dialog.$('[data-role="send-again"]');
    assert.match(await again.getText(), /^Send the other (photo|2) →$/);

    // Sent again, what is there already is skipped.
    await again.click();
    await toastText(browser, "already there.");
    await dialog.waitForExist({ reverse: true, timeout: 10_000 });
    const listed = await call(browser, "cloud_list_photos", { galleryId: "g-1", limit: 100, offset: 0, search: null });
    const names = listed.photos.map((p) => p.display_name ?? p.original_filename).filter((n) => n?.startsWith("Lap"));
    assert.deepEqual(names.sort(), ["Lap0.JPG", "Lap1.JPG", "Lap2.JPG"]);
  });
});
