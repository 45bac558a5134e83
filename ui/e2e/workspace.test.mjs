// The job workspace in the real window against the real core and the engine's
// test models: opened from the job page, one face kept and another removed
// from the cards, moving with the arrow keys, then the review queue, the
// photos' tags, the names and the captions in the files read back. Opening
// itself writes no file.
import { spawnSync } from "node:child_process";
import { mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { photoWithFaces } from "./faces.mjs";
import { call, modelWindowForSuite, waitFor } from "./harness.mjs";
import { harborClub, harborFinal } from "./harbor_club.mjs";
import { enrolHeadshot } from "./person.mjs";

function readTag(path, tag, name) {
  const r = spawnSync("exiftool", ["-j", `-${tag}`, path], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`exiftool failed: ${r.stderr}`);
  return JSON.parse(r.stdout)[0][name];
}

function personInImage(path) {
  const value = readTag(path, "XMP-iptcExt:PersonInImage", "PersonInImage") ?? [];
  return Array.isArray(value) ? value : [value];
}

const caption = (path) => String(readTag(path, "XMP-dc:Description", "Description") ?? "");

const shownFile = (browser) =>
  browser.execute(() => document.querySelector(".vyn-workspace-footer .vyn-photo-name")?.textContent ?? "");

describe("job workspace", () => {
  const suite = modelWindowForSuite();

  it("keeps one face and removes another from the cards, and the files and tags follow", async () => {
    const { home, app } = suite;
    const { browser } = app;
    const shots = join(home.home, "headshots");
    const game = join(home.home, "game");
    mkdirSync(shots);
    mkdirSync(game);
    photoWithFaces(join(shots, "ada.png"), [[13, 6]]);
    photoWithFaces(join(shots, "bo.png"), [[22, 24]]);
    const both = join(game, "a_both.png");
    const boOnly = join(game, "b_bo_only.png");
    photoWithFaces(both, [[13, 6], [22, 24]]);
    photoWithFaces(boOnly, [[22, 24]]);

    // Folders without their own template caption through the default one.
    await call(browser, "settings_set", {
      key: "iptc_default_template",
      value: JSON.stringify({ description: "{person_name} at the Harbor final" }),
    });
    const club = await harborClub(browser);
    const { ada, bo } = club;
    for (const [subject, shot] of [
      [ada, "ada.png"],
      [bo, "bo.png"],
    ]) {
      await enrolHeadshot(browser, subject, join(shots, shot));
    }
    const job = await harborFinal(browser, club);
    await call(browser, "processing_scan_folder", { jobId: job.id, folder: game, recursive: false });
    const detected = await call(browser, "processing_detect_job", { jobId: job.id });
    assert.equal(detected.faces_total, 3);
    const decidedBefore = (await call(browser, "processing_list_review_queue", { jobId: job.id, sources: null, engine: null }))
      .filter((r) => r.matched_subject_id !== null && ["auto_approved", "confirmed", "reassigned"].includes(r.match_source)).length;
    const stamp = (p) => statSync(p).mtimeMs;
    const timesBefore = [stamp(both), stamp(boOnly)];

    // From the job page.
    await browser.execute((id) => {
      window.location.hash = `#/jobs/${id}`;
    }, job.id);
    const open = await browser.$("button*=Open Workspace");
    await open.waitForClickable({ timeout: 10_000 });
    await open.click();
    await waitFor("the workspace", async () => (await shownFile(browser)) === "a_both.png", 15_000);
    await waitFor("two face cards", async () => (await browser.$$(".vyn-face-card[data-face]")).length === 2);
    // Auto-approved names are not written behind the photographer's back: opening asks.
    if (decidedBefore > 0) {
      const leave = await browser.$("button=Leave it to Embed");
      await leave.waitForClickable({ timeout: 10_000 });
      assert.match(await browser.$('[role="dialog"]').getText(), /Write names into \d+ photos?\?/);
      await leave.click();
      await waitFor("the question closed", async () => !(await browser.$('[role="dialog"]').isExisting()));
    }
    assert.deepEqual([stamp(both), stamp(boOnly)], timesBefore, "opening the workspace changed a file");

    const cardOf = async (name) => {
      for (const c of await browser.$$(".vyn-face-card[data-face]")) if ((await c.getText()).includes(name)) return c;
      throw new Error(`no card of ${name}`);
    };
    const sourceOf = async (name) => (await cardOf(name)).getAttribute("data-source");
    const decide = async (name, label, source) => {
      const card = await cardOf(name);
      const b = await card.$(`button*=${label}`);
      await b.click();
      await waitFor(`${name} ${source}`, async () => {
        const rows = await call(browser, "processing_list_review_queue", { jobId: job.id, sources: null, engine: null });
        return rows.some((r) => r.matched_subject_id === (name === "Ada Lane" ? ada.id : bo.id) && r.match_source === source);
      });
    };

    const adaSource = await sourceOf("Ada Lane");
    await decide("Ada Lane", adaSource === "auto" ? "Approve match" : "Keep match", "confirmed");
    await waitFor("Ada confirmed on the card", async () => (await sourceOf("Ada Lane")) === "confirmed");

    await browser.keys("ArrowRight");
    await waitFor("the second photo", async () => (await shownFile(browser)) === "b_bo_only.png");
    const boSource = await sourceOf("Bo Marsh");
    await decide("Bo Marsh", boSource === "auto" ? "Reject match" : "Remove tag", "rejected");
    await waitFor("the rejected list", async () => (await browser.$$("button.vyn-rejected-name")).length === 1);

    await browser.keys("ArrowLeft");
    await waitFor("back on the first photo", async () => (await shownFile(browser)) === "a_both.png");
    // The metadata panel shows the caption written through from the tags.
    await waitFor("the caption in the panel", async () =>
      (await browser.execute(() => document.getElementById("vyn-photo-meta-description")?.value ?? "")).includes(
        "Ada Lane at the Harbor final",
      ),
    );
    // At a laptop's size each person of the photo is a row of its own in the left column:
    // the name first, then its position box and buttons.
    await browser.setWindowSize(1280, 800);
    await waitFor("two people in the panel", async () => (await browser.$$(".photo-tags-group .photo-tag-chip")).length === 2);
    const rows = await browser.execute(() =>
      [...document.querySelectorAll(".photo-tags-group[aria-label=People] .photo-tag-chip")].map((chip) => {
        const box = chip.getBoundingClientRect();
        const parts = [...chip.children].map((c) => c.getBoundingClientRect());
        return { left: box.left, top: box.top, bottom: box.bottom, partsInside: parts.every((p) => p.top >= box.top - 1 && p.bottom <= box.bottom + 1) };
      }),
    );
    assert.equal(rows.length, 2);
    assert.equal(rows[0].left, rows[1].left, JSON.stringify(rows));
    assert.ok(rows[1].top >= rows[0].bottom, JSON.stringify(rows));
    assert.ok(rows.every((r) => r.partsInside), JSON.stringify(rows));
    if (process.env.E2E_SHOT) await browser.saveScreenshot(process.env.E2E_SHOT);

    const queue = await call(browser, "processing_list_review_queue", { jobId: job.id, sources: null, engine: null });
    const onPhoto = (file, subject) =>
      queue.find((r) => r.matched_subject_id === subject && r.photo_path?.endsWith(file))?.match_source ?? null;
    assert.equal(onPhoto("a_both.png", ada.id), "confirmed");
    assert.equal(onPhoto("b_bo_only.png", bo.id), "rejected");

    const tags = async (file) =>
      (await call(browser, "photo_iptc_tags_list", { filePath: file })).map((t) => [t.tag_kind, t.subject_id]);
    assert.ok((await tags(both)).some(([k, s]) => k === "tagwise_subject" && s === ada.id));
    assert.deepEqual(await tags(boOnly), [["rejected_subject", bo.id]]);

    assert.ok(personInImage(both).includes("Ada Lane"));
    assert.ok(!personInImage(boOnly).includes("Bo Marsh"));
    // The decisions are written through into the captions.
    await waitFor("Ada in the caption", async () => caption(both).includes("Ada Lane at the Harbor final"));
    assert.ok(!caption(boOnly).includes("Bo Marsh"), caption(boOnly));
  });
});
