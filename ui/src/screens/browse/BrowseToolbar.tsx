// The toolbar rows above the grid: folder line, send buttons, filters, view.
import { useRef, type ReactNode } from "react";
import type { Filters, SortDir, SortKey } from "./ordering";
import { COLOR_LABELS, type FilterButton, type PairsChoice } from "./operations";
import { browseHooks, type FocusCheckProps, type SentViewSlotProps } from "./browseHooks";
import { ReviewButton } from "./ReviewButton";
import { LockIcon, TrashIcon, UnlockIcon } from "../../theme/icons";

export interface ToolbarProps {
  folder: string | null;
  folderName: string | null;
  // A search tab's line, standing where a folder tab shows its folder's name.
  searchLine?: ReactNode;
  loading: boolean;
  recursive: boolean;
  onRecursive: (on: boolean) => void;
  pairsShown: "hidden" | "disabled" | "enabled";
  pairs: PairsChoice;
  onPairs: (p: PairsChoice) => void;
  targetFiles: number;
  exporting: boolean;
  onFtp: () => void;
  onZip: () => void;
  onTrash: () => void;
  onCodes: () => void;
  onReview: () => void;
  tagwiseOpen: boolean;
  onTagwise: () => void;
  onHelp: () => void;
  counts: { all: number; protected: number; unprotected: number; selected: number };
  shown: number;
  total: number;
  filters: Filters;
  narrowed: boolean;
  // A click toggles the filter; Alt-click selects the matching cards instead.
  onFilterButton: (b: FilterButton, e: React.MouseEvent) => void;
  onPaintRating: (rating: number, on: boolean) => void;
  onPaintColor: (label: string, on: boolean) => void;
  onAll: () => void;
  onSelectedOnly: () => void;
  onClearAll: () => void;
  splitPairs: boolean;
  onSplitPairs: () => void;
  arrows: "selection" | "all";
  onArrows: () => void;
  // Shown only when some listed photo has a saved crop.
  cropsShown: boolean;
  showCropped: boolean;
  onShowCropped: () => void;
  onFind: () => void;
  detail: boolean;
  onDetail: () => void;
  columns: number;
  onColumns: (n: number) => void;
  sortKey: SortKey;
  sortDir: SortDir;
  onSort: (k: SortKey) => void;
  onSortDir: () => void;
  focusCheck: Omit<FocusCheckProps, "folder">;
  sentView: SentViewSlotProps;
}

const SORTS: [SortKey, string][] = [
  ["date", "Capture Time"],
  ["mtime", "Modification Time"],
  ["name", "Filename"],
  ["size", "File Size"],
  ["type", "File Type"],
  ["rating", "Rating"],
  ["color", "Color Class"],
];

const ALT = " (Alt-click to select them instead)";

