// The ingest dialog's choices that outlive it, in local storage.
import { storageGet, storageGetJson, storageSet } from "../core/storage";
import type { FileKinds } from "./listing";

export const KEYS = {
  source: "vyn-local.browse.ingestSource",
  recursive: "vyn-local.browse.ingestRecursive",
  customFolders: "vyn-local.browse.ingestCustomFolders",
  incremental: "vyn-local.browse.ingestIncremental",
  fileKinds: "vyn-local.browse.ingestFileKinds",
  protectedFirst: "vyn-local.browse.ingestProtectedFirst",
  eject: "vyn-local.browse.ingestEject",
  openDest: "vyn-local.browse.ingestOpenDest",
} as const;

export interface IngestOptions {
  recursive: boolean;
  incremental: boolean;
  fileKinds: FileKinds;
  protectedFirst: boolean;
  eject: boolean;
  openDest: boolean;
}

export function loadOptions(): IngestOptions {
  const kinds = storageGet(KEYS.fileKinds);
  return {
    recursive: storageGet(KEYS.recursive) !== "false",
    incremental: storageGet(KEYS.incremental) !== "false",
    fileKinds: kinds === "direct" || kinds === "raw" ? kinds : "both",
    protectedFirst: storageGet(KEYS.protectedFirst) === "true",
    eject: storageGet(KEYS.eject) === "true",
    openDest: storageGet(KEYS.openDest) !== "false",
  };
}

export function saveOption<K extends keyof IngestOptions>(key: K, value: IngestOptions[K]): void {
  storageSet(KEYS[key], String(value));
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string" && v !== "") : [];
}

// An older single path is read as one entry.
export function loadSelectedSources(): string[] {
  const text = storageGet(KEYS.source);
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === "string" ? (parsed ? [parsed] : []) : stringList(parsed);
  } catch {
    return text ? [text] : [];
  }
}

export function saveSelectedSources(paths: readonly string[]): void {
  storageSet(KEYS.source, JSON.stringify(paths));
}

export function loadCustomFolders(): string[] {
  return stringList(storageGetJson(KEYS.customFolders));
}

export function saveCustomFolders(paths: readonly string[]): void {
  storageSet(KEYS.customFolders, JSON.stringify(paths));
}

export function settingOn(value: unknown, fallback: boolean): boolean {
  if (value === "true" || value === "1" || value === "on" || value === true) return true;
  if (value === "false" || value === "0" || value === "off" || value === false) return false;
  return fallback;
}
