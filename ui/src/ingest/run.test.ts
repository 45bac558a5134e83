import { describe, expect, it } from "vitest";
import { createFakeCore, type FakeCore } from "../test/fakeCore";
import { photo } from "../test/scannedPhoto";
import { completeTemplate } from "../metadata/templates";
import type { ScannedFile } from "../photos/scannedFile";
import { createIngestRegistry } from "./registry";
import { runIngest, runningIngestCount, type IngestRunEnv } from "./run";
import type { IngestRunRequest, RunStamping } from "./runSlot";
import { classifyFailure, loadPassState, metadataPass, staticNameValues, staticStampFields, type LandedFile } from "./stamping";

const DEST = "/dest";

interface Answer {
  succeeded: number;
  renamed: number;
  failed: { source: string; error: string }[];
  final_paths: string[];
  stamped_paths: string[];
  disk_full: unknown;
  cancelled: boolean;
  cancelled_sources: string[];
}

// A core that lands every file under its target name, unless a test says otherwise.
function fakeCore(settings: Record<string, string> = {}) {
  const core = createFakeCore();
  const stored: Record<string, string> = { ...settings };
  core.on("settings_get", (a) => stored[a.key as string] ?? null);
  core.on("settings_set", (a) => void (stored[a.key as string] = a.value as string));
  core.on("files_ingest_check", () => []);
  core.on("files_ingest", (a) => landAll(a));
  core.on("files_ingest_cancel", () => null);
  core.on("metadata_read_for_photos", () => []);
  core.on("metadata_apply_per_file", (a) =>
    (a.items as { file_path: string }[]).map((i) => ({ file_path: i.file_path, ok: true })),
  );
  core.on("ingest_index_paths", (a) => (a.paths as string[]).length);
  core.on("ingest_prune_empty_dirs", (a) => a.dirs);
  return { core, stored };
}

function landAll(a: Record<string, unknown>): Answer {
  const names = a.targetNames as string[];
  return {
    succeeded: names.length,
    renamed: 0,
    failed: [],
    final_paths: names.map((n) => `${a.dest}/${n}`),
    stamped_paths: [],
    disk_full: null,
    cancelled: false,
    cancelled_sources: [],
  };
}

function harness(core: FakeCore) {
  const toasts: { message: string; type: string; id?: string }[] = [];
  const activity: [string, string][] = [];
  const raised: { name: string; detail: unknown }[] = [];
  const traces: string[] = [];
  const memos: { folder: string; paths: string[] | null | undefined }[] = [];
  const registry = createIngestRegistry();
  let clock = 0;
  const env: IngestRunEnv = {
    invoke: core.invoke,
    listen: core.listen,
    toast: (message, type = "info", o = {}) => {
      toasts.push({ message, type, id: o.id });
      return o.id ?? message;
    },
    dismiss: () => {},
    activity: (level, message) => void activity.push([level, message]),
    trace: (cat, msg) => void traces.push(`${cat}: ${msg}`),
    raise: (name, detail) => void raised.push({ name, detail }),
    memo: { runFolder: async (folder, _label, paths) => void memos.push({ folder, paths }) },
    storageSet: () => {},
    registry,
    uuid: () => "run-1",
    now: () => (clock += 1000),
  };
  // Toasts the user reads at the end, without progress updates.
  const finals = () => toasts.filter((t) => !t.id?.startsWith("vyn-ingest-")).map((t) => t.message);
  return { env, toasts, activity, raised, traces, memos, registry, finals };
}

function card(n: number, extra: (i: number) => Partial<ScannedFile> = () => ({})): ScannedFile[] {
  return Array.from({ length: n }, (_, i) => photo(`/card/DCIM/100CANON/IMG_${1000 + i}.JPG`, 1_700_000_000 + i, extra(i)));
}

function request(photos: ScannedFile[], more: Partial<IngestRunRequest> = {}): IngestRunRequest {
  return {
    owner: "dialog-1",
    dest: DEST,
    move: false,
    sources: ["/card"],
    photos,
    targetNames: photos.map((p) => p.file_name),
    skipped: 0,
    summary: null,
    protectedFirst: false,
    openDest: false,
    eject: false,
    cardRoots: [],
    ...more,
  };
}