export function BrowseToolbar(p: ToolbarProps) {
  const hooks = browseHooks();
  const n = p.targetFiles;
  // Dragging over the filter buttons paints the state the first one took.
  const paint = useRef<boolean | null>(null);
  const endPaint = () => (paint.current = null);
  return (
    <div className="browse-toolbar" onPointerUp={endPaint} onPointerLeave={endPaint}>
      <div className="browse-toolbar-row">
        <label
          title={
            "Subfolders: show the photos in this folder AND in all of its subfolders as one grid. " +
            "Off shows only the photos directly inside the selected folder. Large folder trees take longer to walk."
          }
        >
          <input
            type="checkbox"
            checked={p.recursive}
            onChange={(e) => p.onRecursive(e.target.checked)}
          />
          Subfolders
        </label>
        {p.searchLine ? (
          <span className="browse-folder-name">{p.loading ? "Loading…" : p.searchLine}</span>
        ) : (
          <span className="browse-folder-name" title={p.folder ?? undefined}>
            {p.loading
              ? "Loading…"
              : (p.folderName ?? "Pick a folder from the navigator on the left")}
          </span>
        )}
        {p.folder && <ReviewButton folder={p.folder} onOpen={p.onReview} />}
        {p.folder && (
          <button
            type="button"
            onClick={p.onCodes}
            title="Codes — code replacements and roster binding for this folder: pick a saved roster, build one from the Lumora Roster Feed, or upload your own file"
          >
            Codes
          </button>
        )}
        {p.pairsShown !== "hidden" && (
          <span className="browse-pairs" data-pairs={p.pairsShown}>
            Pairs:
            {(
              [
                ["both", "Both"],
                ["jpeg", "JPG"],
                ["raw", "RAW"],
              ] as const
            ).map(([v, label]) => (
              <button
                key={v}
                type="button"
                aria-pressed={p.pairs === v}
                disabled={p.pairsShown === "disabled"}
                onClick={() => p.onPairs(v)}
              >
                {label}
              </button>
            ))}
          </span>
        )}
        <button
          type="button"
          disabled={n === 0}
          title={n === 0 ? "Select photos to send" : `Send ${n} file(s) to a saved FTP destination`}
          onClick={p.onFtp}
        >
          FTP ({n})
        </button>
        <button
          type="button"
          disabled={n === 0 || p.exporting}
          title={n === 0 ? "Select photos to package" : `Bundle ${n} file(s) into a ZIP archive`}
          onClick={p.onZip}
        >
          {p.exporting ? "Exporting…" : `ZIP (${n})`}
        </button>
        <button
          type="button"
          data-action="trash"
          disabled={n === 0}
          title={n === 0 ? "Select photos to move to Trash" : `Move ${n} file(s) to the Trash (Ctrl+Backspace)`}
          onClick={p.onTrash}
        >
          <TrashIcon /> ({n})
        </button>
        {hooks.LastSendChip && <hooks.LastSendChip />}
        <button
          type="button"
          title={p.tagwiseOpen ? "Close Tagwise" : "Tagwise — roster, teams & codes, then process this folder"}
          onClick={p.onTagwise}
        >
          Tagwise
        </button>
        <button type="button" title="Help" onClick={p.onHelp}>
          ?
        </button>
      </div>
      <div className="browse-toolbar-row">
        <button
          type="button"
          aria-pressed={p.filters.viewMode === "all" && !p.narrowed}
          title="Show every photo in the folder (F1)"
          onClick={p.onAll}
        >
          All {p.counts.all}
        </button>
        <button
          type="button"
          aria-pressed={p.filters.viewMode === "selected"}
          title="Show only the current selection"
          onClick={p.onSelectedOnly}
        >
          Selected {p.counts.selected}
        </button>
        <button
          type="button"
          aria-pressed={p.filters.kindFilter === "direct"}
          title={"Show only non-RAW captures — JPEG/HEIC/PNG/TIFF" + ALT}
          onClick={(e) => p.onFilterButton({ kind: "direct" }, e)}
        >
          Non-RAW
        </button>
        <button
          type="button"
          aria-pressed={p.filters.kindFilter === "raw"}
          title={"Show only RAW captures" + ALT}
          onClick={(e) => p.onFilterButton({ kind: "raw" }, e)}
        >
          RAW
        </button>
        <button
          type="button"
          aria-pressed={p.splitPairs}
          title={
            p.splitPairs
              ? "Each RAW and JPG is its own photo. Click for one photo per pair (Ctrl+J)"
              : "Show each RAW and its JPG as separate photos (Ctrl+J)"
          }
          onClick={p.onSplitPairs}
        >
          Split pairs
        </button>
        <button
          type="button"
          data-filter="protected"
          aria-pressed={p.filters.protectedFilter === "protected"}
          title={
            "Show only protected photos: set in the camera, or tagged with T here or in Photo Mechanic" + ALT
          }
          onClick={(e) => p.onFilterButton({ kind: "protected" }, e)}
        >
          <LockIcon /> {p.counts.protected}
        </button>
        <button
          type="button"
          data-filter="unprotected"
          aria-pressed={p.filters.protectedFilter === "unprotected"}
          title={"Show only unprotected photos" + ALT}
          onClick={(e) => p.onFilterButton({ kind: "unprotected" }, e)}
        >
          <UnlockIcon /> {p.counts.unprotected}
        </button>
        {hooks.SentView && <hooks.SentView {...p.sentView} />}
        {p.folder && hooks.FocusCheck && <hooks.FocusCheck folder={p.folder} {...p.focusCheck} />}
        {p.folder && hooks.MemoRunner && <hooks.MemoRunner folder={p.folder} />}
      </div>
      <div className="browse-toolbar-row">
        {[0, 1, 2, 3, 4, 5].map((r) => {
          const on = p.filters.ratingFilters.has(r);
          return (
            <button
              key={r}
              type="button"
              data-rating-filter={r}
              aria-pressed={on}
              title={(r === 0 ? "Unrated" : `${r} stars`) + ALT}
              onPointerDown={(e) => {
                if (e.altKey) return;
                paint.current = !on;
              }}
              onPointerEnter={() => {
                if (paint.current !== null && on !== paint.current)
                  p.onPaintRating(r, paint.current);
              }}
              onClick={(e) => p.onFilterButton({ kind: "rating", value: r }, e)}
            >
              {r === 0 ? "0" : "★".repeat(r)}
            </button>
          );
        })}
        {[...COLOR_LABELS, { name: "none", display: "None", color: "transparent" }].map((l) => {
          const on = p.filters.colorFilters.has(l.name);
          return (
            <button
              key={l.name}
              type="button"
              className="browse-color-dot"
              data-color-filter={l.name}
              aria-pressed={on}
              title={l.display + ALT}
              style={{ background: l.color }}
              onPointerDown={(e) => {
                if (e.altKey) return;
                paint.current = !on;
              }}
              onPointerEnter={() => {
                if (paint.current !== null && on !== paint.current)
                  p.onPaintColor(l.name, paint.current);
              }}
              onClick={(e) => p.onFilterButton({ kind: "color", value: l.name }, e)}
            />
          );
        })}
        {p.narrowed ? (
          <button type="button" data-role="showing" title="Clear every filter and the Find bar (F1)" onClick={p.onClearAll}>
            Showing {p.shown} of {p.total}
          </button>
        ) : (
          <span data-role="showing">All {p.total} showing</span>
        )}
        <button type="button" onClick={p.onArrows}>
          Arrows: {p.arrows}
        </button>
        {p.folder && (
          <button type="button" title="Find in this folder (Ctrl+Alt+F)" onClick={p.onFind}>
            Find
          </button>
        )}
      </div>
      <div className="browse-toolbar-row">
        <button type="button" onClick={p.onDetail}>
          {p.detail ? "Detail" : "Compact"}
        </button>
        <label>
          Columns
          <select value={p.columns} onChange={(e) => p.onColumns(Number(e.target.value))}>
            {[2, 3, 4, 5, 6].map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </label>
        {p.cropsShown && (
          <button
            type="button"
            data-role="cropped"
            aria-pressed={p.showCropped}
            title={
              p.showCropped
                ? "Cards show the saved crops — click for the full frames"
                : "Cards show the full frames — click to show the saved crops"
            }
            onClick={p.onShowCropped}
          >
            {p.showCropped ? "Cropped" : "Original"}
          </button>
        )}
        <label>
          Sort:
          <select value={p.sortKey} onChange={(e) => p.onSort(e.target.value as SortKey)}>
            {SORTS.map(([k, label]) => (
              <option key={k} value={k}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={p.onSortDir}>
          {p.sortDir === "asc" ? "↑" : "↓"}
        </button>
      </div>
    </div>
  );
}
