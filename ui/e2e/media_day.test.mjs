// A photographer's media day in the real window, by clicks and keys: the
// ingest dialog from the Dashboard and on a card insert, in short windows, a
// card whose raws carry upper-case sidecars copied with its dates, then
// culling in Browse with a rating taken back by Ctrl+Z, the send dialog, a
// ZIP of a mixed selection, and no error notice all day. Commands only set up
// what a person has before the day (and the one saved edit) and read what the
// day stored; later steps follow in the same describe, on the same card and
// window.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { clickAsPerson, invoke, makeHome, openApp, reachAsPerson, step, waitFor } from "./harness.mjs";

function picture(path, pattern, encoder = "jpegenc") {
  execFileSync(
    "gst-launch-1.0",
    ["-q", "videotestsrc", `pattern=${pattern}`, "num-buffers=1", "!", "video/x-raw,width=160,height=120", "!", encoder, "!", "filesink", `location=${path}`],
    { timeout: 60_000, stdio: "ignore" },
  );
}

// A camera's sidecar: upper-case extension, the photo's stars.
function sidecar(path, stars) {
  writeFileSync(
    path,
    '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">' +
      `<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="${stars}"/>` +
      "</rdf:RDF></x:xmpmeta>\n",
  );
}

const fileRating = (path) =>
  execFileSync("exiftool", ["-s3", "-XMP-xmp:Rating", path], { encoding: "utf8", timeout: 30_000 }).trim();

// Real X input: menu accelerators never see WebDriver's keys.
const xkey = (combo) => execFileSync("xdotool", ["key", combo], { timeout: 5000 });

// A real click in the middle of an element in view, modifiers held.
async function xclick(browser, element, modifiers = []) {
  const at = await browser.execute((el) => {
    const r = el.getBoundingClientRect();
    return {
      x: Math.round(window.screenX + r.left + r.width / 2),
      y: Math.round(window.screenY + window.outerHeight - window.innerHeight + r.top + r.height / 2),
    };
  }, await element);
  const held = modifiers.flatMap((m) => ["keydown", m]);
  const letGo = modifiers.flatMap((m) => ["keyup", m]);
  execFileSync("xdotool", ["mousemove", String(at.x), String(at.y), ...held, "click", "1", ...letGo], { timeout: 5000 });
}

