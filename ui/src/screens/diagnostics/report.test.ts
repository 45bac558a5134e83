import { describe, expect, it } from "vitest";
import {
  buildReportText,
  styleCheckLines,
  walkLine,
  type DiagnosticsAnswer,
  type ReportInputs,
  type StyleReading,
} from "./report";

const answer: DiagnosticsAnswer = {
  app_version: "0.9.0",
  identifier: "com.lumora.local",
  macos_version: "Debian GNU/Linux 12 (bookworm) (6.1.0)",
  arch: "x86_64",
  home: "/home/ann",
  cache_dir: "/home/ann/.cache/com.lumora.local/browse-thumbs",
  cache_exists: true,
  cache_count: 2,
  cache_bytes: 2048,
  sample_thumb: "/home/ann/.cache/com.lumora.local/browse-thumbs/a.jpg",
  exiftool_path: "/usr/bin/exiftool",
  exiftool_exists: true,
  engine_available: false,
  engine_coreml: false,
  engine_provider: null,
  engine_recognizer: "(unavailable)",
  engine_init_error: "models not found in /m",
  engine_selftest: "(engine unavailable — see init error)",
  exiftool_ver: "OK — v12.57",
  db_writable: true,
  db_error: null,
  subjects_count: 12,
  categories_count: null,
  native_log_path: "",
  native_log_tail: [],
};

const inputs = (over: Partial<ReportInputs> = {}): ReportInputs => ({
  now: new Date(Date.UTC(2026, 11, 20, 7, 5, 9, 42)),
  userAgent: "UA",
  origin: "lumora://app",
  secureContext: true,
  core: { ok: true, report: answer, asset: { url: "lumora-file://localhost/a.jpg", image: "LOADED 4x3 — asset:// renders OK", fetch: "fetch threw: TypeError: Load failed" } },
  walks: [],
  activity: [],
  css: ["stylesheets loaded: 3"],
  trace: [],
  ...over,
});

const section = (text: string, heading: string) => {
  const lines = text.split("\n");
  const start = lines.findIndex((l) => l.startsWith(heading));
  const end = lines.indexOf("", start);
  return lines.slice(start, end === -1 ? undefined : end);
};

