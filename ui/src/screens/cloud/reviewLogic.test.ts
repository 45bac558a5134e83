import { describe, expect, it } from "vitest";
import type { CloudFaceMatch, CloudPhoto } from "../../cloud/types";
import type { Invoke } from "../../runners/env";
import { cloudPhoto, faceMatch, person } from "../../test/cloudRecords";
import {
  badge,
  canApprove,
  decide,
  decideAll,
  detailLine,
  filterCounts,
  filteredPhotos,
  loadReview,
  mergeMatches,
  photoSummary,
  readMatches,
  removeTag,
  reviewState,
  statusText,
  tagPerson,
  unmatchedTags,
  type ReviewModel,
} from "./reviewLogic";

type Call = [string, Record<string, unknown>];

// A gallery on the service: pages cut from the lists as the service would.
function service(opts: {
  pending?: CloudFaceMatch[];
  all?: CloudFaceMatch[];
  photos?: CloudPhoto[];
  withTotals?: boolean;
  ignoresOffset?: boolean;
}) {
  const calls: Call[] = [];
  const page = <T,>(list: T[], args: Record<string, unknown>) => {
    const offset = opts.ignoresOffset ? 0 : (args.offset as number);
    return list.slice(offset, offset + (args.limit as number));
  };
  const invoke: Invoke = async <T,>(name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    // A walk that never ends fails the test instead of hanging it.
    if (calls.length > 50) throw "paging never ended";
    const total = (n: number) => (opts.withTotals === false ? null : n);
    if (name === "cloud_list_matches") {
      const list = args.status === "pending" ? (opts.pending ?? []) : (opts.all ?? []);
      return { matches: page(list, args), total: total(list.length) } as T;
    }
    if (name === "cloud_list_photos") {
      const list = opts.photos ?? [];
      return { photos: page(list, args), total: total(list.length), named_count: null, limit: null, offset: null } as T;
    }
    throw `command ${name} not found`;
  };
  const offsets = (name: string, status?: string | null) =>
    calls
      .filter(([n, a]) => n === name && (status === undefined || a.status === status))
      .map(([, a]) => a.offset);
  return { invoke, calls, offsets };
}

const photos = (n: number) => Array.from({ length: n }, (_, i) => cloudPhoto({ photo_id: `p${i}`, gallery_id: "g1" }));
const pendingOn = (ids: string[]) =>
  ids.map((photo_id, i) => faceMatch({ match_id: `m${i}`, photo_id, status: "pending" }));

