// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScannedFile } from "../../photos/scannedFile";
import { focusStopGeneration, stopFocusChecks } from "../../runners/focusStop";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { createFakeCore, fakeRunnerEnv, flush, type FakeCore } from "../../test/fakeCore";
import { photo } from "../../test/scannedPhoto";
import {
  checkControl,
  createFocusCheckRun,
  focusCounts,
  nextSharpFilter,
  nextSoftFilter,
  sharpChip,
  softChip,
  tileBadge,
  type FocusCheckRun,
  type FocusCounts,
  type RunView,
} from "./focusCheck";
import { FocusCheckControl } from "./FocusCheck";
import {
  createFocusStatus,
  type BlurStatus,
  type BlurStatusRow,
  type FocusFilter,
  type FocusStatus,
} from "./focusStatus";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const F = "/shoot";
const row = (
  file_path: string,
  o: { frame?: number | null; faces?: boolean; status?: BlurStatus | null } = {},
): BlurStatusRow => ({
  file_path,
  frame_score: o.frame === undefined ? 200 : o.frame,
  low_confidence: false,
  face_score: null,
  face_scanned: o.faces ?? true,
  blur_status: o.status ?? null,
});
const rowsOf = (...rows: BlurStatusRow[]) => new Map(rows.map((r) => [r.file_path, r]));

const NONE: FocusCounts = {
  total: 0,
  inFolder: 0,
  checked: 0,
  remaining: 0,
  flagged: 0,
  soft: 0,
  hidden: 0,
  clean: 0,
  failed: [],
};
const idle: RunView = { progress: null, stopping: false, own: false };

describe("focus counts of the listing", () => {
  it("asks a face scan only of scanned photos, and leaves files the check never scores out", () => {
    const files = [
      photo(`${F}/a.jpg`, null),
      photo(`${F}/b.jpg`, null),
      photo(`${F}/c.jpg`, null),
      photo(`${F}/d.jpg`, null),
      photo(`${F}/e.cr3`, null),
      photo(`${F}/f.cr3`, null),
      photo(`${F}/g.gif`, null, { kind: "view" }),
      photo(`${F}/h.mp4`, null, { kind: "video" }),
      photo(`${F}/sub/i.jpg`, null),
    ];
    const rows = rowsOf(
      row(`${F}/a.jpg`, { status: "flagged" }),
      row(`${F}/b.jpg`, { status: "soft" }),
      row(`${F}/c.jpg`, { faces: false }), // frame scored, faces not yet
      row(`${F}/d.jpg`, { status: "kept" }),
      row(`${F}/e.cr3`, { faces: false }),
      row(`${F}/f.cr3`, { frame: null, faces: false, status: "hidden" }),
      row(`${F}/sub/i.jpg`, { faces: false }),
    );
    expect(focusCounts(files, rows, F)).toEqual({
      total: 7,
      inFolder: 6,
      checked: 4, // a, b, d and the RAW e
      remaining: 2, // c waits for its faces, f for its frame; sub/i is not this folder's run
      flagged: 2,
      soft: 1,
      hidden: 1,
      clean: 2, // d (kept) and e
      failed: [],
    });
  });

  it("counts frames as checked without the face models, and an unreadable photo as failed", () => {
    const files = ["a.jpg", "b.jpg", "c.jpg", "d.jpg"].map((n) => photo(`${F}/${n}`, null));
    const rows = rowsOf(
      row(`${F}/a.jpg`, { faces: false, status: "flagged" }),
      row(`${F}/b.jpg`, { faces: false }),
      { ...row(`${F}/c.jpg`, { frame: null, faces: false }), focus_error: "decode: Not a JPEG file" },
    );
    const pick = (c: FocusCounts) => [c.checked, c.remaining, c.clean, c.failed];
    const failed = [{ path: `${F}/c.jpg`, error: "decode: Not a JPEG file" }];
    expect(pick(focusCounts(files, rows, F, false))).toEqual([2, 1, 1, failed]);
    // With the models, frames alone leave the faces to check.
    expect(pick(focusCounts(files, rows, F, true))).toEqual([0, 3, 0, failed]);
  });

  it("takes a folder given with a trailing slash as the same folder", () => {
    const files = [photo(`${F}/a.jpg`, null)];
    expect(focusCounts(files, new Map(), `${F}/`).remaining).toBe(1);
  });
});

