// @vitest-environment jsdom
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { raise } from "../../core/windowBus";
import { TagwiseRunsProvider, useTagwiseRuns, type TagwiseRuns } from "../../runners/TagwiseRunsProvider";
import { TasksProvider } from "../../services/tasks/TasksProvider";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { QuitGuardDialog } from "../QuitGuardDialog";
import { CATALOG_FILE_ERRORS } from "../../runners/catalogRunner";
import { CatalogFileErrorsHost, fileErrorLine } from "./CatalogFileErrorsHost";
import { FieldRosterNotice } from "./FieldRosterNotice";
import { HelpRouter } from "./HelpRouter";
import { IngestDialogHost, setIngestDialogComponent, type IngestDialogProps } from "./IngestDialogHost";
import { SavedLoginsNotice } from "./SavedLoginsNotice";
import { UpdateBanner } from "./UpdateBanner";
import { WelcomeDialog } from "./WelcomeDialog";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root | null;
let host: HTMLDivElement;
let where: { pathname: string; hash: string; state: unknown };

function Where() {
  const l = useLocation();
  where = { pathname: l.pathname, hash: l.hash, state: l.state };
  return null;
}

async function mount(children: ReactNode) {
  const router = createMemoryRouter([
    { path: "*", element: <>{children}<Where /></> },
  ]);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      <ToastProvider>
        <TasksProvider>
          <RouterProvider router={router} />
        </TasksProvider>
      </ToastProvider>,
    ),
  );
  await settle();
}

const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});
const text = () => document.body.textContent ?? "";
function button(label: string): HTMLButtonElement {
  const b = [...document.querySelectorAll("button")].find(
    (x) => x.textContent === label || x.title === label || x.getAttribute("aria-label") === label,
  );
  if (!b) throw new Error(`no button "${label}"`);
  return b;
}
const click = async (label: string) => {
  act(() => button(label).click());
  await settle();
};

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("settings_get", () => null);
  bridge.on("settings_set", () => null);
  root = null;
});
afterEach(() => {
  if (root) act(() => root!.unmount());
  host?.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the quit guard and the run queue", () => {
  it("shows how many runs wait in line", async () => {
    let runs!: TagwiseRuns;
    function Starter() {
      runs = useTagwiseRuns();
      return null;
    }
    bridge.on("set_tagwise_active", () => null);
    bridge.on("processing_detect_job", () => new Promise(() => {}));
    await mount(
      <TagwiseRunsProvider>
        <Starter />
        <QuitGuardDialog />
      </TagwiseRunsProvider>,
    );
    const item = (label: string) => ({ label, createJob: async () => 1, fillJob: async () => {} });
    act(() => {
      runs.start(item("A"));
      runs.start(item("B"));
      runs.start(item("C"));
    });
    await settle();
    expect(runs).toMatchObject({ isRunning: true, waitingCount: 2 });
    act(() => bridge.emit("confirm-quit", null));
    expect(text()).toContain("A Tagwise run is still going, and 2 more are waiting in line.");
    expect(bridge.named("set_tagwise_active")).toEqual([{ active: true }]);
  });

  it("refuses to be used outside its provider", async () => {
    function Lost() {
      useTagwiseRuns();
      return null;
    }
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const el = document.createElement("div");
    const r = createRoot(el);
    expect(() => act(() => r.render(<Lost />))).toThrow(
      "useTagwiseRuns must be used inside <TagwiseRunsProvider>",
    );
    spy.mockRestore();
  });
});

describe("the phone's roster requests", () => {
  it("a request that failed is an error notice in the window", async () => {
    await mount(
      <>
        <FieldRosterNotice />
        <ToastView />
      </>,
    );
    act(() => raise("vyn:field-roster-request-failed", { id: "1", name: "Varsity", error: "no teams" }));
    await settle();
    const shown = [...document.querySelectorAll(".vyn-toast")].map((t) => [
      t.className.includes("vyn-toast-error"),
      t.querySelector(".vyn-toast-message")?.textContent,
    ]);
    expect(shown).toEqual([[true, "Couldn’t build the roster “Varsity” your phone asked for: no teams"]]);
  });
});

