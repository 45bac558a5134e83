import { describe, expect, it } from "vitest";

import { installFakeBridge } from "../../test/fakeBridge";
import { cropAspect, cropImageStyle, readCrops } from "./cropView";

describe("a card's crop", () => {
  it.each([
    // the crop, then where the whole thumbnail sits in the crop's box
    { crop: { crop_x: 0, crop_y: 0, crop_w: 1, crop_h: 1 }, box: ["100%", "100%", "0%", "0%"], turn: undefined },
    { crop: { crop_x: 0.25, crop_y: 0.5, crop_w: 0.5, crop_h: 0.5 }, box: ["200%", "200%", "-50%", "-100%"], turn: undefined },
    { crop: { crop_x: 0.1, crop_y: 0.2, crop_w: 0.8, crop_h: 0.4, rotation_deg: -2.5 }, box: ["125%", "250%", "-12.5%", "-50%"], turn: "rotate(-2.5deg)" },
  ])("$crop", ({ crop, box, turn }) => {
    const s = cropImageStyle(crop);
    expect([s.width, s.height, s.left, s.top]).toEqual(box);
    expect(s.transform).toBe(turn);
  });

  it.each([
    { crop: { crop_x: 0, crop_y: 0, crop_w: 0.5, crop_h: 1 }, w: 600, h: 400, aspect: 0.75 },
    { crop: { crop_x: 0, crop_y: 0, crop_w: 1, crop_h: 0.5 }, w: 600, h: 400, aspect: 3 },
    { crop: { crop_x: 0, crop_y: 0, crop_w: 1, crop_h: 1 }, w: 0, h: 400, aspect: null },
  ])("aspect of $crop on $w×$h is $aspect", ({ crop, w, h, aspect }) => {
    expect(cropAspect(crop, w, h)).toBe(aspect);
  });

  it("reads only well-formed crops, and none when the read fails", async () => {
    const core = installFakeBridge();
    core.on("crops_get_batch", () => ({
      "/a.jpg": { crop_x: 0, crop_y: 0, crop_w: 0.5, crop_h: 0.5 },
      "/b.jpg": { crop_x: 0, crop_y: 0, crop_w: 0, crop_h: 0.5 },
      "/c.jpg": null,
      "/d.jpg": { crop_x: "0.1" },
    }));
    expect([...(await readCrops(["/a.jpg", "/b.jpg", "/c.jpg", "/d.jpg"])).keys()]).toEqual(["/a.jpg"]);
    core.on("crops_get_batch", () => {
      throw "database is locked";
    });
    expect((await readCrops(["/a.jpg"])).size).toBe(0);
  });
});
