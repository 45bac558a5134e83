// Frames brought in before: the ingest ledger knows every frame this computer
// landed, and the destination knows its photos by the card name written into
// each copy. Every query here is optional: a failure only narrows the skips.
import { trace } from "../core/traceLog";
import { captureKey } from "./listing";
import type { ScannedFile } from "../photos/scannedFile";

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface ToastPort {
  show(message: string, type: "info" | "success" | "error", options?: { id?: string; durationMs?: number }): void;
  dismiss(id: string): void;
}

interface LedgerAnswer {
  skip?: boolean;
  via_index?: boolean;
  dest_path?: string | null;
}

interface PreservedRow {
  file_path: string;
  preserved_name_lc: string | null;
  capture_at: number | null;
}

export const READ_BATCH = 200;
const PRESERVED_TAG = "XMP-xmpMM:PreservedFileName";

const log = (msg: string) => trace("ingest", msg);

export function framesOf(photos: readonly ScannedFile[]) {
  return photos.map((p) => ({
    name: p.file_name,
    capture_at: p.capture_at,
    size: p.file_size,
    subsec_ms: p.capture_subsec_ms,
  }));
}

export function parentFolder(path: string | null | undefined): string {
  if (!path) return "";
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? "" : path.slice(0, cut);
}

function lastComponent(folder: string): string {
  const parts = folder.split(/[/\\]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : folder;
}

function bump(counts: Map<string, number>, key: string): void {
  counts.set(key, (counts.get(key) ?? 0) + 1);
}

// Folders by count, highest first; ties keep the order first seen.
function ranked(counts: ReadonlyMap<string, number>): [string, number][] {
  return [...counts.entries()]
    .map((e, i) => ({ e, i }))
    .sort((a, b) => b.e[1] - a.e[1] || a.i - b.i)
    .map((x) => x.e);
}

export function whereText(counts: ReadonlyMap<string, number>): string {
  const list = ranked(counts);
  const shown = list.slice(0, 2).map(([folder]) => lastComponent(folder));
  const more = list.length - shown.length;
  return shown.join(", ") + (more > 0 ? ` +${more} more` : "");
}

export interface LedgerHint {
  n: number;
  via: number;
  where: string;
}

export async function ledgerHint(
  invoke: Invoke,
  photos: readonly ScannedFile[],
): Promise<LedgerHint | null> {
  try {
    const answers = await invoke<LedgerAnswer[]>("ingest_ledger_lookup", { frames: framesOf(photos) });
    const ledger = new Set<string>();
    const via = new Set<string>();
    const counts = new Map<string, number>();
    (answers ?? []).forEach((a, i) => {
      const photo = photos[i];
      if (!a?.skip || !photo) return;
      if (a.via_index) via.add(captureKey(photo));
      else {
        ledger.add(captureKey(photo));
        bump(counts, parentFolder(a.dest_path));
      }
    });
    if (ledger.size === 0 && via.size === 0) return null;
    return { n: ledger.size, via: via.size, where: whereText(counts) };
  } catch {
    return null;
  }
}

export function hintFooter(
  hint: LedgerHint,
  override: boolean,
  captures: number,
): { text: string; button: string; title: string } {
  if (override)
    return {
      text: `Ingesting all ${captures.toLocaleString()} ${captures === 1 ? "photo" : "photos"} again, including ${(hint.n + hint.via).toLocaleString()} already ingested`,
      button: "Skip them",
      title: "Go back to skipping the frames already ingested",
    };
  const parts: string[] = [];
  if (hint.n > 0) parts.push(`${hint.n.toLocaleString()} already ingested (to ${hint.where})`);
  if (hint.via > 0) parts.push(`${hint.via.toLocaleString()} skipped via earlier index`);
  return {
    text: parts.join(" · "),
    button: "Ingest them again",
    title: "Copy these frames again, for this card only",
  };
}

// The photos a start would copy: the listed captures less the frames the
// ledger hint says are skipped, while skipping is in force.
export function capturesToCopy(captures: number, hint: LedgerHint | null, skipping: boolean): number {
  if (!skipping || !hint) return captures;
  return Math.max(0, captures - hint.n - hint.via);
}

export function conflictText(taken: number, total: number, skipping: boolean): string {
  return skipping
    ? `${taken.toLocaleString()} of ${total.toLocaleString()} already at the destination — those are skipped`
    : `${taken.toLocaleString()} of ${total.toLocaleString()} names already exist — those copy with a letter suffix (…A, …B)`;
}

export interface IdentityResult {
  identity: Set<number>;
  identityFolders: Map<string, number>;
  // The destination holds frames it can recognise.
  recognisable: boolean;
  // What the destination listing saw, by path: the test for a taken name.
  listed: Map<string, { size: number; captureAt: number | null }>;
}

export interface DetectionInput {
  invoke: Invoke;
  toast: ToastPort;
  toastId: string;
  photos: readonly ScannedFile[];
  targetNames: readonly string[];
  dest: string;
  // One per capture's planned sub-folder ("" for none); empty without a plan.
  subfolders: readonly string[];
  // Existing sequence-numbered folders the folder numbering found.
  numberedFolders: readonly string[];
  conflicts: readonly number[];
}

function destRootOf(dest: string): string {
  return dest.length > 1 ? dest.replace(/\/+$/, "") : dest;
}

export async function identityCheck(
  input: DetectionInput,
  ledgerSkips: ReadonlySet<number>,
): Promise<IdentityResult> {
  const { invoke, toast, toastId, photos } = input;
  const result: IdentityResult = {
    identity: new Set(),
    identityFolders: new Map(),
    recognisable: false,
    listed: new Map(),
  };
  let anyRecorded = false;
  try {
    const root = destRootOf(input.dest);
    const folders: string[] = [];
    const addFolder = (f: string) => {
      if (!folders.includes(f)) folders.push(f);
    };
    if (input.subfolders.length === 0) addFolder(root);
    for (const sub of input.subfolders) addFolder(sub ? `${root}/${sub}` : root);
    for (const f of input.numberedFolders) addFolder(f);

    const sweep = new Map<string, string>();
    try {
      const rows = await invoke<PreservedRow[]>("index_preserved_names", { folder: root, recursive: true });
      for (const r of rows ?? [])
        if (r.preserved_name_lc && r.capture_at !== null && r.capture_at !== undefined)
          sweep.set(`${r.preserved_name_lc}|${r.capture_at}`, r.file_path);
      log(`identity root sweep: ${sweep.size} known frame(s) under ${root}`);
    } catch (err) {
      log(`identity root sweep unavailable: ${String(err)}`);
    }

    const listedPhotos: ScannedFile[] = [];
    for (const folder of folders) {
      try {
        const list = await invoke<ScannedFile[]>("browse_list_photos", { folder, recursive: false });
        listedPhotos.push(...(list ?? []));
      } catch {
        // a folder that is not there yet holds nothing to recognise
      }
    }
    for (const p of listedPhotos)
      result.listed.set(p.file_path, { size: p.file_size, captureAt: p.capture_at ?? null });

    const byName = new Map<string, Set<number>>();
    const withoutTime = new Set<string>();
    const record = (name: string, captureAt: number | null) => {
      anyRecorded = true;
      if (captureAt === null) withoutTime.add(name);
      else {
        const set = byName.get(name) ?? new Set<number>();
        set.add(captureAt);
        byName.set(name, set);
      }
    };

    if (listedPhotos.length > 0) {
      let toRead: ScannedFile[] = [];
      try {
        const known = new Map<string, PreservedRow>();
        for (const folder of folders) {
          const rows = await invoke<PreservedRow[]>("index_preserved_names", { folder });
          for (const r of rows ?? []) known.set(r.file_path, r);
        }
        let fromIndex = 0;
        for (const p of listedPhotos) {
          const row = known.get(p.file_path);
          if (!row || row.preserved_name_lc === null || row.preserved_name_lc === undefined) toRead.push(p);
          else if (row.preserved_name_lc !== "") {
            fromIndex++;
            record(row.preserved_name_lc, row.capture_at ?? p.capture_at ?? null);
          }
        }
        log(`identity ledger: ${fromIndex} of ${listedPhotos.length} from index, ${toRead.length} to read`);
      } catch (err) {
        log(`identity ledger unavailable: ${String(err)}`);
        toRead = [...listedPhotos];
      }

      if (toRead.length > 0) {
        const k = toRead.length;
        toast.show(`Checking ${k.toLocaleString()} photo${k === 1 ? "" : "s"} already at the destination…`, "info", {
          id: toastId,
          durationMs: 600_000,
        });
        const backfill: { file_path: string; preserved_name_lc: string }[] = [];
        for (let i = 0; i < k; i += READ_BATCH) {
          const batch = toRead.slice(i, i + READ_BATCH);
          const records = await invoke<{ file_path: string; tags?: Record<string, unknown> }[]>(
            "metadata_read_for_photos",
            { filePaths: batch.map((p) => p.file_path), tags: [PRESERVED_TAG] },
          );
          const values = new Map((records ?? []).map((r) => [r.file_path, r.tags?.[PRESERVED_TAG]]));
          for (const p of batch) {
            const raw = values.get(p.file_path);
            const value = typeof raw === "string" ? raw.trim().toLowerCase() : "";
            if (value) record(value, p.capture_at ?? null);
            backfill.push({ file_path: p.file_path, preserved_name_lc: value });
          }
          toast.show(`Checking the destination — ${Math.min(i + READ_BATCH, k).toLocaleString()} / ${k.toLocaleString()}`, "info", {
            id: toastId,
            durationMs: 600_000,
          });
        }
        if (backfill.length > 0)
          void invoke("index_set_preserved_names", { rows: backfill }).catch((err) =>
            log(`identity ledger backfill failed: ${String(err)}`),
          );
      }
    }

    const candidates = new Map<number, string>();
    photos.forEach((p, i) => {
      const name = p.file_name.toLowerCase();
      const times = byName.get(name);
      const capture = p.capture_at ?? null;
      if (withoutTime.has(name) || (times && (capture === null || times.has(capture)))) {
        result.identity.add(i);
        return;
      }
      if (capture !== null) {
        const path = sweep.get(`${name}|${capture}`);
        if (path) candidates.set(i, path);
      }
    });

    if (candidates.size > 0) {
      try {
        const present = new Set(
          await invoke<string[]>("index_verify_paths", { paths: [...new Set(candidates.values())] }),
        );
        let stale = 0;
        for (const [i, path] of candidates) {
          if (present.has(path)) {
            result.identity.add(i);
            if (!ledgerSkips.has(i)) bump(result.identityFolders, parentFolder(path));
          } else stale++;
        }
        if (stale > 0) log(`identity root sweep: ${stale} stale index row(s) ignored and pruned`);
      } catch (err) {
        log(`identity verify failed, not skipping: ${String(err)}`);
      }
    }
    result.recognisable = anyRecorded || result.identity.size > 0;
  } catch {
    console.warn("ingest: identity skip check failed");
    result.recognisable = false;
  }
  return result;
}

export interface Detection {
  skip: Set<number>;
  ledger: Set<number>;
  via: Set<number>;
  ledgerFolders: Map<string, number>;
  identity: IdentityResult;
}

// Runs with skipping in force: which photos to leave on the card.
export async function detectReingest(input: DetectionInput): Promise<Detection> {
  const { invoke, photos } = input;
  const ledger = new Set<number>();
  const via = new Set<number>();
  const ledgerFolders = new Map<string, number>();
  try {
    const answers = await invoke<LedgerAnswer[]>("ingest_ledger_lookup", { frames: framesOf(photos) });
    (answers ?? []).forEach((a, i) => {
      if (!a?.skip || i >= photos.length) return;
      ledger.add(i);
      if (a.via_index) via.add(i);
      else bump(ledgerFolders, parentFolder(a.dest_path));
    });
    log(
      `ledger: ${ledger.size} of ${photos.length} frame(s) already ingested` +
        (via.size > 0 ? ` (${via.size} via earlier index)` : ""),
    );
  } catch (err) {
    log(`ledger lookup unavailable: ${String(err)}`);
  }
  const identity = await identityCheck(input, ledger);
  const skip = new Set<number>([...identity.identity, ...ledger]);
  if (!identity.recognisable) {
    // Without preserved names a taken name is the same photo only when the
    // file there has this one's size and capture time; anything else is a
    // different photo and copies under a suffixed name.
    const root = destRootOf(input.dest);
    for (const i of input.conflicts) {
      const photo = photos[i];
      const there = identity.listed.get(`${root}/${input.targetNames[i]}`);
      if (photo && there && there.size === photo.file_size && there.captureAt === (photo.capture_at ?? null))
        skip.add(i);
    }
  }
  return { skip, ledger, via, ledgerFolders, identity };
}

export function nothingNewText(captures: number, viaLedger: boolean): string {
  if (viaLedger)
    return captures === 1
      ? "Nothing new to copy — that photo was already ingested"
      : `Nothing new to copy — all ${captures.toLocaleString()} photos were already ingested`;
  return captures === 1
    ? "Nothing new to copy — that photo is already at the destination"
    : `Nothing new to copy — all ${captures.toLocaleString()} photos are already at the destination`;
}

// What the completion message says about the skipped frames.
export interface SkipSummary {
  ledgerFolders: Map<string, number>;
  identityFolders: Map<string, number>;
  via: number;
}

function folderList(counts: ReadonlyMap<string, number>): string {
  const list = ranked(counts);
  const shown = list.slice(0, 2).map(([folder, n]) => `${n} in "${lastComponent(folder)}"`);
  const more = list.length - shown.length;
  return shown.join(", ") + (more > 0 ? `, +${more} more folder${more === 1 ? "" : "s"}` : "");
}

export function skipSummaryText(summary: SkipSummary, skipped: number): string {
  const sum = (m: ReadonlyMap<string, number>) => [...m.values()].reduce((a, b) => a + b, 0);
  const l = sum(summary.ledgerFolders);
  const x = sum(summary.identityFolders);
  const v = summary.via;
  if (l === 0 && x === 0 && v === 0) return "(already there)";
  const parts: string[] = [];
  if (l > 0) parts.push(`already ingested: ${folderList(summary.ledgerFolders)}`);
  if (x > 0)
    parts.push(`${l > 0 ? "also " : "already ingested under this destination: "}${folderList(summary.identityFolders)}`);
  if (v > 0) parts.push(`${v} skipped via earlier index`);
  const rest = skipped - x - l - v;
  if (rest > 0) parts.push(`${rest} already there`);
  return `(${parts.join("; ")} — uncheck "Skip photos already ingested" or press "Ingest them again" to copy them anyway)`;
}
