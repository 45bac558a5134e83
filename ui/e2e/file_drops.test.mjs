// Files dragged onto the window from another application reach the page as
// window-drag-drop events with their absolute paths. WebDriver cannot drag, so
// a small GTK drag source (drag_source.py) is moved with real X input; the
// roster import dialog takes a dropped spreadsheet this way.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { events, invoke, record, waitFor, windowForSuite } from "./harness.mjs";
import { dragSource } from "./helper_windows.mjs";

function xdotool(...args) {
  execFileSync("xdotool", args, { timeout: 5000 });
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Presses on the source, moves over the window in small steps (GTK starts a
// drag only after the pointer passes its threshold) and, with drop, lets go there.
async function drag(source, { drop }) {
  xdotool("mousemove", String(source.x), String(source.y));
  await pause(200);
  xdotool("mousedown", "1");
  for (let i = 1; i <= 20; i++) {
    xdotool(
      "mousemove",
      String(Math.round(source.x + ((400 - source.x) * i) / 20)),
      String(Math.round(source.y + ((400 - source.y) * i) / 20)),
    );
    await pause(40);
  }
  for (let i = 0; i < 5; i++) {
    xdotool("mousemove", String(400 + i * 3), "400");
    await pause(60);
  }
  if (!drop) {
    // back over the source before letting go: the drag leaves the window
    xdotool("mousemove", String(source.x), String(source.y));
    await pause(300);
  }
  xdotool("mouseup", "1");
}

describe("files dropped on the window", () => {
  const suite = windowForSuite({ ready: false });

  it("reports enter, over and the drop with the files' absolute paths", async () => {
    const { home, app } = suite;
    const a = join(home.home, "Roster A.xlsx");
    const b = join(home.home, "é #2.csv");
    writeFileSync(a, "a");
    writeFileSync(b, "b");
    await record(app.browser, "window-drag-drop");
    const source = await dragSource([a, b]);
    try {
      await drag(source, { drop: true });
      const got = await waitFor("the drop", async () => {
        const list = await events(app.browser, "window-drag-drop");
        return list.some((e) => e.type === "drop") && list;
      });
      const types = got.map((e) => e.type);
      assert.equal(types[0], "enter");
      assert.ok(types.includes("over"), types.join(","));
      assert.equal(types.at(-1), "drop");
      assert.deepEqual(got.at(-1).paths, [a, b]);
    } finally {
      source.child.kill();
    }
  });

  it("reports a leave when the drag goes away without dropping", async () => {
    const { home, app } = suite;
    const a = join(home.home, "kept.tsv");
    writeFileSync(a, "a");
    await record(app.browser, "window-drag-drop");
    const source = await dragSource([a]);
    try {
      await drag(source, { drop: false });
      const got = await waitFor("the leave", async () => {
        const list = await events(app.browser, "window-drag-drop");
        return list.some((e) => e.type === "leave") && list;
      });
      assert.equal(got[0].type, "enter");
      assert.ok(!got.some((e) => e.type === "drop"));
    } finally {
      source.child.kill();
    }
  });

  it("reads a roster file dropped on the open import dialog", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const sheet = join(home.home, "Hawks.csv");
    writeFileSync(sheet, "shortcode,name,jersey\nh1,Ann Lee,1\nh2,Bo Diaz,2\n");
    await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
    await browser.refresh();
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
    await browser.execute(() => {
      window.location.hash = "#/rosters";
    });
    const open = await browser.$("button=Import roster…");
    await open.waitForClickable({ timeout: 10_000 });
    await open.click();
    await browser.$("[data-drop-zone]").waitForExist({ timeout: 5000 });
    const source = await dragSource([join(home.home, "notes.pdf"), sheet]);
    try {
      await drag(source, { drop: true });
      const name = await browser.$("[data-field=roster-name]");
      await name.waitForExist({ timeout: 10_000 });
      assert.equal(await name.getValue(), "Hawks");
      assert.equal(await (await browser.$("[data-import-path]")).getText(), sheet);
    } finally {
      source.child.kill();
    }
  });
});