describe("loading the review", () => {
  it("reads pending matches in pages of 500, reverses them and fetches photos beyond the grid in pages of 200", async () => {
    const gallery = photos(450);
    const pending = pendingOn(["p5", "p250", "p420", "p250"]);
    const s = service({ pending, all: pending, photos: gallery });
    const data = await loadReview(s.invoke, "g1", gallery.slice(0, 100));

    expect(s.calls[0]).toEqual(["cloud_list_matches", { galleryId: "g1", status: "pending", limit: 500, offset: 0 }]);
    expect(s.offsets("cloud_list_matches", "pending")).toEqual([0]);
    expect(s.offsets("cloud_list_matches", null)).toEqual([0]);
    expect(s.calls.filter(([n]) => n === "cloud_list_photos").map(([, a]) => a)).toEqual([
      { galleryId: "g1", limit: 200, offset: 0 },
      { galleryId: "g1", limit: 200, offset: 200 },
      { galleryId: "g1", limit: 200, offset: 400 },
    ]);
    expect(data.order).toEqual(["p250", "p420", "p5"]);
    expect([...data.order].every((id) => data.photos.has(id))).toBe(true);
  });

  it("asks for no photo the grid already has", async () => {
    const gallery = photos(10);
    const s = service({ pending: pendingOn(["p1", "p2"]), photos: gallery });
    await loadReview(s.invoke, "g1", gallery);
    expect(s.offsets("cloud_list_photos")).toEqual([]);
  });

  const many = (n: number) => pendingOn(Array.from({ length: n }, (_, i) => `p${i % 7}`));
  const cases: [string, Parameters<typeof service>[0], number[]][] = [
    ["a total: until the offset reaches it", { pending: many(1200) }, [0, 500, 1000]],
    ["a total that is a whole number of pages", { pending: many(1000) }, [0, 500]],
    ["no total: until a short page", { pending: many(1200), withTotals: false }, [0, 500, 1000]],
    ["no total, whole pages: until an empty one", { pending: many(1000), withTotals: false }, [0, 500, 1000]],
    ["nothing pending", { pending: [] }, [0]],
    ["a service that ignores the offset: stops when a page brings nothing new", { pending: many(600), ignoresOffset: true }, [0, 500]],
  ];
  it.each(cases)("match pages: %s", async (_, opts, offsets) => {
    const s = service(opts);
    const read = await readMatches(s.invoke, "g1", "pending");
    expect(s.offsets("cloud_list_matches")).toEqual(offsets);
    expect(read.length).toBe(opts.ignoresOffset ? 500 : opts.pending!.length);
  });

  const photoCases: [string, Parameters<typeof service>[0], string, number[], boolean][] = [
    ["found on the second page", { photos: photos(450) }, "p300", [0, 200], true],
    ["not in the gallery: to the end of the total", { photos: photos(450) }, "gone", [0, 200, 400], false],
    ["not in the gallery, no total: to a short page", { photos: photos(450), withTotals: false }, "gone", [0, 200, 400], false],
    ["not in the gallery, no total, whole pages: to an empty page", { photos: photos(400), withTotals: false }, "gone", [0, 200, 400], false],
    ["not in the gallery, no total, a service that ignores the offset: stops when a page brings nothing new", { photos: photos(450), withTotals: false, ignoresOffset: true }, "gone", [0, 200], false],
  ];
  it.each(photoCases)("photo pages: %s", async (_, opts, wanted, offsets, found) => {
    const s = service({ ...opts, pending: pendingOn([wanted]) });
    const data = await loadReview(s.invoke, "g1", []);
    expect(s.offsets("cloud_list_photos")).toEqual(offsets);
    expect(data.photos.has(wanted)).toBe(found);
  });

  it("merges every match into the pending ones and adds the photos only they name", async () => {
    const pending = [
      faceMatch({ match_id: "a", photo_id: "p1", status: "pending" }),
      faceMatch({ match_id: "b", photo_id: "p2", status: "pending" }),
    ];
    const all = [
      faceMatch({ match_id: "a", photo_id: "p1", status: "approved" }),
      faceMatch({ match_id: "c", photo_id: "p3", status: "auto_approved" }),
      faceMatch({ match_id: "d", photo_id: "p4", status: "rejected" }),
      faceMatch({ match_id: "e", photo_id: "p2", status: "approved" }),
    ];
    const gallery = photos(5);
    const s = service({ pending, all, photos: gallery });
    const data = await loadReview(s.invoke, "g1", gallery.slice(0, 3));
    expect(data.matches.map((m) => [m.match_id, m.status])).toEqual([
      ["a", "approved"],
      ["c", "auto_approved"],
      ["d", "rejected"],
      ["e", "approved"],
      ["b", "pending"],
    ]);
    expect(data.order).toEqual(["p2", "p1", "p3"]);
    expect(s.offsets("cloud_list_photos")).toEqual([0]);
    expect(data.photos.has("p3")).toBe(true);
    expect(mergeMatches(pending, [])).toEqual(pending);
  });

  it("fails with the command's error", async () => {
    const failing: Invoke = async () => {
      throw "Cloud request failed (502 Bad Gateway)";
    };
    await expect(loadReview(failing, "g1", [])).rejects.toBe("Cloud request failed (502 Bad Gateway)");
  });
});

describe("the filter pills", () => {
  const matches = [
    faceMatch({ match_id: "1", photo_id: "p1", status: "pending" }),
    faceMatch({ match_id: "2", photo_id: "p1", status: "pending" }),
    faceMatch({ match_id: "3", photo_id: "p2", status: "approved" }),
    faceMatch({ match_id: "4", photo_id: "p2", status: "auto_approved" }),
    faceMatch({ match_id: "5", photo_id: "p3", status: "auto_approved" }),
    faceMatch({ match_id: "6", photo_id: "p4", status: "rejected" }),
    faceMatch({ match_id: "7", photo_id: "p3", status: null }),
  ];
  const order = ["p1", "p2", "p3", "p4"];
  it("counts distinct photos per pill and lists them in order", () => {
    expect(filterCounts(order, matches)).toEqual({ review: 1, confirmed: 1, auto: 2, all: 3 });
    expect(filteredPhotos(order, matches, "auto")).toEqual(["p2", "p3"]);
    expect(filteredPhotos(order, matches, "all")).toEqual(["p1", "p2", "p3"]);
  });

  const states: [string | null, string | null][] = [
    ["pending", "pending"],
    ["approved", "approved"],
    ["auto_approved", "approved"],
    ["rejected", null],
    [null, null],
  ];
  it.each(states)("status %s reviews as %s", (status, state) => {
    expect(reviewState({ status })).toBe(state);
  });

  const statuses: [boolean, "review" | "all", number, number, boolean, string][] = [
    [true, "review", 0, 0, false, "Loading…"],
    [false, "review", 0, 0, false, "All reviewed"],
    [false, "all", 0, 0, false, "No photos"],
    [false, "all", 2, 5, false, "Photo 3 of 5"],
    [false, "review", 0, 0, true, "Couldn't load matches"],
    [false, "all", 0, 0, true, "Couldn't load matches"],
    [true, "review", 0, 0, true, "Loading…"],
  ];
  it.each(statuses)("loading %s on %s at %i of %i, failed %s, reads %s", (loading, filter, index, count, failed, text) => {
    expect(statusText(loading, filter, index, count, failed)).toBe(text);
  });
});

