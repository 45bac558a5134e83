// The grid's right-click menu over its targets.
import { useEffect, useState } from "react";
import { COLOR_LABELS, protectValue } from "./operations";
import type { Rating } from "./ordering";
import type { Card } from "./pairs";
import { restoreLabel } from "../../rename/inlineRename";
import { browseHooks, readSavedEdits } from "./browseHooks";
import { editClipboard, pasteMenuLabel } from "../../edit/adjustValues";
import { useMenuDismiss } from "./useMenuDismiss";

export type CardMenuAction =
  | { kind: "preview" }
  | { kind: "rate"; rating: number }
  | { kind: "color"; label: string | null }
  | { kind: "protect" }
  | { kind: "rotate"; turn: "left" | "right" | "half" }
  | { kind: "rename" }
  | { kind: "restore-name" }
  | { kind: "move" }
  | { kind: "copy" }
  | { kind: "save-as" }
  | { kind: "cloud" }
  | { kind: "reset-crop" }
  | { kind: "paste-edits" }
  | { kind: "reset-edits" }
  | { kind: "tag-people" }
  | { kind: "edit-metadata" }
  | { kind: "capture-time" }
  | { kind: "find-replace" }
  | { kind: "csv-import" }
  | { kind: "reveal" }
  | { kind: "trash" };

export function CardMenu({
  x,
  y,
  targets,
  ratings,
  onAction,
  onClose,
}: {
  x: number;
  y: number;
  targets: Card[];
  ratings: ReadonlyMap<string, Rating>;
  onAction: (a: CardMenuAction) => void;
  onClose: () => void;
}) {
  useMenuDismiss(onClose);
  const hooks = browseHooks();
  const n = targets.length;
  const [edits, setEdits] = useState({ crop: false, adjust: false, adjusted: 0 });
  useEffect(() => {
    let live = true;
    void readSavedEdits(targets.map((c) => c.file.file_path)).then(
      (e) =>
        live &&
        setEdits({ crop: e.crops.size > 0, adjust: e.adjustments.size > 0, adjusted: e.adjustments.size }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [targets]);
  const many = n > 1;
  const one = n === 1 ? ratings.get(targets[0].file.file_path) : undefined;
  const act = (a: CardMenuAction) => () => {
    onAction(a);
    onClose();
  };
  const item = (label: string, a: CardMenuAction, opts: { disabled?: boolean; hint?: string } = {}) => (
    <button
      type="button"
      role="menuitem"
      disabled={opts.disabled}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={act(a)}
    >
      {label}
      {opts.hint && <kbd>{opts.hint}</kbd>}
    </button>
  );
  return (
    <div
      className="browse-card-menu"
      role="menu"
      style={{ left: x, top: y }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      {item("Preview", { kind: "preview" })}
      <div className="menu-row" aria-label="Rate">
        Rate
        {[0, 1, 2, 3, 4, 5].map((r) => (
          <button
            key={r}
            type="button"
            aria-pressed={one?.rating === r}
            title={r === 0 ? "Clear rating" : `Rating ${r}`}
            onClick={act({ kind: "rate", rating: r })}
          >
            {r}
          </button>
        ))}
      </div>
      <div className="menu-row" aria-label="Color label">
        Color label
        {COLOR_LABELS.map((l) => (
          <button
            key={l.name}
            type="button"
            className="browse-color-dot"
            title={l.display}
            style={{ background: l.color }}
            onClick={act({ kind: "color", label: l.name })}
          />
        ))}
        <button type="button" title="Clear color label" onClick={act({ kind: "color", label: null })}>
          None
        </button>
      </div>
      {item(protectValue(targets) === "Yes" ? "Protect" : "Unprotect", { kind: "protect" }, { hint: "T" })}
      {item(many ? `Rotate ${n} photos left` : "Rotate left", { kind: "rotate", turn: "left" }, { hint: "[", disabled: !hooks.rotate })}
      {item(many ? `Rotate ${n} photos right` : "Rotate right", { kind: "rotate", turn: "right" }, { hint: "]", disabled: !hooks.rotate })}
      {item(many ? `Rotate ${n} photos 180°` : "Rotate 180°", { kind: "rotate", turn: "half" }, { disabled: !hooks.rotate })}
      {item(many ? `Rename ${n} photos…` : "Rename…", { kind: "rename" })}
      {item(restoreLabel(n), { kind: "restore-name" })}
      {item(many ? `Move ${n} photos to folder…` : "Move to folder…", { kind: "move" }, { hint: "Ctrl+M" })}
      {item(many ? `Copy ${n} photos to folder…` : "Copy to folder…", { kind: "copy" }, { hint: "Ctrl+C" })}
      {item(many ? `Save ${n} photos as…` : "Save As…", { kind: "save-as" }, { hint: "Ctrl+Shift+S" })}
      {item("Send to Cloud…", { kind: "cloud" }, { hint: "Ctrl+Alt+U", disabled: !hooks.CloudSendDialog })}
      {edits.crop && item(many ? "Reset crop on selection" : "Reset crop", { kind: "reset-crop" })}
      {hooks.pasteEdits &&
        editClipboard() &&
        item(pasteMenuLabel(n, edits.adjusted), { kind: "paste-edits" })}
      {edits.adjust && item(many ? "Reset edits on selection" : "Reset edits", { kind: "reset-edits" })}
      {item("Tag people… (Ctrl+T)", { kind: "tag-people" })}
      {item("Edit metadata… (Ctrl+I)", { kind: "edit-metadata" })}
      {item("Adjust capture time…", { kind: "capture-time" })}
      {item("Find & replace in metadata…", { kind: "find-replace" })}
      {item("Import metadata from CSV/TSV…", { kind: "csv-import" }, { disabled: !hooks.CsvImportDialog })}
      {item("Reveal in File Manager", { kind: "reveal" }, { disabled: many })}
      {item(many ? `Move ${n} to Trash` : "Move to Trash", { kind: "trash" })}
    </div>
  );
}
