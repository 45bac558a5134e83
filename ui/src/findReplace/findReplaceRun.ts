// One find and replace run: metadata fields photo by photo, then file names
// in one batch rename.
import { dottedExtensionOf, fileNameOf, splitName } from "../photos/scannedFile";
import type { Invoke } from "../naming/tokenMetadata";
import { errorText, type TransferResult } from "../naming/renameResult";
import { findAndReplace, FILENAME_FIELD, type FindField, type FindOptions } from "./findReplace";

export const VALUE_READ_CHUNK = 400;

export type ValuesByPath = Map<string, Record<string, string>>;

// Current values of the tags, chunk by chunk; stops between chunks when asked.
export async function readFieldValues(
  invoke: Invoke,
  paths: readonly string[],
  tags: readonly string[],
  stopped: () => boolean,
): Promise<ValuesByPath> {
  const out: ValuesByPath = new Map();
  for (let i = 0; i < paths.length; i += VALUE_READ_CHUNK) {
    if (stopped()) break;
    const records = await invoke<{ file_path: string; tags: Record<string, unknown> }[]>(
      "metadata_read_for_photos",
      { filePaths: paths.slice(i, i + VALUE_READ_CHUNK), tags: [...tags] },
    );
    for (const r of records ?? []) {
      const tags: Record<string, string> = {};
      for (const [k, v] of Object.entries(r.tags ?? {})) tags[k] = v == null ? "" : String(v);
      out.set(r.file_path, tags);
    }
  }
  return out;
}

export interface RunInput {
  invoke: Invoke;
  paths: readonly string[];
  fields: readonly FindField[];
  options: FindOptions;
  replace: string;
  // A capture's paths to the paths of all its files (both members of a pair).
  expandPaths: (paths: string[]) => string[];
  stopped: () => boolean;
  onStatus: (text: string) => void;
  notify: (message: string, type: "success" | "error") => void;
}

export interface RunOutcome {
  stopped: boolean;
  failures: string[];
}

export async function runFindReplace(input: RunInput): Promise<RunOutcome> {
  const { invoke, paths, options, replace } = input;
  const tagged = input.fields.filter((f) => f.tag !== null);
  const byName = input.fields.some((f) => f.id === FILENAME_FIELD);
  const failures: string[] = [];
  let replaced = 0;
  let renamedFiles = 0;

  if (tagged.length > 0) {
    input.onStatus("Reading current values…");
    const values = await readFieldValues(
      invoke,
      paths,
      tagged.map((f) => f.tag!),
      input.stopped,
    );
    for (let i = 0; i < paths.length && !input.stopped(); i++) {
      const path = paths[i];
      const current = values.get(path) ?? {};
      const changes: { tag: string; value: string; list: boolean }[] = [];
      for (const f of tagged) {
        const before = current[f.tag!] ?? "";
        const r = findAndReplace(before, replace, options, f.list);
        if (r.matched && r.value !== before)
          changes.push({ tag: f.tag!, value: r.value, list: f.list });
      }
      if (changes.length === 0) continue;
      input.onStatus(`Replacing… ${i + 1}/${paths.length}`);
      try {
        const entries = await invoke<{ file_path: string; ok: boolean; error?: string | null }[]>(
          "metadata_apply",
          { filePaths: [path], fields: changes },
        );
        const bad = (entries ?? []).find((e) => !e.ok);
        if (bad) failures.push(`${path}: ${bad.error || "unknown"}`);
        else replaced++;
      } catch (err) {
        failures.push(`${path}: ${errorText(err)}`);
      }
    }
  }

  if (byName && !input.stopped()) {
    const newStem = (name: string) => {
      const stem = splitName(name).stem;
      const r = findAndReplace(stem, replace, options);
      return r.matched ? r.value.trim() : stem;
    };
    const collected: string[] = [];
    for (const path of paths) {
      const stem = splitName(fileNameOf(path)).stem;
      if (!findAndReplace(stem, replace, options).matched) continue;
      const next = newStem(fileNameOf(path));
      if (next === stem) continue;
      if (next === "") failures.push(`${path}: replace empties the filename — skipped`);
      else if (/[/\\]/.test(next))
        failures.push(`${path}: replacement contains a path separator — skipped`);
      else collected.push(path);
    }
    if (collected.length > 0) {
      input.onStatus(`Renaming ${collected.length} capture(s)…`);
      const sources: string[] = [];
      const targetNames: string[] = [];
      for (const file of input.expandPaths(collected)) {
        const name = fileNameOf(file);
        const next = newStem(name);
        if (next === "" || next === splitName(name).stem || /[/\\]/.test(next)) continue;
        sources.push(file);
        targetNames.push(next + dottedExtensionOf(name));
      }
      try {
        const result = await invoke<TransferResult>("files_rename_batch", {
          paths: sources,
          targetNames,
        });
        renamedFiles = result.succeeded;
        for (const f of result.failed ?? []) failures.push(`${f.source}: ${f.error}`);
        if (result.renamed > 0)
          input.notify(`${result.renamed} name(s) collided — letter-suffixed`, "success");
      } catch (err) {
        failures.push(`rename batch: ${errorText(err)}`);
      }
    }
  }

  const stopped = input.stopped();
  const s = (n: number) => (n === 1 ? "" : "s");
  const parts: string[] = [];
  if (tagged.length > 0) parts.push(`Replaced in ${replaced} photo${s(replaced)}`);
  if (byName) parts.push(`renamed ${renamedFiles} file${s(renamedFiles)}`);
  const summary =
    replaced + renamedFiles > 0 || failures.length > 0 ? parts.join(" · ") : "Nothing to replace";
  if (failures.length > 0) {
    console.error("MetadataFindReplace failures", failures);
    input.notify(`${summary} — ${failures.length} failed`, "error");
  } else {
    input.notify(stopped ? `Stopped — ${summary}` : summary, "success");
  }
  return { stopped, failures };
}
