import { describe, expect, it } from "vitest";
import { createFakeCore } from "../test/fakeCore";
import type { PhotoIptcTag } from "../photos/tagRoutines";
import {
  captionChanges,
  codeContext,
  composeField,
  hideNumber,
  personFromSubject,
  qualify,
  withoutNumber,
  writeCaptionsFromTags,
  type Composition,
} from "./captionWriter";

const tag = (t: Partial<PhotoIptcTag>): PhotoIptcTag => ({
  id: 1,
  file_path: "/shoot/a.jpg",
  tag_kind: "tagwise_subject",
  roster_id: null,
  roster_code: null,
  subject_id: null,
  source: "tagwise_confirm",
  roster_version_id: null,
  frozen_json: null,
  hide_number: false,
  qualifier: null,
  ...t,
});

const dario = personFromSubject({ id: 1, display_name: "Dario Vennick", jersey_number: "12", team_or_group: "Wolves" });
const tamsin = personFromSubject({ id: 2, display_name: "Tamsin Okoro", jersey_number: "7", team_or_group: "Wolves" });

describe("a person's texts", () => {
  it.each([
    ["Dario Vennick (12) of the Wolves", "Dario Vennick of the Wolves"],
    ["Dario Vennick (#12)", "Dario Vennick"],
    ["Dario Vennick #12 of the Wolves", "Dario Vennick of the Wolves"],
    ["No. 12 Dario Vennick", "Dario Vennick"],
    ["No 12 Dario Vennick", "Dario Vennick"],
    ["#123 stays, #12 goes", "#123 stays, goes"],
  ])("without the number: %s", (text, expected) => {
    expect(withoutNumber(text, "12")).toBe(expected);
  });

  it("a hidden number leaves every text, a qualifier follows the long forms and columns", () => {
    const hidden = hideNumber(dario);
    expect(hidden.long).toBe("Dario Vennick of Wolves");
    expect(hidden.jersey_number).toBe("");
    const q = qualify({ ...dario, col_b: "DV", col_c: "" }, "  quarterback ");
    expect(q.long).toBe("Dario Vennick #12 of Wolves, quarterback,");
    expect(q.col_b).toBe("DV, quarterback,");
    expect(q.col_c).toBe("");
    expect(q.person_name).toBe("Dario Vennick");
  });

  it("codes join each column over the photo's codes", () => {
    const codes = [
      tag({ tag_kind: "common_code", roster_code: "td", frozen_json: '["scores","C1","","",""]' }),
      tag({ tag_kind: "common_code", roster_code: "hnd", frozen_json: '["shakes hands","","","",""]' }),
      tag({ tag_kind: "common_code", roster_code: "bad", frozen_json: "not json" }),
    ];
    expect(codeContext(codes)).toMatchObject({ common_code: "scores shakes hands", common_code_c: "C1", common_code_d: "" });
  });
});

describe("composing one field", () => {
  const c: Composition = {
    people: [dario, tamsin],
    shared: { common_code: "celebrates", filename: "a.jpg", sequence: "Dario Vennick #12 of Wolves throws to Tamsin" },
  };
  it.each([
    ["persons", "{person_name}, Coach Bell", "Dario Vennick, Tamsin Okoro, Coach Bell"],
    ["keywords", "{team}, {filename}", "Wolves, a.jpg"],
    ["description", "{person_name} {common_code}.", "Dario Vennick, Tamsin Okoro celebrates."],
    ["description", "{sequence}", "Dario Vennick #12 of Wolves throws to Tamsin"],
    ["headline", "{nickname|first_name} in {filename}", "Dario, Tamsin in a.jpg"],
    ["headline", "{unknown_token} wins", "wins"],
  ])("%s from %s", (id, template, expected) => {
    expect(composeField(id, template, c)).toBe(expected);
  });

  it("without people the person items drop out", () => {
    expect(composeField("persons", "{person_name}, Coach Bell", { people: [], shared: {} })).toBe("Coach Bell");
    expect(composeField("description", "{long} {common_code}", { people: [], shared: { common_code: "runs" } })).toBe("");
    expect(composeField("headline", "{common_code} at the final", { people: [], shared: { common_code: "Kickoff" } })).toBe(
      "Kickoff at the final",
    );
  });
});