describe("a face card", () => {
  const cases: [string, Partial<CloudFaceMatch>, string, string][] = [
    ["a jersey match", { status: "approved", similarity_score: 0, face_index: 905, detected_jersey: "12" }, "AI", "jersey 12"],
    ["a jersey match at the first jersey index", { status: "pending", similarity_score: 0, face_index: 900, detected_jersey: "7" }, "REVIEW", "jersey 7"],
    ["a face index under 900 with no score", { status: "approved", similarity_score: 0, face_index: 899, match_method: "face" }, "AI", "face"],
    ["a score", { status: "auto_approved", similarity_score: 0.874, face_index: 0 }, "AUTO", "87%"],
    ["the service's own automatic approval", { status: "approved", auto_approved: true, similarity_score: 0.5 }, "AUTO", "50%"],
    ["a manual tag", { status: "approved", match_method: "manual" }, "USER", "manual"],
    ["a user's tag", { status: "approved", match_method: "user", similarity_score: 0 }, "USER", "user"],
  ];
  it.each(cases)("%s", (_, fields, shown, detail) => {
    const m = faceMatch(fields);
    expect(badge(m)).toBe(shown);
    expect(detailLine(m)).toBe(detail);
  });

  const approvable: [string | null, boolean][] = [
    ["r1", true],
    [null, false],
    ["", false],
  ];
  it.each(approvable)("person %s may be approved: %s", (id, may) => {
    expect(canApprove(faceMatch({ person_id: id }))).toBe(may);
  });

  it("sums up the photo and shows tags no approved match explains", () => {
    const photo = cloudPhoto({ approved_people: "Ann Lee, bo berg, Cleo" });
    const shown = [
      faceMatch({ match_id: "1", person_name: "Bo Berg", status: "approved" }),
      faceMatch({ match_id: "2", person_name: "Cleo", status: "pending" }),
    ];
    expect(unmatchedTags(photo, shown)).toEqual(["Ann Lee", "Cleo"]);
    expect(photoSummary(photo, shown)).toBe("3 tagged · 1 needs review");
    expect(photoSummary(cloudPhoto(), [shown[1]!, { ...shown[1]!, match_id: "3" }])).toBe("0 tagged · 2 need review");
  });
});

function recorder(fail: (args: Record<string, unknown>) => string | null = () => null) {
  const calls: Call[] = [];
  const invoke: Invoke = async <T,>(name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const error = fail(args);
    if (error) throw error;
    return null as T;
  };
  return { invoke, calls };
}

const model = (matches: CloudFaceMatch[], photo = cloudPhoto({ approved_people: "Bo", xmp_persons: null })): ReviewModel => ({
  matches,
  photos: new Map([[photo.photo_id, photo]]),
});

