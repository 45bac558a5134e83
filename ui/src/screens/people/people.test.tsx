// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activityLog } from "../../services/activity/activityLog";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { installFakeBridge } from "../../test/fakeBridge";
import { clearTraceForTests, traceEntries } from "../../core/traceLog";
import { DashboardScreen } from "../dashboard";
import { subject } from "./testFixtures";
import { OrganizationScreen, SubjectsCsvScreen, SubjectsScreen } from ".";
import { columnsNotes } from "./SubjectsCsvScreen";
import { forgetStagedHeadshots, forgetSupportedFormats } from "./HeadshotStaging";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let core: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = installFakeBridge();
  localStorage.clear();
  activityLog.clear();
  forgetStagedHeadshots();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

const settle = async (rounds = 4) => {
  for (let i = 0; i < rounds; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};

async function show(path: string | { pathname: string; state: unknown }) {
  const router = createMemoryRouter(
    [
      { path: "/subjects", element: <SubjectsScreen /> },
      { path: "/subjects/csv", element: <SubjectsCsvScreen /> },
      { path: "/organizations/:id", element: <OrganizationScreen /> },
      { path: "/dashboard", element: <DashboardScreen /> },
      { path: "/browse", element: <p>Browse</p> },
      { path: "/review", element: <p>Review</p> },
      { path: "/process", element: <p>Process</p> },
    ],
    { initialEntries: [path] },
  );
  act(() =>
    root.render(
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>,
    ),
  );
  await settle();
  return router;
}

const text = () => document.body.textContent ?? "";
const toasts = () => activityLog.view().entries.map((e) => [e.message, e.level]).reverse();
function button(label: string, within: ParentNode = document.body): HTMLButtonElement {
  const b = [...within.querySelectorAll("button")].find((x) => x.textContent?.trim() === label);
  if (!b) throw new Error(`no button "${label}" in: ${text()}`);
  return b as HTMLButtonElement;
}
async function click(el: Element) {
  act(() => void (el as HTMLElement).click());
  await settle();
}
function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const byLabel = (label: string) => {
  const el = document.querySelector(`[aria-label="${label}"]`);
  if (el) return el as HTMLInputElement;
  const l = [...document.querySelectorAll("label")].find((x) => x.firstChild?.textContent?.trim() === label);
  if (!l) throw new Error(`no field "${label}"`);
  return l.querySelector("input, select, textarea") as HTMLInputElement;
};

const org = {
  id: 1,
  name: "St. Mary's FC",
  org_type: "club",
  notes: null,
  stamp_templates: '{"version":1,"joiner":"; ","fields":[]}',
  created_at: "",
  updated_at: "",
  cloud_client_id: null,
};

// --- Organization screen --------------------------------------------------------------

describe("the organization screen", () => {
  beforeEach(() => {
    core.on("templates_effective_for_org", () => ({ set: { version: 1, joiner: "; ", fields: [] }, source: "org" }));
    core.on("templates_get_org", () => ({ version: 1, joiner: "; ", fields: [] }));
  });

  it("sends the loaded template override back with the details", async () => {
    core.on("organizations_get", () => org);
    core.on("subjects_list_by_org", () => [subject(1, "Ann")]);
    core.on("jobs_list_by_org", () => []);
    core.on("organizations_update", () => org);
    await show("/organizations/1");
    expect(text()).toContain("1 subject · 0 jobs");
    type(byLabel("Name"), "  St. Mary's FC II ");
    type(byLabel("Notes"), "   ");
    await click(button("Save details"));
    expect(core.named("organizations_update")).toEqual([
      {
        payload: {
          id: 1,
          name: "St. Mary's FC II",
          org_type: "club",
          notes: null,
          stamp_templates: org.stamp_templates,
        },
      },
    ]);
    expect(toasts()).toContainEqual(["Saved", "success"]);
    expect(core.named("organizations_get").length).toBe(2);
  });

  it("refuses a blank name", async () => {
    core.on("organizations_get", () => org);
    core.on("subjects_list_by_org", () => []);
    core.on("jobs_list_by_org", () => []);
    await show("/organizations/1");
    type(byLabel("Name"), "   ");
    await click(button("Save details"));
    expect(toasts()).toEqual([["Name is required", "error"]]);
    expect(core.named("organizations_update")).toEqual([]);
  });

  it("shows an unknown organization as not found and goes to the people screen", async () => {
    core.on("organizations_get", () => null);
    core.on("subjects_list_by_org", () => []);
    core.on("jobs_list_by_org", () => []);
    core.on("organizations_list", () => []);
    const router = await show("/organizations/99");
    expect(toasts()).toContainEqual(["Organization not found", "error"]);
    expect(router.state.location.pathname).toBe("/subjects");
  });
});

// --- Subjects CSV screen --------------------------------------------------------------

const preview = (over: object = {}) => ({
  valid_rows: [
    {
      record_id: 4,
      csv_row: 2,
      changes: [{ field: "jersey_number", from: "", to: "9" }],
      current: { person_id: "P4", display_name: "Ann" },
      proposed: { person_id: "P4", display_name: "Ann" },
    },
  ],
  errors: [],
  summary: { total_rows: 2, changes: 1, unchanged: 1, errors: 0 },
  ...over,
});

describe("the subjects CSV screen", () => {
  beforeEach(() => core.on("organizations_list", () => [org]));

  it("proposes a file name made from the organization's name", async () => {
    core.on("plugin:dialog.save", () => "/tmp/out.csv");
    core.on("subjects_export_csv", () => ({ path: "/tmp/out.csv", row_count: 1 }));
    await show("/subjects/csv?org=1&cat=x");
    expect(text()).toContain("Current scope: St. Mary's FC");
    await click(button("Export CSV…"));
    expect(core.named("plugin:dialog.save")[0]).toMatchObject({
      title: "Export subjects to CSV",
      defaultPath: "st_mary_s_fc_subjects.csv",
      filters: [{ name: "CSV", extensions: ["csv"] }],
    });
    expect(core.named("subjects_export_csv")).toEqual([
      {
        path: "/tmp/out.csv",
        filter: { organizationId: 1, categoryId: null, subcategoryId: null, includeUncategorized: true },
      },
    ]);
    expect(toasts()).toContainEqual(["Exported 1 subject.", "success"]);
  });

  it("disables Apply while the preview has errors", async () => {
    core.on("plugin:dialog.open", () => "/tmp/in.csv");
    core.on("subjects_import_csv_preview", () =>
      preview({
        errors: [{ csv_row: 3, record_id: null, code: "missing_record_id", message: "Row has no Record ID" }],
        summary: { total_rows: 2, changes: 1, unchanged: 0, errors: 1 },
      }),
    );
    await show("/subjects/csv");
    expect(text()).toContain("No organization selected");
    expect(button("Export CSV…").disabled).toBe(true);
    await click(button("Choose CSV file…"));
    expect(text()).toContain("1 error — fix these before applying");
    expect(text()).toContain("row 3");
    expect(button("Apply 1 change").disabled).toBe(true);
  });

  it("shows the new preview of the same file after an apply", async () => {
    let applied = false;
    core.on("plugin:dialog.open", () => "/tmp/in.csv");
    core.on("subjects_import_csv_preview", () =>
      applied
        ? preview({ valid_rows: [], summary: { total_rows: 2, changes: 0, unchanged: 2, errors: 0 } })
        : preview(),
    );
    core.on("subjects_import_csv_apply", () => {
      applied = true;
      return { updated_count: 1 };
    });
    await show("/subjects/csv?org=1");
    await click(button("Choose CSV file…"));
    await click(button("Apply 1 change"));
    const scope = { organizationId: 1, categoryId: null, subcategoryId: null };
    expect(core.named("subjects_import_csv_apply")).toEqual([{ path: "/tmp/in.csv", scope }]);
    expect(core.named("subjects_import_csv_preview")).toEqual([
      { path: "/tmp/in.csv", scope },
      { path: "/tmp/in.csv", scope },
    ]);
    expect(core.named("plugin:dialog.confirm")).toEqual([]);
    expect(toasts()).toContainEqual(["Applied 1 update.", "success"]);
    expect(text()).toContain("No changes detected — the CSV matches the database.");
    expect(button("Apply 0 changes").disabled).toBe(true);
  });

  const newPeople = (over: object = {}) =>
    preview({
      new_rows: [
        { csv_row: 3, proposed: { person_id: "P7", display_name: "Bo Diaz", team_or_group: "Hawks", jersey_number: "7" } },
        { csv_row: 4, proposed: { person_id: "P8", display_name: "Cy Lee", team_or_group: "", jersey_number: "" } },
      ],
      summary: { total_rows: 3, changes: 1, unchanged: 0, errors: 0, new_people: 2 },
      ...over,
    });

  it("lists the rows without a Record ID as new people of the scope and adds them once confirmed", async () => {
    let confirmed = false;
    core.on("plugin:dialog.open", () => "/tmp/in.csv");
    core.on("subjects_import_csv_preview", () => newPeople());
    core.on("plugin:dialog.confirm", () => confirmed);
    core.on("subjects_import_csv_apply", () => ({ updated_count: 1, created_count: 2 }));
    await show("/subjects/csv?org=1&cat=5&sub=9&label=St.%20Mary's%20FC%20%E2%80%BA%20Boys%20%E2%80%BA%20U12");
    await click(button("Choose CSV file…"));
    const listed = document.querySelector("[data-testid=csv-new-people]")?.textContent ?? "";
    expect(listed).toContain("New people — added to St. Mary's FC › Boys › U12 when you apply");
    expect(listed).toContain("P7Bo DiazHawks7");
    expect(listed).toContain("P8Cy Lee");

    // A no leaves everything as it is.
    await click(button("Apply 1 change and add 2 new people"));
    expect(core.named("plugin:dialog.confirm")[0]?.message).toBe(
      "Add 2 new people to St. Mary's FC › Boys › U12? Rows without a Record ID become new people there, with the Person ID, name and other values of their row.",
    );
    expect(core.named("subjects_import_csv_apply")).toEqual([]);

    confirmed = true;
    await click(button("Apply 1 change and add 2 new people"));
    expect(core.named("subjects_import_csv_apply")).toEqual([
      { path: "/tmp/in.csv", scope: { organizationId: 1, categoryId: 5, subcategoryId: 9 }, createNew: true },
    ]);
    expect(toasts()).toContainEqual(["Applied 1 update. Added 2 new people.", "success"]);
  });

  it("says how it read a header of its own names", async () => {
    const columns = (over: object) => ({
      exact: false,
      read: ["person_id", "display_name", "jersey_number"],
      ignored: [],
      person_id_from_name: false,
      ...over,
    });
    const cases: [object | undefined, number, string[]][] = [
      [undefined, 2, []],
      [columns({ exact: true, read: ["record_id"] }), 2, []],
      [columns({}), 2, ["Columns read by their names: person_id, display_name, jersey_number."]],
      [
        columns({ ignored: [4] }),
        2,
        [
          "Columns read by their names: person_id, display_name, jersey_number.",
          "Column 4 of the header is not one the import knows, so it is ignored.",
        ],
      ],
      [
        columns({ read: ["display_name"], ignored: [2, 5, 6], person_id_from_name: true }),
        1,
        [
          "Columns read by their names: display_name.",
          "Columns 2, 5 and 6 of the header are not ones the import knows, so they are ignored.",
          "The file has no person_id column: each new person's Person ID is their name.",
        ],
      ],
      [columns({ read: ["record_id", "display_name"], person_id_from_name: true }), 0, [
        "Columns read by their names: record_id, display_name.",
      ]],
    ];
    for (const [given, adding, notes] of cases)
      expect(columnsNotes(given as Parameters<typeof columnsNotes>[0], adding)).toEqual(notes);

    core.on("plugin:dialog.open", () => "/tmp/roster.csv");
    core.on("subjects_import_csv_preview", () =>
      newPeople({
        valid_rows: [],
        summary: { total_rows: 2, changes: 0, unchanged: 0, errors: 0, new_people: 2 },
        columns: columns({ ignored: [6] }),
      }),
    );
    await show("/subjects/csv?org=1");
    await click(button("Choose CSV file…"));
    const said = document.querySelector("[data-testid=csv-columns]")?.textContent ?? "";
    expect(said).toContain("Column 6 of the header is not one the import knows, so it is ignored.");
    expect(button("Add 2 new people").disabled).toBe(false);
  });

  it("can apply a file that only adds people", async () => {
    core.on("plugin:dialog.open", () => "/tmp/in.csv");
    core.on("subjects_import_csv_preview", () =>
      newPeople({ valid_rows: [], summary: { total_rows: 2, changes: 0, unchanged: 0, errors: 0, new_people: 2 } }),
    );
    await show("/subjects/csv?org=1");
    await click(button("Choose CSV file…"));
    expect(text()).not.toContain("No changes detected");
    expect(button("Add 2 new people").disabled).toBe(false);
  });
});

// --- Subjects screen, rail and editor ------------------------------------------------------

interface World {
  categories: object[];
  subcategories: object[];
  people: object[];
}

const FORMATS = { decodable: ["jpg", "jpeg", "png", "tif"], metadata_only: ["psd"], raw: ["nef", "cr3"] };

function peopleScreen(
  world: World,
  organizations: object[] = [org],
  entry: string | { pathname: string; state: unknown } = "/subjects",
  codeSets: object[] = [],
) {
  core.on("organizations_list", () => organizations);
  core.on("categories_list", () => world.categories);
  core.on("subcategories_list_by_org", () => world.subcategories);
  core.on("subcategories_list", () => world.subcategories);
  core.on("subjects_count_uncategorized", () => 0);
  core.on("subjects_list_by_org", () => world.people);
  core.on("subjects_list_by_category", () => world.people);
  core.on("subjects_list_by_subcategory", () => world.people);
  core.on("processing_subject_embedding_counts", () => [{ subject_id: 1, count: 2 }]);
  core.on("code_sets_list", () => codeSets);
  core.on("tagwise_code_sets_for_scope", () => []);
  core.on("formats_supported", () => FORMATS);
  return show(entry);
}

const category = (count: number) => ({ id: 10, organization_id: 1, name: "Uni", description: null, sort_order: 0, subject_count: count });
const team = (over: object = {}) => ({
  id: 20,
  category_id: 10,
  name: "Varsity",
  display_name: null,
  team_name: null,
  reference_base: null,
  sort_order: 0,
  subject_count: 2,
  ...over,
});
const row = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement;

async function expandTree() {
  await click(row("org-row-1"));
  await click(row("category-row-10"));
}

describe("the subjects screen", () => {
  it("reads a team's common codes on its own, never its category's", async () => {
    await peopleScreen({ categories: [category(2)], subcategories: [team()], people: [] }, [org], "/subjects", [
      { id: 5, name: "Officials", row_count: 3 },
    ]);
    core.on("tagwise_code_sets_for_scope", (a) => (a.categoryId === 10 ? [5] : []));
    core.on("tagwise_code_sets_replace_for_scope", () => null);
    await expandTree();
    const picker = () => [...document.querySelectorAll("label.vyn-field")].find((l) => l.textContent?.startsWith("Common codes"))!.querySelector("select")!;
    expect(picker().value).toBe("5");
    await click(row("subcategory-row-20"));
    expect(core.named("tagwise_code_sets_for_scope").at(-1)).toEqual({ subcategoryId: 20, categoryId: null });
    expect(picker().value).toBe("");
  });

  it("opens on the only organization and shows its people with their face counts", async () => {
    await peopleScreen({ categories: [], subcategories: [], people: [subject(1, "Ann"), subject(2, "Ben")] });
    expect(core.named("subjects_list_by_org")).toEqual([{ organizationId: 1 }]);
    expect(localStorage.getItem("vyn-local.selected-org-id")).toBe("1");
    expect(row("person-1").textContent).toContain("2 faces");
    expect(row("person-2").textContent).toContain("0 faces");
    expect(text()).toContain("Delete 2 visible");
    expect(row("org-row-1").querySelector('svg[data-icon="folder"]')).not.toBeNull();
    expect(row("org-row-1").textContent).not.toMatch(/\p{Extended_Pictographic}/u);
  });

  it("refuses to delete a category that still holds people, without asking the core", async () => {
    await peopleScreen({ categories: [category(3)], subcategories: [team()], people: [] });
    await expandTree();
    await click(row("category-row-10").querySelector('[title="Delete"]')!);
    expect(toasts()).toContainEqual(["Can't delete Uni — 3 subject(s) still inside. Move them first.", "error"]);
    expect(core.named("categories_delete")).toEqual([]);
  });

  it("applies a new team name to the team's people and names the count", async () => {
    core.on("subcategories_update", () => team({ team_name: "State" }));
    core.on("subcategory_apply_team", () => 2);
    await peopleScreen({ categories: [category(2)], subcategories: [team({ description: "old" })], people: [] });
    await expandTree();
    await click(row("subcategory-row-20").querySelector('[title="Edit name, team and Person ID base"]')!);
    type(byLabel("Team / School"), " State ");
    expect(text()).toContain(
      'Save applies "State" to everyone here whose team is empty or still "unset". People with their own team keep it.',
    );
    await click(button("Save", document.querySelector(".vyn-rail-form")!));
    expect(core.named("subcategories_update")).toEqual([
      {
        payload: { id: 20, name: "Varsity", display_name: null, description: null, team_name: "State", reference_base: null },
      },
    ]);
    expect(core.named("subcategory_apply_team")).toEqual([{ subcategoryId: 20, teamName: "State", oldTeamName: null }]);
    expect(toasts()).toContainEqual(["Saved — team applied to 2 people", "success"]);
  });

  it("moves the dragged selection onto a team and reports who was skipped", async () => {
    core.on("subjects_move_bulk", () => ({ moved: 1, skipped: ["Ben"] }));
    await peopleScreen({
      categories: [category(0)],
      subcategories: [team({ subject_count: 0 })],
      people: [subject(1, "Ann"), subject(2, "Ben"), subject(3, "Cy")],
    });
    await expandTree();
    const picture = (id: number) => row(`person-${id}`).querySelector(".vyn-person-picture")!;
    await click(picture(1));
    act(() => void picture(2).dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
    expect(text()).toContain("2 selected");

    const data = new Map<string, string>();
    const transfer = {
      get types() {
        return [...data.keys()];
      },
      setData: (k: string, v: string) => void data.set(k, v),
      getData: (k: string) => data.get(k) ?? "",
      effectAllowed: "",
    };
    const drag = (el: Element, name: string, dt: object) => {
      const e = new MouseEvent(name, { bubbles: true, cancelable: true });
      Object.defineProperty(e, "dataTransfer", { value: dt });
      act(() => void el.dispatchEvent(e));
      return e;
    };
    drag(row("person-2"), "dragstart", transfer);
    expect(data.get("application/x-lumora-subjects")).toBe("2");

    // A drop of anything else does nothing.
    drag(row("subcategory-row-20"), "drop", { types: ["text/plain"], getData: () => "" });
    await settle();
    expect(core.named("subjects_move_bulk")).toEqual([]);

    expect(drag(row("subcategory-row-20"), "dragover", transfer).defaultPrevented).toBe(true);
    drag(row("subcategory-row-20"), "drop", transfer);
    await settle();
    expect(core.named("subjects_move_bulk")).toEqual([{ ids: [1, 2], organizationId: 1, categoryId: 10, subcategoryId: 20 }]);
    expect(toasts()).toContainEqual(["Moved 1 — skipped 1 (same Person ID already there): Ben", "error"]);
    expect(text()).not.toContain("2 selected");

    // An unselected card moves alone, here onto the category.
    drag(row("person-3"), "dragstart", transfer);
    drag(row("category-row-10"), "drop", transfer);
    await settle();
    expect(core.named("subjects_move_bulk")[1]).toEqual({ ids: [3], organizationId: 1, categoryId: 10, subcategoryId: null });
  });

  it("saves an inline edit in place and outlines the field for 750 ms", async () => {
    core.on("subjects_update", () => null);
    await peopleScreen({
      categories: [],
      subcategories: [],
      people: [subject(1, "Ann", { jersey_number: "7", team_or_group: "Reds" })],
    });
    const listCalls = core.named("subjects_list_by_org").length;
    const jersey = row("person-1").querySelector('input[placeholder="#"]') as HTMLInputElement;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      act(() => jersey.focus());
      type(jersey, "  ");
      await act(async () => {
        jersey.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
        for (let i = 0; i < 10; i++) await Promise.resolve();
      });
      expect(core.named("subjects_update")).toEqual([
        {
          payload: expect.objectContaining({ id: 1, display_name: "Ann", jersey_number: null, team_or_group: "Reds" }),
        },
      ]);
      expect(jersey.classList.contains("vyn-saved")).toBe(true);
      act(() => void vi.advanceTimersByTime(749));
      expect(jersey.classList.contains("vyn-saved")).toBe(true);
      act(() => void vi.advanceTimersByTime(1));
      expect(jersey.classList.contains("vyn-saved")).toBe(false);
    } finally {
      vi.useRealTimers();
    }
    expect(row("person-1").textContent).not.toContain("#");
    expect(core.named("subjects_list_by_org").length).toBe(listCalls);
  });

  it("asks before the editor deletes a person, and deletes only on yes", async () => {
    await peopleScreen({ categories: [], subcategories: [], people: [subject(1, "Ann Lee"), subject(2, "Ben")] });
    core.on("subjects_delete", () => null);
    const editor = () => document.querySelector(".vyn-subject-editor") as HTMLElement;
    await click(button("Edit", row("person-1")));
    core.on("plugin:dialog.confirm", () => false);
    await click(button("Delete", editor()));
    expect(core.named("plugin:dialog.confirm")).toEqual([
      { message: "Delete Ann Lee? Their reference faces go too. This cannot be undone.", kind: "warning" },
    ]);
    expect(core.named("subjects_delete")).toEqual([]);
    expect(editor()).not.toBeNull();

    core.on("plugin:dialog.confirm", () => true);
    await click(button("Delete", editor()));
    expect(core.named("subjects_delete")).toEqual([{ id: 1 }]);
    expect(toasts()).toContainEqual(["Subject deleted", "success"]);
    expect(editor()).toBeNull();
  });

  it("stops a new person whose Person ID is only spaces", async () => {
    await peopleScreen({ categories: [], subcategories: [], people: [] });
    await click(button("+ Add person"));
    type(byLabel("Person ID *"), "   ");
    type(byLabel("Display Name *"), "Ann Lee");
    await click(button("Create"));
    expect(toasts()).toEqual([["Person ID is required", "error"]]);
    expect(core.named("subjects_create")).toEqual([]);

    core.on("subjects_create", () => subject(5, "Ann Lee"));
    type(byLabel("Person ID *"), " LHS-1 ");
    type(byLabel("Jersey #"), "  ");
    await click(button("Create"));
    expect(core.named("subjects_create")).toEqual([
      {
        payload: {
          external_id: "LHS-1",
          display_name: "Ann Lee",
          grade_or_year: null,
          team_or_group: null,
          is_staff: false,
          notes: null,
          category_id: null,
          subcategory_id: null,
          jersey_number: null,
          position: null,
          reference: null,
          organization_id: 1,
        },
      },
    ]);
  });

  it("starts a new person in the team chosen on the rail", async () => {
    await peopleScreen({ categories: [category(2)], subcategories: [team()], people: [] });
    await expandTree();
    await click(row("subcategory-row-20"));
    core.on("subjects_create", () => subject(5, "Ann Lee"));
    await click(button("+ Add person"));
    type(byLabel("Person ID *"), "V-1");
    type(byLabel("Display Name *"), "Ann Lee");
    await click(button("Create"));
    expect(core.named("subjects_create")[0].payload).toMatchObject({ category_id: 10, subcategory_id: 20 });
  });
});

// --- Subjects screen, re-indexing -------------------------------------------------------

const enrolled = (over: object = {}) => ({
  organization_id: 1,
  total: 0,
  created: 0,
  no_face: 0,
  duplicate: 0,
  errored: 0,
  no_thumbnail: 0,
  items: [],
  ...over,
});
const moreButton = () => document.querySelector('[aria-label="More actions"]') as HTMLButtonElement;
async function more(label: string) {
  await click(moreButton());
  await click(button(label));
}

describe("the subjects screen's re-indexing", () => {
  it("reports an index from saved headshots and reloads the list", async () => {
    const cases: [object, [string, string]][] = [
      [
        enrolled(),
        ["Nothing to enroll — every subject already has an embedding or none have a stored headshot path.", "info"],
      ],
      [enrolled({ total: 4, created: 2, no_face: 1, errored: 1 }), ["Enrolled 2 of 4 subjects · 1 no-face · 1 errored.", "success"]],
      [enrolled({ total: 2, no_face: 2 }), ["Enrolled 0 of 2 subjects · 2 no-face · 0 errored.", "info"]],
    ];
    await peopleScreen({ categories: [], subcategories: [], people: [] });
    for (const [answer, toast] of cases) {
      core.on("processing_enroll_existing_thumbnails", () => answer);
      const listCalls = core.named("subjects_list_by_org").length;
      await more("Index from saved");
      expect(toasts().at(-1)).toEqual(toast);
      expect(core.named("subjects_list_by_org").length).toBe(listCalls + 1);
    }
    expect(core.named("processing_enroll_existing_thumbnails")).toEqual(Array(3).fill({ organizationId: 1 }));

    core.on("processing_enroll_existing_thumbnails", () => {
      throw "database is locked";
    });
    await more("Index from saved");
    expect(toasts().at(-1)).toEqual(["Bulk enroll failed: database is locked", "error"]);
  });

  it("indexes every organization after asking, and counts the one that failed", async () => {
    localStorage.setItem("vyn-local.selected-org-id", "1");
    core.on("plugin:dialog.confirm", () => false);
    core.on("processing_enroll_existing_thumbnails", (args) => {
      if (args.organizationId === 2) throw "no such table: subjects";
      return enrolled({ total: 3, created: 1, no_face: 1, errored: 1 });
    });
    await peopleScreen({ categories: [], subcategories: [], people: [] }, [org, { ...org, id: 2, name: "Rovers" }]);
    await more("Index from saved (all orgs)");
    expect(core.named("plugin:dialog.confirm")).toEqual([
      {
        message:
          "Index saved headshots for ALL 2 organizations? This runs serially and can take a few minutes per org with many subjects.",
        kind: "warning",
      },
    ]);
    expect(core.named("processing_enroll_existing_thumbnails")).toEqual([]);

    core.on("plugin:dialog.confirm", () => true);
    await more("Index from saved (all orgs)");
    expect(core.named("processing_enroll_existing_thumbnails")).toEqual([{ organizationId: 1 }, { organizationId: 2 }]);
    expect(toasts().slice(-2)).toEqual([
      ["Rovers: no such table: subjects", "error"],
      ["All orgs — enrolled 1 of 3 subjects across 1/2 orgs (1 failed). 1 no-face · 1 errored.", "success"],
    ]);
  });

  it("re-reads jersey numbers and says how many changed", async () => {
    core.on("processing_reindex_jersey_numbers", () => ({ total: 5, updated: 2, no_digits: 1, skipped_no_source: 1, errored: 1 }));
    await peopleScreen({ categories: [], subcategories: [], people: [] });
    const listCalls = core.named("subjects_list_by_org").length;
    await more("Re-read jersey #s");
    expect(core.named("processing_reindex_jersey_numbers")).toEqual([{ organizationId: 1 }]);
    expect(toasts().at(-1)).toEqual(["Reindex done — 2 updated, 1 no digits, 1 skipped, 1 errored.", "success"]);
    expect(core.named("subjects_list_by_org").length).toBe(listCalls + 1);

    core.on("processing_reindex_jersey_numbers", () => ({ total: 1, updated: 0, no_digits: 1, skipped_no_source: 0, errored: 0 }));
    await more("Re-read jersey #s");
    expect(toasts().at(-1)).toEqual(["Reindex done — 0 updated, 1 no digits, 0 skipped, 0 errored.", "info"]);
    core.on("processing_reindex_jersey_numbers", () => {
      throw "no such column: display_name";
    });
    await more("Re-read jersey #s");
    expect(toasts().at(-1)).toEqual(["Reindex failed: no such column: display_name", "error"]);
  });

  it("keeps both index items disabled and shows the progress while a run goes", async () => {
    let finish: (v: unknown) => void = () => {};
    core.on("processing_enroll_existing_thumbnails", () => new Promise((resolve) => (finish = resolve)));
    await peopleScreen({ categories: [], subcategories: [], people: [] });
    await more("Index from saved");
    await click(moreButton());
    expect(button("Indexing from saved…").disabled).toBe(true);
    expect(button("Index from saved (all orgs)").disabled).toBe(true);
    expect(button("Re-read jersey #s").disabled).toBe(false);
    expect(text()).toContain("Indexing saved 0 / 0");

    act(() =>
      core.emit("index-headshots-progress", {
        organization_id: 1,
        total: 3,
        completed: 2,
        current_path: "/h/b.jpg",
        current_external_id: "LHS-0002",
        status: "created",
        error_message: null,
      }),
    );
    await settle();
    const bar = document.querySelector('[role="status"]') as HTMLElement;
    expect(bar.textContent).toContain("Indexing saved 2 / 3");
    expect(bar.textContent).toContain("LHS-0002");
    expect(bar.querySelector('[role="progressbar"]')!.getAttribute("aria-valuenow")).toBe("67");

    await act(async () => finish(enrolled({ total: 3, created: 3 })));
    await settle();
    expect(document.querySelector('[role="status"]')).toBeNull();
    expect(button("Index from saved").disabled).toBe(false);
    expect(button("Index from saved (all orgs)").disabled).toBe(false);
  });
});

// --- Dashboard ------------------------------------------------------------------------

describe("the dashboard", () => {
  function answers(recent: unknown) {
    core.on("organizations_list", () => [org]);
    core.on("jobs_list", () => [
      { id: 7, name: "J", external_id: "J7", organization_id: 1, shoot_date: null, status: "draft", source_folder: " /p/a " },
      { id: 6, name: "I", external_id: "J6", organization_id: 1, shoot_date: null, status: "complete", source_folder: "/p/a" },
    ]);
    core.on("subjects_count", () => 12);
    core.on("processing_review_source_counts", () => [
      ["confirmed", 5],
      ["unmatched", 2],
    ]);
    core.on("settings_get", () => recent);
  }
  const tile = (label: string) =>
    [...document.querySelectorAll(".vyn-dash-tile")].find((t) => t.textContent?.includes(label)) as HTMLElement;

  it("shows four cards of more recent folders and counts every folder without a job", async () => {
    answers(JSON.stringify(["/p/a", "/p/b", "/p/c", "/p/d/", "/p/e", ""]));
    await show("/dashboard");
    const cards = document.querySelectorAll('[data-testid="recent-card"]');
    expect(cards.length).toBe(4);
    expect(cards[0].textContent).toContain("draft");
    expect(cards[0].textContent).toContain("Review →");
    expect(cards[1].textContent).toContain("Not run yet");
    expect(tile("Recent folders without a job").textContent).toContain("4");
    expect(tile("Recent folders without a job").classList.contains("vyn-urgent")).toBe(true);
    expect(tile("Matches pending review").classList.contains("vyn-urgent")).toBe(false);
    expect(text()).toContain("Face recognition on this computer");
    expect(core.named("processing_review_source_counts")).toEqual([{ jobId: null }]);
    // Drawn, not an emoji: a desktop without a colour emoji font shows emoji as boxes.
    expect(cards[0].querySelector('svg[data-icon="folder"]')).not.toBeNull();
    expect(text()).not.toMatch(/\p{Extended_Pictographic}/u);
  });

  // Faces waiting for a decision, as Review's "Needs review" counts them: not
  // photos without faces or not yet scanned.
  it("counts the matches waiting for review", async () => {
    answers(JSON.stringify([]));
    core.on("processing_review_source_counts", () => [
      ["auto", 3],
      ["auto_approved", 40],
      ["unmatched", 4],
    ]);
    await show("/dashboard");
    expect(tile("Matches pending review").querySelector("strong")?.textContent).toBe("3");
    expect(tile("Matches pending review").classList.contains("vyn-urgent")).toBe(true);
  });

  it("shows dashes and no cards when a call fails", async () => {
    answers(JSON.stringify(["/p/a"]));
    core.on("subjects_count", () => {
      throw "database is locked";
    });
    await show("/dashboard");
    expect(document.querySelectorAll('[data-testid="recent-card"]').length).toBe(0);
    expect(tile("Draft jobs").textContent).toContain("—");
    expect(tile("Recent folders without a job").textContent).toContain("0");
    expect(toasts()).toContainEqual(["Failed to load: database is locked", "error"]);
  });

  // Where each way in leads, and what Browse is asked to open on arrival.
  const FOLDER_KEY = "vyn-local.browse.openFolderOnMount";
  const TAGWISE_KEY = "vyn-local.browse.openTagwiseOnMount";
  it.each([
    ["the tile Matches pending review", "/review", () => tile("Matches pending review"), null, null],
    ["the tile Recent folders without a job", "/browse", () => tile("Recent folders without a job"), "/p/b", "1"],
    ["the tile Draft jobs", "/process", () => tile("Draft jobs"), null, null],
    ["the tile Tagwise jobs total", "/process", () => tile("Tagwise jobs total"), null, null],
    ["Run Tagwise", "/browse", () => button("Run Tagwise"), null, "1"],
    ["a card's Run Tagwise →", "/browse", () => button("Run Tagwise →"), "/p/b", "1"],
  ])("%s opens %s", async (_, where, target, folder, tagwise) => {
    answers(JSON.stringify(["/p/a", "/p/b"]));
    const router = await show("/dashboard");
    await click(target());
    expect(router.state.location.pathname).toBe(where);
    expect(localStorage.getItem(FOLDER_KEY)).toBe(folder);
    expect(localStorage.getItem(TAGWISE_KEY)).toBe(tagwise);
  });
});

// --- Headshot staging ------------------------------------------------------------------

describe("headshot staging", () => {
  const teams = [team(), team({ id: 21, name: "Juniors", subject_count: 0 })];
  const drop = async (...paths: string[]) => {
    act(() => core.emit("window-drag-drop", { type: "drop", paths }));
    await settle();
  };
  const cards = () => [...document.querySelectorAll('[data-testid="staged-card"]')] as HTMLElement[];
  const cardFields = () =>
    cards().map((c) => [
      ...[...c.querySelectorAll("input")].map((i) => i.value),
      c.querySelector("code")!.textContent,
    ]);
  const reads = (people: Record<string, string | null> = {}, numbers: Record<string, string | null> = {}) => {
    core.on("processing_read_person_in_image", (a) =>
      (a.filePaths as string[]).map((p) => ({ file_path: p, person_in_image: people[p] ?? null })),
    );
    core.on("processing_ocr_headshot_numbers", (a) =>
      (a.filePaths as string[]).map((p) => ({ file_path: p, jersey_number: numbers[p] ?? null })),
    );
  };
  let takenIds: string[];

  beforeEach(() => {
    clearTraceForTests();
    takenIds = [];
    core.on("subjects_external_ids_with_prefix", () => takenIds);
    reads();
  });

  async function onTeam(entry?: { pathname: string; state: unknown }) {
    await peopleScreen({ categories: [category(2)], subcategories: teams, people: [] }, [org], entry);
    await expandTree();
    await click(row("subcategory-row-20"));
  }

  it("describes the drop zone and asks for the next Person ID of the derived base", async () => {
    takenIds = ["vars0007", "VARS0012", "varsity9"];
    await onTeam();
    const zone = row("headshot-drop-zone");
    expect(zone.textContent).toContain("Drop headshots into Varsity");
    expect(zone.textContent).toContain("or click to browse — JPG, PNG, TIF");
    expect(zone.textContent).toContain(
      "Person IDs continue from vars0013 · from the group name, set a Person ID base to pick your own",
    );
    expect(core.named("subjects_external_ids_with_prefix").at(-1)).toEqual({ organizationId: 1, prefix: "vars" });
  });

  it("stages a file once and lists refused files with their reasons", async () => {
    await onTeam();
    await drop("/shots/Ann Lee.jpg", "/shots/Ann Lee.jpg", "/shots/raw.NEF");
    await drop("/shots/Ann Lee.jpg", "/shots/raw.NEF", "/shots/notes");
    expect(cardFields()).toEqual([["Ann Lee", "", "", "vars0001"]]);
    expect(text()).toContain("1 ready to index");
    expect(text()).toContain("2 files not added");
    const lines = [...document.querySelectorAll(".vyn-refused li")].map((l) => l.textContent);
    expect(lines).toEqual([
      "raw.NEF — .nef is a RAW file — export a JPEG headshot first",
      "notes — no file extension — can't tell what this is",
    ]);
    expect(core.named("processing_read_person_in_image")).toEqual([{ filePaths: ["/shots/Ann Lee.jpg"] }]);
    await click(button("Dismiss"));
    expect(text()).not.toContain("not added");
  });

  it("takes the name in the image over the file name and fills only blank numbers", async () => {
    reads({ "/s/Cy.jpg": "#4 Cy Ray", "/s/Ben.jpg": "   " }, { "/s/Ann_7.jpg": "9", "/s/Ben.jpg": " 11 ", "/s/Cy.jpg": "5" });
    await onTeam();
    await drop("/s/Ann_7.jpg", "/s/Ben.jpg", "/s/Cy.jpg");
    expect(cardFields()).toEqual([
      ["Ann", "7", "", "vars0001"],
      ["Ben", "11", "", "vars0002"],
      ["Cy Ray", "4", "", "vars0003"],
    ]);
    expect(core.named("processing_ocr_headshot_numbers")).toEqual([
      { filePaths: ["/s/Ann_7.jpg", "/s/Ben.jpg", "/s/Cy.jpg"] },
    ]);
  });

  it("stops a batch with a blank name before any command", async () => {
    await onTeam();
    await drop("/s/Ann.jpg", "/s/Ben.jpg");
    type(cards()[1].querySelector('input[aria-label="Name"]') as HTMLInputElement, "  ");
    await click(button("Index 2"));
    expect(toasts()).toContainEqual(["Give everyone a name before indexing", "error"]);
    expect(core.named("processing_index_headshots")).toEqual([]);
  });

  it("keeps exactly the failed cards and moves the next number past the created people", async () => {
    core.on("processing_index_headshots", () => {
      takenIds = ["vars0001", "vars0003"];
      return {
        no_thumbnail: 0,
        items: [
          { file_path: "/s/Ann.jpg", status: "created", external_id: "vars0001", error_message: null },
          { file_path: "/s/Ben.jpg", status: "no_face", external_id: "vars0002", error_message: null },
          { file_path: "/s/Cy.jpg", status: "created", external_id: "vars0003", error_message: null },
        ],
      };
    });
    await onTeam();
    await drop("/s/Ann.jpg", "/s/Ben.jpg", "/s/Cy.jpg");
    type(cards()[1].querySelector('input[aria-label="Position"]') as HTMLInputElement, " Keeper ");
    const listsBefore = core.named("subjects_list_by_subcategory").length;
    await click(button("Index 3"));
    expect(core.named("processing_index_headshots")).toEqual([
      {
        organizationId: 1,
        categoryId: 10,
        subcategoryId: 20,
        items: [
          { file_path: "/s/Ann.jpg", display_name: "Ann", external_id: "vars0001", jersey_number: null, position: null },
          { file_path: "/s/Ben.jpg", display_name: "Ben", external_id: "vars0002", jersey_number: null, position: "Keeper" },
          { file_path: "/s/Cy.jpg", display_name: "Cy", external_id: "vars0003", jersey_number: null, position: null },
        ],
      },
    ]);
    expect(cardFields()).toEqual([["Ben", "", " Keeper ", "vars0004"]]);
    expect(toasts()).toContainEqual(["Indexed 2; 1 need attention. Ben: no face found", "warning"]);
    expect(core.named("native_log_append")).toContainEqual({
      level: "warn",
      message: "Indexed 2; 1 need attention. Ben: no face found",
    });
    expect(traceEntries().map((e) => [e.cat, e.msg])).toEqual([["index", "Ben (vars0002): no face found"]]);
    expect(core.named("subjects_list_by_subcategory").length).toBeGreaterThan(listsBefore);
  });

  it("shows the faces and the warnings of held-back cards, and a same-person card goes to that person or becomes new", async () => {
    const box = (x: number, taken: boolean) => ({ x, y: 0.1, w: 0.2, h: 0.2, score: 0.9, taken });
    const answers = [
      {
        no_thumbnail: 0,
        items: [
          {
            file_path: "/s/Ann Lee_7.jpg",
            status: "same_person",
            external_id: "vars0001",
            error_message: "Ann Lee #7 is already in this organization (Person ID vars0009, Varsity). Add this headshot to that person instead, or index it as a new person anyway.",
            faces: [box(0.4, true)],
            existing_subject_id: 5,
          },
          {
            file_path: "/s/Team photo.jpg",
            status: "several_faces",
            external_id: "vars0002",
            error_message: "This photo shows 2 faces, so Tagwise can't tell which one is Team photo. Use a photo of Team photo alone, or crop it to their face.",
            faces: [box(0.1, false), box(0.6, false)],
            existing_subject_id: null,
          },
        ],
      },
    ];
    core.on("processing_index_headshots", () => answers.shift() ?? { no_thumbnail: 0, items: [] });
    core.on("subjects_get", (a) => subject(a.id as number, "Ann Lee"));
    await onTeam();
    await drop("/s/Ann Lee_7.jpg", "/s/Team photo.jpg");
    await click(button("Index 2"));

    expect(cards()).toHaveLength(2);
    const [ann, teamPhoto] = cards();
    expect(ann.querySelector('[role="status"]')?.textContent).toContain("Ann Lee #7 is already in this organization");
    expect(teamPhoto.querySelector('[role="status"]')?.textContent).toContain("This photo shows 2 faces");
    const taken = (c: HTMLElement) =>
      [...c.querySelectorAll('[data-testid="staged-face"]')].map((f) => f.getAttribute("data-taken"));
    expect(taken(ann)).toEqual(["true"]);
    expect(taken(teamPhoto)).toEqual(["false", "false"]);
    expect(() => button("Add to that person", teamPhoto)).toThrow();
    expect(toasts().at(-1)?.[1]).toBe("warning");

    // A new person on purpose: the next run says so.
    await click(button("New person", ann));
    expect(cards()[0].textContent).toContain("Will be indexed as a new person.");
    await click(button("Index 2"));
    const second = core.named("processing_index_headshots")[1] as { items: Record<string, unknown>[] };
    expect(second.items.map((i) => i.allow_same_name)).toEqual([true, undefined]);
  });

  it("hands a same-person headshot to that person's add-faces flow", async () => {
    core.on("processing_index_headshots", () => ({
      no_thumbnail: 0,
      items: [
        {
          file_path: "/s/Ann Lee_7.jpg",
          status: "same_person",
          external_id: "vars0001",
          error_message: "Ann Lee #7 is already in this organization. Add this headshot to that person instead, or index it as a new person anyway.",
          faces: [],
          existing_subject_id: 5,
        },
      ],
    }));
    core.on("subjects_get", (a) => subject(a.id as number, "Ann Lee"));
    await onTeam();
    await drop("/s/Ann Lee_7.jpg");
    await click(button("Index 1"));
    expect(toasts().at(-1)).toEqual([
      "Indexed 0; 1 need attention. Ann Lee: Ann Lee #7 is already in this organization. Add this headshot to that person instead, or index it as a new person anyway",
      "info",
    ]);
    await click(button("Add to that person"));
    expect(core.named("subjects_get")).toContainEqual({ id: 5 });
    expect(cards()).toHaveLength(0);
    expect(document.querySelector('[data-placeholder="AddFacesFlow"]')).not.toBeNull();
  });

  it("keeps every card when the indexing call fails", async () => {
    core.on("processing_index_headshots", () => {
      throw "no engine";
    });
    await onTeam();
    await drop("/s/Ann.jpg", "/s/Ben.jpg");
    await click(button("Index 2"));
    expect(toasts()).toContainEqual(["Indexing failed: no engine", "error"]);
    expect(cards()).toHaveLength(2);
  });

  it.each([
    ["Keep editing", 1, 20, 0],
    ["Discard", 0, 21, 0],
    ["Index them", 0, 21, 1],
  ])("asks before another team is chosen: %s", async (answer, cardsLeft, subcategoryId, indexCalls) => {
    core.on("processing_index_headshots", () => ({
      no_thumbnail: 0,
      items: [{ file_path: "/s/Ann.jpg", status: "created", external_id: "vars0001", error_message: null }],
    }));
    await onTeam();
    await drop("/s/Ann.jpg");
    await click(row("subcategory-row-21"));
    const dialog = document.querySelector('[role="dialog"]') as HTMLElement;
    expect(dialog.textContent).toContain("1 headshot not indexed yet");
    await click(button(answer, dialog));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(core.named("processing_index_headshots")).toHaveLength(indexCalls);
    expect(core.named("subjects_list_by_subcategory").at(-1)).toEqual({ subcategoryId });
    if (subcategoryId === 20) expect(cards()).toHaveLength(cardsLeft);
    else {
      await click(row("subcategory-row-20"));
      expect(cards()).toHaveLength(cardsLeft);
    }
  });

  it("opens the file dialog with the decodable formats, and asks for a team first", async () => {
    core.on("plugin:dialog.open", () => ["/s/Ann.png"]);
    await peopleScreen({ categories: [category(2)], subcategories: teams, people: [] });
    await click(button("Add from headshots…"));
    expect(toasts()).toContainEqual(["Pick a subcategory on the left, then drop headshots in", "info"]);
    expect(core.named("plugin:dialog.open")).toEqual([]);
    await expandTree();
    await click(row("subcategory-row-20"));
    await click(button("Add from headshots…"));
    expect(core.named("plugin:dialog.open")).toEqual([
      { multiple: true, filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "tif"] }] },
    ]);
    expect(cardFields()).toEqual([["Ann", "", "", "vars0001"]]);
  });

  it("keeps files sent from Browse until a team is chosen, then stages them once", async () => {
    const router = await peopleScreen({ categories: [category(2)], subcategories: teams, people: [] }, [org], {
      pathname: "/subjects",
      state: { sendHeadshots: ["/s/Ann.jpg", "/s/Ben.jpg"] },
    });
    expect(toasts()).toContainEqual(["2 files ready — pick a team to add them to", "info"]);
    expect(router.state.location.state).toBeNull();
    await expandTree();
    await click(row("subcategory-row-20"));
    expect(cards()).toHaveLength(2);
    await click(row("subcategory-row-21"));
    await click(button("Discard"));
    await click(row("subcategory-row-20"));
    expect(cards()).toHaveLength(0);
  });

  it("comes back from the CSV screen to the team it was opened for", async () => {
    await peopleScreen(
      { categories: [category(2)], subcategories: teams, people: [] },
      [org],
      "/subjects/csv?org=1&cat=10&sub=20&label=Uni%20%E2%80%BA%20Varsity",
    );
    const back = [...document.querySelectorAll("a")].find((a) => a.textContent?.includes("Back to Subjects"))!;
    await click(back);
    expect(document.querySelector("[data-screen='Subjects CSV import']")).toBeNull();
    expect(core.named("subjects_list_by_subcategory").at(-1)).toMatchObject({ subcategoryId: 20 });
    expect(row("headshot-drop-zone").textContent).toContain("Drop headshots into Varsity");
  });

  it("keeps staged cards while the app runs and comes back to their team", async () => {
    await onTeam();
    await drop("/s/Ann Lee.jpg");
    type(cards()[0].querySelector("input")!, "Ann Leigh");
    act(() => root.unmount());
    root = createRoot(host);
    await peopleScreen({ categories: [category(2)], subcategories: teams, people: [] });
    expect(cardFields()).toEqual([["Ann Leigh", "", "", "vars0001"]]);
    expect(row("headshot-drop-zone").textContent).toContain("Drop headshots into Varsity");
    // Once indexed or cleared, the next visit starts on no team.
    await click(button("Clear"));
    act(() => root.unmount());
    root = createRoot(host);
    await peopleScreen({ categories: [category(2)], subcategories: teams, people: [] });
    expect(row("headshot-drop-zone")).toBeNull();
  });

  it("asks for the formats again on the next visit after a failed read", async () => {
    forgetSupportedFormats();
    core.on("formats_supported", () => {
      throw "no decoder list";
    });
    core.on("organizations_list", () => [org]);
    await show("/subjects");
    expect(toasts()).toContainEqual(["Could not read supported formats: no decoder list", "error"]);
    act(() => root.unmount());
    root = createRoot(host);
    await onTeam();
    expect(core.named("formats_supported")).toHaveLength(2);
    expect(row("headshot-drop-zone").textContent).toContain("JPG, PNG, TIF");
  });

  it("ignores window drops while no team is chosen", async () => {
    await peopleScreen({ categories: [category(2)], subcategories: teams, people: [] });
    await drop("/s/Ann.jpg");
    expect(core.named("processing_read_person_in_image")).toEqual([]);
  });
});

