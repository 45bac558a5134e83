import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createToastStore,
  cutMessage,
  toastDuration,
  type ToastStore,
} from "./toastStore";

let logged: [string, string][];
let store: ToastStore;
const shown = () => store.toasts().map((t) => t.message);

beforeEach(() => {
  vi.useFakeTimers();
  logged = [];
  store = createToastStore(
    (level, message) => void logged.push([level, message]),
  );
});
afterEach(() => vi.useRealTimers());

describe("toasts", () => {
  it("keeps the newest five, and logs each new toast once", () => {
    for (let i = 1; i <= 6; i++)
      store.showToast(`m${i}`, "info", { id: `t${i}` });
    expect(shown()).toEqual(["m2", "m3", "m4", "m5", "m6"]);
    // A replaced toast keeps its place and is not logged again.
    store.showToast("m4 updated", "success", { id: "t4" });
    expect(shown()).toEqual(["m2", "m3", "m4 updated", "m5", "m6"]);
    expect(logged).toHaveLength(6);
    store.showToast("quiet", "info", { log: false });
    expect(logged).toHaveLength(6);
  });

  it("gives new ids of time and five base-36 characters", () => {
    vi.setSystemTime(1_700_000_000_000);
    const id = store.showToast("x");
    expect(id).toMatch(/^1700000000000-[0-9a-z]{5}$/);
  });

  it.each([
    ["an explicit duration", "x", "error", { durationMs: 600_000 }, 600_000],
    [
      "an action",
      "x",
      "info",
      { action: { label: "Review", onClick: () => {} } },
      12_000,
    ],
    ["a long message", "y".repeat(301), "error", {}, 15_000],
    ["an error", "y".repeat(300), "error", {}, 5_000],
    ["anything else", "x", "success", {}, 4_000],
  ] as const)("lasts as long as %s says", (_, message, type, options, ms) => {
    expect(toastDuration(message, type, options)).toBe(ms);
    store.showToast(message, type, { ...options, id: "a" });
    vi.advanceTimersByTime(ms - 1);
    expect(store.toasts()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.toasts()).toHaveLength(0);
  });

  it("restarts the timer on every show of an id", () => {
    store.showToast("1 of 3", "info", { id: "p" });
    vi.advanceTimersByTime(3000);
    store.showToast("2 of 3", "info", { id: "p" });
    vi.advanceTimersByTime(3000);
    expect(shown()).toEqual(["2 of 3"]);
    vi.advanceTimersByTime(1000);
    expect(shown()).toEqual([]);
  });

  it("hides a dismissed progress toast until another type arrives", () => {
    store.showToast("Sending 1 of 9", "info", { id: "send", progress: true });
    store.userDismissToast("send");
    store.showToast("Sending 2 of 9", "info", { id: "send", progress: true });
    expect(shown()).toEqual([]);
    store.showToast("Send failed: timeout", "error", { id: "send" });
    expect(shown()).toEqual(["Send failed: timeout"]);
    expect(logged.map((l) => l[1])).toEqual([
      "Sending 1 of 9",
      "Send failed: timeout",
    ]);
  });

  it("forgets a suppression after 10 minutes without updates", () => {
    store.showToast("Sending", "info", {
      id: "send",
      progress: true,
      durationMs: 60 * 60_000,
    });
    store.userDismissToast("send");
    vi.advanceTimersByTime(9 * 60_000);
    store.showToast("Sending", "info", { id: "send", progress: true });
    expect(shown()).toEqual([]); // refreshed lastSeen
    vi.advanceTimersByTime(10 * 60_000 + 1);
    store.showToast("Sending", "info", { id: "send", progress: true });
    expect(shown()).toEqual(["Sending"]);
  });

  it("keeps an ingest toast hidden for the whole session once dismissed", () => {
    store.showToast("Copying 10 of 400", "info", { id: "vyn-ingest-card1" });
    expect(store.toasts()[0].progress).toBe(true);
    store.userDismissAllToasts();
    vi.advanceTimersByTime(60 * 60_000);
    store.showToast("Copying 390 of 400", "info", { id: "vyn-ingest-card1" });
    expect(shown()).toEqual([]);
  });

  it("remembers nothing for plain toasts, program dismissal or clearing", () => {
    store.showToast("Saved", "success", { id: "s" });
    store.userDismissToast("s");
    store.showToast("Saved", "success", { id: "s" });
    expect(shown()).toEqual(["Saved"]);

    store.showToast("Working", "info", { id: "w", progress: true });
    store.dismissToast("w");
    store.showToast("Working", "info", { id: "w", progress: true });
    store.clearToasts();
    store.showToast("Working", "info", { id: "w", progress: true });
    expect(shown()).toEqual(["Working"]);
  });

  it("forgets the suppression when a toast times out", () => {
    store.showToast("Working", "info", { id: "w", progress: true });
    store.userDismissToast("w");
    store.showToast("Done", "success", { id: "w", progress: true });
    vi.advanceTimersByTime(4000);
    store.showToast("Working again", "success", { id: "w", progress: true });
    expect(shown()).toEqual(["Working again"]);
  });
});

