// Setting up an ingest in the real window: a card folder of RAW+JPEG pairs
// picked with "Choose folder…", a destination that already holds an earlier
// copy of one pair, the photo counts, the planned names and the ledger hint.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openApp, waitFor } from "./harness.mjs";

function jpeg(path, pattern) {
  execFileSync(
    "gst-launch-1.0",
    ["-q", "videotestsrc", `pattern=${pattern}`, "num-buffers=1", "!", "video/x-raw,width=160,height=120", "!", "jpegenc", "!", "filesink", `location=${path}`],
    { timeout: 60_000, stdio: "ignore" },
  );
}

describe("ingest dialog", () => {
  let home;
  let app;
  let card;
  let out;

  before(async () => {
    home = makeHome();
    const user = join(home.home, "user");
    card = join(user, "card");
    const dcim = join(card, "DCIM", "100CANON");
    out = join(user, "out");
    mkdirSync(dcim, { recursive: true });
    mkdirSync(out, { recursive: true });
    jpeg(join(dcim, "IMG_0001.JPG"), 0);
    jpeg(join(dcim, "IMG_0002.JPG"), 1);
    // The listing pairs by extension; the RAW's bytes do not matter here.
    copyFileSync(join(dcim, "IMG_0001.JPG"), join(dcim, "IMG_0001.CR3"));
    copyFileSync(join(dcim, "IMG_0002.JPG"), join(dcim, "IMG_0002.CR3"));
    app = await openApp(home.home);
    const { browser } = app;
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
    await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
    // The profile this case starts from keeps the card's file names.
    await invoke(browser, "settings_set", { key: "ingest_profiles", value: JSON.stringify({ Default: { renameEnabled: false } }) });
    await browser.execute(() => localStorage.clear());
    await browser.refresh();
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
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
