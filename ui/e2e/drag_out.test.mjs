// Photos dragged out of the Browse grid land in another application as
// file:// URIs, and photos dragged in from one land in a navigator folder.
// WebDriver cannot drag, so the pointer is real X input (xdotool) and the
// other application is a small GTK drop target (drop_target.py) that writes
// down what it received, or drag source (drag_source.py).
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { makeHome, openAppWithEnvironment, readyWindow, waitFor } from "./harness.mjs";
import { openInBrowse, waitForCards } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";
import { dragSource, dropTarget } from "./helper_windows.mjs";

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

function xdotool(...args) {
  execFileSync("xdotool", args.map(String), { timeout: 5000 });
}

// A file URI with every byte of the path's UTF-8 form escaped but the
// unreserved characters and "/".
function fileUri(path) {
  let out = "file://";
  for (const byte of new TextEncoder().encode(path)) {
    const c = String.fromCharCode(byte);
    out += /^[A-Za-z0-9\-._~/]$/.test(c) ? c : "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

// The centre of an element on the screen (the window has no frame under Xvfb).
function onScreen(browser, selector) {
  return browser.execute((selector) => {
    const el = document.querySelector(selector);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return {
      x: Math.round(window.screenX + r.left + r.width / 2),
      y: Math.round(window.screenY + window.outerHeight - window.innerHeight + r.top + r.height / 2),
    };
  }, selector);
}

const cardOnScreen = (browser, name) => onScreen(browser, `.photo-card[data-path$="/${name}"]`);

function selectedNames(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll(".photo-card.selected")].map((c) => c.dataset.path.split("/").pop()),
  );
}

// Presses at from, moves to to in small steps (GTK starts a drag only past its
// threshold, and the target sees the pointer arrive) and lets go there.
async function dragWithPointer(from, to) {
  xdotool("mousemove", from.x, from.y);
  await pause(200);
  xdotool("mousedown", 1);
  for (let i = 1; i <= 25; i++) {
    xdotool("mousemove", Math.round(from.x + ((to.x - from.x) * i) / 25), Math.round(from.y + ((to.y - from.y) * i) / 25));
    await pause(40);
  }
  for (let i = 0; i < 5; i++) {
    xdotool("mousemove", to.x + i, to.y);
    await pause(60);
  }
  xdotool("mouseup", 1);
}

describe("photos dragged out of the grid", () => {
  let home;
  let app;
  let shoot;
  let delivered;
  let user;
  const names = ["IMG_0001.JPG", "Final #2 (é).JPG", "IMG_0003.JPG", "100% crop.JPG"];

  before(async () => {
    home = makeHome();
    user = join(home.home, "user");
    shoot = join(user, "shoot");
    delivered = join(user, "delivered");
    mkdirSync(shoot, { recursive: true });
    mkdirSync(delivered, { recursive: true });
    makeJpegs(shoot, 4, { name: "tmp_%d.jpg" });
    names.forEach((n, i) => renameSync(join(shoot, `tmp_${i}.jpg`), join(shoot, n)));
    app = await openAppWithEnvironment(home.home, [["HOME", user]]);
    const { browser } = app;
    await browser.setWindowSize(1280, 800);
    await readyWindow(browser, { clearStorage: true });
    await openInBrowse(browser, shoot);
    await waitForCards(browser, 4);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("hands the selected photos to the drop target as escaped file URIs", async () => {
    const { browser } = app;
    const grid = await browser.execute(() =>
      [...document.querySelectorAll(".photo-card")].map((c) => c.dataset.path.split("/").pop()),
    );
    // Two photos with characters a URI must escape, and one between them left out.
    const picked = grid.filter((n) => n !== "IMG_0003.JPG" && n !== "IMG_0001.JPG");
    assert.equal(picked.length, 2);
    const first = await cardOnScreen(browser, picked[0]);
    const second = await cardOnScreen(browser, picked[1]);
    xdotool("mousemove", first.x, first.y);
    xdotool("click", 1);
    await waitFor("the first pick", async () => (await selectedNames(browser)).length === 1);
    xdotool("mousemove", second.x, second.y);
    xdotool("keydown", "ctrl");
    xdotool("click", 1);
    xdotool("keyup", "ctrl");
    await waitFor("both picks", async () => (await selectedNames(browser)).length === 2);
    assert.deepEqual(await selectedNames(browser), picked);

    const outFile = join(home.home, "dropped.json");
    const target = await dropTarget(outFile);
    try {
      await dragWithPointer(second, target);
      await waitFor("the drop in the other window", async () => existsSync(outFile), 10_000);
      const got = JSON.parse(readFileSync(outFile, "utf8"));
      const paths = picked.map((n) => join(shoot, n));
      assert.deepEqual(got.uris, paths.map(fileUri));
      assert.deepEqual(got.paths, paths);
      assert.ok(!got.raw.includes("lumora-file:"), got.raw);
    } finally {
      target.child.kill();
    }
    // The release that ended the drag is no click on the card.
    await pause(300);
    assert.deepEqual(await selectedNames(browser), picked);
  });

  it("drags only the pressed card when it is not selected", async () => {
    const { browser } = app;
    const loose = await cardOnScreen(browser, "IMG_0003.JPG");
    const outFile = join(home.home, "dropped-one.json");
    const target = await dropTarget(outFile);
    try {
      await dragWithPointer(loose, target);
      await waitFor("the drop in the other window", async () => existsSync(outFile), 10_000);
      const got = JSON.parse(readFileSync(outFile, "utf8"));
      assert.deepEqual(got.uris, [fileUri(join(shoot, "IMG_0003.JPG"))]);
    } finally {
      target.child.kill();
    }
  });

  it("takes a photo dragged in from another application onto the navigator folder under the pointer", async () => {
    const { browser } = app;
    const outside = join(user, "outside");
    mkdirSync(outside, { recursive: true });
    copyFileSync(join(shoot, "IMG_0001.JPG"), join(outside, "IN 1.JPG"));
    const rowSelector = `.browse-side [data-vyn-drop-path="${delivered}"]`;
    await browser.$(rowSelector).waitForExist({ timeout: 10_000 });
    const row = await onScreen(browser, rowSelector);
    const source = await dragSource([join(outside, "IN 1.JPG")]);
    try {
      await dragWithPointer(source, row);
      await waitFor("the dropped photo in the folder", async () => existsSync(join(delivered, "IN 1.JPG")), 30_000);
    } finally {
      source.child.kill();
    }
    assert.ok(!existsSync(join(shoot, "IN 1.JPG")), "nothing lands in the folder the grid shows");
  });
});
