// The form's last values, boxes, modes and Shotmark choice, kept in local
// storage for the next visit and for the Browse apply shortcut.
import { storageGet, storageSet } from "../core/storage";
import { METADATA_SHOTMARK_KEY } from "../shotmark/choices";
import type { ApplyMode, EditorValues } from "./resolve";

export const SESSION_KEY = "vyn-local.metadata.session";
export const APPLY_KEY = "vyn-local.metadata.apply";
export const MODE_KEY = "vyn-local.metadata.mode";
export const SELECTION_KEY = "vyn-local.browse.currentSelection";

export interface StoredEditor extends EditorValues {
  shotmarkSetId: number | null;
}

function readObject(key: string): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(storageGet(key) ?? "");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function pick<T>(obj: Record<string, unknown>, ok: (v: unknown) => v is T): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [k, v] of Object.entries(obj)) if (ok(v)) out[k] = v;
  return out;
}

const isString = (v: unknown): v is string => typeof v === "string";
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const isMode = (v: unknown): v is ApplyMode => v === "append" || v === "replace";

export function readSetId(text: string | null): number | null {
  if (text === null || text.trim() === "") return null;
  const n = Number(text);
  return Number.isInteger(n) && n > 0 ? n : null;
}

export function loadStoredEditor(): StoredEditor {
  return {
    values: pick(readObject(SESSION_KEY), isString),
    apply: pick(readObject(APPLY_KEY), isBool),
    mode: pick(readObject(MODE_KEY), isMode),
    shotmarkSetId: readSetId(storageGet(METADATA_SHOTMARK_KEY)),
  };
}

export function saveStoredEditor(state: StoredEditor): void {
  storageSet(SESSION_KEY, JSON.stringify(state.values));
  storageSet(APPLY_KEY, JSON.stringify(state.apply));
  storageSet(MODE_KEY, JSON.stringify(state.mode));
  storageSet(METADATA_SHOTMARK_KEY, state.shotmarkSetId === null ? "" : String(state.shotmarkSetId));
}

export function readBrowseSelection(): string[] {
  try {
    const v: unknown = JSON.parse(storageGet(SELECTION_KEY) ?? "");
    return Array.isArray(v) ? v.filter(isString) : [];
  } catch {
    return [];
  }
}
