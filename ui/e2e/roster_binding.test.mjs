// Folder roster bindings and Shotmark sets in the real window against the
// real core: a roster set on a folder with cascade reaches its sub-folder, and
// the set editor's Test panel reads a card folder written by real ExifTool.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, waitFor, waitText, windowForSuite } from "./harness.mjs";

// An 8×8 grey JPEG.
const tinyJpeg = Buffer.from(
  "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxlZ2P/wAALCAAIAAgBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AH//Z",
  "base64",
);

async function press(scope, label) {
  const el = await scope.$(`button=${label}`);
  await el.waitForExist({ timeout: 5000 });
  await el.scrollIntoView({ block: "center" });
  await el.waitForClickable({ timeout: 5000 });
  await el.click();
}

async function ok(browser, name, args) {
  const r = await invoke(browser, name, args);
  assert.equal(r.ok, true, `${name}: ${r.failure}`);
  return r.value;
}

const openBinding = (browser, folder) =>
  browser.execute((f) => window.dispatchEvent(new CustomEvent("vyn:bind-rosters-open", { detail: f })), folder);

describe("folder roster bindings and Shotmark sets", () => {
  const suite = windowForSuite();

  it("sets a roster on a folder with cascade and shows it inherited on a sub-folder", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const season = join(home.home, "Season");
    const game = join(season, "Game 1");
    mkdirSync(game, { recursive: true });
    const rosterId = await ok(browser, "rosters_create", {
      input: { name: "Owls 2026", template_id: null, league: null, teams_json: "[]", source_kind: "blank", source_file: null, auto_update: false },
    });

    await openBinding(browser, season);
    await waitText(browser, "Set roster — Season");
    const panel = await browser.$(".vyn-modal-panel");
    const choice = await browser.$(`[data-roster-id='${rosterId}'] input`);
    await choice.waitForExist({ timeout: 5000 });
    await choice.click();
    await press(panel, "Set roster");
    await waitText(browser, "Roster set for this folder");

    await openBinding(browser, game);
    await waitText(browser, "Set roster — Game 1");
    await waitText(browser, "Inherited from Season");
    await waitText(browser, "Owls 2026");
    const effective = await ok(browser, "roster_effective_for_folder", { folderPath: game });
    assert.equal(effective.roster_id, rosterId);
    assert.equal(effective.inherited_from, season);
    assert.equal(await ok(browser, "roster_binding_get", { folderPath: game }), null);
    await press(await browser.$(".vyn-modal-panel"), "Cancel");
  });

  it("tests a set against a photo whose card folder real ExifTool wrote", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const photo = join(home.home, "IMG_0001.JPG");
    writeFileSync(photo, tinyJpeg);
    const written = await ok(browser, "metadata_apply_same", {
      filePaths: [photo],
      fields: [{ tag: "XMP-Lumora:CardFolder", value: "101EOS_B", list: false }],
    });
    assert.equal(written[0]?.ok, true, JSON.stringify(written));

    const keys = [{ source: "exif", tag: "XMP-Lumora:CardFolder", transform: "contains", fills: ["col_b"] }];
    const setId = await ok(browser, "shotmark_sets_create", {
      input: { name: "Card folders", column_count: 2, column_labels_json: "{}", match_keys_json: JSON.stringify(keys), description: null, sort_index: 0 },
    });
    await ok(browser, "shotmark_set_rows_replace", {
      setId,
      rows: [
        { key_index: 0, match_value: "101", col_b: "First set", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 },
        { key_index: 0, match_value: "101EOS_B", col_b: "Body B", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 1 },
      ],
    });

    await browser.execute(() => {
      window.location.hash = "#/shotmark";
    });
    await waitText(browser, "Card folders");
    await press(await browser.$(`[data-set-id='${setId}']`), "Edit");
    await waitText(browser, "Edit Shotmark Set · Card folders");
    assert.equal((await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[photo]] })).ok, true);
    // The panel sits at the foot of a scrolling dialog; a click through the page reaches it wherever it is.
    const test = await (await browser.$("[data-test-panel]")).$("button=Test with a photo…");
    await test.waitForExist({ timeout: 5000 });
    await browser.execute((el) => el.click(), test);
    const token = await browser.$("[data-token=col_b]");
    await token.waitForExist({ timeout: 15_000 });
    await waitFor("the matched value", async () => (await token.getText()) === "Body B", 15_000);
    assert.match(await (await browser.$("[data-test-step='0']")).getText(), /101EOS_B — matched/);
  });
});
