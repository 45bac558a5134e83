// Match review in the real window against the real core and the engine's test
// models: references added through "+ Add faces…", a detected job, one face
// confirmed and another rejected on the review screen, the names in the file.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openApp, waitFor } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..", "..");
const astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The blob detector's models: it finds squares of this colour as faces, and
// the recogniser tells them apart by where they sit in the picture.
function makeModels() {
  const generated = mkdtempSync(join(tmpdir(), "lumora-e2e-models-"));
  const made = spawnSync("/usr/bin/python3", [join(repo, "scripts", "make-test-models"), generated], {
    encoding: "utf8",
  });
  if (made.status !== 0) throw new Error(`make-test-models failed: ${made.stderr}`);
  const dir = join(generated, "models");
  mkdirSync(dir);
  copyFileSync(join(generated, "vyn_face_det_blobs.onnx"), join(dir, "vyn_face_det_v1.onnx"));
  copyFileSync(join(generated, "vyn_face_rec_v0.onnx"), join(dir, "vyn_face_rec_v0.onnx"));
  return { dir, remove: () => rmSync(generated, { recursive: true, force: true }) };
}

// The astronaut with a face square in each canvas cell (col, row) of 32 pixels
// at the detector's scale of 960 / 512.
function photoWithFaces(path, cells) {
  const scale = 960 / 512;
  const side = (1.5 * 32) / scale;
  const draws = [];
  for (const [col, row] of cells) {
    const cx = ((col + 0.5) * 32 + 0.5) / scale - 0.5;
    const cy = ((row + 0.5) * 32 + 0.5) / scale - 0.5;
    const x0 = Math.round(cx - side / 2);
    const y0 = Math.round(cy - side / 2);
    const x1 = Math.round(cx + side / 2) - 1;
    const y1 = Math.round(cy + side / 2) - 1;
    draws.push("-draw", `rectangle ${x0},${y0} ${x1},${y1}`);
  }
  const r = spawnSync("convert", [astronaut, "-fill", "rgb(255,0,160)", "-stroke", "none", ...draws, path], {
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`);
}

function personInImage(path) {
  const r = spawnSync("exiftool", ["-j", "-XMP-iptcExt:PersonInImage", path], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`exiftool failed: ${r.stderr}`);
  const value = JSON.parse(r.stdout)[0].PersonInImage ?? [];
  return Array.isArray(value) ? value : [value];
}

const pageText = (browser) => browser.execute(() => document.body.textContent ?? "");
const waitText = (browser, text, timeout) =>
  waitFor(`"${text}"`, async () => (await pageText(browser)).includes(text), timeout);

async function press(scope, label) {
  const el = await scope.$(`button=${label}`);
  await el.waitForClickable({ timeout: 10_000 });
  await el.click();
}

async function call(browser, name, args) {
  const r = await invoke(browser, name, args);
  assert.equal(r.ok, true, `${name}: ${r.failure}`);
  return r.value;
}

describe("match review", () => {
  let home;
  let models;
  let app;
  const saved = {};

  before(async () => {
    home = makeHome();
    models = makeModels();
    for (const [key, value] of [
      ["LUMORA_MODELS_DIR", models.dir],
      ["LUMORA_ONNXRUNTIME", join(repo, "third_party", "onnxruntime", "lib", "libonnxruntime.so.1")],
      // The page may show photos under the home folder.
      ["HOME", home.home],
    ]) {
      saved[key] = process.env[key];
      process.env[key] = value;
    }
    app = await openApp(home.home);
    await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
    await invoke(app.browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
    await app.browser.refresh();
    await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
  });

  after(async () => {
    await app?.close();
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
    models?.remove();
    home?.remove();
  });

  it("adds references, then confirms and rejects faces and stamps the names", async () => {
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

    const org = await call(browser, "organizations_create", { payload: { name: "Harbor Club", org_type: null, notes: null } });
    const person = (external_id, display_name) =>
      call(browser, "subjects_create", {
        payload: {
          external_id,
          display_name,
          organization_id: org.id,
          grade_or_year: null,
          team_or_group: null,
          is_staff: false,
          notes: null,
          category_id: null,
          subcategory_id: null,
          jersey_number: null,
          position: null,
          reference: null,
        },
      });
    const ada = await person("HC-1", "Ada Lane");
    const bo = await person("HC-2", "Bo Marsh");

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

    const job = await call(browser, "jobs_create", {
      payload: { external_id: "HC-J1", name: "Harbor final", organization_id: org.id, shoot_date: null, source_folder: null, notes: null },
    });
    await call(browser, "assignments_create_bulk", {
      jobId: job.id,
      items: [ada, bo].map((s) => ({ job_id: job.id, subject_id: s.id, stamp_value: s.display_name, secondary_code: null })),
    });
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
});
