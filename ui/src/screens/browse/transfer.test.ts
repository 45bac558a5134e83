import { describe, expect, it, vi } from "vitest";
import {
  chunks,
  confirmLabel,
  failureNotification,
  landingFolders,
  newStems,
  nextStartText,
  notifyFailures,
  parseStart,
  runSaveAs,
  runTrash,
  saveAsNotice,
  storeSeqNext,
  transferNotice,
  type PatternExpander,
  type TransferResult,
} from "./transfer";

// {seq} and {yr4} as the naming library renders them, from a fake year table.
const years: Record<string, string> = {};
const expand: PatternExpander = async (pattern, path, seq, digits) =>
  pattern
    .replace("{seq}", seq === null ? "" : String(seq).padStart(digits, "0"))
    .replace("{yr4}", years[path] ?? "");

const result = (r: Partial<TransferResult>): TransferResult => ({
  total: 0,
  succeeded: 0,
  failed: [],
  renamed: 0,
  skipped: 0,
  ...r,
});

describe("new stems", () => {
  it.each([
    ["007", { start: 7, digits: 3 }],
    ["7", { start: 7, digits: 0 }],
    ["0", { start: 0, digits: 0 }],
    ["x1", { start: 1, digits: 0 }],
    ["", { start: 1, digits: 0 }],
  ])("start text %j", (text, want) => expect(parseStart(text)).toEqual(want));

  it.each([
    ["007", ["g_007", "g_007", "g_008"]],
    ["7", ["g_7", "g_7", "g_8"]],
  ])("numbers captures from %s, a pair sharing its stem", async (text, want) => {
    const { start, digits } = parseStart(text);
    const stems = await newStems(
      ["/f/A.NEF", "/f/a.jpg", "/f/b.jpg"],
      { pattern: "g_{seq}", seqStart: start, seqDigits: digits },
      expand,
    );
    expect(stems).toEqual(want);
  });

  it("a pattern without tokens over three groups numbers the repeats", async () => {
    const stems = await newStems(
      ["/f/a.jpg", "/f/b.jpg", "/f/b.nef", "/f/c.jpg"],
      { pattern: " game ", seqStart: 1, seqDigits: 0 },
      expand,
    );
    expect(stems).toEqual(["game", "game-2", "game-2", "game-3"]);
  });

  it("an empty expansion keeps the file's own stem", async () => {
    const stems = await newStems(["/f/a.jpg"], { pattern: "{yr4}", seqStart: 1, seqDigits: 0 }, expand);
    expect(stems).toEqual(["a"]);
  });
});

describe("landing folders", () => {
  it.each([
    ["", [["/d", ["/f/a.jpg", "/f/b.jpg"]]]],
    ["//sub/x", [["/d/sub/x", ["/f/a.jpg", "/f/b.jpg"]]]],
    ["{yr4}", [["/d/2023", ["/f/a.jpg"]], ["/d/2024", ["/f/b.jpg"]]]],
  ])("pattern %j", async (pattern, want) => {
    years["/f/a.jpg"] = "2023";
    years["/f/b.jpg"] = "2024";
    const got = await landingFolders(["/f/a.jpg", "/f/b.jpg"], "/d/", pattern, expand);
    expect(got.map((g) => [g.dest, g.paths])).toEqual(
      want.map(([d, p]) => [d === "/d" ? "/d/" : d, p]),
    );
  });
});