const stamping = (more: Partial<RunStamping> = {}): RunStamping => ({
  applyXmp: false,
  xmpOverwrite: false,
  applyTemplate: false,
  template: null,
  edits: {},
  roster: null,
  shotmarkSetId: 0,
  tagwiseScope: null,
  ...more,
});

describe("the ingest run", () => {
  it("copies a small card cleanly: one chunk, each file stamped and indexed, the summary", async () => {
    const { core } = fakeCore();
    const h = harness(core);
    await runIngest(h.env, request(card(3)));
    const chunk = core.named("files_ingest");
    expect(chunk).toHaveLength(1);
    expect(chunk[0]).toMatchObject({ runId: "run-1", mode: "copy", dest: DEST, stampFields: [], protectedFlags: [false, false, false] });
    const items = core.named("metadata_apply_per_file")[0]!.items as { file_path: string; fields: { tag: string; value: string }[] }[];
    expect(items.map((i) => i.fields.find((f) => f.tag === "XMP-xmpMM:PreservedFileName")?.value)).toEqual([
      "IMG_1000.JPG",
      "IMG_1001.JPG",
      "IMG_1002.JPG",
    ]);
    expect(items[0]!.fields).toContainEqual({ tag: "XMP-Lumora:CardFolder", value: "100CANON", list: false });
    // The stamped copies keep their card file's dates.
    expect(core.named("metadata_apply_per_file")[0]!.keepDates).toBe(true);
    // The apply command re-indexes what it wrote; nothing is left for the indexer.
    expect(core.named("ingest_index_paths")).toHaveLength(0);
    expect(h.finals()).toEqual(["Copied 3 photos"]);
    expect(h.registry.entries()).toHaveLength(0);
    expect(runningIngestCount()).toBe(0);
  });

  it("counts the photos it copied, a RAW and its JPEG as one", async () => {
    const { core } = fakeCore();
    const h = harness(core);
    const files = [
      photo("/card/DCIM/IMG_1.CR3", 1),
      photo("/card/DCIM/IMG_1.JPG", 1),
      photo("/card/DCIM/IMG_2.JPG", 2),
      photo("/card/DCIM/IMG_3.tif", 3),
    ];
    await runIngest(h.env, request(files));
    expect(h.finals()).toEqual(["Copied 3 photos"]);
  });

  it("sends a first chunk of 50 and later chunks of 200", async () => {
    const { core } = fakeCore();
    const h = harness(core);
    await runIngest(h.env, request(card(420)));
    expect(core.named("files_ingest").map((a) => (a.paths as string[]).length)).toEqual([50, 200, 170]);
  });

  it("Stop during the first chunk sends no further chunk, toasts the stop and clears the run id at the end", async () => {
    const { core } = fakeCore();
    const held = core.hold("files_ingest");
    const h = harness(core);
    let stop: () => void = () => {};
    const done = runIngest(h.env, request(card(120)), { stopper: (s) => (stop = s) });
    await until(() => held.length === 1);
    stop();
    const answer = landAll({ ...held[0]!.args, targetNames: (held[0]!.args.targetNames as string[]).slice(0, 10) });
    held[0]!.resolve({ ...answer, cancelled: true });
    await done;
    expect(held).toHaveLength(1);
    expect(core.named("files_ingest_cancel")).toEqual([{ runId: "run-1" }, { runId: "run-1", clear: true }]);
    expect(h.finals()).toEqual([
      "Ingest stopped. 10 copied, 110 not copied. Ingest again to bring in the rest. Frames already ingested are skipped.",
    ]);
    expect(h.activity[0]![1]).toContain("Image > Apply Metadata (Ctrl+Shift+I)");
  });

  it("a disk-full answer ends the loop; copied frames still get their pass and indexing, no summary", async () => {
    const { core } = fakeCore();
    const h = harness(core);
    let calls = 0;
    core.on("files_ingest", (a) => {
      calls++;
      if (calls === 1) return landAll(a);
      const paths = a.paths as string[];
      const names = (a.targetNames as string[]).slice(0, 5);
      return {
        ...landAll({ ...a, targetNames: names }),
        disk_full: { first_source: paths[5], copied: 5, not_copied: 195, free_bytes: 1_500_000, not_copied_sources: paths.slice(5) },
      };
    });
    core.on("metadata_apply_per_file", (a) =>
      (a.items as { file_path: string }[]).map((i, k) => ({ file_path: i.file_path, ok: k !== 0, error: "write refused" })),
    );
    await runIngest(h.env, request(card(600)));
    expect(core.named("files_ingest")).toHaveLength(2);
    const passed = core.named("metadata_apply_per_file").flatMap((a) => (a.items as { file_path: string }[]).map((i) => i.file_path));
    expect(passed).toHaveLength(55);
    // The file the pass could not write is indexed by the run.
    expect(core.named("ingest_index_paths").flatMap((a) => a.paths as string[])).toEqual([passed[0], passed[50]]);
    expect(h.finals()).toContain(
      "Stopped: disk full. 55 copied, 545 not copied, 1.5 MB free. Free up space, then ingest again — copied frames are skipped.",
    );
    expect(h.finals().some((m) => m.startsWith("Copied"))).toBe(false);
    // A write failure after a full disk is told as out of space.
    expect(h.finals()).toContain(
      "The destination is out of disk space — 1 of 50 photos did not get their template, original filename and protect tag. Free up space, then re-apply the template from Metadata.",
    );
  });

  it("starts the next chunk's pass while the last one's index is in flight, and hands chunks on in order", async () => {
    const { core } = fakeCore();
    // Every other file is stamped on copy and goes to the index; the rest get the pass.
    core.on("files_ingest", (a) => {
      const landed = landAll(a);
      return { ...landed, stamped_paths: landed.final_paths.filter((_, i) => i % 2 === 0) };
    });
    const order: string[] = [];
    let secondPass: () => void = () => {};
    const secondPassAsked = new Promise<void>((resolve) => (secondPass = resolve));
    core.on("metadata_apply_per_file", (a) => {
      const items = a.items as { file_path: string }[];
      order.push(`pass ${items.length}`);
      if (order.filter((o) => o.startsWith("pass")).length === 2) secondPass();
      return items.map((i) => ({ file_path: i.file_path, ok: true }));
    });
    let indexed = 0;
    core.on("ingest_index_paths", async (a) => {
      const n = (a.paths as string[]).length;
      order.push(`index ${n}`);
      // The first chunk's index answers once the second chunk's pass has been
      // asked (or after a moment, where the pass waits for the index).
      if (indexed++ === 0) await Promise.race([secondPassAsked, new Promise((r) => setTimeout(r, 50))]);
      order.push(`indexed ${n}`);
      return n;
    });
    const h = harness(core);
    await runIngest(h.env, request(card(260)));
    expect(order).toEqual(["pass 25", "index 25", "pass 100", "indexed 25", "index 100", "indexed 100", "pass 5", "index 5", "indexed 5"]);
    const chunks = h.raised.filter((r) => r.name === "vyn:ingest-chunk" && (r.detail as { phase: string }).phase === "chunk");
    expect(chunks.map((r) => (r.detail as { ready: string[] }).ready.length)).toEqual([50, 200, 10]);
    expect(h.finals()).toEqual(["Copied 260 photos"]);
  });

  it("queues the memos of 30 protected frames right after the first chunk's pass", async () => {
    const { core } = fakeCore({ voice_memo_transcribe: "true" });
    core.on("memo_engine_status", () => ({ available: true, reason: null }));
    const photos = card(80, (i) => ({ protected: i >= 50 || i < 5 }));
    const order: string[] = [];
    core.on("metadata_apply_per_file", (a) => {
      order.push("pass");
      return (a.items as { file_path: string }[]).map((i) => ({ file_path: i.file_path, ok: true }));
    });
    const h = harness(core);
    h.env.memo = {
      runFolder: async (folder, _l, paths) => {
        order.push(paths ? `memo ${paths.length}` : `memo folder ${folder}`);
      },
    };
    await runIngest(h.env, request(photos, { protectedFirst: true }));
    const first = core.named("files_ingest")[0]!.paths as string[];
    expect(first.slice(0, 35).every((p) => photos.find((x) => x.file_path === p)!.protected)).toBe(true);
    // Names travel with their sources.
    expect((core.named("files_ingest")[0]!.targetNames as string[])[0]).toBe("IMG_1000.JPG");
    expect((core.named("files_ingest")[0]!.targetNames as string[])[5]).toBe("IMG_1050.JPG");
    expect(order.slice(0, 2)).toEqual(["pass", "memo 35"]);
    expect(order.at(-1)).toBe(`memo folder ${DEST}`);
  });

  it.each([
    { served: ["memo_engine_status", "memo_transcribe_folder"], asked: 1, memos: 1 },
    { served: ["memo_transcribe_folder"], asked: 0, memos: 0 },
    { served: [], asked: 0, memos: 0 },
  ])("asks for the memo engine only when the core serves it ($served)", async ({ served, asked, memos }) => {
    const { core } = fakeCore({ voice_memo_transcribe: "true" });
    core.on("memo_engine_status", () => ({ available: true, reason: null }));
    const h = harness(core);
    h.env.built = async (names) => names.every((n) => served.includes(n));
    await runIngest(h.env, request(card(2)));
    expect(h.finals()).toEqual(["Copied 2 photos"]);
    expect(core.named("memo_engine_status")).toHaveLength(asked);
    expect(h.memos).toHaveLength(memos);
  });

  it("missing focus and memo commands leave the run clean", async () => {
    const { core } = fakeCore({ voice_memo_transcribe: "true" });
    const h = harness(core);
    await runIngest(h.env, request(card(4), { stamp: stamping({ focusCheck: true }) }));
    expect(h.finals()).toEqual(["Copied 4 photos"]);
    expect(h.finals().some((m) => m.startsWith("Ingest failed"))).toBe(false);
    expect(h.memos).toHaveLength(0);
    expect(h.traces.some((t) => t.startsWith("focus-chain: focus check off"))).toBe(true);
  });

  it("runs the focus check over the landed paths and a final sweep after a clean run", async () => {
    const { core } = fakeCore();
    core.on("blur_set_ingest_throttle", () => null);
    core.on("blur_face_scan_folder", () => ({}));
    core.on("blur_score_folder", () => ({}));
    const h = harness(core);
    await runIngest(h.env, request(card(2), { stamp: stamping({ focusCheck: true }) }));
    expect(core.named("blur_set_ingest_throttle")).toEqual([{ active: true }, { active: false }]);
    expect(core.named("blur_face_scan_folder")[0]).toMatchObject({ folder: DEST, paths: [`${DEST}/IMG_1000.JPG`, `${DEST}/IMG_1001.JPG`] });
    expect(core.named("blur_score_folder")).toEqual([{ folder: DEST, recursive: false }]);
  });

  it.each([
    // First sweep over the first chunk's paths, then the second chunk's, the folder's score and its whole scan.
    { name: "clean run", failLast: false, summary: "Copied 52 photos", scans: 3, scores: 1 },
    // First sweep, then the paths the last pass handed over; no final sweep.
    { name: "run with a failed file", failLast: true, summary: "Copied 51/52 — 1 failed", scans: 2, scores: 0 },
  ])("shows the summary while the focus check still scans, one scan at a time ($name)", async ({ failLast, summary, scans, scores }) => {
    const { core } = fakeCore();
    core.on("blur_set_ingest_throttle", () => null);
    core.on("blur_score_folder", () => ({}));
    // Each copy takes a moment, so the first chunk's pass has queued its paths before the copying ends.
    core.on("files_ingest", (a) => {
      const answer = landAll(a);
      const paths = a.paths as string[];
      if (failLast && paths.length < 50) {
        answer.succeeded -= 1;
        answer.final_paths.pop();
        answer.failed = [{ source: paths[paths.length - 1]!, error: "Input/output error" }];
      }
      return new Promise((r) => setTimeout(() => r(answer), 5));
    });
    const held = core.hold("blur_face_scan_folder");
    const h = harness(core);
    let ended = false;
    let finished = 0;
    const control = { finished: () => void finished++ };
    const run = runIngest(h.env, request(card(52), { stamp: stamping({ focusCheck: true }) }), control).then(
      () => void (ended = true),
    );
    await until(() => held.length === 1);
    expect(held[0]!.args.paths).toHaveLength(50);
    await until(() => h.finals().includes(summary));
    // The dialog is let go with the summary, not after the check: File › Ingest
    // meanwhile opens a new dialog instead of bringing back the finished one.
    await until(() => finished === 1);
    expect(held).toHaveLength(1);
    expect(core.named("blur_score_folder")).toHaveLength(0);
    expect(core.named("blur_set_ingest_throttle")).toEqual([{ active: true }]);
    expect(ended).toBe(false);
    for (let n = 0; n < scans; n++) {
      await until(() => held.length === n + 1);
      held[n]!.resolve({});
    }
    await run;
    expect(finished).toBe(1);
    expect(held).toHaveLength(scans);
    expect(core.named("blur_score_folder")).toHaveLength(scores);
    expect(core.named("blur_set_ingest_throttle")).toEqual([{ active: true }, { active: false }]);
  });

  it("prunes a planned empty sub-folder, keeps one that existed, and waits for another running ingest", async () => {
    const subs = ["2024-05-01", "2024-05-02", "2024-05-03"];
    const photos = card(2);
    const req = request(photos, {
      subfolders: [subs[0]!, subs[0]!],
      targetNames: photos.map((p) => `${subs[0]}/${p.file_name}`),
      plannedSubfolders: subs,
    });
    {
      const { core } = fakeCore();
      core.on("files_ingest_check", (a) => ((a.targetNames as string[]).includes("2024-05-03") ? [2] : []));
      await runIngest(harness(core).env, req);
      expect(core.named("ingest_prune_empty_dirs")).toEqual([{ dest: DEST, dirs: [`${DEST}/2024-05-02`] }]);
    }
    {
      const other = fakeCore();
      const held = other.core.hold("files_ingest");
      const running = runIngest(harness(other.core).env, request(card(1)));
      await until(() => held.length === 1);
      const { core } = fakeCore();
      await runIngest(harness(core).env, req);
      expect(core.named("ingest_prune_empty_dirs")).toHaveLength(0);
      held[0]!.resolve(landAll(held[0]!.args));
      await running;
    }
  });

  it("opens the primary folder and 7 more of ten, then says how many were opened", async () => {
    const { core } = fakeCore();
    const h = harness(core);
    const photos = card(10);
    const subs = photos.map((_, i) => `day-${i}`);
    await runIngest(
      h.env,
      request(photos, {
        openDest: true,
        subfolders: subs,
        targetNames: photos.map((p, i) => `${subs[i]}/${p.file_name}`),
        plannedSubfolders: subs,
      }),
    );
    const opens = h.raised.filter((r) => r.name === "vyn:open-folder-tab").map((r) => r.detail);
    expect(opens[0]).toBe(`${DEST}/day-0`);
    expect(opens.slice(1)).toEqual(subs.slice(1, 8).map((s) => ({ path: `${DEST}/${s}`, background: true })));
    expect(h.finals().at(-1)).toBe("10 folders written — 8 opened, the rest are in the navigator");
  });

  it("a Headline with a photo token switches stamping on copy off; every file gets it per file", async () => {
    const template = completeTemplate({ apply: { headline: true, city: true }, values: { headline: "Game at {filename}", city: "Denver" } });
    const { core } = fakeCore({ iptc_default_template: "{}" });
    const h = harness(core);
    await runIngest(h.env, request(card(2), { stamp: stamping({ applyTemplate: true, template }) }));
    const chunk = core.named("files_ingest")[0]!;
    expect(chunk).not.toHaveProperty("stampFields");
    expect(chunk).not.toHaveProperty("originalNames");
    expect(h.traces).toContain("ingest: stamp-on-copy disabled: immediate token in headline");
    const items = core.named("metadata_apply_per_file")[0]!.items as { fields: { tag: string; value: string }[] }[];
    expect(items[1]!.fields).toContainEqual({ tag: "XMP-photoshop:Headline", value: "Game at IMG_1001.JPG", list: false });
    expect(items[1]!.fields).toContainEqual({ tag: "XMP-photoshop:City", value: "Denver", list: false });
    expect(h.finals()).toContain("XMP template applied to 2 photos");
  });

  it("a failed chunk shows the error and the dialog again", async () => {
    const { core } = fakeCore();
    core.on("files_ingest", () => {
      throw "destination is not writable";
    });
    const h = harness(core);
    let failed = false;
    await runIngest(h.env, request(card(2)), { failed: () => (failed = true) });
    expect(failed).toBe(true);
    expect(h.finals()).toEqual(["Ingest failed: destination is not writable"]);
  });
});

