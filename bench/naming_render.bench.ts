// Target names of a 5,000-capture card (RAW+JPEG pairs, 10,000 files) from
// "{date}_{name}_{seq}" plus one metadata token, as the rename dialogs
// recompute them after every edit. Goal: under 50 ms for the whole card.
// Run: cd ui && npx vitest bench --run --dir ../bench
import { bench, describe } from "vitest";
import type { ScannedFile } from "../ui/src/photos/scannedFile";
import type { MetaByPath } from "../ui/src/naming/tokenMetadata";
import { DEFAULT_PROFILE, targetNames } from "../ui/src/rename/renameModel";

const CAPTURES = 5_000;
const photos: ScannedFile[] = [];
const meta: MetaByPath = new Map();
for (let i = 0; i < CAPTURES; i++) {
  const stem = `IMG_${String(i).padStart(5, "0")}`;
  for (const ext of ["CR3", "JPG"]) {
    const name = `${stem}.${ext}`;
    const path = `/media/card/DCIM/100CANON/${name}`;
    photos.push({
      file_path: path,
      file_name: name,
      file_size: 30_000_000,
      modified_at: 1_780_000_000 + i,
      capture_at: 1_780_000_000 + i * 2,
      capture_subsec_ms: (i * 37) % 1000,
      kind: ext === "CR3" ? "raw" : "direct",
      extension: ext.toLowerCase(),
      protected: false,
      voice_memo: null,
    });
    if (ext === "JPG")
      meta.set(path, { "IFD0:Make": "Canon", "IFD0:Model": "Canon EOS R3" });
  }
}

describe("naming a card", () => {
  bench("10,000 target names with {camera}", () => {
    targetNames({
      photos,
      profile: { ...DEFAULT_PROFILE, pattern: "{date}_{name}_{seq}_{camera}" },
      meta,
    });
  });
});