describe("the fields a photo gets", () => {
  const managed = new Set(["dario vennick", "tamsin okoro"]);
  const one: Composition = { people: [dario], shared: {} };
  const none: Composition = { people: [], shared: {} };
  it.each<[string, Record<string, string>, Composition, Record<string, string>, { tag: string; value: string }[]]>([
    ["a plain text fills an empty field", { credit: "Wolves Media" }, none, { credit: "" }, [{ tag: "XMP-photoshop:Credit", value: "Wolves Media" }]],
    ["a plain text never overwrites", { credit: "Wolves Media" }, none, { credit: "Mine" }, []],
    [
      "an untagged name leaves the list, hand-typed names stay",
      { persons: "{person_name}" },
      one,
      { persons: "Tamsin Okoro, Coach Bell" },
      [{ tag: "XMP-iptcExt:PersonInImage", value: "Coach Bell, Dario Vennick" }],
    ],
    ["an unchanged field is not written", { persons: "{person_name}" }, one, { persons: "Dario Vennick" }, []],
    ["a caption naming an untagged person is cleared", { description: "{long}" }, none, { description: "Dario Vennick #12 of Wolves" }, [{ tag: "XMP-dc:Description", value: "" }]],
    ["a hand-written caption stays when nothing is tagged", { description: "{long}" }, none, { description: "Sunset over the field" }, []],
    ["a tokened caption follows the tags", { description: "{long} scores" }, one, { description: "old text" }, [{ tag: "XMP-dc:Description", value: "Dario Vennick #12 of Wolves scores" }]],
    ["unknown and camera fields are never written", { nonsense: "{person_name}", make: "{person_name}" }, one, {}, []],
  ])("%s", (_name, templates, c, current, expected) => {
    expect(captionChanges(templates, c, current, managed).map(({ tag, value }) => ({ tag, value }))).toEqual(expected);
  });
});

