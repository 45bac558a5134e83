import { describe, expect, it } from "vitest";
import { nextNumberAfterPrefix } from "../core/prefixNumber";
import {
  cardPersonIds,
  derivedBase,
  extensionOf,
  failureKind,
  failureLine,
  failureSummary,
  formatListText,
  guessFromFileName,
  indexRefusal,
  parseNameAndNumber,
  personIdBase,
  personIdsLine,
  refusalReason,
  type IndexAnswer,
  type StagedCard,
} from "./headshots";

const card = (filePath: string, displayName: string, over: Partial<StagedCard> = {}): StagedCard => ({
  filePath,
  displayName,
  jerseyNumber: "",
  position: "",
  ...over,
});

describe("the name and number read from a file name", () => {
  it.each([
    ["/shots/IMG_1234.jpg", "IMG_1234", null],
    ["/shots/12_First_Last.jpg", "First Last", null],
    ["/shots/FirstLast_7.jpg", "First Last", "7"],
    ["/shots/#7 First Last (2).jpg", "First Last", "7"],
    ["/shots/First Last 23 copy.jpg", "First Last", "23"],
    ["C:\\shots\\Ann Lee copy 2.png", "Ann Lee", null],
    ["/shots/03. Ann   Lee.jpg", "Ann Lee", null],
    ["/shots/DSC0042_9.jpg", "DSC0042_9", null],
    ["/shots/_odd_7.jpg", "_odd_7", null],
    ["/shots/Ann_#9.jpg", "Ann", "9"],
    ["/shots/Ann_123.jpg", "Ann", null],
    ["/shots/Ann Lee 123.jpg", "Ann Lee 123", null],
    ["/shots/AnnLeeBo.jpg", "AnnLeeBo", null],
    ["/shots/AlBo.jpg", "AlBo", null],
    ["/shots/.hidden", ".hidden", null],
  ])("%s gives %s", (path, name, number) => {
    expect(guessFromFileName(path)).toEqual({ name, number });
  });

  it.each([
    ["#12 - Ann Lee", "Ann Lee", "12"],
    ["Ann Lee #4", "Ann Lee", "4"],
    ["Ann Lee - 07", "Ann Lee", "07"],
    ["  Ann   Lee  ", "Ann Lee", null],
    ["Class of 2025", "Class of 2025", null],
    ["7", "7", null],
  ])("the text %j parses as %j with %j", (text, name, number) => {
    expect(parseNameAndNumber(text)).toEqual({ name, number });
  });
});

describe("staging refusals", () => {
  const formats = { decodable: ["jpg", "png"], metadata_only: ["psd"], raw: ["nef"] };
  it.each([
    ["/a/b.JPG", null],
    ["/a/b.nef", ".nef is a RAW file — export a JPEG headshot first"],
    ["/a/b.psd", ".psd metadata is readable, but this build has no decoder for its pixels — export a JPEG"],
    ["/a/b.txt", ".txt isn't an image format this app recognizes"],
    ["/a.d/noext", "no file extension — can't tell what this is"],
  ])("%s", (path, reason) => {
    expect(refusalReason(path, formats)).toBe(reason);
  });

  it("reads the extension of the file name only", () => {
    expect(extensionOf("/a.b/c")).toBeNull();
    expect(extensionOf("/a/c.tar.GZ")).toBe("gz");
  });

  it("lists the formats with JPEG once", () => {
    expect(formatListText(["jpg", "jpeg", "jpe", "jfif", "heic", "png", "png"])).toBe("JPG, HEIC, PNG");
  });
});

