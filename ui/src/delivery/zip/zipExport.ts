// The ZIP export's rules: remembered choices, the archive's proposed name,
// when the quality slider counts, and the texts of the task and its result.
import { storageGet, storageSet } from "../../core/storage";

const K = "vyn-local.zip.";

export const ZIP_LONG_EDGES: [string, number][] = [
  ["Original", 0],
  ["800 px", 800],
  ["1200 px", 1200],
  ["1600 px", 1600],
  ["2000 px (web)", 2000],
  ["2400 px", 2400],
  ["3200 px", 3200],
];
export const CUSTOM_EDGE = -1;
export type Sharpen = "off" | "low" | "standard" | "high";

export interface ZipChoices {
  longEdge: number; // a listed value or CUSTOM_EDGE
  customLongEdge: string;
  dontEnlarge: boolean;
  quality: number;
  maxFileSizeKb: string;
  embedMetadata: boolean;
  watermarkPresetId: number | null;
  sharpen: Sharpen;
}

function flag(key: string, fallback: boolean): boolean {
  const v = storageGet(K + key);
  return v === null ? fallback : v !== "false";
}

export function readZipChoices(): ZipChoices {
  const edgeText = storageGet(K + "lastLongEdge");
  const edgeNumber = Number(edgeText);
  const longEdge =
    edgeText === "custom"
      ? CUSTOM_EDGE
      : ZIP_LONG_EDGES.some(([, e]) => e === edgeNumber)
        ? edgeNumber
        : 0;
  const q = Number.parseInt(storageGet(K + "lastQuality") ?? "", 10);
  const mark = storageGet(K + "lastWatermarkPresetId");
  const markId = mark ? Number(mark) : NaN;
  const sharpen = storageGet(K + "lastSharpen");
  return {
    longEdge,
    customLongEdge: storageGet(K + "lastCustomLongEdge") ?? "",
    dontEnlarge: flag("lastDontEnlarge", true),
    quality: Number.isFinite(q) ? Math.min(100, Math.max(60, q)) : 92,
    maxFileSizeKb: storageGet(K + "lastMaxFileSizeKb") ?? "",
    embedMetadata: flag("lastEmbedMetadata", true),
    watermarkPresetId: Number.isInteger(markId) && markId > 0 ? markId : null,
    sharpen: sharpen === "low" || sharpen === "standard" || sharpen === "high" ? sharpen : "off",
  };
}

export function storeZipChoices(c: ZipChoices): void {
  storageSet(K + "lastLongEdge", c.longEdge === CUSTOM_EDGE ? "custom" : String(c.longEdge));
  storageSet(K + "lastCustomLongEdge", c.customLongEdge);
  storageSet(K + "lastDontEnlarge", String(c.dontEnlarge));
  storageSet(K + "lastQuality", String(c.quality));
  storageSet(K + "lastMaxFileSizeKb", c.maxFileSizeKb);
  storageSet(K + "lastEmbedMetadata", String(c.embedMetadata));
  storageSet(K + "lastWatermarkPresetId", c.watermarkPresetId === null ? "" : String(c.watermarkPresetId));
  storageSet(K + "lastSharpen", c.sharpen);
}

const positive = (text: string): number => (/^\s*[1-9][0-9]*\s*$/.test(text) ? Number(text.trim()) : 0);

// The long edge sent: a listed value, or a positive number typed in (else 0).
export function zipLongEdge(c: ZipChoices): number {
  return c.longEdge === CUSTOM_EDGE ? positive(c.customLongEdge) : c.longEdge;
}

export function zipSizeCap(c: ZipChoices): number {
  return positive(c.maxFileSizeKb);
}

// Whether every photo is rendered, so that the quality reaches each one. A
// saved edit renders only its own photo: the untouched ones go in as they are.
export function qualityApplies(c: ZipChoices): boolean {
  return (
    zipLongEdge(c) > 0 || zipSizeCap(c) > 0 || c.watermarkPresetId !== null || c.sharpen !== "off"
  );
}

// The slider counts when anything is rendered: every photo, or the edited ones.
export function qualitySliderOn(c: ZipChoices, anyEdited: boolean): boolean {
  return qualityApplies(c) || anyEdited;
}

