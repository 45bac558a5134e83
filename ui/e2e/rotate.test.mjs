// Turning photos in the real window: "]" on a selected card turns the file
// (ExifTool reads the new orientation back), the card's picture is fetched
// again under a new version, and the native menu's "Rotate 180°" turns on.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { events, invoke, makeHome, record, waitFor } from "./harness.mjs";
import { openBrowseApp, openFolder, waitForCards } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

const orientation = (path) =>
  execFileSync("exiftool", ["-s3", "-n", "-IFD0:Orientation", path], { encoding: "utf8" }).trim();

const card = (browser, name) => browser.$(`.photo-card[data-path$="/${name}"]`);

describe("rotation", () => {
  let home;
  let app;
  let shoot;

  before(async () => {
    home = makeHome();
    shoot = join(home.home, "user", "shoot");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 2, { name: "T%d.JPG" });
    app = await openBrowseApp(home);
    const { browser } = app;
    await openFolder(browser, shoot);
    await waitForCards(browser, 2);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("turns the selected photo with ] and shows it fetched again", async () => {
    const { browser } = app;
    const photo = join(shoot, "T0.JPG");
    await record(browser, "photos-rotated");
    const tile = await card(browser, "T0.JPG");
    await waitFor("the first picture", async () => /\?v=0/.test((await tile.$("img").getAttribute("src")) ?? ""), 20_000);
    await tile.click();
    await browser.keys("]");
    await waitFor("the event", async () => (await events(browser, "photos-rotated")).length === 1, 30_000);
    const [event] = await events(browser, "photos-rotated");
    assert.deepEqual(event.paths, [photo]);
    assert.deepEqual(event.failed, []);
    assert.equal(orientation(photo), "6");
    assert.equal(orientation(join(shoot, "T1.JPG")), "");
    await waitFor("the new picture", async () => /\?v=1/.test((await tile.$("img").getAttribute("src")) ?? ""), 20_000);
  });

  it("turns by half from the native menu", async () => {
    const { browser } = app;
    const photo = join(shoot, "T1.JPG");
    await (await card(browser, "T1.JPG")).click();
    await invoke(browser, "menu_set_context", {
      ctx: { browse: true, folder_open: true, selection: 1, tabs: 1, surface_open: false, edit_rail_open: false },
    });
    assert.deepEqual(
      await invoke(browser, "plugin:automation.activate_menu_item", { id: "image_rotate_180" }),
      { ok: true, value: null },
    );
    await waitFor("the event", async () => (await events(browser, "photos-rotated")).length === 2, 30_000);
    assert.deepEqual((await events(browser, "photos-rotated"))[1].paths, [photo]);
    assert.equal(orientation(photo), "3");
  });
});
