import { afterEach, describe, expect, it, vi } from "vitest";
import { compareVersions, evaluateManifest } from "./update";

const url = "https://downloads.lumora.example/lumora-local_1.4.0_amd64.deb";
const manifest = (over: object = {}) => ({
  version: "1.4.0",
  "darwin-aarch64": { dmg_url: "https://downloads.lumora.example/x.dmg" },
  "linux-x86_64": { deb_url: url },
  ...over,
});

afterEach(() => vi.restoreAllMocks());

describe("the update check", () => {
  it.each([
    ["1.2.3", "1.2.3", 0],
    ["1.2", "1.2.0", 0],
    ["1.10.0", "1.9.9", 1],
    ["2", "1.99.99", 1],
    ["1.2.x", "1.2.0", 0],
    ["0.9.1", "0.10.0", -1],
    ["1.2.3.9", "1.2.3", 0],
  ])("%s against %s is %i", (a, b, c) => expect(compareVersions(a, b)).toBe(c));

  it.each([
    ["an older running version", manifest(), "1.3.9", { required: false }],
    ["a minimum above it", manifest({ min_version: "1.3.0", min_version_message: "Old." }), "1.2.0",
      { required: true, message: "Old." }],
    ["a minimum it meets", manifest({ min_version: "1.2.0" }), "1.2.0", { required: false, message: null }],
  ])("offers the update to %s", (_, m, current, fields) =>
    expect(evaluateManifest(m, current)).toMatchObject({ version: "1.4.0", url, ...fields }));

  it.each([
    ["the same version", manifest(), "1.4.0"],
    ["a newer running version", manifest(), "1.5.0"],
    ["no entry for this platform", manifest({ "linux-x86_64": undefined }), "1.0.0"],
    ["no version", { "linux-x86_64": { deb_url: url } }, "1.0.0"],
  ])("offers nothing for %s", (_, m, current) => expect(evaluateManifest(m, current)).toBeNull());

  it.each([
    "https://evil.example/lumora.deb",
    "http://downloads.lumora.example/lumora.deb",
    "https://downloads.lumora.example.evil.example/lumora.deb",
    "not a url",
  ])("refuses the download address %s", (bad) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(evaluateManifest(manifest({ "linux-x86_64": { deb_url: bad } }), "1.0.0")).toBeNull();
    expect(warn).toHaveBeenCalledWith("UpdateBanner: refusing untrusted deb_url host");
  });
});
