// The dialog's Sources section: mounted cards and chosen folders to pick
// from, and the choices of what to take from them.
import type { Dispatch, SetStateAction } from "react";
import { sizeText } from "../../ingest/diskCheck";
import { countsText, type FileKinds, type ListingCounts } from "../../ingest/listing";
import { saveCustomFolders, type IngestOptions } from "../../ingest/options";
import type { MountedDrive } from "../../ingest/registry";

const FOCUS_TITLE =
  "After the copy finishes, score this ingest for blur and out-of-focus faces — BLUR and SOFT flags stream into Browse, protected photos first. " +
  "It only checks focus and never names anyone; naming is Tagwise. Stop it any time from Check focus in Browse. Saved with the profile; the copy itself is never slowed.";
const SKIP_TITLE =
  "Checked: frames this computer has already ingested are skipped, whatever the destination was — as long as the copy is still there, or its drive is unplugged. " +
  "A copy you deleted comes back. Unchecked: copy all; duplicates get an A/B/C name suffix after you confirm.";

export type SetOption = <K extends keyof IngestOptions>(key: K, value: IngestOptions[K]) => void;

export function IngestSources({
  owner,
  mounts,
  customFolders,
  setCustomFolders,
  selected,
  selectable,
  setSelected,
  heldElsewhere,
  scanningDrives,
  onRefresh,
  onChooseFolders,
  options,
  option,
  focusShown,
  setFocusCheck,
  listing,
  fileCount,
  counts,
}: {
  owner: string;
  mounts: MountedDrive[];
  customFolders: string[];
  setCustomFolders: Dispatch<SetStateAction<string[]>>;
  selected: string[];
  selectable: string[];
  setSelected: (update: (list: string[]) => string[]) => void;
  heldElsewhere: (path: string) => boolean;
  scanningDrives: boolean;
  onRefresh: () => void;
  onChooseFolders: () => void;
  options: IngestOptions;
  option: SetOption;
  focusShown: boolean | null;
  setFocusCheck: (on: boolean) => void;
  listing: boolean;
  fileCount: number;
  counts: ListingCounts;
}) {
  const rows: { path: string; name: string; card: boolean; size: number | null; custom: boolean }[] = [
    ...mounts.map((m) => ({ path: m.path, name: m.name, card: !!m.is_camera, size: m.total_bytes, custom: false })),
    ...customFolders.map((p) => ({ path: p, name: p, card: false, size: null, custom: true })),
  ];
  for (const p of selected) if (!rows.some((r) => r.path === p)) rows.push({ path: p, name: p, card: false, size: null, custom: false });

  return (
    <section className="ingest-sources" aria-label="Sources">
      <div className="ingest-row">
        <strong>Source</strong>
        <button type="button" title="Rescan mounted drives and cards" onClick={onRefresh} disabled={scanningDrives}>
          {scanningDrives ? "Scanning…" : "Refresh"}
        </button>
        <button type="button" onClick={onChooseFolders}>
          Choose folder…
        </button>
      </div>
      <ul className="ingest-source-list">
        {rows.map((r) => {
          const held = heldElsewhere(r.path);
          const on = selectable.includes(r.path);
          const titleText = held
            ? `${r.path} is being ingested now. You can pick it again when that ingest finishes.`
            : `${r.path}${r.card ? " · camera card" : ""}${on ? " — click to deselect" : " — click to select"}`;
          return (
            <li key={r.path}>
              <button
                type="button"
                className={`ingest-source${on ? " ingest-source-on" : ""}`}
                aria-pressed={on}
                disabled={held}
                title={titleText}
                onClick={() => setSelected((list) => (list.includes(r.path) ? list.filter((p) => p !== r.path) : [...list, r.path]))}
              >
                {r.name}
                {r.card && <span className="ingest-badge">card</span>}
                {held && <span className="ingest-badge">Being ingested</span>}
                {r.size !== null && <span className="vyn-muted"> {sizeText(r.size)}</span>}
              </button>
              {r.custom && (
                <button
                  type="button"
                  title="Remove this folder from the source list"
                  aria-label="Remove this folder from the source list"
                  onClick={() => {
                    setCustomFolders((c) => {
                      const next = c.filter((p) => p !== r.path);
                      saveCustomFolders(next);
                      return next;
                    });
                    setSelected((list) => list.filter((p) => p !== r.path));
                  }}
                >
                  ×
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <div className="ingest-row">
        <label title="Pull photos from subfolders of the source too, not just the top level.">
          <input type="checkbox" checked={options.recursive} onChange={(e) => option("recursive", e.target.checked)} /> Subfolders
        </label>
        <span>Files:</span>
        {(
          [
            ["both", "Both", undefined],
            ["direct", "JPEG only", "JPEG, HEIC, TIFF, PNG and WebP only — RAW files stay on the card."],
            ["raw", "RAW only", "RAW files only — JPEGs stay on the card."],
          ] as [FileKinds, string, string | undefined][]
        ).map(([kind, label, tip]) => (
          <label key={kind} title={tip}>
            <input type="radio" name={`${owner}-kinds`} checked={options.fileKinds === kind} onChange={() => option("fileKinds", kind)} /> {label}
          </label>
        ))}
        {options.fileKinds !== "both" && (
          <span className="vyn-muted">· a separate run for the other type gets its own sequence numbers, so the pair will not share a name</span>
        )}
      </div>
      <label title={SKIP_TITLE}>
        <input type="checkbox" checked={options.incremental} onChange={(e) => option("incremental", e.target.checked)} /> Skip photos already
        ingested <span className="vyn-muted">· copy only frames you haven't brought in before, to any destination</span>
      </label>
      <label title="Copy and stamp the camera-protected frames (your in-camera selects) before everything else, so they appear in Browse first. Filenames and sequence numbers are unaffected — only the copy order changes.">
        <input type="checkbox" checked={options.protectedFirst} onChange={(e) => option("protectedFirst", e.target.checked)} /> Protected first{" "}
        <span className="vyn-muted">· in-camera selects copy + tag ahead of the rest</span>
      </label>
      <label title={FOCUS_TITLE}>
        <input
          type="checkbox"
          checked={focusShown === true}
          disabled={focusShown === null}
          onChange={(e) => setFocusCheck(e.target.checked)}
        />{" "}
        Focus check <span className="vyn-muted">· flag blur + soft faces after the copy</span>
      </label>
      {!listing && fileCount > 0 && <p className="ingest-counts">{countsText(counts)}</p>}
    </section>
  );
}