describe("the Check focus control", () => {
  const counts = (c: Partial<FocusCounts>): FocusCounts => ({ ...NONE, ...c });
  it.each<[string, RunView, Partial<FocusCounts>, string, string, boolean]>([
    [
      "frame step",
      { progress: { step: "frame", done: 10, total: 40 }, stopping: false, own: true },
      { inFolder: 40, remaining: 40 },
      "Frame focus 10/40 ✕ Stop",
      "Focus check, step 1 of 2: 10 of 40 photos scored for blur. Face focus comes next. Click to stop, or use ▾ for options.",
      false,
    ],
    [
      "face step",
      { progress: { step: "face", done: 3, total: 25 }, stopping: false, own: false },
      { inFolder: 40, remaining: 22 },
      "Face focus 3/25 ✕ Stop",
      "Focus check, step 2 of 2: faces checked in 3 of 25 photos (RAW files are scored on the frame only). It finds faces to see whether they're sharp and never names anyone. That's Tagwise. Click to stop, or use ▾ for options.",
      false,
    ],
    [
      "stopping",
      { progress: { step: "face", done: 3, total: 25 }, stopping: true, own: true },
      { inFolder: 40, remaining: 22 },
      "Face focus 3/25 ✕ Stop",
      "Stopping after the photos in progress",
      true,
    ],
    [
      "one left",
      idle,
      { inFolder: 5, checked: 4, remaining: 1 },
      "Check focus · 1 left",
      "Check the 1 photo not checked yet. Step 1 scores each whole frame for blur. Step 2 finds the faces and checks that they're sharp, which takes longer. It never names anyone. That's Tagwise.",
      false,
    ],
    [
      "twelve left",
      idle,
      { inFolder: 12, remaining: 12 },
      "Check focus · 12 left",
      "Check the 12 photos not checked yet. Step 1 scores each whole frame for blur. Step 2 finds the faces and checks that they're sharp, which takes longer. It never names anyone. That's Tagwise.",
      false,
    ],
    [
      "all checked",
      idle,
      { inFolder: 5, checked: 5 },
      "Focus checked",
      "All photos in this folder are checked",
      true,
    ],
    [
      "all checked, one unreadable",
      idle,
      { inFolder: 5, checked: 4, failed: [{ path: `${F}/c.jpg`, error: "decode: Not a JPEG file" }] },
      "Focus checked · 1 failed",
      "All photos in this folder are checked. 1 photo couldn't be checked: c.jpg: decode: Not a JPEG file",
      true,
    ],
    ["no photos", idle, {}, "Check focus", "No photos to check in this folder", true],
  ])("%s", (_name, run, c, label, title, disabled) => {
    const v = checkControl(run, counts(c));
    expect([v.label, v.title, v.disabled]).toEqual([label, title, disabled]);
  });
});

describe("focus chips", () => {
  it("cycles Soft off → flagged → hidden → off, from clean to flagged, and Sharp on and off", () => {
    const walk: FocusFilter[] = ["off"];
    for (let i = 0; i < 3; i++) walk.push(nextSoftFilter(walk[walk.length - 1]));
    expect(walk).toEqual(["off", "flagged", "hidden", "off"]);
    expect(nextSoftFilter("clean")).toBe("flagged");
    expect(nextSharpFilter("off")).toBe("clean");
    expect(nextSharpFilter("clean")).toBe("off");
    expect(nextSharpFilter("flagged")).toBe("clean");
  });

  it.each<[FocusFilter, Partial<FocusCounts>, string, boolean, string]>([
    ["off", { checked: 9, flagged: 3 }, "Soft 3", false, "Show the soft photos — out of focus, or a soft face — for review"],
    [
      "flagged",
      { checked: 9, flagged: 3, hidden: 2 },
      "Soft 3 · 2 hidden",
      true,
      "Showing soft photos — out of focus, or a soft face. Click for hidden, again for all",
    ],
    ["hidden", { checked: 9, flagged: 3, hidden: 2 }, "Hidden 2", true, "Showing hidden photos — click to return to the normal view"],
    ["off", { flagged: 0 }, "Soft", false, "Show the soft photos — out of focus, or a soft face — for review"],
  ])("Soft under %s with %j reads %s", (filter, c, label, on, title) => {
    expect(softChip({ ...NONE, ...c }, filter)).toEqual({ label, on, title });
  });

  it.each<[Partial<FocusCounts>, string, string]>([
    [{ checked: 4, clean: 3, remaining: 2 }, "Sharp 3", " 2 not checked yet."],
    [{ checked: 4, clean: 4 }, "Sharp 4", ""],
    [{ remaining: 6 }, "Sharp", " Nothing checked yet."],
  ])("Sharp with %j", (c, label, status) => {
    const chip = sharpChip({ ...NONE, ...c }, "clean");
    expect(chip.label).toBe(label);
    expect(chip.on).toBe(true);
    expect(chip.title).toBe(
      "Show only photos the focus check has passed — nothing out of focus, no soft faces, no hidden." +
        status +
        " One click on, one click off.",
    );
  });

  it("badges flagged and soft tiles only", () => {
    expect(tileBadge("flagged")?.text).toBe("BLUR");
    expect(tileBadge("soft")?.text).toBe("SOFT");
    for (const s of ["hidden", "kept", null, undefined] as const) expect(tileBadge(s)).toBeNull();
  });
});

