// After an apply from the screen: tokened fields clear the photos' old
// per-photo tags and become their folders' XMP template.
import { errorText, type ShowToast } from "../runners/env";
import { folderOf, type Invoke } from "../shotmark/matching";
import type { ApplyReport } from "./applyRoutine";

export const FOLDER_TEMPLATES_KEY = "iptc_folder_templates";

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export async function afterApply(
  env: { invoke: Invoke; toast: ShowToast },
  photos: string[],
  folderFields: Record<string, string>,
  report: ApplyReport,
): Promise<boolean> {
  let purgeFailed = false;
  const count = Object.keys(folderFields).length;
  if (count > 0) {
    try {
      const n = Number(await env.invoke<number>("photo_iptc_tags_purge_for_files", { filePaths: photos }));
      if (n > 0) env.toast(`Clean slate — ${plural(n, "old tag")} cleared from ${plural(photos.length, "photo")}`, "info");
    } catch (err) {
      purgeFailed = true;
      env.toast(`Tag clean-slate failed: ${errorText(err)}`, "error");
    }
    try {
      const text = await env.invoke<string | null>("settings_get", { key: FOLDER_TEMPLATES_KEY });
      const parsed: unknown = text ? JSON.parse(text) : {};
      const all: Record<string, unknown> =
        parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
      for (const folder of new Set(photos.map(folderOf))) all[folder] = { ...folderFields };
      await env.invoke("settings_set", { key: FOLDER_TEMPLATES_KEY, value: JSON.stringify(all) });
      env.toast(`Folder template updated (${plural(count, "tokened field")})`, "success");
    } catch {
      // The apply itself succeeded; the folder template stays as it was.
    }
  }
  return report.failed === 0 && !purgeFailed;
}
