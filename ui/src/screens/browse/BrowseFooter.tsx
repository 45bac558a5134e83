// Under the grid: what an empty grid says instead, and the selection footer.
import { bytesOfCards, footerSize, shortFolder } from "./operations";
import type { gridState } from "./ordering";
import type { Card } from "./pairs";

export function GridStateLine({
  state,
  folder,
  searchName,
  progress,
  total,
  found,
  onShowAll,
}: {
  state: Exclude<ReturnType<typeof gridState>, "grid">;
  folder: string | null;
  searchName: string | null;
  progress: { done: number; total: number } | null;
  total: number;
  found: boolean;
  onShowAll: () => void;
}) {
  return (
    <div className="browse-state" data-state={state}>
      {state === "empty" &&
        (folder
          ? "No supported images in this folder."
          : searchName !== null
            ? searchName
              ? "No matches for this query."
              : "Type a name in the sidebar to search."
            : "Pick a folder from the navigator on the left to browse its photos.")}
      {(state === "loading" || state === "blank") &&
        "Loading photos…" +
          (progress
            ? progress.total > 0
              ? ` ${progress.done.toLocaleString("en-US")} of ${progress.total.toLocaleString("en-US")} files`
              : ` ${progress.done.toLocaleString("en-US")} files found`
            : "")}
      {state === "filtered" && (
        <>
          {`This folder has ${total} photo${total === 1 ? "" : "s"} — `}
          {found
            ? "none match the current Find or filters."
            : "the active filters are hiding all of them."}{" "}
          <button type="button" onClick={onShowAll}>
            Clear filters — show all {total}
          </button>
        </>
      )}
    </div>
  );
}

export function BrowseFooter({
  cards,
  selectedCards,
  selectedCount,
  allCount,
  narrowed,
  splitPairs,
  folder,
  homeDir,
  onClear,
  onSelectAll,
}: {
  cards: Card[];
  selectedCards: Card[];
  selectedCount: number;
  allCount: number;
  narrowed: boolean;
  splitPairs: boolean;
  folder: string | null;
  homeDir: string | null;
  onClear: () => void;
  onSelectAll: () => void;
}) {
  return (
    <footer className="browse-footer">
      <span data-role="selected-count">
        Selected {selectedCount} of {cards.length}
        {narrowed ? ` (${allCount} total)` : ""}
      </span>
      <span>
        {" "}
        · {footerSize(bytesOfCards(cards, splitPairs))} visible /{" "}
        {footerSize(bytesOfCards(selectedCards, splitPairs))} selected
      </span>
      <button type="button" onClick={onClear}>
        Clear
      </button>
      <button type="button" onClick={onSelectAll}>
        Select all visible
      </button>
      {folder && (
        <span className="browse-footer-path" title={folder}>
          {shortFolder(folder, homeDir)}
        </span>
      )}
    </footer>
  );
}