describe("errors the user is shown", () => {
  type Show = [
    message: string,
    type: "info" | "success" | "error",
    id?: string,
    log?: boolean,
  ];
  it.each<[string, Show[], string[]]>([
    [
      "a new error",
      [["Automatic backup failed: disk full", "error"]],
      ["Automatic backup failed: disk full"],
    ],
    [
      "an error kept out of the activity log",
      [["Couldn't copy", "error", "c", false]],
      ["Couldn't copy"],
    ],
    [
      "info and success",
      [
        ["Copied", "success"],
        ["Queued 2 folders", "info"],
      ],
      [],
    ],
    [
      "the same error shown again",
      [
        ["Send failed: timeout", "error", "s"],
        ["Send failed: timeout", "error", "s"],
      ],
      ["Send failed: timeout"],
    ],
    [
      "a progress toast that ends in errors",
      [
        ["Sending 3 photos", "info", "p"],
        ["Send failed: timeout", "error", "p"],
        ["Send failed: refused", "error", "p"],
      ],
      ["Send failed: timeout", "Send failed: refused"],
    ],
  ])("%s reaches the core's log as shown", (_, shows, expected) => {
    const errors: string[] = [];
    store = createToastStore(
      () => {},
      (message) => void errors.push(message),
    );
    for (const [message, type, id, log] of shows)
      store.showToast(message, type, { id, log });
    expect(errors).toEqual(expected);
  });

  it("a warning reaches the core's log as a warning, once per message, and an error after it as an error", () => {
    const lines: string[] = [];
    store = createToastStore(
      () => {},
      (message) => void lines.push(`error ${message}`),
      (message) => void lines.push(`warn ${message}`),
    );
    store.showToast("Indexed 14; 4 need attention.", "warning", { id: "i" });
    store.showToast("Indexed 14; 4 need attention.", "warning", { id: "i" });
    store.showToast("Index failed: disk full", "error", { id: "i" });
    store.showToast("Copied", "success");
    expect(lines).toEqual(["warn Indexed 14; 4 need attention.", "error Index failed: disk full"]);
  });

  it("an error hidden by the user's dismissal is not shown, so not logged", () => {
    const errors: string[] = [];
    store = createToastStore(
      () => {},
      (message) => void errors.push(message),
    );
    const progress = { id: "p", progress: true };
    store.showToast("Send failed: timeout", "error", progress);
    store.userDismissToast("p");
    store.showToast("Send failed: timeout again", "error", progress);
    expect(shown()).toEqual([]);
    expect(errors).toEqual(["Send failed: timeout"]);
  });
});

describe("cutMessage", () => {
  it("cuts to 300, trims, and never splits a surrogate pair", () => {
    expect(cutMessage("a".repeat(300))).toBe("a".repeat(300));
    expect(cutMessage("a".repeat(301))).toBe("a".repeat(300) + "…");
    expect(cutMessage("a".repeat(295) + "     bbbb")).toBe(
      "a".repeat(295) + "…",
    );
    const pair = "a".repeat(299) + "📸" + "tail";
    expect(cutMessage(pair)).toBe("a".repeat(299) + "…");
  });
});