async function call(browser, name, args) {
  const r = await invoke(browser, name, args);
  assert.equal(r.ok, true, `${name}: ${r.failure}`);
  return r.value;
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
  let started;
  const copies = new Map(); // card file name → its copy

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
    // Raws on their own, each with the sidecar the camera wrote in upper case.
    for (const [n, stars] of [[7, 4], [8, 3]]) {
      picture(join(dcim, `IMG_000${n}.CR2`), n);
      sidecar(join(dcim, `IMG_000${n}.XMP`), stars);
    }
    // Dates far from the copy's, to a fraction of a second.
    const shot = new Date("2026-06-13T14:03:07.250Z");
    for (const name of readdirSync(dcim)) utimesSync(join(dcim, name), shot, shot);
    app = await openApp(home.home);
    const { browser } = app;
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
    await call(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
    // The profile of this day keeps the card's file names.
    await call(browser, "settings_set", { key: "ingest_profiles", value: JSON.stringify({ Default: { renameEnabled: false } }) });
    await browser.execute(() => localStorage.clear());
    await browser.refresh();
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
    started = Date.now();
    // Every error notice of the day, kept after it fades.
    await browser.execute(() => {
      const store = window.__lumora_toasts;
      const keep = () => {
        for (const t of store.toasts())
          if (t.type === "error" && !window.__e2e_error_toasts.includes(t.message)) window.__e2e_error_toasts.push(t.message);
      };
      window.__e2e_error_toasts = [];
      keep();
      store.subscribe(keep);
    });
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
      await waitFor("the card's photos", async () => (await dialogText()).includes("Ingest from card — 8 photos"), 20_000);
      assert.match(await dialogText(), /8 photos · 9 files \(3 RAW \+ 5 JPEG \+ 1 PNG\)/);
      await everyControlInReach("the card's dialog");
    });

    await step("a destination picked and the card copied", async () => {
      await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[out]] });
      await clickAsPerson(browser, button("Pick…"), '"Pick…"');
      await waitFor("the Copy button", async () => {
        const b = await dialog().$(".vyn-modal-actions").$("button*=Copy 8 photos");
        return (await b.isExisting()) && (await b.isEnabled());
      }, 15_000);
      await clickAsPerson(browser, dialog().$(".vyn-modal-actions").$("button*=Copy 8 photos"), "the Copy button");
      await waitFor("the summary", async () =>
        (await browser.execute(() => document.body.textContent ?? "")).includes("Copied 8 photos"), 30_000);
    });

    await step("the copies beside each other, with the card's dates", async () => {
      const dcim = join(card, "DCIM", "100CANON");
      const landed = new Map();
      for (const rel of readdirSync(out, { recursive: true })) {
        const name = String(rel).split("/").pop();
        if (!name.startsWith(".") && statSync(join(out, rel)).isFile()) landed.set(name.toUpperCase(), join(out, rel));
      }
      const onCard = readdirSync(dcim).sort();
      // A raw the card gave no sidecar gets one for the names the ingest records.
      const made = ["IMG_0001.XMP"];
      assert.deepEqual([...landed.keys()].filter((n) => !made.includes(n)).sort(), onCard, "every card file has one copy, the sidecars too");
      for (const name of onCard) {
        const copy = landed.get(name);
        copies.set(name, copy);
        assert.equal(statSync(copy, { bigint: true }).mtimeNs, statSync(join(dcim, name), { bigint: true }).mtimeNs, `${name}: the copy's date`);
      }
      for (const [n, stars] of [[7, 4], [8, 3]]) {
        const raw = copies.get(`IMG_000${n}.CR2`);
        const side = copies.get(`IMG_000${n}.XMP`);
        assert.equal(join(side, ".."), join(raw, ".."), `IMG_000${n}: the sidecar beside its raw`);
        assert.equal(fileRating(side), String(stars), `IMG_000${n}: the sidecar's stars`);
      }
      // Copy mode: the card is as it was.
      assert.ok(existsSync(join(dcim, "IMG_0007.XMP")) && existsSync(join(dcim, "IMG_0007.CR2")));
    });
  });

  it("culls in Browse: a click on the one selected card clears it, Shift+arrows move the range's end one card a press", async () => {
    const { browser } = app;
    const cards = () =>
      browser.execute(() => [...document.querySelectorAll(".photo-card")].map((c) => c.dataset.path.split("/").pop()));
    const selected = () =>
      browser.execute(() => [...document.querySelectorAll(".photo-card.selected")].map((c) => c.dataset.path.split("/").pop()));

    await step("the copies in Browse, the sidecars' stars in the catalogue", async () => {
      await waitFor("eight cards (the paired RAW with its JPEG)", async () => (await cards()).length === 8, 30_000);
      const raws = [copies.get("IMG_0007.CR2"), copies.get("IMG_0008.CR2")];
      let rows;
      await waitFor("the raws' stars", async () => {
        rows = await call(browser, "ratings_get_batch", { paths: raws });
        return JSON.stringify(raws.map((p) => rows.find((r) => r.file_path === p)?.rating ?? 0)) === "[4,3]";
      }, 20_000).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(rows)}`));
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

  it("rates a raw with Ctrl+1 and takes it back with Ctrl+Z, in the catalogue and in its sidecar", async () => {
    const { browser } = app;
    const raw = copies.get("IMG_0007.CR2");
    const side = copies.get("IMG_0007.XMP");
    let last;
    const expectStars = (what, stars) =>
      waitFor(what, async () => {
        const rows = await call(browser, "ratings_get_batch", { paths: [raw] });
        last = { db: rows[0]?.rating ?? 0, file: fileRating(side) };
        return last.db === stars && last.file === String(stars);
      }, 30_000).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(last)}`));

    await step("a real click on the raw's card", async () => {
      // Also gives the window the X focus the keys below need.
      await xclick(browser, reachAsPerson(browser, browser.$(`.photo-card[data-path="${raw}"]`), "the raw's card"));
      await waitFor("the raw alone selected", () =>
        browser.execute((p) => {
          const sel = [...document.querySelectorAll(".photo-card.selected")].map((c) => c.dataset.path);
          return sel.length === 1 && sel[0] === p;
        }, raw),
      );
      // The page tells the menu of its selection within 60 ms; a person is slower.
      await new Promise((r) => setTimeout(r, 500));
    });
    await step("Ctrl+1", async () => {
      xkey("ctrl+1");
      await expectStars("one star", 1);
    });
    await step("Ctrl+Z", async () => {
      xkey("ctrl+z");
      await expectStars("the sidecar's four stars back", 4);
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

  it("zips a mixed selection: the edited photo rendered, the untouched ones byte for byte", async () => {
    const { browser } = app;
    const archive = join(home.home, "user", "delivery", "media-day.zip");
    mkdirSync(join(archive, ".."), { recursive: true });
    const edited = copies.get("IMG_0002.JPG");
    const untouched = ["IMG_0003.JPG", "IMG_0006.PNG", "IMG_0007.CR2"];
    const still = { temp: 0, tint: 0, exposure: 0, contrast: 0, highlights: 0, shadows: 0, whites: 0, blacks: 0, vibrance: 0, saturation: 0 };
    await call(browser, "adjust_set", { filePath: edited, adjust: { ...still, exposure: 0.8 } });

    await step("four photos picked with Ctrl+click", async () => {
      await clickAsPerson(browser, browser.$(`.photo-card[data-path="${edited}"]`), "the edited photo");
      for (const name of untouched) {
        await xclick(browser, reachAsPerson(browser, browser.$(`.photo-card[data-path="${copies.get(name)}"]`), name), ["ctrl"]);
      }
      await waitFor("four selected", async () => (await browser.$$(".photo-card.selected")).length === 4);
    });
    await step("the ZIP dialog", async () => {
      await clickAsPerson(browser, browser.$(".browse-toolbar").$("button=ZIP (4)"), "the toolbar's ZIP button");
      await browser.$(".zip-export-dialog").waitForExist({ timeout: 10_000 });
      assert.equal(await browser.execute(() => document.querySelector(".zip-export-dialog h2")?.textContent), "Export 4 photos to ZIP");
      await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[archive]] });
      await clickAsPerson(browser, browser.$('.zip-export-dialog [data-role="choose"]'), "the dialog's save button");
      await waitFor("the notice", () => browser.execute(() => document.body.textContent.includes("ZIP saved")), 60_000);
    });
    await step("the archive's entries", async () => {
      execFileSync("unzip", ["-tqq", archive], { timeout: 30_000 });
      const listed = execFileSync("unzip", ["-Z1", archive], { encoding: "utf8" }).trim().split("\n").sort();
      const entry = (name) => execFileSync("unzip", ["-p", archive, name], { maxBuffer: 1 << 26 });
      for (const name of untouched) {
        assert.ok(listed.includes(name), `${name} in ${listed}`);
        assert.ok(entry(name).equals(readFileSync(copies.get(name))), `${name} goes in byte for byte`);
      }
      const rendered = listed.find((n) => n.startsWith("IMG_0002"));
      assert.ok(rendered, `the edited photo in ${listed}`);
      assert.ok(!entry(rendered).equals(readFileSync(edited)), "the edited photo is rendered");
    });
  });

  it("showed no error notice all day, and called nothing the core lacks", async () => {
    const { browser } = app;
    // Past the automatic backup's 15 s wait after the start.
    await new Promise((r) => setTimeout(r, Math.max(0, started + 21_000 - Date.now())));
    assert.deepEqual(await browser.execute(() => window.__e2e_error_toasts), []);
    assert.equal(await browser.$$(".vyn-toast-error").length, 0);
    const log = join(home.home, "state", "com.lumora.local", "desktop.log");
    const text = existsSync(log) ? readFileSync(log, "utf8") : "";
    assert.deepEqual(text.match(/.*Command \S+ not found.*/g) ?? [], []);
  });
});
