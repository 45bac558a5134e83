// FTP destinations as the Delivery tab shows and edits them: the row's
// badges and summary line, and the editor's form with its checks.

export type Transport = "ftp" | "ftps" | "sftp";

export interface FtpDestination {
  id: number;
  name: string;
  host: string;
  port: number;
  username: string;
  remote_path: string;
  max_long_edge: number;
  dont_enlarge: boolean;
  jpeg_quality: number;
  max_file_size_kb: number;
  embed_metadata: boolean;
  secure: boolean;
  transport: string;
  password_present: boolean;
  last_tested_at: string | null;
  last_test_ok: boolean;
  last_test_error: string | null;
  sort_index: number;
  created_at: string;
  updated_at: string;
  watermark_preset_id: number | null;
  sharpen: string;
  filename_pattern: string;
  watch_folder: string;
  filename_seq_start: number;
  filename_seq_mode: string;
  local_copy_dir: string;
  local_copy_dated: boolean;
  parallel_uploads: number;
}

export interface WatermarkPresetRef {
  id: number;
  name: string;
  image_present?: boolean;
}

export interface TestBadge {
  label: string;
  tone: "muted" | "success" | "danger";
  title?: string;
}

export function testBadge(d: FtpDestination): TestBadge {
  if (d.last_tested_at === null) return { label: "Untested", tone: "muted" };
  if (d.last_test_ok) return { label: "Tested ✓", tone: "success", title: d.last_tested_at };
  return { label: "Failed", tone: "danger", title: d.last_test_error ?? undefined };
}

// "ann@ftp.example.org:21/in · 2048px q85 · ≤900KB · +xmp sidecar · SFTP · Logo · sharpen low"
export function destinationSummary(d: FtpDestination, presets: WatermarkPresetRef[]): string {
  const parts: string[] = [];
  parts.push(`${d.username || "(anon)"}@${d.host}:${d.port}${d.remote_path}`);
  let line = parts.join("");
  line += d.max_long_edge > 0 ? ` · ${d.max_long_edge}px q${d.jpeg_quality}` : " · full size";
  if (d.max_file_size_kb > 0) line += ` · ≤${d.max_file_size_kb}KB`;
  if (d.embed_metadata) line += " · +xmp sidecar";
  const transport = d.transport.trim().toLowerCase();
  if (transport === "ftps" || transport === "sftp") line += ` · ${transport.toUpperCase()}`;
  const preset = presets.find((p) => p.id === d.watermark_preset_id);
  if (preset) line += ` · ${preset.name}`;
  if (d.sharpen && d.sharpen !== "off") line += ` · sharpen ${d.sharpen}`;
  if (d.local_copy_dir) line += " · saves a copy";
  return line;
}

// "{seq}", "{seqn}", each optionally with ":" and options, in any case.
export function hasSeqToken(pattern: string): boolean {
  return /\{seqn?(:[^}]*)?\}/i.test(pattern);
}

// The editor's fields as typed: numbers stay text until the save reads them.
export interface DestinationForm {
  name: string;
  host: string;
  port: string;
  username: string;
  password: string;
  remote_path: string;
  filename_pattern: string;
  filename_seq_start: string;
  seq_continue: boolean;
  watch_folder: string;
  save_copies: boolean;
  local_copy_dir: string;
  local_copy_dated: boolean;
  transport: Transport;
  parallel_uploads: number;
  max_long_edge: string;
  jpeg_quality: string;
  max_file_size_kb: string;
  dont_enlarge: boolean;
  sharpen: string;
  embed_metadata: boolean;
  watermark_preset_id: number | null;
}

export function emptyForm(): DestinationForm {
  return {
    name: "",
    host: "",
    port: "21",
    username: "",
    password: "",
    remote_path: "/",
    filename_pattern: "",
    filename_seq_start: "1",
    seq_continue: false,
    watch_folder: "",
    save_copies: false,
    local_copy_dir: "",
    local_copy_dated: true,
    transport: "ftp",
    parallel_uploads: 4,
    max_long_edge: "",
    jpeg_quality: "85",
    max_file_size_kb: "",
    dont_enlarge: true,
    sharpen: "off",
    embed_metadata: true,
    watermark_preset_id: null,
  };
}

