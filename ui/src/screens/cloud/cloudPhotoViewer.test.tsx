// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CloudPhoto } from "../../cloud/types";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { cloudPhoto, person } from "../../test/cloudRecords";
import { anyEditorDirty } from "../../core/guard";
import { CloudPhotoViewer } from "./CloudPhotoViewer";
import type { CloudPhotoViewerProps } from "./overlayProps";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const HOST = "https://photos.example.test";

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let events: string[];

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("native_log_append", () => null);
  bridge.on("cloud_gallery_roster", () => []);
  localStorage.clear();
  events = [];
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const button = (text: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const field = (name: string) => host.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
const image = () => host.querySelector<HTMLImageElement>(".vyn-cloud-stage img");
const position = () => host.querySelector("[data-viewer-position]")?.textContent;
const toasts = () =>
  [...document.querySelectorAll(".vyn-toast")].map((t) => [
    t.classList.contains("vyn-toast-error") ? "error" : "success",
    t.querySelector(".vyn-toast-message")?.textContent,
  ]);

function type(input: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const press = (key: string, target: EventTarget = window, mods: KeyboardEventInit = {}) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...mods })));

const gallery = [
  cloudPhoto({ photo_id: "a", gallery_id: "g1", photo_url: "galleries/g1/a.jpg", display_name: "First", headline: "Final" }),
  cloudPhoto({ photo_id: "b", gallery_id: "g1", photo_url: "galleries/g1/b.jpg", photo_filename: "b.jpg", headline: "Warm-up", city: "Denver", approved_people: "Bo, Ann Lee", xmp_persons: "ann lee, Cleo" }),
  cloudPhoto({ photo_id: "c", gallery_id: "g2", photo_url: "galleries/g2/c.jpg", original_filename: "c.CR3" }),
];

