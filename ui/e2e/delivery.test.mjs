// The Delivery tab in the real window against the real core: a new SFTP
// destination with its password, which stays out of the database, and the
// team-sharing controls of the destinations.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, pageText, press, waitFor, waitText, windowForSuite } from "./harness.mjs";

const field = (scope, label) => scope.$(`.//label[starts-with(normalize-space(.), "${label}")]//input`);

describe("the Delivery tab", () => {
  const suite = windowForSuite();

  it("adds an SFTP destination with a password kept out of the database", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const password = "e2e-Secret-Pa55";
    await browser.execute(() => {
      window.location.hash = "#/settings";
    });
    await (await browser.$('button[data-tab="delivery"]')).click();
    await waitText(browser, "No sends logged yet.");
    await press(await browser.$('section[aria-label="FTP destinations"]'), "Add destination");

    const dialog = await browser.$(".vyn-modal-panel");
    await (await field(dialog, "Name")).setValue("Agency SFTP");
    await (await field(dialog, "Host")).setValue("sftp.example.org");
    await press(dialog, "SFTP");
    assert.equal(await (await field(dialog, "Port")).getValue(), "22");
    await (await field(dialog, "Password")).setValue(password);
    await press(dialog, "Add destination");
    await waitFor("the editor to close", async () => !(await browser.$(".vyn-modal-panel").isExisting()));

    await waitText(browser, "(anon)@sftp.example.org:22/ · full size · +xmp sidecar · SFTP");
    await waitText(browser, "Update pwd");
    assert.equal((await pageText(browser)).includes("Pwd missing"), false);

    const listed = await invoke(browser, "ftp_destinations_list");
    assert.equal(listed.ok, true);
    assert.equal(listed.value.length, 1);
    assert.equal(listed.value[0].transport, "sftp");
    assert.equal(listed.value[0].password_present, true);

    for (const name of ["lumora-local.db", "lumora-local.db-wal"]) {
      const file = join(home.data, name);
      if (existsSync(file)) assert.equal(readFileSync(file).includes(password), false, name);
    }
  });

  it("locks the destinations the team locked and shares only with a signed-in account", async () => {
    const { browser } = suite.app;
    const created = [];
    for (const name of ["Team wire", "Own server"]) {
      const r = await invoke(browser, "ftp_destinations_create", { input: { name, host: "ftp.example.org" } });
      assert.equal(r.ok, true);
      created.push(r.value);
    }
    const [teamId, ownId] = created;
    const registry = { "k-team": { type: "destination", local_id: teamId, version: 3, name: "Team wire", locked: true } };
    await invoke(browser, "settings_set", { key: "team_items", value: JSON.stringify(registry) });
    await browser.execute(() => {
      window.location.hash = "#/";
    });
    await browser.execute(() => {
      window.location.hash = "#/settings";
    });
    await (await browser.$('button[data-tab="delivery"]')).click();
    const team = await browser.$(`[data-destination="${teamId}"]`);
    await team.waitForExist({ timeout: 5000 });
    for (const label of ["Edit", "Update pwd", "Set pwd", "Update team", "Delete"]) {
      const b = await team.$(`button=${label}`);
      if (!(await b.isExisting())) continue;
      assert.equal(await b.isEnabled(), false, label);
      assert.equal(await b.getAttribute("title"), "Locked by your team", label);
    }
    assert.equal(await (await team.$("button=Update team")).isExisting(), true);

    await press(await browser.$(`[data-destination="${ownId}"]`), "Share");
    await waitText(browser, "Share failed: Team sharing needs a signed-in account");
  });
});
