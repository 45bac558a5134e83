// Headshot staging in the real window against the real core and the engine's
// test models: headshots picked through the file dialog become a team's
// people, files dropped on the window become staged cards, and a team photo
// or a second headshot of someone already there is held back with its reason.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { photoWithFaces } from "./faces.mjs";
import { call, events, openModelWindow, pageText, press, record, waitFor, waitText } from "./harness.mjs";
import { openVarsity } from "./varsity.mjs";

const count = (browser, selector) => browser.execute((s) => document.querySelectorAll(s).length, selector);

// Toasts stack over the bottom right of the page, where a click would land on them.
const clearToasts = (browser) => browser.execute(() => window.__lumora_toasts?.clearToasts());

// Where the staging bar's buttons sit each time the page changes, from now on:
// the bar's notes come and go while the buttons wait to be pressed.
const watchBar = (browser) =>
  browser.execute(() => {
    window.__e2e_bar?.observer.disconnect();
    const spots = [];
    const observer = new MutationObserver(() => {
      const bar = document.querySelector(".vyn-staging-bar");
      if (!bar) return;
      const at = (label) => {
        const b = [...bar.querySelectorAll("button")].find((x) => x.textContent.trim() === label);
        const r = b?.getBoundingClientRect();
        return r ? `${r.left},${r.top}` : "none";
      };
      const staged = document.querySelectorAll('[data-testid="staged-card"]').length;
      spots.push({
        reading: bar.textContent.includes("reading jersey numbers…"),
        clear: at("Clear"),
        index: at(`Index ${staged}`),
      });
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    window.__e2e_bar = { observer, spots };
  });
const barSpots = (browser) => browser.execute(() => window.__e2e_bar.spots);

// Waits for an indexing run to end (done) for as long as the run moves: each
// headshot's progress must come within stall of the one before, so a run that
// never starts or stops halfway fails with how far it got.
async function waitIndexed(browser, what, done, total, stall = 30_000) {
  let seen = 0;
  let since = Date.now();
  await waitFor(
    what,
    async () => {
      if (await done()) return true;
      const progressed = (await events(browser, "index-headshots-progress")).at(-1)?.completed ?? 0;
      if (progressed !== seen) [seen, since] = [progressed, Date.now()];
      if (Date.now() - since > stall) {
        const page = (await pageText(browser)).slice(0, 2000);
        throw new Error(`indexing stalled after ${seen} of ${total} headshots; the page read: ${page}`);
      }
      return false;
    },
    stall * (total + 1),
  );
}

// Each case opens its own window on a home of its own, so that none of them
// stands on what an earlier one left.
async function openStaging() {
  let shots;
  const started = await openModelWindow((made) => {
    shots = join(made.home, "headshots");
    mkdirSync(shots);
    photoWithFaces(join(shots, "Ada Lovelace.png"), [[13, 6]]);
    photoWithFaces(join(shots, "Bo Diddley_12.png"), [[22, 24]]);
    photoWithFaces(join(shots, "#7 Cy Young.png"), [[5, 20]]);
    photoWithFaces(join(shots, "Dee Dee.png"), [[13, 6]]);
    photoWithFaces(join(shots, "Eve Arden.png"), [[22, 24]]);
    photoWithFaces(join(shots, "Team photo.png"), [[13, 6], [22, 24]]);
    photoWithFaces(join(shots, "Ada Lovelace (2).png"), [[5, 20]]);
  });
  return { started, shots, browser: started.app.browser };
}

// Picks headshots through the file dialog and indexes them into the open team.
async function indexPicked(browser, shots, files) {
  await call(browser, "plugin:automation.queue_dialog_answers", { answers: [files.map((f) => join(shots, f))] });
  await press(browser, "Add from headshots…");
  const n = files.length;
  await waitFor(`${n} cards`, async () => (await count(browser, '[data-testid="staged-card"]')) === n);
  await record(browser, "index-headshots-progress");
  await press(browser, `Index ${n}`);
  const text = `Indexed ${n} ${n === 1 ? "person" : "people"}`;
  await waitIndexed(browser, `"${text}"`, async () => (await pageText(browser)).includes(text), n);
  await waitFor(`${n} people`, async () => (await count(browser, ".vyn-person-card")) === n);
}

describe("headshot staging", () => {
  let started;
  after(async () => {
    await started?.close();
  });

  it("indexes picked headshots into a team, then stages dropped files", async () => {
    const opened = await openStaging();
    started = opened.started;
    const { browser, shots } = opened;
    const { team } = await openVarsity(browser);
    await waitText(browser, "Person IDs continue from vars0001");

    const picked = ["Ada Lovelace.png", "Bo Diddley_12.png", "#7 Cy Young.png"].map((f) => join(shots, f));
    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [picked] });
    await press(browser, "Add from headshots…");
    await waitFor("three cards", async () => (await count(browser, '[data-testid="staged-card"]')) === 3);
    const names = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid="staged-card"] input[aria-label="Name"]')].map((i) => i.value),
    );
    assert.deepEqual(names, ["Ada Lovelace", "Bo Diddley", "Cy Young"]);

    await record(browser, "index-headshots-progress");
    await press(browser, "Index 3");
    const indexed = async () => (await pageText(browser)).includes("Indexed 3 people");
    await waitIndexed(browser, '"Indexed 3 people"', indexed, 3);
    await waitFor("three people", async () => (await count(browser, ".vyn-person-card")) === 3);
    assert.equal(await count(browser, '[data-testid="staged-card"]'), 0);
    await waitFor(
      "three thumbnails",
      async () => (await count(browser, ".vyn-person-card .vyn-person-picture img")) === 3,
    );
    const people = await call(browser, "subjects_list_by_subcategory", { subcategoryId: team.id });
    assert.deepEqual(people.map((p) => p.external_id).sort(), ["vars0001", "vars0002", "vars0003"]);
    assert.ok(people.every((p) => typeof p.thumbnail_path === "string" && p.thumbnail_path !== ""));
    const refs = await call(browser, "processing_subject_embedding_counts", {});
    for (const p of people) assert.equal(refs.find((r) => r.subject_id === p.id)?.count, 1, p.display_name);
    await waitText(browser, "Person IDs continue from vars0004");

    await watchBar(browser);
    await call(browser, "plugin:automation.drop_files", {
      paths: [join(shots, "Dee Dee.png"), join(shots, "Eve Arden.png")],
    });
    await waitFor("two dropped cards", async () => (await count(browser, '[data-testid="staged-card"]')) === 2);
    assert.match(await pageText(browser), /2 ready to index/);
    // The buttons stay where they are while the jersey numbers are read, so a
    // press as the reading ends lands on what it was aimed at.
    await waitFor("the numbers read", async () => {
      const spots = await barSpots(browser);
      return spots.some((s) => s.reading) && !spots.at(-1).reading;
    });
    const spots = await barSpots(browser);
    const where = (s) => `Clear at ${s.clear}, Index at ${s.index}`;
    assert.deepEqual([...new Set(spots.map(where))], [where(spots[0])]);
    await clearToasts(browser);
    await press(browser, "Clear");
    await waitFor("no cards", async () => (await count(browser, '[data-testid="staged-card"]')) === 0);
    await started.close();
    started = null;
  });

  it("holds back a team photo and a second headshot of someone already there", async () => {
    const opened = await openStaging();
    started = opened.started;
    const { browser, shots } = opened;
    await openVarsity(browser);
    await indexPicked(browser, shots, ["Ada Lovelace.png"]);
    await call(browser, "plugin:automation.drop_files", {
      paths: [join(shots, "Team photo.png"), join(shots, "Ada Lovelace (2).png")],
    });
    await waitFor("two cards", async () => (await count(browser, '[data-testid="staged-card"]')) === 2);
    await clearToasts(browser);
    await record(browser, "index-headshots-progress");
    await press(browser, "Index 2");
    const notes = () => count(browser, '[data-testid="staged-card"] [role="status"]');
    await waitIndexed(browser, "both cards held back with a reason", async () => (await notes()) === 2, 2);
    const cards = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid="staged-card"]')].map((c) => ({
        note: c.querySelector('[role="status"]')?.textContent ?? "",
        faces: [...c.querySelectorAll('[data-testid="staged-face"]')].map((f) => f.getAttribute("data-taken")),
      })),
    );
    assert.equal(cards.length, 2);
    assert.match(cards[0].note, /^This photo shows 2 faces, so Tagwise can't tell which one is Team photo\./);
    assert.deepEqual(cards[0].faces, ["false", "false"]);
    assert.match(cards[1].note, /^Ada Lovelace is already in this organization \(Person ID vars0001, Varsity\)\./);
    assert.deepEqual(cards[1].faces, ["true"]);
    if (process.env.E2E_SHOT) await browser.saveScreenshot(process.env.E2E_SHOT);

    // The headshot joins Ada's references instead of making a second Ada.
    const ada = (await call(browser, "subjects_list_by_org", { organizationId: 1 })).find(
      (p) => p.display_name === "Ada Lovelace",
    );
    await clearToasts(browser);
    await press(browser, "Add to that person");
    await waitFor("one card left", async () => (await count(browser, '[data-testid="staged-card"]')) === 1);
    await waitFor("Ada's second reference", async () => {
      const refs = await call(browser, "processing_subject_embedding_counts", {});
      return refs.find((r) => r.subject_id === ada.id)?.count === 2;
    });
    const people = await call(browser, "subjects_list_by_org", { organizationId: 1 });
    assert.equal(people.filter((p) => p.display_name === "Ada Lovelace").length, 1);
    assert.equal(people.length, 1);
  });
});
