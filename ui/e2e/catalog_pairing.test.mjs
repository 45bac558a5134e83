// Pairing a phone in the real window: the server switched on from the Pair a
// Phone dialog, the code on screen read back by a QR reader from a screenshot,
// the pairing info on the X clipboard, and photos sent as the phone does
// showing on the open Catalog page.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { call, clickAsPerson, clipboardText, freePort, press, waitFor, waitText, waitToast, windowForSuite } from "./harness.mjs";
import { makeJpegs } from "./jpegs.mjs";

const keys = (combo) =>
  execFileSync("xdotool", ["mousemove", "640", "400", "key", combo], { timeout: 5000 });

// Every code the reader finds in the picture, one per line.
const decode = (png) =>
  execFileSync("zbarimg", ["--nodbus", "--raw", "-q", png], { encoding: "utf8", timeout: 30_000 })
    .split("\n")
    .filter(Boolean);

// Hides the page but the element matched by selector (null: shows it all
// again), and answers once the change has been drawn.
const showOnly = (browser, selector) =>
  browser.executeAsync((selector, done) => {
    document.body.style.visibility = selector ? "hidden" : "";
    for (const el of document.querySelectorAll("[data-e2e-shown]")) {
      el.style.visibility = "";
      el.removeAttribute("data-e2e-shown");
    }
    const el = selector && document.querySelector(selector);
    if (el) {
      el.style.visibility = "visible";
      el.setAttribute("data-e2e-shown", "");
    }
    requestAnimationFrame(() => requestAnimationFrame(() => done()));
  }, selector);

