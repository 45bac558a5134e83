// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { raise } from "../../core/windowBus";
import { IngestDialogHost } from "../../app/notices/IngestDialogHost";
import { ToastProvider, useToastList } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import { photo } from "../../test/scannedPhoto";
import { ingestRegistry } from "../../ingest/registry";
import { setIngestRunStarter, type IngestRunRequest } from "../../ingest/runSlot";
import { installIngestDialog } from ".";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root | null = null;
let host: HTMLDivElement;
let runs: IngestRunRequest[];
let mounts: { path: string; name: string; is_camera: boolean; total_bytes: number }[];
let volumeIds: Record<string, string>;
let toastTexts: string[];

function Toasts() {
  const { toasts } = useToastList();
  toastTexts = toasts.map((t) => t.message);
  return null;
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });

async function mount() {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      <ToastProvider>
        <IngestDialogHost />
        <Toasts />
      </ToastProvider>,
    ),
  );
  await settle();
}

const dialogs = () => [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')];
function buttonIn(scope: Element, label: string | RegExp): HTMLButtonElement {
  const b = [...scope.querySelectorAll("button")].find((x) =>
    typeof label === "string" ? x.textContent?.startsWith(label) : label.test(x.textContent ?? ""),
  );
  if (!b) throw new Error(`no button ${label} in ${scope.textContent}`);
  return b as HTMLButtonElement;
}
async function click(b: HTMLElement) {
  act(() => b.click());
  await settle();
}
async function open(source?: string) {
  act(() => raise("vyn:ingest-open", source ? { source } : undefined));
  await settle();
}
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
function labelled(scope: Element, text: string): HTMLInputElement {
  const label = [...scope.querySelectorAll("label")].find((l) => l.textContent?.trim().startsWith(text));
  const input = label?.querySelector("input");
  if (!input) throw new Error(`no field ${text}`);
  return input;
}
// The debounced previews wait on real timers.
const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));

const KEEP_NAMES = JSON.stringify({ Default: { renameEnabled: false, pattern: "", folderPattern: "" } });

// The dialog's code loads the first time it opens; loaded here once, so a
// case's settling need not wait for the module to be read.
beforeAll(async () => {
  await import("./IngestDialog");
});

beforeEach(() => {
  localStorage.clear();
  for (const e of [...ingestRegistry.entries()]) ingestRegistry.release(e.owner);
  runs = [];
  toastTexts = [];
  mounts = [];
  volumeIds = {};
  setIngestRunStarter(async (r) => void runs.push(r));
  installIngestDialog();
  bridge = installFakeBridge();
  // The Default profile these cases start from keeps the card's file names.
  bridge.on("settings_get", ({ key }) => (key === "ingest_profiles" ? KEEP_NAMES : null));
  bridge.on("settings_set", () => null);
  bridge.on("browse_list_mounts", () => mounts);
  bridge.on("ingest_volume_ids", ({ paths }) => (paths as string[]).map((p) => volumeIds[p] ?? null));
  bridge.on("browse_list_photos", ({ folder }) =>
    String(folder).startsWith("/media")
      ? [photo(`${folder}/DCIM/IMG_0001.CR3`, 100), photo(`${folder}/DCIM/IMG_0001.JPG`, 100), photo(`${folder}/DCIM/IMG_0002.JPG`, 200)]
      : [],
  );
  bridge.on("ratings_get_batch", () => []);
  bridge.on("files_ingest_check", () => []);
  bridge.on("ingest_ledger_lookup", ({ frames }) => (frames as unknown[]).map(() => ({ skip: false })));
  bridge.on("index_preserved_names", () => []);
  bridge.on("ingest_disk_free", () => ({
    dest_free: null,
    dest_root: "/",
    boot_free: null,
    boot_root: "/",
    boot_is_dest: true,
    same_volume_as_source: false,
  }));
  bridge.on("plugin:dialog.open", () => "/data/out");
});

afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  host?.remove();
});

async function startFirst(card: string) {
  await open(card);
  const [dialog] = dialogs();
  await click(buttonIn(dialog, "Pick…"));
  await click(buttonIn(dialog, "Copy 2 photos →"));
}

describe("ingest dialog", () => {
  it("lists the card, names the counts and starts a run with the card names", async () => {
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await startFirst("/media/ann/EOS");
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({
      dest: "/data/out",
      sources: ["/media/ann/EOS"],
      cardRoots: ["/media/ann/EOS"],
      targetNames: ["IMG_0001.CR3", "IMG_0001.JPG", "IMG_0002.JPG"],
      skipped: 0,
    });
    expect(bridge.named("browse_list_photos")[0]).toMatchObject({ folder: "/media/ann/EOS", recursive: true });
    // A started dialog hides; its run stands in for it.
    expect(dialogs()).toHaveLength(0);
  });

  it("gives a card inserted meanwhile to the dialog that has not started", async () => {
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: false, total_bytes: 64e9 }];
    await mount();
    await open();
    expect(dialogs()).toHaveLength(1);
    await open("/media/ann/EOS");
    expect(dialogs()).toHaveLength(1);
    expect(dialogs()[0].querySelector("h2, header")?.textContent ?? dialogs()[0].textContent).toContain("Ingest from card — 2 photos");
  });

  it("opens a second dialog once the first started, with the held card disabled", async () => {
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await startFirst("/media/ann/EOS");
    mounts = [...mounts, { path: "/media/ann/NIKON", name: "NIKON", is_camera: true, total_bytes: 32e9 }];
    await open("/media/ann/NIKON");
    expect(dialogs()).toHaveLength(1);
    const held = buttonIn(dialogs()[0], /^EOS/);
    expect(held.disabled).toBe(true);
    expect(held.textContent).toContain("Being ingested");
    expect(held.title).toBe("/media/ann/EOS is being ingested now. You can pick it again when that ingest finishes.");
    expect(buttonIn(dialogs()[0], /^NIKON/).getAttribute("aria-pressed")).toBe("true");
  });

  it("keeps the card held when it comes back under another name", async () => {
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    volumeIds = { "/media/ann/EOS": "VOL-1", "/media/ann/EOS1": "VOL-1" };
    await mount();
    await startFirst("/media/ann/EOS");
    ingestRegistry.cardsLeft(["/media/ann/EOS"]);
    mounts = [{ path: "/media/ann/EOS1", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await open("/media/ann/EOS1");
    const row = buttonIn(dialogs()[0], /^EOS/);
    expect(row.disabled).toBe(true);
    expect(buttonIn(dialogs()[0], /→$/).disabled).toBe(true);
  });

  it("shows an auto-start dialog when it cannot start by itself", async () => {
    bridge.on("settings_get", ({ key }) => (key === "ingest_auto_on_insert" ? "true" : key === "ingest_profiles" ? KEEP_NAMES : null));
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await open("/media/ann/EOS");
    // No destination yet: it shows itself instead of copying.
    expect(dialogs()).toHaveLength(1);
    expect(runs).toHaveLength(0);
    expect(toastTexts).not.toContain("Card detected — reading the card…");
  });

  it("skips what the ledger knows and says so when nothing is new", async () => {
    bridge.on("ingest_ledger_lookup", ({ frames }) => (frames as unknown[]).map(() => ({ skip: true, dest_path: "/data/may/x.jpg" })));
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await open("/media/ann/EOS");
    await click(buttonIn(dialogs()[0], "Pick…"));
    await wait(650);
    await settle();
    expect(dialogs()[0].textContent).toContain("2 already ingested (to may)");
    await click(buttonIn(dialogs()[0], "Copy 0 photos →"));
    expect(toastTexts).toContain("Nothing new to copy — all 2 photos were already ingested");
    expect(dialogs()).toHaveLength(0);
    expect(runs).toHaveLength(0);
    expect(ingestRegistry.entries()).toHaveLength(0);
  });

  it("counts on its button only the photos left to copy, all of them again on request", async () => {
    bridge.on("ingest_ledger_lookup", ({ frames }) =>
      (frames as unknown[]).map((_, i) => (i === 0 ? { skip: true, dest_path: "/data/may/x.jpg" } : { skip: false })),
    );
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await open("/media/ann/EOS");
    await click(buttonIn(dialogs()[0], "Pick…"));
    await wait(650);
    await settle();
    expect(dialogs()[0].textContent).toContain("1 already ingested (to may)");
    expect(buttonIn(dialogs()[0], "Copy 1 photo →")).toBeTruthy();
    await click(buttonIn(dialogs()[0], "Ingest them again"));
    expect(buttonIn(dialogs()[0], "Copy 2 photos →")).toBeTruthy();
  });

  it("asks before copying over taken names when skipping is off", async () => {
    localStorage.setItem("vyn-local.browse.ingestIncremental", "false");
    bridge.on("files_ingest_check", () => [0]);
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await startFirst("/media/ann/EOS");
    expect(bridge.named("ingest_ledger_lookup")).toEqual([]);
    const prompt = dialogs()[0];
    expect(prompt.textContent).toContain(
      "1 of 3 files already exists at the destination. Continuing will copy them anyway — each duplicate gets a letter suffix (imgA, imgB…) so nothing is overwritten.",
    );
    await click(buttonIn(prompt, "Copy anyway"));
    expect(runs[0].targetNames).toHaveLength(3);
  });

  it("numbers the sub-folder after the ones at the destination and renames under it", async () => {
    bridge.on("files_ingest_check", ({ targetNames }) =>
      (targetNames as string[]).flatMap((n, i) => (["Game 1", "Game 2", "Game 3"].includes(n) ? [i] : [])),
    );
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await open("/media/ann/EOS");
    const dialog = dialogs()[0];
    await click(buttonIn(dialog, "Pick…"));
    await click(labelled(dialog, "Create sub-folder from"));
    type(labelled(dialog, "Sub-folder pattern"), "Game {seq}");
    await click(labelled(dialog, "Rename files on ingest"));
    type(labelled(dialog, "Rename pattern"), "{name}_{seq:3}");
    await wait(450);
    await settle();
    expect(dialog.textContent).toContain("→ /data/out/Game 4");
    await click(buttonIn(dialog, "Copy 2 photos →"));
    expect(runs[0].targetNames).toEqual(["Game 4/IMG_0001_001.CR3", "Game 4/IMG_0001_001.JPG", "Game 4/IMG_0002_002.JPG"]);
  });

  it("starts the run with the chosen template and the planned sub-folders, and saves the setup as a profile", async () => {
    const saved: Record<string, string> = {};
    bridge.on("settings_set", ({ key, value }) => void (saved[String(key)] = String(value)));
    bridge.on("settings_get", ({ key }) =>
      key === "ingest_profiles"
        ? KEEP_NAMES
        : key === "metadata_templates"
          ? JSON.stringify({ Hockey: { apply: { city: true }, values: { city: "Denver" } } })
          : key === "metadata_active_template"
            ? "Hockey"
            : null,
    );
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await open("/media/ann/EOS");
    const dialog = dialogs()[0];
    await click(buttonIn(dialog, "Pick…"));
    await click(labelled(dialog, "Create sub-folder from"));
    type(labelled(dialog, "Sub-folder pattern"), "Game");
    await settle();
    expect(dialog.textContent).toContain("IPTC for this ingest");
    await click(buttonIn(dialog, "Save As…"));
    const ask = dialogs().filter((d) => d.textContent?.includes("Save profile as")).at(-1)!;
    type(labelled(ask, "Profile name"), "Hockey night");
    await click(buttonIn(ask, "Save"));
    expect(JSON.parse(saved.ingest_profiles!)["Hockey night"]).toMatchObject({ dest: "/data/out", folderMode: "create", folderPattern: "Game" });
    expect(saved.ingest_active_profile).toBe("Hockey night");
    expect(toastTexts).toContain('Saved profile "Hockey night"');
    await click(buttonIn(dialogs()[0], "Copy 2 photos →"));
    expect(runs[0]).toMatchObject({ subfolders: ["Game", "Game", "Game"], plannedSubfolders: ["Game"] });
    expect(runs[0].stamp).toMatchObject({ applyTemplate: true, template: { values: { city: "Denver" } }, roster: null });
  });

  it("offers Focus check, follows the shared switch until the profile chooses, and keeps the choice in the profile", async () => {
    const saved: Record<string, string> = {};
    const profiles = JSON.stringify({
      Default: { renameEnabled: false, pattern: "", folderPattern: "" },
      Sharp: { renameEnabled: false, pattern: "", folderPattern: "", focusCheck: true },
    });
    bridge.on("settings_set", ({ key, value }) => void (saved[String(key)] = String(value)));
    bridge.on("settings_get", ({ key }) =>
      key === "ingest_profiles" ? profiles : key === "blur_auto_after_ingest" ? "false" : null,
    );
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await open("/media/ann/EOS");
    const dialog = dialogs()[0];
    const focus = labelled(dialog, "Focus check");
    expect(focus.closest("label")?.textContent).toContain("· flag blur + soft faces after the copy");
    expect(focus.closest("label")?.title).toContain("Saved with the profile; the copy itself is never slowed.");
    // The Default profile has no choice: the switch Browse's focus menu shares decides.
    expect(focus.checked).toBe(false);

    await click(focus);
    expect(focus.checked).toBe(true);
    await click(buttonIn(dialog, "Save As…"));
    const ask = dialogs().filter((d) => d.textContent?.includes("Save profile as")).at(-1)!;
    type(labelled(ask, "Profile name"), "Check focus");
    await click(buttonIn(ask, "Save"));
    expect(JSON.parse(saved.ingest_profiles!)["Check focus"]).toMatchObject({ focusCheck: true });

    await click(buttonIn(dialog, "Pick…"));
    await click(buttonIn(dialogs()[0], "Copy 2 photos →"));
    expect(runs[0].stamp).toMatchObject({ focusCheck: true });
  });

  it("runs without the focus check when the shared switch is off and the profile has no choice", async () => {
    bridge.on("settings_get", ({ key }) =>
      key === "ingest_profiles" ? KEEP_NAMES : key === "blur_auto_after_ingest" ? "off" : null,
    );
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await startFirst("/media/ann/EOS");
    expect(runs[0].stamp).toMatchObject({ focusCheck: false });
  });

  it("brings back the hidden running dialog on File › Ingest, with Stop and Hide", async () => {
    let stopped = 0;
    setIngestRunStarter(async (r) => {
      runs.push(r);
      r.control?.stopper?.(() => stopped++);
      r.control?.progress?.({ phase: "copy", done: 1, total: 3, copied: 1, stamped: 0, both: false, stopping: false, text: "1 / 3 copied" });
      await new Promise(() => {});
    });
    mounts = [{ path: "/media/ann/EOS", name: "EOS", is_camera: true, total_bytes: 64e9 }];
    await mount();
    await startFirst("/media/ann/EOS");
    expect(dialogs()).toHaveLength(0);
    await open();
    expect(dialogs()).toHaveLength(1);
    expect(dialogs()[0].textContent).toContain("1 / 3 copied");
    await click(buttonIn(dialogs()[0], "Stop"));
    expect(stopped).toBe(1);
    await click(buttonIn(dialogs()[0], "Hide"));
    expect(dialogs()).toHaveLength(0);
  });
});
