// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CatalogIngestProvider } from "../../../runners/CatalogIngestProvider";
import { TasksProvider } from "../../../services/tasks/TasksProvider";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { installFakeBridge } from "../../../test/fakeBridge";
import { taskLines } from "../rules";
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
const card = () => document.querySelector('section[aria-label="Restore from backup"]') as HTMLElement;
const cardButton = () => card().querySelector("button") as HTMLButtonElement;
const deferred = <T,>() => {
  let resolve: (v: T) => void = () => {};
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};
const STAGED =
  "Restore staged — relaunch to finish. The current database and headshots are kept alongside as .pre-restore copies, so this is reversible.";
const BACKUP = "/media/ann/Drive/Lumora-Backup-20260301-101500";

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
  bridge.on("catalog_store_info", () => ({ dir: "/p", is_default: true, exists: true, files: 0, bytes: 0 }));
  // The runner reads at start whether a restore is already staged.
  bridge.on("app_command_names", () => ["backup_info"]);
  bridge.on("backup_info", () => ({ restore_staged: false }));
  closed = 0;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the Restore from backup card", () => {
  it("takes the placeholder's place and offers the restore", async () => {
    await show();
    expect(document.body.textContent).not.toContain("Restoring a backup comes in a later build.");
    expect(card().textContent).toContain(
      "Pick a Lumora-Backup folder. It replaces the database and headshots on the next launch; the current copies are kept as .pre-restore files. Previews not in the backup rebuild from your drives via Regenerate.",
    );
    expect(cardButton().textContent).toBe("Restore");
    expect(cardButton().disabled).toBe(false);
  });

  it("stays open and stages nothing when the picker is cancelled", async () => {
    bridge.on("plugin:dialog.open", () => null);
    await show();
    act(() => cardButton().click());
    await settle();
    expect(bridge.named("plugin:dialog.open")).toEqual([
      { title: "Restore from backup… (pick the Lumora-Backup-… folder)", directory: true, multiple: false },
    ]);
    expect(closed).toBe(0);
    expect(bridge.named("catalog_restore_stage")).toEqual([]);
    expect(cardButton().disabled).toBe(false);
  });

  it("closes once a folder is picked, says Staging… while it stages, then offers the relaunch", async () => {
    const staging = deferred<unknown>();
    bridge.on("plugin:dialog.open", () => BACKUP);
    bridge.on("catalog_restore_stage", () => staging.promise);
    bridge.on("app_restart", () => new Promise(() => {}));
    await show();
    act(() => cardButton().click());
    await settle();
    expect(closed).toBe(1);
    expect(bridge.named("catalog_restore_stage")).toEqual([{ backupPath: BACKUP }]);
    // Left mounted here after closing.
    expect(cardButton().textContent).toBe("Staging…");
    expect(cardButton().disabled).toBe(true);

    await act(async () =>
      staging.resolve({ staged_db: "/d/restore-pending.db", headshot_files: 2, preview_files: 0, had_manifest: true, source_app_version: "1.0", cancelled: false }),
    );
    await settle();
    expect(card().querySelector('[data-role="restore-staged"]')?.textContent).toBe(STAGED);
    act(() => cardButton().click());
    expect(cardButton().textContent).toBe("Relaunch Now");
    await settle();
    expect(bridge.named("app_restart")).toEqual([{}]);
  });

  it("still says Staging… when the dialog is opened again while it stages", async () => {
    const staging = deferred<unknown>();
    bridge.on("plugin:dialog.open", () => BACKUP);
    bridge.on("catalog_restore_stage", () => staging.promise);
    const page = (open: boolean) => (
      <ToastProvider>
        <TasksProvider>
          <CatalogIngestProvider>{open && <StorageDialog onClose={() => void closed++} />}</CatalogIngestProvider>
        </TasksProvider>
      </ToastProvider>
    );
    act(() => root.render(page(true)));
    await settle();
    act(() => cardButton().click());
    await settle();
    expect(bridge.named("catalog_restore_stage")).toEqual([{ backupPath: BACKUP }]);
    // As on the page: the dialog goes away, the staging goes on, a progress report arrives.
    act(() => root.render(page(false)));
    act(() => bridge.emit("catalog-ingest-progress", { phase: "restore", done: 0, total: 0, current: "" }));
    act(() => root.render(page(true)));
    await settle();
    expect(cardButton().textContent).toBe("Staging…");
    expect(cardButton().disabled).toBe(true);

    await act(async () =>
      staging.resolve({ staged_db: "/d/restore-pending.db", headshot_files: 0, preview_files: 0, had_manifest: true, source_app_version: "1.0", cancelled: false }),
    );
    await settle();
    expect(cardButton().textContent).toBe("Relaunch Now");
  });

  it("shows a restore staged before the page opened", async () => {
    bridge.on("backup_info", () => ({ restore_staged: true }));
    await show();
    await settle();
    expect(card().querySelector('[data-role="restore-staged"]')?.textContent).toBe(STAGED);
    expect(cardButton().textContent).toBe("Relaunch Now");
  });

  it("is shut while another catalog task runs", async () => {
    bridge.on("plugin:dialog.open", () => "/media/ann/Drive");
    bridge.on("catalog_backup", () => new Promise(() => {}));
    await show();
    const backUp = [...document.querySelectorAll("button")].find((b) => b.textContent === "Back Up")!;
    act(() => backUp.click());
    await settle();
    expect(bridge.named("catalog_backup")).toHaveLength(1);
    expect(cardButton().textContent).toBe("Restore");
    expect(cardButton().disabled).toBe(true);
  });
});

describe("the Catalog page's progress line", () => {
  it("counts a restore's copies once they have a total", () => {
    expect(taskLines({ phase: "restore", done: 1500, total: 3000, current: "" })).toEqual({
      phase: "Staging restore…",
      count: `${(1500).toLocaleString()} / ${(3000).toLocaleString()}`,
      percent: 50,
    });
  });
});
