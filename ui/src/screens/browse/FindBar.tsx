// "Find in this folder…": narrows the grid to the files whose name matches.
import { useEffect, useRef, useState } from "react";
import { storageGetJson, storageSet } from "../../core/storage";
import type { ScannedFile } from "../../photos/scannedFile";
import type { FindSeed } from "../../findReplace/FindReplaceDialog";
import { FIND_FIELDS, FILENAME_FIELD, findAndReplace } from "../../findReplace/findReplace";
import { readFieldValues, type ValuesByPath } from "../../findReplace/findReplaceRun";
import { invoke } from "../../core/bridge";
import { splitName } from "../../photos/scannedFile";

const PREFS = "vyn-local.browse.findBarPrefs";

interface Prefs {
  scopeIds: string[];
  caseSensitive: boolean;
  wholeWords: boolean;
}

function readPrefs(): Prefs {
  const v = storageGetJson<Partial<Prefs>>(PREFS);
  return {
    scopeIds: Array.isArray(v?.scopeIds) ? v!.scopeIds.filter((x) => typeof x === "string") : ["filename"],
    caseSensitive: v?.caseSensitive === true,
    wholeWords: v?.wholeWords === true,
  };
}

export function FindBar({
  files,
  onMatches,
  onReplace,
  onClose,
}: {
  files: ScannedFile[];
  onMatches: (m: ReadonlySet<string> | null) => void;
  onReplace: (seed: FindSeed) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState("");
  const [prefs, setPrefs] = useState(readPrefs);
  const [count, setCount] = useState<number | null>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Values read once per list and field set.
  const valuesRef = useRef<{ key: string; values: Promise<ValuesByPath> } | null>(null);
  const scope = FIND_FIELDS.filter((f) => prefs.scopeIds.includes(f.id));
  const tagged = scope.filter((f) => f.tag !== null);

  useEffect(() => storageSet(PREFS, JSON.stringify(prefs)), [prefs]);

  useEffect(() => {
    let live = true;
    const id = setTimeout(async () => {
      if (text === "") {
        onMatches(null);
        setCount(null);
        return;
      }
      // File names match as in Find & replace: the stem, literally.
      const opts = { find: text, caseSensitive: prefs.caseSensitive, wholeWords: prefs.wholeWords };
      const hit = new Set<string>();
      if (prefs.scopeIds.includes(FILENAME_FIELD))
        for (const f of files)
          if (findAndReplace(splitName(f.file_name).stem, "", opts).matched) hit.add(f.file_path);
      if (tagged.length > 0) {
        const key = files.map((f) => f.file_path).join("\n") + "\u0000" + tagged.map((f) => f.tag).join(",");
        if (valuesRef.current?.key !== key) {
          setReading(true);
          valuesRef.current = {
            key,
            values: readFieldValues(
              invoke,
              files.map((f) => f.file_path),
              tagged.map((f) => f.tag!),
              () => false,
            ),
          };
        }
        try {
          const values = await valuesRef.current.values;
          for (const f of files) {
            const v = values.get(f.file_path) ?? {};
            if (tagged.some((t) => findAndReplace(v[t.tag!] ?? "", "", opts, t.list).matched))
              hit.add(f.file_path);
          }
          setError(null);
        } catch (e) {
          valuesRef.current = null;
          setError(`Find failed: ${String(e)}`);
        } finally {
          if (live) setReading(false);
        }
      }
      if (!live) return;
      onMatches(hit);
      setCount(hit.size);
    }, tagged.length > 0 ? 600 : 250);
    return () => {
      live = false;
      clearTimeout(id);
    };
  }, [text, prefs, files, onMatches]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className="browse-find-bar" role="search">
      <input
        type="search"
        autoFocus
        placeholder="Find in this folder…"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <label>
        <input
          type="checkbox"
          checked={prefs.wholeWords}
          onChange={(e) => setPrefs((p) => ({ ...p, wholeWords: e.target.checked }))}
        />
        Whole words
      </label>
      <label>
        <input
          type="checkbox"
          checked={prefs.caseSensitive}
          onChange={(e) => setPrefs((p) => ({ ...p, caseSensitive: e.target.checked }))}
        />
        Match case
      </label>
      <select
        multiple
        aria-label="Fields"
        value={prefs.scopeIds}
        onChange={(e) =>
          setPrefs((p) => ({ ...p, scopeIds: [...e.target.selectedOptions].map((o) => o.value) }))
        }
      >
        {FIND_FIELDS.map((f) => (
          <option key={f.id} value={f.id}>
            {f.label}
          </option>
        ))}
      </select>
      {reading && <span className="vyn-muted">reading metadata…</span>}
      {error && <span className="vyn-error">{error}</span>}
      {count !== null && (
        <span data-role="find-count">
          {count} of {files.length} files
        </span>
      )}
      <button
        type="button"
        onClick={() => onReplace({ find: text, caseSensitive: prefs.caseSensitive, wholeWords: prefs.wholeWords })}
      >
        Replace…
      </button>
      <button type="button" title="Close (Esc)" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
