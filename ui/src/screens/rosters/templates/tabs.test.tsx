// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { installFakeBridge } from "../../../test/fakeBridge";
import { CustomCodesTab } from "../codes/CustomCodesTab";
import { CodeAssignmentsTab } from "./CodeAssignmentsTab";
import { DefaultsTab } from "./DefaultsTab";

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
const show = async (node: React.ReactNode) => {
  act(() =>
    root.render(
      <ToastProvider>
        {node}
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
};
const choose = (select: HTMLSelectElement, value: string) =>
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });

const templates = [
  { id: 1, name: "Soccer" },
  { id: 2, name: "Football" },
];

describe("the Code assignments tab", () => {
  it("counts a tick and its untick as no change, and saves the ticked ids in order", async () => {
    core.on("roster_templates_list", () => templates);
    core.on("code_sets_list", () => [
      { id: 7, name: "Refs", column_count: 2, row_count: 3 },
      { id: 4, name: "Coaches", column_count: 3, row_count: 1, description: "Staff" },
    ]);
    core.on("code_set_assignments_for_template", () => [7]);
    core.on("code_set_assignments_replace_for_template", () => null);
    await show(<CodeAssignmentsTab />);
    const summary = () => document.querySelector("[data-assignment-summary]")!.textContent;
    expect(summary()).toBe("1 of 2 code sets assigned to Soccer");
    const box = (i: number) => document.querySelectorAll<HTMLInputElement>("input[type=checkbox]")[i]!;
    act(() => box(1).click());
    expect(summary()).toContain("• unsaved");
    act(() => box(1).click());
    expect(summary()).not.toContain("• unsaved");
    expect(button("Save").disabled).toBe(true);
    act(() => box(1).click());
    act(() => button("Save").click());
    await settle();
    expect(core.named("code_set_assignments_replace_for_template")).toEqual([{ templateId: 1, setIds: [4, 7] }]);
    expect(text()).toContain("Saved 2 code sets");
  });
});

describe("the Defaults tab", () => {
  it("shows a default of a deleted template as none and stores an empty text for none", async () => {
    core.on("roster_templates_list", () => templates);
    core.on("settings_get", () => "99");
    core.on("folder_template_default_list", () => [{ folder_path: "/shoots/Soccer", template_id: 1 }]);
    core.on("settings_set", () => null);
    await show(<DefaultsTab />);
    const global = document.querySelector<HTMLSelectElement>("[data-field=global-default]")!;
    expect(global.value).toBe("__none__");
    choose(global, "2");
    await settle();
    choose(global, "__none__");
    await settle();
    expect(core.named("settings_set")).toEqual([
      { key: "roster_default_template_id", value: "2" },
      { key: "roster_default_template_id", value: "" },
    ]);
    expect(text()).toContain("/shoots/Soccer");
  });
});

describe("the Custom codes tab", () => {
  it("marks shared sets, locks the locked one and sorts by rows then name", async () => {
    core.on("code_sets_list", () => [
      { id: 1, name: "Beta", column_count: 2, row_count: 12, source: "local" },
      { id: 2, name: "alpha", column_count: 3, row_count: 12, source: "import" },
      { id: 3, name: "Gamma", column_count: 2, row_count: 40, source: "linecast_standard" },
    ]);
    core.on("settings_get", (a) =>
      a.key === "team_items"
        ? JSON.stringify({
            k1: { type: "code_set", local_id: 1, version: 1, name: "Beta" },
            k2: { type: "code_set", local_id: 2, version: 3, name: "alpha", locked: true },
          })
        : null,
    );
    await show(<CustomCodesTab />);
    act(() => button("Rows").click());
    const lines = [...document.querySelectorAll("[data-code-set-id]")];
    expect(lines.map((l) => l.getAttribute("data-code-set-id"))).toEqual(["3", "2", "1"]);
    expect(lines[1]!.textContent).toContain("Team · locked");
    expect(lines[2]!.textContent).toContain("Team");
    expect(lines[0]!.textContent).toContain("Standard");
    const edit = [...lines[1]!.querySelectorAll("button")].find((b) => b.textContent === "Edit")!;
    expect(edit.disabled).toBe(true);
  });
});
