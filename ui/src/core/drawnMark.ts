// A screen's first frame with its content, marked once per page: a start is
// timed from outside by these marks (bench/cold_start.mjs). The callback of
// the second frame runs once the frame holding the content has been drawn.
const marked = new Set<string>();

export const BROWSE_DRAWN_MARK = "browse-drawn";

export function markDrawn(name: string): void {
  if (marked.has(name)) return;
  if (typeof performance?.mark !== "function" || typeof requestAnimationFrame !== "function") return;
  marked.add(name);
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark(name)));
}
