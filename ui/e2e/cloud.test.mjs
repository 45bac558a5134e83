// The Cloud page's sign-in against the stand-in cloud service (the fake-cloud
// test program on 127.0.0.1): a wrong password, a login of two accounts with
// the chooser, a switch from the header, sign-out; the session lives only in
// the secrets store and neither the password nor a token reaches the log.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { cloudSettings, fakeCloud, logsOf, setOutage, signInOnCloudPage } from "./fake_cloud.mjs";
import { call, invoke, makeHome, openApp, readyWindow, waitFor, waitToast, withEnvironment } from "./harness.mjs";

const password = "correct horse 7";

// Real X input into the window: the menu's keys pass through GTK.
function xinput(...args) {
  execFileSync("xdotool", ["mousemove", "400", "400", ...args], { timeout: 5000 });
}

const toastText = (browser, text) => waitToast(browser, text);

describe("cloud sign-in", () => {
  let home;
  let app;
  let cloud;

  before(async () => {
    cloud = await fakeCloud([
      "--email", "ana@example.com",
      "--password", password,
      "--account", "c-1=Harbour Sports",
      "--account", "c-2=Valley FC",
    ]);
    home = makeHome();
    // Everything the core logs, so the check below sees every line.
    const restore = withEnvironment([["LUMORA_LOG", "info"]]);
    try {
      app = await openApp(home.home);
    } finally {
      restore();
    }
    await readyWindow(app.browser, { settings: cloudSettings(cloud.url) });
  });

  after(async () => {
    await app?.close();
    cloud?.child.kill("SIGTERM");
    home?.remove();
  });

  it("signs in to one of two accounts, switches, and signs out", async () => {
    const { browser } = app;
    // View ▸ Cloud from the keyboard, as a person reaches it.
    await browser.$("[data-screen]").waitForExist({ timeout: 10_000 });
    const start = await browser.$("[data-screen]").getAttribute("data-screen");
    assert.notEqual(start, "Cloud");
    xinput("key", "ctrl+alt+7");
    const form = browser.$('[data-cloud-state="signedOut"]');
    await form.waitForExist({ timeout: 10_000 });
    assert.equal(
      await browser.$("[data-cloud-subtitle]").getText(),
      "Sign in to a Lumora Cloud account to browse its galleries",
    );

    const email = form.$('input[name="email"]');
    const secret = form.$('input[name="password"]');
    await email.setValue("Ana@Example.com");
    await secret.setValue("wrong one");
    await form.$('button[type="submit"]').click();
    await toastText(browser, "Email or password is incorrect.");
    assert.deepEqual((await invoke(browser, "cloud_get_status")).value, { signed_in: false, email: null });

    await secret.setValue(password);
    await form.$('button[type="submit"]').click();
    const chooser = browser.$('[data-cloud-state="chooseAccount"]');
    await chooser.waitForExist({ timeout: 10_000 });
    assert.match(await chooser.getText(), /Choose an account/);
    const buttons = await chooser.$$("button.vyn-cloud-account");
    assert.equal(buttons.length, 2);
    assert.deepEqual((await invoke(browser, "cloud_get_status")).value, {
      signed_in: true,
      email: "ana@example.com",
    });

    await chooser.$('button[data-client-id="c-2"]').click();
    await toastText(browser, "Switched to Valley FC");
    await browser.$('[data-cloud-state="signedIn"]').waitForExist({ timeout: 10_000 });
    assert.equal(await browser.$("[data-cloud-subtitle]").getText(), "Valley FC — Ana Ruiz");

    const accounts = browser.$('select[aria-label="Account"]');
    await accounts.selectByAttribute("value", "c-1");
    await toastText(browser, "Switched to Harbour Sports");
    await waitFor("the subtitle of the other account", async () =>
      (await browser.$("[data-cloud-subtitle]").getText()) === "Harbour Sports — Ana Ruiz",
    );
    assert.equal((await invoke(browser, "cloud_me")).value.client_id, "c-1");

    await browser.$("button=Sign out").click();
    await toastText(browser, "Signed out of Lumora Cloud");
    await form.waitForExist({ timeout: 10_000 });
    assert.deepEqual((await invoke(browser, "cloud_get_status")).value, { signed_in: false, email: null });

    const logs = logsOf(home);
    assert.ok(!logs.includes(password), "the password stays out of the log");
    assert.ok(!/access-\d|refresh-\d|Bearer /.test(logs), "no token reaches the log");
  });
});

describe("cloud outage mid-session", () => {
  let home;
  let app;
  let cloud;

  before(async () => {
    cloud = await fakeCloud(["--email", "ana@example.com", "--password", password]);
    home = makeHome();
    app = await openApp(home.home, [`--automation-origin=${cloud.url}`]);
    await readyWindow(app.browser, { settings: cloudSettings(cloud.url) });
  });

  after(async () => {
    await app?.close();
    cloud?.child.kill("SIGTERM");
    home?.remove();
  });

  it("shows the can't-reach state with Retry and no sign-in form, and comes back on Retry", async () => {
    const { browser } = app;
    await browser.setWindowSize(1280, 800);
    await signInOnCloudPage(browser, "ana@example.com", password);

    // The service goes away; the page is opened again, as after a walk to the venue.
    await setOutage(cloud, true);
    await call(browser, "plugin:automation.activate_menu_item", { id: "view_dashboard" });
    await browser.$("[data-cloud-galleries]").waitForExist({ timeout: 10_000, reverse: true });
    await call(browser, "plugin:automation.activate_menu_item", { id: "view_cloud" });
    const card = browser.$('[data-cloud-state="unreachable"]');
    await card.waitForExist({ timeout: 20_000 });
    assert.equal(await card.$("h2").getText(), "Can't reach Lumora Cloud");
    assert.equal(
      await card.$("[data-cloud-unreachable]").getText(),
      `Checking your account at ${cloud.url} failed: /api/auth/me returned 503 Service Unavailable`,
    );
    assert.equal(await browser.$('[data-cloud-state="signedOut"]').isExisting(), false);
    assert.equal(await browser.$('input[type="password"]').isExisting(), false);
    assert.equal(await browser.$("[data-cloud-subtitle]").getText(), "ana@example.com");
    assert.equal(await browser.$("button=Sign out").isExisting(), true);
    assert.deepEqual((await invoke(browser, "cloud_get_status")).value, {
      signed_in: true,
      email: "ana@example.com",
    });
    if (process.env.LUMORA_E2E_SHOTS) await browser.saveScreenshot(join(process.env.LUMORA_E2E_SHOTS, "cloud-unreachable.png"));

    // Still away: Retry says so again and keeps the session.
    await card.$("button=Retry").click();
    await waitFor("the retry to end", async () => (await card.$("button=Retry").getAttribute("aria-busy")) === "false");
    assert.equal(await card.isExisting(), true);

    await setOutage(cloud, false);
    await card.$("button=Retry").click();
    await browser.$("[data-cloud-galleries]").waitForExist({ timeout: 10_000 });
    assert.equal(await browser.$("[data-cloud-subtitle]").getText(), "Harbour Sports — Ana Ruiz");
    if (process.env.LUMORA_E2E_SHOTS) await browser.saveScreenshot(join(process.env.LUMORA_E2E_SHOTS, "cloud-back.png"));
  });
});