describe("a run from Browse", () => {
  let core: FakeCore;
  let page: ReturnType<typeof fakeRunnerEnv>;
  let run: FocusCheckRun;
  let refreshed: number;

  beforeEach(() => {
    core = createFakeCore();
    page = fakeRunnerEnv(core);
    run = createFocusCheckRun({ invoke: core.invoke, listen: core.listen });
    refreshed = 0;
    run.onRefresh(() => (refreshed += 1));
  });
  afterEach(() => {
    run.dispose();
    vi.useRealTimers();
  });

  const start = (faceStep = true) => run.run(F, { faceStep, toast: page.env.toast });

  it("scores the frames, then the faces, keeping its progress through both steps", async () => {
    const frame = core.hold("blur_score_folder");
    const face = core.hold("blur_face_scan_folder");
    const done = start();
    expect(run.view().progress).toEqual({ step: "frame", done: 0, total: 0 });
    core.emit("blur-score-progress", { done: 40, total: 40 });
    // The end of step 1 does not end the display.
    expect(run.view().progress).toEqual({ step: "frame", done: 40, total: 40 });
    frame[0].resolve({ total: 40, scored: 40, failed: 0 });
    await flush();
    expect(run.view().progress).toEqual({ step: "face", done: 0, total: 0 });
    // A late event of step 1 leaves step 2's display alone.
    core.emit("blur-score-progress", { done: 40, total: 40 });
    expect(run.view().progress?.step).toBe("face");
    face[0].resolve({ total: 30, failed: 0, cancelled: false });
    await done;
    expect(core.named("blur_score_folder")).toEqual([{ folder: F, recursive: false }]);
    expect(core.named("blur_face_scan_folder")).toEqual([{ folder: F, recursive: false }]);
    expect(run.view()).toEqual(idle);
    expect(page.shown).toEqual([]);
    expect(refreshed).toBeGreaterThan(0);
  });

  it("never starts the face step after a Stop in step 1", async () => {
    core.on("blur_face_scan_cancel", () => null);
    core.on("blur_face_scan_folder", () => ({ failed: 0, cancelled: false }));
    const frame = core.hold("blur_score_folder");
    const done = start();
    run.stop();
    expect(run.view().stopping).toBe(true);
    expect(checkControl(run.view(), NONE).disabled).toBe(true);
    frame[0].resolve({ total: 5, failed: 0 });
    await done;
    expect(core.named("blur_face_scan_cancel")).toHaveLength(1);
    expect(core.named("blur_face_scan_folder")).toEqual([]);
    expect(page.shown).toEqual([["Focus check stopped", "info"]]);
    expect(run.view()).toEqual(idle);
  });

  it("is stopped by a Stop elsewhere in the window, and a cancel that fails is ignored", async () => {
    const frame = core.hold("blur_score_folder");
    const done = start();
    stopFocusChecks();
    expect(run.view().stopping).toBe(true);
    run.stop(); // blur_face_scan_cancel has no handler here and fails
    frame[0].resolve({});
    await done;
    expect(page.shown).toEqual([["Focus check stopped", "info"]]);
  });

  it("leaves the face step out for a folder of RAW files only", async () => {
    core.on("blur_score_folder", () => ({ total: 3, failed: 0 }));
    await start(false);
    expect(core.named("blur_face_scan_folder")).toEqual([]);
    expect(page.shown).toEqual([]);
  });

  it("names a RAW file its frame step could not read", async () => {
    core.on("blur_score_folder", () => ({ total: 3, failed: 1, failures: [{ path: `${F}/x.nef`, error: "no preview" }] }));
    await start(false);
    expect(page.shown).toEqual([["Focus check couldn't read x.nef: no preview", "error"]]);
  });

  it.each<[string, () => void, [string, string][]]>([
    ["failed photos", () => core.on("blur_face_scan_folder", () => ({ failed: 2, cancelled: true })), [["Focus check: 2 photos failed", "error"]]],
    ["a cancelled scan", () => core.on("blur_face_scan_folder", () => ({ failed: 0, cancelled: true })), [["Focus check stopped", "info"]]],
    [
      "faces left out for want of the models",
      () =>
        core.on("blur_face_scan_folder", () => ({
          failed: 0,
          cancelled: false,
          faces_skipped: "Face models are not loaded — put the model files in /opt/models",
        })),
      [["Focus check scored the frames only. Faces were not scored: Face models are not loaded — put the model files in /opt/models", "info"]],
    ],
    [
      "failed photos in a frames-only run",
      () =>
        core.on("blur_face_scan_folder", () => ({ failed: 1, cancelled: false, faces_skipped: "no models" })),
      [
        ["Focus check: 1 photos failed", "error"],
        ["Focus check scored the frames only. Faces were not scored: no models", "info"],
      ],
    ],
    [
      "an unreadable photo, by name, once for both steps",
      () => {
        const junk = [{ path: `${F}/junk.jpg`, error: "decode: Not a JPEG file" }];
        core.on("blur_score_folder", () => ({ failed: 1, failures: junk }));
        core.on("blur_face_scan_folder", () => ({
          failed: 1,
          cancelled: false,
          failures: [{ path: `${F}/junk.jpg`, error: "decode: jpeg: Not a JPEG file" }],
        }));
      },
      [["Focus check couldn't read junk.jpg: decode: jpeg: Not a JPEG file", "error"]],
    ],
    [
      "photos each step could not read",
      () => {
        core.on("blur_score_folder", () => ({ failed: 1, failures: [{ path: `${F}/x.nef`, error: "no preview" }] }));
        core.on("blur_face_scan_folder", () => ({
          failed: 4,
          cancelled: false,
          failures: ["a", "b", "c", "d"].map((n) => ({ path: `${F}/${n}.jpg`, error: "decode: truncated" })),
        }));
      },
      [
        [
          "Focus check couldn't read 5 photos: x.nef: no preview; a.jpg: decode: truncated; b.jpg: decode: truncated; and 2 more",
          "error",
        ],
      ],
    ],
    [
      "a stopped frames-only run",
      () => core.on("blur_face_scan_folder", () => ({ failed: 0, cancelled: true, faces_skipped: "no models" })),
      [["Focus check stopped", "info"]],
    ],
    [
      "a failing face step",
      () =>
        core.on("blur_face_scan_folder", () => {
          throw "Face engine unavailable — Focus check needs the Tagwise models.";
        }),
      [["Focus check failed: Face engine unavailable — Focus check needs the Tagwise models.", "error"]],
    ],
    [
      "a failing frame step",
      () =>
        core.on("blur_score_folder", () => {
          throw "Not a folder: /shoot";
        }),
      [["Focus check failed: Not a folder: /shoot", "error"]],
    ],
  ])("tells of %s", async (_name, arrange, toasts) => {
    core.on("blur_score_folder", () => ({ failed: 0 }));
    arrange();
    await start();
    expect(page.shown).toEqual(toasts);
    expect(run.view()).toEqual(idle);
    expect(refreshed).toBe(1);
  });

  it("starts once while a run is under way", async () => {
    const frame = core.hold("blur_score_folder");
    core.on("blur_face_scan_folder", () => ({ failed: 0 }));
    const first = start();
    await start();
    frame[0].resolve({});
    await first;
    expect(core.named("blur_score_folder")).toHaveLength(1);
  });

  it("follows a scan it did not start, reading the statuses at most every 2.5 s and at the end", () => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    run.dispose();
    run = createFocusCheckRun({ invoke: core.invoke, listen: core.listen });
    const reads: number[] = [];
    run.onRefresh(() => reads.push(Date.now()));
    core.emit("blur-face-progress", { done: 1, total: 10, stopped: false });
    expect(run.view().progress).toEqual({ step: "face", done: 1, total: 10 });
    expect(checkControl(run.view(), NONE).label).toBe("Face focus 1/10 ✕ Stop");
    for (const [wait, done] of [
      [500, 2],
      [1000, 3],
      [1100, 4],
      [1400, 5],
    ]) {
      vi.advanceTimersByTime(wait);
      core.emit("blur-face-progress", { done, total: 10, stopped: false });
    }
    vi.advanceTimersByTime(1100); // to 5100
    expect(reads).toEqual([0, 2500, 5000]);
    vi.advanceTimersByTime(900);
    core.emit("blur-face-progress", { done: 6, total: 10, stopped: true });
    expect(run.view()).toEqual(idle);
    expect(reads).toEqual([0, 2500, 5000, 6000]);
    vi.advanceTimersByTime(10_000);
    expect(reads).toHaveLength(4);
  });

  it("clears a followed scan when it reaches its total", () => {
    core.emit("blur-score-progress", { done: 3, total: 8 });
    core.emit("blur-score-progress", { done: 8, total: 8 });
    expect(run.view()).toEqual(idle);
  });

  it("stops a followed ingest scan with the shared stop generation", () => {
    core.on("blur_face_scan_cancel", () => null);
    const before = focusStopGeneration();
    core.emit("blur-face-progress", { done: 1, total: 10, stopped: false });
    run.stop();
    expect(focusStopGeneration()).toBe(before + 1);
    expect(core.named("blur_face_scan_cancel")).toHaveLength(1);
    expect(run.view().stopping).toBe(true);
  });
});

