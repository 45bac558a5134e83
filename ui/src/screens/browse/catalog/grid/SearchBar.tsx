// The catalog grid's search bar, its advanced panel and the selection's actions.
import { useState } from "react";
import { formatCount } from "../../../catalog/format";
import type { SavedSearch } from "../savedSearches";
import {
  ADVANCED_KEYS,
  advancedCount,
  DATE_CHOICES,
  dateButtonText,
  EMPTY_FIELDS,
  SORTS,
  type AdvancedFields,
  type CatalogSort,
  type SearchState,
} from "./rules";

const FIELD_LABELS: Record<keyof AdvancedFields, [string, string]> = {
  person: ["Person", "Jane Doe"],
  keyword: ["Keyword", "goal"],
  caption: ["Caption contains", "celebrates"],
  place: ["City / venue", "Denver"],
  filename: ["Filename", "IMG_0042"],
  title: ["Title / Object Name", "Final"],
  creator: ["Creator", "Sam Lee"],
  event: ["Event", "State Cup"],
};

export function SearchBar({
  search,
  onSearch,
  saved,
  onStar,
  selected,
  onExport,
  onRemove,
  onClear,
}: {
  search: SearchState;
  onSearch: (next: SearchState) => void;
  saved: SavedSearch | null;
  onStar: () => void;
  selected: number;
  onExport: () => void;
  onRemove: () => void;
  onClear: () => void;
}) {
  const [advanced, setAdvanced] = useState(false);
  const [dateMenu, setDateMenu] = useState(false);
  const [customOpen, setCustomOpen] = useState(false);
  const count = advancedCount(search);
  const set = (part: Partial<SearchState>) => onSearch({ ...search, ...part });
  const setField = (k: keyof AdvancedFields, v: string) => set({ fields: { ...search.fields, [k]: v } });
  const n = formatCount(selected);
  return (
    <div className="catalog-search">
      <div className="catalog-search-bar">
        <input
          className="catalog-search-field"
          type="search"
          placeholder="Search filename, person, keyword…"
          value={search.text}
          onChange={(e) => set({ text: e.target.value })}
        />
        {search.text.trim() !== "" && (
          <button
            type="button"
            className={`catalog-star${saved ? " filled" : ""}`}
            aria-pressed={!!saved}
            title={
              saved
                ? `Remove saved search “${saved.name}”`
                : "Save this search — shows under Saved searches in the sidebar"
            }
            onClick={onStar}
          >
            <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
              <path
                d="M8 1.5l2 4.2 4.6.6-3.4 3.2.9 4.5L8 11.8 3.9 14l.9-4.5L1.4 6.3 6 5.7z"
                fill={saved ? "currentColor" : "none"}
                stroke="currentColor"
              />
            </svg>
          </button>
        )}
        <button
          type="button"
          className="catalog-advanced-toggle"
          aria-expanded={advanced}
          title="Column-scoped search — person, keyword, caption, place, and date range, all ANDed"
          onClick={() => setAdvanced((a) => !a)}
        >
          {count > 0 ? `Advanced · ${count}` : "Advanced"}
        </button>
        <select
          className="catalog-sort"
          aria-label="Sort"
          value={search.sort}
          onChange={(e) => set({ sort: e.target.value as CatalogSort })}
        >
          {SORTS.map((s) => (
            <option key={s.value} value={s.value}>
              {s.label}
            </option>
          ))}
        </select>
        {selected > 0 && (
          <span className="catalog-selection-actions">
            <span>{n} selected</span>
            <button
              type="button"
              title="Copy the selected photos to a folder — HD previews or full-res originals"
              onClick={onExport}
            >
              Export ({n})…
            </button>
            <button type="button" title="Forget the selected photos — files on your drives are never touched" onClick={onRemove}>
              Remove ({n})…
            </button>
            <button type="button" onClick={onClear}>
              Clear
            </button>
          </span>
        )}
      </div>
      {advanced && (
        <div className="catalog-advanced" role="group" aria-label="Advanced search">
          <div className="catalog-advanced-title">Advanced search · fields combine (AND)</div>
          <div className="catalog-advanced-fields">
            {ADVANCED_KEYS.map((k) => (
              <label key={k}>
                <span>{FIELD_LABELS[k][0]}</span>
                <input
                  data-field={k}
                  placeholder={FIELD_LABELS[k][1]}
                  value={search.fields[k]}
                  onChange={(e) => setField(k, e.target.value)}
                />
              </label>
            ))}
            <div className="catalog-date">
              <span>Date</span>
              <button type="button" className="catalog-date-button" onClick={() => setDateMenu((m) => !m)}>
                {dateButtonText(search.date, search.from, search.to)}
              </button>
              {dateMenu && (
                <div className="catalog-date-menu" role="menu">
                  {DATE_CHOICES.map((c) => (
                    <button
                      key={c.value}
                      type="button"
                      role="menuitemradio"
                      aria-checked={search.date === c.value}
                      onClick={() => {
                        setDateMenu(false);
                        setCustomOpen(c.value === "custom");
                        set({ date: c.value });
                      }}
                    >
                      {c.label}
                    </button>
                  ))}
                </div>
              )}
              {customOpen && search.date === "custom" && (
                <div className="catalog-date-custom">
                  <label>
                    <span>From</span>
                    <input type="date" value={search.from} onChange={(e) => set({ from: e.target.value })} />
                  </label>
                  <label>
                    <span>To</span>
                    <input type="date" value={search.to} onChange={(e) => set({ to: e.target.value })} />
                  </label>
                  <button type="button" onClick={() => setCustomOpen(false)}>
                    Done
                  </button>
                </div>
              )}
            </div>
          </div>
          {count > 0 && (
            <button
              type="button"
              className="catalog-advanced-clear"
              onClick={() => onSearch({ ...search, fields: EMPTY_FIELDS, date: "any", from: "", to: "" })}
            >
              Clear fields
            </button>
          )}
        </div>
      )}
    </div>
  );
}