describe("deciding", () => {
  it("approves with the person and names them on the photo; rejects without", async () => {
    const m = faceMatch({ match_id: "m1", person_id: "r9", person_name: "Ann Lee" });
    const r = recorder();
    const approved = await decide(r.invoke, model([m]), m, "approve");
    const rejected = await decide(r.invoke, model([m]), m, "reject");
    expect(r.calls).toEqual([
      ["cloud_update_match", { tagwise: "m1", status: "approved", personId: "r9" }],
      ["cloud_update_match", { tagwise: "m1", status: "rejected", personId: null }],
    ]);
    expect(approved.matches[0]!.status).toBe("approved");
    expect(approved.photos.get("p1")).toMatchObject({ approved_people: "Bo, Ann Lee", xmp_persons: "Ann Lee" });
    expect(rejected.matches[0]!.status).toBe("rejected");
    expect(rejected.photos.get("p1")!.approved_people).toBe("Bo");
  });

  const pending = [
    faceMatch({ match_id: "a", person_id: "r1", person_name: "Ann" }),
    faceMatch({ match_id: "gone", person_id: null, person_name: null }),
    faceMatch({ match_id: "b", person_id: "r2", person_name: "Bo" }),
    faceMatch({ match_id: "c", person_id: "r3", person_name: "Cleo" }),
    faceMatch({ match_id: "done", status: "approved" }),
    faceMatch({ match_id: "other", photo_id: "p2" }),
  ];
  const cases: [string, "approve" | "reject", string | null, string[], string | null][] = [
    ["approve all passes over a deleted person", "approve", null, ["a", "b", "c"], null],
    ["reject all takes every pending match", "reject", null, ["a", "gone", "b", "c"], null],
    ["approve all stops at the first failure", "approve", "b", ["a", "b"], "Stopped mid-photo — Cloud request failed (409 Conflict)"],
    ["reject all stops at the first failure", "reject", "a", ["a"], "Stopped mid-photo — Cloud request failed (409 Conflict)"],
  ];
  it.each(cases)("%s", async (_, decision, failOn, sent, error) => {
    const r = recorder((args) => (args.tagwise === failOn ? "Cloud request failed (409 Conflict)" : null));
    const result = await decideAll(r.invoke, model(pending), "p1", decision);
    expect(r.calls.map(([, a]) => a.tagwise)).toEqual(sent);
    expect(result.error).toBe(error);
    const status = decision === "approve" ? "approved" : "rejected";
    const done = failOn === null ? sent : sent.slice(0, -1);
    for (const m of result.state.matches)
      expect([m.match_id, m.status]).toEqual([
        m.match_id,
        done.includes(m.match_id) ? status : pending.find((p) => p.match_id === m.match_id)!.status,
      ]);
  });
});

describe("tags", () => {
  it("tags a person with a local match record", async () => {
    const r = recorder();
    const photo = cloudPhoto({ approved_people: "Bo", persons_shown: "Bo" });
    const roster = person({ person_id: "r7", name: "Ann Lee", jersey_number: "12", position: "GK", headshot_url: "people/r7.jpg" });
    const next = await tagPerson(r.invoke, model([], photo), photo, roster);
    expect(r.calls).toEqual([["cloud_manual_tag", { photoId: "p1", personId: "r7" }]]);
    expect(next.photos.get("p1")).toMatchObject({ approved_people: "Bo, Ann Lee", xmp_persons: "Ann Lee", persons_shown: "Bo" });
    expect(next.matches).toEqual([
      faceMatch({
        match_id: "local-r7-p1",
        photo_id: "p1",
        gallery_id: null,
        person_id: "r7",
        auto_approved: false,
        match_method: "manual",
        status: "approved",
        person_name: "Ann Lee",
        person_jersey: "12",
        person_position: "GK",
        person_headshot_url: "people/r7.jpg",
      }),
    ]);
  });

  const removals: [string, CloudFaceMatch | undefined, string | null][] = [
    ["a tag with a match", faceMatch({ match_id: "m4", status: "approved", person_name: "Bo" }), "m4"],
    ["a tag without a match", undefined, null],
    ["a tag the review added", faceMatch({ match_id: "local-r1-p1", status: "approved", person_name: "Bo" }), null],
  ];
  it.each(removals)("removes %s from all three lists", async (_, match, sentId) => {
    const r = recorder();
    const photo = cloudPhoto({ approved_people: "Bo, Ann", xmp_persons: "bo", persons_shown: "Ann,BO" });
    const next = await removeTag(r.invoke, model(match ? [match] : [], photo), "p1", "Bo", match);
    expect(r.calls).toEqual([["cloud_remove_tag", { photoId: "p1", personName: "Bo", tagwise: sentId }]]);
    expect(next.photos.get("p1")).toMatchObject({ approved_people: "Ann", xmp_persons: "", persons_shown: "Ann" });
    if (match) expect(next.matches[0]!.status).toBe("rejected");
  });

  it("changes nothing when the service refuses", async () => {
    const r = recorder(() => "Cloud request failed (403 Forbidden)");
    const photo = cloudPhoto({ approved_people: "Bo" });
    const before = model([], photo);
    await expect(removeTag(r.invoke, before, "p1", "Bo", undefined)).rejects.toBe("Cloud request failed (403 Forbidden)");
    expect(before.photos.get("p1")!.approved_people).toBe("Bo");
  });
});
