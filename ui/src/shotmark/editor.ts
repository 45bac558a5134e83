// The set editor's rules: the "Identify by" presets, step names, pasted and
// imported rows merged into a step, and the checks and records of a save.
import {
  CARD_FOLDER_TAG,
  SHOTMARK_COLUMNS,
  buildIndex,
  type LoadedSet,
  type ShotmarkColumn,
  type ShotmarkKey,
  type ShotmarkSource,
  type ShotmarkTransform,
} from "./matching";

export interface Preset {
  id: string;
  label: string;
  source: ShotmarkSource;
  tag: string;
  transform: ShotmarkTransform;
  hint: string;
}

export const PRESETS: Preset[] = [
  { id: "serial", label: "Camera body serial", source: "exif", tag: "ExifIFD:SerialNumber", transform: "exact", hint: "Identifies the camera, so it identifies the photographer holding it." },
  { id: "model", label: "Camera model", source: "exif", tag: "IFD0:Model", transform: "exact", hint: "e.g. Canon EOS R3. Matches every body of that model." },
  { id: "make", label: "Camera make", source: "exif", tag: "IFD0:Make", transform: "exact", hint: "e.g. Canon, Nikon, Sony." },
  { id: "lens", label: "Lens model", source: "exif", tag: "ExifIFD:LensModel", transform: "exact", hint: "e.g. EF400mm f/2.8L IS III USM." },
  {
    id: "folder_prefix",
    label: "Folder prefix",
    source: "folder",
    tag: "",
    transform: "prefix",
    hint: 'Text before the first space or underscore in the folder name — "101 Baseball" and "101_baseball" both match 101.',
  },
  {
    id: "card_folder",
    label: "Card folder (from the memory card)",
    source: "exif",
    tag: CARD_FOLDER_TAG,
    transform: "exact",
    hint: 'The DCIM folder the frame was copied OUT of — "103EOS_D". Canon lets you name card folders, so pregame can go to one folder and the match to another, and each frame identifies itself. Recorded at ingest, because no camera writes it and the card is gone afterwards. Only photos ingested by Lumora from 1.0.120 on carry it.',
  },
  {
    id: "card_folder_contains",
    label: "Card folder contains",
    source: "exif",
    tag: CARD_FOLDER_TAG,
    transform: "contains",
    hint: 'Column A matches if it appears ANYWHERE in the card folder name. Cameras roll the folder (101EOS_B, then 102EOS_B) and the suffix differs by body, so put just "101" in column A to match every folder carrying it, or "EOS_B" to match one body whatever the number. The longest matching row wins, so "101EOS_B" beats "101". Same card-folder tag as above: recorded at ingest, 1.0.120 on.',
  },
  {
    id: "folder_contains",
    label: "Folder name contains",
    source: "folder",
    tag: "",
    transform: "contains",
    hint: 'Column A matches if it appears ANYWHERE in the folder name — put "103EOS_B" in column A and "26-0909 Riverdale vs Westfield 103EOS_B" hits it. Use this when the part that identifies the photo sits at the end of the folder, where a prefix can\'t reach it. The longest matching row wins, so "103EOS_B" beats "103EOS".',
  },
  { id: "folder_name", label: "Folder name (exact)", source: "folder", tag: "", transform: "exact", hint: "The whole folder name must match column A." },
  {
    id: "original_prefix",
    label: "Original filename prefix",
    source: "original_filename",
    tag: "",
    transform: "prefix",
    hint: "The prefix the CAMERA gave the file, before ingest renamed it — set camera 1 to AS1 and camera 2 to AS2 and each body identifies its own photographer. Survives renaming; easier to hand an editor than a serial number.",
  },
  {
    id: "filename_prefix",
    label: "Filename prefix (current name)",
    source: "filename",
    tag: "",
    transform: "prefix",
    hint: "Text before the first space or underscore in the file's CURRENT name — after any ingest rename.",
  },
];

export function presetOf(key: ShotmarkKey): Preset {
  return PRESETS.find((p) => p.source === key.source && p.transform === key.transform && p.tag === (key.tag ?? "")) ?? PRESETS[0]!;
}

