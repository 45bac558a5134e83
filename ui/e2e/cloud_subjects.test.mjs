// Cloud teams on the People screen against the stand-in cloud service and
// the engine's test models: a Cloud roster's headshots imported into a local
// team as staged cards and indexed there, and a Cloud team indexed into the
// account's own organization, whose people then show with their thumbnails.
// The stand-in's headshots are painted with squares the test models find.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { cloudSettings, fakeCloud } from "./fake_cloud.mjs";
import { makeModels, modelEnvironment, photoWithFaces } from "./faces.mjs";
import {
  call,
  clickAsPerson,
  makeHome,
  openAppWithEnvironment,
  pageText,
  press,
  readyWindow,
  waitFor,
  waitText,
} from "./harness.mjs";

const password = "correct horse 7";

const count = (browser, selector) => browser.execute((s) => document.querySelectorAll(s).length, selector);
const clearToasts = (browser) => browser.execute(() => window.__lumora_toasts?.clearToasts());

async function waitLong(browser, text) {
  try {
    await waitText(browser, text, 150_000);
  } catch (e) {
    throw new Error(`${e.message}; the page read: ${(await pageText(browser)).slice(0, 2000)}`);
  }
}

describe("cloud teams on the people screen", () => {
  let home;
  let models;
  let cloud;
  let app;
  let team;

  before(async () => {
    home = makeHome();
    const shots = join(home.home, "painted");
    mkdirSync(shots);
    photoWithFaces(join(shots, "b1.png"), [[13, 6]]);
    photoWithFaces(join(shots, "b2.png"), [[22, 24]]);
    cloud = await fakeCloud([
      "--email",
      "ana@example.com",
      "--password",
      password,
      "--team-headshot",
      join(shots, "b1.png"),
      "--team-headshot",
      join(shots, "b2.png"),
    ]);
    models = makeModels();
    app = await openAppWithEnvironment(home.home, modelEnvironment(models, home.home), [
      `--automation-origin=${cloud.url}`,
    ]);
    await readyWindow(app.browser, { settings: cloudSettings(cloud.url) });
    const { browser } = app;
    await call(browser, "cloud_sign_in", { input: { email: "ana@example.com", password } });
    const org = await call(browser, "organizations_create", { payload: { name: "Riverdale" } });
    const category = await call(browser, "categories_create", { payload: { organization_id: org.id, name: "Football" } });
    team = await call(browser, "subcategories_create", { payload: { category_id: category.id, name: "Varsity" } });
    await call(browser, "plugin:automation.activate_menu_item", { id: "view_subjects" });
    await clickAsPerson(browser, browser.$(`[data-testid="org-row-${org.id}"]`));
    await clickAsPerson(browser, browser.$(`[data-testid="category-row-${category.id}"]`));
    await clickAsPerson(browser, browser.$(`[data-testid="subcategory-row-${team.id}"]`));
    await waitText(browser, "Drop headshots into Varsity");
  });

  after(async () => {
    await app?.close();
    cloud?.child.kill("SIGTERM");
    models?.remove();
    home?.remove();
  });

  it("imports two headshots from a Cloud roster into staged cards and indexes them", async () => {
    const { browser } = app;
    await press(browser, "Import from Cloud…");
    const dialog = browser.$(".vyn-cloud-import");
    await dialog.waitForExist({ timeout: 10_000 });
    await waitFor("the whole roster", async () => (await count(browser, "[data-roster-person]")) === 4, 15_000);
    await waitText(browser, "4 shown · 3 selected");

    const teamMenu = await dialog.$("select");
    await teamMenu.selectByVisibleText("Youth — Blues");
    await waitFor("the team's roster", async () => (await count(browser, "[data-roster-person]")) === 3, 15_000);
    await waitText(browser, "3 shown · 2 selected");
    const pending = await browser.execute(() => {
      const row = document.querySelector('[data-roster-person="b-pending"]');
      return { text: row?.textContent, disabled: row?.querySelector("input")?.disabled };
    });
    assert.match(pending.text, /Pat Pending.*no headshot/);
    assert.equal(pending.disabled, true);

    await press(browser, "Import 2 →");
    await waitText(browser, "Staged 2 people — review the cards, then Index", 30_000);
    await waitFor("two cards", async () => (await count(browser, '[data-testid="staged-card"]')) === 2);
    const cards = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid="staged-card"]')].map((c) => ({
        name: c.querySelector('input[aria-label="Name"]').value,
        number: c.querySelector('input[aria-label="#"]').value,
        id: c.querySelector(".vyn-staged-id").textContent,
      })),
    );
    assert.deepEqual(cards, [
      { name: "Ben Ortiz", number: "10", id: "b-1" },
      { name: "Cleo Park", number: "11", id: "b-2" },
    ]);
    assert.equal(await count(browser, ".vyn-cloud-import"), 0);
    // The downloaded headshots show on their cards, to be checked before indexing.
    await waitFor("the cards' pictures", async () =>
      browser.execute(() => {
        const pictures = [...document.querySelectorAll('[data-testid="staged-card"] img')];
        return pictures.length === 2 && pictures.every((img) => img.complete && img.naturalWidth > 0);
      }),
    15_000);

    await clearToasts(browser);
    await press(browser, "Index 2");
    await waitLong(browser, "Indexed 2 people");
    const people = await call(browser, "subjects_list_by_subcategory", { subcategoryId: team.id });
    assert.deepEqual(people.map((p) => [p.display_name, p.external_id, p.jersey_number]), [
      ["Ben Ortiz", "b-1", "10"],
      ["Cleo Park", "b-2", "11"],
    ]);
  });

  it("indexes a Cloud team into the account's organization and lists its people with thumbnails", async () => {
    const { browser } = app;
    await clearToasts(browser);
    // The rail lists the account's Cloud teams; Blues is not on the desktop yet.
    await browser.$('[data-cloud-rail="ready"]').waitForExist({ timeout: 15_000 });
    await waitText(browser, "Harbour Sports");
    await clickAsPerson(browser, browser.$('[data-cloud-group="Youth"]'));
    await clickAsPerson(browser, browser.$('[data-cloud-team="team-2"]'));
    await waitText(browser, "3 on the team · 2 with a headshot · 1 without one wait until Cloud has it", 15_000);
    await waitFor("the Cloud headshots", async () => {
      const seen = await browser.execute(() =>
        [...document.querySelectorAll(".vyn-cloud-person img")].map((img) => img.complete && img.naturalWidth > 0),
      );
      return seen.length === 2 && seen.every(Boolean);
    });

    await press(browser, "Index to Rizovaz");
    await waitLong(browser, "Blues: 2 people indexed");
    await browser.$('[data-cloud-banner]').waitForExist({ timeout: 15_000 });
    await waitText(browser, "Synced from Cloud · Harbour Sports");
    await waitFor("two people", async () => (await count(browser, ".vyn-person-card")) === 2, 15_000);
    await waitFor(
      "two thumbnails",
      async () =>
        browser.execute(() => {
          const imgs = [...document.querySelectorAll(".vyn-person-card .vyn-person-picture img")];
          return imgs.length === 2 && imgs.every((img) => img.complete && img.naturalWidth > 0);
        }),
      20_000,
    );
    const linked = (await call(browser, "cloud_teams_list")).teams.find((t) => t.cloud_subcategory_id === "team-2");
    const people = await call(browser, "subjects_list_by_subcategory", { subcategoryId: linked.subcategory_id });
    assert.deepEqual(people.map((p) => [p.display_name, p.external_id, p.thumbnail_path !== null]), [
      ["Ben Ortiz", "b-1", true],
      ["Cleo Park", "b-2", true],
    ]);

    // The team is linked now: its row carries the local folder and its count; the
    // Cloud organization stays out of the local tree.
    const row = await browser.execute(() => document.querySelector('[data-cloud-team="team-2"]')?.textContent);
    assert.match(row, /Blues\s*2/);
    const localOrgs = await count(browser, '[data-testid^="org-row-"]');
    assert.equal(localOrgs, 1);
  });
});