function transportOf(d: FtpDestination): Transport {
  const t = d.transport.trim().toLowerCase();
  if (t === "sftp" || t === "ftps") return t;
  return d.secure ? "ftps" : "ftp";
}

export function formFromRow(d: FtpDestination): DestinationForm {
  return {
    name: d.name,
    host: d.host,
    port: String(d.port),
    username: d.username,
    password: "",
    remote_path: d.remote_path,
    filename_pattern: d.filename_pattern,
    filename_seq_start: String(d.filename_seq_start),
    seq_continue: d.filename_seq_mode === "continue",
    watch_folder: d.watch_folder,
    save_copies: d.local_copy_dir.trim() !== "",
    local_copy_dir: d.local_copy_dir,
    local_copy_dated: d.local_copy_dated,
    transport: transportOf(d),
    parallel_uploads: d.parallel_uploads,
    max_long_edge: d.max_long_edge > 0 ? String(d.max_long_edge) : "",
    jpeg_quality: String(d.jpeg_quality),
    max_file_size_kb: d.max_file_size_kb > 0 ? String(d.max_file_size_kb) : "",
    dont_enlarge: d.dont_enlarge,
    sharpen: d.sharpen || "off",
    embed_metadata: d.embed_metadata,
    watermark_preset_id: d.watermark_preset_id,
  };
}

// SFTP's port is 22 where FTP's is 21; a port the user chose stays.
export function switchTransport(form: DestinationForm, transport: Transport): DestinationForm {
  let port = form.port;
  if (transport === "sftp" && form.transport !== "sftp" && port.trim() === "21") port = "22";
  if (transport !== "sftp" && form.transport === "sftp" && port.trim() === "22") port = "21";
  return { ...form, transport, port };
}

function whole(text: string): number | null {
  const t = text.trim();
  if (!/^-?\d+$/.test(t)) return null;
  return Number(t);
}

// The first problem that keeps the form from saving, or null.
export function checkForm(form: DestinationForm): string | null {
  if (form.name.trim() === "") return "Give the destination a name";
  if (form.host.trim() === "") return "Host is required";
  const port = whole(form.port);
  if (port === null || port < 1 || port > 65535) return "Port must be 1–65535";
  if (form.save_copies && form.local_copy_dir.trim() === "")
    return "Choose a folder for the saved copies";
  return null;
}

// The destination fields the create and update commands take.
export function formToInput(form: DestinationForm, sortIndex: number): Record<string, unknown> {
  const quality = whole(form.jpeg_quality);
  return {
    name: form.name.trim(),
    host: form.host.trim(),
    port: whole(form.port) ?? 21,
    username: form.username.trim(),
    remote_path: form.remote_path === "" ? "/" : form.remote_path,
    max_long_edge: Math.max(0, whole(form.max_long_edge) ?? 0),
    dont_enlarge: form.dont_enlarge,
    jpeg_quality: quality === null ? 85 : Math.min(100, Math.max(1, quality)),
    max_file_size_kb: Math.max(0, whole(form.max_file_size_kb) ?? 0),
    embed_metadata: form.embed_metadata,
    secure: form.transport === "ftps",
    transport: form.transport,
    sort_index: sortIndex,
    watermark_preset_id: form.watermark_preset_id,
    sharpen: form.sharpen,
    filename_pattern: form.filename_pattern.trim(),
    watch_folder: form.watch_folder.trim(),
    filename_seq_start: Math.max(0, whole(form.filename_seq_start) ?? 1),
    filename_seq_mode: form.seq_continue ? "continue" : "manual",
    local_copy_dir: form.save_copies ? form.local_copy_dir.trim() : "",
    local_copy_dated: form.local_copy_dated,
    parallel_uploads: form.parallel_uploads,
  };
}

// Tokens the send dialog resolves per photo (the ingest dialog's pattern language).
export const REMOTE_PATH_TOKENS = ["{date}", "{name}"];
export const RENAME_TOKENS = ["{date}", "{name}", "{seq:4}"];
