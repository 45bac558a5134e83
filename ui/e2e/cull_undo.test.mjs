// Culling undo in the real window, with real key presses through GTK: a
// rating set with Ctrl+digit is taken back with Ctrl+Z, in the database and
// in the file's XMP, each photo to its own earlier stars; Ctrl+Shift+Z and
// Ctrl+Y redo; protect set in the cull view is taken back there; Ctrl+Z in a
// text field stays the field's.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openApp, readyWindow, waitFor } from "./harness.mjs";
import { openInBrowse, waitForCards } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

const NAMES = ["P0.JPG", "P1.JPG", "P2.JPG"];

const key = (combo) => execFileSync("xdotool", ["key", combo], { timeout: 5000 });

const fileRating = (path) =>
  execFileSync("exiftool", ["-s3", "-XMP-xmp:Rating", path], { encoding: "utf8", timeout: 30_000 }).trim();

describe("culling undo", () => {
  let home;
  let app;
  let shoot;
  const paths = () => NAMES.map((n) => join(shoot, n));

  // The stars of the three photos as the database and the files hold them.
  async function stored() {
    const rows = await invoke(app.browser, "ratings_get_batch", { paths: paths() });
    assert.ok(rows.ok, String(rows.failure));
    const db = new Map(rows.value.map((r) => [r.file_path, r.rating]));
    return { db: paths().map((p) => db.get(p) ?? 0), file: paths().map(fileRating) };
  }

  async function expectStars(what, stars) {
    const want = { db: stars, file: stars.map((n) => (n === 0 ? "" : String(n))) };
    let last;
    await waitFor(what, async () => {
      last = await stored();
      return JSON.stringify(last) === JSON.stringify(want);
    }, 30_000).catch((err) => {
      assert.fail(`${err.message}: ${JSON.stringify(last)} instead of ${JSON.stringify(want)}`);
    });
  }

  async function selectionReported(count) {
    // The page reports its selection to the menu after a short delay; report
    // it now so the rating keys find their items enabled.
    await invoke(app.browser, "menu_set_context", {
      ctx: { browse: true, folder_open: true, selection: count, tabs: 1, surface_open: false, edit_rail_open: false },
    });
  }

  const toasts = () =>
    app.browser.execute(() => [...document.querySelectorAll(".vyn-toast-body")].map((t) => t.textContent));

  before(async () => {
    home = makeHome();
    shoot = join(home.home, "user", "shoot");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 3);
    app = await openApp(home.home);
    const { browser } = app;
    await readyWindow(browser, { clearStorage: true });
    await openInBrowse(browser, shoot);
    await waitForCards(browser, 3);
    // Real key presses reach the window once it has the X focus.
    execFileSync("xdotool", ["mousemove", "700", "10", "click", "1"], { timeout: 5000 });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("takes a batch rating back to each photo's own stars, and redoes it", async () => {
    const { browser } = app;
    await (await browser.$('.photo-card[data-path$="/P0.JPG"]')).click();
    await selectionReported(1);
    key("ctrl+2");
    await expectStars("P0 at two stars", [2, 0, 0]);

    key("ctrl+a");
    await selectionReported(3);
    key("ctrl+5");
    await expectStars("all at five stars", [5, 5, 5]);

    key("ctrl+z");
    await expectStars("each back to its own stars", [2, 0, 0]);
    await waitFor("the undo notice", async () => (await toasts()).some((t) => t.includes("Undid rating of 3 photos")));

    key("ctrl+shift+z");
    await expectStars("redone with Ctrl+Shift+Z", [5, 5, 5]);
    key("ctrl+z");
    await expectStars("undone again", [2, 0, 0]);
    key("ctrl+y");
    await expectStars("redone with Ctrl+Y", [5, 5, 5]);

    key("ctrl+z");
    key("ctrl+z");
    await expectStars("the first rating undone too", [0, 0, 0]);
  });

  it("takes protect back in the cull view, in the file and on screen", async () => {
    const { browser } = app;
    const p1 = join(shoot, "P1.JPG");
    const tagged = () =>
      execFileSync("exiftool", ["-s3", "-XMP-photomech:Tagged", p1], { encoding: "utf8", timeout: 30_000 }).trim();
    const badge = async () =>
      browser.execute(() => [...document.querySelectorAll(".cull-view .viewer-badge")].some((b) => b.textContent === "Protected"));
    await (await browser.$('.photo-card[data-path$="/P1.JPG"]')).click();
    key("f");
    await browser.$(".cull-view").waitForExist({ timeout: 10_000 });
    await waitFor("the cull view on P1", async () =>
      (await browser.execute(() => document.querySelector(".cull-view img")?.getAttribute("src") ?? "")).length > 0,
    );
    key("t");
    await waitFor("protected", async () => (await badge()) && /^(yes|true)$/i.test(tagged()), 30_000);
    key("ctrl+z");
    await waitFor("unprotected again", async () => !(await badge()) && /^(no|false)$/i.test(tagged()), 30_000);
    key("Escape");
    await browser.$(".cull-view").waitForExist({ reverse: true, timeout: 10_000 });
    await waitFor("no lock on the card", async () =>
      (await browser.$$(".photo-card:has(.photo-lock)")).length === 0,
    );
  });

  it("leaves Ctrl+Z in a text field to the field", async () => {
    const { browser } = app;
    key("ctrl+a");
    await selectionReported(3);
    key("ctrl+5");
    await expectStars("all at five stars", [5, 5, 5]);
    await browser.execute(() => window.dispatchEvent(new CustomEvent("vyn:find-open")));
    const field = await browser.$('.browse-find-bar input[type="search"]');
    await field.waitForExist({ timeout: 10_000 });
    await field.click();
    key("x");
    await waitFor("the typed letter", async () => (await field.getValue()) === "x");
    key("ctrl+z");
    await waitFor("the field's own undo", async () => (await field.getValue()) === "");
    // Nothing else was taken back meanwhile.
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual((await stored()).db, [5, 5, 5]);
  });
});
