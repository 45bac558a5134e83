// Browsing a folder in the real window: the grid fills with thumbnails,
// clicks select, the navigator and the grid follow the disk, a clip gets a
// poster, and Ctrl+F pressed on the keyboard opens one search tab.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, waitFor } from "./harness.mjs";
import { openBrowseApp, openFolder } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

const gst = (...pipeline) =>
  execFileSync("gst-launch-1.0", ["-q", ...pipeline], {
    timeout: 60_000,
    stdio: "ignore",
  });

function cardNames(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll(".photo-card")].map((c) =>
      c.dataset.path.split("/").pop(),
    ),
  );
}

function selectedNames(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll(".photo-card.selected")].map((c) =>
      c.dataset.path.split("/").pop(),
    ),
  );
}

// Cards of the first screen whose thumbnails have been drawn.
function drawnThumbnails(browser) {
  return browser.execute(() => {
    const grid = document.querySelector(".photo-grid");
    if (!grid) return { shown: 0, drawn: 0 };
    const bottom = grid.getBoundingClientRect().bottom;
    const cards = [...grid.querySelectorAll(".photo-card")].filter(
      (c) => c.getBoundingClientRect().top < bottom,
    );
    const drawn = cards.filter((c) => {
      const img = c.querySelector("img");
      return img && img.complete && img.naturalWidth > 0;
    });
    return { shown: cards.length, drawn: drawn.length };
  });
}

async function shiftClick(browser, el) {
  const { x, y } = await browser.execute((el) => {
    const r = el.getBoundingClientRect();
    return {
      x: Math.round(r.left + r.width / 2),
      y: Math.round(r.top + r.height / 2),
    };
  }, el);
  await browser.performActions([
    {
      type: "key",
      id: "keyboard",
      actions: [
        { type: "keyDown", value: "\uE008" },
        { type: "pause", duration: 0 },
        { type: "pause", duration: 0 },
        { type: "pause", duration: 0 },
        { type: "keyUp", value: "\uE008" },
      ],
    },
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pause", duration: 0 },
        { type: "pointerMove", origin: "viewport", x, y },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
        { type: "pause", duration: 0 },
      ],
    },
  ]);
  await browser.releaseActions();
}

