// Moving through the grid's loaded cards from the preview.

/** Landing this many cards or fewer before the last loaded one asks for the next page. */
export const LOAD_AHEAD = 5;

export const hasPrevious = (index: number): boolean => index > 0;

/** "›" shows while a further card is loaded or more pages exist. */
export const hasNext = (index: number, count: number, hasMore: boolean): boolean =>
  index < count - 1 || hasMore;

export interface Step {
  /** The card to show, or null when there is none to move to yet. */
  to: number | null;
  /** Ask the grid for its next page. */
  loadMore: boolean;
}

/**
 * One move of `delta` (−1 or +1) from `index` among `count` loaded cards. Past
 * the last loaded card with more pages the move waits for the page it asks for.
 */
export function step(index: number, delta: -1 | 1, count: number, hasMore: boolean): Step {
  const want = index + delta;
  if (want < 0) return { to: null, loadMore: false };
  if (want >= count) return { to: null, loadMore: hasMore };
  return { to: want, loadMore: hasMore && count - 1 - want <= LOAD_AHEAD };
}
