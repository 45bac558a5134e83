// The default models in the real window on real faces: a team's people
// indexed from headshots, a job over altered copies of the photos those
// headshots were cut from, every enrolled face auto-approved under its own
// name on the review screen and nothing else named, then the names embedded
// into the files.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { repo } from "./faces.mjs";
import { call, makeHome, openApp, press, readyWindow, waitFor, waitText, withEnvironment } from "./harness.mjs";
import { openVarsity } from "./varsity.mjs";

const modelsDir = join(repo, "models");
const defaultModels = [
  "blazeface_tiles_v1.onnx",
  "facedesc128_v1.onnx",
  "ppocr_jersey_det_v1.onnx",
  "ppocr_jersey_read_v1.onnx",
];

// Roster names for the fixture's enrolled people, in its order.
const NAMES = [
  "Ada Lane", "Bo Marsh", "Cy Young", "Dee Hart", "Eve Arden", "Finn Cole", "Gus Webb", "Hal Price",
  "Ivy Stone", "Jo Banks", "Kit Moss", "Lou Reyes", "Max Ford", "Nia Cruz", "Otto Lind", "Pia Hale",
  "Quinn Ross", "Rae Dunn", "Sol Park", "Tess Vale", "Uma Kent", "Vic Hale", "Wes Ortiz", "Xan Bell",
  "Yara Fox", "Zed Lowe",
];

const fileOf = (path) => path.split("/").pop();

