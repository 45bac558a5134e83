// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CatalogIngestProvider } from "../../../runners/CatalogIngestProvider";
import { TasksProvider } from "../../../services/tasks/TasksProvider";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { installFakeBridge } from "../../../test/fakeBridge";
import { StorageDialog } from "./StorageDialog";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let host: HTMLDivElement;
let root: Root;
let closed: number;

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const card = () => document.querySelector('section[aria-label="Back up Lumora"]') as HTMLElement;
const backUp = () => [...card().querySelectorAll("button")].find((b) => b.textContent === "Back Up") as HTMLButtonElement;
const box = () => card().querySelector<HTMLInputElement>('input[type="checkbox"]')!;
const deferred = <T,>() => {
  let resolve: (v: T) => void = () => {};
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};
const store = (bytes: number) => ({ dir: "/media/ann/SSD/previews", is_default: false, exists: true, files: 9, bytes });

async function show() {
  act(() =>
    root.render(
      <ToastProvider>
        <TasksProvider>
          <CatalogIngestProvider>
            <StorageDialog onClose={() => void closed++} />
          </CatalogIngestProvider>
        </TasksProvider>
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("activity_log_append", () => null);
  bridge.on("native_log_append", () => null);
  closed = 0;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the Back up Lumora card", () => {
  it("shows its texts, with … until the store's size is read", async () => {
    const stored = deferred<unknown>();
    bridge.on("catalog_store_info", () => stored.promise);
    await show();
    expect(card().textContent).toContain(
      "Writes a dated Lumora-Backup folder — the database (photos index, saved searches, rosters, jobs, settings) plus the headshots — to a folder you pick. Fast — it's the index, not the images. Settings → Backup & Restore has the full story.",
    );
    expect(card().textContent).toContain("Also copy the previews (…) — self-contained but slow");
    expect(document.body.textContent).not.toContain("Catalog backup comes in a later build.");
    await act(async () => stored.resolve(store(1.5 * 2 ** 30)));
    await settle();
    expect(card().textContent).toContain("Also copy the previews (1.5 GB) — self-contained but slow");
  });

  it.each<[number, string]>([
    [640 * 1024, "640 KB"],
    [12 * 2 ** 20, "12.0 MB"],
    [2 ** 30, "1.0 GB"],
  ])("a store of %d bytes reads (%s)", async (bytes, shown) => {
    bridge.on("catalog_store_info", () => store(bytes));
    await show();
    expect(card().textContent).toContain(`Also copy the previews (${shown})`);
  });

  it("stays open and sends nothing when the picker is cancelled", async () => {
    bridge.on("catalog_store_info", () => store(0));
    bridge.on("plugin:dialog.open", () => null);
    await show();
    act(() => backUp().click());
    await settle();
    expect(bridge.named("plugin:dialog.open")).toEqual([{ title: "Back up Lumora to…", directory: true, multiple: false }]);
    expect(closed).toBe(0);
    expect(bridge.named("catalog_backup")).toEqual([]);
  });

  it("closes once a folder is picked, backs up there through the runner and is shut while the task runs", async () => {
    const backup = deferred<unknown>();
    bridge.on("catalog_store_info", () => store(0));
    bridge.on("plugin:dialog.open", () => "/media/ann/Backup");
    bridge.on("catalog_backup", () => backup.promise);
    await show();
    act(() => box().click());
    act(() => backUp().click());
    await settle();
    expect(closed).toBe(1);
    expect(bridge.named("catalog_backup")).toEqual([{ destDir: "/media/ann/Backup", includePreviews: true }]);
    // Left mounted here after closing: while the task runs it starts no second one.
    expect(backUp().disabled).toBe(true);
    await act(async () => backup.resolve({ db_bytes: 0, headshot_files: 0 }));
    await settle();
    expect(backUp().disabled).toBe(false);
  });
});
