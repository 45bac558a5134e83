// "Find in this folder…": narrows the grid to the files whose name matches.
import { useEffect, useState } from "react";
import { storageGetJson, storageSet } from "../../core/storage";
import type { ScannedFile } from "../../photos/scannedFile";
import type { FindSeed } from "../../findReplace/FindReplaceDialog";
import { findAndReplace } from "../../findReplace/findReplace";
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

  useEffect(() => storageSet(PREFS, JSON.stringify(prefs)), [prefs]);

  useEffect(() => {
    const id = setTimeout(() => {
      if (text === "") {
        onMatches(null);
        setCount(null);
        return;
      }
      // File names match as in Find & replace: the stem, literally.
      const opts = { find: text, caseSensitive: prefs.caseSensitive, wholeWords: prefs.wholeWords };
      const set = new Set(
        files
          .filter((f) => findAndReplace(splitName(f.file_name).stem, "", opts).matched)
          .map((f) => f.file_path),
      );
      onMatches(set);
      setCount(set.size);
    }, 250);
    return () => clearTimeout(id);
  }, [text, prefs, files, onMatches]);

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