describe("Person IDs", () => {
  const team = (name: string, over: object = {}) => ({ name, display_name: null, reference_base: null, ...over });

  it.each([
    ["2025-26 Beach Volleyball", "bv"],
    ["Varsity", "vars"],
    ["2025", "p"],
    ["Élan d’Or Ladies' Under Nineteen Squad Extra", "edluns"],
  ])("the team %s derives %s", (name, base) => {
    expect(derivedBase(team(name))).toBe(base);
  });

  it("prefers the display name and an own base", () => {
    expect(derivedBase(team("Varsity", { display_name: "Junior Varsity" }))).toBe("jv");
    expect(personIdBase(team("Varsity", { reference_base: "  vb " }))).toEqual({ base: "vb", derived: false });
    expect(personIdBase(team("Varsity"))).toEqual({ base: "vars", derived: true });
  });

  it("continues after the highest number of the base in any letter case", () => {
    const next = nextNumberAfterPrefix("bvol", ["bvol0007", "BVOL0012", "bvolx3", "bv0099"]);
    expect(next).toBe(13n);
    const cards = [card("/a.jpg", "A"), card("/b.jpg", "B"), card("/c.jpg", "C")];
    expect(cardPersonIds(cards, "bvol", next)).toEqual(["bvol0013", "bvol0014", "bvol0015"]);
  });

  it("keeps a card's own Person ID without using up a number", () => {
    const cards = [card("/a.jpg", "A", { externalId: " cloud-9 " }), card("/b.jpg", "B")];
    expect(cardPersonIds(cards, "p", 1n)).toEqual(["cloud-9", "p0002"]);
  });

  it("names what stops indexing", () => {
    expect(indexRefusal([card("/a", "A"), card("/b", "  ")], ["p1", "p2"])).toBe("Give everyone a name before indexing");
    expect(indexRefusal([card("/a", "A"), card("/b", "B"), card("/c", "C")], ["x", "p1", "x"])).toBe(
      "Two people in this batch would get Person ID x. Remove one and add it again.",
    );
    expect(indexRefusal([card("/a", "A")], [""])).toBe("Give each person a Person ID before indexing");
    expect(indexRefusal([card("/a", "A")], ["p1"])).toBeNull();
  });

  it("writes the continuation line", () => {
    expect(personIdsLine({ base: "vars", derived: true }, 3n, "  State ")).toBe(
      "Person IDs continue from vars0003 · from the group name, set a Person ID base to pick your own · Team: State",
    );
    expect(personIdsLine({ base: "vb", derived: false }, 12n, " ")).toBe("Person IDs continue from vb0012");
  });
});

describe("the summary of a partly failed indexing", () => {
  const cards = ["a", "b", "c", "d", "e", "f", "g", "h"].map((n) => card(`/s/${n}.jpg`, n.toUpperCase()));
  const item = (n: string, status: string, error_message: string | null = null) => ({
    file_path: `/s/${n}.jpg`,
    status,
    external_id: `p-${n}`,
    error_message,
  });

  it("groups the failures by reason, three names each", () => {
    const answer: IndexAnswer = {
      no_thumbnail: 0,
      items: [
        item("a", "no_face"),
        item("b", "created"),
        item("c", "no_face"),
        item("d", "no_face"),
        item("e", "no_face", " no face found... "),
        item("f", "error", "disk full."),
      ],
    };
    expect(failureSummary(answer, cards)).toBe(
      "Indexed 1; 5 need attention. A, C, D and 1 more: no face found. F: disk full",
    );
  });

  it("warns when every held-back card shows its own reason, and errs when one failed otherwise", () => {
    const kinds: [string[], string][] = [
      [["created", "same_person"], "info"],
      [["created", "no_face", "several_faces"], "warning"],
      [["no_face", "duplicate_external_id", "missing_external_id", "same_person"], "warning"],
      [["created", "no_face", "error"], "error"],
      [["odd_status"], "error"],
    ];
    for (const [statuses, kind] of kinds) {
      const answer: IndexAnswer = { no_thumbnail: 0, items: statuses.map((s, i) => item(String(i), s)) };
      expect([statuses, failureKind(answer)]).toEqual([statuses, kind]);
    }
  });

  it("counts the groups past the third as other reasons", () => {
    const answer: IndexAnswer = {
      no_thumbnail: 0,
      items: [
        item("a", "no_face"),
        item("b", "duplicate_external_id"),
        item("c", "missing_external_id"),
        item("d", "error"),
        item("e", "odd_status"),
      ],
    };
    expect(failureSummary(answer, cards)).toBe(
      "Indexed 0; 5 need attention. A: no face found. B: that Person ID is already taken. C: no Person ID. 2 other reasons",
    );
  });

  it("writes a log line under the file name when the card has no name", () => {
    const nameless = [card("/s/Ann Lee.jpg", "  ")];
    expect(failureLine({ file_path: "/s/Ann Lee.jpg", status: "no_face", external_id: "p0001" }, nameless)).toBe(
      "Ann Lee (p0001): no face found",
    );
  });
});
