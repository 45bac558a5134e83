import { describe, expect, it } from "vitest";
import { createFakeCore } from "../../test/fakeCore";
import {
  createCullHistory,
  NOTHING_TO_REDO,
  NOTHING_TO_UNDO,
  noteRatings,
  protectStep,
  vanishedPaths,
  type CullHistory,
} from "./cullUndo";

const A = "/shoot/a.jpg";
const B = "/shoot/b.jpg";
const C = "/shoot/c.jpg";

type Photo = { rating: number; label: string | null; tagged: boolean };

// The ratings table and the files' Tagged flag as the core keeps them.
function cullCore(start: Record<string, Partial<Photo>>) {
  const core = createFakeCore();
  const photos = new Map<string, Photo>(
    Object.entries(start).map(([p, v]) => [p, { rating: 0, label: null, tagged: false, ...v }]),
  );
  const get = (p: string) => photos.get(p) ?? { rating: 0, label: null, tagged: false };
  let failNext: string | null = null;
  const failing = () => {
    const f = failNext;
    failNext = null;
    if (f) throw f;
  };
  core.on("ratings_get_batch", (a) =>
    (a.paths as string[])
      .filter((p) => photos.has(p))
      .map((p) => ({ file_path: p, rating: get(p).rating, color_label: get(p).label })),
  );
  core.on("ratings_set_rating_batch", (a) => {
    failing();
    for (const p of a.paths as string[]) photos.set(p, { ...get(p), rating: a.rating as number });
    return null;
  });
  core.on("ratings_set_color_batch", (a) => {
    failing();
    for (const p of a.paths as string[]) photos.set(p, { ...get(p), label: a.colorLabel as string | null });
    return null;
  });
  core.on("metadata_apply", (a) => {
    const value = (a.fields as { value: string }[])[0].value;
    return (a.filePaths as string[]).map((p) => {
      if (failNext === p) {
        failNext = null;
        return { file_path: p, ok: false, error: "read-only file system" };
      }
      photos.set(p, { ...get(p), tagged: value === "Yes" });
      return { file_path: p, ok: true, error: null };
    });
  });
  return {
    core,
    photos: (paths: string[]) => paths.map((p) => get(p)),
    failNext: (what: string) => void (failNext = what),
    // A change as the screens make it: the step noted, then the same write.
    async rate(h: CullHistory, paths: string[], rating: number) {
      await h.record(
        () => noteRatings(core.invoke, "rating", paths, rating),
        () => core.invoke("ratings_set_rating_batch", { paths, rating }).then(() => {}),
      );
    },
    async label(h: CullHistory, paths: string[], label: string | null) {
      await h.record(
        () => noteRatings(core.invoke, "label", paths, label),
        () => core.invoke("ratings_set_color_batch", { paths, colorLabel: label }).then(() => {}),
      );
    },
    async protect(h: CullHistory, paths: string[], on: boolean) {
      const was = paths.map((p) => ({ path: p, members: [p], wasProtected: get(p).tagged }));
      await core.invoke("metadata_apply", { filePaths: paths, fields: [{ value: on ? "Yes" : "No" }] });
      h.push(protectStep(was, on));
    },
  };
}

const ratings = (ps: Photo[]) => ps.map((p) => p.rating);
const labels = (ps: Photo[]) => ps.map((p) => p.label);
const tagged = (ps: Photo[]) => ps.map((p) => p.tagged);

type Core = ReturnType<typeof cullCore>;
interface Case {
  name: string;
  start: Record<string, Partial<Photo>>;
  change: (t: Core, h: CullHistory) => Promise<void>;
  read: (ps: Photo[]) => unknown[];
  after: unknown[];
  undone: unknown[];
  toast: string;
}