describe("the control on the page", () => {
  let core: FakeCore;
  let run: FocusCheckRun;
  let focus: FocusStatus;
  let stored: Map<string, BlurStatusRow>;
  let root: Root;
  let host: HTMLDivElement;
  let raised: unknown[];
  const onHelp = (e: Event) => raised.push((e as CustomEvent).detail);

  beforeEach(() => {
    core = createFakeCore();
    run = createFocusCheckRun({ invoke: core.invoke, listen: core.listen });
    focus = createFocusStatus({ invoke: core.invoke, toast: () => "" });
    stored = new Map();
    core.on("blur_status_for_paths", (a) =>
      (a.paths as string[]).flatMap((p) => (stored.has(p) ? [stored.get(p)!] : [])),
    );
    raised = [];
    window.addEventListener("vyn:help-open", onHelp);
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    run.dispose();
    window.removeEventListener("vyn:help-open", onHelp);
  });

  function Host({ files }: { files: ScannedFile[] }) {
    const [filter, setFilter] = useState<FocusFilter>("off");
    return (
      <div data-filter={filter}>
        <FocusCheckControl
          run={run}
          folder={F}
          files={files}
          focus={focus}
          filter={filter}
          onFilter={setFilter}
          selected={[]}
          shown={files.map((f) => f.file_path)}
        />
      </div>
    );
  }

  async function show(files: ScannedFile[]) {
    await act(async () => {
      await focus.load(files.map((f) => f.file_path));
      root.render(
        <ToastProvider>
          <Host files={files} />
          <ToastView />
        </ToastProvider>,
      );
    });
  }
  const el = (role: string) => host.querySelector<HTMLButtonElement>(`[data-role="${role}"]`)!;
  const click = (b: HTMLElement) =>
    act(async () => {
      b.click();
      await flush();
    });
  const menuItem = (label: string) =>
    [...host.querySelectorAll<HTMLButtonElement>('[role="menu"] button')].find((b) =>
      b.textContent?.includes(label),
    )!;

  it("reads Focus checked for an all-RAW folder once its frames are scored", async () => {
    const files = ["a.cr3", "b.cr3"].map((n) => photo(`${F}/${n}`, null));
    core.on("blur_score_folder", () => {
      for (const f of files) stored.set(f.file_path, row(f.file_path, { faces: false }));
      return { total: 2, failed: 0 };
    });
    await show(files);
    expect(el("focus-run").textContent).toBe("Check focus · 2 left");
    await click(el("focus-run"));
    expect(core.named("blur_face_scan_folder")).toEqual([]);
    expect(el("focus-run").textContent).toBe("Focus checked");
    expect(el("focus-run").disabled).toBe(true);
    expect(el("focus-sharp").textContent).toBe("Sharp 2");
  });

  it("reads what a run without the face models checked, and the photo it could not read", async () => {
    core.on("processing_engine_status", () => ({ available: false, message: "no models" }));
    const files = ["a.jpg", "b.jpg", "c.jpg", "junk.jpg"].map((n) => photo(`${F}/${n}`, null));
    const error = "decode: jpeg: Not a JPEG file: starts with 0x6e 0x6f";
    core.on("blur_score_folder", () => {
      stored.set(`${F}/a.jpg`, row(`${F}/a.jpg`, { faces: false, status: "flagged" }));
      for (const n of ["b.jpg", "c.jpg"]) stored.set(`${F}/${n}`, row(`${F}/${n}`, { faces: false }));
      stored.set(`${F}/junk.jpg`, { ...row(`${F}/junk.jpg`, { frame: null, faces: false }), focus_error: error });
      return { total: 4, failed: 1, failures: [{ path: `${F}/junk.jpg`, error }] };
    });
    core.on("blur_face_scan_folder", () => ({
      failed: 1,
      cancelled: false,
      failures: [{ path: `${F}/junk.jpg`, error }],
      faces_skipped: "no models",
    }));
    await show(files);
    expect(el("focus-run").textContent).toBe("Check focus · 4 left");
    await click(el("focus-run"));
    expect(el("focus-run").textContent).toBe("Focus checked · 1 failed");
    expect(el("focus-run").title).toBe(
      `All photos in this folder are checked. 1 photo couldn't be checked: junk.jpg: ${error}`,
    );
    expect(el("focus-soft").textContent).toBe("Soft 1");
    expect(el("focus-sharp").textContent).toBe("Sharp 2");
    expect(document.body.textContent).toContain(`Focus check couldn't read junk.jpg: ${error}`);
  });

  it("cycles the focus filter from the Soft chip and toggles it from Sharp", async () => {
    const files = [photo(`${F}/a.jpg`, null), photo(`${F}/b.jpg`, null)];
    stored.set(`${F}/a.jpg`, row(`${F}/a.jpg`, { status: "flagged" }));
    stored.set(`${F}/b.jpg`, row(`${F}/b.jpg`, { status: "hidden" }));
    await show(files);
    const filter = () => host.querySelector("[data-filter]")!.getAttribute("data-filter");
    const seen: (string | null)[] = [];
    for (let i = 0; i < 3; i++) {
      await click(el("focus-soft"));
      seen.push(`${filter()} ${el("focus-soft").textContent}`);
    }
    expect(seen).toEqual(["flagged Soft 1 · 1 hidden", "hidden Hidden 1", "off Soft 1 · 1 hidden"]);
    await click(el("focus-sharp"));
    expect(filter()).toBe("clean");
    await click(el("focus-soft"));
    expect(filter()).toBe("flagged");
    // The flagged view brings its Hide and Keep buttons.
    expect(host.textContent).toContain("Hide 2");
  });

  it("binds Run after each ingest in the ▾ menu, and puts a failed save back", async () => {
    let value: string | null = null;
    core.on("settings_get", () => value);
    core.on("settings_set", (a) => {
      if (a.value === "true") throw "database is locked";
      value = a.value as string;
      return null;
    });
    await show([photo(`${F}/a.jpg`, null)]);
    await click(el("focus-menu"));
    const auto = () => menuItem("Run after each ingest");
    expect(auto().getAttribute("aria-checked")).toBe("true");
    await click(auto());
    expect(core.named("settings_set")).toEqual([{ key: "blur_auto_after_ingest", value: "false" }]);
    expect(auto().getAttribute("aria-checked")).toBe("false");
    await click(auto());
    expect(auto().getAttribute("aria-checked")).toBe("false");
    expect(document.body.textContent).toContain("Save failed: database is locked");
    expect(menuItem("Check 1 photo now").disabled).toBe(false);
    await click(menuItem("How focus check works"));
    expect(raised).toEqual(["blur-cull"]);
  });
});
