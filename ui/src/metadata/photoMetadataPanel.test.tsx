// @vitest-environment jsdom
import { act, createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { activityLog } from "../services/activity/activityLog";
import { ToastProvider } from "../services/toast/ToastProvider";
import { installFakeBridge } from "../test/fakeBridge";
import { PhotoMetadataPanel, type PhotoMetadataHandle } from "./PhotoMetadataPanel";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const PATH = "/shoot/a.jpg";
let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;
let tags: Record<string, unknown>[];
let description: string;

beforeEach(() => {
  core = installFakeBridge();
  activityLog.clear();
  description = "";
  tags = [
    { id: 1, file_path: PATH, tag_kind: "tagwise_subject", subject_id: 7, roster_id: null, roster_code: null, frozen_json: null, hide_number: false, qualifier: null },
    { id: 2, file_path: PATH, tag_kind: "common_code", subject_id: null, roster_id: null, roster_code: "td", frozen_json: '["scores","","","",""]', hide_number: false, qualifier: null },
  ];
  core.on("settings_get", (a) =>
    a.key === "iptc_default_template" ? JSON.stringify({ description: "{person_name} {common_code}" }) : null,
  );
  core.on("metadata_read_for_photos", () => [{ file_path: PATH, tags: { "XMP-dc:Description": description } }]);
  core.on("photo_iptc_tags_list", () => tags);
  core.on("subjects_get", () => ({ id: 7, display_name: "Ada Brook" }));
  core.on("roster_effective_for_folder", () => null);
  core.on("photo_iptc_tags_remove", (a) => void (tags = tags.filter((t) => t.id !== a.id)));
  core.on("photo_iptc_tags_add_common_code", (a) =>
    void tags.push({ id: 3, file_path: PATH, tag_kind: "common_code", subject_id: null, roster_id: null, roster_code: a.code, frozen_json: a.frozenJson, hide_number: false, qualifier: null }),
  );
  core.on("metadata_apply", (a) => {
    for (const f of a.fields as { tag: string; value: string }[]) if (f.tag === "XMP-dc:Description") description = f.value;
    return [{ file_path: PATH, ok: true }];
  });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const preview = () => host.querySelector("[data-field=description] [data-role=template-preview]")?.textContent;
const field = () => (document.getElementById("vyn-photo-meta-description") as HTMLTextAreaElement).value;

async function mount(readOnly = false) {
  const ref = createRef<PhotoMetadataHandle>();
  act(() =>
    root.render(
      <ToastProvider>
        <PhotoMetadataPanel
          ref={ref}
          filePath={PATH}
          regions="iptc"
          commonCodes={new Map([["hnd", ["shakes hands", "", "", "", ""]]])}
          managedNames={["ada brook"]}
          readOnly={readOnly}
        />
      </ToastProvider>,
    ),
  );
  await settle();
  return ref;
}

describe("the photo metadata panel", () => {
  it("previews the templated field from the photo's tags", async () => {
    await mount();
    expect(preview()).toBe("From tags: Ada Brook scores");
    expect(host.textContent).toContain("Ada Brook");
  });

  it("a code toggled through the handle is frozen with its columns and written through", async () => {
    const ref = await mount();
    let on: boolean | undefined;
    await act(async () => void (on = await ref.current!.toggleCommonCode("HND")));
    await settle();
    expect(on).toBe(true);
    expect(core.named("photo_iptc_tags_add_common_code")).toEqual([
      { filePath: PATH, code: "hnd", source: "quick_tag", frozenJson: '["shakes hands","","","",""]' },
    ]);
    expect(description).toBe("Ada Brook scores shakes hands");
    // The field shows what the file now holds.
    expect(field()).toBe("Ada Brook scores shakes hands");

    await act(async () => void (on = await ref.current!.toggleCommonCode("td")));
    await settle();
    expect(on).toBe(false);
    expect(description).toBe("Ada Brook shakes hands");
  });

  it("a person confirmed from the loupe is tagged and written into the caption", async () => {
    tags = tags.filter((t) => t.tag_kind !== "tagwise_subject");
    core.on("photo_iptc_tags_add_subject", (a) =>
      void tags.unshift({ id: 4, file_path: PATH, tag_kind: "tagwise_subject", subject_id: a.subjectId, roster_id: null, roster_code: null, frozen_json: null, hide_number: false, qualifier: null }),
    );
    const ref = await mount();
    expect(description).toBe("");
    await act(async () => void (await ref.current!.addPerson(7)));
    await settle();
    expect(core.named("photo_iptc_tags_add_subject")).toEqual([{ filePath: PATH, subjectId: 7, source: "tagwise_confirm" }]);
    expect(description).toBe("Ada Brook scores");
    expect(host.querySelector("[aria-label='Remove Ada Brook']")).not.toBeNull();
  });

  it("a typed edit survives a tag change and stays unsaved", async () => {
    const ref = await mount();
    const el = document.getElementById("vyn-photo-meta-headline") as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(el, "Typed");
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => void (await ref.current!.removeTag(tags[1] as never)));
    await settle();
    expect((document.getElementById("vyn-photo-meta-headline") as HTMLInputElement).value).toBe("Typed");
    expect(ref.current!.isDirty()).toBe(true);
    expect(description).toBe("Ada Brook");
    expect(await ref.current!.saveNow()).toBe(true);
    expect(ref.current!.isDirty()).toBe(false);
  });

  it("a view-only file's panel reads its metadata and never writes it", async () => {
    description = "Shown as it is";
    const ref = await mount(true);
    expect(field()).toBe("Shown as it is");
    expect((document.getElementById("vyn-photo-meta-description") as HTMLTextAreaElement).readOnly).toBe(true);
    expect(host.textContent).toContain("View only — Lumora never writes into this file");
    expect(host.querySelector("[aria-label='Remove Ada Brook']")).toBeNull();
    expect(await ref.current!.saveNow()).toBe(true);
    expect(core.named("metadata_apply")).toEqual([]);
  });
});

