// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { ThumbnailCacheCard } from "./ThumbnailCacheCard";
import { formatCacheSize, reclaimNotice } from "./thumbnailCache";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let answer: (cmd: string) => unknown;
let calls: string[];
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  calls = [];
  globalThis.webkit = {
    messageHandlers: {
      lumora: {
        postMessage: (m: { id: number; cmd: string }) => {
          calls.push(m.cmd);
          let ok = true;
          let value: unknown;
          try {
            value = answer(m.cmd);
          } catch (err) {
            ok = false;
            value = String(err);
          }
          queueMicrotask(() => globalThis.__lumora_reply(m.id, ok, value));
        },
      },
    },
  };
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const text = () => host.textContent ?? "";
const button = (label: string) => {
  const b = [...host.querySelectorAll("button")].find((x) => x.textContent?.trim() === label);
  if (!b) throw new Error(`no button "${label}"`);
  return b;
};

async function show() {
  act(() =>
    root.render(
      <ToastProvider>
        <ThumbnailCacheCard />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
}

const stats = {
  dir: "/home/u/.cache/com.lumora.local",
  files: 1234,
  bytes: 5 * 1024 * 1024,
  tracked: 1000,
  untracked_files: 3,
  untracked_bytes: 2048,
};

describe("Thumbnail cache", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1024 * 1024, "1.0 MB"],
    [1.25 * 1024 * 1024, "1.3 MB"],
    [3 * 1024 ** 3, "3.00 GB"],
  ])("formats %d bytes as %s", (n, s) => expect(formatCacheSize(n)).toBe(s));

  it.each([
    [{ superseded: 0, gone: 0, skipped_offline: 0, bytes_freed: 0 }, "Nothing to reclaim. All thumbnails match their photos."],
    [{ superseded: 0, gone: 0, skipped_offline: 4, bytes_freed: 0 }, "Nothing to reclaim. 4 skipped (drive not connected)."],
    [
      { superseded: 2, gone: 1, skipped_offline: 0, bytes_freed: 3072 },
      "Reclaimed 3 (3 KB): 2 rewritten, 1 deleted.",
    ],
    [
      { superseded: 2, gone: 1, skipped_offline: 1, bytes_freed: 3072 },
      "Reclaimed 3 (3 KB): 2 rewritten, 1 deleted. 1 skipped (drive not connected).",
    ],
  ])("reclaim notice of %j", (s, notice) => expect(reclaimNotice(s)).toBe(notice));

  it("reads the statistics and clears the untracked files only after confirming", async () => {
    answer = (cmd) => (cmd === "browse_cache_clear_untracked" ? 2048 : stats);
    await show();
    expect(text()).toContain(stats.dir);
    expect(text()).toContain(`${(1234).toLocaleString()} files · 5.0 MB`);
    expect(text()).toContain("3 of those (2 KB) were written before Lumora kept track");
    act(() => button("Clear untracked (2 KB)").click());
    expect(calls).not.toContain("browse_cache_clear_untracked");
    expect(text()).toContain("Clear 2 KB? They rebuild as you browse.");
    act(() => button("Yes, clear").click());
    await settle();
    expect(calls.filter((c) => c === "browse_cache_stats")).toHaveLength(2);
    expect(text()).toContain("Cleared 2 KB. They rebuild as you browse.");
  });

  it("stays in its reading state when the statistics fail", async () => {
    answer = () => {
      throw "reading cache index: no such table";
    };
    await show();
    expect(text()).toContain("Reading the cache…");
    expect(text()).toContain("Could not read the cache: reading cache index: no such table");
  });

  it("reports the reclaim and reads again", async () => {
    answer = (cmd) =>
      cmd === "browse_cache_reclaim"
        ? { superseded: 1, gone: 0, skipped_offline: 0, bytes_freed: 100 }
        : { ...stats, untracked_files: 0 };
    await show();
    expect(() => button("Clear untracked (2 KB)")).toThrow();
    act(() => button("Reclaim now").click());
    await settle();
    expect(text()).toContain("Reclaimed 1 (100 B): 1 rewritten, 0 deleted.");
    expect(calls.filter((c) => c === "browse_cache_stats")).toHaveLength(2);
  });
});
