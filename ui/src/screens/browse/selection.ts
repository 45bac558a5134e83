// Click, Ctrl-click and Shift-click over the shown cards.

export interface SelectionState {
  selected: ReadonlySet<string>;
  anchor: string | null;
  // The selection as it was when the current Shift range began.
  base: ReadonlySet<string> | null;
  // The moving end of a Shift range (the anchor when absent): Shift+arrows step it.
  lead?: string | null;
}

export const EMPTY_SELECTION: SelectionState = {
  selected: new Set(),
  anchor: null,
  base: null,
};

export type ClickMods = { shift?: boolean; toggle?: boolean };

// shown: the shown cards' paths in grid order; order: every card's path in
// sort order, filtered out or not, so a hidden anchor still has a place.
export function clickCard(
  state: SelectionState,
  path: string,
  mods: ClickMods,
  shown: readonly string[],
  order: readonly string[],
): SelectionState {
  if (mods.shift && state.anchor !== null) {
    const base = state.base ?? state.selected;
    const end = shown.indexOf(path);
    if (end < 0) return state;
    let start = shown.indexOf(state.anchor);
    if (start < 0) {
      // Where the anchor would be among the shown cards.
      const anchorAt = order.indexOf(state.anchor);
      start = shown.findIndex((p) => order.indexOf(p) > anchorAt);
      if (start < 0) start = shown.length - 1;
      else if (start > end) start -= 1;
    }
    const [lo, hi] = start <= end ? [start, end] : [end, start];
    const selected = new Set(base);
    for (let i = lo; i <= hi; i++) selected.add(shown[i]);
    return { selected, anchor: state.anchor, base, lead: path };
  }
  if (mods.toggle) {
    const selected = new Set(state.selected);
    if (selected.has(path)) selected.delete(path);
    else selected.add(path);
    return { selected, anchor: path, base: null };
  }
  if (state.selected.size === 1 && state.selected.has(path))
    return { selected: new Set(), anchor: null, base: null };
  return { selected: new Set([path]), anchor: path, base: null };
}

// An arrow key over the grid (dx across, dy rows of `columns`). Plain, it
// selects the card next to the current one; with Shift, the range's moving
// end steps and the anchor stays, so each press grows or shrinks it by one.
export function stepSelection(
  state: SelectionState,
  dx: number,
  dy: number,
  extend: boolean,
  columns: number,
  shown: readonly string[],
  order: readonly string[],
): SelectionState {
  if (shown.length === 0) return state;
  const current = state.lead ?? state.anchor;
  let from = current ? shown.indexOf(current) : -1;
  if (from < 0 && state.anchor) from = shown.indexOf(state.anchor);
  const at = from < 0 ? 0 : Math.min(shown.length - 1, Math.max(0, from + dx + dy * columns));
  const path = shown[at];
  if (!extend || state.anchor === null)
    return { selected: new Set([path]), anchor: path, base: null };
  return clickCard(state, path, { shift: true }, shown, order);
}

// Drops selected paths that are no longer shown.
export function keepShown(
  state: SelectionState,
  shown: ReadonlySet<string>,
): SelectionState {
  let changed = false;
  const selected = new Set<string>();
  for (const p of state.selected) {
    if (shown.has(p)) selected.add(p);
    else changed = true;
  }
  return changed ? { ...state, selected, base: null } : state;
}