describe("pairing a phone", () => {
  const suite = windowForSuite();

  it("shows a code that reads back as the payload, and copies the pairing info", async () => {
    const { home, app } = suite;
    const { browser } = app;
    keys("ctrl+alt+6");
    await press(browser, "Pair Phone…");
    const dialog = browser.$('[role="dialog"][aria-label="Pair a Phone"]');
    await dialog.waitForExist({ timeout: 10_000 });
    await waitText(browser, "Turn the sync server on to show the pairing code.");

    // The server listens on loopback alone, never on the test machine's network,
    // and on a port of the test's own: another program may hold the phone port.
    const phonePort = await freePort();
    mkdirSync(join(home.home, "phone-server"), { recursive: true });
    writeFileSync(join(home.home, "phone-server", "bind"), `127.0.0.1:${phonePort}\n`);
    await press(dialog, "Turn On");
    await dialog.$("[data-pairing-qr] svg").waitForExist({ timeout: 15_000 });
    const box = dialog.$("[data-pairing-qr]");
    await waitText(browser, "Scan to pair");
    try {
      const { payload } = await call(browser, "catalog_sync_qr");
      const sent = JSON.parse(payload);
      assert.equal(sent.port, 48151);
      assert.match(sent.token, /^[0-9a-f]{64}$/);
      assert.equal(sent.host, sent.hosts[0] ?? "127.0.0.1");

      // The server answers the code's token on loopback.
      const ping = await fetch(`http://127.0.0.1:${phonePort}/ping`, { headers: { "x-catalog-token": sent.token } });
      assert.equal(ping.status, 200);

      // The window's picture with the box alone left visible (an element
      // screenshot of a box inside the scrolled dialog body comes out half black).
      const shot = join(home.home, "pairing-code.png");
      await box.scrollIntoView();
      await showOnly(browser, "[data-pairing-qr]");
      await browser.saveScreenshot(shot);
      await showOnly(browser, null);
      assert.deepEqual(decode(shot), [payload]);

      await press(dialog, "Copy pairing info");
      await waitToast(browser, "Pairing payload copied");
      // The notice is drawn above the open dialog, not under it.
      const seen = await browser.execute(() => {
        const toast = [...document.querySelectorAll(".vyn-toast")].find((t) =>
          t.textContent.includes("Pairing payload copied"),
        );
        const r = toast.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest(".vyn-toast") === toast;
      });
      assert.ok(seen, "the toast is on top of the dialog");
      await waitFor("the copied pairing info", () => clipboardText() === payload);
    } finally {
      await press(dialog, "Turn Off");
      await waitText(browser, "Turn the sync server on to show the pairing code.");
    }
  });

  it("says the phone link is not encrypted, and keeps delivery passwords home once Settings says so", async () => {
    const { browser } = suite.app;
    await browser.setWindowSize(1280, 800);
    const dialog = browser.$('[role="dialog"][aria-label="Pair a Phone"]');
    if (await dialog.isExisting()) {
      await clickAsPerson(browser, dialog.$('button[aria-label="Close"]'), "the dialog's Close button");
      await dialog.waitForExist({ timeout: 10_000, reverse: true });
    }
    await call(browser, "plugin:automation.activate_menu_item", { id: "view_catalog" });
    await clickAsPerson(browser, browser.$("button=Pair Phone…"), "the Pair Phone… button");
    await dialog.waitForExist({ timeout: 10_000 });
    const notice = await dialog.$("[data-phone-link-notice]");
    await waitFor("the notice", async () => (await notice.getText()).startsWith("The link between this computer and your phones is not encrypted."));
    const state = dialog.$("[data-phone-passwords]");
    await waitFor("the passwords line", async () => (await state.getText()).startsWith("Delivery passwords are sent to paired phones."));
    // Drawn where the photographer sees it on opening, not below the fold.
    const seen = await browser.execute((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight && document.elementFromPoint(r.left + 5, r.top + 5)?.closest("[data-phone-link-notice]") === el;
    }, notice);
    assert.ok(seen, "the notice shows without scrolling");
    if (process.env.E2E_SHOT) await browser.saveScreenshot(`${process.env.E2E_SHOT}-pair-phone.png`);
    await clickAsPerson(browser, dialog.$('button[aria-label="Close"]'), "the dialog's Close button");
    await dialog.waitForExist({ timeout: 10_000, reverse: true });

    await call(browser, "plugin:automation.activate_menu_item", { id: "open_settings" });
    const rail = browser.$('nav[aria-label="Settings"]');
    await clickAsPerson(browser, rail.$("button*=Delivery"), "the Delivery tab");
    const card = browser.$('section[aria-label="Paired phones"]');
    await card.waitForExist({ timeout: 10_000 });
    const toggle = card.$("label=Send delivery passwords to paired phones").$("input");
    await waitFor("the switch read as on", async () => (await toggle.isSelected()) && (await toggle.isEnabled()));
    await clickAsPerson(browser, toggle, "the passwords switch");
    await waitFor("stored off", async () => (await call(browser, "settings_get", { key: "field_send_passwords" })) === "false");
    assert.equal(await toggle.isSelected(), false);
    await card.scrollIntoView();
    if (process.env.E2E_SHOT) await browser.saveScreenshot(`${process.env.E2E_SHOT}-settings.png`);

    await call(browser, "plugin:automation.activate_menu_item", { id: "view_catalog" });
    await clickAsPerson(browser, browser.$("button=Pair Phone…"), "the Pair Phone… button");
    await dialog.waitForExist({ timeout: 10_000 });
    await waitFor("the passwords line", async () =>
      (await dialog.$("[data-phone-passwords]").getText()) === "Delivery passwords stay on this computer and are not sent to paired phones.",
    );
    await clickAsPerson(browser, dialog.$('button[aria-label="Close"]'), "the dialog's Close button");
    await call(browser, "settings_set", { key: "field_send_passwords", value: "true" });
  });

  it("reaches pairing from File ▸ Pair Phone…, and shows what the phone sends on the open Catalog page", async () => {
    const { home, app } = suite;
    const { browser } = app;
    await browser.setWindowSize(1280, 800);
    const inbox = join(home.home, "Field inbox");
    await call(browser, "settings_set", { key: "field_inbox_dir", value: inbox });
    const phonePort = await freePort();
    mkdirSync(join(home.home, "phone-server"), { recursive: true });
    writeFileSync(join(home.home, "phone-server", "bind"), `127.0.0.1:${phonePort}\n`);

    keys("ctrl+alt+1");
    await waitFor("the Dashboard", async () => /#\/dashboard$/.test(await browser.execute(() => location.href)));
    await call(browser, "plugin:automation.activate_menu_item", { id: "file_pair_phone" });
    const dialog = browser.$('[role="dialog"][aria-label="Pair a Phone"]');
    await dialog.waitForExist({ timeout: 10_000 });
    assert.match(await browser.execute(() => location.href), /#\/catalog$/);
    await press(dialog, "Turn On");
    await dialog.$("[data-pairing-qr] svg").waitForExist({ timeout: 15_000 });
    try {
      const { token } = JSON.parse((await call(browser, "catalog_sync_qr")).payload);
      await clickAsPerson(browser, dialog.$('button[aria-label="Close"]'), "the dialog's Close button");
      await dialog.waitForExist({ timeout: 10_000, reverse: true });
      await waitText(browser, "Nothing cataloged yet.");
      // The page this test watches: a page left and opened again would be another element.
      await browser.execute(() => document.querySelector('[data-screen="Catalog"]').setAttribute("data-e2e-same", ""));

      // As the phone does it: each file, then the batch's commit.
      const shots = join(home.home, "phone-shots");
      mkdirSync(shots, { recursive: true });
      makeJpegs(shots, 2, { name: "PHONE%d.JPG" });
      const phone = (target, body) =>
        fetch(`http://127.0.0.1:${phonePort}${target}`, {
          method: "POST",
          headers: { "x-catalog-token": token, "x-device-name": "Ann's Pixel" },
          body,
        });
      for (const name of readdirSync(shots)) {
        const sent = await phone(`/field/inbox?folder=Game%201&name=${name}`, readFileSync(join(shots, name)));
        assert.equal(sent.status, 200, await sent.text());
      }
      const commit = await phone("/field/inbox/commit?folder=Game%201");
      assert.equal(commit.status, 202, await commit.text());

      await waitToast(browser, "2 photos arrived from Ann's Pixel", 30_000);
      await waitText(browser, "2 photos · 1 volume ·");
      assert.ok(
        await browser.execute(() => document.querySelector('[data-screen="Catalog"]')?.hasAttribute("data-e2e-same")),
        "the Catalog page was not left",
      );
      if (process.env.E2E_SHOT) await browser.saveScreenshot(`${process.env.E2E_SHOT}-phone-arrivals.png`);
    } finally {
      await call(browser, "catalog_sync_stop");
    }
  });

  it("opens from the saved-logins notice, whose button label keeps to one line", async () => {
    const { browser } = suite.app;
    await browser.setWindowSize(1280, 800);
    await call(browser, "settings_set", { key: "vault_reset_notice", value: JSON.stringify({ phones: true }) });
    keys("ctrl+alt+1");
    await browser.refresh();
    const notice = browser.$('[role="dialog"][aria-label="Set up a few things again"]');
    await notice.waitForExist({ timeout: 15_000 });
    const button = await notice.$("button=Pair Phone…");
    await button.waitForClickable({ timeout: 10_000 });
    // A label squeezed by the row's text breaks into two lines.
    const lines = await browser.execute((b) => {
      const range = document.createRange();
      range.selectNodeContents(b);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    }, button);
    assert.equal(lines, 1);
    await button.click();
    const dialog = browser.$('[role="dialog"][aria-label="Pair a Phone"]');
    await dialog.waitForExist({ timeout: 10_000 });
    await waitText(browser, "Turn the sync server on to show the pairing code.");
    assert.match(await browser.execute(() => location.href), /#\/catalog$/);
  });
});
