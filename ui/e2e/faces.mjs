// Face fixtures for the window tests: the engine's tiny test models and photos
// with squares those models find as faces.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The blob detector's models: it finds squares of this colour as faces, and
// the recogniser tells them apart by where they sit in the picture.
export function makeModels() {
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

// The environment the application needs to run those models.
export function modelEnvironment(models, home) {
  return [
    ["LUMORA_MODELS_DIR", models.dir],
    ["LUMORA_ONNXRUNTIME", join(repo, "third_party", "onnxruntime", "lib", "libonnxruntime.so.1")],
    // The page may show photos under the home folder.
    ["HOME", home],
  ];
}

// A photo with a face square in each canvas cell (col, row) of 32 pixels at
// the detector's scale of 960 / 512.
export function photoWithFaces(path, cells) {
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
