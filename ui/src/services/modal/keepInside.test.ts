import { describe, expect, it } from "vitest";
import { keepInside } from "./Modal";

// A panel of 400 x 300 in a window of 1280 x 600, moved by {x, y} from the centre.
const at = (left: number, top: number) => ({ left, top, width: 400, height: 300 });

describe("a moved dialog in a smaller window", () => {
  it.each([
    ["stays where it is when it fits", { x: 10, y: 20 }, at(450, 170), { x: 10, y: 20 }],
    ["comes back from below the bottom edge", { x: 0, y: 400 }, at(440, 550), { x: 0, y: 142 }],
    ["comes back from beyond the right edge", { x: 700, y: 0 }, at(1140, 150), { x: 432, y: 0 }],
    ["comes back from above the top", { x: 0, y: -300 }, at(440, -150), { x: 0, y: -142 }],
  ])("%s", (_, offset, rect, expected) => expect(keepInside(offset, rect, 1280, 600)).toEqual(expected));

  it("keeps its title in view when it is taller than the window", () => {
    const tall = { left: 440, top: -40, width: 400, height: 700 };
    expect(keepInside({ x: 0, y: -90 }, tall, 1280, 600)).toEqual({ x: 0, y: -42 });
  });
});
