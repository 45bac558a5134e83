// The identification day walked as a newcomer would, in the real window with
// the engine's test models: Dashboard, Browse, the Tagwise panel, a new job
// for the folder, the team assigned in a short window, Find faces, Review
// (confirm, reassign, reject), Find faces again with the decisions kept, Embed,
// and the names and separate keywords read back from the files. Commands only
// set up what a person has before the day (the organization, the team and
// their headshot references) and read the results; every step of the day is
// clicks and keys, and the test fails at the first one that is not.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { photoWithFaces } from "./faces.mjs";
import { call, clickAsPerson, openModelWindow, reachAsPerson, step, waitFor, waitText } from "./harness.mjs";
import { addTeam } from "./person.mjs";

const TAGWISE = "Tagwise — roster, teams & codes, then process this folder";
const ORG = "Riverdale Athletics";
const TEAM = "Riverdale Hawks";

// Every value of each tag, as ExifTool lists them.
function readTags(path) {
  const r = spawnSync(
    "exiftool",
    ["-j", "-XMP-iptcExt:PersonInImage", "-XMP-dc:Subject", "-IPTC:Keywords", path],
    { encoding: "utf8" },
  );
  if (r.status !== 0) throw new Error(`exiftool failed: ${r.stderr}`);
  const tags = JSON.parse(r.stdout)[0];
  const list = (v) => (v === undefined ? [] : (Array.isArray(v) ? v : [v]).map(String).sort());
  return { names: list(tags.PersonInImage), subject: list(tags.Subject), keywords: list(tags.Keywords) };
}

const clearToasts = (browser) => browser.execute(() => window.__lumora_toasts?.clearToasts());