describe("browsing a folder", () => {
  let home;
  let app;
  let user; // the application's home folder, a scope root
  let shoot;

  before(async () => {
    home = makeHome();
    user = join(home.home, "user");
    shoot = join(user, "shoot");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 500, { width: 640, height: 426, pattern: "ball", name: "IMG_%04d.JPG" });
    app = await openBrowseApp(home);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("fills the grid with thumbnails and selects a range with a click and a Shift-click", async () => {
    const { browser } = app;
    await openFolder(browser, shoot);
    await waitFor(
      "the first cards",
      async () => (await cardNames(browser)).length > 0,
      20_000,
    );
    const footer = await browser.$(".browse-footer");
    await waitFor("500 photos", async () =>
      /Selected \d+ of 500\b/.test(await footer.getText()),
    );
    await waitFor(
      "the first screen of thumbnails",
      async () => {
        const { shown, drawn } = await drawnThumbnails(browser);
        return shown > 0 && drawn === shown;
      },
      60_000,
    );
    const names = await cardNames(browser);
    assert.ok(
      names.length < 500,
      "the grid builds only the rows near the view",
    );
    assert.equal(names[0], "IMG_0000.JPG");

    const cards = await browser.$$(".photo-card");
    await cards[1].click();
    await shiftClick(browser, cards[6]);
    await waitFor(
      "the range",
      async () => (await selectedNames(browser)).length === 6,
    );
    assert.deepEqual(await selectedNames(browser), names.slice(1, 7));

    // A rubber band from the grid's corner to the sixth card takes two rows of two.
    const from = await browser.execute(() => {
      const r = document.querySelector(".photo-grid").getBoundingClientRect();
      return { x: Math.round(r.left + 3), y: Math.round(r.top + 3) };
    });
    const to = await browser.execute(() => {
      const r = document
        .querySelectorAll(".photo-card")[5]
        .getBoundingClientRect();
      return {
        x: Math.round(r.left + r.width / 2),
        y: Math.round(r.top + r.height / 2),
      };
    });
    await browser.performActions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: "viewport", x: from.x, y: from.y },
          { type: "pointerDown", button: 0 },
          {
            type: "pointerMove",
            origin: "viewport",
            x: from.x + 20,
            y: from.y + 20,
            duration: 50,
          },
          {
            type: "pointerMove",
            origin: "viewport",
            x: to.x,
            y: to.y,
            duration: 100,
          },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
    await browser.releaseActions();
    await waitFor(
      "the band's cards",
      async () => (await selectedNames(browser)).length === 4,
    );
    assert.deepEqual(await selectedNames(browser), [
      names[0],
      names[1],
      names[4],
      names[5],
    ]);
  });

  it("comes back to a folder where it was scrolled", async () => {
    const { browser } = app;
    const topName = () =>
      browser.execute(() => {
        const grid = document.querySelector(".photo-grid");
        const top = grid.getBoundingClientRect().top;
        const card = [...grid.querySelectorAll(".photo-card")].find(
          (c) => c.getBoundingClientRect().bottom > top + 1,
        );
        return card?.dataset.path.split("/").pop();
      });
    await browser.execute(() => {
      const grid = document.querySelector(".photo-grid");
      const step =
        grid.querySelector(".photo-row").getBoundingClientRect().height + 8;
      grid.scrollTop = 30 * step;
    });
    await waitFor(
      "the scrolled rows",
      async () => (await topName()) === "IMG_0120.JPG",
    );
    await openFolder(browser, user);
    await waitFor("the other folder", async () =>
      browser.execute(
        () => document.querySelectorAll(".browse-tab").length === 2,
      ),
    );
    await browser.execute(() => document.querySelector(".browse-tab").click());
    await waitFor(
      "the remembered spot",
      async () => (await topName()) === "IMG_0120.JPG",
    );
  });

  it("shows a new sub-folder in the navigator when the folder changes on disk", async () => {
    const { browser } = app;
    const row = () =>
      browser.execute(
        (p) =>
          document.querySelector(`.nav-row[data-vyn-drop-path="${p}"]`) !==
          null,
        join(user, "Day 2"),
      );
    await waitFor("the home's rows", () =>
      browser.execute(
        (p) =>
          document.querySelector(`.nav-row[data-vyn-drop-path="${p}"]`) !==
          null,
        shoot,
      ),
    );
    assert.equal(await row(), false);
    mkdirSync(join(user, "Day 2"));
    await waitFor("the new folder's row", row);
  });

  it("picks up a new file after the window regains focus", async () => {
    const { browser } = app;
    copyFileSync(join(shoot, "IMG_0001.JPG"), join(shoot, "IMG_9999.JPG"));
    await browser.execute(() => window.dispatchEvent(new Event("focus")));
    const footer = await browser.$(".browse-footer");
    await waitFor("501 photos", async () =>
      /Selected \d+ of 501\b/.test(await footer.getText()),
    );
  });

  // The core grabs the poster frame; the grid draws it like any thumbnail.
  it(
    "draws a poster thumbnail for a short clip",
    async () => {
      const { browser } = app;
      const clips = join(user, "clips");
      mkdirSync(clips);
      gst(
        "videotestsrc",
        "num-buffers=45",
        "pattern=smpte",
        "!",
        "video/x-raw,width=320,height=240,framerate=30/1",
        "!",
        "vp8enc",
        "!",
        "webmmux",
        "!",
        "filesink",
        `location=${join(clips, "clip.webm")}`,
      );
      await openFolder(browser, clips);
      await waitFor(
        "the clip's poster",
        async () => {
          const { shown, drawn } = await drawnThumbnails(browser);
          return shown === 1 && drawn === 1;
        },
        30_000,
      );
      const stored = await invoke(browser, "browse_thumbnail", {
        filePath: join(clips, "clip.webm"),
      });
      assert.equal(stored.ok, true, JSON.stringify(stored));
    },
  );

  it("opens exactly one search tab for Ctrl+F pressed on the keyboard", async () => {
    const { browser } = app;
    const searchTabs = () =>
      browser.execute(
        () =>
          document.querySelectorAll('.browse-tab[data-kind="search"]').length,
      );
    assert.equal(await searchTabs(), 0);
    // Real key presses pass through the window, where the menu has Ctrl+F too.
    execFileSync(
      "xdotool",
      ["mousemove", "700", "10", "click", "1", "key", "ctrl+f"],
      {
        timeout: 5000,
      },
    );
    await waitFor("a search tab", async () => (await searchTabs()) === 1);
    await browser.pause(500);
    assert.equal(await searchTabs(), 1);
  });
});
