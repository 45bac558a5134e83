// The search tab's panel: a name, an optional folder and capture dates, one
// search 150 ms after the last change, and what the index holds.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../core/bridge";
import { useToast } from "../../services/toast/ToastProvider";
import type { ScannedFile } from "../../photos/scannedFile";
import { createSearchRunner, type SearchQuery } from "./searchQuery";

interface IndexStatus {
  roots: {
    root_path: string;
    last_indexed_at: string | null;
    photo_count: number;
  }[];
  total_photos: number;
}

export async function pickFolder(title?: string): Promise<string | null> {
  const picked = await invoke<string | string[] | null>("plugin:dialog.open", {
    directory: true,
    multiple: false,
    ...(title ? { title } : {}),
  });
  if (Array.isArray(picked)) return picked.length === 1 ? picked[0] : null;
  return picked || null;
}

export function SearchPanel({
  tabId,
  query,
  onQuery,
  onResults,
  onClose,
}: {
  tabId: string;
  query: SearchQuery;
  onQuery: (q: SearchQuery) => void;
  onResults: (rows: ScannedFile[]) => void;
  onClose: () => void;
}) {
  const { showToast } = useToast();
  const [status, setStatus] = useState<IndexStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [indexing, setIndexing] = useState(false);
  const [message, setMessage] = useState("");
  const nameRef = useRef<HTMLInputElement>(null);
  const results = useRef(onResults);
  results.current = onResults;
  const toast = useRef(showToast);
  toast.current = showToast;
  const [runner] = useState(() =>
    createSearchRunner({
      invoke: (name, args) => invoke(name, args),
      onResults: (rows) => results.current(rows),
      onBusy: setBusy,
      onError: (text) => toast.current(text, "error"),
    }),
  );
  useEffect(() => () => runner.stop(), [runner]);

  const readStatus = () =>
    void invoke<IndexStatus>("index_status").then(setStatus, () => {});

  useEffect(() => {
    readStatus();
    nameRef.current?.focus();
    nameRef.current?.select();
  }, [tabId]);

  useEffect(() => runner.change(query), [runner, query]);

  const indexFolder = async () => {
    let path: string | null;
    try {
      path = await pickFolder();
    } catch (err) {
      showToast(`Pick failed: ${String(err)}`, "error");
      return;
    }
    if (!path) return;
    setIndexing(true);
    setMessage(`Indexing ${path}…`);
    try {
      const r = await invoke<{
        indexed: number;
        skipped_unchanged: number;
        failed: number;
      }>("index_folder", { root: path, recursive: true });
      setMessage(
        `Indexed ${r.indexed} new, ${r.skipped_unchanged} unchanged` +
          (r.failed > 0 ? `, ${r.failed} failed` : "") +
          ".",
      );
      readStatus();
      runner.change(query);
    } catch (err) {
      showToast(`Indexing failed: ${String(err)}`, "error");
    } finally {
      setIndexing(false);
      setTimeout(() => setMessage(""), 6000);
    }
  };

  const pickNarrow = async () => {
    try {
      const path = await pickFolder();
      if (path) onQuery({ ...query, folder: path });
    } catch (err) {
      showToast(`Pick failed: ${String(err)}`, "error");
    }
  };

  const fmt = new Intl.NumberFormat();
  return (
    <div className="search-panel">
      <div className="search-head">
        <h2>Search</h2>
        <button
          type="button"
          title="Close search tab — returns to your previous tab"
          aria-label="Close search tab"
          onClick={onClose}
        >
          ×
        </button>
      </div>
      <p className="note">
        Type a name — searches every indexed photo. Folder + date are optional
        narrowers.
      </p>
      <label>
        Name
        <input
          ref={nameRef}
          value={query.name}
          placeholder="Type a name…"
          onChange={(e) => onQuery({ ...query, name: e.target.value })}
        />
      </label>
      <p className="note">
        Substring match across persons, keywords, title, headline, and caption.
      </p>
      <div className="search-field">
        Folder (optional)
        {query.folder ? (
          <div>
            <span className="search-folder">{query.folder}</span>{" "}
            <button
              type="button"
              className="link"
              onClick={() => onQuery({ ...query, folder: "" })}
            >
              Clear
            </button>
          </div>
        ) : (
          <button type="button" onClick={() => void pickNarrow()}>
            Pick a folder to narrow…
          </button>
        )}
      </div>
      <div className="search-field">
        Capture date (optional)
        <label>
          From
          <input
            type="date"
            value={query.dateFrom}
            onChange={(e) => onQuery({ ...query, dateFrom: e.target.value })}
          />
        </label>
        <label>
          To
          <input
            type="date"
            value={query.dateTo}
            onChange={(e) => onQuery({ ...query, dateTo: e.target.value })}
          />
        </label>
        <p className="note">EXIF capture, falls back to file mtime.</p>
      </div>
      {busy && <div className="note">searching…</div>}
      <div className="search-index">
        <h3>Index</h3>
        <div className="search-status">
          {status === null
            ? " "
            : status.total_photos === 0
              ? "No photos indexed yet."
              : `${fmt.format(status.total_photos)} photos indexed`}
        </div>
        {status?.roots.slice(0, 4).map((r) => (
          <div
            key={r.root_path}
            title={`${r.photo_count} photos, last indexed ${r.last_indexed_at ?? ""}`}
          >
            {r.root_path} ({r.photo_count})
          </div>
        ))}
        {status && status.roots.length > 4 && (
          <div>…and {status.roots.length - 4} more</div>
        )}
        <button
          type="button"
          disabled={indexing}
          onClick={() => void indexFolder()}
        >
          {indexing ? "Indexing…" : "Index a folder"}
        </button>
        {message && <div className="note">{message}</div>}
        {status?.total_photos === 0 && !indexing && (
          <p className="note">
            Search needs a one-time index pass before it can find anything. Open
            a folder in Browse to auto-index it on next launch, or click "Index
            a folder" above to index one right now.
          </p>
        )}
      </div>
    </div>
  );
}
