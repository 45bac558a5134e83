// A photographer's media day in the real window, by clicks and keys: the
// ingest dialog from the Dashboard and on a card insert, in short windows,
// then culling in Browse. Commands only set up what a person has before the
// day; later steps of the day follow in the same describe, on the same card
// and window.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { clickAsPerson, invoke, makeHome, openApp, reachAsPerson, waitFor } from "./harness.mjs";

function picture(path, pattern, encoder = "jpegenc") {
  execFileSync(
    "gst-launch-1.0",
    ["-q", "videotestsrc", `pattern=${pattern}`, "num-buffers=1", "!", "video/x-raw,width=160,height=120", "!", encoder, "!", "filesink", `location=${path}`],
    { timeout: 60_000, stdio: "ignore" },
  );
}

async function call(browser, name, args) {
  const r = await invoke(browser, name, args);
  assert.equal(r.ok, true, `${name}: ${r.failure}`);
  return r.value;
}

// A step of the day: its failure names it.
async function step(name, fn) {
  try {
    await fn();
  } catch (e) {
    throw new Error(`The day stops at "${name}": ${e.message}`, { cause: e });
  }
}

// Where a person can click it without scrolling: inside the window and on top.
function inReach(browser, element) {
  return browser.execute((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {
      inside: r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth,
      onTop: hit !== null && (hit === el || el.contains(hit)),
      top: Math.round(r.top),
      bottom: Math.round(r.bottom),
      window: window.innerHeight,
    };
  }, element);
}

