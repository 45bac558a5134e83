// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CloudFaceMatch, CloudPhoto } from "../../cloud/types";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { cloudPhoto, faceMatch, person } from "../../test/cloudRecords";
import { CloudMatchReview } from "./CloudMatchReview";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const HOST = "https://photos.example.test";

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let closed: boolean[];

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("native_log_append", () => null);
  bridge.on("cloud_gallery_roster", () => []);
  bridge.on("cloud_update_match", () => null);
  bridge.on("cloud_manual_tag", () => null);
  bridge.on("cloud_remove_tag", () => null);
  closed = [];
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const buttons = (text: string, within: ParentNode = host) =>
  [...within.querySelectorAll("button")].filter((b) => b.textContent?.trim() === text) as HTMLButtonElement[];
const button = (text: string, within: ParentNode = host) => buttons(text, within)[0];
const card = (id: string) => host.querySelector<HTMLElement>(`[data-match="${id}"]`)!;
const status = () => host.querySelector("[data-review-status]")?.textContent;
const pills = () =>
  [...host.querySelectorAll<HTMLButtonElement>(".vyn-cloud-pill")].map((b) => [b.textContent, b.getAttribute("aria-pressed")]);
const shownPhoto = () => host.querySelector<HTMLImageElement>(".vyn-cloud-frame img")?.getAttribute("src");
const toasts = () =>
  [...document.querySelectorAll(".vyn-toast")].map((t) => [
    t.classList.contains("vyn-toast-error") ? "error" : "success",
    t.querySelector(".vyn-toast-message")?.textContent,
  ]);
const press = (key: string, target: EventTarget = window, mods: KeyboardEventInit = {}) =>
  act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, ...mods })));