// PersonInImage of every JPEG in a folder, by file name.
function personsInFolder(folder) {
  const r = spawnSync("exiftool", ["-j", "-XMP-iptcExt:PersonInImage", "-ext", "jpg", folder], {
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`exiftool failed: ${r.stderr}`);
  const out = {};
  for (const entry of JSON.parse(r.stdout)) {
    const value = entry.PersonInImage ?? [];
    out[fileOf(entry.SourceFile)] = (Array.isArray(value) ? value : [value]).map(String).sort();
  }
  return out;
}

const count = (browser, selector) => browser.execute((s) => document.querySelectorAll(s).length, selector);

async function setChip(browser, source, on) {
  const chip = await browser.$(`[data-source="${source}"]`);
  await chip.waitForClickable({ timeout: 10_000 });
  if ((await chip.getAttribute("aria-pressed")) !== String(on)) await chip.click();
  await waitFor(
    `the ${source} chip ${on ? "on" : "off"}`,
    async () => (await chip.getAttribute("aria-pressed")) === String(on),
  );
}

async function pickJob(browser, name) {
  await (await browser.$("[data-job-picker]")).click();
  await (await browser.$(`li*=${name}`)).click();
}

describe("the default models on real faces", () => {
  let home;
  let app;
  let fixture;
  // Every face of the photos; the enrolled ones have a headshot.
  let faces;
  let enrolled;
  let restore = () => {};

  before(async () => {
    const missing = defaultModels.filter((m) => !existsSync(join(modelsDir, m)));
    if (missing.length > 0)
      throw new Error(`${missing.join(", ")} not in ${modelsDir}: run scripts/install-deps`);
    home = makeHome();
    fixture = join(home.home, "fixture");
    const script = join(repo, "tests", "default_models", "make_real_faces.py");
    const made = spawnSync("/usr/bin/python3", [script, fixture], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`make_real_faces.py failed: ${made.stderr}`);
    faces = JSON.parse(readFileSync(join(fixture, "people.json"), "utf8"));
    enrolled = faces.filter((f) => f.headshot);
    assert.ok(enrolled.length <= NAMES.length, `${enrolled.length} people, ${NAMES.length} names`);
    enrolled.forEach((f, i) => (f.displayName = NAMES[i]));

    // The application's own lookup: the source tree's models/ and the ONNX Runtime beside them.
    restore = withEnvironment([
      ["LUMORA_MODELS_DIR", undefined],
      ["LUMORA_ONNXRUNTIME", undefined],
      // The page may show photos under the home folder.
      ["HOME", home.home],
    ]);
    app = await openApp(home.home);
    await readyWindow(app.browser);
  });

  after(async () => {
    await app?.close();
    restore();
    home?.remove();
  });

  it("names every enrolled face in the altered photos and embeds the names", { timeout: 900_000 }, async () => {
    const { browser } = app;
    const photos = join(fixture, "photos");
    const photoFiles = readdirSync(photos).filter((f) => f.endsWith(".jpg")).sort();
    // The staged cards take their names from the file names.
    const shots = join(home.home, "headshots");
    mkdirSync(shots);
    const picked = enrolled.map((f) => {
      const path = join(shots, `${f.displayName}.jpg`);
      copyFileSync(join(fixture, f.headshot), path);
      return path;
    });

    const { org, team } = await openVarsity(browser);

    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [picked] });
    await press(browser, "Add from headshots…");
    await waitFor(
      "the staged cards",
      async () => (await count(browser, '[data-testid="staged-card"]')) === enrolled.length,
    );
    const staged = await browser.execute(() =>
      [...document.querySelectorAll('[data-testid="staged-card"] input[aria-label="Name"]')].map((i) => i.value),
    );
    assert.deepEqual(staged.sort(), enrolled.map((f) => f.displayName).sort());
    await press(browser, `Index ${enrolled.length}`);
    // Every headshot passes the indexing gates of the default detector.
    await waitText(browser, `Indexed ${enrolled.length} people`, 300_000);
    const roster = await call(browser, "subjects_list_by_subcategory", { subcategoryId: team.id });
    assert.equal(roster.length, enrolled.length);
    const refs = await call(browser, "processing_subject_embedding_counts", {});
    for (const s of roster)
      assert.equal(refs.find((r) => r.subject_id === s.id)?.count, 1, `references of ${s.display_name}`);

    const job = await call(browser, "jobs_create", {
      payload: { external_id: "RV-HOME", name: "Home opener", organization_id: org.id },
    });
    await call(browser, "assignments_create_bulk", {
      jobId: job.id,
      items: roster.map((s) => ({
        job_id: job.id,
        subject_id: s.id,
        stamp_value: s.external_id,
        secondary_code: null,
      })),
    });

    await browser.execute(() => {
      window.location.hash = "#/process";
    });
    await pickJob(browser, "Home opener");
    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[photos]] });
    await press(browser, "Pick folder…");
    const n = photoFiles.length;
    await waitText(browser, `Scanned ${n} files: ${n} new, 0 already known, 0 unsupported.`, 30_000);
    await press(browser, `Find faces (${n})`);
    // The jersey step alone takes about a second a photo.
    await waitText(browser, `across ${n} photo(s).`, 600_000);

    await browser.execute((id) => {
      window.location.hash = `#/review?job=${id}`;
    }, job.id);
    await waitText(browser, "Inspect face matches before embedding.");
    await setChip(browser, "auto_approved", true);
    await setChip(browser, "auto", false);
    const screen = () =>
      browser.execute(() => ({
        total: Number(document.querySelector('[data-source="auto_approved"] .vyn-chip-count')?.textContent ?? -1),
        cards: [...document.querySelectorAll("[data-face]")].map((c) => ({
          id: Number(c.getAttribute("data-face")),
          badge: c.querySelector(".vyn-badge")?.textContent ?? "",
          name: c.querySelector(".vyn-face-name strong")?.textContent ?? "",
          path: c.querySelector(".vyn-face-file")?.getAttribute("title") ?? "",
        })),
      }));
    let shown;
    await waitFor(
      "the auto-approved cards",
      async () => {
        shown = await screen();
        return shown.total > 0 && shown.cards.length === shown.total;
      },
      30_000,
    );
    if (process.env.E2E_SHOT) await browser.saveScreenshot(process.env.E2E_SHOT);
    const { cards } = shown;
    assert.deepEqual([...new Set(cards.map((c) => c.badge))], ["Auto-approved (system)"]);

    // Which face of the fixture each card is: its box from the review queue
    // the screen shows, the face whose centre lies within half a face of the box's.
    const queue = await call(browser, "processing_list_review_queue", {
      jobId: job.id,
      sources: ["auto_approved"],
      engine: null,
    });
    const boxes = new Map(queue.map((q) => [q.id, q]));
    const faceUnder = (card) => {
      const box = boxes.get(card.id);
      if (!box) return undefined;
      const file = fileOf(card.path);
      const cx = box.bbox_x + box.bbox_w / 2;
      const cy = box.bbox_y + box.bbox_h / 2;
      return faces.find((f) => {
        const at = f.centres[file];
        return at && Math.abs(cx - at[0]) < f.face_size / 2 && Math.abs(cy - at[1]) < f.face_size / 2;
      });
    };
    const missing = [];
    const wrong = [];
    const stray = [];
    const named = new Set();
    // A face nobody is enrolled for is not judged: one of them is an enrolled person again.
    for (const card of cards) {
      const face = faceUnder(card);
      const file = fileOf(card.path);
      if (!face) stray.push(`${file}: ${card.name} on no face of the photo`);
      else if (face.displayName && face.displayName !== card.name)
        wrong.push(`${file}: ${face.displayName}'s face named ${card.name}`);
      else if (face.displayName) named.add(`${file}: ${card.name}`);
    }
    for (const f of enrolled)
      for (const file of Object.keys(f.centres))
        if (!named.has(`${file}: ${f.displayName}`)) missing.push(`${file}: ${f.displayName}`);
    assert.deepEqual({ missing, wrong, stray }, { missing: [], wrong: [], stray: [] });

    // Detection writes no names into the files; embedding writes the names the review screen shows.
    assert.deepEqual(Object.values(personsInFolder(photos)).flat(), []);
    await browser.execute(() => {
      window.location.hash = "#/process";
    });
    await pickJob(browser, "Home opener");
    const embed = await browser.$("button*=Embed metadata (");
    await embed.waitForClickable({ timeout: 10_000 });
    await embed.click();
    await waitText(browser, "Embed metadata?");
    await press(await browser.$(".vyn-modal-panel"), "Embed now");
    const want = Object.fromEntries(photoFiles.map((f) => [f, new Set()]));
    for (const c of cards) want[fileOf(c.path)].add(c.name);
    const stamped = Object.values(want).filter((names) => names.size > 0).length;
    await waitText(browser, `Embedded metadata in ${stamped} of ${stamped} (0 errored).`, 120_000);
    assert.deepEqual(
      personsInFolder(photos),
      Object.fromEntries(Object.entries(want).map(([f, names]) => [f, [...names].sort()])),
    );
  });
});
