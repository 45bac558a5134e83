// The Process page in the real window against the real core and the engine's
// test models: pick a job, scan a folder of photos, find faces, then see the
// same counts on the job page reached from the organization.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openApp, press, readyWindow, waitFor, waitText, withEnvironment } from "./harness.mjs";

const source = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A grey 960 x 960 PNG with a square of the test detector's face colour
// (255, 0, 160) over each listed canvas cell of 32 pixels.
function photo(cells) {
  const side = 960;
  const rows = Buffer.alloc((side * 3 + 1) * side);
  for (let y = 0; y < side; y++) {
    const row = y * (side * 3 + 1);
    for (let x = 0; x < side; x++) {
      const face = cells.some(([c, r]) => Math.abs(x - (c + 0.5) * 32) < 32 && Math.abs(y - (r + 0.5) * 32) < 32);
      const [red, green, blue] = face ? [255, 0, 160] : [128, 128, 128];
      rows[row + 1 + x * 3] = red;
      rows[row + 2 + x * 3] = green;
      rows[row + 3 + x * 3] = blue;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// The engine's test models: the blob face detector under the detector's name and the recogniser.
function modelsFolder() {
  const generated = mkdtempSync(join(tmpdir(), "lumora-e2e-models-"));
  const made = spawnSync("/usr/bin/python3", [join(source, "scripts", "make-test-models"), generated], {
    encoding: "utf8",
  });
  if (made.status !== 0) throw new Error(`make-test-models failed: ${made.stderr}`);
  const models = join(generated, "models");
  mkdirSync(models);
  copyFileSync(join(generated, "vyn_face_det_blobs.onnx"), join(models, "vyn_face_det_v1.onnx"));
  copyFileSync(join(generated, "vyn_face_rec_v0.onnx"), join(models, "vyn_face_rec_v0.onnx"));
  return { models, remove: () => rmSync(generated, { recursive: true, force: true }) };
}

const chip = (browser, name) =>
  browser.execute((name) => document.querySelector(`[data-chip="${name}"]`)?.textContent?.trim() ?? "", name);
const badges = (browser) =>
  browser.execute(() => [...document.querySelectorAll("[data-photo-id] [data-status]")].map((b) => b.dataset.status).sort());
describe("the Process page", () => {
  let home;
  let app;
  let models;
  let restore = () => {};

  before(async () => {
    models = modelsFolder();
    restore = withEnvironment([
      ["LUMORA_MODELS_DIR", models.models],
      ["LUMORA_ONNXRUNTIME", join(source, "third_party", "onnxruntime", "lib", "libonnxruntime.so.1")],
    ]);
    home = makeHome();
    app = await openApp(home.home);
    await readyWindow(app.browser);
  });

  after(async () => {
    await app?.close();
    home?.remove();
    models?.remove();
    restore();
  });

  it("scans a folder, finds faces and shows the same counts on the job page", async () => {
    const { browser } = app;
    const org = await invoke(browser, "organizations_create", { payload: { name: "Riverdale Athletics" } });
    assert.equal(org.ok, true, JSON.stringify(org));
    const job = await invoke(browser, "jobs_create", {
      payload: { external_id: "RA-SPRING", name: "Spring Finals", organization_id: org.value.id },
    });
    assert.equal(job.ok, true, JSON.stringify(job));

    const folder = join(home.home, "card", "DCIM");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "IMG_0001.png"), photo([[13, 6]]));
    writeFileSync(join(folder, "IMG_0002.png"), photo([[5, 20], [22, 24]]));
    writeFileSync(join(folder, "IMG_0003.png"), photo([]));

    await browser.execute(() => {
      window.location.hash = "#/process";
    });
    await (await browser.$("[data-job-picker]")).click();
    await (await browser.$("li*=Spring Finals")).click();
    await waitText(browser, "Find faces (0)", 5000);

    const queued = await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[folder]] });
    assert.equal(queued.ok, true);
    await press(browser, "Pick folder…");
    await waitText(browser, "Scanned 3 files: 3 new, 0 already known, 0 unsupported.");
    await waitFor("three pending tiles", async () => (await badges(browser)).join() === "pending,pending,pending");
    assert.equal(await chip(browser, "all"), "Total 3");
    assert.equal(await chip(browser, "pending"), "Pending 3");

    await press(browser, "Find faces (3)");
    await waitText(browser, "Detected 3 face(s) across 3 photo(s).", 45_000);
    // Nobody is assigned, so no face has a name: scanned, unmatched, nothing to embed.
    await waitFor("three unmatched tiles", async () => (await badges(browser)).join() === "unmatched,unmatched,unmatched");
    assert.equal(await chip(browser, "matched"), "Matched 0");
    assert.equal(await chip(browser, "pending"), "Pending 0");
    assert.equal(await chip(browser, "unmatched"), "Unmatched 3");
    assert.equal(await (await browser.$("button*=Embed metadata (")).getText(), "Embed metadata (0)");

    // Again: nothing changed, nothing is looked at. A full re-run asks first.
    await browser.execute(() => window.__lumora_toasts?.clearToasts());
    await press(browser, "Find faces (3)");
    await waitText(browser, "No new or changed photos: every photo keeps its faces and decisions.", 45_000);
    await press(browser, "Full re-run…");
    await waitText(browser, "A full re-run finds faces in all 3 photo(s) again and drops 0 review decision(s)");
    await browser.execute(() => window.__lumora_toasts?.clearToasts());
    await press(await browser.$(".vyn-modal-panel"), "Run again");
    await waitText(browser, "Detected 3 face(s) across 3 photo(s).", 45_000);

    await browser.execute((id) => {
      window.location.hash = `#/organizations/${id}`;
    }, org.value.id);
    await (await browser.$("a*=Spring Finals")).click();
    await waitFor("the job page", async () => (await chip(browser, "matched")) !== "");
    const chips = await browser.execute(() => [...document.querySelectorAll("[data-chip]")].map((c) => c.textContent?.trim()));
    assert.deepEqual(chips, ["3 all", "0 pending", "0 matched", "0 embedded", "3 unmatched", "0 error", "0 skipped"]);
    assert.equal((await badges(browser)).join(), "unmatched,unmatched,unmatched");
  });
});
