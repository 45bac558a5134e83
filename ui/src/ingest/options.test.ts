// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { loadOptions, loadSelectedSources, settingOn } from "./options";

beforeEach(() => localStorage.clear());

describe("stored ingest choices", () => {
  it("reads the defaults and the stored overrides", () => {
    expect(loadOptions()).toEqual({
      recursive: true,
      incremental: true,
      fileKinds: "both",
      protectedFirst: false,
      eject: false,
      openDest: true,
    });
    localStorage.setItem("vyn-local.browse.ingestRecursive", "false");
    localStorage.setItem("vyn-local.browse.ingestFileKinds", "raw");
    localStorage.setItem("vyn-local.browse.ingestEject", "true");
    expect(loadOptions()).toMatchObject({ recursive: false, fileKinds: "raw", eject: true });
    localStorage.setItem("vyn-local.browse.ingestFileKinds", "jpeg");
    expect(loadOptions().fileKinds).toBe("both");
  });

  const sources: [string, string[]][] = [
    ['["/media/a/EOS","/home/a/shoot"]', ["/media/a/EOS", "/home/a/shoot"]],
    ['"/media/a/EOS"', ["/media/a/EOS"]],
    ["/media/a/EOS", ["/media/a/EOS"]],
    ['[1,"",null,"/x"]', ["/x"]],
  ];
  it.each(sources)("reads the selected sources from %s", (stored, expected) => {
    localStorage.setItem("vyn-local.browse.ingestSource", stored);
    expect(loadSelectedSources()).toEqual(expected);
  });

  it("reads setting booleans in their three spellings", () => {
    expect(["true", "1", "on", "false", "0", "off", null].map((v) => settingOn(v, true))).toEqual([
      true, true, true, false, false, false, true,
    ]);
  });
});
