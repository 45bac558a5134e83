// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { ToastProvider, useToastList } from "../../services/toast/ToastProvider";
import { ReportsScreen } from "./index";
import { csvFileName, csvRows, shownRows, summaryText, type SubjectPhotoCount } from "./model";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const row = (over: Partial<SubjectPhotoCount>): SubjectPhotoCount => ({
  subject_id: 1,
  external_id: "P1",
  display_name: "Ann",
  team_or_group: null,
  jersey_number: null,
  is_staff: false,
  photo_count: 0,
  job_count: 0,
  last_seen: null,
  ...over,
});

const Toasts = () => (
  <ul data-role="toasts">
    {useToastList().toasts.map((t) => (
      <li key={t.id}>{`${t.type}: ${t.message}`}</li>
    ))}
  </ul>
);
const screen = () => (
  <ToastProvider>
    <ReportsScreen />
    <Toasts />
  </ToastProvider>
);

const rows = [
  row({ subject_id: 1, display_name: "Ann", photo_count: 1200, job_count: 3, jersey_number: "7", last_seen: "2026-05-01" }),
  row({ subject_id: 2, display_name: "Coach", is_staff: true, photo_count: 4, job_count: 1 }),
  row({ subject_id: 3, display_name: "Bo", photo_count: 0 }),
];

describe("the report's rules", () => {
  it("filters staff and empty rows, keeping the answer's order", () => {
    expect(shownRows(rows, true, false).map((r) => r.display_name)).toEqual(["Ann"]);
    expect(shownRows(rows, false, true).map((r) => r.display_name)).toEqual(["Ann", "Coach", "Bo"]);
    expect(summaryText(shownRows(rows, false, true))).toBe("2 people · 1,204 photos (showing 3 rows)");
    expect(summaryText([rows[2]])).toBe("0 people · 0 photos (showing 1 row)");
  });

  it("writes empty texts for missing values and names the file after the organization", () => {
    expect(csvRows([rows[0], rows[1]])).toEqual([
      ["P1", "Ann", "7", "", "", "1200", "3", "2026-05-01"],
      ["P1", "Coach", "", "", "yes", "4", "1", ""],
    ]);
    const day = new Date(2026, 2, 7);
    expect(csvFileName("St. Mary's U12 — Lions!", day)).toBe("st-mary-s-u12-lions-photos-per-person-2026-03-07.csv");
    expect(csvFileName("———", day)).toBe("report-photos-per-person-2026-03-07.csv");
    expect(csvFileName(undefined, day)).toBe("report-photos-per-person-2026-03-07.csv");
  });
});

describe("ReportsScreen", () => {
  let core: ReturnType<typeof installFakeBridge>;
  let root: Root;
  let host: HTMLDivElement;
  const settle = async (rounds = 6) => {
    for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  };
  const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;

  beforeEach(() => {
    localStorage.clear();
    core = installFakeBridge();
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  it("loads the only organization, remembers it and exports the shown rows", async () => {
    core.on("organizations_list", () => [{ id: 4, name: "Lions" }]);
    core.on("reports_photos_per_subject", () => rows);
    core.on("plugin:dialog.save", () => "/out/lions.csv");
    core.on("reports_write_csv", () => null);
    act(() => root.render(screen()));
    await settle();
    expect(core.named("reports_photos_per_subject")).toEqual([{ organizationId: 4, startDate: null, endDate: null }]);
    expect(localStorage.getItem("vyn-local.selected-org-id")).toBe("4");
    expect([...host.querySelectorAll("tbody tr")].map((r) => r.firstChild?.textContent)).toEqual(["Ann"]);

    await act(async () => button("Export CSV").click());
    await settle();
    expect(core.named("plugin:dialog.save")[0]).toMatchObject({ title: "Export photos-per-person CSV", filters: [{ name: "CSV", extensions: ["csv"] }] });
    expect(core.named("reports_write_csv")).toEqual([
      { path: "/out/lions.csv", header: ["Person ID", "Name", "Jersey #", "Team / Group", "Staff", "Photos", "Jobs", "Last seen"], rows: [["P1", "Ann", "7", "", "", "1200", "3", "2026-05-01"]] },
    ]);
    expect(host.querySelector('[data-role="toasts"]')?.textContent).toBe("success: Exported 1 row");
  });

  it("passes the dates as bounds and shows a failed load", async () => {
    localStorage.setItem("vyn-local.selected-org-id", "9");
    core.on("organizations_list", () => [{ id: 4, name: "Lions" }, { id: 9, name: "Hawks" }]);
    core.on("reports_photos_per_subject", () => {
      throw "no such table: subjects";
    });
    act(() => root.render(screen()));
    await settle();
    expect(host.textContent).toContain("Report load failed: no such table: subjects");
    const from = host.querySelector('input[type="date"]') as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(from, "2026-05-02");
      from.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await settle();
    expect(core.named("reports_photos_per_subject").at(-1)).toEqual({ organizationId: 9, startDate: "2026-05-02", endDate: null });
  });
});