describe("the metadata pass", () => {
  const raw: LandedFile = { path: `${DEST}/GAME_1.CR3`, originalName: "IMG_1.CR3", cardFolder: "100CANON", protected: true, kind: "raw" };
  const passFor = async (values: Record<string, string>) => {
    const { core } = fakeCore({ iptc_default_template: "{}" });
    core.on("metadata_read_for_photos", (a) =>
      a.fromOriginal ? [{ file_path: raw.path, tags: { "ExifIFD:SerialNumber": "SN-42" } }] : [{ file_path: raw.path, tags: {} }],
    );
    const template = completeTemplate({ apply: { city: true }, values });
    const state = await loadPassState(core.invoke, DEST, { applyTemplate: true, template, edits: {} }, null);
    const log: string[] = [];
    const env = { invoke: core.invoke, log: (l: string) => log.push(l), activity: () => {}, toast: () => {} };
    await metadataPass(env, state, [raw], new Set());
    const items = core.named("metadata_apply_per_file")[0]!.items as { fields: { tag: string; value: string }[] }[];
    return { core, fields: items[0]!.fields };
  };

  it("reads a RAW's camera values from the original only when a token needs them", async () => {
    const plain = await passFor({ city: "Denver" });
    expect(plain.core.named("metadata_read_for_photos").some((a) => a.fromOriginal)).toBe(false);
    expect(plain.fields).toEqual([
      { tag: "XMP-photoshop:City", value: "Denver", list: false },
      { tag: "XMP-xmpMM:PreservedFileName", value: "IMG_1.CR3", list: false },
      { tag: "XMP-Lumora:CardFolder", value: "100CANON", list: false },
      { tag: "XMP-photomech:Tagged", value: "Yes", list: false },
    ]);
    const token = await passFor({ city: "Body {camera_serial}" });
    expect(token.core.named("metadata_read_for_photos").filter((a) => a.fromOriginal)).toHaveLength(1);
    expect(token.fields[0]).toEqual({ tag: "XMP-photoshop:City", value: "Body SN-42", list: false });
  });
});

