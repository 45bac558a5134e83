// Requests from other screens to open the form on a folder's or the default
// XMP template: honoured once, within a minute of being written.
import { storageGet, storageRemove } from "../core/storage";
import { DEFAULT_EDIT_REQUEST_KEY } from "./defaultXmpTemplate";

export const FOLDER_EDIT_REQUEST_KEY = "vyn-local.metadata.folderEditRequest";
export const REQUEST_MAX_AGE_MS = 60_000;

export type EditTarget =
  | { kind: "folder"; folder: string; template: Record<string, string> }
  | { kind: "default"; template: Record<string, string> };

function templateOf(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (v && typeof v === "object" && !Array.isArray(v)) {
    for (const [k, t] of Object.entries(v as Record<string, unknown>)) if (typeof t === "string") out[k] = t;
  }
  return out;
}

function take(key: string, now: number): Record<string, unknown> | null {
  const text = storageGet(key);
  if (text === null) return null;
  storageRemove(key);
  try {
    const v: unknown = JSON.parse(text);
    if (!v || typeof v !== "object") return null;
    const r = v as Record<string, unknown>;
    const ts = Number(r.ts);
    if (!Number.isFinite(ts) || now - ts > REQUEST_MAX_AGE_MS || ts > now + REQUEST_MAX_AGE_MS) return null;
    return r;
  } catch {
    return null;
  }
}

// Both keys are always removed; a folder request wins when both are fresh.
export function takeEditRequest(now: number = Date.now()): EditTarget | null {
  const folder = take(FOLDER_EDIT_REQUEST_KEY, now);
  const def = take(DEFAULT_EDIT_REQUEST_KEY, now);
  if (folder && typeof folder.folder === "string" && folder.folder !== "") {
    return { kind: "folder", folder: folder.folder, template: templateOf(folder.template) };
  }
  if (def) return { kind: "default", template: templateOf(def.template) };
  return null;
}
