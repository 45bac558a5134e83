// The diagnostic report's text: the core's facts, then what only the page
// knows (its asset test, folder walks, activity, style probe and trace log).
import { activityFileLine, type ActivityEntry } from "../../services/activity/activityLog";
import type { TraceEntry } from "../../core/traceLog";
import type { WalkEntry } from "../browse/listLoader";

export interface DiagnosticsAnswer {
  app_version: string;
  identifier: string;
  macos_version: string;
  arch: string;
  home: string;
  cache_dir: string;
  cache_exists: boolean;
  cache_count: number;
  cache_bytes: number;
  sample_thumb: string | null;
  exiftool_path: string;
  exiftool_exists: boolean;
  engine_available: boolean;
  engine_coreml: boolean;
  engine_provider: string | null;
  engine_recognizer: string;
  engine_init_error: string | null;
  engine_selftest: string;
  exiftool_ver: string;
  db_writable: boolean;
  db_error: string | null;
  subjects_count: number | null;
  categories_count: number | null;
  native_log_path: string;
  native_log_tail: string[];
}

export interface AssetTest {
  url: string;
  image: string;
  fetch: string;
}

export interface ReportInputs {
  now: Date;
  userAgent: string;
  origin: string;
  secureContext: boolean;
  core: { ok: true; report: DiagnosticsAnswer; asset: AssetTest | null } | { ok: false; error: string };
  walks: readonly WalkEntry[];
  activity: readonly ActivityEntry[]; // oldest first
  css: string[] | { error: string };
  trace: readonly TraceEntry[];
}

const HIDDEN_TRACE = new Set(["geo", "geo*", "thumb", "img"]);
const PROBLEM_TRACE = new Set(["error", "js-error", "warn"]);
export const IMAGE_TIMEOUT_MS = 5000;

const plain = (v: unknown): string => (v === null || v === undefined ? "null" : String(v));

export function walkLine(w: WalkEntry): string {
  const parts = [
    new Date(w.time).toISOString().slice(11, 23),
    w.source.padEnd(12),
    `#${String(w.seq).padEnd(6)}`,
    w.outcome.padEnd(13),
    `${w.rows} rows`,
    `${w.ms}ms`,
    w.note,
    w.folder,
  ];
  return parts.filter((p) => p.trim() !== "").join("  ");
}

export function traceLine(e: TraceEntry): string {
  return `${new Date(e.t).toLocaleTimeString()} [${e.cat}] ${e.msg}`;
}

function coreSection(r: DiagnosticsAnswer, asset: AssetTest | null): string[] {
  const lines = [
    "--- Environment ---",
    `App version: ${r.app_version}`,
    `System: ${r.macos_version} (${r.arch})`,
    `Identifier: ${r.identifier}`,
    `HOME: ${r.home}`,
    `Thumbnail cache dir: ${r.cache_dir}`,
    `  exists: ${r.cache_exists}   files: ${r.cache_count}   bytes: ${r.cache_bytes}`,
    `exiftool: ${r.exiftool_path}   exists: ${r.exiftool_exists}`,
    `exiftool exec: ${r.exiftool_ver}`,
    "",
    "--- Face engine (Tagwise) ---",
    `Available: ${r.engine_available}   Execution provider: ${r.engine_provider ?? "(none)"}`,
    `Recognizer: ${r.engine_recognizer}`,
  ];
  if (r.engine_init_error) lines.push(`Init note/error: ${r.engine_init_error}`);
  lines.push(`Self-test: ${r.engine_selftest}`, "", "--- Database ---", `Writable: ${r.db_writable}`);
  if (r.db_error) lines.push(`DB error: ${r.db_error}`);
  lines.push(
    `Subjects: ${plain(r.subjects_count)}   Categories: ${plain(r.categories_count)}`,
    "",
    "--- asset:// self-test (the key test) ---",
  );
  if (r.sample_thumb && asset) {
    lines.push(
      `Sample cached thumb: ${r.sample_thumb}`,
      `convertFileSrc URL: ${asset.url}`,
      `<img> load: ${asset.image}`,
      `fetch(): ${asset.fetch}`,
    );
  } else {
    lines.push("No cached thumbnail available to test — browse a folder first, then reopen this report.");
  }
  lines.push("");
  const tail = r.native_log_tail;
  lines.push(`--- Native log (${r.native_log_path || "stderr only"}, last ${tail.length} lines) ---`);
  if (tail.length === 0) lines.push("(empty)");
  lines.push(...tail, "");
  return lines;
}

export function buildReportText(i: ReportInputs): string {
  const lines = [
    "=== Lumora Rizovaz — Diagnostic Report ===",
    `Generated: ${i.now.toISOString()}`,
    `User agent: ${i.userAgent}`,
    `Origin: ${i.origin}`,
    `Secure context: ${i.secureContext}`,
    "",
  ];
  if (i.core.ok) lines.push(...coreSection(i.core.report, i.core.asset));
  else lines.push(`diagnostics_report FAILED: ${i.core.error}`, "");

  lines.push("--- Browse folder walks (this session, newest last) ---");
  if (i.walks.length === 0) lines.push("(no folder walks recorded this session)");
  else lines.push(...i.walks.map(walkLine));
  lines.push("", "--- Activity log (this session, newest last) ---");
  lines.push(...i.activity.map(activityFileLine), "");

  lines.push("--- CSS sanity probe ---");
  if (Array.isArray(i.css)) lines.push(...i.css);
  else lines.push(`cssProbe FAILED: ${i.css.error}`);
  lines.push("", "--- Errors / warnings (most important) ---");
  const problems = i.trace.filter((e) => PROBLEM_TRACE.has(e.cat));
  if (problems.length === 0) lines.push("(none captured)");
  else lines.push(...problems.map(traceLine));
  lines.push("", "--- Runtime log ---");

  const counts = new Map<string, number>();
  for (const e of i.trace) counts.set(e.cat, (counts.get(e.cat) ?? 0) + 1);
  const pairs = [...counts].map(([cat, n]) => `${cat}=${n}`);
  lines.push(`event counts: ${pairs.length ? pairs.join("  ") : "(none)"}`);
  const shown = i.trace.filter((e) => !HIDDEN_TRACE.has(e.cat)).slice(-80);
  if (shown.length === 0)
    lines.push("(no non-thumbnail events — reproduce the issue, then reopen this report)");
  else lines.push(...shown.map(traceLine));
  return lines.join("\n");
}

