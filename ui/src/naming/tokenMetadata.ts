// Reading the file values that metadata tokens of a naming pattern need.
import { trace } from "../core/traceLog";
import { isRawName } from "../photos/scannedFile";
import {
  ALL_TOKEN_TAGS,
  ORIGINAL_FILE_TAGS,
  SUB_SECOND_TOKENS,
  metadataTokensOf,
  personsSettingsFrom,
  type PersonsSettings,
} from "./pattern";

export type Invoke = <T = unknown>(
  name: string,
  args?: Record<string, unknown>,
) => Promise<T>;

export const TOKEN_READ_CHUNK = 200;

export type MetaByPath = Map<string, Record<string, string>>;

interface ReadRecord {
  file_path: string;
  tags: Record<string, unknown>;
}

// Set when the pattern, the photos or the dialog change under a running read.
export interface ReadTicket {
  abandoned: boolean;
}

export interface TokenReadPhoto {
  file_path: string;
  file_name: string;
  capture_at: number | null;
}

// The representatives a pattern needs read: none without metadata tokens,
// only those without capture time when sub-second tokens are all it has.
export function photosToRead<T extends TokenReadPhoto>(
  pattern: string,
  representatives: readonly T[],
): T[] {
  const tokens = metadataTokensOf(pattern);
  if (tokens.length === 0) return [];
  if (tokens.every((t) => SUB_SECOND_TOKENS.has(t)))
    return representatives.filter((p) => p.capture_at == null);
  return [...representatives];
}

const text = (v: unknown) => (v == null ? "" : String(v));

function chunks<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// Reads in chunks, calling onChunk after each so a preview can refresh; the
// RAW originals are read again for camera facts, non-blank values winning.
// Answers null when abandoned.
export async function readTokenMetadata(
  invoke: Invoke,
  photos: readonly TokenReadPhoto[],
  ticket: ReadTicket,
  onChunk?: (values: MetaByPath) => void,
  category = "rename",
  extraTags: readonly string[] = [],
): Promise<MetaByPath | null> {
  const values: MetaByPath = new Map();
  for (const chunk of chunks(photos, TOKEN_READ_CHUNK)) {
    try {
      const records = await invoke<ReadRecord[]>("metadata_read_for_photos", {
        filePaths: chunk.map((p) => p.file_path),
        tags: [...ALL_TOKEN_TAGS, ...extraTags],
      });
      if (ticket.abandoned) return null;
      for (const r of records ?? []) {
        const tags: Record<string, string> = {};
        for (const [k, v] of Object.entries(r.tags ?? {})) tags[k] = text(v);
        values.set(r.file_path, tags);
      }
    } catch (err) {
      if (ticket.abandoned) return null;
      trace(category, `metadata token read failed: ${String(err)}`);
    }
    onChunk?.(values);
  }
  const raws = photos.filter((p) => isRawName(p.file_name));
  for (const chunk of chunks(raws, TOKEN_READ_CHUNK)) {
    try {
      const records = await invoke<ReadRecord[]>("metadata_read_for_photos", {
        filePaths: chunk.map((p) => p.file_path),
        tags: [...ORIGINAL_FILE_TAGS, ...extraTags],
        fromOriginal: true,
      });
      if (ticket.abandoned) return null;
      for (const r of records ?? []) {
        const tags = { ...(values.get(r.file_path) ?? {}) };
        for (const [k, v] of Object.entries(r.tags ?? {}))
          if (text(v).trim() !== "") tags[k] = text(v);
        values.set(r.file_path, tags);
      }
    } catch {
      // The sidecar values stand.
      if (ticket.abandoned) return null;
    }
    onChunk?.(values);
  }
  return values;
}

export async function loadPersonsSettings(
  invoke: Invoke,
): Promise<PersonsSettings> {
  const get = (key: string) =>
    invoke<string | null>("settings_get", { key }).catch(() => null);
  const [nameSep, personSep, max] = await Promise.all([
    get("rename_persons_name_sep"),
    get("rename_persons_person_sep"),
    get("rename_persons_max"),
  ]);
  return personsSettingsFrom({ nameSep, personSep, max });
}
