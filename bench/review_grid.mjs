// The review screen on a large job in the real window: a generated job of
// faces over camera-sized JPEGs (rows inserted directly), then the time until
// the first cards and their first image show, and the web process's peak memory.
// Run through bench/run-review-grid.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { invoke, makeHome, openApp, waitFor } from "../ui/e2e/harness.mjs";

const photos = Number(process.env.REVIEW_GRID_PHOTOS ?? 500);
const facesPerPhoto = Number(process.env.REVIEW_GRID_FACES_PER_PHOTO ?? 4);

function run(cmd, args, input) {
  const r = spawnSync(cmd, args, { encoding: "utf8", input, maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
  return r.stdout;
}

// Peak resident memory (VmHWM, KiB) of the web processes serving this home.
function webPeakKiB(home) {
  let peak = 0;
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!name.startsWith("WebKitWebProces")) continue;
      if (!readFileSync(`/proc/${pid}/environ`, "latin1").includes(`LUMORA_HOME=${home}\0`)) continue;
      const hwm = /VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (hwm) peak = Math.max(peak, Number(hwm[1]));
    } catch {
      // gone, or not ours to read
    }
  }
  return peak;
}

const home = makeHome();
const saved = process.env.HOME;
// The page may show photos under the home folder.
process.env.HOME = home.home;
const app = await openApp(home.home);
try {
  const { browser } = app;
  await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "bench" });

  const folder = join(home.home, "shoot");
  mkdirSync(folder);
  const first = join(folder, "IMG_0000.jpg");
  run("convert", ["-size", "6000x4000", "gradient:#6a8caf-#d9b38c", "-quality", "90", first]);
  const paths = [first];
  for (let i = 1; i < photos; i++) {
    const p = join(folder, `IMG_${String(i).padStart(4, "0")}.jpg`);
    copyFileSync(first, p);
    paths.push(p);
  }

  const org = await invoke(browser, "organizations_create", { payload: { name: "Bench", org_type: null, notes: null } });
  const person = await invoke(browser, "subjects_create", {
    payload: {
      external_id: "B-1",
      display_name: "Bench Person",
      organization_id: org.value.id,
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
  const job = await invoke(browser, "jobs_create", {
    payload: { external_id: "B-J", name: "Bench job", organization_id: org.value.id, shoot_date: null, source_folder: null, notes: null },
  });
  const jobId = job.value.id;
  const sql = join(home.home, "rows.sql");
  const quote = (s) => `'${s.replaceAll("'", "''")}'`;
  const lines = ["BEGIN;"];
  for (const p of paths)
    lines.push(`INSERT INTO job_photos (job_id, file_path, status) VALUES (${jobId}, ${quote(p)}, 'matched');`);
  lines.push(
    `INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, matched_subject_id, match_confidence, match_source)
     SELECT jp.id, 0.1 + 0.2 * k.n, 0.3, 0.08, 0.12, zeroblob(2048), 0.9, ${person.value.id}, 0.5, 'auto'
     FROM job_photos jp, (WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n + 1 < ${facesPerPhoto}) SELECT n FROM c) k
     WHERE jp.job_id = ${jobId};`,
    "COMMIT;",
  );
  writeFileSync(sql, lines.join("\n"));
  run("sqlite3", ["-cmd", ".timeout 10000", join(home.data, "lumora-local.db")], readFileSync(sql, "utf8"));

  const started = Date.now();
  await browser.execute((id) => {
    window.location.hash = `#/review?job=${id}`;
  }, jobId);
  await waitFor("the first card", async () => (await browser.$$("[data-face]")).length > 0, 120_000);
  const firstCards = Date.now() - started;
  await waitFor("the first card image", async () => (await browser.$$("[data-face-image]")).length > 0, 120_000);
  const firstImage = Date.now() - started;
  // Let the visible cards finish loading before reading the peak.
  await new Promise((r) => setTimeout(r, 3000));
  const cards = (await browser.$$("[data-face]")).length;
  const images = (await browser.$$("[data-face-image]")).length;
  console.log(`review grid: ${photos * facesPerPhoto} faces over ${photos} JPEGs of 6000x4000`);
  console.log(`  first cards shown    ${firstCards} ms (${cards} cards)`);
  console.log(`  first card image     ${firstImage} ms (${images} images loaded)`);
  console.log(`  web process peak     ${(webPeakKiB(home.home) / 1024).toFixed(0)} MiB`);
} finally {
  await app.close();
  process.env.HOME = saved;
  home.remove();
}
