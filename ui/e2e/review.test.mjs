// Match review in the real window against the real core and the engine's test
// models: references added through "+ Add faces…", a detected job, one face
// confirmed and another rejected on the review screen, the names in the file.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { photoWithFaces } from "./faces.mjs";
import { call, modelWindowForSuite, press, waitFor, waitText } from "./harness.mjs";
import { openInBrowse, waitForCards } from "./browse_window.mjs";
import { harborClub, harborFinal } from "./harbor_club.mjs";

function personInImage(path) {
  const r = spawnSync("exiftool", ["-j", "-XMP-iptcExt:PersonInImage", path], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`exiftool failed: ${r.stderr}`);
  const value = JSON.parse(r.stdout)[0].PersonInImage ?? [];
  return Array.isArray(value) ? value : [value];
}

describe("match review", () => {
  const suite = modelWindowForSuite();

  it("adds references, then confirms and rejects faces and stamps the names", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const shots = join(home.home, "headshots");
    const game = join(home.home, "game");
    mkdirSync(shots);
    mkdirSync(game);
    photoWithFaces(join(shots, "ada.png"), [[13, 6]]);
    photoWithFaces(join(shots, "ada-again.png"), [[13, 6]]);
    photoWithFaces(join(shots, "bo.png"), [[22, 24]]);
    const both = join(game, "both.png");
    const boOnly = join(game, "bo_only.png");
    photoWithFaces(both, [[13, 6], [22, 24]]);
    photoWithFaces(boOnly, [[22, 24]]);

    const club = await harborClub(browser);

    // References through the subject cards' "+ Add faces…".
    await browser.execute(() => {
      window.location.hash = "#/subjects";
    });
    await (await browser.$("span.vyn-rail-name=Harbor Club")).click();
    await waitFor("two cards", async () => (await browser.$$(".vyn-person-card")).length === 2);
    for (const [id, shot] of [
      ["HC-1", "ada.png"],
      ["HC-2", "bo.png"],
    ]) {
      await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[join(shots, shot)]] });
      await press(await browser.$(`article.vyn-person-card*=${id}`), "+ Add faces…");
      await waitText(browser, "Added 1 good reference", 60_000);
      await browser.execute(() => window.__lumora_toasts?.clearToasts());
    }

    // The panel's own "+ Add faces…" asks for the decodable formats; the same
    // face again is already covered.
    await press(await browser.$("article.vyn-person-card*=HC-1"), "References");
    await waitText(browser, "Faces & references");
    await waitFor("one reference", async () => (await browser.$$("[data-reference]")).length === 1);
    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[join(shots, "ada-again.png")]] });
    await press(await browser.$(".vyn-ref-panel"), "+ Add faces…");
    await waitText(browser, "1 already covered by a reference", 60_000);
    await press(await browser.$(".vyn-modal-panel"), "×");

    const job = await harborFinal(browser, club);
    await call(browser, "processing_scan_folder", { jobId: job.id, folder: game, recursive: false });
    const detected = await call(browser, "processing_detect_job", { jobId: job.id });
    assert.equal(detected.faces_total, 3);

    await browser.execute((id) => {
      window.location.hash = `#/review?job=${id}`;
    }, job.id);
    await waitText(browser, "Inspect face matches before embedding.");
    const autoApproved = await browser.$('[data-source="auto_approved"]');
    await autoApproved.waitForClickable({ timeout: 10_000 });
    await autoApproved.click();
    await waitFor("three cards", async () => (await browser.$$("[data-face]")).length === 3);

    // Card images load as they come into view, one preview per photo.
    await waitFor("the face crops", async () => (await browser.$$("[data-face-image]")).length === 3);
    if (process.env.E2E_SHOT) await browser.saveScreenshot(process.env.E2E_SHOT);
    const card = async (name, file) => {
      const seen = [];
      for (const c of await browser.$$("[data-face]")) {
        const t = `${await c.getText()} ${await (await c.$(".vyn-face-file")).getAttribute("title")}`;
        if (t.includes(name) && t.includes(file)) return c;
        seen.push(t);
      }
      throw new Error(`no card of ${name} in ${file}: ${JSON.stringify(seen)}`);
    };
    // Detection writes no names into the files; the confirmation does.
    assert.deepEqual(personInImage(both), []);
    await (await (await card("Ada Lane", "both.png")).$('button[aria-label="Confirm"]')).click();
    // Confirmed faces leave the chosen sources.
    await waitFor("two cards", async () => (await browser.$$("[data-face]")).length === 2);
    assert.ok(personInImage(both).includes("Ada Lane"));

    await (await (await card("Bo Marsh", "bo_only.png")).$('button[aria-label="Reject"]')).click();
    await waitFor("one card", async () => (await browser.$$("[data-face]")).length === 1);

    // The Process page's "Embed now" stamps the job again; the names stay.
    await browser.execute(() => {
      window.location.hash = "#/process";
    });
    await (await browser.$("[data-job-picker]")).click();
    await (await browser.$("li*=Harbor final")).click();
    const embed = await browser.$("button*=Embed metadata (");
    await embed.waitForClickable({ timeout: 10_000 });
    await embed.click();
    await waitText(browser, "Embed metadata?");
    await press(await browser.$(".vyn-modal-panel"), "Embed now");
    await waitText(browser, "(0 errored).", 60_000);
    assert.ok(personInImage(both).includes("Ada Lane"));
  });

  it("the loupe's Who is this? predicts from the folder job's people and writes only the confirmed name", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const loupe = join(home.home, "loupe");
    mkdirSync(loupe);
    const shot = join(loupe, "ada_alone.png");
    photoWithFaces(shot, [[13, 6]]);
    const final = (await call(browser, "jobs_list", {})).find((j) => j.name === "Harbor final");
    const subjects = await call(browser, "assignments_list_for_job", { jobId: final.id });
    const job = await call(browser, "jobs_create", {
      payload: { external_id: "HC-J2", name: "Harbor loupe", organization_id: final.organization_id, shoot_date: null, source_folder: loupe, notes: null },
    });
    await call(browser, "assignments_create_bulk", {
      jobId: job.id,
      items: subjects.map((s) => ({ job_id: job.id, subject_id: s.subject_id, stamp_value: s.subject_display_name, secondary_code: null })),
    });
    await openInBrowse(browser, loupe);
    await waitForCards(browser, 1, 30_000);
    await browser.execute(() => document.querySelector(".photo-card")?.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    await browser.keys("Enter");
    const who = await browser.$('[data-role="who-is-this"]');
    await who.waitForClickable({ timeout: 15_000 });
    await who.click();
    await waitFor("the prediction", async () => (await (await browser.$("[data-slot=identification]")).getText()).includes("Ada Lane"), 60_000);
    assert.equal(await who.getText(), "Run again");
    assert.deepEqual(personInImage(shot), []);
    await press(await browser.$("[data-slot=identification]"), "Confirm");
    await waitFor("the name in the file", async () => personInImage(shot).includes("Ada Lane"), 30_000);
    // The tag list is read again once the write is done, a moment after the file changed.
    await waitFor("the name in the tag list", async () =>
      (await (await browser.$("[data-slot=tag-list]")).getText()).includes("Ada Lane"),
    );
  });
});