describe("copy and move notices", () => {
  it.each([
    [result({ total: 3, succeeded: 1, failed: [{ source: "/a", error: "x" }, { source: "/b", error: "x" }] }), "Copied 1/3 — 2 failed"],
    [result({ total: 3, succeeded: 3, renamed: 1, skipped: 2 }), "Copied 3 (1 renamed to avoid conflict, 2 skipped — already there)"],
    [result({ total: 1, succeeded: 1 }), "Copied 1 photo"],
    [result({ total: 2, succeeded: 2 }), "Copied 2 photos"],
  ])("notice %#", (r, want) => expect(transferNotice("Copied", r).text).toBe(want));

  it("the notification names the three most frequent reasons", () => {
    const failed = [
      ...["/s/a1.jpg", "/s/a2.jpg", "/s/a3.jpg"].map((source) => ({ source, error: "disk full" })),
      ...["/s/b1.jpg", "/s/b2.jpg"].map((source) => ({ source, error: "locked" })),
      { source: "/s/c.jpg", error: "gone" },
      { source: "/s/d.jpg", error: "odd" },
    ];
    expect(failureNotification("Moved", "/d", result({ total: 7, failed }))).toBe(
      "Moved to /d: 7 failed. Why: 3× disk full (e.g. a1.jpg) · 2× locked (e.g. b1.jpg) · " +
        "1× gone (e.g. c.jpg) · +1 more reasons",
    );
  });

  it.each([
    ["a run with failures", result({ total: 2, succeeded: 1, failed: [{ source: "/s/a.jpg", error: "gone" }] }), "ok",
      [["shell_notify", { title: "Lumora Rizovaz", body: "Copied to /d: 1 failed. Why: 1× gone (e.g. a.jpg)" }]]],
    ["a refused notification", result({ total: 1, failed: [{ source: "/s/a.jpg", error: "gone" }] }), "refused",
      [["shell_notify", { title: "Lumora Rizovaz", body: "Copied to /d: 1 failed. Why: 1× gone (e.g. a.jpg)" }]]],
    ["a run without failures", result({ total: 1, succeeded: 1, renamed: 1 }), "ok", []],
  ])("the shell sends the notification of %s", async (_, r, answer, want) => {
    const calls: unknown[] = [];
    const invoke = (async (name: string, a?: Record<string, unknown>) => {
      calls.push([name, a]);
      if (answer === "refused") throw "The name org.freedesktop.Notifications was not provided";
      return null;
    }) as never;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(notifyFailures(invoke, "Copied", "/d", r)).resolves.toBeUndefined();
    expect(calls).toEqual(want);
    expect(warn).toHaveBeenCalledTimes(answer === "refused" ? 1 : 0);
    warn.mockRestore();
  });

  it.each([
    [10, 3, "skip", "Copy 7 of 10 photos"],
    [10, 3, "rename", "Copy 10 photos"],
    [1, 0, "skip", "Copy 1 photo"],
  ] as const)("picker button for %d files, %d clashes, %s", (n, k, choice, want) => {
    expect(confirmLabel("Copy", n, k, choice)).toBe(want);
  });
});

describe("save as", () => {
  const base = { dest: "/out", subfolder: "", renamePattern: "", startText: "1", options: { applyCrops: false } };

  it("12 pairs numbered from 001 leave 013 as the next start", async () => {
    const paths = Array.from({ length: 12 }, (_, i) => [`/f/p${i}.nef`, `/f/p${i}.jpg`]).flat();
    const invoke = vi.fn(async () => result({ total: 24, succeeded: 24 }));
    const o = await runSaveAs(
      paths,
      { ...base, renamePattern: "{seq}", startText: "001" },
      { invoke: invoke as never, expand, cancelled: () => false },
    );
    expect(o.captures).toBe(12);
    expect(nextStartText("001", o.captures)).toBe("013");
    const sent = (invoke.mock.calls[0] as unknown as [string, Record<string, unknown>])[1];
    expect((sent.targetStems as string[]).slice(0, 4)).toEqual(["001", "001", "002", "002"]);
  });

  it("two years make two calls and the notice counts two folders", async () => {
    years["/f/a.jpg"] = "2023";
    years["/f/b.jpg"] = "2024";
    const invoke = vi.fn(async (_: string, a: Record<string, unknown>) =>
      result({ total: (a.paths as string[]).length, succeeded: (a.paths as string[]).length }),
    );
    const o = await runSaveAs(["/f/a.jpg", "/f/b.jpg"], { ...base, subfolder: "{yr4}" }, {
      invoke: invoke as never,
      expand,
      cancelled: () => false,
    });
    expect(invoke.mock.calls.map((c) => c[1].dest)).toEqual(["/out/2023", "/out/2024"]);
    expect(invoke.mock.calls[0][1]).toMatchObject({ mode: "copy", applyCrops: false });
    expect(saveAsNotice(o, 2, "/out").text).toBe("Saved 2 photos into 2 folders");
  });

  it("a cancel during the second of three folders keeps the first and stops", async () => {
    years["/f/a.jpg"] = "2021";
    years["/f/b.jpg"] = "2022";
    years["/f/c.jpg"] = "2023";
    let cancelled = false;
    const invoke = vi.fn(async (_: string, a: Record<string, unknown>) => {
      if (a.dest === "/out/2022") {
        cancelled = true;
        return result({ total: 1, succeeded: 0, cancelled: true, cancelled_sources: ["/f/b.jpg"] });
      }
      return result({ total: 1, succeeded: 1 });
    });
    const o = await runSaveAs(["/f/a.jpg", "/f/b.jpg", "/f/c.jpg"], { ...base, subfolder: "{yr4}" }, {
      invoke: invoke as never,
      expand,
      cancelled: () => cancelled,
    });
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(saveAsNotice(o, 3, "/out").text).toBe("Save cancelled. 1 of 3 photos already saved to /out.");
  });

  it("keeps the last 20 patterns, the newest at the end", () => {
    let map: Record<string, string> = {};
    for (let i = 0; i < 22; i++) map = storeSeqNext(map, `p${i}`, "1");
    map = storeSeqNext(map, "p5", "9");
    const keys = Object.keys(map);
    expect(keys).toHaveLength(20);
    expect(keys[0]).toBe("p2");
    expect(keys.at(-1)).toBe("p5");
    expect(map.p5).toBe("9");
  });
});