describe("the saved-logins dialog", () => {
  const notice = JSON.stringify({
    detected_at: "2026-03-14T09:26:53.412+00:00",
    phones: true,
    cloud: true,
    ftp: ["Agency", "Club"],
  });

  beforeEach(() => {
    bridge.on("settings_get", ({ key }) => (key === "vault_reset_notice" ? notice : null));
  });

  it("lists the repairs; a row opens its screen and keeps the notice", async () => {
    await mount(<SavedLoginsNotice />);
    const dialog = document.querySelector('[role="dialog"]');
    expect(dialog?.getAttribute("aria-label")).toBe("Set up a few things again");
    expect(text()).toContain(
      "Lumora Rizovaz couldn't open the logins it saved on this computer.",
    );
    expect([...document.querySelectorAll(".vyn-notice-rows li span")].map((s) => s.textContent)).toEqual([
      "Pair your phone again. A phone paired before this can't reach Rizovaz until it scans the new code.",
      "Enter the FTP password again for Agency and Club. They're marked Pwd missing in Delivery.",
      "Sign in to Lumora Cloud again in the Cloud panel.",
    ]);
    await click("Open Delivery");
    expect(where).toMatchObject({ pathname: "/settings", state: { tab: "delivery" } });
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(bridge.named("settings_set")).toEqual([]);
  });

  it.each([
    ["Pair Phone…", "/catalog", { openPairing: true }],
    ["Open Cloud", "/cloud", null],
  ])("%s goes to %s", async (label, pathname, state) => {
    await mount(<SavedLoginsNotice />);
    await click(label);
    expect(where).toMatchObject({ pathname, state });
  });

  it("Done clears the notice; closing otherwise keeps it", async () => {
    await mount(<SavedLoginsNotice />);
    await click("Close");
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(bridge.named("settings_set")).toEqual([]);
    act(() => root!.unmount());
    await mount(<SavedLoginsNotice />);
    await click("Done");
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(bridge.named("settings_set")).toEqual([{ key: "vault_reset_notice", value: null }]);
  });

  it("shows nothing for a notice without repairs", async () => {
    bridge.on("settings_get", () => '{"phones":false,"cloud":false,"ftp":[]}');
    await mount(<SavedLoginsNotice />);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});

describe("the ingest dialog host", () => {
  function FakeIngest({ source, autoStart, onStarted }: IngestDialogProps) {
    return (
      <div data-ingest={source ?? ""} data-auto={String(autoStart)}>
        <button type="button" onClick={onStarted}>
          Start ingest
        </button>
      </div>
    );
  }
  const dialogs = () =>
    [...document.querySelectorAll("[data-ingest]")].map((d) => [
      d.getAttribute("data-ingest"),
      d.getAttribute("data-auto"),
    ]);

  beforeEach(() => setIngestDialogComponent(FakeIngest));
  afterEach(() => setIngestDialogComponent(null));

  it("gives a new card to the dialog that has not started, and opens another once it has", async () => {
    bridge.on("settings_get", ({ key }) => (key === "ingest_auto_on_insert" ? "on" : null));
    await mount(<IngestDialogHost />);
    act(() => raise("vyn:ingest-open", { source: "/media/u/A" }));
    await settle();
    act(() => raise("vyn:ingest-open", { source: "/media/u/B" }));
    await settle();
    expect(dialogs()).toEqual([["/media/u/B", "true"]]);
    await click("Start ingest");
    act(() => raise("vyn:ingest-open", null));
    await settle();
    expect(dialogs()).toEqual([
      ["/media/u/B", "true"],
      ["", "false"],
    ]);
  });
});

describe("the welcome dialog", () => {
  it.each([
    ["How Lumora Rizovaz works", "#overview"],
    ["Your first game, start to finish", "#first-game"],
    ["Close", "#first-game"],
  ])("%s marks the guide seen and opens Help at %s", async (label, hash) => {
    await mount(
      <>
        <WelcomeDialog />
        <HelpRouter />
      </>,
    );
    expect(document.querySelector('[role="dialog"]')?.getAttribute("aria-label")).toBe(
      "Welcome to Lumora Rizovaz",
    );
    expect(document.querySelector('[data-slug="welcome"]')).not.toBeNull();
    await click(label);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    const set = bridge.named("settings_set");
    expect(set).toHaveLength(1);
    expect(set[0].key).toBe("welcome_guide_seen_v1");
    expect(Number.isNaN(Date.parse(String(set[0].value)))).toBe(false);
    expect(where).toMatchObject({ pathname: "/help", hash });
  });

  it("stays away once seen", async () => {
    bridge.on("settings_get", () => "2026-01-01T00:00:00.000Z");
    await mount(<WelcomeDialog />);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});

describe("the update banner", () => {
  const serve = (manifest: object) =>
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => ({ ok: true, json: async () => manifest })),
    );
  const deb = { "linux-x86_64": { deb_url: "https://downloads.lumora.example/l.deb" } };

  beforeEach(() => {
    bridge.on("plugin:app.version", () => "1.2.0");
    bridge.on("plugin:opener.open_url", () => null);
    bridge.on("plugin:process.exit", () => null);
  });

  it("offers an optional update that can be dismissed", async () => {
    serve({ version: "1.3.0", ...deb });
    await mount(<UpdateBanner />);
    expect(text()).toContain("Update available v1.3.0");
    expect(button("Download in browser and quit").textContent).toBe("Install");
    await click("Dismiss until next check");
    expect(text()).not.toContain("Update available");
  });

  it("a required update blocks the window; Install opens the download and quits", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval"] });
    serve({ version: "2.0.0", min_version: "1.5.0", ...deb });
    await mount(<UpdateBanner />);
    expect(document.querySelector('[role="alertdialog"]')?.getAttribute("aria-label")).toBe("Update required");
    expect(text()).toContain("This version of Lumora Rizovaz no longer works with Lumora's servers.");
    expect(text()).toContain("You have v 1.2.0. The update is v2.0.0.");
    expect(document.body.classList.contains("vyn-modal-open")).toBe(true);
    await click("Install update");
    expect(text()).toContain("Opening download…");
    expect(bridge.named("plugin:opener.open_url")).toEqual([{ url: "https://downloads.lumora.example/l.deb" }]);
    expect(bridge.named("plugin:process.exit")).toEqual([]);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1200)));
    await settle();
    expect(bridge.named("plugin:process.exit")).toEqual([{ code: 0 }]);
  });

  it("Quit ends the application", async () => {
    serve({ version: "2.0.0", min_version: "1.5.0", min_version_message: "Too old.", ...deb });
    await mount(<UpdateBanner />);
    expect(text()).toContain("Too old.");
    await click("Quit");
    expect(bridge.named("plugin:process.exit")).toEqual([{ code: 0 }]);
  });

  it("shows nothing for a download on another host", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    serve({ version: "2.0.0", "linux-x86_64": { deb_url: "https://elsewhere.example/l.deb" } });
    await mount(<UpdateBanner />);
    expect(text()).toBe("");
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe("the files a catalogue run had trouble with", () => {
  const items = (kind: string) =>
    [...document.querySelectorAll(`[data-catalog-file-errors="${kind}"] li`)].map((li) => li.textContent);

  it("lists each file once with its reason, under whether it is in the catalog, and closes", async () => {
    await mount(<CatalogFileErrorsHost />);
    expect(text()).toBe("");
    act(() =>
      raise(CATALOG_FILE_ERRORS, {
        label: "DCIM",
        unpreviewed: ["/media/ann/CARD/DCIM/bad.jpg: decode /media/ann/CARD/DCIM/bad.jpg: jpeg: not a JPEG file"],
        uncatalogued: ["/media/ann/CARD/DCIM/cut.NEF: open /media/ann/CARD/DCIM/cut.NEF: Permission denied"],
      }),
    );
    await settle();
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain("2 file errors · DCIM");
    // A file without a preview is a photo of the catalog (its run counted it); one that could not be read is not.
    expect(dialog.textContent).toContain("In the catalog, without a preview");
    expect(items("unpreviewed")).toEqual(["/media/ann/CARD/DCIM/bad.jpg: decode it: jpeg: not a JPEG file"]);
    expect(dialog.textContent).toContain("Not in the catalog");
    expect(items("uncatalogued")).toEqual(["/media/ann/CARD/DCIM/cut.NEF: open it: Permission denied"]);
    await click("Close");
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    // One kind alone shows its own heading only.
    act(() => raise(CATALOG_FILE_ERRORS, { label: "DCIM", unpreviewed: ["/c/a.jpg: decode /c/a.jpg: short"], uncatalogued: [] }));
    await settle();
    expect(document.querySelector('[role="dialog"]')!.textContent).not.toContain("Not in the catalog");
    expect(document.querySelector('[data-catalog-file-errors="uncatalogued"]')).toBeNull();
    await click("Close");
    // An empty or malformed list opens nothing.
    act(() => raise(CATALOG_FILE_ERRORS, { label: "DCIM", unpreviewed: [], uncatalogued: [] }));
    act(() => raise(CATALOG_FILE_ERRORS, { label: "DCIM", errors: ["/c/a.jpg: x"] }));
    act(() => raise(CATALOG_FILE_ERRORS, null));
    await settle();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it.each([
    ["/c/a.jpg: decode /c/a.jpg: jpeg: bad huffman", "/c/a.jpg: decode it: jpeg: bad huffman"],
    ["/c/a.NEF: no embedded preview in /c/a.NEF", "/c/a.NEF: no embedded preview in it"],
    ["/c/a.heic: no preview for /c/a.heic: no embedded one and no system renderer",
      "/c/a.heic: no preview for it: no embedded one and no system renderer"],
    // A folder whose name holds ": " is still one path.
    ["/c/Game: 2nd half/a.jpg: decode /c/Game: 2nd half/a.jpg: short read", "/c/Game: 2nd half/a.jpg: decode it: short read"],
    // A reason that does not name the path, and one that names another file, stay as they are.
    ["/c/a.jpg: database is locked", "/c/a.jpg: database is locked"],
    ["/c/a.jpg: write /store/ab/a.jpg: No space left on device", "/c/a.jpg: write /store/ab/a.jpg: No space left on device"],
  ])("%s reads %s", (entry, line) => expect(fileErrorLine(entry)).toBe(line));
});
