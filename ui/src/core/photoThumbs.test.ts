// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { bumpImageVersions } from "./imageVersion";
import { requestThumbnail, resetThumbnails, THUMBS_IN_FLIGHT, thumbnailsWaiting } from "./photoThumbs";

let core: ReturnType<typeof installFakeBridge>;
const pending: ((v: string) => void)[] = [];

beforeEach(() => {
  resetThumbnails();
  pending.length = 0;
  core = installFakeBridge();
  core.on("browse_thumbnail", (args) => new Promise<string>((r) => pending.push(() => r(`/cache/${args.filePath}.jpg`))));
});
afterEach(() => resetThumbnails());

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("tile thumbnails", () => {
  it("keeps a few renders in flight however many tiles ask", async () => {
    const got: string[] = [];
    for (let i = 0; i < 2000; i++)
      requestThumbnail(`p${i}.tif`, (a) => "url" in a && got.push(a.url));
    await settle();
    expect(core.named("browse_thumbnail")).toHaveLength(THUMBS_IN_FLIGHT);
    pending.splice(0).forEach((r) => r(""));
    await settle();
    await settle();
    expect(core.named("browse_thumbnail")).toHaveLength(2 * THUMBS_IN_FLIGHT);
    expect(got).toHaveLength(THUMBS_IN_FLIGHT);
    expect(got[0]).toContain("/cache/p0.tif.jpg");
  });

  it("drops a withdrawn request before it runs, and answers a known one from memory", async () => {
    const withdraw: (() => void)[] = [];
    for (let i = 0; i < THUMBS_IN_FLIGHT + 3; i++) withdraw.push(requestThumbnail(`q${i}.jpg`, () => {}));
    expect(thumbnailsWaiting()).toBe(3);
    withdraw.slice(THUMBS_IN_FLIGHT).forEach((w) => w());
    expect(thumbnailsWaiting()).toBe(0);
    await settle();
    pending.splice(0).forEach((r) => r(""));
    await settle();
    await settle();
    expect(core.named("browse_thumbnail")).toHaveLength(THUMBS_IN_FLIGHT);

    let url = "";
    requestThumbnail("q0.jpg", (a) => "url" in a && (url = a.url));
    expect(url).toContain("q0.jpg");
    // A turned photo is asked for again, with its version in the address.
    bumpImageVersions(["q0.jpg"]);
    requestThumbnail("q0.jpg", (a) => "url" in a && (url = a.url));
    await settle();
    pending.splice(0).forEach((r) => r(""));
    await settle();
    await settle();
    expect(url).toMatch(/q0\.jpg\.jpg\?v=1$/);
  });
});
