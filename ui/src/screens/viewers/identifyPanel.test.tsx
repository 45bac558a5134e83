// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../../test/fakeBridge";
import type { ScannedFile } from "../../photos/scannedFile";
import { PreviewWindow } from "./PreviewWindow";
import { WHO_TITLE } from "./identifyLogic";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let tags: { id: number; tag_kind: string; subject_id: number | null; roster_code: string | null }[];

const photo = (i: number): ScannedFile => ({
  file_path: `/shoot/${i}.jpg`,
  file_name: `${i}.jpg`,
  file_size: 1000,
  modified_at: 1_700_000_000,
  capture_at: null,
  capture_subsec_ms: null,
  kind: "direct",
  extension: "jpg",
  protected: false,
  voice_memo: null,
});
const engine = (available: boolean) => ({
  available,
  message: available ? null : "Face models not found in /data/models — add them, then restart.",
  models_dir: "/data/models",
  detector: null,
  recogniser: null,
  jersey: null,
  color_region: null,
  text_helper: null,
});
const answer = (candidates: object[], faces = candidates.length) => ({
  file_path: "/shoot/1.jpg",
  faces_detected: faces,
  faces_scored: candidates.length,
  roster_size: 2,
  candidates,
});
const annFace = {
  face_index: 0,
  bbox_x: 0.1,
  bbox_y: 0.1,
  bbox_w: 0.2,
  bbox_h: 0.3,
  quality: 0.95,
  ocr_number: null,
  matched_subject_id: 7,
  match_confidence: 0.91,
  match_source: "auto_approved",
  cascade_band: "adaface_direct",
  already_tagged: false,
  rejected: false,
};

beforeEach(() => {
  core = installFakeBridge();
  localStorage.clear();
  tags = [];
  core.on("browse_thumbnail", () => null);
  core.on("browse_fit_preview", () => null);
  core.on("photo_dimensions_batch", () => []);
  core.on("settings_get", () => null);
  core.on("processing_engine_status", () => engine(true));
  core.on("jobs_for_source_folder", () => [{ id: 3 }]);
  core.on("processing_list_review_queue", () => []);
  core.on("assignments_list_for_job", () => [
    { subject_id: 7, subject_display_name: "Ann Lee" },
    { subject_id: 9, subject_display_name: "Bo Diaz" },
  ]);
  core.on("photo_iptc_tags_list", () => tags);
  core.on("photo_iptc_tags_add_subject", (a) => {
    tags.push({ id: tags.length + 1, tag_kind: "tagwise_subject", subject_id: a.subjectId as number, roster_code: null });
    return tags[tags.length - 1];
  });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

async function settle() {
  for (let i = 0; i < 8; i++) await act(async () => await Promise.resolve());
}

function open() {
  act(() =>
    root.render(
      <PreviewWindow
        files={[photo(1), photo(2)]}
        startIndex={0}
        startView="tag"
        ratings={new Map()}
        onRate={vi.fn()}
        onLabel={vi.fn()}
        onToggleProtect={vi.fn()}
        onBlurStatus={vi.fn()}
        onCurrent={vi.fn()}
        onNotice={vi.fn()}
        onClose={vi.fn()}
        onTrash={vi.fn()}
        onOpenExternal={vi.fn()}
        onCopy={vi.fn()}
        onSaveAs={vi.fn()}
        onFullScreen={vi.fn()}
      />,
    ),
  );
}
const whoButton = () => host.querySelector<HTMLButtonElement>('[data-role="who-is-this"]')!;
const panel = () => host.querySelector<HTMLElement>('[data-slot="identification"]')!;
const tagList = () => host.querySelector<HTMLElement>('[data-slot="tag-list"]')!;

describe("Who is this? in the preview window", () => {
  it("matches against the folder job's people, shows names with confidence, and writes only on Confirm", async () => {
    let reply: (v: unknown) => void = () => {};
    core.on("processing_match_photo", () => new Promise((r) => (reply = r)));
    open();
    await settle();
    expect(whoButton().textContent).toBe("Who is this?");
    expect(whoButton().title).toBe(WHO_TITLE);
    expect(tagList().textContent).toContain("No one is tagged on this photo yet.");

    act(() => whoButton().click());
    await settle();
    expect(whoButton().textContent).toBe("Matching…");
    expect(whoButton().disabled).toBe(true);
    expect(core.named("processing_match_photo")).toEqual([
      { filePath: "/shoot/1.jpg", subjectIds: [7, 9], confidenceLevel: null },
    ]);

    reply(answer([annFace, { ...annFace, face_index: 1, matched_subject_id: null, match_confidence: null, match_source: "unmatched", cascade_band: "below_floor" }]));
    await settle();
    expect(whoButton().textContent).toBe("Run again");
    expect(panel().textContent).toContain("Face 1 Ann Lee · 91%");
    expect(panel().textContent).toContain("Face 2 Nobody matched");
    // A prediction alone writes nothing.
    expect(core.named("photo_iptc_tags_add_subject")).toEqual([]);
    expect(core.named("metadata_apply")).toEqual([]);

    const confirm = [...panel().querySelectorAll("button")].find((b) => b.textContent === "Confirm")!;
    act(() => confirm.click());
    await settle();
    expect(core.named("photo_iptc_tags_add_subject")).toEqual([
      { filePath: "/shoot/1.jpg", subjectId: 7, source: "tagwise_confirm" },
    ]);
    expect(panel().textContent).toContain("Tagged");
    expect(tagList().textContent).toContain("Ann Lee");
  });

  it.each([
    {
      name: "nobody matched",
      reply: () => answer([{ ...annFace, matched_subject_id: null, match_confidence: null, match_source: "unmatched" }]),
      text: "1 face found — nobody on the roster of 2 people matched.",
      button: "Run again",
    },
    { name: "no faces", reply: () => answer([], 0), text: "No faces found in this photo.", button: "Run again" },
    {
      name: "an error",
      reply: () => Promise.reject("local detect failed for /shoot/1.jpg: truncated JPEG"),
      text: "Couldn't match this photo: local detect failed for /shoot/1.jpg: truncated JPEG",
      button: "Who is this?",
    },
  ])("says so on $name", async ({ reply, text, button }) => {
    core.on("processing_match_photo", reply);
    open();
    await settle();
    act(() => whoButton().click());
    await settle();
    expect(panel().textContent).toContain(text);
    expect(whoButton().textContent).toBe(button);
    expect(whoButton().disabled).toBe(false);
  });

  it("without the engine the button says why it cannot run and asks nothing", async () => {
    core.on("processing_engine_status", () => engine(false));
    core.on("processing_match_photo", () => answer([]));
    open();
    await settle();
    expect(whoButton().disabled).toBe(true);
    expect(whoButton().title).toBe("Face models not found in /data/models — add them, then restart.");
    act(() => whoButton().click());
    await settle();
    expect(core.named("processing_match_photo")).toEqual([]);
  });

  it("a folder without a job has no roster to ask about", async () => {
    core.on("jobs_for_source_folder", () => []);
    open();
    await settle();
    expect(whoButton().disabled).toBe(true);
    expect(whoButton().title).toMatch(/assign its people first/);
  });

  it("moving to the next photo drops the prediction of the last one", async () => {
    core.on("processing_match_photo", () => answer([annFace]));
    open();
    await settle();
    act(() => whoButton().click());
    await settle();
    expect(panel().textContent).toContain("Ann Lee");
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
    });
    await settle();
    expect(whoButton().textContent).toBe("Who is this?");
    expect(panel().textContent).not.toContain("Ann Lee");
  });
});
