import { describe, expect, it } from "vitest";
import {
  customise,
  editField,
  effectiveLine,
  inheritingFrom,
  loadLevel,
  resetLevel,
  saveFailureText,
  saveLevel,
  type Invoke,
  type TemplateScope,
} from "./editorModel";
import { renderPreview, SAMPLE_PEOPLE } from "./preview";
import { PALETTE_SECTIONS, TOKEN_PALETTE } from "./tokenCatalog";
import { builtInTemplateSet, type TemplateSet } from "./templateSet";

interface Call {
  name: string;
  args: Record<string, unknown>;
}

// A core with one organization level and one job level; answers as the commands do.
function fakeCore(opts: { org?: TemplateSet | null; job?: TemplateSet | null; issues?: unknown[] } = {}) {
  const calls: Call[] = [];
  let org = opts.org ?? null;
  let job = opts.job ?? null;
  let app = builtInTemplateSet();
  const invoke = (async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    switch (name) {
      case "templates_app_default":
        return app;
      case "templates_get_org":
        return org;
      case "templates_get_job":
        return job;
      case "templates_effective_for_org":
        return org ? { source: "organization", set: org } : { source: "app_default", set: app };
      case "templates_effective_for_job":
        return job
          ? { source: "job", set: job }
          : org
            ? { source: "organization", set: org }
            : { source: "app_default", set: app };
      case "templates_validate": {
        const issues = opts.issues ?? [];
        return { ok: issues.length === 0, issues };
      }
      case "templates_set_org":
        org = (args.payload as TemplateSet | null) ?? null;
        return org;
      case "templates_set_job":
        job = (args.payload as TemplateSet | null) ?? null;
        return job;
      case "templates_set_app_default":
        app = args.payload as TemplateSet;
        return app;
    }
    throw `command ${name} not found`;
  }) as Invoke;
  return { invoke, calls, levels: () => ({ org, job, app }) };
}

const orgSet: TemplateSet = {
  version: 1,
  joiner: "; ",
  fields: [{ target: "Keywords", template: "{team}", enabled: true }],
};
const JOB: TemplateScope = { kind: "job", id: 7 };
const ORG: TemplateScope = { kind: "organization", id: 3 };

describe("loading a level", () => {
  it("a job without its own set inherits a copy of the effective set", async () => {
    const core = fakeCore({ org: orgSet });
    const s = await loadLevel(core.invoke, JOB);
    expect(core.calls.map((c) => [c.name, c.args])).toEqual([
      ["templates_effective_for_job", { jobId: 7 }],
      ["templates_get_job", { jobId: 7 }],
    ]);
    expect(s.customised).toBe(false);
    expect(s.working).toEqual(orgSet);
    expect(s.working).not.toBe(s.inherited);
    expect(inheritingFrom(JOB)).toBe("org / app default");
  });

  it("an organization with its own set is customised; the application level always is", async () => {
    const core = fakeCore({ org: orgSet });
    expect((await loadLevel(core.invoke, ORG)).customised).toBe(true);
    const app = await loadLevel(core.invoke, { kind: "app" });
    expect(app.customised).toBe(true);
    expect(core.calls.at(-1)?.name).toBe("templates_app_default");
  });

  it("passes a load failure on", async () => {
    const failing = (async () => {
      throw "Job 7 not found";
    }) as Invoke;
    await expect(loadLevel(failing, JOB)).rejects.toBe("Job 7 not found");
  });
});