describe("writing captions from tags", () => {
  function core(opts: { folderTemplates?: unknown; applyOk?: boolean } = {}) {
    const f = createFakeCore();
    const applied: { filePaths: string[]; fields: { tag: string; value: string }[] }[] = [];
    const tags: Record<string, PhotoIptcTag[]> = {
      "/shoot/a.jpg": [
        tag({ tag_kind: "csv_roster", roster_id: 3, roster_code: "DV", roster_version_id: 7, qualifier: "captain" }),
        tag({ id: 2, tag_kind: "tagwise_subject", subject_id: 2 }),
      ],
      "/shoot/b.jpg": [],
      "/other/c.jpg": [tag({ tag_kind: "tagwise_subject", subject_id: 2, hide_number: true })],
    };
    f.on("settings_get", ({ key }) =>
      key === "iptc_folder_templates"
        ? JSON.stringify(opts.folderTemplates ?? { "/shoot": { persons: "{person_name}", description: "{long}" } })
        : key === "iptc_default_template"
          ? JSON.stringify({ description: "{tagwise_long}" })
          : null,
    );
    f.on("metadata_read_for_photos", ({ filePaths }) =>
      (filePaths as string[]).map((file_path) => ({
        file_path,
        tags: file_path === "/shoot/b.jpg" ? { "XMP-iptcExt:PersonInImage": "Dario Vennick" } : {},
      })),
    );
    f.on("photo_iptc_tags_list", ({ filePath }) => tags[filePath as string] ?? []);
    f.on("subjects_get", ({ id }) => (id === 2 ? { id: 2, display_name: "Tamsin Okoro", jersey_number: "7", team_or_group: "Wolves" } : null));
    f.on("rosters_get", () => ({ id: 3, name: "Wolves", current_version_id: 9, columns_config_json: null }));
    f.on("roster_team_settings_list", () => []);
    // The pinned version holds the player; the current one renamed him.
    f.on("roster_version_rows_list", ({ versionId }) =>
      versionId === 7 ? [{ id: 1, shortcode: "dv", full_name: "Dario Vennick", first_name: "Dario", last_name: "Vennick", jersey: "12", team: "Wolves" }] : [],
    );
    f.on("roster_rows_list", () => [{ id: 1, shortcode: "dv", full_name: "Someone Else", jersey: "99", team: "Wolves" }]);
    f.on("metadata_apply", (a) => {
      applied.push(a as never);
      return (a.filePaths as string[]).map((file_path) => ({ file_path, ok: opts.applyOk ?? true }));
    });
    return { ...f, applied };
  }

  it("composes each photo through its folder's template, else the default, and counts", async () => {
    const c = core();
    const answer = await writeCaptionsFromTags(c.invoke, ["/shoot/a.jpg", "/shoot/b.jpg", "/other/c.jpg", "/shoot/a.jpg"], ["Dario Vennick"]);
    const byPath = new Map(c.applied.map((a) => [a.filePaths[0], a.fields.map((x) => `${x.tag}=${x.value}`)]));
    expect(byPath.get("/shoot/a.jpg")).toEqual([
      "XMP-iptcExt:PersonInImage=Dario Vennick, Tamsin Okoro",
      // The pinned roster version names the player, with his position.
      "XMP-dc:Description=Dario Vennick #12 of the Wolves, captain, Tamsin Okoro #7 of Wolves",
    ]);
    // An untagged photo loses the managed name the file still listed.
    expect(byPath.get("/shoot/b.jpg")).toEqual(["XMP-iptcExt:PersonInImage="]);
    // The default template, with the hidden number left out.
    expect(byPath.get("/other/c.jpg")).toEqual(["XMP-dc:Description=Tamsin Okoro of Wolves"]);
    expect(answer).toEqual({ photosWritten: 3, photosSkipped: 0, errors: [] });
  });

  it("a player of the folder's roster counts as managed without being named by the caller", async () => {
    const c = core();
    c.on("roster_effective_for_folder", ({ folderPath }) => (folderPath === "/shoot" ? { roster_id: 3, version_id: null } : null));
    c.on("roster_rows_list", () => [{ id: 1, shortcode: "dv", full_name: "Dario Vennick", first_name: "Dario", last_name: "Vennick", jersey: "12", team: "Wolves" }]);
    expect(await writeCaptionsFromTags(c.invoke, ["/shoot/b.jpg"], [])).toEqual({ photosWritten: 1, photosSkipped: 0, errors: [] });
    expect(c.applied.map((a) => a.fields.map((f) => `${f.tag}=${f.value}`))).toEqual([["XMP-iptcExt:PersonInImage="]]);
  });

  it("a failed write or a photo without templates counts as skipped, and a failure says why", async () => {
    expect(await writeCaptionsFromTags(core({ applyOk: false }).invoke, ["/shoot/a.jpg"], [])).toEqual({
      photosWritten: 0,
      photosSkipped: 1,
      errors: ["a.jpg: nothing was written"],
    });
    const refused = core();
    refused.on("metadata_apply", () => {
      throw "the file is locked";
    });
    expect((await writeCaptionsFromTags(refused.invoke, ["/shoot/a.jpg"], [])).errors).toEqual(["a.jpg: the file is locked"]);
    const c = core({ folderTemplates: { "/shoot": { persons: "  " } } });
    c.on("settings_get", ({ key }) => (key === "iptc_default_template" ? "{}" : JSON.stringify({ "/shoot": { persons: " " } })));
    expect(await writeCaptionsFromTags(c.invoke, ["/shoot/a.jpg"], [])).toEqual({ photosWritten: 0, photosSkipped: 1, errors: [] });
    expect(c.applied).toEqual([]);
  });
});
