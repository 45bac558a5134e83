// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { ShotmarkList } from "./ShotmarkList";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = installFakeBridge();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

const settle = async (rounds = 6) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};
const text = () => document.body.textContent ?? "";
const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === label)!;
const type = (el: Element, value: string) =>
  act(() => {
    const input = el as HTMLInputElement;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });

async function showList() {
  act(() =>
    root.render(
      <MemoryRouter>
        <ToastProvider>
          <ShotmarkList />
          <ToastView />
        </ToastProvider>
      </MemoryRouter>,
    ),
  );
  await settle();
}

describe("the Shotmark set list and editor", () => {
  it("creates a set from typed rows after testing them against a photo", async () => {
    let sets: object[] = [];
    core.on("shotmark_sets_list", () => sets);
    core.on("settings_get", () => null);
    core.on("plugin:dialog.open", () => ["/cards/IMG_1.JPG"]);
    core.on("metadata_read_for_photos", (a) => [
      { file_path: (a.filePaths as string[])[0], tags: { "ExifIFD:SerialNumber": "sn-77" } },
    ]);
    core.on("shotmark_sets_create", () => 12);
    core.on("shotmark_set_rows_replace", () => null);
    await showList();
    expect(text()).toContain("No Shotmark sets yet.");

    act(() => button("+ New Shotmark Set").click());
    type(document.querySelector("[data-field=shotmark-name]")!, " Bodies ");
    const rowInputs = () => [...document.querySelectorAll("[data-step='0'] tbody input")];
    type(rowInputs()[0]!, "SN-77");
    type(rowInputs()[1]!, "Jane Doe");

    act(() => button("Test with a photo…").click());
    await settle();
    expect(core.named("metadata_read_for_photos")[0]).toMatchObject({ filePaths: ["/cards/IMG_1.JPG"], fromOriginal: true });
    expect(document.querySelector("[data-test-step='0']")?.textContent).toContain("sn-77 — matched");
    expect(document.querySelector("[data-token=col_b]")?.textContent).toBe("Jane Doe");

    sets = [{ id: 12, name: "Bodies", column_count: 2, column_labels_json: "{}", match_keys_json: "[]", description: null, sort_index: 0, row_count: 1 }];
    act(() => button("Create").click());
    await settle();
    expect(core.named("shotmark_sets_create")).toEqual([
      {
        input: {
          name: "Bodies",
          column_count: 2,
          column_labels_json: "{}",
          match_keys_json: '[{"source":"exif","tag":"ExifIFD:SerialNumber","transform":"exact","fills":["col_b"]}]',
          description: null,
          sort_index: 0,
        },
      },
    ]);
    expect(core.named("shotmark_set_rows_replace")).toEqual([
      { setId: 12, rows: [{ key_index: 0, match_value: "SN-77", col_b: "Jane Doe", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 }] },
    ]);
    expect(text()).toContain("Created Bodies · 1 row");
    expect(text()).toContain("Not linked yet — bind it in Ctrl+I");
  });

  it("keeps the dialog open and names the failure when the save is refused", async () => {
    core.on("shotmark_sets_list", () => []);
    core.on("settings_get", () => null);
    core.on("shotmark_sets_create", () => {
      throw "UNIQUE constraint failed: shotmark_sets.name";
    });
    await showList();
    act(() => button("+ New Shotmark Set").click());
    type(document.querySelector("[data-field=shotmark-name]")!, "Bodies");
    act(() => button("Create").click());
    await settle();
    expect(text()).toContain("Save failed: UNIQUE constraint failed: shotmark_sets.name");
    expect(text()).toContain("Create Shotmark Set");
  });
});
