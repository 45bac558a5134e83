// One photo of the Cloud grid, large, with its descriptive metadata to edit
// and the gallery's roster at hand for the people on it.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { cloudFullImageUrl, cloudImageUrl } from "../../cloud/imageAddress";
import type { CloudPerson, CloudPhoto } from "../../cloud/types";
import { registerDirtyEditor } from "../../core/guard";
import { invoke } from "../../core/invoke";
import { useToast } from "../../services/toast/ToastProvider";
import { overlayKey } from "./overlayKeys";
import type { CloudPhotoViewerProps } from "./overlayProps";
import {
  copyAfterSave,
  isDirty,
  loadRoster,
  mayLeave,
  METADATA_GROUPS,
  METADATA_NOTE,
  META_TOAST_ID,
  NO_ROSTER_MATCH,
  panelOpenStored,
  photoNames,
  photoTitle,
  positionText,
  rosterMatches,
  rosterPlaceholder,
  SAVED_NOTICE,
  saveFailedNotice,
  saveMetadata,
  splitNames,
  hasName,
  steppedIndex,
  storePanelOpen,
  togglePersonShown,
  workingCopy,
  type MetadataKey,
  type RosterState,
  type WorkingCopy,
} from "./viewerLogic";
import "./overlays.css";

const FIT_WIDTH = 1300;
const ZOOM_FALLBACK_WIDTH = 2400;

function imageOptions(photo: CloudPhoto) {
  return { updatedAt: photo.updated_at, variantToken: photo.variant_token };
}