// --- The Cloud section ---------------------------------------------------------------

describe("the Cloud section", () => {
  const cloudOrg = { ...org, id: 3, name: "Harbour Sports", org_type: "cloud", cloud_client_id: "client-1" };
  const me = { user_id: "u-1", client_id: "client-1", email: "ana@example.com", display_name: null, role: "admin", client_name: "Harbour Sports", can_upload: true, can_manage_galleries: true, can_download_originals: true };
  const linked = {
    subcategory_id: 40, organization_id: 3, category_id: 30, category_name: "Youth", name: "U12 Reds", display_name: "Reds",
    cloud_category_id: "cat-1", cloud_subcategory_id: "team-1", sync_enabled: true, checked_at: null, changed_at: null,
    last_error: null, subject_count: 1,
  };
  const tree = [{ category_id: "cat-1", name: "Youth", subcategories: [
    { subcategory_id: "team-1", name: "U12 Reds", display_name: "Reds" },
    { subcategory_id: "team-2", name: "U14 Blues", display_name: "Blues" },
  ] }];
  const roster = [
    { person_id: "b-1", name: "Ben Ortiz", jersey_number: "10", position: "Guard", team_name: "U14 Blues", headshot_url: "people/b-1.png", is_indexed: false },
    { person_id: "b-9", name: "Pat Pending", jersey_number: "99", position: null, team_name: "U14 Blues", headshot_url: "pending", is_indexed: false },
  ];
  const cards = () => [...document.querySelectorAll('[data-testid="staged-card"]')] as HTMLElement[];
  const cloudRow = (id: string) => document.querySelector(`[data-cloud-team="${id}"]`) as HTMLElement;

  async function signedIn(accounts: object[] = []) {
    core.on("cloud_get_status", () => ({ signed_in: true, email: "ana@example.com" }));
    core.on("cloud_me", () => me);
    core.on("cloud_list_roster_teams", () => tree);
    core.on("cloud_list_accounts", () => ({ accounts, active_client_id: "client-1" }));
    core.on("cloud_teams_sync", () => ({ account_name: null, organization_id: 3, teams: [], skipped: null }));
    core.on("cloud_teams_list", () => ({ orgs: [{ organization_id: 3, name: "Harbour Sports", cloud_client_id: "client-1", off_team_count: 0 }], teams: [linked], progress: null }));
    core.on("cloud_service_addresses", () => ({ photo_host: "https://photos.example", web_base: "https://web.example" }));
    core.on("subjects_external_ids_with_prefix", () => []);
    core.on("processing_read_person_in_image", () => []);
    core.on("processing_ocr_headshot_numbers", () => []);
    await peopleScreen({ categories: [category(2)], subcategories: [team()], people: [] }, [org, cloudOrg]);
    await expandTree();
    await click(row("subcategory-row-20"));
    await click([...document.querySelectorAll("[data-cloud-group]")][0]);
  }

  it("keeps Cloud-linked organizations out of the local tree and lists a linked team like any team", async () => {
    await signedIn();
    expect(row("org-row-3")).toBeNull();
    expect(core.named("cloud_teams_sync")).toEqual([{ maxAgeMinutes: 10 }]);
    await click(cloudRow("team-1"));
    expect(text()).toContain("Synced from Cloud · Harbour Sports");
    expect(core.named("subjects_list_by_subcategory").at(-1)).toEqual({ subcategoryId: 40 });
    expect(row("subcategory-row-20").className).not.toContain("vyn-active");
  });

  it("asks for the staged headshots before a Cloud team is shown, and keeps both when told to", async () => {
    await signedIn();
    act(() => core.emit("window-drag-drop", { type: "drop", paths: ["/s/Ann.jpg"] }));
    await settle();
    await click(cloudRow("team-2"));
    const dialog = document.querySelector('[role="dialog"]') as HTMLElement;
    expect(dialog.textContent).toContain("1 headshot not indexed yet");
    await click(button("Keep editing", dialog));
    expect(cards()).toHaveLength(1);
    expect(text()).toContain("Drop headshots into Varsity");
    expect(core.named("cloud_list_people")).toEqual([]);
  });

  it.each([
    ["a linked team", "team-1", "[data-cloud-banner]"],
    ["a preview", "team-2", "[data-cloud-preview]"],
  ])("goes back unasked from %s to the team holding the headshots its guard could not index", async (_, id, shown) => {
    core.on("cloud_list_people", () => roster);
    const kept = { no_thumbnail: 0, items: [{ file_path: "/s/Ann.jpg", status: "no_face", external_id: "vars0001", error_message: null }] };
    core.on("processing_index_headshots", () => kept);
    await signedIn();
    act(() => core.emit("window-drag-drop", { type: "drop", paths: ["/s/Ann.jpg"] }));
    await settle();
    await click(cloudRow(id));
    await click(button("Index them", document.querySelector('[role="dialog"]') as HTMLElement));
    expect(document.querySelector(shown)).not.toBeNull();
    await click(row("subcategory-row-20"));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.querySelector(shown)).toBeNull();
    expect(text()).toContain("Drop headshots into Varsity");
    expect(cards()).toHaveLength(1);
  });

  it("keeps the person actions off a Cloud team's preview, which has no local people to act on", async () => {
    core.on("cloud_list_people", () => roster);
    await signedIn();
    const items = ["+ Add person", "Index from saved", "Re-read jersey #s", "Edit in CSV…"];
    const states = async () => {
      await click(document.querySelector('[aria-label="More actions"]')!);
      const out = items.map((label) => [label, button(label).disabled, button(label).title]);
      await click(document.querySelector('[aria-label="More actions"]')!);
      return out;
    };
    await click(cloudRow("team-2"));
    expect(document.querySelector("[data-cloud-preview]")).not.toBeNull();
    const title = "Not for a Cloud team's preview — index the team first, or pick a team on the left";
    expect(await states()).toEqual(items.map((label) => [label, true, title]));
    await click(row("subcategory-row-20"));
    expect((await states()).map(([label, disabled]) => [label, disabled])).toEqual(items.map((l) => [l, false]));
  });

  it("leaves headshots staged on a team with that team when another is chosen from a Cloud team", async () => {
    core.on("cloud_list_people", () => roster);
    const kept = { no_thumbnail: 0, items: [{ file_path: "/s/Ann.jpg", status: "no_face", external_id: "vars0001", error_message: null }] };
    core.on("processing_index_headshots", () => kept);
    await signedIn();
    // A second local team; the rail reads it again once the Cloud team is viewed.
    core.on("subcategories_list_by_org", () => [team(), team({ id: 21, name: "JV" })]);
    act(() => core.emit("window-drag-drop", { type: "drop", paths: ["/s/Ann.jpg"] }));
    await settle();
    await click(cloudRow("team-1"));
    await click(button("Index them", document.querySelector('[role="dialog"]') as HTMLElement));
    expect(core.named("processing_index_headshots").map((a) => a.subcategoryId)).toEqual([20]);
    expect(document.querySelector("[data-cloud-banner]")).not.toBeNull();
    // From the Cloud team to JV: nothing to ask, since JV neither shows the card nor an Index that would put it there.
    await click(row("subcategory-row-21"));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(cards()).toHaveLength(0);
    expect(document.querySelector("[data-staged-elsewhere]")?.textContent).toBe(
      "1 headshot staged for Varsity — index or clear it there first.",
    );
    expect([...document.querySelectorAll("button")].some((b) => b.textContent?.startsWith("Index 1"))).toBe(false);
    // Nor does JV take more onto Varsity's cards.
    act(() => core.emit("window-drag-drop", { type: "drop", paths: ["/s/Bo.jpg"] }));
    await settle();
    await click(button("Import from Cloud…"));
    expect(toasts().filter(([m]) => m === "1 headshot staged for Varsity — index or clear it there first")).toHaveLength(2);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    await click(row("subcategory-row-20"));
    expect(cards().map((c) => (c.querySelector('input[aria-label="Name"]') as HTMLInputElement).value)).toEqual(["Ann"]);
    expect(core.named("processing_index_headshots").map((a) => a.subcategoryId)).toEqual([20]);
  });

  it("stages nothing while a preview is shown, where no cards could be seen", async () => {
    core.on("cloud_list_people", () => roster);
    await signedIn();
    await click(cloudRow("team-2"));
    act(() => core.emit("window-drag-drop", { type: "drop", paths: ["/s/Ann.jpg"] }));
    await settle();
    await click(button("Add from headshots…"));
    expect(toasts()).toContainEqual(["Pick a subcategory on the left, then drop headshots in", "info"]);
    expect(core.named("processing_read_person_in_image")).toEqual([]);
    await click(row("subcategory-row-20"));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(cards()).toHaveLength(0);
  });

  it.each([
    ["shows the team it became when the preview is still chosen", false],
    ["stays on the team chosen meanwhile, with the headshots staged there", true],
  ])("after indexing from a preview, %s", async (_, leave) => {
    core.on("cloud_list_people", () => roster);
    let answer: (summary: unknown) => void = () => {};
    core.on("cloud_teams_index", () => new Promise((resolve) => (answer = resolve)));
    await signedIn();
    await click(button("Index", cloudRow("team-2")));
    if (leave) {
      await click(row("subcategory-row-20"));
      act(() => core.emit("window-drag-drop", { type: "drop", paths: ["/s/Ann.jpg"] }));
      await settle();
    }
    const made = { ...linked, subcategory_id: 41, name: "U14 Blues", display_name: "Blues", cloud_subcategory_id: "team-2" };
    core.on("cloud_teams_list", () => ({ orgs: [{ organization_id: 3, name: "Harbour Sports", cloud_client_id: "client-1", off_team_count: 0 }], teams: [linked, made], progress: null }));
    await act(async () => answer({ account_name: null, organization_id: 3, teams: [{ team: "Blues", added: 1, updated: 0, new_pictures: 0, left: 0, rejoined: 0, no_face: 0, failed: 0, error: null }], skipped: null }));
    await settle();
    if (leave) {
      expect(text()).not.toContain("Synced from Cloud");
      expect(text()).toContain("Drop headshots into Varsity");
      expect(cards()).toHaveLength(1);
      expect(row("subcategory-row-20").className).toContain("vyn-active");
    } else {
      expect(document.querySelector("[data-cloud-banner]")?.getAttribute("data-cloud-banner")).toBe("41");
      expect(core.named("subjects_list_by_subcategory").at(-1)).toEqual({ subcategoryId: 41 });
    }
  });

  it("shows the Cloud teams of the account switched to, whatever answers last", async () => {
    const other = { ...me, client_id: "client-2", client_name: "Lakeside" };
    const membership = (a: typeof me) => ({ client_id: a.client_id, client_name: a.client_name, client_slug: null, role: null, role_name: null, role_color: null, is_master_admin: null, last_login_at: null });
    let current = me;
    let firstTree: (categories: unknown) => void = () => {};
    core.on("cloud_get_status", () => ({ signed_in: true, email: "ana@example.com" }));
    core.on("cloud_me", () => current);
    core.on("cloud_select_account", (args) => {
      current = args.clientId === "client-2" ? other : me;
      return current;
    });
    core.on("cloud_list_roster_teams", () =>
      current === me
        ? new Promise((resolve) => (firstTree = resolve))
        : [{ category_id: "cat-9", name: "Seniors", subcategories: [{ subcategory_id: "team-9", name: "Greens", display_name: null }] }],
    );
    core.on("cloud_list_accounts", () => ({ accounts: [membership(me), membership(other)], active_client_id: "client-1" }));
    core.on("cloud_teams_sync", () => ({ account_name: null, organization_id: null, teams: [], skipped: null }));
    core.on("cloud_teams_list", () => ({ orgs: [], teams: [], progress: null }));
    await peopleScreen({ categories: [category(2)], subcategories: [team()], people: [] });
    await click(button("Switch", document.querySelector('[data-cloud-account="client-2"]') as HTMLElement));
    await act(async () => firstTree(tree));
    await settle();
    expect(core.named("cloud_select_account")).toEqual([{ clientId: "client-2" }]);
    expect([...document.querySelectorAll("[data-cloud-group]")].map((g) => g.getAttribute("data-cloud-group"))).toEqual(["Seniors"]);
  });

  it("leaves a Cloud team's preview when the account is switched, so it cannot be indexed into the other one", async () => {
    const other = { ...me, client_id: "client-2", client_name: "Lakeside" };
    const membership = (a: typeof me) => ({ client_id: a.client_id, client_name: a.client_name, client_slug: null, role: null, role_name: null, role_color: null, is_master_admin: null, last_login_at: null });
    core.on("cloud_list_people", () => roster);
    await signedIn([membership(me), membership(other)]);
    core.on("cloud_me", () => other);
    core.on("cloud_select_account", () => other);
    core.on("cloud_list_roster_teams", () => []);
    await click(cloudRow("team-2"));
    expect(button("Index to Rizovaz").disabled).toBe(false);
    await click(button("Switch", document.querySelector('[data-cloud-account="client-2"]') as HTMLElement));
    expect(core.named("cloud_select_account")).toEqual([{ clientId: "client-2" }]);
    expect(document.querySelector("[data-cloud-preview]")).toBeNull();
    expect(text()).toContain("Drop headshots into Varsity");
  });

  it("says why indexing failed and leaves the preview chosen", async () => {
    core.on("cloud_list_people", () => roster);
    core.on("cloud_teams_index", () => {
      throw "Cloud answered 500";
    });
    await signedIn();
    await click(button("Index", cloudRow("team-2")));
    expect(core.named("cloud_teams_index")).toEqual([{ teams: [{ cloud_category_id: "cat-1", cloud_category_name: "Youth", cloud_subcategory_id: "team-2", cloud_name: "U14 Blues", cloud_display_name: "Blues" }] }]);
    expect(toasts()).toContainEqual(["Couldn't index from Cloud: Cloud answered 500", "error"]);
    expect(text()).toContain("2 on the team · 1 with a headshot · 1 without one wait until Cloud has it");
    expect(button("Index to Rizovaz").disabled).toBe(false);
    expect(cloudRow("team-2").querySelector('[role="status"]')).toBeNull();
  });

  it("imports only people with a headshot as cards carrying their Cloud id", async () => {
    core.on("cloud_list_people", () => roster);
    core.on("cloud_download_headshots", () => [{ person_id: "b-1", file_path: "/cache/cloud-roster-import/b-1.png", error: null }]);
    await signedIn();
    await click(button("Import from Cloud…"));
    expect(text()).toContain("2 shown · 1 selected");
    const pending = document.querySelector('[data-roster-person="b-9"] input') as HTMLInputElement;
    expect(pending.disabled).toBe(true);
    await click(pending);
    await click(button("Import 1 →"));
    expect(core.named("cloud_download_headshots")).toEqual([{ people: [{ person_id: "b-1", headshot_url: "people/b-1.png" }] }]);
    expect(toasts()).toContainEqual(["Staged 1 person — review the cards, then Index", "success"]);
    expect(document.querySelector(".vyn-cloud-import")).toBeNull();
    expect(cards().map((c) => [c.querySelector("input")!.value, c.querySelector("code")!.textContent])).toEqual([["Ben Ortiz", "b-1"]]);
    expect(core.named("processing_read_person_in_image")).toEqual([]);
  });

  it("counts the downloads of its own import, not a team check's", async () => {
    const shot = { ...roster[0], person_id: "b-2", name: "Cleo Park", jersey_number: "11", headshot_url: "people/b-2.png" };
    core.on("cloud_list_people", () => [...roster, shot]);
    core.on("cloud_download_headshots", () => new Promise(() => {}));
    await signedIn();
    await click(button("Import from Cloud…"));
    await click(button("Import 2 →"));
    const label = () => (document.querySelector(".vyn-cloud-import .vyn-primary") as HTMLElement).textContent;
    for (const [payload, shown] of [
      [{ kind: "download", done: 1, total: 1, failed: 0, filename: "z-7" }, "Downloading…"],
      [{ kind: "download", done: 1, total: 2, failed: 0, filename: "b-1" }, "Downloading 1/2…"],
      [{ kind: "download", done: 1, total: 1, failed: 0, filename: "b-2" }, "Downloading 1/2…"],
    ] as const) {
      act(() => core.emit("cloud-headshot-progress", payload));
      await settle();
      expect(label()).toBe(shown);
    }
  });

  it("keeps the Cloud team on screen when the local organization is deleted from the menu", async () => {
    await signedIn();
    await click(cloudRow("team-1"));
    core.on("organizations_delete", () => null);
    core.on("organizations_list", () => [cloudOrg]);
    const lists = core.named("subjects_list_by_subcategory").length;
    await more("Delete organization…");
    await click(button("Delete organization", document.querySelector('[role="dialog"]') as HTMLElement));
    expect(core.named("organizations_delete")).toEqual([{ id: 1 }]);
    expect(document.querySelector("[data-cloud-banner]")?.getAttribute("data-cloud-banner")).toBe("40");
    expect(text()).toContain("Nothing in this category yet.");
    expect(core.named("subjects_list_by_subcategory").slice(lists).every((a) => a.subcategoryId === 40)).toBe(true);
    expect(core.named("subjects_list_by_org").slice(-1)).not.toEqual([{ organizationId: null }]);
  });

  it("switches back to the account it opened on when the screen is left with the dialog open", async () => {
    const other = { ...me, client_id: "client-2", client_name: "Lakeside" };
    const membership = (a: typeof me) => ({ client_id: a.client_id, client_name: a.client_name, client_slug: null, role: null, role_name: null, role_color: null, is_master_admin: null, last_login_at: null });
    let current = me;
    core.on("cloud_list_people", () => roster);
    core.on("cloud_select_account", (args) => (current = args.clientId === "client-2" ? other : me));
    await signedIn([membership(me), membership(other)]);
    core.on("cloud_me", () => current);
    await click(button("Import from Cloud…"));
    const menu = byLabel("Cloud account") as unknown as HTMLSelectElement;
    act(() => {
      menu.value = "client-2";
      menu.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(text()).toContain("Switches back when this dialog closes.");
    act(() => root.unmount());
    await settle();
    expect(core.named("cloud_select_account")).toEqual([{ clientId: "client-2" }, { clientId: "client-1" }]);
    root = createRoot(host);
  });

  it("shows the account the Cloud was left on when the import cannot switch back", async () => {
    const other = { ...me, client_id: "client-2", client_name: "Lakeside" };
    const membership = (a: typeof me) => ({ client_id: a.client_id, client_name: a.client_name, client_slug: null, role: null, role_name: null, role_color: null, is_master_admin: null, last_login_at: null });
    let current = me;
    core.on("cloud_list_people", () => roster);
    core.on("cloud_select_account", (args) => {
      if (args.clientId === "client-1") throw "Cloud answered 503";
      current = other;
      return current;
    });
    await signedIn([membership(me), membership(other)]);
    core.on("cloud_me", () => current);
    await click(button("Import from Cloud…"));
    const menu = byLabel("Cloud account") as unknown as HTMLSelectElement;
    act(() => {
      menu.value = "client-2";
      menu.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    await click(button("Cancel"));
    expect(toasts()).toContainEqual([
      "Couldn't switch back to your original Cloud account. Check the Cloud page (Ctrl+Alt+7).",
      "error",
    ]);
    const signedInRow = document.querySelector('[data-cloud-account="client-2"]') as HTMLElement;
    expect(signedInRow.textContent).toContain("signed in");
    expect(document.querySelector('[data-cloud-account="client-1"]')?.textContent).not.toContain("signed in");
  });

  it.each([
    ["created", ["Ben Ortiz"]],
    ["no_face", ["Ann", "Ben Ortiz"]],
  ])("keeps the cards imported while an index of the staged ones runs (%s)", async (status, names) => {
    core.on("cloud_list_people", () => roster);
    core.on("cloud_download_headshots", () => [{ person_id: "b-1", file_path: "/cache/cloud-roster-import/b-1.png", error: null }]);
    let finish: () => void = () => {};
    const answer = { no_thumbnail: 0, items: [{ file_path: "/s/Ann.jpg", status, external_id: "vars0001", error_message: null }] };
    core.on("processing_index_headshots", () => new Promise((resolve) => (finish = () => resolve(answer))));
    await signedIn();
    act(() => core.emit("window-drag-drop", { type: "drop", paths: ["/s/Ann.jpg"] }));
    await settle();
    await click(button("Index 1"));
    await click(button("Import from Cloud…"));
    await click(button("Import 1 →"));
    await act(async () => finish());
    await settle();
    expect(cards().map((c) => c.querySelector("input")!.value)).toEqual(names);
  });

  it("shows a new organization without the Cloud team's banner over it", async () => {
    await signedIn();
    await click(cloudRow("team-1"));
    const made = { ...org, id: 5, name: "Eastside" };
    core.on("organizations_create", () => made);
    core.on("organizations_list", () => [org, cloudOrg, made]);
    await click(button("+ New org"));
    type(byLabel("Name"), "Eastside");
    await click(button("Create"));
    expect(document.querySelector("[data-cloud-banner]")).toBeNull();
    expect(core.named("subjects_list_by_org").at(-1)).toEqual({ organizationId: 5 });
  });

  it("keeps the staged cards when the roster cannot be loaded", async () => {
    core.on("cloud_list_people", () => {
      throw "timed out";
    });
    await signedIn();
    act(() => core.emit("window-drag-drop", { type: "drop", paths: ["/s/Ann.jpg"] }));
    await settle();
    await click(button("Import from Cloud…"));
    expect(toasts()).toContainEqual(["Couldn't load the roster: timed out", "error"]);
    expect(text()).toContain("No people match.");
    expect(button("Import 0 →").disabled).toBe(true);
    await click(button("Cancel"));
    expect(cards()).toHaveLength(1);
  });
});
