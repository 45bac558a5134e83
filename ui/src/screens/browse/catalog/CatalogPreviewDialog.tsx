// The large preview of one catalogued photo, its metadata and offline editing.
import { useCallback, useEffect, useRef, useState } from "react";
import { isEditableTarget } from "../../../app/shortcuts";
import { localFileUrl } from "../../../core/bridge";
import { invoke } from "../../../core/invoke";
import { saveDialog } from "../../../core/nativeDialogs";
import { topModal } from "../../../core/surfaces";
import { raise } from "../../../core/windowBus";
import { COLOR_LABELS } from "../../../photos/actions";
import { errorText } from "../../../runners/env";
import { Modal } from "../../../services/modal/Modal";
import { useToast } from "../../../services/toast/ToastProvider";
import { formatCatalogSize, formatCount, pluralS } from "../../catalog/format";
import { copyFullRes, revealOriginal } from "./fullRes";
import { buildEdits, EDIT_FIELDS, jsonTexts, startingValues, type EditValues } from "./preview/editFields";
import { hasNext, hasPrevious, step } from "./preview/navigation";
import {
  dimensionsLine,
  folderTrail,
  parentFolder,
  pendingLine,
  previewExportName,
} from "./preview/previewText";
import type { CatalogAssetDetail, CatalogInstanceView, CatalogListRow } from "./types";
import "./preview/preview.css";

export interface CatalogPreviewDialogProps {
  /** The grid's loaded rows; the dialog moves through them. */
  rows: CatalogListRow[];
  index: number;
  /** More pages exist beyond the loaded rows. */
  hasMore: boolean;
  onIndex: (index: number) => void;
  /** Asks the grid for its next page (moving within 5 cards of the loaded end). */
  onLoadMore: () => void;
  onClose: () => void;
  /** A person chip: close and put the name into the search field. */
  onSearchPerson: (name: string) => void;
  /** "Remove from Catalog…": close and open the grid's removal dialog for this asset. */
  onRemove: (assetId: number) => void;
  /** A thumbnail that failed to load for this asset (the grid's mark). */
  thumbFailed: (assetId: number) => boolean;
  /** Raised by the grid when a drive comes or goes or edits change: read the detail again. */
  reloadKey?: number;
}

interface EditSession {
  assetId: number;
  start: EditValues;
  current: EditValues;
}

const EDIT_TIP = "Edit metadata — saves to the catalog now, writes to the original when its drive connects";
const SHOWN_FIELDS = EDIT_FIELDS.filter((f) => f.id !== "persons" && f.id !== "keywords");

function PencilIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <path
        d="M11.5 1.5l3 3L5 14H2v-3z M9.5 3.5l3 3"
        fill="none"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinejoin="round"
      />
    </svg>
  );
}

