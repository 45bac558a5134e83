// The row above the grid: filter, sort order, the viewed category's or team's
// common codes, and the button that deletes everyone shown.
import { readSortOrder, type Scope, type SortOrder } from "../../people/model";
import type { CodeSet } from "./types";

export function SubjectsFilterRow(props: {
  filter: string;
  onFilter: (text: string) => void;
  sort: SortOrder;
  onSort: (order: SortOrder) => void;
  scope: Scope;
  codeSets: CodeSet[];
  scopeCodeSet: number | null;
  onChooseCodeSet: (value: string) => void;
  visibleCount: number;
  onDeleteVisible: () => void;
}) {
  const { scope, visibleCount } = props;
  return (
    <div className="vyn-filter-row">
      <label className="vyn-field">
        Filter
        <input
          value={props.filter}
          placeholder="Name, Person ID, team, #, position"
          onChange={(e) => props.onFilter(e.target.value)}
        />
      </label>
      <label className="vyn-field">
        Sort by
        <select value={props.sort} onChange={(e) => props.onSort(readSortOrder(e.target.value))}>
          <option value="name">First name</option>
          <option value="last">Last name</option>
          <option value="number">Number</option>
          <option value="position">Position</option>
        </select>
      </label>
      {(scope.kind === "category" || scope.kind === "subcategory") && (
        <label className="vyn-field">
          Common codes
          <select value={props.scopeCodeSet ?? ""} onChange={(e) => props.onChooseCodeSet(e.target.value)}>
            <option value="">None</option>
            {props.codeSets.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name} — {c.row_count} codes
              </option>
            ))}
          </select>
        </label>
      )}
      <span className="vyn-spacer" />
      {visibleCount > 0 && (
        <button
          type="button"
          className="vyn-danger"
          title="Delete every subject currently visible (after filter)"
          onClick={props.onDeleteVisible}
        >
          Delete {visibleCount} visible
        </button>
      )}
    </div>
  );
}