describe("the stamp fields and the failure classifier", () => {
  it("static fields join the supplemental categories and drop tag tokens and blanks", () => {
    const out = staticStampFields(true, { city: "Denver", supp_cat_1: "Sport", supp_cat_3: "Hockey", persons: "{person_name}" });
    expect(out).toEqual({
      on: true,
      fields: [
        { tag: "XMP-photoshop:SupplementalCategories", value: "Sport, Hockey", list: true },
        { tag: "XMP-photoshop:City", value: "Denver", list: false },
      ],
    });
  });

  it("gives the naming tokens the applied values that hold no token, edits first", () => {
    const template = completeTemplate({
      apply: { headline: true, city: true, credit: false },
      values: { headline: "Final", city: "At {filename}", credit: "Not applied" },
    });
    expect(staticNameValues({ applyTemplate: true, template, edits: { headline: "Semifinal" } })).toEqual({
      "XMP-photoshop:Headline": "Semifinal",
    });
    expect(staticNameValues({ applyTemplate: false, template, edits: {} })).toEqual({});
  });

  it.each([
    ["No space left on device", false, "full"],
    ["Disk quota exceeded", false, "full"],
    ["write failed: os error 28", false, "full"],
    ["os error 280", false, "not-full"],
    ["Error creating temporary file IMG_1.JPG_exiftool_tmp", false, "check-free-space"],
    ["Error creating file: Permission denied", false, "not-full"],
    ["Error writing output file", false, "check-free-space"],
    ["Something else", true, "full"],
    ["Something else", false, "not-full"],
  ])("%s (stopped full: %s) is %s", (text, stopped, want) => {
    expect(classifyFailure(text, stopped)).toBe(want);
  });
});

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 0));
  if (!test()) throw new Error("never happened");
}
