// "Find & replace in metadata": literal replacing in chosen fields of many
// photos, and in their file names.
import "../naming/naming.css";
import { useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../core/invoke";
import type { ScannedFile } from "../photos/scannedFile";
import { fileNameOf, splitName } from "../photos/scannedFile";
import { Modal } from "../services/modal/Modal";
import { useToast } from "../services/toast/ToastProvider";
import { errorText } from "../naming/renameResult";
import {
  FIND_FIELDS,
  FILENAME_FIELD,
  findAndReplace,
  loadFindReplaceState,
  saveFindReplaceState,
  type FindReplaceState,
} from "./findReplace";
import { readFieldValues, runFindReplace, type ValuesByPath } from "./findReplaceRun";

export interface FindSeed {
  find: string;
  wholeWords: boolean;
  caseSensitive: boolean;
}

const HELP =
  "Runs a literal replace (no wildcards) and writes back via ExifTool — RAW edits land in the .xmp sidecar, pairs stay in sync, and there's no undo. Filename replaces keep the extension and carry the sidecar, rating, and search-index entries along.";

export function gridColumns(width: number): number {
  return width >= 1600 ? 4 : width >= 1100 ? 3 : 2;
}

export function FindReplaceDialog(props: {
  selection: readonly ScannedFile[];
  folder: readonly ScannedFile[];
  expandPaths: (paths: string[]) => string[];
  seed?: FindSeed;
  onClose: () => void;
  onDone: () => void;
}) {
  const { showToast } = useToast();
  const [state, setState] = useState<FindReplaceState>(() => {
    const loaded = loadFindReplaceState();
    const seed = props.seed;
    return seed && seed.find.trim() !== "" ? { ...loaded, ...seed } : loaded;
  });
  const [values, setValues] = useState<ValuesByPath | null>(null);
  const [running, setRunning] = useState(false);
  const [status, setStatus] = useState("");
  const stopRef = useRef(false);

  useEffect(() => saveFindReplaceState(state), [state]);

  const inSelection = props.selection.length > 0;
  const photos = inSelection ? props.selection : props.folder;
  const scope = FIND_FIELDS.filter((f) => state.scopeIds.includes(f.id));
  const scopedTags = scope.filter((f) => f.tag !== null).map((f) => f.tag!);
  const findBlank = state.find.trim() === "";

  // Values do not depend on the find text, so typing only recounts.
  const readKey = `${photos.map((p) => p.file_path).join("\u0000")}\u0001${scopedTags.join("\u0000")}`;
  const wantCounts = photos.length > 0 && scopedTags.length > 0 && !findBlank;
  useEffect(() => {
    setValues(null);
    if (!wantCounts) return;
    let live = true;
    readFieldValues(
      invoke,
      photos.map((p) => p.file_path),
      scopedTags,
      () => !live,
    ).then(
      (v) => live && setValues(v),
      () => {},
    );
    return () => {
      live = false;
    };
    // photos and scopedTags are keyed by readKey.
  }, [readKey, wantCounts]);

  const counts = useMemo(() => {
    const per = new Map<string, number>();
    let any = 0;
    if (!wantCounts) return { per, any };
    const opts = state;
    for (const p of photos) {
      let hit = false;
      for (const f of scope) {
        const text =
          f.id === FILENAME_FIELD
            ? splitName(fileNameOf(p.file_path)).stem
            : f.tag !== null && values
              ? (values.get(p.file_path)?.[f.tag] ?? "")
              : null;
        if (text === null) continue;
        if (findAndReplace(text, "", opts, f.list).matched) {
          per.set(f.id, (per.get(f.id) ?? 0) + 1);
          hit = true;
        }
      }
      if (hit) any++;
    }
    return { per, any };
  }, [photos, scope, values, state, wantCounts]);

  const counted = wantCounts && values !== null;
  const canRun = photos.length > 0 && state.find !== "" && scope.length > 0 && !running;

  const update = (patch: Partial<FindReplaceState>) => setState((s) => ({ ...s, ...patch }));
  const toggle = (id: string, on: boolean) =>
    update({
      scopeIds: on ? [...state.scopeIds, id] : state.scopeIds.filter((x) => x !== id),
    });

  const run = async () => {
    if (!canRun) return;
    stopRef.current = false;
    setRunning(true);
    try {
      const outcome = await runFindReplace({
        invoke,
        paths: photos.map((p) => p.file_path),
        fields: scope,
        options: state,
        replace: state.replace,
        expandPaths: props.expandPaths,
        stopped: () => stopRef.current,
        onStatus: setStatus,
        notify: showToast,
      });
      props.onDone();
      if (!outcome.stopped) props.onClose();
    } catch (err) {
      showToast(`Find & replace failed: ${errorText(err)}`, "error");
    } finally {
      setRunning(false);
      setStatus("");
    }
  };

  const scopeLabel = inSelection
    ? `Selection (${props.selection.length})`
    : `Entire gallery (${props.folder.length})`;
  const columns = gridColumns(window.innerWidth);

  return (
    <Modal
      title="Find & replace in metadata"
      className="vyn-find-replace"
      onClose={() => {
        if (!running) props.onClose();
      }}
      dirty={!findBlank || state.replace !== ""}
      onEnter={() => void run()}
      actions={
        <>
          {running ? (
            <button type="button" onClick={() => (stopRef.current = true)}>
              Stop
            </button>
          ) : (
            <button type="button" onClick={props.onClose}>
              Cancel
            </button>
          )}
          <button
            type="button"
            className="vyn-primary"
            disabled={!canRun}
            onClick={() => void run()}
          >
            {counts.any > 0 ? `Replace (${counts.any})` : "Replace"}
          </button>
        </>
      }
    >
      <p className="vyn-muted">{scopeLabel}</p>
      <label>
        Find
        <input autoFocus value={state.find} onChange={(e) => update({ find: e.target.value })} />
      </label>
      <label>
        Replace with
        <input value={state.replace} onChange={(e) => update({ replace: e.target.value })} />
      </label>
      <div className="vyn-row">
        <label>
          <input
            type="checkbox"
            checked={state.caseSensitive}
            onChange={(e) => update({ caseSensitive: e.target.checked })}
          />
          Case sensitive
        </label>
        <label>
          <input
            type="checkbox"
            checked={state.wholeWords}
            onChange={(e) => update({ wholeWords: e.target.checked })}
          />
          Whole words
        </label>
      </div>
      <div
        className="naming-fields"
        role="group"
        aria-label="Fields"
        style={{ display: "grid", gridTemplateColumns: `repeat(${columns}, 1fr)` }}
      >
        {FIND_FIELDS.map((f) => {
          const n = counts.per.get(f.id);
          return (
            <label key={f.id}>
              <input
                type="checkbox"
                checked={state.scopeIds.includes(f.id)}
                onChange={(e) => toggle(f.id, e.target.checked)}
              />
              {f.label}
              {f.exif && <span className="naming-badge">EXIF</span>}
              {n !== undefined && <span className="naming-count"> {n}</span>}
            </label>
          );
        })}
      </div>
      {status && <p role="status">{status}</p>}
      <p className="vyn-muted">
        {state.find !== "" && counted && counts.any === 0
          ? `No matches for "${state.find}" in the scoped fields.`
          : HELP}
      </p>
    </Modal>
  );
}