describe("a newcomer's identification day", () => {
  let home;
  let started;
  let app;

  before(async () => {
    started = await openModelWindow();
    ({ home, app } = started);
  });

  after(async () => {
    await started?.close();
  });

  it("goes from the Dashboard to names in the files with clicks and keys alone, and keeps every decision", async () => {
    const { browser } = app;
    const press = (label, scope = null, what = `"${label}"`) =>
      clickAsPerson(browser, scope ? scope.$(`button=${label}`) : browser.$(`button=${label}`), what);
    // A list in reach, and its option picked.
    const pick = async (list, option, what) => {
      const select = await reachAsPerson(browser, list, what);
      await (await select.$(`option*=${option}`)).click();
    };
    const panel = () => browser.$('[data-testid="tagwise-panel"]');

    // Before the day: the organization, its team and their headshots.
    const shots = join(home.home, "headshots");
    const shoot = join(home.home, "user", "game");
    mkdirSync(shots);
    mkdirSync(shoot, { recursive: true });
    photoWithFaces(join(shots, "ada.png"), [[13, 6]]);
    photoWithFaces(join(shots, "bo.png"), [[22, 24]]);
    photoWithFaces(join(shots, "cy.png"), [[5, 20]]);
    const photos = {
      ada: join(shoot, "a_ada.jpg"),
      bo: join(shoot, "b_bo.jpg"),
      both: join(shoot, "c_ada_bo.jpg"),
      pair: join(shoot, "d_ada_cy.jpg"),
      empty: join(shoot, "e_crowd.jpg"),
    };
    photoWithFaces(photos.ada, [[13, 6]]);
    photoWithFaces(photos.bo, [[22, 24]]);
    photoWithFaces(photos.both, [[13, 6], [22, 24]]);
    photoWithFaces(photos.pair, [[13, 6], [5, 20]]);
    photoWithFaces(photos.empty, []);

    const { org, people } = await addTeam(browser, {
      organization: ORG,
      category: "Basketball",
      team: TEAM,
      shots,
      people: [
        ["RH-1", "Ada Lane", "ada.png"],
        ["RH-2", "Bo Diaz", "bo.png"],
        ["RH-3", "Cy Park", "cy.png"],
      ],
    });

    let jobId;
    await step("Dashboard", async () => {
      await browser.keys(["Control", "Alt", "1"]);
      await browser.$('[data-screen="Dashboard"]').waitForExist({ timeout: 10_000 });
    });

    await step("Browse: open the folder from the Dashboard", async () => {
      // The folder picker is the system's own dialog; its answer is queued.
      await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[shoot]] });
      await press("Open folder…");
      await waitFor("the folder's five photos", async () => (await browser.$$(".photo-card")).length === 5, 20_000);
    });

    await step("Tagwise panel", async () => {
      await clickAsPerson(browser, browser.$(`button[title="${TAGWISE}"]`), "the toolbar's Tagwise button");
      await waitText(browser, "No Tagwise job for this folder yet.");
    });

    await step("New job for the folder", async () => {
      await press("New job", panel());
      await browser.$(".vyn-modal").$("h2=New Job").waitForExist({ timeout: 5000 });
      const field = (label) => browser.$(`//label[starts-with(normalize-space(.), "${label}")]//input`);
      await clickAsPerson(browser, field("Job ID"), "the Job ID field");
      await browser.keys("RH-FINAL".split(""));
      await clickAsPerson(browser, field("Name"), "the Name field");
      await browser.keys("Hawks final".split(""));
      await press("Save", browser.$(".vyn-modal"));
      await waitText(browser, "Scanned 5 files: 5 new", 15_000);
      const jobs = await call(browser, "jobs_for_source_folder", { path: shoot });
      assert.deepEqual(
        jobs.map((j) => [j.external_id, j.name, j.organization_id]),
        [["RH-FINAL", "Hawks final", org.id]],
      );
      jobId = jobs[0].id;
      await browser.$(`[data-testid="tagwise-panel"] [data-job-id="${jobId}"]`).waitForExist({ timeout: 10_000 });
    });

    await step("Settings: assign the team, in the shortest window (1280×640)", async () => {
      await clickAsPerson(browser, browser.$(`[data-job-id="${jobId}"] .tagwise-job-name`), "the job's name in the panel");
      await browser.$('[data-screen="Job"]').waitForExist({ timeout: 10_000 });
      await browser.setWindowSize(1280, 640); // the shortest window the shell allows
      const size = await browser.getWindowSize();
      assert.deepEqual([size.width, size.height], [1280, 640], "the window has the size asked for");
      await waitFor("a short window", async () => (await browser.execute(() => window.innerHeight)) <= 640);
      await press("Settings");
      await browser.$(".vyn-modal-panel").waitForExist({ timeout: 5000 });
      await press("+ Assign by category…", browser.$(".vyn-modal-panel"));
      await waitText(browser, "Assign by category — step 1 of 2");
      await pick(browser.$(".vyn-modal-panel select"), "Basketball", "the Category list");
      await press("Next: review subjects", browser.$(".vyn-modal-panel"));
      await press("Assign 3", browser.$(".vyn-modal-panel"));
      await waitText(browser, "Assign by category — done");
      await press("Close", browser.$(".vyn-modal-panel"));
      await waitText(browser, `Settings — Hawks final`);
      for (const name of Object.keys(people)) await waitText(browser, name);
      await clickAsPerson(browser, browser.$(".vyn-modal-close"), "the Settings dialog's ×");
      await waitFor("the dialog closed", async () => !(await browser.$(".vyn-modal-panel").isExisting()));
      const assigned = await call(browser, "assignments_list_for_job", { jobId });
      assert.deepEqual(assigned.map((a) => a.subject_display_name).sort(), ["Ada Lane", "Bo Diaz", "Cy Park"]);
      await browser.setWindowSize(1400, 900);
    });

    const backToPanel = async () => {
      await clickAsPerson(browser, browser.$("a=← Browse"), '"← Browse"');
      await waitFor("the folder's photos", async () => (await browser.$$(".photo-card")).length === 5, 20_000);
      if (!(await panel().isExisting()))
        await clickAsPerson(browser, browser.$(`button[title="${TAGWISE}"]`), "the toolbar's Tagwise button");
      await browser.$(`[data-testid="tagwise-panel"] [data-job-id="${jobId}"]`).waitForExist({ timeout: 10_000 });
    };
    const card = () => browser.$(`[data-testid="tagwise-panel"] [data-job-id="${jobId}"]`);

    await step("Find faces", async () => {
      await backToPanel();
      await clearToasts(browser);
      await press("Find faces", card());
      await waitText(browser, "Detected 6 face(s) across 5 photo(s).", 90_000);
    });

    const faceCard = async (name, file) => {
      const seen = [];
      for (const c of await browser.$$("[data-face]")) {
        const t = `${await c.getText()} ${await (await c.$(".vyn-face-file")).getAttribute("title")}`;
        if (t.includes(name) && t.endsWith(file)) return c;
        seen.push(t);
      }
      throw new Error(`no card of ${name} in ${file}: ${JSON.stringify(seen)}`);
    };
    const cards = () => browser.$$("[data-face]").length;
    const openReview = async () => {
      await press("Review", card());
      await waitText(browser, "Inspect face matches before embedding.");
    };

    await step("Review: confirm, reassign, reject", async () => {
      await openReview();
      await clickAsPerson(browser, browser.$('[data-source="auto_approved"]'), "the Auto-approved chip");
      await waitFor("six cards", async () => (await cards()) === 6, 15_000);
      await clickAsPerson(browser, (await faceCard("Ada Lane", "a_ada.jpg")).$('button[aria-label="Confirm"]'), "Confirm");
      await waitFor("five cards", async () => (await cards()) === 5);

      // The photographer knows b_bo is Cy.
      await clickAsPerson(browser, (await faceCard("Bo Diaz", "b_bo.jpg")).$('button[aria-label="Reassign"]'), "Reassign");
      await waitText(browser, "Reassign — b_bo.jpg");
      await browser.keys("Cy".split(""));
      await pick(browser.$('.vyn-modal-panel select[aria-label="Subject"]'), "Cy Park", "the Subject list");
      await press("Reassign", browser.$(".vyn-modal-panel"));
      await waitFor("four cards", async () => (await cards()) === 4);

      await clickAsPerson(browser, (await faceCard("Bo Diaz", "c_ada_bo.jpg")).$('button[aria-label="Reject"]'), "Reject");
      await waitFor("three cards", async () => (await cards()) === 3);
    });

    // What was decided, read from the job's faces.
    const decisions = async () => {
      const faces = await call(browser, "processing_list_review_queue", {
        jobId,
        sources: ["confirmed", "reassigned", "rejected"],
        engine: null,
      });
      return faces
        .map((f) => `${f.match_source} ${f.matched_subject_name ?? "-"} ${f.photo_path.split("/").pop()}`)
        .sort();
    };
    const decided = ["confirmed Ada Lane a_ada.jpg", "reassigned Cy Park b_bo.jpg", "rejected Bo Diaz c_ada_bo.jpg"];

    await step("Find faces again: the decisions are still there", async () => {
      assert.deepEqual(await decisions(), decided);
      await clickAsPerson(browser, browser.$("button*=Back"), "the Review page's way back");
      await waitFor("the folder's photos", async () => (await browser.$$(".photo-card")).length === 5, 20_000);
      if (!(await panel().isExisting()))
        await clickAsPerson(browser, browser.$(`button[title="${TAGWISE}"]`), "the toolbar's Tagwise button");
      await clearToasts(browser);
      await press("Find faces", card());
      await waitText(browser, "No new or changed photos: every photo keeps its faces and decisions.", 90_000);
      await openReview();
      const chips = await browser.execute(() =>
        Object.fromEntries(
          [...document.querySelectorAll("[data-source-chips] [data-source]")].map((c) => [
            c.dataset.source,
            c.querySelector(".vyn-chip-count")?.textContent,
          ]),
        ),
      );
      assert.deepEqual(
        [chips.confirmed, chips.reassigned, chips.rejected, chips.auto_approved],
        ["1", "1", "1", "3"],
        JSON.stringify(chips),
      );
      assert.deepEqual(await decisions(), decided);
      await clickAsPerson(browser, browser.$("button*=Back"), "the Review page's way back");
      await waitFor("the folder's photos", async () => (await browser.$$(".photo-card")).length === 5, 20_000);
    });

    await step("Embed", async () => {
      if (!(await panel().isExisting()))
        await clickAsPerson(browser, browser.$(`button[title="${TAGWISE}"]`), "the toolbar's Tagwise button");
      await waitFor("four photos to embed", async () => (await (await card().$("button*=Embed metadata (")).getText()) === "Embed metadata (4)");
      await clearToasts(browser);
      await press("Embed metadata (4)", card());
      await waitText(browser, "Embed metadata?");
      await press("Embed now", browser.$(".vyn-modal-panel"));
      await waitText(browser, "Embedded metadata in 4 of 4 (0 errored).", 60_000);
    });

    await step("ExifTool reads the names and separate keywords", async () => {
      const keywords = (...names) => [...names, TEAM, ORG].sort();
      const expected = {
        ada: ["Ada Lane"],
        bo: ["Cy Park"],
        both: ["Ada Lane"],
        pair: ["Ada Lane", "Cy Park"],
      };
      for (const [photo, names] of Object.entries(expected)) {
        const tags = readTags(photos[photo]);
        assert.deepEqual(
          tags,
          { names, subject: keywords(...names), keywords: keywords(...names) },
          `${photo}: ${JSON.stringify(tags)}`,
        );
      }
      assert.deepEqual(readTags(photos.empty), { names: [], subject: [], keywords: [] });
    });
  });
});
