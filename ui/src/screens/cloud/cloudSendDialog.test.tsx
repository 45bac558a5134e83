// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { uploadRun } from "../../cloud/uploadRun";
import { confirmLeaveTexts, guardedNavigate, leave, type ConfirmLeaveRequest } from "../../core/guard";
import { onWindowEvent } from "../../core/windowBus";
import { TasksProvider } from "../../services/tasks/TasksProvider";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import type { DeliverySet } from "../browse/browseHooks";
import { CloudSendDialog } from "./CloudSendDialog";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let host: HTMLDivElement;
let root: Root;
let closed: number;
let upload: { resolve: (v: unknown) => void; reject: (e: unknown) => void } | null;

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const text = () => document.body.textContent ?? "";
const heading = () => document.querySelector(".vyn-cloud-send h2")?.textContent;
const byRole = <T extends Element>(role: string) => document.querySelector(`[data-role="${role}"]`) as T;
const button = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;
const toasts = () => [...document.querySelectorAll(".vyn-toast-message")].map((t) => t.textContent);

function typeInto(input: HTMLInputElement | HTMLSelectElement, value: string): void {
  const proto = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

const me = {
  user_id: "u-1",
  client_id: "c-1",
  email: "ana@example.com",
  display_name: "Ana",
  role: "client_admin",
  client_name: "Harbor Club",
  can_upload: true,
  can_manage_galleries: true,
  can_download_originals: true,
};
const gallery = (id: string, title: string, folder: string | null = null) => ({
  gallery_id: id,
  gallery_title: title,
  event_date: null,
  status: null,
  visibility: "private",
  downloads_enabled: null,
  photo_count: 0,
  athlete_count: null,
  cover_url: null,
  folder_id: folder,
  created_at: null,
  photographer_id: null,
});

const twoPhotos: DeliverySet = { files: ["/p/a.jpg", "/p/b.jpg"], jpeg: ["/p/a.jpg", "/p/b.jpg"], raw: [], pairs: "both" };

// As in Browse, closing takes the dialog away; the providers stay.
function Host({ set }: { set: DeliverySet }) {
  const [open, setOpen] = useState(true);
  const close = () => {
    closed++;
    setOpen(false);
  };
  return open ? <CloudSendDialog set={set} onClose={close} /> : null;
}

function show(set: DeliverySet = twoPhotos) {
  act(() =>
    root.render(
      <ToastProvider>
        <TasksProvider>
          <Host set={set} />
        </TasksProvider>
        <ToastView />
      </ToastProvider>,
    ),
  );
}

beforeEach(async () => {
  localStorage.clear();
  bridge = installFakeBridge();
  bridge.on("cloud_get_status", () => ({ signed_in: true, email: "ana@example.com" }));
  bridge.on("cloud_me", () => me);
  bridge.on("cloud_list_galleries", () => [gallery("g-1", "Spring Cup", "f-1"), gallery("g-2", "Alumni")]);
  bridge.on("cloud_list_folders", () => ({ folders: [{ folder_id: "f-1", folder_name: "2024", parent_folder_id: null, sort_order: 0 }] }));
  bridge.on("cloud_list_accounts", () => ({
    accounts: [
      { client_id: "c-1", client_name: "Harbor Club" },
      { client_id: "c-2", client_name: "Varsity" },
    ],
    active_client_id: "c-1",
  }));
  bridge.on("cloud_select_account", () => me);
  bridge.on("activity_log_append", () => null);
  upload = null;
  bridge.on("cloud_upload_files", () => new Promise((resolve, reject) => (upload = { resolve, reject })));
  bridge.on("cloud_upload_cancel", () => null);
  closed = 0;
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  show();
  await settle();
});

afterEach(async () => {
  // A run left going ends, so the page's one run record is free again.
  upload?.resolve({ uploaded: 0, stopped: true });
  await settle();
  act(() => root.unmount());
  host.remove();
});

async function startSend() {
  act(() => (document.querySelector('[data-gallery-id="g-1"]') as HTMLButtonElement).click());
  act(() => byRole<HTMLButtonElement>("send").click());
  await settle();
  return uploadRun.get()!.runId;
}

describe("Send to Cloud", () => {
  it("lists the galleries in their folders and sends the chosen one with its run id", async () => {
    expect(heading()).toBe("Send 2 photos to Cloud");
    expect(byRole<HTMLButtonElement>("send").disabled).toBe(true);
    expect(byRole<HTMLButtonElement>("send").textContent).toBe("Send 2 →");
    const runId = await startSend();
    expect(bridge.named("cloud_upload_files")).toEqual([
      { galleryId: "g-1", paths: ["/p/a.jpg", "/p/b.jpg"], skipProcessing: true, applyEdits: true, runId },
    ]);
    expect(heading()).toBe("Sending 2 photos to Cloud…");

    act(() => bridge.emit("cloud-upload-progress", { kind: "upload", done: 2, total: 2, failed: 0, filename: "x.jpg", run_id: "someone-else" }));
    expect(heading()).toBe("Sending 2 photos to Cloud…");
    act(() => bridge.emit("cloud-upload-progress", { kind: "upload", done: 1, total: 2, failed: 0, filename: "a.jpg", run_id: runId }));
    expect(heading()).toBe("Sending to Cloud: 1 of 2");

    act(() => upload!.resolve({ uploaded: 2, already_there: 0, failed: [], unsaved: 0, unsaved_error: null, stopped: false }));
    upload = null;
    await settle();
    expect(toasts()).toContain("Sent 2 photos to “Spring Cup”");
    expect(closed).toBe(1);
  });

  it("asks before closing while sending; keep sending leaves the run going", async () => {
    await startSend();
    act(() => (document.querySelector(".vyn-cloud-send .vyn-modal-close") as HTMLButtonElement).click());
    expect(text()).toContain("Stop sending?");
    expect(text()).toContain("No photos have finished uploading yet.");
    act(() => button("Keep sending").click());
    expect(text()).not.toContain("Stop sending?");
    expect(closed).toBe(0);
    expect(bridge.named("cloud_upload_cancel")).toEqual([]);
    expect(uploadRun.get()).not.toBeNull();

    act(() => (document.querySelector(".vyn-cloud-send .vyn-modal-close") as HTMLButtonElement).click());
    act(() => button("Stop sending").click());
    await settle();
    expect(closed).toBe(1);
    expect(bridge.named("cloud_upload_cancel")).toEqual([{ runId: uploadRun.get()!.runId }]);
    // The dialog is gone: the stopped run's summary comes as a toast.
    act(() => upload!.resolve({ uploaded: 0, stopped: true }));
    upload = null;
    await settle();
    expect(toasts()).toContain("Send stopped. No photos were added to “Spring Cup”. 2 photos weren't sent.");
  });

  it("drops an open stop question when the send fails, so the next send is not asked about", async () => {
    await startSend();
    act(() => (document.querySelector(".vyn-cloud-send .vyn-modal-close") as HTMLButtonElement).click());
    expect(text()).toContain("Stop sending?");
    act(() => upload!.reject("network down"));
    await settle();
    expect(toasts()).toContain("Upload failed: network down");
    expect(heading()).toBe("Send 2 photos to Cloud");
    act(() => byRole<HTMLButtonElement>("send").click());
    await settle();
    expect(heading()).toBe("Sending 2 photos to Cloud…");
    expect(text()).not.toContain("Stop sending?");
    expect(closed).toBe(0);
  });

  it("asks before the screen is left while sending, and stops when leaving", async () => {
    const asked: ConfirmLeaveRequest[] = [];
    const off = onWindowEvent<ConfirmLeaveRequest>("vyn:confirm-leave", (r) => asked.push(r));
    let left = 0;
    expect(guardedNavigate(() => left++)).toBe(false);
    const runId = await startSend();
    expect(guardedNavigate(() => left++)).toBe(true);
    off();
    expect(confirmLeaveTexts(asked[0])).toEqual({
      title: "Stop sending?",
      body: "No photos have finished uploading yet. Stop now and nothing new is added to “Spring Cup”.",
      stayLabel: "Keep sending",
      leaveLabel: "Stop sending",
    });
    expect(bridge.named("cloud_upload_cancel")).toEqual([]);
    act(() => leave(asked[0]));
    await settle();
    expect(left).toBe(1);
    expect(bridge.named("cloud_upload_cancel")).toEqual([{ runId }]);
  });

  it("stops from the dialog, sums up, and sends the same set again", async () => {
    const set: DeliverySet = { ...twoPhotos, files: Array.from({ length: 10 }, (_, i) => `/p/${i}.jpg`) };
    set.jpeg = set.files;
    show(set);
    await settle();
    const runId = await startSend();
    act(() => bridge.emit("cloud-upload-progress", { kind: "upload", done: 3, total: 10, failed: 0, filename: "2.jpg", run_id: runId }));
    act(() => byRole<HTMLButtonElement>("stop").click());
    expect(text()).toContain("3 of 10 photos are done so far.");
    act(() => button("Stop sending").click());
    await settle();
    expect(heading()).toBe("Stopping the send…");
    act(() => upload!.resolve({ uploaded: 3, stopped: true }));
    await settle();
    expect(heading()).toBe("Send stopped");
    expect(byRole("summary").textContent).toBe(
      "3 of 10 photos are in “Spring Cup”.7 photos weren't sent.Photos already in the gallery are skipped when you send again.",
    );
    expect(closed).toBe(0);
    act(() => button("Send the other 7 →").click());
    await settle();
    expect(bridge.named("cloud_upload_files")[1].paths).toEqual(set.files);
    act(() => upload!.resolve({ uploaded: 7, already_there: 3 }));
    upload = null;
    await settle();
    expect(toasts()).toContain("Sent 7 photos to “Spring Cup” 3 were already there.");
  });

  it("sends again into the gallery the summary names, though a create answered during the send", async () => {
    let made: (() => void) | null = null;
    bridge.on("cloud_create_gallery", () => new Promise((resolve) => (made = () => resolve(gallery("g-9", "Finals")))));
    act(() => typeInto(document.querySelector('input[name="new-gallery-title"]')!, "Finals"));
    act(() => byRole<HTMLButtonElement>("create").click());
    await settle();
    await startSend();
    act(() => made!());
    await settle();
    act(() => upload!.resolve({ uploaded: 1, stopped: true }));
    await settle();
    expect(byRole("summary").textContent).toContain("1 of 2 photos is in “Spring Cup”.");
    act(() => button("Send the other photo →").click());
    await settle();
    expect(bridge.named("cloud_upload_files").map((c) => (c as { galleryId: string }).galleryId)).toEqual(["g-1", "g-1"]);
  });

  it("leaves the list and the title as they were when creating fails", async () => {
    bridge.on("cloud_create_gallery", () => {
      throw "Gallery limit reached";
    });
    act(() => (document.querySelector('[data-gallery-id="g-2"]') as HTMLButtonElement).click());
    act(() => typeInto(document.querySelector('input[name="new-gallery-title"]')!, "Finals"));
    act(() => byRole<HTMLButtonElement>("create").click());
    await settle();
    expect(toasts()).toContain("Couldn't create gallery: Gallery limit reached");
    expect((document.querySelector('input[name="new-gallery-title"]') as HTMLInputElement).value).toBe("Finals");
    expect(document.querySelector('[data-gallery-id="g-2"]')!.getAttribute("aria-current")).toBe("true");
    expect(document.querySelectorAll(".vyn-cloud-gallery")).toHaveLength(2);
    // The folder followed the chosen gallery's: the top level.
    expect(bridge.named("cloud_create_gallery")).toEqual([{ input: { title: "Finals", folder_id: null } }]);
  });

  it("creates a public gallery, chooses it, and says so", async () => {
    bridge.on("cloud_create_gallery", () => gallery("g-9", "Finals", "f-1"));
    bridge.on("cloud_update_gallery", () => ({ ...gallery("g-9", "Finals", "f-1"), visibility: "public" }));
    act(() => (document.querySelector('[data-gallery-id="g-1"]') as HTMLButtonElement).click());
    act(() => typeInto(document.querySelector('input[name="new-gallery-title"]')!, "  Finals "));
    act(() => typeInto(byRole<HTMLSelectElement>("visibility"), "public"));
    act(() => byRole<HTMLButtonElement>("create").click());
    await settle();
    expect(bridge.named("cloud_create_gallery")).toEqual([{ input: { title: "Finals", folder_id: "f-1" } }]);
    expect(bridge.named("cloud_update_gallery")).toEqual([{ galleryId: "g-9", input: { visibility: "public" } }]);
    expect(byRole("create-note").textContent).toBe('Created "Finals"');
    expect(document.querySelector('[data-gallery-id="g-9"]')!.getAttribute("aria-current")).toBe("true");
    expect((document.querySelector('input[name="new-gallery-title"]') as HTMLInputElement).value).toBe("");
  });

  it("creates one gallery for a double click on Create while the token title is worked out", async () => {
    let listed: (() => void) | null = null;
    const first = { file_path: "/p/a.jpg", file_name: "a.jpg", extension: "jpg", capture_at: Date.UTC(2024, 2, 9, 18) / 1000, capture_subsec_ms: null, modified_at: null };
    bridge.on("browse_list_photos", () => new Promise((resolve) => (listed = () => resolve([first]))));
    bridge.on("cloud_create_gallery", () => gallery("g-9", "2024 Finals"));
    act(() => typeInto(document.querySelector('input[name="new-gallery-title"]')!, "{year} Finals"));
    act(() => byRole<HTMLButtonElement>("create").click());
    await settle();
    act(() => byRole<HTMLButtonElement>("create").click());
    await settle();
    act(() => listed!());
    await settle();
    expect(bridge.named("cloud_create_gallery")).toEqual([{ input: { title: "2024 Finals", folder_id: null } }]);
    expect(document.querySelectorAll('[data-gallery-id="g-9"]')).toHaveLength(1);
  });

  it("keeps a gallery made under the old account out of the next account's list", async () => {
    let made: (() => void) | null = null;
    bridge.on("cloud_create_gallery", () => new Promise((resolve) => (made = () => resolve(gallery("g-9", "Finals")))));
    act(() => typeInto(document.querySelector('input[name="new-gallery-title"]')!, "Finals"));
    act(() => byRole<HTMLButtonElement>("create").click());
    await settle();
    expect(byRole<HTMLSelectElement>("account").disabled).toBe(true);
    // Even a change that gets through while the create is under way.
    bridge.on("cloud_list_galleries", () => [gallery("g-5", "Varsity Day")]);
    act(() => typeInto(byRole<HTMLSelectElement>("account"), "c-2"));
    await settle();
    act(() => made!());
    await settle();
    expect(byRole("galleries").textContent).toContain("Varsity Day");
    expect(document.querySelector('[data-gallery-id="g-9"]')).toBeNull();
    expect(byRole<HTMLButtonElement>("send").disabled).toBe(true);
  });

  it("switches back to the first account when it closes", async () => {
    act(() => typeInto(byRole<HTMLSelectElement>("account"), "c-2"));
    bridge.on("cloud_list_accounts", () => ({
      accounts: [
        { client_id: "c-1", client_name: "Harbor Club" },
        { client_id: "c-2", client_name: "Varsity" },
      ],
      active_client_id: "c-2",
    }));
    await settle();
    expect(text()).toContain("Switches back when this dialog closes.");
    act(() => button("Cancel").click());
    await settle();
    expect(bridge.named("cloud_select_account")).toEqual([{ clientId: "c-2" }, { clientId: "c-1" }]);
    expect(closed).toBe(1);
  });

  it("sends nothing into the old account's gallery while the switch is under way", async () => {
    let switched: (() => void) | null = null;
    bridge.on("cloud_select_account", () => new Promise((resolve) => (switched = () => resolve(me))));
    act(() => (document.querySelector('[data-gallery-id="g-1"]') as HTMLButtonElement).click());
    expect(byRole<HTMLButtonElement>("send").disabled).toBe(false);
    act(() => typeInto(byRole<HTMLSelectElement>("account"), "c-2"));
    await settle();
    act(() => byRole<HTMLButtonElement>("send").click());
    await settle();
    expect(bridge.named("cloud_upload_files")).toEqual([]);
    bridge.on("cloud_list_galleries", () => [gallery("g-5", "Varsity Day")]);
    act(() => switched!());
    await settle();
    expect(byRole("galleries").textContent).toContain("Varsity Day");
    expect(byRole<HTMLButtonElement>("send").disabled).toBe(true);
  });

  // The switch is still on its way when the dialog goes.
  const waysOut: [string, () => void][] = [
    ["closed", () => button("Cancel").click()],
    [
      "taken away with the screen",
      () => {
        root.unmount();
        root = createRoot(host);
      },
    ],
  ];
  it.each(waysOut)("switches back when %s during an account switch", async (_, goAway) => {
    let switched: (() => void) | null = null;
    bridge.on("cloud_select_account", () => new Promise((resolve) => (switched = () => resolve(me))));
    act(() => typeInto(byRole<HTMLSelectElement>("account"), "c-2"));
    await settle();
    act(goAway);
    expect(bridge.named("cloud_select_account")).toEqual([{ clientId: "c-2" }]);
    act(() => switched!());
    await settle();
    act(() => switched!());
    await settle();
    expect(bridge.named("cloud_select_account")).toEqual([{ clientId: "c-2" }, { clientId: "c-1" }]);
  });

  it("keeps a stored session it cannot check, says what failed, and tries again", async () => {
    let down = true;
    bridge.on("cloud_me", () => {
      if (down) throw "calling /api/auth/me: error sending request: Couldn't connect to server";
      return me;
    });
    act(() => root.unmount());
    root = createRoot(host);
    show();
    await settle();
    expect(text()).toContain("Couldn't reach Lumora Cloud: calling /api/auth/me: error sending request: Couldn't connect to server");
    expect(text()).toContain("You're still signed in. Try again once the connection is back.");
    expect(text()).not.toContain("You're not signed in");
    expect(byRole("send")).toBeNull();
    down = false;
    act(() => byRole<HTMLButtonElement>("retry").click());
    await settle();
    expect(document.querySelector("[data-send-phase]")?.getAttribute("data-send-phase")).toBe("ready");
    expect(text()).not.toContain("Couldn't reach Lumora Cloud");
  });

  it("says how to sign in when there is no sign-in", async () => {
    bridge.on("cloud_get_status", () => ({ signed_in: false, email: null }));
    act(() => root.unmount());
    root = createRoot(host);
    show();
    await settle();
    expect(text()).toContain("You're not signed in to Lumora Cloud.");
    expect(text()).toContain("Open View ▸ Cloud (Ctrl+Alt+7), sign in, and try again.");
    expect(byRole<HTMLButtonElement>("send").disabled).toBe(true);
  });
});