describe("culling undo", () => {
  it.each<Case>([
    {
      name: "a batch rating goes back to each photo's own stars, as one step",
      start: { [A]: { rating: 2 }, [B]: { rating: 4 } },
      change: (t, h) => t.rate(h, [A, B, C], 5),
      read: ratings,
      after: [5, 5, 5],
      undone: [2, 4, 0],
      toast: "Undid rating of 3 photos",
    },
    {
      name: "a colour label goes back to each photo's own label or none",
      start: { [A]: { label: "red" }, [B]: { rating: 3 } },
      change: (t, h) => t.label(h, [A, B], "green"),
      read: labels,
      after: ["green", "green", null],
      undone: ["red", null, null],
      toast: "Undid color label of 2 photos",
    },
    {
      name: "protect goes back only on the photos it changed",
      start: { [A]: { tagged: true } },
      change: (t, h) => t.protect(h, [A, B], true),
      read: tagged,
      after: [true, true, false],
      undone: [true, false, false],
      toast: "Undid protect",
    },
    {
      name: "unprotect of one photo",
      start: { [A]: { tagged: true } },
      change: (t, h) => t.protect(h, [A], false),
      read: tagged,
      after: [false, false, false],
      undone: [true, false, false],
      toast: "Undid unprotect",
    },
  ])("$name; redo puts the change back", async ({ start, change, read, after, undone, toast }) => {
    const t = cullCore(start);
    const h = createCullHistory();
    await change(t, h);
    expect(read(t.photos([A, B, C]))).toEqual(after);

    const o = await h.undo(t.core.invoke);
    expect(o.text).toBe(toast);
    expect(read(t.photos([A, B, C]))).toEqual(undone);
    expect((await h.undo(t.core.invoke)).text).toBe(NOTHING_TO_UNDO);

    expect((await h.redo(t.core.invoke)).text).toBe(toast.replace("Undid", "Redid"));
    expect(read(t.photos([A, B, C]))).toEqual(after);
    expect((await h.redo(t.core.invoke)).text).toBe(NOTHING_TO_REDO);
  });

  it("undoes steps last first, and a new change empties the redo stack", async () => {
    const t = cullCore({});
    const h = createCullHistory();
    await t.rate(h, [A], 1);
    await t.rate(h, [A], 2);
    await t.label(h, [A], "blue");
    await h.undo(t.core.invoke);
    await h.undo(t.core.invoke);
    expect(t.photos([A])).toEqual([{ rating: 1, label: null, tagged: false }]);
    await t.rate(h, [B], 3);
    expect(h.sizes()).toEqual({ undo: 2, redo: 0 });
    await h.undo(t.core.invoke);
    await h.undo(t.core.invoke);
    expect(ratings(t.photos([A, B]))).toEqual([0, 0]);
  });

  it("keeps the last 50 steps", async () => {
    const t = cullCore({});
    const h = createCullHistory();
    for (let n = 1; n <= 55; n++) await t.rate(h, [A], n);
    expect(h.sizes().undo).toBe(50);
    for (let n = 0; n < 50; n++) expect((await h.undo(t.core.invoke)).kind).toBe("done");
    expect(ratings(t.photos([A]))).toEqual([5]);
    expect((await h.undo(t.core.invoke)).text).toBe(NOTHING_TO_UNDO);
  });

  it("a press that changes nothing is no step", async () => {
    const t = cullCore({ [A]: { rating: 3 } });
    const h = createCullHistory();
    await t.rate(h, [A], 3);
    expect(h.sizes().undo).toBe(0);
  });

  it.each([
    ["the database refuses the rating", "rating", "database is locked", "Undo failed: database is locked"],
    ["a file refuses the unprotect", "protect", B, "Undo failed: Couldn't unprotect b.jpg: read-only file system"],
  ])("a failed undo keeps the step for another try: %s", async (_, kind, failure, text) => {
    const t = cullCore({ [A]: { rating: 1 } });
    const h = createCullHistory();
    if (kind === "rating") await t.rate(h, [A, B], 4);
    else await t.protect(h, [A, B], true);
    t.failNext(failure);
    const o = await h.undo(t.core.invoke);
    expect(o).toEqual({ kind: "failed", text });
    expect(h.sizes()).toEqual({ undo: 1, redo: 0 });
    expect((await h.undo(t.core.invoke)).kind).toBe("done");
    if (kind === "rating") expect(ratings(t.photos([A, B]))).toEqual([1, 0]);
    else expect(tagged(t.photos([A, B]))).toEqual([false, false]);
  });

  it("a renamed photo's step follows the new path", async () => {
    const t = cullCore({ [A]: { rating: 2 } });
    const h = createCullHistory();
    await t.rate(h, [A], 5);
    h.rekey(new Map([[A, C]]));
    const o = await h.undo(t.core.invoke);
    expect(o.kind).toBe("done");
    expect(t.core.named("ratings_set_rating_batch").at(-1)).toEqual({ paths: [C], rating: 2 });
  });

  it("photos moved away or trashed are left out, with a notice", async () => {
    const t = cullCore({});
    const h = createCullHistory();
    await t.rate(h, [A, B], 3);
    await t.label(h, [A], "red");
    h.forget([A]);
    expect((await h.undo(t.core.invoke)).text).toBe("Undo skipped: the photo was moved or trashed");
    expect((await h.undo(t.core.invoke)).text).toBe("Undid rating (1 photo left out: moved or trashed)");
    expect(t.core.named("ratings_set_rating_batch").at(-1)).toEqual({ paths: [B], rating: 0 });
  });

  it.each([
    ["a file no longer listed", [A, B], [A], false, [B]],
    ["a renamed file is not in the old list", [A], [A, C], false, []],
    ["files of a subfolder count only in a recursive list", ["/shoot/sub/d.jpg"], [], false, []],
    ["files of a subfolder in a recursive list", ["/shoot/sub/d.jpg"], [], true, ["/shoot/sub/d.jpg"]],
    ["another folder's files", ["/other/e.jpg"], [], true, []],
  ])("vanished after a reload: %s", (_, before, after, recursive, gone) => {
    expect(vanishedPaths(before, after, "/shoot", recursive)).toEqual(gone);
  });
});
