// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ExportColumnsEditor } from "./ExportColumnsEditor";
import { TeamRowsEditor } from "./TeamRowsEditor";
import { insertToken } from "./options";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function choose(select: HTMLSelectElement, value: string) {
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

describe("export columns", () => {
  it("keeps a preset's key as the custom pattern, swaps columns and sets the count", () => {
    const onChange = vi.fn();
    const columns = { col2: { type: "preset" as const, value: "team" }, col3: { type: "preset" as const, value: "long2" } };
    act(() => root.render(<ExportColumnsEditor columns={columns} columnCount={3} onChange={onChange} />));
    expect(host.querySelectorAll("[data-column]").length).toBe(2);
    // a long form column shows the coach picker
    expect(host.querySelector('[data-column="col3"]')?.textContent).toContain("Coaches");
    choose(host.querySelector('[data-column="col2"] select') as HTMLSelectElement, "custom");
    expect(onChange).toHaveBeenLastCalledWith({ ...columns, col2: { type: "custom", value: "team" } }, 3);
    act(() => (host.querySelector('[data-column="col2"] button[aria-label="Move down"]') as HTMLButtonElement).click());
    expect(onChange).toHaveBeenLastCalledWith({ col2: columns.col3, col3: columns.col2 }, 3);
    expect((host.querySelector('[data-column="col2"] button[aria-label="Move up"]') as HTMLButtonElement).disabled).toBe(true);
    act(() => (host.querySelectorAll('[aria-label="Column count"] button')[4] as HTMLButtonElement).click());
    expect(onChange).toHaveBeenLastCalledWith(columns, 6);
  });

  it.each([
    ["ab", "{x}", 1, "a{x}b", 4],
    ["ab", "{x}", null, "ab{x}", 5],
  ])("inserts a token into %s", (text, token, caret, out, after) => {
    expect(insertToken(text, token, caret)).toEqual({ text: out, caret: after });
  });
});

describe("team rows", () => {
  it("shows column C of the first team, or (blank)", () => {
    const setting = { enabled: true, col_c: { kind: "players_of" as const, text: "" } };
    act(() => root.render(<TeamRowsEditor setting={setting} onChange={() => {}} firstTeam="Wolves" league="NBA" />));
    expect(host.textContent).toContain("e.g. Players of the Wolves");
    act(() =>
      root.render(<TeamRowsEditor setting={{ ...setting, col_c: { kind: "blank", text: "" } }} onChange={() => {}} />),
    );
    expect(host.textContent).toContain("e.g. (blank)");
  });
});
