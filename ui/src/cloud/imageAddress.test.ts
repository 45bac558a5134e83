import { describe, expect, it } from "vitest";
import { cloudFullImageUrl, cloudImageUrl, cloudResizerUrl, versionSuffix } from "./imageAddress";

const HOST = "https://photos.example";
const AT = "2025-06-01T12:00:00Z"; // 1748779200

describe("cloudImageUrl", () => {
  it.each([
    ["a gallery thumb", "galleries/g1/a.jpg", 300, {}, `${HOST}/galleries/g1/_v/thumb/a.jpg`],
    ["a card", "galleries/g1/a.jpg", 301, {}, `${HOST}/galleries/g1/_v/card/a.jpg`],
    ["a preview with its version", "galleries/g1/a.jpg", 1300, { updatedAt: AT }, `${HOST}/galleries/g1/_v/preview/a.jpg?v=1748779200`],
    ["large", "live-uploads/x/b.jpg", 1800, {}, `${HOST}/live-uploads/x/_v/large/b.jpg`],
    ["xlarge with version and variant", "galleries/g/a.jpg", 2400, { updatedAt: AT, variantToken: "a b&c" }, `${HOST}/galleries/g/_v/xlarge/a.jpg?v=1748779200&vt=a%20b%26c`],
    ["a variant without a version", "galleries/g/a.jpg", 200, { variantToken: "t1" }, `${HOST}/galleries/g/_v/thumb/a.jpg?vt=t1`],
    ["an unreadable date gives no version", "galleries/g/a.jpg", 200, { updatedAt: "soon" }, `${HOST}/galleries/g/_v/thumb/a.jpg`],
    ["wider than xlarge goes to the resizer", "galleries/g/a.jpg", 3000, { updatedAt: AT }, `${HOST}/cdn-cgi/image/width=3000,quality=80,fit=cover/galleries/g/a.jpg?v=1748779200`],
    ["a headshot", "people/p1/face.jpg", 400, {}, `${HOST}/people/p1/_v/headshot/face.jpg`],
    ["a large headshot is resized", "people/p1/face.jpg", 601, {}, `${HOST}/cdn-cgi/image/width=601,quality=80,fit=cover/people/p1/face.jpg`],
    ["a reference picture is resized", "people/references/r.jpg", 400, {}, `${HOST}/cdn-cgi/image/width=400,quality=80,fit=cover/people/references/r.jpg`],
    ["any other key is resized", "uploads/z.jpg", 400, { updatedAt: AT }, `${HOST}/cdn-cgi/image/width=400,quality=80,fit=cover/uploads/z.jpg?v=1748779200`],
    ["an https address is used as it is", "https://cdn.example/x.jpg?sig=1", 400, { updatedAt: AT }, "https://cdn.example/x.jpg?sig=1"],
    ["a \"?\" or \"#\" in a key stays in the path", "galleries/g/a?b#c.jpg", 300, {}, `${HOST}/galleries/g/_v/thumb/a%3Fb%23c.jpg`],
  ])("%s", (_, key, width, opts, want) => {
    expect(cloudImageUrl(HOST, key, width, opts)).toBe(want);
  });

  it.each([
    ["empty", ""],
    ["blank", "   "],
    ["no headshot yet", "pending"],
    ["the local-file scheme", "lumora-file:///home/me/secret.jpg"],
    ["a file address", "file:///etc/passwd"],
    ["a data address", "data:image/png;base64,AAAA"],
    ["plain http elsewhere", "http://tracker.example/p.gif"],
    ["a control character", "galleries/g/a\u0000.jpg"],
    ["a backslash", "galleries\\g\\a.jpg"],
  ])("is never fetched for %s", (_, key) => {
    expect(cloudImageUrl(HOST, key, 300)).toBeNull();
    expect(cloudResizerUrl(HOST, key, 300)).toBeNull();
    expect(cloudFullImageUrl(HOST, key)).toBeNull();
  });

  it("takes plain http only on the host's own origin", () => {
    const local = "http://127.0.0.1:4321";
    expect(cloudImageUrl(local, "http://127.0.0.1:4321/a.jpg", 300)).toBe("http://127.0.0.1:4321/a.jpg");
    expect(cloudImageUrl(local, "http://127.0.0.1:9/a.jpg", 300)).toBeNull();
    expect(cloudImageUrl(`${local}/`, "galleries/g/a.jpg", 300)).toBe(`${local}/galleries/g/_v/thumb/a.jpg`);
  });
});

describe("full size and the retry", () => {
  it("the full-size file carries the version", () => {
    expect(cloudFullImageUrl(HOST, "galleries/g/a.jpg", { updatedAt: AT })).toBe(`${HOST}/galleries/g/a.jpg?v=1748779200`);
  });
  it("the retry asks the resizer without a version", () => {
    expect(cloudResizerUrl(HOST, "galleries/g/a.jpg", 400)).toBe(`${HOST}/cdn-cgi/image/width=400,quality=80,fit=cover/galleries/g/a.jpg`);
  });
  it.each([
    ["2025-06-01T12:00:00.900Z", "?v=1748779200"],
    ["2025-06-01T12:00:00+02:00", "?v=1748772000"],
    ["", ""],
    [null, ""],
    ["not a date", ""],
  ])("version of %s", (at, want) => {
    expect(versionSuffix(at)).toBe(want);
  });
});
