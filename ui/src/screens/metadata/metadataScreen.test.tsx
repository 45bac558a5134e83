// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../core/bridge";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import { MetadataScreen } from ".";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let bridge: ReturnType<typeof installFakeBridge>;
let settings: Record<string, string>;

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge();
  settings = {};
  bridge.on("settings_get", (a) => settings[a.key as string] ?? null);
  bridge.on("settings_set", (a) => void (settings[a.key as string] = a.value as string));
  bridge.on("shotmark_sets_list", () => []);
  bridge.on("rosters_list", () => []);
  bridge.on("templates_token_catalog", () => [{ name: "person_name", label: "Name" }, { name: "filename", label: "Filename" }]);
  bridge.on("roster_effective_for_folder", () => null);
  bridge.on("folder_roster_bindings_get", () => null);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function show() {
  const router = createMemoryRouter(
    [
      { path: "/metadata", element: <MetadataScreen /> },
      { path: "/browse", element: <p>browse</p> },
    ],
    { initialEntries: ["/browse", "/metadata"], initialIndex: 1 },
  );
  act(() =>
    root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await settle();
  await settle();
  return router;
}

function type(fieldId: string, value: string) {
  const el = host.querySelector<HTMLInputElement | HTMLTextAreaElement>(`#vyn-meta-${fieldId}`)!;
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const button = (label: string, within: ParentNode = host) =>
  [...within.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;

describe("metadata screen", () => {
  it("shows every field and disables Apply without a selection", async () => {
    await show();
    expect(host.querySelectorAll("[data-field]")).toHaveLength(68);
    expect(host.textContent).toContain("No selection · Ctrl+I from Browse");
    expect((host.querySelector('[data-action="apply"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it("typing checks the field and is stored; Apply writes it to the selection and leaves", async () => {
    localStorage.setItem("vyn-local.browse.currentSelection", JSON.stringify(["/s/a.jpg", "/s/b.jpg"]));
    bridge.on("metadata_apply_resolved", (a) => ({
      results: (a.items as { file_path: string }[]).map((i) => ({ file_path: i.file_path, ok: true, error: null })),
      cancelled: false,
      written: 2,
      not_attempted: 0,
    }));
    const router = await show();
    expect(host.textContent).toContain("2 photos · from Browse");
    type("description", "Final score");
    expect((host.querySelector('[data-field="description"] input[type=checkbox]') as HTMLInputElement).checked).toBe(true);
    expect(JSON.parse(localStorage.getItem("vyn-local.metadata.session")!).description).toBe("Final score");
    const apply = host.querySelector('[data-action="apply"]') as HTMLButtonElement;
    expect(apply.textContent).toBe("Apply (2)");
    act(() => apply.click());
    await settle();
    await settle();
    const items = bridge.named("metadata_apply_resolved")[0]!.items as { fields: unknown[] }[];
    expect(items).toHaveLength(2);
    expect(items[0]!.fields).toEqual([{ tag: "XMP-dc:Description", value: "Final score", list: false }]);
    expect(router.state.location.pathname).toBe("/browse");
  });

  it("saves as a named template, and Person Defaults appends the person token once", async () => {
    settings.iptc_default_template = JSON.stringify({ persons: "{person_name}" });
    await show();
    type("persons", "Ana Ruiz");
    act(() => button("Person Defaults").click());
    await settle();
    await settle();
    expect((host.querySelector("#vyn-meta-persons") as HTMLInputElement).value).toBe("Ana Ruiz, {person_name}");
    act(() => button("Save As…").click());
    const dialog = document.querySelector("[role=dialog]")!;
    const name = dialog.querySelector("input")!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(name, "Cup final");
      name.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => button("Save", dialog).click());
    await settle();
    const stored = JSON.parse(settings.metadata_templates!);
    expect(Object.keys(stored)).toEqual(["Default", "Cup final"]);
    expect(stored["Cup final"].values.persons).toBe("Ana Ruiz, {person_name}");
    expect(stored["Cup final"].apply.persons).toBe(true);
  });

  it("fills the form from an announced .xmp file", async () => {
    bridge.on("metadata_load_xmp_file", () => ({ "XMP-photoshop:City": "Oslo", "XMP-photoshop:Headline": "" }));
    await show();
    act(() => void window.dispatchEvent(new CustomEvent("vyn:xmp-load-requested", { detail: { path: "/x/preset.xmp" } })));
    await settle();
    await settle();
    expect((host.querySelector("#vyn-meta-city") as HTMLInputElement).value).toBe("Oslo");
    expect((host.querySelector('[data-field="headline"] input[type=checkbox]') as HTMLInputElement).checked).toBe(true);
    expect(bridge.named("metadata_load_xmp_file")[0]).toEqual({ xmpPath: "/x/preset.xmp" });
  });

  it("edits a folder's template from a fresh request and puts the form back afterwards", async () => {
    localStorage.setItem("vyn-local.metadata.session", JSON.stringify({ city: "Kept" }));
    localStorage.setItem(
      "vyn-local.metadata.folderEditRequest",
      JSON.stringify({ folder: "/shoot/day1", template: { persons: "{person_name}" }, ts: Date.now() }),
    );
    settings.iptc_folder_templates = JSON.stringify({ "/other": { city: "X" } });
    await show();
    expect(host.textContent).toContain("Folder Template");
    expect((host.querySelector("#vyn-meta-persons") as HTMLInputElement).value).toBe("{person_name}");
    type("headline", "  ");
    type("event", "Cup");
    act(() => button("Save to Folder").click());
    await settle();
    await settle();
    expect(JSON.parse(settings.iptc_folder_templates!)).toEqual({
      "/other": { city: "X" },
      "/shoot/day1": { persons: "{person_name}", event: "Cup" },
    });
    expect(JSON.parse(localStorage.getItem("vyn-local.metadata.session")!).city).toBe("Kept");
    expect(localStorage.getItem("vyn-local.metadata.folderEditRequest")).toBeNull();
  });

  it("renames a template from Manage into the ingest profiles; Escape only ends the edit", async () => {
    settings.metadata_templates = JSON.stringify({ Default: {}, Soccer: {} });
    settings.metadata_active_template = "Soccer";
    settings.ingest_profiles = JSON.stringify([{ name: "Card", templateName: "Soccer" }]);
    await show();
    act(() => button("Manage…").click());
    const dialog = () => document.querySelector("[role=dialog]")!;
    const row = () => dialog().querySelector('[data-template="Soccer"]')!;
    act(() => button("Rename", row()).click());
    const key = (k: string) =>
      act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    key("Escape");
    expect(document.querySelector("[role=dialog]")).not.toBeNull();
    expect(row().querySelector("input[aria-label='New name']")).toBeNull();
    act(() => button("Rename", row()).click());
    const input = row().querySelector<HTMLInputElement>("input[aria-label='New name']")!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "Football");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    key("Enter");
    await settle();
    await settle();
    expect(Object.keys(JSON.parse(settings.metadata_templates!))).toEqual(["Default", "Football"]);
    expect(settings.metadata_active_template).toBe("Football");
    expect(JSON.parse(settings.ingest_profiles!)).toEqual([{ name: "Card", templateName: "Football" }]);
  });
});

