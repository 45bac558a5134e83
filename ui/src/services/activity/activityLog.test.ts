import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  activityFileLine,
  createActivityLog,
  ACTIVITY_LIMIT,
} from "./activityLog";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 7, 14, 5, 9));
});
afterEach(() => vi.useRealTimers());

describe("activity log", () => {
  it("sends the lines of one second in one call, in the file's line format", async () => {
    const append = vi.fn(
      async (_lines: string[]) => "/logs/activity-2026-03-07.log",
    );
    const log = createActivityLog(append);
    log.add("success", "  Sent 12 photos  ");
    vi.advanceTimersByTime(500);
    log.add("error", "Couldn't connect");
    log.add("info", "   ");
    expect(append).not.toHaveBeenCalled();
    vi.advanceTimersByTime(500);
    expect(append).toHaveBeenCalledOnce();
    expect(append.mock.calls[0][0]).toEqual([
      "2026-03-07 14:05:09 SUCCESS Sent 12 photos",
      "2026-03-07 14:05:09 ERROR   Couldn't connect",
    ]);

    log.add("info", "later");
    vi.advanceTimersByTime(1000);
    expect(append).toHaveBeenCalledTimes(2);
    expect(append.mock.calls[1][0]).toEqual([
      "2026-03-07 14:05:10 INFO    later",
    ]);
  });

  it("loses a failed batch silently and goes on", async () => {
    const append = vi.fn(async () => {
      throw "disk full";
    });
    const log = createActivityLog(append);
    log.add("info", "a");
    await vi.advanceTimersByTimeAsync(1000);
    log.add("info", "b");
    await vi.advanceTimersByTimeAsync(1000);
    expect(
      append.mock.calls.map((c) => (c as unknown as string[][])[0]),
    ).toEqual([
      ["2026-03-07 14:05:09 INFO    a"],
      ["2026-03-07 14:05:10 INFO    b"],
    ]);
  });

  it("keeps 500 entries newest first, counts unread errors, clears the list only", () => {
    const append = vi.fn(async () => null);
    const log = createActivityLog(append);
    for (let i = 1; i <= ACTIVITY_LIMIT + 2; i++)
      log.add(i % 100 === 0 ? "error" : "info", `m${i}`);
    const view = log.view();
    expect(view.entries).toHaveLength(ACTIVITY_LIMIT);
    expect(view.entries[0]).toMatchObject({ id: 502, message: "m502" });
    expect(view.entries[ACTIVITY_LIMIT - 1].message).toBe("m3");
    expect(view.unreadErrors).toBe(5);

    const before = view.version;
    log.markRead();
    expect(log.view()).toMatchObject({ unreadErrors: 0 });
    expect(log.view().version).toBeGreaterThan(before);

    log.clear();
    expect(log.view().entries).toEqual([]);
    vi.advanceTimersByTime(1000);
    // Everything added still goes to the file.
    expect((append.mock.calls[0] as unknown as string[][])[0]).toHaveLength(
      ACTIVITY_LIMIT + 2,
    );
  });

  it("pads the level to seven characters", () => {
    expect(
      activityFileLine({
        id: 1,
        t: new Date(2026, 0, 2, 3, 4, 5).getTime(),
        level: "info",
        message: "x",
      }),
    ).toBe("2026-01-02 03:04:05 INFO    x");
  });
});
