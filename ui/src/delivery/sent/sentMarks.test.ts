import { describe, expect, it } from "vitest";
import {
  badgeTooltip,
  photoMarks,
  resetDialogText,
  resetItem,
  sentAtText,
  sentControlShown,
  viewCounts,
  viewKeeps,
  type LiveSends,
  type MarkStatus,
  type StoredMarks,
} from "./sentMarks";

const none: LiveSends = { inFlight: new Set(), results: new Map(), running: false };
const stored: StoredMarks = {
  sent: {
    "/a.jpg": [{ destination: "Wire", finished_at: "2026-03-14 09:00:04" }],
    "/a.nef": [
      { destination: "Wire", finished_at: "2026-03-14 09:00:04" },
      { destination: "Desk", finished_at: null },
    ],
    "/c.jpg": [{ destination: "Wire", finished_at: "2026-03-10 12:30:00" }],
  },
  failed: {
    "/b.nef": { destination: "Desk", finished_at: "2026-03-15 10:00:00", error: "550 Permission denied" },
    "/c.jpg": { destination: "Desk", finished_at: "2026-03-15 10:00:00", error: null },
  },
};

describe("a photo's delivery state", () => {
  it.each<[string, string[], LiveSends, MarkStatus]>([
    ["a pair with a delivered member", ["/a.jpg", "/a.nef"], none, "sent"],
    ["a pair whose only record failed", ["/b.jpg", "/b.nef"], none, "failed"],
    ["sent before and failed since", ["/c.jpg"], none, "failed"],
    ["never sent", ["/d.jpg"], none, "unmarked"],
    ["queued on a running send", ["/d.jpg"], { ...none, inFlight: new Set(["/d.jpg"]), running: true }, "unsent"],
    [
      "a live failure over a stored delivery",
      ["/a.jpg"],
      { inFlight: new Set(), results: new Map([["/a.jpg", { ok: false, error: "451", destination: "Wire" }]]), running: true },
      "failed",
    ],
    [
      "a live delivery over a stored failure",
      ["/c.jpg"],
      { inFlight: new Set(), results: new Map([["/c.jpg", { ok: true, error: null, destination: "Wire" }]]), running: true },
      "sent",
    ],
  ])("%s", (_, members, live, status) => expect(photoMarks(members, stored, live).status).toBe(status));

  it("lists a pair's sends once each, and the failure of its failed member", () => {
    const pair = photoMarks(["/a.jpg", "/a.nef"], stored, none);
    expect(pair.sends).toEqual([
      { destination: "Wire", finished_at: "2026-03-14 09:00:04" },
      { destination: "Desk", finished_at: null },
    ]);
    expect(photoMarks(["/b.jpg", "/b.nef"], stored, none).failure?.error).toBe("550 Permission denied");
  });
});

describe("the badge's tooltip", () => {
  it("shows local times of the sends, the failure and what went before", () => {
    const at = sentAtText("2026-03-14 09:00:04");
    expect(at).toMatch(/^Mar 1[34] \d\d:\d\d$/);
    expect(badgeTooltip(photoMarks(["/a.nef"], stored, none))).toBe(`Sent to Wire · ${at}\nSent to Desk`);
    expect(badgeTooltip({ status: "sent", sends: [], failure: null })).toBe("Sent by FTP");
    expect(badgeTooltip(photoMarks(["/b.nef"], stored, none))).toBe(
      "Last send to Desk failed: 550 Permission denied",
    );
    expect(badgeTooltip(photoMarks(["/c.jpg"], stored, none))).toBe(
      `Last send to Desk failed\nEarlier:\nSent to Wire · ${sentAtText("2026-03-10 12:30:00")}`,
    );
  });
});

describe("the sent views", () => {
  const statuses: MarkStatus[] = ["sent", "sent", "failed", "unsent", "unmarked", "unmarked"];
  it("count and keep the photos of each view", () => {
    expect(viewCounts(statuses)).toEqual({ all: 6, "hide-sent": 4, sent: 2, unsent: 1, failed: 1, unmarked: 2 });
    expect(viewKeeps("hide-sent", "failed")).toBe(true);
    expect(viewKeeps("hide-sent", "sent")).toBe(false);
    expect(viewKeeps("unmarked", "unmarked")).toBe(true);
  });

  it.each<[MarkStatus[], "all" | "sent", boolean, boolean]>([
    [["unmarked"], "all", false, false],
    [["unmarked", "failed"], "all", false, true],
    [["unmarked"], "sent", false, true],
    [["unmarked"], "all", true, true],
  ])("shows the control for %j in view %s (sending %s): %s", (s, view, sending, shown) =>
    expect(sentControlShown(s, view, sending)).toBe(shown),
  );

  it("offers the reset only with marks and never while a send carries the listing", () => {
    expect(resetItem(["sent"], false)).toEqual({ label: "Reset sent marks…", disabled: false });
    expect(resetItem(["unmarked", "unsent"], false).disabled).toBe(true);
    expect(resetItem(["sent"], true)).toEqual({
      label: "Reset sent marks (wait for the send to finish)",
      disabled: true,
    });
    expect(resetDialogText(1)).toBe(
      "1 photo in this folder will lose their sent and failed marks, so Hide sent starts over for your next send.",
    );
    expect(resetDialogText(3)).toMatch(/^3 photos in this folder/);
  });
});

describe("a running send's results", () => {
  it("count only while the send runs, with its destination", async () => {
    const { liveSendsOf } = await import("./liveSends");
    const live = liveSendsOf({
      sends: [
        { token: "a", destination: "Old", files: ["/x.jpg"], outcomes: new Map([["/x.jpg", { ok: false, error: "550" }]]), state: "failed", error: null },
        {
          token: "b",
          destination: "Wire",
          files: ["/x.jpg", "/y.jpg"],
          outcomes: new Map([["/x.jpg", { ok: true, error: null }]]),
          state: "running",
          error: null,
        },
      ],
      inFlight: new Set(["/y.jpg"]),
    });
    expect(live.running).toBe(true);
    expect([...live.results]).toEqual([["/x.jpg", { ok: true, error: null, destination: "Wire" }]]);
    expect(photoMarks(["/y.jpg"], { sent: {}, failed: {} }, live).status).toBe("unsent");
  });
});
