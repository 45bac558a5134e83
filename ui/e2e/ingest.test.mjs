// Setting up an ingest in the real window: a card folder of RAW+JPEG pairs
// picked with "Choose folder…", a destination that already holds an earlier
// copy of one pair, the photo counts, the planned names and the ledger hint.
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openApp, readyWindow, waitFor } from "./harness.mjs";
import { makeCard } from "./ingest_card.mjs";

describe("ingest dialog", () => {
  let home;
  let app;
  let card;
  let out;

  before(async () => {
    home = makeHome();
    let dcim;
    ({ card, dcim, out } = makeCard(home));
    // The listing pairs by extension; the RAW's bytes do not matter here.
    copyFileSync(join(dcim, "IMG_0001.JPG"), join(dcim, "IMG_0001.CR3"));
    copyFileSync(join(dcim, "IMG_0002.JPG"), join(dcim, "IMG_0002.CR3"));
    app = await openApp(home.home);
    const { browser } = app;
    // The profile this case starts from keeps the card's file names.
    await readyWindow(browser, {
      settings: { ingest_profiles: JSON.stringify({ Default: { renameEnabled: false } }) },
      clearStorage: true,
    });
    // An earlier ingest brought in the first pair.
    const earlier = await invoke(browser, "files_ingest", {
      paths: [join(dcim, "IMG_0001.CR3"), join(dcim, "IMG_0001.JPG")],
      targetNames: ["IMG_0001.CR3", "IMG_0001.JPG"],
      dest: out,
      mode: "copy",
      applyXmp: false,
      xmpOverwrite: false,
      runId: "earlier-run",
    });
    assert.equal(earlier.ok, true, JSON.stringify(earlier));
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  const dialogText = (browser) =>
    browser.execute(() => document.querySelector(".ingest-dialog")?.textContent ?? "");
  const press = async (browser, label) => {
    const clicked = await browser.execute((text) => {
      const b = [...document.querySelectorAll(".ingest-dialog button")].find((x) => x.textContent === text);
      b?.click();
      return !!b;
    }, label);
    assert.equal(clicked, true, `button ${label}`);
  };

  it("lists the card, plans the names and knows the frames brought in before", async () => {
    const { browser } = app;
    await browser.execute(() => window.dispatchEvent(new CustomEvent("vyn:ingest-open")));
    await waitFor("the dialog", async () => (await dialogText(browser)).includes("Choose folder…"));

    assert.equal((await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[card]] })).ok, true);
    await press(browser, "Choose folder…");
    await waitFor("the card's photos", async () => (await dialogText(browser)).includes("Ingest from card — 2 photos"), 20_000);
    const text = await dialogText(browser);
    assert.match(text, /2 photos · 4 files \(2 RAW \+ 2 JPEG\)/);
    const planned = await browser.execute(() =>
      [...document.querySelectorAll(".ingest-planned li")].map((li) => li.textContent),
    );
    // Pairs stay together in capture order; within a pair the listing decides.
    assert.deepEqual(planned.slice(0, 2).sort(), ["IMG_0001.CR3", "IMG_0001.JPG"]);
    assert.deepEqual(planned.slice(2).sort(), ["IMG_0002.CR3", "IMG_0002.JPG"]);

    assert.equal((await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[out]] })).ok, true);
    await press(browser, "Pick…");
    await waitFor("the ledger hint", async () => (await dialogText(browser)).includes("1 already ingested (to out)"), 15_000);
    // The button counts only the pair not brought in before.
    assert.match(await dialogText(browser), /Copy 1 photo →/);
  });
});
