// A job made from the Tagwise panel before its team is assigned, in the real
// window with the engine's test models: the card and Find faces say that
// nobody can be named, the team assigned on the job page, Find faces names
// the faces it already found without finding them again, and a caption saved
// in the metadata editor leaves every review decision in place at the next
// Find faces. Commands only set up the organization, the team and their
// headshots, and read the results.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { photoWithFaces } from "./faces.mjs";
import { call, clickAsPerson, openModelWindow, reachAsPerson, step, waitFor, waitText } from "./harness.mjs";
import { addTeam } from "./person.mjs";

const TAGWISE = "Tagwise — roster, teams & codes, then process this folder";
const TEAM = "Riverdale Hawks";
const CAPTION = "Hawks-win";

const clearToasts = (browser) => browser.execute(() => window.__lumora_toasts?.clearToasts());
const shot = async (browser, name) => {
  if (process.env.E2E_SHOTS) await browser.saveScreenshot(join(process.env.E2E_SHOTS, `${name}.png`));
};

describe("a job made before its team is assigned", () => {
  let started;

  before(async () => {
    started = await openModelWindow();
  });

  after(async () => {
    await started?.close();
  });

  it("says nobody can be named, names the faces once the team is assigned, and keeps decisions over a caption", async () => {
    const { home, app } = started;
    const { browser } = app;
    await browser.setWindowSize(1280, 800);
    const press = (label, scope = null, what = `"${label}"`) =>
      clickAsPerson(browser, scope ? scope.$(`button=${label}`) : browser.$(`button=${label}`), what);
    const panel = () => browser.$('[data-testid="tagwise-panel"]');

    const shots = join(home.home, "headshots");
    const shoot = join(home.home, "user", "game");
    mkdirSync(shots);
    mkdirSync(shoot, { recursive: true });
    photoWithFaces(join(shots, "ada.png"), [[13, 6]]);
    photoWithFaces(join(shots, "bo.png"), [[22, 24]]);
    const photos = { ada: join(shoot, "a_ada.jpg"), both: join(shoot, "b_ada_bo.jpg") };
    photoWithFaces(photos.ada, [[13, 6]]);
    photoWithFaces(photos.both, [[13, 6], [22, 24]]);

    await addTeam(browser, {
      organization: "Riverdale Athletics",
      category: "Basketball",
      team: TEAM,
      shots,
      people: [
        ["RH-1", "Ada Lane", "ada.png"],
        ["RH-2", "Bo Diaz", "bo.png"],
      ],
    });

    let jobId;
    const card = () => browser.$(`[data-testid="tagwise-panel"] [data-job-id="${jobId}"]`);
    const openPanel = async () => {
      await waitFor("the folder's photos", async () => (await browser.$$(".photo-card")).length === 2, 20_000);
      if (!(await panel().isExisting()))
        await clickAsPerson(browser, browser.$(`button[title="${TAGWISE}"]`), "the toolbar's Tagwise button");
      await card().waitForExist({ timeout: 10_000 });
    };
    const faces = async () =>
      (await call(browser, "processing_list_review_queue", { jobId, sources: null, engine: null }))
        .map((f) => `${f.match_source} ${f.matched_subject_name ?? "-"} ${f.photo_path.split("/").pop()}`)
        .sort();

    await step("a new job from the panel, nobody assigned", async () => {
      await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[shoot]] });
      await browser.keys(["Control", "Alt", "1"]);
      await browser.$('[data-screen="Dashboard"]').waitForExist({ timeout: 10_000 });
      await press("Open folder…");
      await waitFor("the folder's photos", async () => (await browser.$$(".photo-card")).length === 2, 20_000);
      await clickAsPerson(browser, browser.$(`button[title="${TAGWISE}"]`), "the toolbar's Tagwise button");
      await press("New job", panel());
      await browser.$(".vyn-modal").$("h2=New Job").waitForExist({ timeout: 5000 });
      // The folder is bound to no roster: the dialog offers the teams and picks none.
      const teamList = await reachAsPerson(browser, browser.$('//label[starts-with(normalize-space(.), "Assign team")]//select'), "the Assign team list");
      assert.equal(await teamList.getValue(), "");
      const field = (label) => browser.$(`//label[starts-with(normalize-space(.), "${label}")]//input`);
      await clickAsPerson(browser, field("Job ID"), "the Job ID field");
      await browser.keys("RH-1".split(""));
      await clickAsPerson(browser, field("Name"), "the Name field");
      await browser.keys("Hawks home".split(""));
      await shot(browser, "1-new-job");
      await press("Save", browser.$(".vyn-modal"));
      await waitText(browser, "Scanned 2 files: 2 new", 15_000);
      jobId = (await call(browser, "jobs_for_source_folder", { path: shoot }))[0].id;
      await card().waitForExist({ timeout: 10_000 });
      await waitFor("the nobody-assigned line", async () =>
        (await card().$('[data-testid="nobody-assigned"]').isExisting()),
      );
    });

    await step("Find faces with nobody assigned says so", async () => {
      await clearToasts(browser);
      await press("Find faces", card());
      await waitText(browser, "Nobody in this job has a reference photo, so no face was named", 90_000);
      await shot(browser, "2-nobody-named");
      assert.deepEqual(await faces(), ["unmatched - a_ada.jpg", "unmatched - b_ada_bo.jpg", "unmatched - b_ada_bo.jpg"]);
    });

    await step("the team assigned on the job page", async () => {
      await clickAsPerson(browser, card().$(".tagwise-job-name"), "the job's name in the panel");
      await browser.$('[data-screen="Job"]').waitForExist({ timeout: 10_000 });
      await press("Settings");
      await browser.$(".vyn-modal-panel").waitForExist({ timeout: 5000 });
      await press("+ Assign by category…", browser.$(".vyn-modal-panel"));
      const select = await reachAsPerson(browser, browser.$(".vyn-modal-panel select"), "the Category list");
      await (await select.$("option*=Basketball")).click();
      await press("Next: review subjects", browser.$(".vyn-modal-panel"));
      await press("Assign 2", browser.$(".vyn-modal-panel"));
      await waitText(browser, "Assign by category — done");
      await press("Close", browser.$(".vyn-modal-panel"));
      await clickAsPerson(browser, browser.$(".vyn-modal-close"), "the Settings dialog's ×");
      await waitFor("the dialog closed", async () => !(await browser.$(".vyn-modal-panel").isExisting()));
      await clickAsPerson(browser, browser.$("a=← Browse"), '"← Browse"');
      await openPanel();
      await waitFor("no nobody-assigned line", async () =>
        !(await card().$('[data-testid="nobody-assigned"]').isExisting()),
      );
    });

    await step("Find faces again names the players", async () => {
      await clearToasts(browser);
      await press("Find faces", card());
      await waitText(browser, "Matched 3 kept face(s) again against the job's people: 3 auto-matched", 90_000);
      await shot(browser, "3-named");
      assert.deepEqual(await faces(), [
        "auto_approved Ada Lane a_ada.jpg",
        "auto_approved Ada Lane b_ada_bo.jpg",
        "auto_approved Bo Diaz b_ada_bo.jpg",
      ]);
    });

    await step("a decision, a caption in the metadata editor, and Find faces again", async () => {
      const queue = await call(browser, "processing_list_review_queue", { jobId, sources: null, engine: null });
      const bo = queue.find((f) => f.matched_subject_name === "Bo Diaz");
      await call(browser, "processing_reject_face", { detectionId: bo.id });
      await waitFor("the folder's photos", async () => (await browser.$$(".photo-card")).length === 2, 20_000);
      const both = (await browser.$$(".photo-card"))[1];
      await clickAsPerson(browser, both, "the photo b_ada_bo.jpg");
      await browser.keys(["Control", "i"]);
      await waitFor("the editor", async () => (await browser.$$("[data-field]")).length > 0, 10_000);
      await clickAsPerson(browser, browser.$("#vyn-meta-description"), "the Description field");
      await browser.keys(CAPTION.split(""));
      await shot(browser, "4-caption");
      await clickAsPerson(browser, browser.$('[data-action="apply"]'), "the editor's Apply");
      await waitFor("back in Browse", async () => browser.execute(() => window.location.hash.startsWith("#/browse")), 60_000);
      const caption = spawnSync("exiftool", ["-s3", "-XMP-dc:Description", photos.both], { encoding: "utf8" });
      assert.equal(caption.stdout.trim(), CAPTION, "the caption is in the file");
      await openPanel();
      await clearToasts(browser);
      await press("Find faces", card());
      await waitText(browser, "No new or changed photos: every photo keeps its faces and decisions.", 90_000);
      await shot(browser, "5-kept");
      assert.deepEqual(await faces(), [
        "auto_approved Ada Lane a_ada.jpg",
        "auto_approved Ada Lane b_ada_bo.jpg",
        "rejected Bo Diaz b_ada_bo.jpg",
      ]);
    });
  });
});