export function CloudPhotoViewer(props: CloudPhotoViewerProps) {
  const { showToast } = useToast();
  const count = props.photos.length;
  // The viewer stays on its photo when the grid's list changes under it (a
  // reload after an upload); only a photo that left the list moves it.
  const [at, setAt] = useState(() => {
    const start = steppedIndex(props.startIndex, 0, count);
    return { index: start, id: props.photos[start]?.photo_id };
  });
  const followed = at.id === undefined ? -1 : props.photos.findIndex((p) => p.photo_id === at.id);
  const index = followed >= 0 ? followed : steppedIndex(at.index, 0, count);
  if (followed >= 0 && followed !== at.index) setAt({ index: followed, id: at.id });
  // The service's reply to a save stands in for the grid's record it replaced,
  // until the grid hands over a record of its own.
  const [saved, setSaved] = useState<ReadonlyMap<string, { over: CloudPhoto; reply: CloudPhoto }>>(new Map());
  const listed = props.photos[steppedIndex(index, 0, count)];
  const reply = listed ? saved.get(listed.photo_id) : undefined;
  const photo = reply && reply.over === listed ? reply.reply : listed;
  const [copy, setCopy] = useState<WorkingCopy | null>(() => (photo ? workingCopy(photo) : null));
  const [copyOf, setCopyOf] = useState(photo?.photo_id);
  const [panelOpen, setPanelOpen] = useState(() => props.openPanel || panelOpenStored());
  const [zoomed, setZoomed] = useState(false);
  const [fullFailed, setFullFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [rosters, setRosters] = useState<ReadonlyMap<string, CloudPerson[] | null>>(new Map());
  const [rosterQuery, setRosterQuery] = useState("");

  // A new photo starts from its own fields, fitted.
  if (photo && copyOf !== photo.photo_id) {
    setCopyOf(photo.photo_id);
    setCopy(workingCopy(photo));
    setZoomed(false);
    setFullFailed(false);
  }

  const galleryId = photo?.gallery_id || props.galleryId || null;
  const host = props.photoHost;

  const onClose = props.onClose;
  const unusable = !photo || !photo.photo_url;
  useEffect(() => {
    if (unusable) onClose();
  }, [unusable, onClose]);

  useEffect(() => {
    if (!galleryId || rosters.has(galleryId)) return;
    setRosters((r) => new Map(r).set(galleryId, null));
    void loadRoster(invoke, galleryId).then((people) => setRosters((r) => new Map(r).set(galleryId, people)));
  }, [galleryId, rosters]);

  // The neighbours' fitted images load ahead.
  useEffect(() => {
    for (const near of [props.photos[index - 1], props.photos[index + 1]]) {
      const url = near ? cloudImageUrl(host, near.photo_url, FIT_WIDTH, imageOptions(near)) : null;
      if (url) new Image().src = url;
    }
  }, [index, props.photos, host]);

  const dirty = !!photo && !!copy && copyOf === photo.photo_id && isDirty(photo, copy);
  // Menu and frame navigation ask before typed metadata is dropped.
  const dirtyNow = useRef(false);
  dirtyNow.current = dirty;
  useEffect(() => registerDirtyEditor({ isDirty: () => dirtyNow.current, label: "This photo" }), []);

  // The working copy and the grid's record as they are now, for a save that
  // answers after more was typed.
  const copyNow = useRef(copy);
  copyNow.current = copy;
  const listedNow = useRef(listed);
  listedNow.current = listed;

  // Sends what differs from base; the reply, or null when the save failed.
  async function save(base: CloudPhoto, sent: WorkingCopy): Promise<CloudPhoto | null> {
    setSaving(true);
    const result = await saveMetadata(invoke, base, sent);
    setSaving(false);
    if (!result.ok) {
      showToast(saveFailedNotice(result.error), "error", { id: META_TOAST_ID });
      return null;
    }
    const over = listedNow.current;
    if (over) setSaved((s) => new Map(s).set(over.photo_id, { over, reply: result.photo }));
    const next = copyAfterSave(result.photo, sent, copyNow.current ?? sent);
    copyNow.current = next;
    setCopy(next);
    props.onPhotoChanged(result.photo);
    showToast(SAVED_NOTICE, "success", { id: META_TOAST_ID });
    return result.photo;
  }

  // One save at a time: a leave asked for while the Save button's save runs is
  // dropped, never a second request. A leave saves again what was typed while
  // its save was out, so nothing typed is left behind with the photo.
  const busy = useRef(false);
  async function once(step: () => Promise<void>) {
    if (busy.current) return;
    busy.current = true;
    try {
      await step();
    } finally {
      busy.current = false;
    }
  }
  const leaveThen = (next: () => void) =>
    once(async () => {
      let base = dirty ? photo : undefined;
      const unsaved = () => !!base && !!copyNow.current && isDirty(base, copyNow.current);
      const saved = async () => {
        base = (await save(base!, copyNow.current!)) ?? undefined;
        return base !== undefined;
      };
      if (await mayLeave(unsaved, saved)) next();
    });
  const saveNow = () =>
    once(async () => {
      if (dirty && photo && copy) await save(photo, copy);
    });

  function togglePanel() {
    setPanelOpen((open) => {
      storePanelOpen(!open);
      return !open;
    });
  }

  const keyHandler = useRef<(e: KeyboardEvent) => void>(() => {});
  keyHandler.current = (e: KeyboardEvent) => {
    const key = overlayKey(e);
    if (key === null) return;
    if (key === "Escape") {
      e.preventDefault();
      void leaveThen(onClose);
    } else if (key === "ArrowLeft" || key === "ArrowRight") {
      e.preventDefault();
      const to = steppedIndex(index, key === "ArrowLeft" ? -1 : 1, count);
      const toId = props.photos[to]?.photo_id;
      if (to !== index) void leaveThen(() => setAt({ index: to, id: toId }));
    } else if (key === "i") {
      e.preventDefault();
      togglePanel();
    }
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keyHandler.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  if (unusable || !copy) return null;

  const opts = imageOptions(photo);
  const src = zoomed
    ? fullFailed
      ? cloudImageUrl(host, photo.photo_url, ZOOM_FALLBACK_WIDTH, opts)
      : cloudFullImageUrl(host, photo.photo_url, opts)
    : cloudImageUrl(host, photo.photo_url, FIT_WIDTH, opts);
  const names = photoNames(photo);

  const roster = galleryId ? rosters.get(galleryId) : undefined;
  const rosterState: RosterState = !galleryId
    ? "none"
    : roster === undefined || roster === null
      ? "loading"
      : roster.length === 0
        ? "none"
        : "ready";
  const found = rosterState === "ready" ? rosterMatches(roster!, rosterQuery) : [];
  const shownNames = splitNames(copy.approved_people);

  const edit = (key: MetadataKey, value: string) => setCopy((c) => (c ? { ...c, [key]: value } : c));
  const onBackdrop = (e: MouseEvent) => {
    if (e.target === e.currentTarget) void leaveThen(onClose);
  };

  return (
    <div className="vyn-cloud-overlay vyn-cloud-viewer" role="dialog" aria-label="Photo viewer" data-cloud-viewer>
      <header className="vyn-cloud-overlay-header">
        <h2 className="vyn-cloud-overlay-title">{photoTitle(photo)}</h2>
        {props.allowDownload && (
          <button type="button" onClick={() => props.onDownload(photo)}>
            Download
          </button>
        )}
        <button type="button" aria-pressed={panelOpen} onClick={togglePanel}>
          Metadata
        </button>
        <span className="vyn-cloud-overlay-help">
          <span data-viewer-position>{positionText(index, count)}</span>
          {" · "}
          {zoomed ? "click image to fit" : "click image to zoom"}
          {" · "}Esc to close
        </span>
      </header>
      <div className="vyn-cloud-overlay-body">
        <div className="vyn-cloud-stage" data-zoomed={zoomed} onClick={onBackdrop}>
          {src ? (
            <img
              key={src}
              className={zoomed ? "vyn-cloud-full" : "vyn-cloud-fit"}
              src={src}
              alt={photoTitle(photo)}
              onClick={() => setZoomed((z) => !z)}
              onError={() => {
                if (zoomed && !fullFailed) setFullFailed(true);
              }}
            />
          ) : (
            <span className="vyn-muted">preview not ready</span>
          )}
        </div>
        {panelOpen && (
          <aside className="vyn-cloud-side" aria-label="Metadata">
            {METADATA_GROUPS.map((group) => (
              <fieldset key={group.title} className="vyn-cloud-meta-group">
                <legend>{group.title}</legend>
                {group.fields.map((f) => (
                  <label key={f.key} className="vyn-cloud-field">
                    {f.label}
                    {f.multiline ? (
                      <textarea name={f.key} rows={3} value={copy[f.key]} onChange={(e) => edit(f.key, e.target.value)} />
                    ) : (
                      <input name={f.key} value={copy[f.key]} onChange={(e) => edit(f.key, e.target.value)} />
                    )}
                  </label>
                ))}
                {group.title === "People" && (
                  <div className="vyn-cloud-roster">
                    <input
                      type="search"
                      name="rosterSearch"
                      aria-label="Roster"
                      placeholder={rosterPlaceholder(rosterState)}
                      disabled={rosterState !== "ready"}
                      value={rosterQuery}
                      onChange={(e) => setRosterQuery(e.target.value)}
                    />
                    {rosterState === "ready" && (
                      <ul className="vyn-cloud-roster-list">
                        {found.length === 0 ? (
                          <li className="vyn-muted">{NO_ROSTER_MATCH}</li>
                        ) : (
                          found.map((p) => {
                            const on = hasName(shownNames, p.name!.trim());
                            return (
                              <li key={p.person_id}>
                                <button
                                  type="button"
                                  className="vyn-cloud-roster-person"
                                  aria-pressed={on}
                                  onClick={() => edit("approved_people", togglePersonShown(copy.approved_people, p.name!.trim()))}
                                >
                                  {p.jersey_number ? `#${p.jersey_number} ` : ""}
                                  {p.name}
                                </button>
                              </li>
                            );
                          })
                        )}
                      </ul>
                    )}
                  </div>
                )}
              </fieldset>
            ))}
            <button type="button" className="vyn-cloud-save" disabled={!dirty || saving} onClick={() => void saveNow()}>
              Save
            </button>
            <p className="vyn-muted vyn-cloud-note">{METADATA_NOTE}</p>
          </aside>
        )}
      </div>
      <footer className="vyn-cloud-overlay-footer" data-viewer-names>
        {names.join(", ")}
      </footer>
    </div>
  );
}
