// The help rail's search: plain word matches first, then the forgiving
// ranking when no guide holds every word.
import { GUIDES, type Guide } from "./guides";
import { rank } from "./similarity";

export interface GuideSearch {
  kind: "matches" | "closest";
  guides: Guide[];
  heading: string;
}

const titleText = (g: Guide) =>
  [g.label, g.group, ...g.videos.map((v) => v.title)].join(" ").toLowerCase();

export function searchGuides(query: string): GuideSearch {
  const qs = query.toLowerCase().split(/\s+/).filter(Boolean);
  const first = GUIDES.filter((g) => qs.every((w) => titleText(g).includes(w)));
  const second = GUIDES.filter(
    (g) =>
      !first.includes(g) &&
      qs.every((w) => titleText(g).includes(w) || g.keywords.toLowerCase().includes(w)),
  );
  const matched = [...first, ...second];
  if (matched.length > 0)
    return {
      kind: "matches",
      guides: matched,
      heading: `${matched.length} ${matched.length === 1 ? "guide" : "guides"}`,
    };
  const closest = rank(
    query,
    GUIDES.map((g) => ({
      item: g,
      title: g.label,
      body: [g.group, ...g.videos.map((v) => v.title), g.keywords].join(" "),
    })),
    6,
  );
  return {
    kind: "closest",
    guides: closest,
    heading: closest.length
      ? `No guide matches “${query}”. These are the closest.`
      : `No guide matches “${query}”.`,
  };
}