export function zipArguments(files: string[], outputPath: string, c: ZipChoices, anyEdited: boolean) {
  const args: Record<string, unknown> = {
    filePaths: files,
    outputPath,
    embedMetadata: c.embedMetadata,
    maxLongEdge: zipLongEdge(c),
    dontEnlarge: c.dontEnlarge,
    jpegQuality: qualitySliderOn(c, anyEdited) ? c.quality : 0,
    maxFileSizeKb: zipSizeCap(c),
    sharpen: c.sharpen,
  };
  if (c.watermarkPresetId !== null) args.watermarkPresetId = c.watermarkPresetId;
  return args;
}

const two = (n: number) => String(n).padStart(2, "0");

// "{folder}_{YYYY-MM-DD_HHMMSS}.zip" in local time.
export function zipDefaultName(folder: string | null | undefined, now: Date): string {
  const parts = (folder ?? "").split(/[\\/]/).filter((p) => p !== "");
  let base = (parts[parts.length - 1] ?? "").trim();
  if (base === "") base = "delivery";
  base = base.replace(/[\\/:*?"<>|]/g, "-");
  base = Array.from(base).slice(0, 80).join("");
  const stamp =
    `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}_` +
    `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `${base}_${stamp}.zip`;
}

const files = (n: number) => `${n} file${n === 1 ? "" : "s"}`;

export function zipTaskName(n: number): string {
  return `Export ZIP · ${files(n)}`;
}

export interface ZipExportResult {
  status: "success" | "partial" | "failed";
  success_count: number;
  failure_count: number;
  total_bytes: number;
  outcomes: { source_path: string; bytes: number; ok: boolean; error: string | null }[];
  output_path: string;
}

export function zipResultNotice(
  r: ZipExportResult,
  sent: number,
): { text: string; type: "success" | "info" | "error" } {
  if (r.status === "success") return { text: `ZIP saved · ${files(sent)}`, type: "success" };
  if (r.status === "partial")
    return { text: `Partial · ${r.success_count} ok, ${r.failure_count} failed`, type: "info" };
  return { text: `All ${r.failure_count} files failed`, type: "error" };
}

export interface ZipRunEnv {
  invoke: <T>(name: string, args: Record<string, unknown>) => Promise<T>;
  tasks: {
    startTask: (name: string) => string;
    finishTask: (id: string) => void;
    failTask: (id: string, error: string) => void;
    updateTask: (id: string, fields: { name?: string; detail?: string }) => void;
  };
  toast: (text: string, type: "success" | "info" | "error") => void;
  busy: (running: boolean) => void;
}

// One export as a background task; the result or the error is told once.
export async function runZipExport(
  files: string[],
  outputPath: string,
  choices: ZipChoices,
  anyEdited: boolean,
  env: ZipRunEnv,
): Promise<ZipExportResult | null> {
  const task = env.tasks.startTask(zipTaskName(files.length));
  env.busy(true);
  try {
    const r = await env.invoke<ZipExportResult>(
      "zip_export_run",
      zipArguments(files, outputPath, choices, anyEdited),
    );
    const notice = zipResultNotice(r, files.length);
    env.toast(notice.text, notice.type);
    if (r.status === "failed") env.tasks.failTask(task, notice.text);
    else {
      env.tasks.updateTask(task, { detail: notice.text });
      env.tasks.finishTask(task);
    }
    return r;
  } catch (e) {
    const text = `ZIP export failed: ${e instanceof Error ? e.message : String(e)}`;
    env.toast(text, "error");
    env.tasks.failTask(task, text);
    return null;
  } finally {
    env.busy(false);
  }
}

// ZIP exports running in this window: the toolbar reads "Exporting…" meanwhile.
let running = 0;
const watchers = new Set<() => void>();

export const zipExportsRunning = {
  mark(on: boolean): void {
    running = Math.max(0, running + (on ? 1 : -1));
    for (const w of watchers) w();
  },
  running: (): boolean => running > 0,
  subscribe(changed: () => void): () => void {
    watchers.add(changed);
    return () => void watchers.delete(changed);
  },
};