describe("trash run", () => {
  it("sends 1,001 paths as 400, 400 and 201 in order", async () => {
    const paths = Array.from({ length: 1001 }, (_, i) => `/f/${i}.jpg`);
    const sizes: number[] = [];
    const progress: number[] = [];
    const invoke = async (_: string, a?: Record<string, unknown>) => {
      const chunk = a!.paths as string[];
      sizes.push(chunk.length);
      return { outcomes: chunk.map((p) => ({ source_path: p, ok: true, error: null })) };
    };
    const run = await runTrash(paths, invoke as never, (done) => progress.push(done));
    expect(sizes).toEqual([400, 400, 201]);
    expect(progress).toEqual([400, 800, 1001]);
    expect(run.trashed).toHaveLength(1001);
    expect(chunks([1, 2, 3], 2)).toEqual([[1, 2], [3]]);
  });

  it("a refused chunk keeps what the earlier chunks trashed", async () => {
    const paths = Array.from({ length: 500 }, (_, i) => `/f/${i}.jpg`);
    let calls = 0;
    const invoke = async (_: string, a?: Record<string, unknown>) => {
      if (++calls === 2) throw "trash service gone";
      return { outcomes: (a!.paths as string[]).map((p) => ({ source_path: p, ok: p !== "/f/1.jpg", error: null })) };
    };
    const run = await runTrash(paths, invoke as never, () => {});
    expect(run.trashed).toHaveLength(399);
    expect(run.failed).toBe(1);
    expect(run.error).toBe("trash service gone");
  });
});

describe("the naming library behind the flows", () => {
  it("splits by capture year and reads metadata once for a token that needs it", async () => {
    const { createNamingExpander } = await import("./namingExpander");
    const photo = (name: string, year: number) => ({
      file_path: `/f/${name}`,
      file_name: name,
      file_size: 1,
      modified_at: 0,
      capture_at: Date.UTC(year, 5, 1, 12) / 1000,
      capture_subsec_ms: null,
      kind: "direct" as const,
      extension: "jpg",
      protected: false,
      voice_memo: null,
    });
    const photos = [photo("a.jpg", 2023), photo("b.jpg", 2024)];
    const reads: unknown[] = [];
    const invoke = (async (name: string, args?: Record<string, unknown>) => {
      if (name === "metadata_read_for_photos") {
        reads.push(args);
        return (args!.filePaths as string[]).map((p) => ({
          file_path: p,
          tags: { "XMP-photoshop:Headline": p.endsWith("a.jpg") ? "Final" : "Semi" },
        }));
      }
      return null;
    }) as never;
    const expand = createNamingExpander({
      invoke,
      photo: (p) => photos.find((f) => f.file_path === p),
      rating: () => undefined,
    });
    const byYear = await landingFolders(["/f/a.jpg", "/f/b.jpg"], "/d", "{yr4}", expand);
    expect(byYear.map((g) => g.dest)).toEqual(["/d/2023", "/d/2024"]);
    expect(reads).toHaveLength(0);
    const stems = await newStems(
      ["/f/a.jpg", "/f/b.jpg"],
      { pattern: "{head}_{seq}", seqStart: 7, seqDigits: 3 },
      expand,
    );
    expect(stems).toEqual(["Final_007", "Semi_008"]);
    expect(reads).toHaveLength(1);
  });
});

