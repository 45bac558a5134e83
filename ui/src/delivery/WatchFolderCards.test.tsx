// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TasksProvider } from "../services/tasks/TasksProvider";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import { destination } from "../test/ftpDestination";
import { SETTLE_MS } from "./watchQueue";
import { WatchFolderCards } from "./WatchFolderCards";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let host: HTMLDivElement;
let root: Root;
let files: { file_path: string; file_size: number }[];

const settle = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const button = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  bridge = installFakeBridge();
  files = [];
  bridge.on("ftp_destinations_list", () => [
    destination({ id: 4, name: "Wire", watch_folder: "/shoot/out", password_present: false }),
  ]);
  bridge.on("browse_list_photos", () => files);
  bridge.on("dir_watch_subscribe", () => null);
  bridge.on("dir_watch_unsubscribe", () => null);
  bridge.on("watermark_presets_list", () => []);
  bridge.on("settings_get", () => null);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root.render(
      <ToastProvider>
        <TasksProvider>
          <WatchFolderCards folder="" />
        </TasksProvider>
      </ToastProvider>,
    ),
  );
  await settle();
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("the watched-folder cards", () => {
  it("offer settled files for review with their destination, and stop watching on unmount", async () => {
    files = [
      { file_path: "/shoot/out/a.jpg", file_size: 10 },
      { file_path: "/shoot/out/a.nef", file_size: 20 },
    ];
    act(() => bridge.emit("dir-changed", { path: "/shoot/out" }));
    await settle();
    await settle(SETTLE_MS);
    expect(host.textContent).toContain("2 new files in out for Wire");
    act(() => button("Review & send").click());
    await settle();
    expect(host.textContent).not.toContain("new files in out");
    expect(document.querySelector<HTMLSelectElement>('[data-role="destination"]')!.value).toBe("4");
    expect(document.body.textContent).toContain("RAW + JPEG (2)");
    act(() => root.unmount());
    root = createRoot(host);
    expect(bridge.named("dir_watch_unsubscribe")).toEqual([{ path: "/shoot/out" }]);
  });
});
