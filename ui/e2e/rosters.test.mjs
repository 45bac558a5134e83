// The roster screens in the real window against the real core: a spreadsheet
// imported as a new roster, one row edited and saved, and the roster exported.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, waitFor, waitText, windowForSuite } from "./harness.mjs";

async function press(scope, label) {
  const el = await scope.$(`button=${label}`);
  await el.waitForExist({ timeout: 5000 });
  await el.scrollIntoView({ block: "center" });
  await el.waitForClickable({ timeout: 5000 });
  await el.click();
}

describe("the roster screens", () => {
  const suite = windowForSuite();

  it("imports a spreadsheet, saves an edited row and exports the roster", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const source = join(home.home, "Owls 2026.tsv");
    writeFileSync(
      source,
      "shortcode\tname\tjersey\tteam\tposition\n" +
        "o12\tAnn Lee\t12\tOwls\tG\n" +
        "o7\tBo Diaz\t7\tOwls\tF\n" +
        "hc\tCy Young\t\tOwls\t\n",
    );
    await browser.execute(() => {
      window.location.hash = "#/rosters";
    });
    await waitText(browser, "No rosters yet.");

    await press(browser, "Import roster…");
    assert.equal((await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[source]] })).ok, true);
    await (await browser.$("[data-drop-zone]")).click();
    await waitFor("the file read", async () => (await browser.$("[data-field=roster-name]").isExisting()));
    assert.equal(await (await browser.$("[data-field=roster-name]")).getValue(), "Owls 2026");
    await waitText(browser, "1 of 3 flagged");
    await press(await browser.$(".vyn-modal-panel"), "Import");
    await waitText(browser, "Imported 3 rows (1 as common code)");

    // The new roster opens in the editor.
    await waitFor("the editor", async () => /#\/rosters\/\d+$/.test(await browser.execute(() => location.hash)));
    await press(browser, "Fields");
    const jersey = await browser.$("tr[data-row='0'] td:nth-child(4) input");
    await jersey.waitForDisplayed({ timeout: 5000 });
    assert.equal(await jersey.getValue(), "12");
    await jersey.setValue("21");
    await press(browser, "Save");
    await waitText(browser, "Saved 3 rows");

    const id = Number((await browser.execute(() => location.hash)).split("/").pop());
    const rows = await invoke(browser, "roster_rows_list", { rosterId: id });
    assert.equal(rows.ok, true);
    assert.deepEqual(
      rows.value.map((r) => [r.shortcode, r.jersey, r.is_common_code]),
      [
        ["o12", "21", false],
        ["o7", "7", false],
        ["hc", null, true],
      ],
    );

    const target = join(home.home, "owls.tsv");
    assert.equal((await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[target]] })).ok, true);
    await press(browser, "Export TSV");
    await waitFor("the export", async () => existsSync(target));
    const lines = readFileSync(target, "utf8").trimEnd().split(/\r?\n/);
    assert.deepEqual(lines, [
      "shortcode\tFull Name\tLong Form 2\tNumber → 12",
      "o12\tAnn Lee\tAnn Lee #21 of the Owls\t21",
      "o7\tBo Diaz\tBo Diaz #7 of the Owls\t7",
      "hc\tCy Young\tCy Young of the Owls",
    ]);
  });
});
