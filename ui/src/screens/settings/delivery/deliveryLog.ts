// The send log as the Delivery log card shows it: filters in local days,
// the summary line, default CSV names and the tiles of one send.

export interface FtpSend {
  id: number;
  destination_id: number | null;
  destination_name: string;
  destination_host: string;
  file_count: number;
  success_count: number;
  failure_count: number;
  total_bytes: number;
  status: string;
  error: string | null;
  file_paths_json: string;
  outcomes_json: string;
  recipe_json: string;
  started_at: string;
  finished_at: string | null;
  local_copy_dir: string | null;
  local_copy_error: string | null;
}

export interface LogFilters {
  from: string; // "YYYY-MM-DD" of a local day, or ""
  to: string;
  destinationId: number | null;
  status: string; // "" for all
}

export const NO_FILTERS: LogFilters = { from: "", to: "", destinationId: null, status: "" };

export const STATUS_CHOICES: { value: string; label: string }[] = [
  { value: "", label: "All statuses" },
  { value: "success", label: "Success" },
  { value: "partial", label: "Partial" },
  { value: "failed", label: "Failed" },
  { value: "cancelled", label: "Cancelled" },
  { value: "running", label: "Running" },
];

// The instant in the send log's form: UTC, whole seconds, a space for the "T".
function utcText(d: Date): string {
  return d.toISOString().slice(0, 19).replace("T", " ");
}

function localDay(day: string, h: number, m: number, s: number): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!match) return null;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]), h, m, s);
}

// Local midnight of the day, as stored start times compare.
export function dayStartUtc(day: string): string | null {
  const d = localDay(day, 0, 0, 0);
  return d ? utcText(d) : null;
}

export function dayEndUtc(day: string): string | null {
  const d = localDay(day, 23, 59, 59);
  return d ? utcText(d) : null;
}

export function filterSends(rows: FtpSend[], f: LogFilters): FtpSend[] {
  const from = dayStartUtc(f.from);
  const to = dayEndUtc(f.to);
  return rows.filter(
    (r) =>
      (from === null || r.started_at >= from) &&
      (to === null || r.started_at <= to) &&
      (f.destinationId === null || r.destination_id === f.destinationId) &&
      (f.status === "" || r.status === f.status),
  );
}

export function filtersActive(f: LogFilters): boolean {
  return f.from !== "" || f.to !== "" || f.destinationId !== null || f.status !== "";
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1073741824).toFixed(2)} GB`;
}

export function summaryLine(rows: FtpSend[]): string {
  const files = rows.reduce((n, r) => n + r.file_count, 0);
  const bytes = rows.reduce((n, r) => n + r.total_bytes, 0);
  const failed = rows.reduce((n, r) => n + r.failure_count, 0);
  const parts = [
    `${rows.length} ${rows.length === 1 ? "send" : "sends"}`,
    `${files} ${files === 1 ? "file" : "files"}`,
    formatBytes(bytes),
  ];
  if (failed > 0) parts.push(`${failed} failed`);
  return parts.join(" · ");
}

function slug(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, "-");
}

export function filteredCsvName(f: LogFilters, destinationName: string | null): string {
  const parts = ["delivery"];
  if (f.from || f.to) parts.push(`${f.from || "start"}-to-${f.to || "now"}`);
  if (f.destinationId !== null && destinationName !== null) parts.push(slug(destinationName));
  if (f.status) parts.push(f.status);
  return parts.join("-").replace(/-+/g, "-") + ".csv";
}

function pad(n: number): string {
  return String(n).padStart(2, "0");
}

// The stored UTC text as a Date.
export function startedDate(startedAt: string): Date {
  return new Date(startedAt.replace(" ", "T") + "Z");
}

export function sendCsvName(s: FtpSend): string {
  const name = slug(s.destination_name || "delivery").replace(/^-+|-+$/g, "");
  const d = startedDate(s.started_at);
  const date = Number.isNaN(d.getTime())
    ? s.started_at.slice(0, 10)
    : `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  return `delivery-${name}-${date}.csv`;
}

export function firstLine(text: string): string {
  return text.split("\n")[0].replace(/\r$/, "");
}

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function canRebuild(s: FtpSend): boolean {
  const recipe = parsed(s.recipe_json === "" ? "{}" : s.recipe_json);
  if (recipe === null || typeof recipe !== "object" || Array.isArray(recipe)) return false;
  const version = (recipe as { version?: unknown }).version;
  return typeof version === "number" && version !== 0;
}

export interface FileTile {
  sourcePath: string;
  fileName: string;
  ok: boolean;
  bytes: number;
  error: string | null;
  remoteName: string | null; // when it went out under another name
  localPath: string | null;
  localError: string | null;
  metadataError: string | null;
  isJpeg: boolean;
  extension: string;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

function baseName(path: string): string {
  const parts = path.split("/");
  return parts[parts.length - 1] || path;
}

export function fileTiles(s: FtpSend): FileTile[] {
  const recipe = parsed(s.recipe_json) as { files?: Record<string, { remote_name?: unknown }> };
  const files = recipe && typeof recipe === "object" ? (recipe.files ?? {}) : {};
  const outcomes = parsed(s.outcomes_json);
  let rows: Record<string, unknown>[];
  if (Array.isArray(outcomes) && outcomes.length > 0) {
    rows = outcomes.filter((o) => o && typeof o === "object" && typeof o.source_path === "string");
  } else {
    const paths = parsed(s.file_paths_json);
    rows = (Array.isArray(paths) ? paths : [])
      .filter((p): p is string => typeof p === "string")
      .map((p) => ({ source_path: p, ok: s.status === "success", bytes: 0 }));
  }
  return rows.map((o) => {
    const sourcePath = o.source_path as string;
    const fileName = baseName(sourcePath);
    const remote = text(files[sourcePath]?.remote_name);
    const dot = fileName.lastIndexOf(".");
    const extension = dot > 0 ? fileName.slice(dot + 1) : "";
    return {
      sourcePath,
      fileName,
      ok: o.ok === true,
      bytes: typeof o.bytes === "number" ? o.bytes : 0,
      error: text(o.error),
      remoteName: remote && remote !== fileName ? remote : null,
      localPath: text(o.local_path),
      localError: text(o.local_error),
      metadataError: text(o.metadata_error),
      isJpeg: /\.(jpe?g|jfif|jpe)$/i.test(sourcePath),
      extension: extension.toUpperCase(),
    };
  });
}

export function noFilesText(s: FtpSend): string {
  return s.error && s.status === "failed"
    ? "No files were attempted. The connection failed before the first upload."
    : "No per-file detail recorded for this send.";
}

export interface RerenderFile {
  error?: string | null;
}

// The toast after "Rebuild as sent…".
export function rebuiltText(files: RerenderFile[]): string {
  const failed = files.filter((f) => f.error);
  const noun = (n: number) => (n === 1 ? "file" : "files");
  if (failed.length === 0) return `Rebuilt ${files.length} ${noun(files.length)}`;
  return `Rebuilt ${files.length - failed.length} of ${files.length} — ${failed[0].error}`;
}

export function statusTone(status: string): "success" | "warning" | "muted" | "danger" {
  if (status === "success") return "success";
  if (status === "partial") return "warning";
  if (status === "running" || status === "cancelled") return "muted";
  return "danger";
}