describe("editing, saving and clearing", () => {
  it("ignores edits until the level is customised, then edits the working copy only", async () => {
    const core = fakeCore();
    const s = await loadLevel(core.invoke, JOB);
    expect(editField(s, 0, { template: "x" })).toBe(s);
    const c = editField(editField(customise(s), 1, { template: "{person_name}" }), 2, {
      enabled: true,
    });
    expect(c.working.fields[1].template).toBe("{person_name}");
    expect(c.working.fields[2].enabled).toBe(true);
    expect(s.inherited.fields[1].template).toBe("{person_name}, {team}, {organization}");
  });

  it("saves a valid set to the job level after validating it", async () => {
    const core = fakeCore();
    const s = customise(await loadLevel(core.invoke, JOB));
    const working = editField(s, 0, { template: "{event_id} {jersey_number}" }).working;
    expect(await saveLevel(core.invoke, JOB, working)).toEqual({ saved: true });
    expect(core.calls.slice(-2).map((c) => c.name)).toEqual(["templates_validate", "templates_set_job"]);
    expect(core.calls.at(-1)?.args).toEqual({ jobId: 7, payload: working });
    const again = await loadLevel(core.invoke, JOB);
    expect(again.customised).toBe(true);
    expect(again.working.fields[0].template).toBe("{event_id} {jersey_number}");
  });

  it("stores nothing while the validator reports issues", async () => {
    const issue = {
      field_target: "Keywords" as const,
      kind: "unknown_token",
      detail: "`{bogus}` is not a recognized token",
    };
    const core = fakeCore({ issues: [issue, issue] });
    const s = customise(await loadLevel(core.invoke, ORG));
    const result = await saveLevel(core.invoke, ORG, s.working);
    expect(result).toEqual({ saved: false, issues: [issue, issue] });
    expect(core.calls.map((c) => c.name)).not.toContain("templates_set_org");
    expect(saveFailureText([issue, issue])).toBe("2 validation issue(s)");
  });

  it("clears a job or organization level with a null payload and the app level to the factory set", async () => {
    const core = fakeCore({ org: orgSet, job: orgSet });
    await resetLevel(core.invoke, JOB);
    await resetLevel(core.invoke, ORG);
    expect(core.calls.map((c) => c.args)).toEqual([
      { jobId: 7, payload: null },
      { organizationId: 3, payload: null },
    ]);
    expect(core.levels()).toMatchObject({ org: null, job: null });
    expect((await loadLevel(core.invoke, JOB)).customised).toBe(false);
    await resetLevel(core.invoke, { kind: "app" });
    expect(core.calls.at(-1)).toEqual({
      name: "templates_set_app_default",
      args: { payload: builtInTemplateSet() },
    });
  });

  it.each([
    ["job", "this job's override", "1 field enabled"],
    ["organization", "Riverdale University's override", "1 field enabled"],
    ["app_default", "app default", "3 fields enabled"],
  ] as const)("the effective line for source %s", (source, from, count) => {
    const set = source === "app_default" ? builtInTemplateSet() : orgSet;
    expect(effectiveLine({ source, set }, "Riverdale University")).toBe(
      `Currently resolving from: ${from} · ${count}`,
    );
  });
});

describe("the preview renderer", () => {
  const tamsin = SAMPLE_PEOPLE[0];
  it.each([
    ["{person_name} - {team}", "Tamsin Okoro - Riverdale Wolves", [], []],
    ["{iptc_persons|first_name} #{jersey_number}", "Tamsin #9", [], []],
    ["{nickname|first_name}", "Tamsin", [], ["nickname|first_name"]],
    ["{grade}", "", ["grade"], []],
    ["{bogus} and {Name} {}", " and {Name} {}", ["bogus"], ["bogus"]],
    ["{roster:col_b}", "", ["roster:col_b"], ["roster:col_b"]],
    ["{{person_name}}", "{Tamsin Okoro}", [], []],
  ])("%j renders %j", (template, text, empty, unknown) => {
    expect(renderPreview(template, tamsin)).toEqual({ text, empty, unknown });
  });

  it("has three sample people of one team", () => {
    expect(SAMPLE_PEOPLE.map((p) => p.person_name)).toEqual(["Tamsin Okoro", "Noor Ashwell", "Pim Vardell"]);
    expect(new Set(SAMPLE_PEOPLE.map((p) => p.event_id)).size).toBe(3);
  });
});

describe("the token palette's catalogue copy", () => {
  it("holds 81 unique names in palette order with the hidden and Tagwise-only flags", () => {
    const names = TOKEN_PALETTE.map((t) => t.name);
    expect(names).toHaveLength(81);
    expect(new Set(names).size).toBe(81);
    const i = names.indexOf("tagwise_long");
    expect(names.slice(i, i + 5)).toEqual([
      "tagwise_long",
      "tagwise_long1",
      "tagwise_long2",
      "tagwise_long3",
      "tagwise_long4",
    ]);
    expect(names.indexOf("exif_f")).toBeLessThan(names.indexOf("iptc_persons"));
    expect(TOKEN_PALETTE.filter((t) => t.hidden)).toHaveLength(9);
    expect(TOKEN_PALETTE.filter((t) => t.tagwiseOnly).map((t) => t.name)).toEqual([
      "person_id",
      "category",
      "grade",
      "notes",
      "reference",
    ]);
    expect(TOKEN_PALETTE.find((t) => t.name === "shoot_date")?.label).toBe("Event Date");
    expect(PALETTE_SECTIONS.map((s) => s.title)).toEqual([
      "Person",
      "Common code",
      "Job",
      "Assignment",
      "Date & camera",
      "Shotmark",
      "This photo's IPTC",
      "Imported columns",
    ]);
  });
});
