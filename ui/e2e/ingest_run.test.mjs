// An ingest run in the real window: a card folder copied into a destination
// under the profile's name pattern, the destination opened in Browse, and a
// second ingest of the same card that finds nothing new.
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openApp, readyWindow, waitFor } from "./harness.mjs";
import { makeCard } from "./ingest_card.mjs";

describe("ingest run", () => {
  let home;
  let app;
  let card;
  let out;

  before(async () => {
    home = makeHome();
    ({ card, out } = makeCard(home));
    app = await openApp(home.home);
    const { browser } = app;
    const profile = { dest: out, renameEnabled: true, pattern: "Game_{seq}", seqDigits: 3, applyTemplate: false };
    await readyWindow(browser, { settings: { ingest_profiles: JSON.stringify({ Default: profile }) }, clearStorage: true });
    // Every toast shown, kept after it fades.
    await browser.execute(() => {
      const store = window.__lumora_toasts;
      window.__e2e_toasts = [];
      store.subscribe(() => {
        for (const t of store.toasts()) if (!window.__e2e_toasts.includes(t.message)) window.__e2e_toasts.push(t.message);
      });
    });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  const dialogText = (browser) => browser.execute(() => document.querySelector(".ingest-dialog")?.textContent ?? "");
  const toasts = (browser) => browser.execute(() => window.__e2e_toasts ?? []);
  const press = async (browser, label) => {
    const clicked = await browser.execute((text) => {
      const b = [...document.querySelectorAll(".ingest-dialog button")].find((x) => x.textContent === text && !x.disabled);
      b?.click();
      return !!b;
    }, label);
    return clicked;
  };
  const ingestCard = async (browser, start = "Copy 2 photos →") => {
    await browser.execute(() => window.dispatchEvent(new CustomEvent("vyn:ingest-open")));
    await waitFor("the dialog", async () => (await dialogText(browser)).includes("Choose folder…"));
    assert.equal((await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[card]] })).ok, true);
    assert.equal(await press(browser, "Choose folder…"), true);
    await waitFor("the card's photos", async () => (await dialogText(browser)).includes("Ingest from card — 2 photos"), 20_000);
    await waitFor("Start", () => press(browser, start), 15_000);
  };

  it("copies the card under the pattern, opens the destination, and copies nothing the second time", async () => {
    const { browser } = app;
    await ingestCard(browser);
    await waitFor("the summary", async () => (await toasts(browser)).includes("Copied 2 photos"), 60_000);
    assert.deepEqual(readdirSync(out).filter((n) => !n.startsWith(".")).sort(), ["Game_001.JPG", "Game_002.JPG"]);
    await browser.$('[data-screen="Browse"]').waitForExist({ timeout: 15_000 });
    await waitFor("the destination's tab", () =>
      browser.execute((folder) => [...document.querySelectorAll(".browse-tab.active")].some((t) => t.title === folder), out),
    );
    assert.equal(await browser.execute(() => document.querySelector(".ingest-dialog") === null), true);

    // Once the ledger has answered, the button counts only what is left.
    await ingestCard(browser, "Copy 0 photos →");
    await waitFor("nothing new", async () => (await toasts(browser)).some((m) => m.startsWith("Nothing new to copy")), 30_000);
    assert.equal(existsSync(join(out, "Game_003.JPG")), false);
    assert.deepEqual(readdirSync(out).filter((n) => !n.startsWith(".")).sort(), ["Game_001.JPG", "Game_002.JPG"]);
  });
});