describe("drops from the file manager", () => {
  const formats = { decodable: ["jpg"], metadata_only: ["heic"], raw: ["nef"] };
  it.each([
    [["/in/a.jpg", "/in/a.xmp", "/in/a.wav", "/in/notes.txt", "/in/sub"], "/dest", { photos: ["/in/a.jpg"], alreadyThere: 0, skipped: 2 }],
    [["/dest/b.NEF", "/in/c.heic", "/in/c.XMP"], "/dest", { photos: ["/in/c.heic"], alreadyThere: 1, skipped: 0 }],
    [["/in/x.xmp"], "/dest", { photos: [], alreadyThere: 0, skipped: 1 }],
  ])("plan %#", async (paths, target, want) => {
    const { planDrop } = await import("./dropFlow");
    expect(planDrop(paths, target, formats)).toEqual(want);
  });

  it("moves on the same drive, copies from another, and says when nothing was left", async () => {
    const { runDrop } = await import("./dropFlow");
    const calls: Record<string, unknown>[] = [];
    const toasts: string[] = [];
    const invoke = (async (name: string, a?: Record<string, unknown>) => {
      if (name === "formats_supported") return formats;
      if (name === "ingest_disk_free") return { same_volume_as_source: (a!.source as string).startsWith("/home") };
      calls.push(a!);
      return result({ total: 1, succeeded: 1 });
    }) as never;
    const deps = { invoke, toast: (t: string) => toasts.push(t), currentFolder: () => null, reload: () => {} };
    await runDrop(["/home/a/x.jpg", "/media/card/y.jpg"], "/home/dest", deps);
    expect(calls.map((c) => [c.mode, c.paths, c.onConflict, c.applyCrops])).toEqual([
      ["move", ["/home/a/x.jpg"], "rename", false],
      ["copy", ["/media/card/y.jpg"], "rename", false],
    ]);
    expect(toasts).toEqual(["Moved 1 photo", "Copied 1 photo"]);
    await runDrop(["/home/dest/z.jpg"], "/home/dest", deps);
    await runDrop(["/home/a/readme.txt"], "/home/dest", deps);
    expect(toasts.slice(2)).toEqual([
      "Already in that folder",
      "Nothing to add: only photos can be dropped on a folder",
    ]);
    expect(calls.filter((c) => "title" in c)).toEqual([]);
  });

  it("a drop with failures sends the desktop notification for each call", async () => {
    const { runDrop } = await import("./dropFlow");
    const notes: unknown[] = [];
    const invoke = (async (name: string, a?: Record<string, unknown>) => {
      if (name === "formats_supported") return formats;
      if (name === "ingest_disk_free") return { same_volume_as_source: (a!.source as string).startsWith("/home") };
      if (name === "shell_notify") return notes.push(a), null;
      const source = (a!.paths as string[])[0];
      return result({ total: 1, failed: [{ source, error: `${source}: No such file or directory` }] });
    }) as never;
    const toasts: string[] = [];
    const deps = { invoke, toast: (t: string) => toasts.push(t), currentFolder: () => null, reload: () => {} };
    await runDrop(["/home/a/x.jpg", "/media/card/y.jpg"], "/home/dest", deps);
    expect(toasts).toEqual(["Moved 0/1 — 1 failed", "Copied 0/1 — 1 failed"]);
    await vi.waitFor(() => expect(notes).toHaveLength(2));
    expect(notes).toEqual([
      { title: "Lumora Rizovaz", body: "Moved to /home/dest: 1 failed. Why: 1× /home/a/x.jpg: No such file or directory (e.g. x.jpg)" },
      { title: "Lumora Rizovaz", body: "Copied to /home/dest: 1 failed. Why: 1× /media/card/y.jpg: No such file or directory (e.g. y.jpg)" },
    ]);
  });
});