export function CatalogPreviewDialog(props: CatalogPreviewDialogProps) {
  const { rows, index, hasMore, onIndex, onLoadMore, onClose, reloadKey } = props;
  const { showToast } = useToast();
  const row: CatalogListRow | undefined = rows[index];
  const assetId = row?.asset_id;
  const assetNow = useRef(assetId);
  assetNow.current = assetId;

  // Only the latest read counts: moving on quickly drops the answers for cards left behind.
  const [detail, setDetail] = useState<CatalogAssetDetail | null>(null);
  const serial = useRef(0);
  const readDetail = useCallback(
    async (id: number) => {
      const n = ++serial.current;
      try {
        const d = await invoke<CatalogAssetDetail>("catalog_asset_detail", { assetId: id });
        if (n === serial.current) setDetail(d);
      } catch (err) {
        if (n === serial.current) showToast(errorText(err), "error");
      }
    },
    [showToast],
  );
  useEffect(() => {
    if (assetId !== undefined) void readDetail(assetId);
  }, [assetId, reloadKey, readDetail]);
  const shown = detail && detail.asset.id === assetId ? detail : null;

  // Moving to another asset drops an unsaved edit.
  const [edit, setEdit] = useState<EditSession | null>(null);
  if (edit && edit.assetId !== assetId) setEdit(null);
  const editing = edit !== null && edit.assetId === assetId;
  const [saving, setSaving] = useState(false);

  const [broken, setBroken] = useState<ReadonlySet<string>>(() => new Set());
  const previewPath = shown ? shown.preview_path : (row?.preview_path ?? null);
  const thumbPath = row && row.thumb_path && !props.thumbFailed(row.asset_id) ? row.thumb_path : null;
  const picture = [previewPath, thumbPath].find((p): p is string => !!p && !broken.has(p)) ?? null;

  // A move past the last loaded card waits for the page it asked for.
  const awaited = useRef<number | null>(null);
  const move = (delta: -1 | 1) => {
    if (saving) return;
    const s = step(index, delta, rows.length, hasMore);
    if (s.loadMore) onLoadMore();
    awaited.current = s.to === null && s.loadMore ? index + 1 : null;
    if (s.to !== null) onIndex(s.to);
  };
  useEffect(() => {
    const want = awaited.current;
    if (want === null) return;
    if (want < rows.length) onIndex(want);
    // A page that brought nothing ends the wait, so a later reload does not jump.
    if (want < rows.length || !hasMore) awaited.current = null;
  }, [rows.length, hasMore, onIndex]);

  const panelRef = useRef<HTMLDivElement>(null);
  // The frame's entry in the page's dialog stack: its effect ran before this one's.
  const ownModal = useRef<string | undefined>(undefined);
  useEffect(() => {
    ownModal.current = topModal();
  }, []);
  const keys = useRef<(e: KeyboardEvent) => void>(() => {});
  keys.current = (e: KeyboardEvent) => {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || isEditableTarget(e.target)) return;
    // A dialog opened over this one keeps its keys, wherever the focus was left.
    if (topModal() !== ownModal.current) return;
    const focusPanel = (document.activeElement as HTMLElement | null)?.closest?.(".vyn-modal-panel");
    if (focusPanel && !focusPanel.contains(panelRef.current)) return;
    e.preventDefault();
    move(e.key === "ArrowLeft" ? -1 : 1);
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  const beginEdit = () => {
    if (!shown) return;
    // Editing this photo gives up a move still waiting for its page, which would drop the form.
    awaited.current = null;
    const start = startingValues(shown);
    setEdit({ assetId: shown.asset.id, start, current: start });
  };
  const change = (next: Partial<EditValues>) =>
    setEdit((e) => (e ? { ...e, current: { ...e.current, ...next } } : e));
  const setField = (id: string, value: string) =>
    setEdit((e) => (e ? { ...e, current: { ...e.current, fields: { ...e.current.fields, [id]: value } } } : e));

  const pendingEdits = editing && edit ? buildEdits(edit.start, edit.current) : [];

  const save = async () => {
    if (!edit || saving) return;
    const edits = buildEdits(edit.start, edit.current);
    if (edits.length === 0) {
      setEdit(null);
      return;
    }
    setSaving(true);
    try {
      await invoke("catalog_save_edits", { assetId: edit.assetId, edits });
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
      return;
    } finally {
      setSaving(false);
    }
    showToast(`Saved ${formatCount(edits.length)} field${pluralS(edits.length)} — queued for write-back`, "success");
    setEdit(null);
    raise("vyn:pending-edits-changed", { reason: "save" });
    if (assetNow.current === edit.assetId) void readDetail(edit.assetId);
  };

  const exportPreview = async (d: CatalogAssetDetail) => {
    if (!d.preview_path) return;
    try {
      const path = await saveDialog({
        title: "Export",
        defaultPath: previewExportName(d.instances[0]?.filename),
        filters: [{ name: "JPEG", extensions: ["jpg", "jpeg"] }],
      });
      if (!path) return;
      await invoke("catalog_export_file", { srcPath: d.preview_path, destPath: path, assetId: d.asset.id });
      showToast(`Exported to ${path}`, "success");
    } catch (err) {
      showToast(`Export failed: ${errorText(err)}`, "error");
    }
  };

  const revealInLocal = (path: string) => {
    onClose();
    raise("vyn:reveal-in-local", { folder: parentFolder(path), file: path });
  };

  // Escape, and the frame's own close, leave edit mode first; a save on its way
  // keeps the form, so a failed one still has the typed values.
  const requestClose = () => {
    if (editing) {
      if (!saving) setEdit(null);
    } else onClose();
  };

  const name = shown ? shown.instances[0]?.filename || "Asset" : row?.filename || "Asset";
  const width = shown ? shown.asset.width : (row?.width ?? null);
  const height = shown ? shown.asset.height : (row?.height ?? null);
  const captureAt = shown ? shown.asset.capture_at : (row?.capture_at ?? null);
  const pending = shown ? shown.pending_edits : (row?.pending_edits ?? 0);

  return (
    <Modal title="Catalog Item Preview" onClose={requestClose} className="catalog-preview">
      <div className="catalog-preview-layout" ref={panelRef} data-catalog-preview={assetId}>
        <div className="catalog-preview-stage">
          {picture ? (
            <img
              key={picture}
              src={localFileUrl(picture)}
              alt={name}
              decoding="async"
              onError={() => setBroken((b) => new Set(b).add(picture))}
            />
          ) : (
            <p className="catalog-preview-none">No preview generated for this asset.</p>
          )}
          {hasPrevious(index) && (
            <button type="button" className="catalog-preview-step prev" title="Previous (←)" onClick={() => move(-1)}>
              ‹
            </button>
          )}
          {hasNext(index, rows.length, hasMore) && (
            <button type="button" className="catalog-preview-step next" title="Next (→)" onClick={() => move(1)}>
              ›
            </button>
          )}
        </div>
        <aside className="catalog-preview-side">
          <header className="catalog-preview-head">
            <div className="catalog-preview-heading">
              <h2>Catalog Item Preview</h2>
              <div className="catalog-preview-name">{name}</div>
            </div>
            <button
              type="button"
              className="catalog-preview-edit"
              title={EDIT_TIP}
              aria-label="Edit metadata"
              aria-pressed={editing}
              disabled={!shown || saving}
              onClick={() => (editing ? setEdit(null) : beginEdit())}
            >
              <PencilIcon />
            </button>
            <button type="button" className="catalog-preview-close" aria-label="Close preview" title="Close" onClick={onClose}>
              ✕
            </button>
          </header>
          <p className="catalog-preview-dims">{dimensionsLine(width, height, captureAt)}</p>
          {pending > 0 && !editing && <p className="catalog-preview-pending">{pendingLine(pending)}</p>}
          {editing && edit ? (
            <EditForm
              values={edit.current}
              saving={saving}
              changed={pendingEdits.length > 0}
              onChange={change}
              onField={setField}
              onSave={() => void save()}
              onCancel={() => setEdit(null)}
            />
          ) : (
            shown && (
              <ViewPane
                detail={shown}
                onPerson={props.onSearchPerson}
                onExportPreview={() => void exportPreview(shown)}
                onRevealInLocal={revealInLocal}
              />
            )
          )}
          {!editing && row && (
            <footer className="catalog-preview-foot">
              <button type="button" className="catalog-preview-remove" onClick={() => props.onRemove(row.asset_id)}>
                Remove from Catalog…
              </button>
              <p className="catalog-preview-note">Removing items from the catalog never deletes files on your drives.</p>
              <p className="catalog-preview-note">
                Catalog previews support export and share. For Copy, Move, Tagwise, ratings, and the full toolset,
                connect the drive and open its folder in Browse.
              </p>
            </footer>
          )}
        </aside>
      </div>
    </Modal>
  );
}