describe("buildReportText", () => {
  it("states the core's facts section by section", () => {
    const text = buildReportText(inputs());
    expect(text.split("\n").slice(0, 6)).toEqual([
      "=== Lumora Rizovaz — Diagnostic Report ===",
      "Generated: 2026-12-20T07:05:09.042Z",
      "User agent: UA",
      "Origin: lumora://app",
      "Secure context: true",
      "",
    ]);
    expect(section(text, "--- Environment")).toContain("System: Debian GNU/Linux 12 (bookworm) (6.1.0) (x86_64)");
    expect(section(text, "--- Environment")).toContain("  exists: true   files: 2   bytes: 2048");
    expect(section(text, "--- Face engine")).toEqual([
      "--- Face engine (Tagwise) ---",
      "Available: false   Execution provider: (none)",
      "Recognizer: (unavailable)",
      "Init note/error: models not found in /m",
      "Self-test: (engine unavailable — see init error)",
    ]);
    expect(section(text, "--- Database")).toEqual(["--- Database ---", "Writable: true", "Subjects: 12   Categories: null"]);
    expect(section(text, "--- asset://")).toContain("<img> load: LOADED 4x3 — asset:// renders OK");
    expect(section(text, "--- Native log")).toEqual(["--- Native log (stderr only, last 0 lines) ---", "(empty)"]);
  });

  it("keeps the page's own sections when the command failed", () => {
    const text = buildReportText(
      inputs({
        core: { ok: false, error: "cache dir: unknown path" },
        walks: [{ source: "reload", folder: "/s", seq: 7, outcome: "painted", rows: 12, ms: 40, note: "", time: Date.UTC(2026, 0, 1, 1, 2, 3, 4) }],
        trace: [
          { t: 0, cat: "thumb", msg: "t1" },
          { t: 0, cat: "warn", msg: "slow" },
          { t: 0, cat: "nav", msg: "/diagnostics" },
          { t: 0, cat: "thumb", msg: "t2" },
        ],
      }),
    );
    expect(text).toContain("diagnostics_report FAILED: cache dir: unknown path\n");
    expect(text).not.toContain("--- Native log");
    expect(section(text, "--- Browse folder walks")[1]).toBe(
      "01:02:03.004  reload        #7       painted        12 rows  40ms  /s",
    );
    const runtime = section(text, "--- Runtime log");
    expect(runtime[1]).toBe("event counts: thumb=2  warn=1  nav=1");
    expect(runtime.slice(2).map((l) => l.replace(/^.*? \[/, "["))).toEqual(["[warn] slow", "[nav] /diagnostics"]);
    expect(section(text, "--- Errors / warnings").slice(1).map((l) => l.replace(/^.*? \[/, "["))).toEqual(["[warn] slow"]);
  });

  it("says when nothing was recorded", () => {
    const text = buildReportText(inputs({ core: { ok: true, report: { ...answer, sample_thumb: null, native_log_path: "/s/desktop.log", native_log_tail: ["a", "b"] }, asset: null } }));
    expect(text).toContain("No cached thumbnail available to test — browse a folder first, then reopen this report.");
    expect(section(text, "--- Native log")).toEqual(["--- Native log (/s/desktop.log, last 2 lines) ---", "a", "b"]);
    expect(text).toContain("(no folder walks recorded this session)");
    expect(text).toContain("(none captured)");
    expect(text).toContain("event counts: (none)");
    expect(text.endsWith("(no non-thumbnail events — reproduce the issue, then reopen this report)")).toBe(true);
  });

  it("leaves empty parts out of a walk line", () => {
    expect(walkLine({ source: "focus", folder: "", seq: 123456, outcome: "no-change", rows: 0, ms: 3, note: "same", time: 0 })).toBe(
      "00:00:00.000  focus         #123456  no-change      0 rows  3ms  same",
    );
  });
});

describe("the style checks", () => {
  // What a window with the page's style sheet and theme computes for each class.
  const healthy: Record<string, Record<string, string>> = {
    "photo-thumb": { "aspect-ratio": "3 / 2", display: "flex", "background-color": "rgb(241, 245, 249)" },
    "vyn-card": { "background-color": "rgb(255, 255, 255)", "border-top-style": "solid" },
    "vyn-primary": { "background-color": "rgb(37, 99, 235)", color: "rgb(255, 255, 255)" },
  };
  const reader =
    (broken: Record<string, Record<string, string>> = {}, height = 133) =>
    (className: string): StyleReading => {
      const props = { ...healthy[className], ...broken[className] };
      return {
        style: { getPropertyValue: (p: string) => props[p] ?? "" },
        offsetHeight: className === "photo-thumb" ? height : 40,
      };
    };

  it("passes every check in a window whose style sheet loaded", () => {
    expect(styleCheckLines(reader())).toEqual([
      "photo-thumb -> aspect-ratio:3 / 2  offsetH:133 (expect 3 / 2, 133)",
      "photo-thumb -> display:flex (expect flex)",
      "photo-thumb -> background-color:rgb(241, 245, 249) (expect the rail colour)",
      "vyn-card -> background-color:rgb(255, 255, 255)  border:solid (expect the surface colour, solid)",
      "vyn-primary -> background-color:rgb(37, 99, 235)  color:rgb(255, 255, 255) (expect the primary colour, white text)",
      "style checks: all 5 passed",
    ]);
  });

  it.each<[string, Record<string, Record<string, string>>, number, string[], string]>([
    [
      "no style sheet at all",
      {
        "photo-thumb": { "aspect-ratio": "auto", display: "block", "background-color": "rgba(0, 0, 0, 0)" },
        "vyn-card": { "background-color": "rgba(0, 0, 0, 0)", "border-top-style": "none" },
        "vyn-primary": { "background-color": "rgb(239, 239, 239)", color: "rgb(0, 0, 0)" },
      },
      0,
      [
        "photo-thumb -> aspect-ratio:auto  offsetH:0 (expect 3 / 2, 133)  FAILED",
        "photo-thumb -> display:block (expect flex)  FAILED",
        "photo-thumb -> background-color:rgba(0, 0, 0, 0) (expect the rail colour)  FAILED",
      ],
      "style checks: 5 of 5 FAILED (photo-thumb, vyn-card, vyn-primary)",
    ],
    [
      "theme colours that never arrived",
      { "photo-thumb": { "background-color": "transparent" }, "vyn-card": { "background-color": "" } },
      133,
      ["photo-thumb -> background-color:transparent (expect the rail colour)  FAILED"],
      "style checks: 2 of 5 FAILED (photo-thumb, vyn-card)",
    ],
  ])("names the failures of %s", (_name, broken, height, failedLines, verdict) => {
    const lines = styleCheckLines(reader(broken, height));
    for (const line of failedLines) expect(lines).toContain(line);
    expect(lines.at(-1)).toBe(verdict);
  });
});