// A preset rewrites where a step looks; the columns it fills stay.
export function applyPreset(key: ShotmarkKey, preset: Preset): ShotmarkKey {
  const next: ShotmarkKey = { ...key, source: preset.source, transform: preset.transform, tag: preset.tag };
  return next;
}

export function stepName(key: ShotmarkKey): string {
  if (key.label) return key.label;
  const suffix = key.transform === "prefix" ? " prefix" : key.transform === "contains" ? " contains" : "";
  switch (key.source) {
    case "exif":
      if (key.tag === CARD_FOLDER_TAG) return "Card folder" + suffix;
      return key.tag ? key.tag + suffix : "EXIF tag";
    case "folder":
      return "Folder name" + suffix;
    case "original_filename":
      return "Original filename" + suffix;
    case "filename":
      return "Filename" + suffix;
  }
}

export const matchPlaceholder = (key: ShotmarkKey) => (key.source === "folder" ? "101" : "023021000537");

export interface EditorRow {
  step: number;
  match: string;
  cols: [string, string, string, string, string];
}

export interface EditorState {
  name: string;
  columnCount: number;
  labels: [string, string, string, string, string];
  steps: ShotmarkKey[];
  rows: EditorRow[];
}

export const emptyRow = (step: number): EditorRow => ({ step, match: "", cols: ["", "", "", "", ""] });

export function newEditorState(): EditorState {
  return {
    name: "",
    columnCount: 2,
    labels: ["", "", "", "", ""],
    steps: [{ ...applyPreset({ source: "exif", tag: "", transform: "exact", fills: [] }, PRESETS[0]!), fills: ["col_b"] }],
    rows: [emptyRow(0), emptyRow(0)],
  };
}

export const editorChanged = (s: EditorState) =>
  s.name.trim() !== "" || s.rows.some((r) => r.match.trim() !== "" || r.cols.some((c) => c.trim() !== ""));

export function shownColumns(count: number): ShotmarkColumn[] {
  return SHOTMARK_COLUMNS.slice(0, Math.max(1, Math.min(5, count - 1)));
}

// Ticked columns stay in the step's column order.
export function toggleFill(key: ShotmarkKey, col: ShotmarkColumn): ShotmarkKey {
  const has = key.fills.includes(col);
  const fills = SHOTMARK_COLUMNS.filter((c) => (c === col ? !has : key.fills.includes(c)));
  return { ...key, fills };
}

export function moveStep(s: EditorState, index: number, by: -1 | 1): EditorState {
  const other = index + by;
  if (other < 0 || other >= s.steps.length) return s;
  const steps = [...s.steps];
  [steps[index], steps[other]] = [steps[other]!, steps[index]!];
  const rows = s.rows.map((r) => (r.step === index ? { ...r, step: other } : r.step === other ? { ...r, step: index } : r));
  return { ...s, steps, rows };
}

export function removeStep(s: EditorState, index: number): EditorState {
  return {
    ...s,
    steps: s.steps.filter((_, i) => i !== index),
    rows: s.rows.filter((r) => r.step !== index).map((r) => (r.step > index ? { ...r, step: r.step - 1 } : r)),
  };
}