function ViewPane(p: {
  detail: CatalogAssetDetail;
  onPerson: (name: string) => void;
  onExportPreview: () => void;
  onRevealInLocal: (path: string) => void;
}) {
  const { detail } = p;
  const people = jsonTexts(detail.asset.people);
  const keywords = jsonTexts(detail.asset.keywords);
  const fields = SHOWN_FIELDS.map((f) => ({ field: f, value: f.start(detail) })).filter((x) => x.value.trim() !== "");
  return (
    <div className="catalog-preview-view">
      {people.length > 0 && (
        <div className="catalog-preview-chips people">
          {people.map((n) => (
            <button type="button" key={n} className="catalog-chip person" onClick={() => p.onPerson(n)}>
              {n}
            </button>
          ))}
        </div>
      )}
      {keywords.length > 0 && (
        <div className="catalog-preview-chips keywords">
          {keywords.map((k) => (
            <span key={k} className="catalog-chip keyword">
              {k}
            </span>
          ))}
        </div>
      )}
      {fields.length > 0 && (
        <dl className="catalog-preview-fields">
          {fields.map(({ field, value }) => (
            <div key={field.id} data-field={field.id}>
              <dt title={field.tag}>{field.label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      )}
      {detail.preview_path && (
        <div className="catalog-preview-export">
          <button type="button" onClick={p.onExportPreview}>
            Export Preview…
          </button>
          <span className="catalog-preview-hint">HD JPEG — client-ready, works with drives offline.</span>
        </div>
      )}
      <h3 className="catalog-preview-originals">Originals</h3>
      {detail.instances.map((i) => (
        <OriginalCard key={i.id} instance={i} onRevealInLocal={p.onRevealInLocal} />
      ))}
    </div>
  );
}

function OriginalCard(p: { instance: CatalogInstanceView; onRevealInLocal: (path: string) => void }) {
  const { instance: i } = p;
  const { showToast } = useToast();
  const path = i.absolute_path;
  return (
    <div className="catalog-original" data-instance={i.id}>
      <div className="catalog-original-line">
        <span className={i.volume_online ? "catalog-dot online" : "catalog-dot offline"} />
        <span className="catalog-original-name">{i.filename}</span>
        <span className="catalog-original-role">{i.role.toUpperCase()}</span>
      </div>
      <div className="catalog-original-where" title={`${i.volume_label}/${i.rel_path}`}>
        {folderTrail(i)}
      </div>
      <div className="catalog-original-size">
        {formatCatalogSize(i.bytes)} · {i.volume_online ? "connected" : "offline — preview available"}
      </div>
      {path && (
        <div className="catalog-original-actions">
          <button type="button" onClick={() => p.onRevealInLocal(path)}>
            Reveal in Local
          </button>
          <button type="button" onClick={() => void revealOriginal(i, showToast)}>
            Reveal in File Manager
          </button>
          <button type="button" onClick={() => void copyFullRes(i, showToast)}>
            Copy Full-Res…
          </button>
        </div>
      )}
    </div>
  );
}

function EditForm(p: {
  values: EditValues;
  saving: boolean;
  changed: boolean;
  onChange: (next: Partial<EditValues>) => void;
  onField: (id: string, value: string) => void;
  onSave: () => void;
  onCancel: () => void;
}) {
  const { values } = p;
  return (
    <div className="catalog-preview-edit-form">
      <p className="catalog-preview-hint">
        Saves to the catalog instantly (search sees it right away) and writes into the original file/sidecar when its
        drive is connected.
      </p>
      <div className="catalog-edit-row">
        <span className="catalog-edit-label">Rating</span>
        <span className="catalog-stars">
          {[1, 2, 3, 4, 5].map((n) => (
            <button
              key={n}
              type="button"
              className={n <= values.rating ? "star on" : "star"}
              aria-label={`${n} star${pluralS(n)}`}
              title={`${n} star${pluralS(n)}${n === values.rating ? " — click again to clear" : ""}`}
              onClick={() => p.onChange({ rating: n === values.rating ? 0 : n })}
            >
              ★
            </button>
          ))}
        </span>
      </div>
      <div className="catalog-edit-row">
        <span className="catalog-edit-label">Color label</span>
        <span className="catalog-labels">
          <button
            type="button"
            className={values.colorLabel === null ? "label none on" : "label none"}
            title="No color label"
            aria-label="No color label"
            aria-pressed={values.colorLabel === null}
            onClick={() => p.onChange({ colorLabel: null })}
          >
            —
          </button>
          {COLOR_LABELS.map((l) => (
            <button
              key={l.id}
              type="button"
              className={values.colorLabel === l.id ? "label on" : "label"}
              style={{ background: l.color }}
              title={l.name}
              aria-label={l.name}
              aria-pressed={values.colorLabel === l.id}
              onClick={() => p.onChange({ colorLabel: l.id })}
            />
          ))}
        </span>
      </div>
      {EDIT_FIELDS.map((f) => (
        <label key={f.id} className="catalog-edit-field" data-field={f.id}>
          <span className="catalog-edit-label" title={f.tag}>
            {f.label}
          </span>
          {f.rows > 1 ? (
            <textarea rows={f.rows} value={values.fields[f.id] ?? ""} onChange={(e) => p.onField(f.id, e.target.value)} />
          ) : (
            <input type="text" value={values.fields[f.id] ?? ""} onChange={(e) => p.onField(f.id, e.target.value)} />
          )}
        </label>
      ))}
      <div className="catalog-edit-actions">
        <button type="button" className="vyn-primary" disabled={!p.changed || p.saving} onClick={p.onSave}>
          Save
        </button>
        <button type="button" disabled={p.saving} onClick={p.onCancel}>
          Cancel
        </button>
      </div>
      <p className="catalog-preview-hint">Only changed fields queue. Esc cancels.</p>
    </div>
  );
}