describe("a media day", () => {
  let home;
  let app;
  let card;
  let out;

  before(async () => {
    home = makeHome();
    const user = join(home.home, "user");
    card = join(user, "EOS_DIGITAL");
    const dcim = join(card, "DCIM", "100CANON");
    out = join(user, "photos", "media-day");
    mkdirSync(dcim, { recursive: true });
    mkdirSync(out, { recursive: true });
    for (let i = 1; i <= 5; i++) picture(join(dcim, `IMG_000${i}.JPG`), i);
    picture(join(dcim, "IMG_0006.PNG"), 6, "pngenc");
    // A stand-in RAW beside its JPEG: the listing pairs by name.
    copyFileSync(join(dcim, "IMG_0001.JPG"), join(dcim, "IMG_0001.CR2"));
    app = await openApp(home.home);
    const { browser } = app;
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
    await call(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
    // The profile of this day keeps the card's file names.
    await call(browser, "settings_set", { key: "ingest_profiles", value: JSON.stringify({ Default: { renameEnabled: false } }) });
    await browser.execute(() => localStorage.clear());
    await browser.refresh();
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  const dialog = () => app.browser.$(".ingest-dialog");
  const dialogText = () => app.browser.execute(() => document.querySelector(".ingest-dialog")?.textContent ?? "");
  const button = (label) => dialog().$(`button*=${label}`);

  // The title and the buttons stay in view; the pickers are in view or
  // brought there by scrolling the dialog's body.
  async function everyControlInReach(what) {
    const { browser } = app;
    for (const [name, el] of [
      ["the title", dialog().$(".vyn-modal-title h2")],
      ["Cancel", dialog().$(".vyn-modal-actions").$("button=Cancel")],
      ["the Copy button", dialog().$(".vyn-modal-actions").$("button*=Copy")],
    ]) {
      const seen = await inReach(browser, await el);
      assert.ok(seen.inside && seen.onTop, `${what}: ${name} is out of reach (${JSON.stringify(seen)})`);
    }
    await reachAsPerson(browser, button("Choose folder…"), `${what}: "Choose folder…"`);
    await reachAsPerson(browser, button("Pick…"), `${what}: "Pick…"`);
    const panel = await inReach(browser, await app.browser.$(".ingest-dialog"));
    assert.ok(panel.top >= 0 && panel.bottom <= panel.window, `${what}: the dialog is taller than the window (${JSON.stringify(panel)})`);
  }

  it("opens the ingest dialog from the Dashboard and on a card insert, every control in reach of a short window", async () => {
    const { browser } = app;
    // 640 is the shortest the window goes.
    for (const height of [800, 640]) {
      await step(`Dashboard, 1280×${height}`, async () => {
        await browser.setWindowSize(1280, height);
        await waitFor("the window's new size", async () => (await browser.execute(() => window.innerHeight)) <= height);
        await browser.keys(["Control", "Alt", "1"]);
        await browser.$('[data-screen="Dashboard"]').waitForExist({ timeout: 10_000 });
      });
      await step(`the ingest dialog, 1280×${height}`, async () => {
        await clickAsPerson(browser, browser.$("button=Ingest from card"), "the Dashboard's ingest button");
        await dialog().waitForExist({ timeout: 10_000 });
        await everyControlInReach(`1280×${height}`);
        await clickAsPerson(browser, dialog().$(".vyn-modal-actions").$("button=Cancel"), "Cancel");
        await dialog().waitForExist({ reverse: true, timeout: 5000 });
      });
    }

    await step("a card inserted, in a 1280×640 window", async () => {
      // What the card-insert watcher raises for a newly mounted card.
      await browser.execute((source) => window.dispatchEvent(new CustomEvent("vyn:ingest-open", { detail: { source } })), card);
      await dialog().waitForExist({ timeout: 10_000 });
      await waitFor("the card's photos", async () => (await dialogText()).includes("Ingest from card — 6 photos"), 20_000);
      assert.match(await dialogText(), /6 photos · 7 files \(1 RAW \+ 5 JPEG \+ 1 PNG\)/);
      await everyControlInReach("the card's dialog");
    });

    await step("a destination picked and the card copied", async () => {
      await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[out]] });
      await clickAsPerson(browser, button("Pick…"), '"Pick…"');
      await waitFor("the Copy button", async () => {
        const b = await dialog().$(".vyn-modal-actions").$("button*=Copy 6 photos");
        return (await b.isExisting()) && (await b.isEnabled());
      }, 15_000);
      await clickAsPerson(browser, dialog().$(".vyn-modal-actions").$("button*=Copy 6 photos"), "the Copy button");
      await waitFor("the summary", async () =>
        (await browser.execute(() => document.body.textContent ?? "")).includes("Copied 6 photos"), 30_000);
    });
  });

  it("culls in Browse: a click on the one selected card clears it, Shift+arrows move the range's end one card a press", async () => {
    const { browser } = app;
    const cards = () =>
      browser.execute(() => [...document.querySelectorAll(".photo-card")].map((c) => c.dataset.path.split("/").pop()));
    const selected = () =>
      browser.execute(() => [...document.querySelectorAll(".photo-card.selected")].map((c) => c.dataset.path.split("/").pop()));

    await step("the copies in Browse", async () => {
      await waitFor("six cards (the RAW with its JPEG)", async () => (await cards()).length === 6, 30_000);
    });
    const order = await cards();

    await step("a click on the one selected card", async () => {
      const first = browser.$(`.photo-card[data-path$="/${order[1]}"]`);
      await clickAsPerson(browser, first, "the second card");
      await waitFor("the card selected", async () => (await selected()).length === 1);
      await clickAsPerson(browser, first, "the second card again");
      await waitFor("the selection cleared", async () => (await selected()).length === 0);
      await clickAsPerson(browser, first, "the second card once more");
      await waitFor("the card selected again", async () => (await selected()).length === 1);
      assert.deepEqual(await selected(), [order[1]]);
    });

    await step("Shift+Right twice, Shift+Left once", async () => {
      const press = async (key, count) => {
        await browser.keys(["Shift", key]);
        await waitFor(`${count} selected`, async () => (await selected()).length === count);
      };
      await press("ArrowRight", 2);
      await press("ArrowRight", 3);
      assert.deepEqual((await selected()).sort(), order.slice(1, 4).sort());
      await press("ArrowLeft", 2);
      assert.deepEqual((await selected()).sort(), order.slice(1, 3).sort());
      // Past the anchor the range turns round it.
      await press("ArrowLeft", 1);
      await press("ArrowLeft", 2);
      assert.deepEqual((await selected()).sort(), order.slice(0, 2).sort());
    });
  });

  it("sends from Browse through a dialog whose fields stand one to a line", async () => {
    const { browser } = app;
    await step("the FTP dialog", async () => {
      await clickAsPerson(browser, browser.$(".browse-toolbar").$("button*=FTP"), "the toolbar's FTP button");
      await browser.$(".ftp-send-dialog").waitForExist({ timeout: 10_000 });
    });
    const rows = await browser.execute(() =>
      [...document.querySelectorAll(".ftp-send-dialog label")]
        .filter((l) => !l.closest('[role="radiogroup"]') && l.getBoundingClientRect().height > 0)
        .map((l) => {
          const r = l.getBoundingClientRect();
          return { text: l.textContent.trim().slice(0, 30), top: r.top, bottom: r.bottom };
        }),
    );
    assert.ok(rows.length >= 8, JSON.stringify(rows));
    for (let i = 1; i < rows.length; i++)
      assert.ok(rows[i].top >= rows[i - 1].bottom - 1, `"${rows[i].text}" shares a line with "${rows[i - 1].text}"`);
    await clickAsPerson(browser, browser.$(".ftp-send-dialog").$("button=Cancel"), "Cancel");
  });
});
