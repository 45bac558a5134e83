// The dialog's Naming section: the sub-folder and rename patterns, their
// sequence numbers, and the planned names with what clashes.
import type { Dispatch, RefObject, SetStateAction } from "react";
import { duplicateCount, duplicateWarning, SEQ_MODE_LABELS, type SeqMode } from "../../ingest/names";
import { conflictText } from "../../ingest/reingest";
import { addSequence, hasSequence, hasToken, removeSequence } from "../../naming/pattern";
import { insertIntoField, TokenPanel } from "../../naming/TokenPanel";

export interface FolderPreviewState {
  sources: number;
  listing: boolean;
  captures: number;
  readingMeta: boolean;
  firstSubfolder: string | undefined;
  dest: string;
}

function folderPreview(folderPattern: string, s: FolderPreviewState): string {
  if (!folderPattern.trim()) return "Enter a pattern, or choose “Into folder above”";
  if (s.sources === 0) return "Pick a source to preview the folder name";
  if (s.listing || s.captures === 0) return "Reading the card — the folder name shows once there's a photo to name it from";
  if (s.readingMeta) return "Reading metadata — the folder name shows once the photo values are in";
  if (!s.firstSubfolder) return "This pattern renders empty for these photos — nothing to name the folder";
  return `→ ${s.dest || "<destination>"}/${s.firstSubfolder}`;
}

export function IngestNaming({
  owner,
  subfolderOn,
  setSubfolderOn,
  folderField,
  folderPattern,
  setFolderPattern,
  preview,
  renameOn,
  setRenameOn,
  renameField,
  renamePattern,
  setRenamePattern,
  lastField,
  setLastField,
  seqDigits,
  setSeqDigits,
  start0,
  setSeqStart,
  seqMode,
  setSeqMode,
  names,
  taken,
  hinted,
  skipping,
}: {
  owner: string;
  subfolderOn: boolean;
  setSubfolderOn: (on: boolean) => void;
  folderField: RefObject<HTMLInputElement | null>;
  folderPattern: string;
  setFolderPattern: Dispatch<SetStateAction<string>>;
  preview: FolderPreviewState;
  renameOn: boolean;
  setRenameOn: (on: boolean) => void;
  renameField: RefObject<HTMLInputElement | null>;
  renamePattern: string;
  setRenamePattern: Dispatch<SetStateAction<string>>;
  lastField: "rename" | "folder";
  setLastField: (field: "rename" | "folder") => void;
  seqDigits: number;
  setSeqDigits: (n: number) => void;
  start0: number;
  setSeqStart: Dispatch<SetStateAction<number>>;
  seqMode: SeqMode;
  setSeqMode: (mode: SeqMode) => void;
  names: string[];
  taken: number | null;
  hinted: boolean;
  skipping: boolean;
}) {
  const dupes = duplicateCount(names);
  return (
    <section className="ingest-naming" aria-label="Naming">
      <div className="ingest-row">
        <label>
          <input type="radio" name={`${owner}-folders`} checked={!subfolderOn} onChange={() => setSubfolderOn(false)} /> Into folder above
        </label>
        <label>
          <input type="radio" name={`${owner}-folders`} checked={subfolderOn} onChange={() => setSubfolderOn(true)} /> Create sub-folder from
          pattern
        </label>
      </div>
      {subfolderOn && (
        <label className="vyn-field">
          Sub-folder pattern
          <input
            ref={folderField}
            value={folderPattern}
            placeholder="{date} Ingest"
            onFocus={() => setLastField("folder")}
            onChange={(e) => setFolderPattern(e.target.value)}
          />
          <span className="vyn-muted ingest-folder-preview">{folderPreview(folderPattern, preview)}</span>
        </label>
      )}
      <label>
        <input type="checkbox" checked={renameOn} onChange={(e) => setRenameOn(e.target.checked)} /> Rename files on ingest
      </label>
      <label className="vyn-field">
        Rename pattern
        <input
          ref={renameField}
          value={renamePattern}
          placeholder="{date}_{name}_{seq}"
          disabled={!renameOn}
          onFocus={() => setLastField("rename")}
          onChange={(e) => setRenamePattern(e.target.value)}
        />
      </label>
      {renameOn && !hasToken(renamePattern) ? (
        <>
          <p className="ingest-warning">Needs at least one {"{token}"} — a fixed name would give every photo the same filename</p>
          <p className="ingest-warning">Pattern needs at least one token (e.g. {"{seq}"}) or every file would get the same name.</p>
        </>
      ) : (
        <p className="vyn-muted">
          {renameOn
            ? "{seq} uses the digits you set. {seq:N} overrides that for one token. Use / to nest subfolders."
            : "Files keep their original names."}
        </p>
      )}
      <label>
        <input
          type="checkbox"
          checked={hasSequence(renamePattern)}
          disabled={!renameOn}
          onChange={(e) => setRenamePattern((p) => (e.target.checked ? addSequence(p) : removeSequence(p)))}
        />{" "}
        Sequence
      </label>
      {(hasSequence(renamePattern) || hasSequence(folderPattern)) && (
        <div className="ingest-row">
          <label>
            Seq digits{" "}
            <input
              type="number"
              min={1}
              max={6}
              value={seqDigits}
              onChange={(e) => {
                const n = Math.trunc(Number(e.target.value));
                setSeqDigits(Number.isFinite(n) && n >= 1 ? Math.min(6, n) : 1);
              }}
            />
          </label>
          <label title={seqMode === "folder" ? "Automatic — continues from the destination folder's last number" : undefined}>
            Start at{" "}
            <input
              value={String(start0).padStart(seqDigits, "0")}
              disabled={seqMode === "folder"}
              onChange={(e) => setSeqStart(Number(e.target.value.replace(/\D/g, "") || "0"))}
              onKeyDown={(e) => {
                if (e.key === "ArrowUp") (e.preventDefault(), setSeqStart((n) => n + 1));
                if (e.key === "ArrowDown") (e.preventDefault(), setSeqStart((n) => Math.max(0, n - 1)));
              }}
            />
          </label>
          <label>
            Numbering{" "}
            <select value={seqMode} onChange={(e) => setSeqMode(e.target.value as SeqMode)}>
              {(Object.keys(SEQ_MODE_LABELS) as SeqMode[]).map((m) => (
                <option key={m} value={m}>
                  {SEQ_MODE_LABELS[m]}
                </option>
              ))}
            </select>
          </label>
          <p className="vyn-muted">
            Start at N each time, keep one counter across ingests, or keep a counter per destination folder. A new folder starts at 1, and
            adding to the same folder continues where it ended.
          </p>
        </div>
      )}
      {names.length > 0 && (
        <ol className="ingest-planned" aria-label="Planned names">
          {names.slice(0, 8).map((n, i) => (
            <li key={i}>{n}</li>
          ))}
          {names.length > 8 && <li className="vyn-muted">…</li>}
        </ol>
      )}
      {dupes > 0 && <p className="ingest-warning">{duplicateWarning(dupes)}</p>}
      {taken !== null && taken > 0 && !hinted && <p className="ingest-taken">{conflictText(taken, names.length, skipping)}</p>}
      <TokenPanel
        target={subfolderOn && lastField === "folder" ? "folder pattern" : "rename pattern"}
        onInsert={(text) =>
          subfolderOn && lastField === "folder"
            ? insertIntoField(folderField.current, folderPattern, text, setFolderPattern)
            : insertIntoField(renameField.current, renamePattern, text, setRenamePattern)
        }
      />
    </section>
  );
}
