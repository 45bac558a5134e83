import { beforeEach, describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import { clearTraceForTests, traceEntries } from "../core/traceLog";
import { ledgerHint, hintFooter, skipSummaryText, whereText } from "./reingest";
import { runStartChecks, type StartOutcome } from "./startChecks";
import { photo } from "../test/scannedPhoto";
import type { ScannedFile } from "../photos/scannedFile";

const DEST = "/data/shoot";

// A destination the test describes: what files_ingest_check finds, what the
// ledger knows, the index rows and the files' own preserved names.
interface World {
  taken?: number[];
  ledger?: { skip: boolean; via_index?: boolean; dest_path?: string | null }[];
  sweep?: { file_path: string; preserved_name_lc: string | null; capture_at: number | null }[];
  listed?: ScannedFile[];
  indexRows?: { file_path: string; preserved_name_lc: string | null; capture_at: number | null }[];
  fileNames?: Record<string, string>;
  present?: string[];
}

function setup(world: World) {
  const core = createFakeCore();
  core.on("files_ingest_check", () => world.taken ?? []);
  core.on("ingest_ledger_lookup", (a) => world.ledger ?? (a.frames as unknown[]).map(() => ({ skip: false })));
  core.on("index_preserved_names", (a) => (a.recursive ? (world.sweep ?? []) : (world.indexRows ?? [])));
  core.on("browse_list_photos", () => world.listed ?? []);
  core.on("metadata_read_for_photos", (a) =>
    (a.filePaths as string[]).map((p) => ({
      file_path: p,
      tags: world.fileNames?.[p] ? { "XMP-xmpMM:PreservedFileName": world.fileNames[p] } : {},
    })),
  );
  core.on("index_set_preserved_names", () => null);
  core.on("index_verify_paths", () => world.present ?? []);
  const toasts: string[] = [];
  const toast = { show: (m: string) => void toasts.push(m), dismiss: () => {} };
  return { core, toasts, toast };
}

const card = [photo("/card/DCIM/IMG_0001.JPG", 100), photo("/card/DCIM/IMG_0002.JPG", 200)];
const names = ["IMG_0001.JPG", "IMG_0002.JPG"];

async function start(world: World, skipping = true, photos = card, targetNames = names) {
  const env = setup(world);
  const outcome = await runStartChecks({
    invoke: env.core.invoke,
    toast: env.toast,
    toastId: "vyn-ingest-check-1",
    skipping,
    dest: DEST + "/",
    photos,
    targetNames,
    subfolders: [],
    numberedFolders: [],
  });
  return { outcome, ...env };
}

const copied = (o: StartOutcome) => (o.kind === "copy" ? o.photos.map((p) => p.file_name) : o.kind);

beforeEach(() => clearTraceForTests());

describe("re-ingest detection at Start", () => {
  const other = (name: string, capture: number | null, size = 1000) =>
    photo(`${DEST}/${name}`, capture, { file_size: size });
  const cases: [string, World, boolean, string[] | string][] = [
    [
      "F false, same size and capture time: the taken name is the same photo",
      { taken: [0], listed: [other("IMG_0001.JPG", 100)] },
      true,
      ["IMG_0002.JPG"],
    ],
    [
      "F false, another size: a different photo, copied with a suffix",
      { taken: [0], listed: [other("IMG_0001.JPG", 100, 999)] },
      true,
      ["IMG_0001.JPG", "IMG_0002.JPG"],
    ],
    [
      "F false, another capture time: copied",
      { taken: [0], listed: [other("IMG_0001.JPG", 101)] },
      true,
      ["IMG_0001.JPG", "IMG_0002.JPG"],
    ],
    [
      "F true and an unrelated same-named file: copied",
      {
        taken: [0],
        listed: [other("IMG_0001.JPG", 100), other("x.jpg", 300)],
        indexRows: [
          { file_path: `${DEST}/IMG_0001.JPG`, preserved_name_lc: "", capture_at: 100 },
          { file_path: `${DEST}/x.jpg`, preserved_name_lc: "dsc_9.jpg", capture_at: 300 },
        ],
      },
      true,
      ["IMG_0001.JPG", "IMG_0002.JPG"],
    ],
    [
      "a preserved name read from the file recognises the frame",
      { listed: [other("shoot_7.jpg", 200)], fileNames: { [`${DEST}/shoot_7.jpg`]: " IMG_0002.JPG " } },
      true,
      ["IMG_0001.JPG"],
    ],
    [
      "a name recorded without capture time matches any capture",
      {
        listed: [other("shoot_7.jpg", null)],
        indexRows: [{ file_path: `${DEST}/shoot_7.jpg`, preserved_name_lc: "img_0001.jpg", capture_at: null }],
      },
      true,
      ["IMG_0002.JPG"],
    ],
    [
      "a root-sweep match that the index does not confirm is copied",
      {
        sweep: [{ file_path: `${DEST}/old/a.jpg`, preserved_name_lc: "img_0001.jpg", capture_at: 100 }],
        present: [],
      },
      true,
      ["IMG_0001.JPG", "IMG_0002.JPG"],
    ],
    [
      "a confirmed root-sweep match is skipped",
      {
        sweep: [{ file_path: `${DEST}/old/a.jpg`, preserved_name_lc: "img_0001.jpg", capture_at: 100 }],
        present: [`${DEST}/old/a.jpg`],
      },
      true,
      ["IMG_0002.JPG"],
    ],
    [
      "every frame in the ledger: nothing new",
      { ledger: [{ skip: true, dest_path: "/x/a.jpg" }, { skip: true, dest_path: "/x/b.jpg" }] },
      true,
      "nothing-new",
    ],
    ["skipping off with a taken name: the duplicates prompt", { taken: [1] }, false, "duplicates"],
  ];
  it.each(cases)("%s", async (_what, world, skipping, expected) => {
    const { outcome } = await start(world, skipping);
    expect(copied(outcome)).toEqual(expected);
  });

  it("asks neither the ledger nor the index when skipping is not in force", async () => {
    const { core, outcome } = await start({ taken: [] }, false);
    expect(core.calls.map((c) => c.name)).toEqual(["files_ingest_check"]);
    expect(copied(outcome)).toEqual(["IMG_0001.JPG", "IMG_0002.JPG"]);
  });

  it("logs a stale sweep row and never skips on it", async () => {
    await start({
      sweep: [{ file_path: `${DEST}/gone.jpg`, preserved_name_lc: "img_0002.jpg", capture_at: 200 }],
      present: [],
    });
    expect(traceEntries().map((e) => e.msg)).toContain("identity root sweep: 1 stale index row(s) ignored and pruned");
  });

  it("names the ledger or the destination when nothing is new", async () => {
    const viaLedger = await start({ ledger: [{ skip: true }, { skip: true }] });
    expect(viaLedger.outcome).toEqual({
      kind: "nothing-new",
      message: "Nothing new to copy — all 2 photos were already ingested",
    });
    const atDest = await start({ taken: [0], listed: [photo(`${DEST}/IMG_0001.JPG`, 100)] }, true, card.slice(0, 1), names.slice(0, 1));
    expect(atDest.outcome).toEqual({
      kind: "nothing-new",
      message: "Nothing new to copy — that photo is already at the destination",
    });
  });

  it("reads unknown names in batches of 200, shows its progress and backfills the index", async () => {
    const listed = Array.from({ length: 450 }, (_, i) => photo(`${DEST}/f${i}.jpg`, 1000 + i));
    const { core, toasts } = await start({ listed });
    expect(core.named("metadata_read_for_photos").map((a) => (a.filePaths as string[]).length)).toEqual([200, 200, 50]);
    expect(toasts[0]).toBe("Checking 450 photos already at the destination…");
    expect(toasts.at(-1)).toBe("Checking the destination — 450 / 450");
    const rows = core.named("index_set_preserved_names")[0].rows as unknown[];
    expect(rows).toHaveLength(450);
    expect(rows[0]).toEqual({ file_path: `${DEST}/f0.jpg`, preserved_name_lc: "" });
  });

  it("reads nothing from files the index already knows", async () => {
    const { core } = await start({
      listed: [photo(`${DEST}/a.jpg`, 5)],
      indexRows: [{ file_path: `${DEST}/a.jpg`, preserved_name_lc: "", capture_at: 5 }],
    });
    expect(core.named("metadata_read_for_photos")).toEqual([]);
    expect(core.named("index_preserved_names")).toEqual([
      { folder: DEST, recursive: true },
      { folder: DEST },
    ]);
  });

  it("keeps the per-folder counts for the completion message", async () => {
    const { outcome } = await start(
      {
        ledger: [{ skip: true, dest_path: "/data/may/IMG_0001.JPG" }, { skip: false }, { skip: true, via_index: true }],
      },
      true,
      [...card, photo("/card/DCIM/IMG_0003.JPG", 300)],
      [...names, "IMG_0003.JPG"],
    );
    if (outcome.kind !== "copy") throw new Error(outcome.kind);
    expect(outcome.skipped).toBe(2);
    expect(skipSummaryText(outcome.summary!, outcome.skipped)).toBe(
      '(already ingested: 1 in "may"; 1 skipped via earlier index — uncheck "Skip photos already ingested" or press "Ingest them again" to copy them anyway)',
    );
  });
});

describe("ledger hint", () => {
  it("counts a RAW+JPEG pair once and names the busiest folders", async () => {
    const pair = [
      photo("/card/A.CR3", 1),
      photo("/card/A.JPG", 1),
      photo("/card/B.JPG", 2),
      photo("/card/C.JPG", 3),
      photo("/card/D.JPG", 4),
    ];
    const { core } = setup({
      ledger: [
        { skip: true, dest_path: "/d/may/A.CR3" },
        { skip: true, dest_path: "/d/may/A.JPG" },
        { skip: true, dest_path: "/d/june/B.JPG" },
        { skip: true, dest_path: "/d/july/C.JPG" },
        { skip: true, via_index: true },
      ],
    });
    const hint = await ledgerHint(core.invoke, pair);
    expect(hint).toEqual({ n: 3, via: 1, where: "may, june +1 more" });
    expect(core.named("ingest_ledger_lookup")[0].frames).toContainEqual({
      name: "A.CR3",
      capture_at: 1,
      size: 1000,
      subsec_ms: null,
    });
    expect(hintFooter(hint!, false, 4).text).toBe("3 already ingested (to may, june +1 more) · 1 skipped via earlier index");
    expect(hintFooter(hint!, true, 4).text).toBe("Ingesting all 4 photos again, including 4 already ingested");
  });

  it("is null when nothing was ingested or the lookup fails", async () => {
    const { core } = setup({});
    expect(await ledgerHint(core.invoke, card)).toBeNull();
    core.on("ingest_ledger_lookup", () => {
      throw "db locked";
    });
    expect(await ledgerHint(core.invoke, card)).toBeNull();
  });

  it("shows a folder without a parent by its whole text", () => {
    expect(whereText(new Map([["", 2]]))).toBe("");
  });
});
