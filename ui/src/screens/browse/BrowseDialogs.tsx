// The dialogs the browse screen opens, one at a time.
import { useEffect, useState } from "react";
import { Modal } from "../../services/modal/Modal";
import { FindReplaceDialog, type FindSeed } from "../../findReplace/FindReplaceDialog";
import type { ScannedFile } from "../../photos/scannedFile";
import { RenameDialog } from "../../rename/RenameDialog";
import { browseHooks, LATER, readSavedEdits, type DeliverySet } from "./browseHooks";
import type { Rating } from "./ordering";
import type { PairsChoice } from "./operations";
import type { Card } from "./pairs";
import { SaveAsDialog } from "./SaveAsDialog";
import { TagPeopleDialog } from "./TagPeopleDialog";
import { TransferFlow } from "./TransferFlow";
import { TrashConfirmDialog } from "./TrashConfirmDialog";

export type BrowseDialog =
  | { kind: "trash"; photoCount: number; paths: string[]; protectedPaths: string[]; skip: boolean }
  | { kind: "transfer"; mode: "copy" | "move"; cards: Card[] }
  | { kind: "save-as"; files: string[] }
  | { kind: "ftp" | "zip" | "cloud"; set: DeliverySet }
  | { kind: "tag-people"; cards: Card[] }
  | { kind: "rename"; photos: ScannedFile[] }
  | { kind: "csv-import"; paths: string[] }
  | { kind: "find-replace"; selection: ScannedFile[]; seed?: FindSeed }
  | { kind: "tagwise"; folder: string; representatives: string[]; shownCount: number; recursive: boolean };

function Later({ title, name, onClose }: { title: string; name: string; onClose: () => void }) {
  return (
    <Modal
      title={title}
      onClose={onClose}
      actions={
        <button type="button" onClick={onClose}>
          Close
        </button>
      }
    >
      <p className="vyn-muted" data-placeholder={name}>
        {LATER}
      </p>
    </Modal>
  );
}

function useSavedEdits(paths: string[]) {
  const [edits, setEdits] = useState<{ crops: Set<string>; adjustments: Set<string> }>({
    crops: new Set(),
    adjustments: new Set(),
  });
  useEffect(() => {
    if (paths.length === 0) return;
    let live = true;
    void readSavedEdits(paths).then((e) => live && setEdits(e), () => {});
    return () => {
      live = false;
    };
  }, [paths]);
  return edits;
}

export function BrowseDialogs({
  dialog,
  splitPairs,
  pairs,
  folder,
  onOpenFolder,
  onReload,
  onLeaving,
  listed,
  groupOf,
  ratings,
  onRenamed,
  onClose,
}: {
  dialog: BrowseDialog;
  splitPairs: boolean;
  pairs: PairsChoice;
  folder: string | null;
  onOpenFolder: (path: string) => void;
  onReload: () => void;
  onLeaving: (paths: string[]) => void;
  listed: ScannedFile[];
  groupOf: (path: string) => string[];
  ratings: ReadonlyMap<string, Rating>;
  onRenamed: (map: Map<string, string>) => void;
  onClose: () => void;
}) {
  const hooks = browseHooks();
  const editPaths =
    dialog.kind === "save-as"
      ? dialog.files
      : dialog.kind === "transfer"
        ? dialog.cards.flatMap((c) => c.group.files.map((f) => f.file_path))
        : dialog.kind === "zip"
          ? (dialog.set.byChoice?.both ?? dialog.set.files)
          : [];
  const [stablePaths] = useState(editPaths);
  const edits = useSavedEdits(stablePaths);
  switch (dialog.kind) {
    case "trash":
      return (
        <TrashConfirmDialog
          photoCount={dialog.photoCount}
          paths={dialog.paths}
          protectedPaths={dialog.protectedPaths}
          skipConfirmation={dialog.skip}
          onLeaving={onLeaving}
          onDone={() => onReload()}
          onClose={onClose}
        />
      );
    case "transfer":
      return (
        <TransferFlow
          mode={dialog.mode}
          cards={dialog.cards}
          splitPairs={splitPairs}
          pairs={pairs}
          cropped={edits.crops}
          currentFolder={folder}
          onOpenFolder={onOpenFolder}
          onReload={onReload}
          onClose={onClose}
        />
      );
    case "save-as":
      return (
        <SaveAsDialog files={dialog.files} cropped={edits.crops} adjusted={edits.adjustments} onClose={onClose} />
      );
    case "tag-people":
      return (
        <TagPeopleDialog paths={dialog.cards.map((c) => c.group.representative.file_path)} onClose={onClose} />
      );
    case "ftp":
      return hooks.FtpSendDialog ? (
        <hooks.FtpSendDialog set={dialog.set} onClose={onClose} />
      ) : (
        <Later title="Send to FTP" name="FtpSendDialog" onClose={onClose} />
      );
    case "zip":
      return hooks.ZipExportDialog ? (
        <hooks.ZipExportDialog
          set={dialog.set}
          folder={folder}
          edited={new Set([...edits.crops, ...edits.adjustments])}
          onClose={onClose}
        />
      ) : (
        <Later title="Export ZIP" name="ZipExportDialog" onClose={onClose} />
      );
    case "cloud":
      return hooks.CloudSendDialog ? (
        <hooks.CloudSendDialog set={dialog.set} onClose={onClose} />
      ) : (
        <Later title="Send to Cloud" name="CloudSendDialog" onClose={onClose} />
      );
    case "rename":
      return hooks.RenameDialog ? (
        <hooks.RenameDialog paths={dialog.photos.map((p) => p.file_path)} onClose={onClose} />
      ) : (
        <RenameDialog
          photos={dialog.photos}
          ratings={ratings}
          onClose={onClose}
          onDone={(map) => {
            onRenamed(map);
            onClose();
          }}
        />
      );
    case "csv-import":
      return hooks.CsvImportDialog ? (
        <hooks.CsvImportDialog paths={dialog.paths} onClose={onClose} />
      ) : (
        <Later title="Import metadata from CSV/TSV" name="CsvImportDialog" onClose={onClose} />
      );
    case "find-replace":
      return (
        <FindReplaceDialog
          selection={dialog.selection}
          folder={listed}
          expandPaths={(paths) => [...new Set(paths.flatMap(groupOf))]}
          seed={dialog.seed}
          onClose={onClose}
          onDone={() => {
            onReload();
            onClose();
          }}
        />
      );
    case "tagwise":
      return hooks.TagwisePanel ? (
        <hooks.TagwisePanel
          folder={dialog.folder}
          representatives={dialog.representatives}
          shownCount={dialog.shownCount}
          recursive={dialog.recursive}
          onClose={onClose}
        />
      ) : (
        <aside className="browse-tagwise-placeholder" data-placeholder="TagwisePanel">
          <h4>Tagwise</h4>
          <p className="vyn-muted">{LATER}</p>
          <button type="button" onClick={onClose}>
            Close Tagwise
          </button>
        </aside>
      );
  }
}