function type(input: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const photo = (id: string, fields: Partial<CloudPhoto> = {}) =>
  cloudPhoto({ photo_id: id, gallery_id: "g1", photo_url: `galleries/g1/${id}.jpg`, display_name: id, ...fields });

// The service's matches: the pending listing is the pending ones of `all`.
function serve(all: CloudFaceMatch[], photos: CloudPhoto[] = []) {
  bridge.on("cloud_list_matches", ({ status: s, limit, offset }) => {
    const list = s === "pending" ? all.filter((m) => m.status === "pending") : all;
    return { matches: list.slice(offset as number, (offset as number) + (limit as number)), total: list.length };
  });
  bridge.on("cloud_list_photos", ({ limit, offset }) => ({
    photos: photos.slice(offset as number, (offset as number) + (limit as number)),
    total: photos.length,
    named_count: null,
    limit,
    offset,
  }));
}

async function open(loaded: CloudPhoto[] = []) {
  act(() =>
    root.render(
      <ToastProvider>
        <CloudMatchReview
          galleryId="g1"
          galleryTitle="Spring Cup"
          loadedPhotos={loaded}
          photoHost={HOST}
          onClose={(changed) => closed.push(changed)}
        />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
  await settle();
}

describe("the match review", () => {
  it("shows a jersey match with its number and lets a deleted person's match only be rejected", async () => {
    serve([
      faceMatch({
        match_id: "j",
        photo_id: "p1",
        status: "pending",
        similarity_score: 0,
        face_index: 905,
        detected_jersey: "12",
        person_name: "Ann Lee",
        person_jersey: "12",
        bounding_box: { left: 0.1, top: 0.2, width: 0.3, height: 0.4 },
      }),
      faceMatch({ match_id: "d", photo_id: "p1", status: "pending", person_id: null, person_name: null, similarity_score: 0.91 }),
    ]);
    await open([photo("p1")]);
    expect(host.querySelector("h2")?.textContent).toBe("Tagwise review — Spring Cup");
    expect(status()).toBe("Photo 1 of 1");
    expect(card("j").querySelector("[data-detail]")?.textContent).toBe("jersey 12");
    expect(card("j").textContent).toContain("#12 Ann Lee");
    expect(card("j").textContent).toContain("REVIEW");
    expect(card("d").querySelector("[data-detail]")?.textContent).toBe("91%");

    const face = host.querySelector<HTMLElement>('[data-face="j"]')!;
    expect([face.style.left, face.style.top, face.style.width, face.style.height]).toEqual(["10%", "20%", "30%", "40%"]);
    expect(face.textContent).toBe("Ann Lee");
    expect(host.querySelector('[data-face="d"]')).toBeNull();

    expect(button("Approve", card("d"))).toBeUndefined();
    const refused = button("Roster person deleted — can only reject", card("d"))!;
    expect(refused.disabled).toBe(true);
    act(() => button("Reject", card("d"))!.click());
    await settle();
    expect(bridge.named("cloud_update_match")).toEqual([{ tagwise: "d", status: "rejected", personId: null }]);
    expect(card("d")).toBeNull();

    act(() => button("Approve", card("j"))!.click());
    await settle();
    expect(bridge.named("cloud_update_match")[1]).toEqual({ tagwise: "j", status: "approved", personId: "r1" });
    expect(status()).toBe("All reviewed");
    expect(host.textContent).toContain("No pending matches — this gallery is fully reviewed.");
    act(() => button("Done")!.click());
    expect(closed).toEqual([true]);
  });

  it("fetches the photos of pending matches beyond the loaded grid in pages of 200", async () => {
    const gallery = Array.from({ length: 450 }, (_, i) => photo(`p${i}`));
    serve([faceMatch({ match_id: "far", photo_id: "p420", status: "pending" })], gallery);
    await open(gallery.slice(0, 100));
    expect(bridge.named("cloud_list_photos").map((a) => [a.limit, a.offset])).toEqual([
      [200, 0],
      [200, 200],
      [200, 400],
    ]);
    expect(shownPhoto()).toBe(`${HOST}/galleries/g1/_v/preview/p420.jpg`);
    expect(host.querySelector(".vyn-cloud-review-caption strong")?.textContent).toBe("p420");
  });

  it("counts photos per pill and starts each pill at its first photo", async () => {
    serve([
      faceMatch({ match_id: "1", photo_id: "p1", status: "pending" }),
      faceMatch({ match_id: "2", photo_id: "p2", status: "approved" }),
      faceMatch({ match_id: "3", photo_id: "p3", status: "auto_approved" }),
      faceMatch({ match_id: "4", photo_id: "p4", status: "auto_approved" }),
      faceMatch({ match_id: "5", photo_id: "p5", status: "rejected" }),
    ]);
    await open(["p1", "p2", "p3", "p4", "p5"].map((id) => photo(id)));
    expect(pills()).toEqual([
      ["Review 1", "true"],
      ["Confirmed 1", "false"],
      ["Auto 2", "false"],
      ["All 4", "false"],
    ]);
    act(() => host.querySelector<HTMLButtonElement>('[data-filter="auto"]')!.click());
    expect(status()).toBe("Photo 1 of 2");
    press("ArrowRight");
    expect(status()).toBe("Photo 2 of 2");
    act(() => host.querySelector<HTMLButtonElement>('[data-filter="all"]')!.click());
    expect(status()).toBe("Photo 1 of 4");
    expect(card("2")).toBeNull();
    act(() => host.querySelector<HTMLButtonElement>('[data-filter="confirmed"]')!.click());
    expect(card("2").textContent).toContain("AI");
  });

  it("approves all with the key and stops at the first failure, keeping what was done", async () => {
    serve([
      faceMatch({ match_id: "a", photo_id: "p1", person_id: "r1", person_name: "Ann" }),
      faceMatch({ match_id: "b", photo_id: "p1", person_id: "r2", person_name: "Bo" }),
      faceMatch({ match_id: "c", photo_id: "p1", person_id: "r3", person_name: "Cleo" }),
    ]);
    bridge.on("cloud_update_match", ({ tagwise }) => {
      if (tagwise === "b") throw "Cloud request failed (409 Conflict)";
      return null;
    });
    await open([photo("p1")]);
    press("a");
    await settle();
    await settle();
    expect(bridge.named("cloud_update_match").map((a) => a.tagwise)).toEqual(["a", "b"]);
    expect(toasts()).toEqual([["error", "Stopped mid-photo — Cloud request failed (409 Conflict)"]]);
    expect(card("a").textContent).toContain("AI");
    expect(card("b").textContent).toContain("REVIEW");
    expect(host.querySelector("[data-review-summary]")?.textContent).toBe("1 tagged · 2 need review");
  });

  it("tags from the roster, removes tags, and reports a change on closing", async () => {
    serve([faceMatch({ match_id: "m", photo_id: "p1", status: "approved", person_name: "Bo" })]);
    bridge.on("cloud_gallery_roster", () => [
      person({ person_id: "r5", name: "Dee", jersey_number: "4" }),
      person({ person_id: "r6", name: "Bo", jersey_number: "9" }),
    ]);
    await open([photo("p1", { approved_people: "Bo, Zed" })]);
    expect(status()).toBe("All reviewed");
    act(() => host.querySelector<HTMLButtonElement>('[data-filter="all"]')!.click());
    const chip = host.querySelector<HTMLButtonElement>(".vyn-cloud-chip")!;
    expect(chip.textContent).toBe("Zed ×");
    expect(chip.title).toBe("Tagged without a face match — click to remove");

    type(host.querySelector<HTMLInputElement>('[name="tagSearch"]')!, "4");
    act(() => button("#4 Dee")!.click());
    await settle();
    expect(bridge.named("cloud_manual_tag")).toEqual([{ photoId: "p1", personId: "r5" }]);
    expect(card("local-r5-p1").textContent).toContain("USER");

    act(() => chip.click());
    await settle();
    type(host.querySelector<HTMLInputElement>('[name="tagSearch"]')!, "");
    act(() => button("#9 Bo")!.click());
    await settle();
    expect(bridge.named("cloud_remove_tag")).toEqual([
      { photoId: "p1", personName: "Zed", tagwise: null },
      { photoId: "p1", personName: "Bo", tagwise: "m" },
    ]);
    expect(card("m")).toBeNull();
    expect(host.querySelector(".vyn-cloud-chip")).toBeNull();
    expect(host.querySelector("[data-review-summary]")?.textContent).toBe("1 tagged · 0 need review");

    press("Escape");
    expect(closed).toEqual([true]);
  });

  const failures: [string, () => void, string][] = [
    ["a tag", () => bridge.on("cloud_manual_tag", () => { throw "Cloud request failed (403 Forbidden)"; }), "Couldn't tag: Cloud request failed (403 Forbidden)"],
    ["a removal", () => bridge.on("cloud_remove_tag", () => { throw "Cloud request failed (403 Forbidden)"; }), "Couldn't remove tag: Cloud request failed (403 Forbidden)"],
  ];
  it.each(failures)("shows a refused %s and changes nothing", async (_, refuse, notice) => {
    serve([faceMatch({ match_id: "m", photo_id: "p1", status: "pending", person_name: "Bo" })]);
    bridge.on("cloud_gallery_roster", () => [person({ person_id: "r5", name: "Dee" })]);
    refuse();
    await open([photo("p1", { approved_people: "Zed" })]);
    act(() => (notice.startsWith("Couldn't tag") ? button("Dee")! : host.querySelector<HTMLButtonElement>(".vyn-cloud-chip")!).click());
    await settle();
    expect(toasts()).toEqual([["error", notice]]);
    expect(host.querySelector("[data-review-summary]")?.textContent).toBe("1 tagged · 1 needs review");
    press("Escape");
    expect(closed).toEqual([false]);
  });

  const closings: [string, () => void, boolean][] = [
    ["Done", () => act(() => button("Done")!.click()), true],
    ["Escape", () => press("Escape"), true],
    ["a click on the backdrop", () => act(() => host.querySelector<HTMLElement>("[data-cloud-review]")!.click()), true],
    ["Done, the decision refused", () => act(() => button("Done")!.click()), false],
  ];
  it.each(closings)("closes on %s only once the decision still out is answered, and tells whether it changed", async (_, leave, works) => {
    serve([faceMatch({ match_id: "a", photo_id: "p1" })]);
    let answer!: () => void;
    bridge.on("cloud_update_match", () => new Promise<null>((done, fail) => (answer = () => (works ? done(null) : fail("Cloud request failed (409 Conflict)")))));
    await open([photo("p1")]);
    act(() => button("Approve", card("a"))!.click());
    await settle();
    leave();
    await settle();
    expect(closed).toEqual([]);
    answer();
    await settle();
    expect(closed).toEqual([works]);
    expect(bridge.named("cloud_update_match")).toHaveLength(1);
  });

  it("says why the matches did not load, never that all are reviewed, and tries again", async () => {
    bridge.on("cloud_list_matches", () => {
      throw "Cloud request failed (502 Bad Gateway)";
    });
    await open();
    expect(toasts()).toEqual([["error", "Couldn't load matches: Cloud request failed (502 Bad Gateway)"]]);
    expect(status()).toBe("Couldn't load matches");
    expect(host.textContent).not.toContain("All reviewed");
    expect(host.textContent).not.toContain("fully reviewed");
    expect(host.querySelector("[data-review-failed]")?.textContent).toContain(
      "Couldn't load matches: Cloud request failed (502 Bad Gateway)",
    );

    serve([faceMatch({ match_id: "a", photo_id: "p1" })], [photo("p1")]);
    act(() => button("Try again")!.click());
    await settle();
    expect(host.querySelector("[data-review-failed]")).toBeNull();
    expect(status()).toBe("Photo 1 of 1");
    expect(card("a")).not.toBeNull();
  });

  it("keeps keys typed into the search field, and Escape leaves full screen before it closes", async () => {
    serve([faceMatch({ match_id: "a", photo_id: "p1" })]);
    await open([photo("p1")]);
    const search = host.querySelector<HTMLInputElement>('[name="tagSearch"]')!;
    search.focus();
    press("a", search);
    press("Escape", search);
    await settle();
    expect(bridge.named("cloud_update_match")).toEqual([]);
    expect(document.activeElement).not.toBe(search);
    expect(closed).toEqual([]);

    press("r", window, { ctrlKey: true });
    await settle();
    expect(bridge.named("cloud_update_match")).toEqual([]);

    act(() => host.querySelector<HTMLElement>(".vyn-cloud-frame")!.click());
    expect(shownPhoto()).toBe(`${HOST}/galleries/g1/_v/xlarge/p1.jpg`);
    press("Escape");
    expect(shownPhoto()).toBe(`${HOST}/galleries/g1/_v/preview/p1.jpg`);
    expect(closed).toEqual([]);
    press("Escape");
    expect(closed).toEqual([false]);
  });
});