// Loads the thumbnail the way every screen shows one: through an <img>.
export function imageTest(url: string, timeoutMs = IMAGE_TIMEOUT_MS): Promise<string> {
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(() => resolve("TIMEOUT (5s) — asset:// never resolved"), timeoutMs);
    img.onload = () => {
      clearTimeout(timer);
      resolve(`LOADED ${img.naturalWidth}x${img.naturalHeight} — asset:// renders OK`);
    };
    img.onerror = () => {
      clearTimeout(timer);
      resolve("onerror — asset:// failed to load/decode");
    };
    img.src = url;
  });
}

// The page policy keeps scripts from fetching local files, so this reads
// "fetch threw: …" in the window; the image test is the one that counts.
export async function fetchTest(url: string): Promise<string> {
  try {
    const res = await fetch(url);
    return `status ${res.status} ${res.statusText}, content-type ${res.headers.get("content-type") ?? "?"}`;
  } catch (err) {
    return `fetch threw: ${String(err)}`;
  }
}

// What a style check reads off one probe element.
export interface StyleReading {
  style: Pick<CSSStyleDeclaration, "getPropertyValue">;
  offsetHeight: number;
}

interface StyleCheck {
  // Classes of the page's own style sheet, as its screens use them.
  className: string;
  tag?: "div" | "button";
  what: (r: StyleReading) => string;
  expect: string;
  passes: (r: StyleReading) => boolean;
}

const PROBE_WIDTH = 200;
const value = (r: StyleReading, prop: string) => r.style.getPropertyValue(prop).trim();
const painted = (colour: string) =>
  colour !== "" && colour !== "transparent" && !/^rgba\(.*,\s*0\)$/.test(colour);

// The grid's thumbnail box (its 3:2 frame and its rail colour), a card and
// the primary button: a failure here means the page's style sheet or its
// theme colours did not load.
const STYLE_CHECKS: StyleCheck[] = [
  {
    className: "photo-thumb",
    what: (r) => `photo-thumb -> aspect-ratio:${value(r, "aspect-ratio") || "(none)"}  offsetH:${r.offsetHeight}`,
    expect: "3 / 2, 133",
    passes: (r) => value(r, "aspect-ratio").replace(/\s/g, "") === "3/2" && Math.abs(r.offsetHeight - 133) <= 1,
  },
  {
    className: "photo-thumb",
    what: (r) => `photo-thumb -> display:${value(r, "display")}`,
    expect: "flex",
    passes: (r) => value(r, "display") === "flex",
  },
  {
    className: "photo-thumb",
    what: (r) => `photo-thumb -> background-color:${value(r, "background-color")}`,
    expect: "the rail colour",
    passes: (r) => painted(value(r, "background-color")),
  },
  {
    className: "vyn-card",
    what: (r) => `vyn-card -> background-color:${value(r, "background-color")}  border:${value(r, "border-top-style")}`,
    expect: "the surface colour, solid",
    passes: (r) => painted(value(r, "background-color")) && value(r, "border-top-style") === "solid",
  },
  {
    className: "vyn-primary",
    tag: "button",
    what: (r) => `vyn-primary -> background-color:${value(r, "background-color")}  color:${value(r, "color")}`,
    expect: "the primary colour, white text",
    passes: (r) => painted(value(r, "background-color")) && value(r, "color") === "rgb(255, 255, 255)",
  },
];

// The report's lines for the readings, one per check, and a verdict line that
// names the checks that failed.
export function styleCheckLines(read: (className: string, tag: "div" | "button") => StyleReading): string[] {
  const lines: string[] = [];
  const failed: string[] = [];
  for (const c of STYLE_CHECKS) {
    const r = read(c.className, c.tag ?? "div");
    const ok = c.passes(r);
    lines.push(`${c.what(r)} (expect ${c.expect})${ok ? "" : "  FAILED"}`);
    if (!ok) failed.push(c.className);
  }
  lines.push(
    failed.length === 0
      ? `style checks: all ${STYLE_CHECKS.length} passed`
      : `style checks: ${failed.length} of ${STYLE_CHECKS.length} FAILED (${[...new Set(failed)].join(", ")})`,
  );
  return lines;
}

export function cssProbe(): string[] {
  const lines = [
    `stylesheets loaded: ${document.styleSheets.length}`,
    `devicePixelRatio: ${window.devicePixelRatio}   viewport: ${window.innerWidth}x${window.innerHeight}`,
  ];
  const box = document.createElement("div");
  box.setAttribute(
    "style",
    `position:absolute;left:-9999px;top:0;width:${PROBE_WIDTH}px;visibility:hidden`,
  );
  document.body.append(box);
  try {
    lines.push(
      ...styleCheckLines((className, tag) => {
        const probe = document.createElement(tag);
        probe.className = className;
        box.replaceChildren(probe);
        return { style: getComputedStyle(probe), offsetHeight: probe.offsetHeight };
      }),
    );
  } finally {
    box.remove();
  }
  return lines;
}
