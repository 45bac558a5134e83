// The people screens in the real window against the real core: an
// organization with a team, two people, a move, the CSV export of the team,
// and a roster file of another header imported into it as new people.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, press, waitFor, waitText, windowForSuite } from "./harness.mjs";

async function fill(browser, selector, value) {
  const el = await browser.$(selector);
  await el.waitForDisplayed({ timeout: 5000 });
  await el.setValue(value);
}

describe("the people screens", () => {
  const suite = windowForSuite();

  it("sets up a team, moves a person onto it and exports its CSV", async () => {
    const { home, app } = suite;
    const { browser } = app;
    await browser.execute(() => {
      window.location.hash = "#/subjects";
    });
    await press(browser, "+ New organization");
    await fill(browser, 'input[placeholder="e.g. Riverdale University Athletics"]', "Riverdale Athletics");
    await press(await browser.$(".vyn-modal-panel"), "Create");
    await waitText(browser, "Riverdale Athletics created");

    await press(browser, "+ New category");
    await fill(browser, 'input[aria-label="Category"]', "State University");
    await fill(browser, 'input[aria-label="Subcategory"]', "Varsity");
    await fill(browser, 'input[aria-label="Team / School"]', "State");
    await press(await browser.$(".vyn-rail-form"), "Save");
    await waitText(browser, "Category created");

    for (const [id, name] of [
      ["RA-1", "Ann One"],
      ["RA-2", "Ben Two"],
    ]) {
      await press(browser, "+ Add person");
      await fill(browser, 'input[placeholder="LHS-12345"]', id);
      await fill(browser, 'input[placeholder="Jordan Rivera"]', name);
      await press(await browser.$(".vyn-modal-panel"), "Create");
      await waitFor("the editor to close", async () => !(await browser.$(".vyn-modal-panel").isExisting()));
    }
    // New people are uncategorized: the organization's row shows them all.
    await (await browser.$("span.vyn-rail-name=Riverdale Athletics")).click();
    await waitFor("two cards", async () => (await browser.$$(".vyn-person-card")).length === 2);

    const ben = await browser.$("article.vyn-person-card*=RA-2");
    await (await ben.$(".vyn-person-picture")).click();
    await waitText(browser, "1 selected");
    await press(browser, "Move to org / team…");
    const dialog = await browser.$(".vyn-modal-panel");
    const selects = await dialog.$$("select");
    await waitFor("the categories", async () => (await selects[1].$$("option")).length > 1);
    await selects[1].selectByVisibleText("State University");
    await waitFor("the teams", async () => (await selects[2].$$("option")).length > 1);
    await selects[2].selectByVisibleText("Varsity");
    await press(dialog, "Move");
    await waitText(browser, "Moved 1 person");

    await (await browser.$("span.vyn-rail-name=State University")).click();
    await (await browser.$("span.vyn-rail-name=Varsity")).click();
    await waitFor("the team's one card", async () => (await browser.$$(".vyn-person-card")).length === 1);
    await (await browser.$('button[title="More actions"]')).click();
    await press(browser, "Edit in CSV…");
    await waitText(browser, "Current scope: Riverdale Athletics › State University › Varsity");

    const target = join(home.home, "team.csv");
    const queued = await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[target]] });
    assert.equal(queued.ok, true);
    await press(browser, "Export CSV…");
    await waitText(browser, "Exported 1 subject.");
    await waitFor("the file", async () => existsSync(target));
    const lines = readFileSync(target, "utf8").trimEnd().split("\n");
    assert.equal(
      lines[0],
      "record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,position,reference,is_staff",
    );
    assert.equal(lines.length, 2);
    assert.match(lines[1], /^\d+,RA-2,Ben Two,,State,,,,false$/);

    // A roster as a coach sends it: its own columns, one the import does not know.
    const roster = join(home.home, "roster.csv");
    writeFileSync(
      roster,
      "person_id,display_name,jersey_number,position,team_or_group,shirt\n" +
        "ST-01,Cal Three,4,Wing,State,M\nST-02,Dee Four,11,Keeper,State,L\nST-03,Eve Five,7,,State,S\n",
    );
    assert.equal(
      (await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[roster]] })).ok,
      true,
    );
    await press(browser, "Choose CSV file…");
    await waitText(browser, "New people — added to Riverdale Athletics › State University › Varsity when you apply");
    await waitText(browser, "Column 6 of the header is not one the import knows, so it is ignored.");
    const listed = await browser.$("[data-testid=csv-new-people]").getText();
    for (const name of ["Cal Three", "Dee Four", "Eve Five"]) assert.match(listed, new RegExp(name));
    const windows = () => {
      try {
        return execFileSync("xdotool", ["search", "--onlyvisible", "--class", "lumora"], { encoding: "utf8" })
          .trim()
          .split("\n");
      } catch {
        return []; // none found
      }
    };
    const before = windows();
    await press(browser, "Add 3 new people");
    // The system's yes/no question, a window of its own: its default button adds them.
    let question;
    await waitFor("the question", () => (question = windows().find((w) => !before.includes(w))) !== undefined);
    execFileSync("xdotool", ["windowfocus", "--sync", question, "key", "--clearmodifiers", "Return"]);
    await waitText(browser, "Applied 0 updates. Added 3 new people.");
    // The same file again: every row's Person ID is now taken in the team.
    await waitText(browser, 'person_id "ST-01" is already used by Record ID');
  });
});