async function open(fields: Partial<CloudPhotoViewerProps> = {}) {
  const props: CloudPhotoViewerProps = {
    photos: gallery,
    startIndex: 1,
    photoHost: HOST,
    allowDownload: true,
    openPanel: false,
    onPhotoChanged: (p) => events.push(`changed ${p.photo_id} ${p.headline}`),
    onDownload: (p) => events.push(`download ${p.photo_id}`),
    onClose: () => events.push("close"),
    ...fields,
  };
  act(() =>
    root.render(
      <ToastProvider>
        <CloudPhotoViewer {...props} />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
}

const saved = (fields: Partial<CloudPhoto>) => () => ({ ...gallery[1]!, ...fields });

describe("the photo viewer", () => {
  it("shows the photo fitted, zooms to the full file, falls back to the largest size, and fits again", async () => {
    await open();
    expect(host.querySelector("h2")?.textContent).toBe("b.jpg");
    expect(position()).toBe("2 / 3");
    expect(host.textContent).toContain("click image to zoom");
    expect(host.textContent).toContain("Esc to close");
    expect(image()!.getAttribute("src")).toBe(`${HOST}/galleries/g1/_v/preview/b.jpg`);
    expect(host.querySelector("[data-viewer-names]")?.textContent).toBe("Ann Lee, Bo, Cleo");

    act(() => image()!.click());
    expect(image()!.getAttribute("src")).toBe(`${HOST}/galleries/g1/b.jpg`);
    expect(host.textContent).toContain("click image to fit");
    act(() => void image()!.dispatchEvent(new Event("error")));
    expect(image()!.getAttribute("src")).toBe(`${HOST}/galleries/g1/_v/xlarge/b.jpg`);
    act(() => image()!.click());
    expect(image()!.getAttribute("src")).toBe(`${HOST}/galleries/g1/_v/preview/b.jpg`);

    act(() => button("Download")!.click());
    expect(events).toEqual(["download b"]);
  });

  it("offers no download when the screen allows none, and fetches no address off the photo host", async () => {
    const off = [cloudPhoto({ photo_id: "x", photo_url: "http://elsewhere.test/x.jpg", display_name: "X" })];
    await open({ photos: off, startIndex: 0, allowDownload: false });
    expect(button("Download")).toBeUndefined();
    expect(image()).toBeNull();
    expect(host.textContent).toContain("preview not ready");
  });

  it("sends only the cleared Headline as null and hands the reply to the grid", async () => {
    bridge.on("cloud_update_photo", saved({ headline: null }));
    await open({ openPanel: true });
    expect(button("Save")!.disabled).toBe(true);
    type(field("headline"), "");
    expect(button("Save")!.disabled).toBe(false);
    act(() => button("Save")!.click());
    await settle();
    expect(bridge.named("cloud_update_photo")).toEqual([{ photoId: "b", fields: { headline: null } }]);
    expect(events).toEqual(["changed b null"]);
    expect(toasts()).toEqual([["success", "Metadata saved"]]);
    expect(button("Save")!.disabled).toBe(true);
    expect(field("headline").value).toBe("");

    // The grid's own later record (a new image version) wins over the reply.
    const fresher = gallery.map((p) => (p.photo_id === "b" ? { ...p, headline: null, variant_token: "t2" } : p));
    await open({ openPanel: true, photos: fresher });
    expect(image()!.getAttribute("src")).toBe(`${HOST}/galleries/g1/_v/preview/b.jpg?vt=t2`);
    expect(button("Save")!.disabled).toBe(true);
  });

  const leaving: [string, string, boolean, string[], string, string][] = [
    // label, key, save works, events, position after, toast
    ["Escape saves, then closes", "Escape", true, ["changed b Semi", "close"], "2 / 3", "Metadata saved"],
    ["an arrow saves, then moves on", "ArrowRight", true, ["changed b Semi"], "3 / 3", "Metadata saved"],
    ["Escape stays when the save fails", "Escape", false, [], "2 / 3", "Couldn't save metadata: Cloud request failed (500)"],
    ["an arrow stays when the save fails", "ArrowLeft", false, [], "2 / 3", "Couldn't save metadata: Cloud request failed (500)"],
    ["a click beside the photo saves, then closes", "click", true, ["changed b Semi", "close"], "2 / 3", "Metadata saved"],
    ["a click beside the photo stays when the save fails", "click", false, [], "2 / 3", "Couldn't save metadata: Cloud request failed (500)"],
  ];
  it.each(leaving)("%s", async (_, key, works, after, at, notice) => {
    bridge.on("cloud_update_photo", () => {
      if (!works) throw "Cloud request failed (500)";
      return saved({ headline: "Semi" })();
    });
    await open({ openPanel: true });
    type(field("headline"), "Semi");
    if (key === "click") act(() => host.querySelector<HTMLElement>(".vyn-cloud-stage")!.click());
    else press(key);
    await settle();
    expect(bridge.named("cloud_update_photo")).toEqual([{ photoId: "b", fields: { headline: "Semi" } }]);
    expect(events).toEqual(after);
    expect(position()).toBe(at);
    expect(toasts()).toEqual([[works ? "success" : "error", notice]]);
    if (!works) expect(field("headline").value).toBe("Semi");
  });

  // The service's answer to each save waits until the test lets it go.
  function heldSaves(reply: Partial<CloudPhoto>) {
    const waiting: (() => void)[] = [];
    bridge.on("cloud_update_photo", () => new Promise((done) => waiting.push(() => done(saved(reply)()))));
    return async () => {
      await settle();
      for (const go of waiting.splice(0)) go();
      await settle();
    };
  }

  const whileSaving: [string, () => void][] = [
    ["Escape", () => press("Escape")],
    ["an arrow", () => press("ArrowRight")],
    ["a click beside the photo", () => act(() => host.querySelector<HTMLElement>(".vyn-cloud-stage")!.click())],
    ["Save again", () => act(() => button("Save")!.click())],
  ];
  it.each(whileSaving)("sends a running save only once when %s comes before its answer", async (_, leave) => {
    const answer = heldSaves({ headline: "Semi" });
    await open({ openPanel: true });
    type(field("headline"), "Semi");
    act(() => button("Save")!.click());
    leave();
    await answer();
    await answer();
    expect(bridge.named("cloud_update_photo")).toEqual([{ photoId: "b", fields: { headline: "Semi" } }]);
    expect(events).toEqual(["changed b Semi"]);
    expect(position()).toBe("2 / 3");
  });

  it("keeps what is typed while a save runs", async () => {
    const answer = heldSaves({ headline: "Semi" });
    await open({ openPanel: true });
    type(field("headline"), "Semi");
    act(() => button("Save")!.click());
    await settle();
    type(field("city"), "Boulder");
    await answer();
    expect(field("headline").value).toBe("Semi");
    expect(field("city").value).toBe("Boulder");
    expect(button("Save")!.disabled).toBe(false);
    bridge.on("cloud_update_photo", saved({ headline: "Semi", city: "Boulder" }));
    act(() => button("Save")!.click());
    await settle();
    expect(bridge.named("cloud_update_photo")[1]).toEqual({ photoId: "b", fields: { city: "Boulder" } });
  });

  // A service that keeps the saved fields and answers each save when the test lets it go.
  function echoedSaves() {
    const waiting: (() => void)[] = [];
    let record: CloudPhoto = gallery[1]!;
    bridge.on("cloud_update_photo", ({ fields }) => {
      record = { ...record, ...(fields as Partial<CloudPhoto>) };
      const reply = record;
      return new Promise((done) => waiting.push(() => done(reply)));
    });
    return async () => {
      await settle();
      for (const go of waiting.splice(0)) go();
      await settle();
    };
  }

  const typedWhileLeaving: [string, () => void, string[], string][] = [
    ["an arrow", () => press("ArrowRight"), ["changed b Semi", "changed b Semi"], "3 / 3"],
    ["Escape", () => press("Escape"), ["changed b Semi", "changed b Semi", "close"], "2 / 3"],
  ];
  it.each(typedWhileLeaving)("saves what is typed during the save before %s leaves", async (_, leave, after, at) => {
    const answer = echoedSaves();
    await open({ openPanel: true });
    type(field("headline"), "Semi");
    leave();
    await settle();
    type(field("city"), "Boulder");
    await answer();
    // Still on the photo: the typing goes out first.
    expect(position()).toBe("2 / 3");
    expect(events).toEqual(["changed b Semi"]);
    await answer();
    expect(bridge.named("cloud_update_photo")).toEqual([
      { photoId: "b", fields: { headline: "Semi" } },
      { photoId: "b", fields: { city: "Boulder" } },
    ]);
    expect(events).toEqual(after);
    expect(position()).toBe(at);
  });

  it("stays with what was typed during the save when saving it fails", async () => {
    let calls = 0;
    bridge.on("cloud_update_photo", ({ fields }) => {
      if (++calls === 1) {
        type(field("city"), "Boulder");
        return { ...gallery[1]!, ...(fields as object) };
      }
      throw "Cloud request failed (500)";
    });
    await open({ openPanel: true });
    type(field("headline"), "Semi");
    press("ArrowRight");
    await settle();
    await settle();
    expect(bridge.named("cloud_update_photo")).toHaveLength(2);
    expect(position()).toBe("2 / 3");
    expect(field("city").value).toBe("Boulder");
    expect(button("Save")!.disabled).toBe(false);
  });

  it("holds navigation away while typed metadata is unsaved, and only then", async () => {
    await open();
    expect(anyEditorDirty()).toBe(false);
    type(field("city"), "Boulder");
    expect(anyEditorDirty()).toBe(true);
    type(field("city"), "Denver");
    expect(anyEditorDirty()).toBe(false);
    act(() => root.render(<></>));
    expect(anyEditorDirty()).toBe(false);
  });

  it("stays on its photo and its typing when the grid's list changes under it", async () => {
    await open();
    type(field("city"), "Boulder");
    const newer = cloudPhoto({ photo_id: "n", gallery_id: "g1", photo_url: "galleries/g1/n.jpg", display_name: "New" });
    await open({ photos: [newer, ...gallery] });
    expect(host.querySelector("h2")?.textContent).toBe("b.jpg");
    expect(position()).toBe("3 / 4");
    expect(field("city").value).toBe("Boulder");
    // A photo that left the list gives way to the one now at its place.
    await open({ photos: [newer, gallery[0]!, gallery[2]!] });
    expect(position()).toBe("3 / 3");
    expect(host.querySelector("h2")?.textContent).toBe("c.CR3");
  });

  it("moves and closes without a save when nothing changed, and keeps to the ends", async () => {
    await open();
    press("ArrowLeft");
    await settle();
    expect(position()).toBe("1 / 3");
    press("ArrowLeft");
    await settle();
    expect(position()).toBe("1 / 3");
    press("ArrowRight", window, { ctrlKey: true });
    await settle();
    expect(position()).toBe("1 / 3");
    press("Escape");
    await settle();
    expect(events).toEqual(["close"]);
    expect(bridge.named("cloud_update_photo")).toEqual([]);
  });

  it("leaves a field on Escape without closing, and types keys into fields", async () => {
    await open({ openPanel: true });
    const headline = field("headline");
    headline.focus();
    press("i", headline);
    press("ArrowRight", headline);
    expect(host.querySelector(".vyn-cloud-side")).not.toBeNull();
    expect(position()).toBe("2 / 3");
    press("Escape", headline);
    await settle();
    expect(document.activeElement).not.toBe(headline);
    expect(events).toEqual([]);
  });

  const panels: [string, string | null, boolean, boolean][] = [
    ["nothing stored: open", null, false, true],
    ["stored closed", "0", false, false],
    ["stored closed, but forced open", "0", true, true],
    ["stored anything else: open", "yes", false, true],
  ];
  it.each(panels)("metadata panel: %s", async (_, stored, forced, shown) => {
    if (stored !== null) localStorage.setItem("vyn-local.cloud.previewPanelOpen", stored);
    await open({ openPanel: forced });
    expect(host.querySelector(".vyn-cloud-side") !== null).toBe(shown);
    press("i");
    expect(host.querySelector(".vyn-cloud-side") !== null).toBe(!shown);
    expect(localStorage.getItem("vyn-local.cloud.previewPanelOpen")).toBe(shown ? "0" : "1");
  });

  it("reads each gallery's roster once and toggles people in Persons Shown", async () => {
    const asked: string[] = [];
    bridge.on("cloud_gallery_roster", ({ galleryId }) => {
      asked.push(galleryId as string);
      return galleryId === "g1"
        ? [person({ person_id: "r1", name: "Ann Lee", jersey_number: "12" }), person({ person_id: "r2", name: "Dee", jersey_number: "4" })]
        : [];
    });
    await open({ openPanel: true });
    const search = field("rosterSearch");
    expect(search.placeholder).toBe("Quillmark — search name or jersey #");
    type(search, "4");
    expect([...host.querySelectorAll(".vyn-cloud-roster-person")].map((b) => b.textContent)).toEqual(["#4 Dee"]);
    act(() => host.querySelector<HTMLButtonElement>(".vyn-cloud-roster-person")!.click());
    expect(field("approved_people").value).toBe("Bo, Ann Lee, Dee");
    type(search, "ANN");
    act(() => host.querySelector<HTMLButtonElement>(".vyn-cloud-roster-person")!.click());
    expect(field("approved_people").value).toBe("Bo, Dee");
    type(search, "zz");
    expect(host.textContent).toContain("No roster names match.");

    bridge.on("cloud_update_photo", saved({}));
    press("ArrowRight");
    await settle();
    expect(field("rosterSearch").placeholder).toBe("No roster for this gallery");
    press("ArrowLeft");
    await settle();
    expect(asked).toEqual(["g1", "g2"]);
    expect(host.textContent).toContain(
      "Changes save to Lumora Cloud and re-embed in the file’s metadata for downloads. Editing Persons Shown also updates face-search.",
    );
  });
});
