// Photo actions the viewers call now and the browse toolbar will reuse: each
// writes through the core and answers what changed, or throws the error text.
import { invoke } from "../core/bridge";

export const COLOR_LABELS = [
  { id: "green", name: "Green", color: "#16c60c" },
  { id: "red", name: "Red", color: "#e81123" },
  { id: "orange", name: "Orange", color: "#ff8c00" },
  { id: "yellow", name: "Yellow", color: "#d4c800" },
  { id: "purple", name: "Purple", color: "#cc00cc" },
  { id: "cyan", name: "Cyan", color: "#00b7c3" },
  { id: "blue", name: "Blue", color: "#1144dd" },
  { id: "trash", name: "Trash", color: "#444444" },
] as const;

export type ColorLabel = (typeof COLOR_LABELS)[number]["id"];

export function labelName(id: string | null): string {
  return COLOR_LABELS.find((l) => l.id === id)?.name ?? "";
}

export async function setRating(
  paths: readonly string[],
  rating: number,
): Promise<void> {
  try {
    await invoke("ratings_set_rating_batch", { paths, rating });
  } catch (err) {
    throw new Error(`Set rating failed: ${String(err)}`);
  }
}

export async function setColorLabel(
  paths: readonly string[],
  label: string | null,
): Promise<void> {
  try {
    await invoke("ratings_set_color_batch", { paths, colorLabel: label });
  } catch (err) {
    throw new Error(`Set color failed: ${String(err)}`);
  }
}

interface WriteOutcome {
  file_path: string;
  ok: boolean;
  error: string | null;
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

// Protection is the XMP Tagged flag; answers the paths written, throwing the
// per-file failures worded for the photographer.
export async function setProtected(
  paths: readonly string[],
  on: boolean,
): Promise<string[]> {
  const verb = on ? "protect" : "unprotect";
  let outcomes: WriteOutcome[];
  try {
    outcomes = await invoke<WriteOutcome[]>("metadata_apply", {
      filePaths: paths,
      fields: [{ tag: "XMP-photomech:Tagged", value: on ? "Yes" : "No", list: false }],
      expandPairs: true,
    });
  } catch (err) {
    throw new Error(`Couldn't ${verb}: ${String(err)}`);
  }
  const failed = (outcomes ?? []).filter((o) => !o.ok);
  if (failed.length === 1)
    throw new Error(
      `Couldn't ${verb} ${baseName(failed[0].file_path)}: ${failed[0].error ?? "unknown error"}`,
    );
  if (failed.length > 1)
    throw new Error(
      `Couldn't ${verb} ${failed.length} files (first: ${baseName(failed[0].file_path)}: ${failed[0].error ?? "unknown error"})`,
    );
  return (outcomes ?? []).map((o) => o.file_path);
}

// Whether an error answer says the command is not in this build, which the
// viewers treat as the feature being absent, never as a broken photo.
export function isMissingCommand(err: unknown): boolean {
  return /^Command \S+ not found$/.test(String(err));
}

// Rotation comes with the photo-edits work: the screen that owns it fills this
// in; until then the viewers say so.
export interface PendingPhotoActions {
  rotate?: (path: string, turn: "left" | "right") => Promise<void>;
}

export const NOT_YET = "This action isn't available in this build yet";
