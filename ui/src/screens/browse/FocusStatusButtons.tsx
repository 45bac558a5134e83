// "Hide {n}" and "Keep {n}" in the flagged view, "Unhide {n}" in the hidden
// view, for the browse toolbar's focus chips.
import { useSyncExternalStore } from "react";
import {
  focusActions,
  type FocusFilter,
  type FocusRows,
  type FocusStatus,
} from "./focusStatus";

export function useFocusRows(focus: FocusStatus): FocusRows {
  return useSyncExternalStore(focus.subscribe, focus.rows);
}

export function FocusStatusButtons({
  focus,
  filter,
  selected,
  shown,
}: {
  focus: FocusStatus;
  filter: FocusFilter;
  selected: readonly string[];
  shown: readonly string[];
}) {
  return (
    <>
      {focusActions(filter, selected, shown).map((a) => (
        <button
          key={a.label}
          type="button"
          title={a.title}
          disabled={a.paths.length === 0}
          onClick={() => void focus.setStatus(a.paths, a.status)}
        >
          {a.label}
        </button>
      ))}
    </>
  );
}
