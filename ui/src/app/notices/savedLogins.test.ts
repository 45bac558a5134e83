import { describe, expect, it } from "vitest";
import { joinNames, noticeRows, parseVaultNotice } from "./savedLogins";

describe("the saved-logins notice", () => {
  it.each([
    [null, null],
    ["", null],
    ["{not json", null],
    ["[]", null],
    ['"text"', null],
    ['{"detected_at":"x","phones":"true","cloud":1,"ftp":["A","",7,"B"]}', { phones: false, cloud: false, ftp: ["A", "B"] }],
    ['{"phones":true,"cloud":true}', { phones: true, cloud: true, ftp: [] }],
  ])("reads %j", (value, notice) => expect(parseVaultNotice(value)).toEqual(notice));

  it.each([
    [["A"], "Enter the FTP password again for A. It's marked Pwd missing in Delivery."],
    [["A", "B"], "Enter the FTP password again for A and B. They're marked Pwd missing in Delivery."],
    [["A", "B", "C"], "Enter the FTP password again for A, B and C. They're marked Pwd missing in Delivery."],
  ])("the delivery row for %j", (ftp, text) =>
    expect(noticeRows({ phones: false, cloud: false, ftp })).toEqual([
      { id: "delivery", text, button: "Open Delivery", to: "/settings", state: { tab: "delivery" } },
    ]));

  it("puts the rows in order and shows none for an empty notice", () => {
    expect(noticeRows({ phones: true, cloud: true, ftp: ["A"] }).map((r) => [r.id, r.button, r.to])).toEqual([
      ["pair", "Pair Phone…", "/catalog"],
      ["delivery", "Open Delivery", "/settings"],
      ["cloud", "Open Cloud", "/cloud"],
    ]);
    expect(noticeRows({ phones: false, cloud: false, ftp: [] })).toEqual([]);
    expect(joinNames([])).toBe("");
  });
});
