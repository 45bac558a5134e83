// Files dropped from the file manager onto a navigator folder: the photos
// among them go there, by move on the same drive and by copy otherwise.
import { trace } from "../../core/traceLog";
import { fileNameOf, folderOf, splitName } from "../../photos/scannedFile";
import { notifyFailures, transferNotice, type Invoke, type TransferResult } from "./transfer";

export interface Formats {
  decodable: string[];
  metadata_only: string[];
  raw: string[];
}

export interface DropPlan {
  photos: string[];
  alreadyThere: number;
  skipped: number;
}

const extOf = (p: string) => splitName(fileNameOf(p)).extension.toLowerCase();
const stemKey = (p: string) => folderOf(p) + "/" + splitName(fileNameOf(p)).stem.toLowerCase();

// Sidecars and memos of a dropped photo travel with it; other files are skipped.
export function planDrop(paths: readonly string[], target: string, formats: Formats): DropPlan {
  const supported = new Set(
    [...formats.decodable, ...formats.metadata_only, ...formats.raw].map((e) => e.toLowerCase()),
  );
  const photos = paths.filter((p) => supported.has(extOf(p)));
  const stems = new Set(photos.map(stemKey));
  let skipped = 0;
  for (const p of paths) {
    if (supported.has(extOf(p))) continue;
    const companion = (extOf(p) === "xmp" || extOf(p) === "wav") && stems.has(stemKey(p));
    if (!companion) skipped += 1;
  }
  const moving = photos.filter((p) => folderOf(p) !== target);
  return { photos: moving, alreadyThere: photos.length - moving.length, skipped };
}

export async function runDrop(
  paths: readonly string[],
  target: string,
  deps: {
    invoke: Invoke;
    toast: (text: string, type: "info" | "error" | "success") => void;
    currentFolder: () => string | null;
    reload: () => void;
  },
): Promise<void> {
  let formats: Formats;
  try {
    formats = await deps.invoke<Formats>("formats_supported");
  } catch (e) {
    deps.toast(`Couldn't read the dropped files: ${String(e)}`, "error");
    return;
  }
  const plan = planDrop(paths, target, formats);
  trace(
    "drag",
    `drop on ${target}: ${plan.photos.length + plan.alreadyThere} photo(s), ${plan.alreadyThere} already there, ${plan.skipped} skipped`,
  );
  if (plan.photos.length === 0) {
    if (plan.alreadyThere > 0) deps.toast("Already in that folder", "info");
    else deps.toast("Nothing to add: only photos can be dropped on a folder", "error");
    return;
  }
  if (plan.skipped > 0)
    deps.toast(
      `${plan.skipped} skipped: only photos can be dropped on a folder, not folders or other files`,
      "info",
    );
  const groups = new Map<string, string[]>();
  for (const p of plan.photos) groups.set(folderOf(p), [...(groups.get(folderOf(p)) ?? []), p]);
  for (const files of groups.values()) {
    const free = await deps
      .invoke<{ same_volume_as_source?: boolean }>("ingest_disk_free", { dest: target, source: files[0] })
      .catch(() => null);
    const mode = free?.same_volume_as_source ? "move" : "copy";
    try {
      const r = await deps.invoke<TransferResult>("files_transfer", {
        paths: files,
        dest: target,
        mode,
        applyCrops: false,
        onConflict: "rename",
      });
      const word = mode === "move" ? "Moved" : "Copied";
      const notice = transferNotice(word, r);
      deps.toast(notice.text, notice.type);
      void notifyFailures(deps.invoke, word, target, r);
    } catch (e) {
      deps.toast(`Transfer failed: ${String(e)}`, "error");
    }
  }
  if (deps.currentFolder() === target) deps.reload();
}
