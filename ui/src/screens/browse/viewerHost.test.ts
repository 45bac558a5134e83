import { describe, expect, it } from "vitest";

import type { Card } from "./pairs";
import { walkedCards } from "./viewerHost";

const cards = ["a", "b", "c", "d", "e"].map((n) => ({ file: { file_path: `/${n}` } }) as Card);
const names = (list: readonly Card[]) => list.map((c) => c.file.file_path.slice(1)).join("");

describe("the cards a viewer walks", () => {
  it.each([
    // arrows, selected, visited, walked
    { arrows: "all", selected: ["b", "d"], visited: [], walked: "abcde" },
    { arrows: "selection", selected: ["b", "d"], visited: [], walked: "bd" },
    { arrows: "selection", selected: ["d", "b"], visited: [], walked: "bd" }, // grid order
    { arrows: "selection", selected: ["b"], visited: [], walked: "abcde" }, // one card: all
    { arrows: "selection", selected: [], visited: [], walked: "abcde" },
    { arrows: "selection", selected: ["b", "d"], visited: ["a"], walked: "abd" }, // opened outside it
    { arrows: "selection", selected: ["b", "d"], visited: ["c"], walked: "bcd" }, // the neighbour frame
    { arrows: "selection", selected: ["b", "z"], visited: [], walked: "b" }, // gone from the grid
  ] as const)("$arrows over $selected (visited $visited) walks $walked", (c) => {
    expect(names(walkedCards(cards, new Set(c.selected.map((n) => `/${n}`)), c.arrows, new Set(c.visited.map((n) => `/${n}`))))).toBe(c.walked);
  });
});
