// Run with TZ=America/Denver (the test script's zone).
import { describe, expect, it } from "vitest";
import type { CloudShareLink } from "../../cloud/types";
import {
  badge,
  createInput,
  detailParts,
  EMPTY_FORM,
  expiryDay,
  expiryInstant,
  generatePassword,
  PASSWORD_ALPHABET,
  revokeClick,
  shareAddress,
} from "./shareLinks";

const link = (fields: Partial<CloudShareLink> = {}): CloudShareLink => ({
  share_id: "s-1",
  gallery_id: "g-1",
  share_token: "tok-1",
  visibility: "public",
  allow_download: true,
  allowed_resolutions: [],
  expires_at: null,
  view_count: 0,
  download_count: 0,
  last_viewed_at: null,
  has_password: false,
  password_plain: null,
  created_by_email: null,
  created_at: null,
  ...fields,
});

describe("generated passwords", () => {
  it("draw from 54 characters, none of them easy to misread", () => {
    expect(PASSWORD_ALPHABET).toHaveLength(54);
    expect(new Set(PASSWORD_ALPHABET).size).toBe(54);
    for (const c of "01ilo" + "ILO") expect(PASSWORD_ALPHABET).not.toContain(c);
  });

  it("pick each character by a random 32-bit value modulo 54", () => {
    const values = [0, 53, 54, 107, 2 ** 32 - 1, 8, 9, 10, 11, 12];
    const fill = (a: Uint32Array) => (a.set(values), a);
    const expected = values.map((v) => PASSWORD_ALPHABET[v % 54]).join("");
    expect(generatePassword(fill)).toBe(expected);
  });

  it("come from the platform's random source, ten characters each", () => {
    for (let i = 0; i < 200; i++) expect(generatePassword()).toMatch(/^[a-hjkmnp-zA-HJKMNP-Z2-9]{10}$/);
  });
});

describe("the expiry sent", () => {
  const cases: [string, string | null][] = [
    ["2025-06-30", "2025-07-01T05:59:59.000Z"], // summer: six hours behind
    ["2025-01-15", "2025-01-16T06:59:59.000Z"], // winter: seven
    ["2025-03-09", "2025-03-10T05:59:59.000Z"], // the day the clocks go forward
    ["", null],
    ["30/06/2025", null],
  ];
  it.each(cases)("%s is the end of that local day in UTC", (date, sent) => {
    expect(expiryInstant(date)).toBe(sent);
  });

  it.each(cases.filter(([, sent]) => sent !== null))("%s reads back as the day picked", (date, sent) => {
    expect(expiryDay(sent!)).toBe(date);
  });

  it("goes into the new link's input, with the trimmed password", () => {
    const step = createInput("g-1", { passwordOn: true, password: "  abcDEF2345 ", expiryOn: true, expiry: "2025-06-30", allowDownload: false });
    expect(step).toEqual({
      input: { gallery_id: "g-1", password: "abcDEF2345", allow_download: false, expires_at: "2025-07-01T05:59:59.000Z" },
    });
    expect(createInput("g-1", EMPTY_FORM)).toEqual({
      input: { gallery_id: "g-1", password: null, allow_download: true, expires_at: null },
    });
  });

  it("refuses a switched-on password or expiry left empty", () => {
    expect(createInput("g-1", { ...EMPTY_FORM, passwordOn: true, password: "   " })).toEqual({
      error: "Enter a password, or turn the password off.",
    });
    expect(createInput("g-1", { ...EMPTY_FORM, expiryOn: true })).toEqual({
      error: "Pick an expiration date, or turn expiry off.",
    });
  });
});

describe("revoking", () => {
  it("lets only the link clicked last wait for its second click", () => {
    let waiting: string | null = null;
    const steps: [string, string | null, boolean][] = [
      ["s-1", "s-1", false],
      ["s-2", "s-2", false],
      ["s-1", "s-1", false],
      ["s-1", null, true],
    ];
    for (const [clicked, nowWaiting, revokes] of steps) {
      const step = revokeClick(waiting, clicked);
      expect([step.waiting, step.revoke]).toEqual([nowWaiting, revokes]);
      waiting = step.waiting;
    }
  });
});

describe("a listed link", () => {
  const now = Date.parse("2025-06-01T12:00:00Z");
  const cases: [string, Partial<CloudShareLink>, string, string[]][] = [
    ["public", { view_count: 1, download_count: 2 }, "Public", ["Downloads on", "1 view", "2 downloads"]],
    [
      "with a password and downloads off",
      { visibility: "password", password_plain: "abcDEF2345", allow_download: false, view_count: 3, download_count: 1 },
      "Password",
      ["Password: abcDEF2345", "Downloads off", "3 views", "1 download"],
    ],
    ["with its password not sent", { visibility: "password" }, "Password", ["Password: ••••••", "Downloads on", "0 views", "0 downloads"]],
    ["expiring (the day picked, read in the local zone)", { expires_at: "2025-07-01T05:59:59Z" }, "Public", ["Downloads on", "Expires 2025-06-30", "0 views", "0 downloads"]],
    ["expired", { visibility: "password", expires_at: "2025-05-01T00:00:00Z" }, "Expired", ["Password: ••••••", "Downloads on", "Expired 2025-04-30", "0 views", "0 downloads"]],
  ];
  it.each(cases)("%s", (_, fields, shownBadge, parts) => {
    expect(badge(link(fields), now)).toBe(shownBadge);
    expect(detailParts(link(fields), now)).toEqual(parts);
  });

  it("is addressed on the web base", () => {
    expect(shareAddress("https://web.example/", link())).toBe("https://web.example/s/tok-1");
  });
});