// Lines split at TABs when the line has one, else at commas; no quote handling.
export function parsePasted(text: string): { match: string; cols: string[] }[] {
  return text
    .split("\n")
    .map((l) => l.replace(/\r$/, ""))
    .filter((l) => l.trim() !== "")
    .map((l) => {
      const cells = (l.includes("\t") ? l.split("\t") : l.split(",")).map((c) => c.trim());
      return { match: cells[0] ?? "", cols: cells.slice(1, 6) };
    });
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function addRowsToStep(
  s: EditorState,
  step: number,
  incoming: { match: string; cols: string[] }[],
): { state: EditorState; message: string; ok: boolean } {
  const clean = incoming
    .map((r) => ({
      match: (r.match ?? "").trim(),
      cols: [0, 1, 2, 3, 4].map((i) => (r.cols[i] ?? "").trim()) as EditorRow["cols"],
    }))
    .filter((r) => r.match !== "");
  if (clean.length === 0) return { state: s, message: "No rows found — expected the match value in column A", ok: false };
  const kept = s.rows.filter((r) => r.step !== step || r.match.trim() !== "" || r.cols.some((c) => c.trim() !== ""));
  const seen = new Set(kept.filter((r) => r.step === step).map((r) => r.match.trim().toLowerCase()));
  const fresh: EditorRow[] = [];
  let duplicates = 0;
  for (const r of clean) {
    const k = r.match.toLowerCase();
    if (seen.has(k)) {
      duplicates++;
      continue;
    }
    seen.add(k);
    fresh.push({ step, match: r.match, cols: r.cols });
  }
  if (fresh.length === 0) return { state: s, message: "All imported values are already in this step", ok: false };
  const rightmost = Math.max(0, ...fresh.map((r) => r.cols.reduce((m, c, i) => (c !== "" ? i + 1 : m), 0)));
  const columnCount = Math.min(6, Math.max(s.columnCount, 2, rightmost + 1));
  let message = `Imported ${plural(fresh.length, "row")}`;
  if (duplicates > 0) message += ` (${plural(duplicates, "duplicate")} skipped)`;
  // New rows go after the step's last row so that each step's rows stay together.
  const lastOfStep = kept.reduce((at, r, i) => (r.step === step ? i : at), -1);
  const rows =
    lastOfStep < 0
      ? [...kept, ...fresh, emptyRow(step)]
      : [...kept.slice(0, lastOfStep + 1), ...fresh, emptyRow(step), ...kept.slice(lastOfStep + 1)];
  return { state: { ...s, columnCount, rows }, message, ok: true };
}

export function saveProblem(s: EditorState): string | null {
  if (s.name.trim() === "") return "Give the Shotmark set a name";
  if (s.steps.length === 0) return "Add at least one way to identify the photo";
  const bad = s.steps.findIndex((k) => k.fills.length === 0);
  if (bad >= 0) return `Step ${bad + 1} (${stepName(s.steps[bad]!)}) doesn't fill any column — tick at least one`;
  for (let step = 0; step < s.steps.length; step++) {
    const seen = new Set<string>();
    for (const r of s.rows) {
      if (r.step !== step) continue;
      const m = r.match.trim();
      if (m === "") continue;
      if (seen.has(m.toLowerCase()))
        return `"${m}" appears twice under ${stepName(s.steps[step]!)} — match values must be unique within a step`;
      seen.add(m.toLowerCase());
    }
  }
  return null;
}

export function keysJson(steps: ShotmarkKey[]): string {
  return JSON.stringify(
    steps.map((k) => {
      const out: Record<string, unknown> = { source: k.source };
      if (k.tag) out.tag = k.tag;
      out.transform = k.transform;
      out.fills = k.fills;
      if (k.label) out.label = k.label;
      return out;
    }),
  );
}

export function labelsJson(labels: string[]): string {
  const out: Record<string, string> = {};
  SHOTMARK_COLUMNS.forEach((c, i) => {
    const l = (labels[i] ?? "").trim();
    if (l) out[c] = l;
  });
  return JSON.stringify(out);
}

// Columns past the set's count are sent as null, whatever they hold.
export function rowRecords(s: EditorState) {
  return s.rows
    .filter((r) => r.match.trim() !== "")
    .map((r, sort_index) => {
      const rec: Record<string, unknown> = { key_index: r.step, match_value: r.match.trim() };
      SHOTMARK_COLUMNS.forEach((c, i) => {
        const v = r.cols[i] ?? "";
        rec[c] = i + 2 <= s.columnCount && v !== "" ? v : null;
      });
      rec.sort_index = sort_index;
      return rec;
    });
}

// The editor's current state as a loaded set, for the Test panel.
export function editorAsSet(s: EditorState, id = 0): LoadedSet {
  const labels: LoadedSet["labels"] = {};
  SHOTMARK_COLUMNS.forEach((c, i) => {
    const l = (s.labels[i] ?? "").trim();
    if (l) labels[c] = l;
  });
  const rows = s.rows
    .filter((r) => r.match.trim() !== "")
    .map((r) => {
      const col = (i: number) => (i + 2 <= s.columnCount ? r.cols[i] : null);
      return { key_index: r.step, match_value: r.match, col_b: col(0), col_c: col(1), col_d: col(2), col_e: col(3), col_f: col(4) };
    });
  return { set: { id, name: s.name.trim() }, keys: s.steps, labels, index: buildIndex(s.steps.length, rows) };
}
