import { describe, expect, it } from "vitest";
import type { CloudPerson } from "../cloud/types";
import {
  chosenPeople,
  countLine,
  downloadRequests,
  filterRoster,
  importOutcome,
  initialSelection,
  rosterTeamChoices,
  selectShown,
  toggleOne,
} from "./cloudImport";

const person = (person_id: string, name: string | null, jersey: string | null, headshot_url: string | null): CloudPerson => ({
  person_id,
  name,
  jersey_number: jersey,
  position: "Forward",
  team_name: "U12 Reds",
  headshot_url,
  is_indexed: false,
});

const roster = [
  person("p-1", "Ana Ruiz", "7", "people/p-1.jpg"),
  person("p-2", "Bo &amp; Li", "17", " pending "),
  person("p-3", "Cy Dunn", "70", ""),
  person("p-4", "Dee Ray", "4", "https://photos.example/p-4.jpg"),
];

describe("the roster's people", () => {
  it("selects at first only those with a headshot", () =>
    expect([...initialSelection(roster)]).toEqual(["p-1", "p-4"]));

  it.each([
    ["", ["p-1", "p-2", "p-3", "p-4"]],
    ["7", ["p-1", "p-3"]],
    ["  bo & ", ["p-2"]],
    ["RAY", ["p-4"]],
  ])("the filter %j keeps %j", (text, ids) => expect(filterRoster(roster, text).map((p) => p.person_id)).toEqual(ids));

  it("never selects nor sends a person without a headshot", () => {
    let selected = selectShown(new Set(), roster, true);
    selected = toggleOne(selected, roster[1]);
    selected = toggleOne(selected, roster[2]);
    expect([...selected]).toEqual(["p-1", "p-4"]);
    // Even a selection that names them sends only the usable ones.
    const chosen = chosenPeople(roster, new Set(["p-1", "p-2", "p-3"]));
    expect(downloadRequests(chosen)).toEqual([{ person_id: "p-1", headshot_url: "people/p-1.jpg" }]);
    expect([...selectShown(new Set(["p-1", "p-4"]), roster.slice(0, 2), false)]).toEqual(["p-4"]);
  });

  it.each([
    [0, 0, "No people match."],
    [4, 2, "4 shown · 2 selected"],
  ])("%i shown and %i selected read %s", (shown, selected, text) => expect(countLine(shown, selected)).toBe(text));

  it("offers every named team under its category", () =>
    expect(
      rosterTeamChoices([
        { category_id: "c", name: "Youth", subcategories: [{ subcategory_id: "t1", name: "U12 Reds", display_name: "Reds &amp; Co" }, { subcategory_id: "t2", name: null, display_name: null }] },
        { category_id: "d", name: " ", subcategories: [{ subcategory_id: "t3", name: "Open", display_name: null }] },
      ]),
    ).toEqual([
      { id: "t1", label: "Youth — Reds & Co" },
      { id: "t3", label: "Open" },
    ]));
});

describe("the downloads as staged cards", () => {
  const chosen = [roster[0], roster[3], person("p-5", null, null, "people/p-5.jpg")];
  it("stages each download with the Cloud person id, skipping paths already staged", () => {
    const out = importOutcome(
      [
        { person_id: "p-1", file_path: "/cache/cloud-roster-import/p-1.jpg", error: null },
        { person_id: "p-4", file_path: "/cache/cloud-roster-import/p-4.jpg", error: null },
      ],
      chosen,
      new Set(["/cache/cloud-roster-import/p-4.jpg"]),
    );
    expect(out.cards).toEqual([
      { filePath: "/cache/cloud-roster-import/p-1.jpg", displayName: "Ana Ruiz", jerseyNumber: "7", position: "Forward", externalId: "p-1" },
    ]);
    expect(out.toast).toEqual(["Staged 1 person — review the cards, then Index", "success"]);
  });

  it("puts the Cloud texts on the card as they read, not as character references", () => {
    const coded = { ...person("p-6", " Zoë &amp; Co ", " &#55; ", "people/p-6.jpg"), position: " Guard &amp; Wing " };
    const out = importOutcome([{ person_id: "p-6", file_path: "/c/p-6.jpg", error: null }], [coded], new Set());
    expect(out.cards).toEqual([
      { filePath: "/c/p-6.jpg", displayName: "Zoë & Co", jerseyNumber: "7", position: "Guard & Wing", externalId: "p-6" },
    ]);
  });

  it("reports the failures by name, or by id when there is none", () => {
    const out = importOutcome(
      [
        { person_id: "p-1", file_path: "/c/p-1.jpg", error: null },
        { person_id: "p-4", file_path: null, error: "server returned 404 Not Found" },
        { person_id: "p-5", file_path: null, error: null },
      ],
      chosen,
      new Set(),
    );
    expect(out.failures).toEqual(["Dee Ray: server returned 404 Not Found", "p-5: download failed"]);
    expect(out.toast).toEqual(["Staged 1 — 2 failed (first: Dee Ray: server returned 404 Not Found)", "error"]);
  });
});
