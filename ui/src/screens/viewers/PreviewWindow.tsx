// The preview window: one photo large beside its Info panels, or in the Edit
// view, walking the shown photos; pending edits are saved before every move.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

import { invoke } from "../../core/bridge";
import { registerDirtyEditor } from "../../core/guard";
import { modalOpen, registerSurface } from "../../core/surfaces";
import { onWindowEvent } from "../../core/windowBus";
import { NOT_YET } from "../../photos/actions";
import { loopOn } from "./viewerLogic";
import { createUndoHistory, stepMatching } from "./previewLogic";
import {
  IdentificationChips,
  useEditBadges,
  useIdentification,
  useManagedPreview,
} from "./previewParts";
import { rotateKeyTurn } from "../../photos/rotate";
import { recordConfirmedSubject } from "../../photos/tagRoutines";
import { useTurnRequests } from "./useTurnRequests";
import type { ScannedFile } from "../../photos/scannedFile";
import { Modal } from "../../services/modal/Modal";
import type { Rating } from "../browse/ordering";
import { afTooltip } from "./afPoints";
import type { ViewerCallbacks } from "./CullView";
import { MemoButton } from "./MemoButton";
import { PhotoPeopleList, useWhoIsThis, WhoIsThisButton, WhoIsThisPanel } from "./IdentifyPanel";
import { PhotoStage } from "./PhotoStage";
import { ZoomSlider } from "./ZoomSlider";
import { useViewer } from "./useViewer";
import { advanceAfterLabel, advanceAfterRating, inTextField, labelForKey } from "./viewerLogic";
import {
  EmptyViewer,
  LabelDots,
  RatingStars,
  useRatingRequests,
  useViewerKeys,
  type ViewerKeyHandler,
} from "./viewerControls";
import { zoomIn, zoomLabel, zoomOut, zoomSteps } from "./zoom";
import { CopyIcon, FocusPointIcon, FullScreenIcon, InfoIcon, SaveAsIcon, TrashIcon } from "../../theme/icons";
import "./viewers.css";

export const PREVIEW_HELP = [
  "1-8 color · Ctrl+0-5 rate · T protect · I/C/E views · A AF points · Esc close",
  "← → / Tab / Ctrl+B Ctrl+N nav · [ ] rotate · + − zoom (¼ steps) · drag to pan",
];

export type PreviewView = "tag" | "crop" | "edit";

// What the Edit view mounts: its pending crop and adjustments are written by
// save() before every move, close, Info, rotation, Copy and Save As. With
// snapshot/restore the window keeps the undo history (Ctrl+Z); the element
// marked data-edit-image is where press-and-hold shows the photo unedited.
export interface EditSlot {
  save: () => Promise<void>;
  dirty: () => boolean;
  snapshot?: () => unknown;
  restore?: (values: unknown) => void;
  // Sees each key first; true when the view took it.
  key?: (e: KeyboardEvent) => boolean;
}

// The Info view's metadata panel, saved before every move.
export interface MetadataSlot {
  isDirty: () => boolean;
  saveNow: () => Promise<boolean>;
  focusedFieldId: () => string | null;
  // Tags a confirmed person through the panel, so its chips and captions follow.
  addPerson?: (subjectId: number) => Promise<void>;
  // Reads the photo's tags again after they were changed from elsewhere.
  refreshTags?: () => Promise<void>;
}

// Panels of later work mount here; each stays a labelled placeholder until then.
export interface PreviewSlots {
  metadata?: (path: string, register: (slot: MetadataSlot | null) => void, focusField: string | null) => ReactNode;
  tagList?: (path: string) => ReactNode;
  identification?: (path: string) => ReactNode;
  // The memo panel; afterTag lets the Info panels show a tag it added.
  memo?: (file: ScannedFile, afterTag: () => void) => ReactNode;
  // The header's control beside the memo's play toggle.
  memoHeader?: (file: ScannedFile) => ReactNode;
  edit?: (
    file: ScannedFile,
    register: (slot: EditSlot | null) => void,
    view: { mode: "crop" | "edit"; setMode: (m: "crop" | "edit") => void },
  ) => ReactNode;
}

interface Props extends ViewerCallbacks {
  files: readonly ScannedFile[];
  startIndex: number;
  startView: PreviewView;
  ratings: ReadonlyMap<string, Rating>;
  slots?: PreviewSlots;
  onClose: (lastPath: string | null) => void;
  onFullScreen: (path: string) => void;
  onCopy: (path: string) => void;
  onSaveAs: (path: string) => void;
}

function sizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(0, Math.round(bytes / 1024))} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${Math.round(bytes / (1024 * 1024))} MB`;
  return `${(bytes / (1024 * 1024 * 1024)).toFixed(1)} GB`;
}

function timeText(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString();
}

const FIT_OPTS = { fitAhead: 3, fitBehind: 1 };

// On unless the setting says "false" or "0".
export function autoAdvanceOn(value: string | null | undefined): boolean {
  return value !== "false" && value !== "0";
}

export function PreviewWindow(props: Props) {
  const v = useViewer(props.files, props.startIndex, FIT_OPTS);
  const file = v.current;
  const path = file?.file_path ?? null;
  const [view, setView] = useState<PreviewView>(props.startView);
  const [autoAdvance, setAutoAdvance] = useState(true);
  const edit = useRef<EditSlot | null>(null);
  const registerEdit = useCallback((slot: EditSlot | null) => (edit.current = slot), []);
  const [undo] = useState(() => createUndoHistory<unknown>());
  const [editsVersion, setEditsVersion] = useState(0);
  const badges = useEditBadges(path, editsVersion);
  const managed = useManagedPreview(file);
  const id = useIdentification(props.files, path);
  const [compact, setCompact] = useState(false);
  const [holding, setHolding] = useState(false);

  // A running focus check slows to one worker while the window is open.
  useEffect(() => {
    const hold = (active: boolean) =>
      void invoke("blur_set_preview_hold", { active }).catch(() => {});
    hold(true);
    return () => hold(false);
  }, []);
  const meta = useRef<MetadataSlot | null>(null);
  const registerMeta = useCallback((slot: MetadataSlot | null) => (meta.current = slot), []);
  const confirmPerson = useCallback(async (p: string, subjectId: number) => {
    const panel = meta.current;
    if (panel?.addPerson) await panel.addPerson(subjectId);
    else await recordConfirmedSubject(p, subjectId);
  }, []);
  const who = useWhoIsThis(path, confirmPerson);
  const [askUnsaved, setAskUnsaved] = useState(false);
  const [focusNext, setFocusNext] = useState<string | null>(null);
  // Menu and frame navigation ask too, so typed metadata is not lost behind the window.
  useEffect(
    () =>
      registerDirtyEditor({
        isDirty: () => meta.current?.isDirty() ?? false,
        label: "Preview",
        prompt: {
          title: "Unsaved IPTC changes",
          body: "You have unsaved IPTC edits on this photo. Save them before continuing?",
          stayLabel: "Keep editing",
          leaveLabel: "Discard",
        },
      }),
    [],
  );

  useEffect(() => {
    invoke<string | null>("settings_get", { key: "preview_auto_advance_on_rate" }).then(
      (value) => setAutoAdvance(autoAdvanceOn(value)),
      () => {},
    );
  }, []);

  // Pending edits are written first; a failed save keeps the photo.
  const saveEdits = useCallback(async (): Promise<boolean> => {
    if (meta.current?.isDirty() && !(await meta.current.saveNow())) return false;
    const slot = edit.current;
    if (!slot || !slot.dirty()) return true;
    try {
      await slot.save();
      setEditsVersion((n) => n + 1);
      return true;
    } catch (err) {
      props.onNotice(`Couldn't save edits: ${String(err)}`);
      return false;
    }
  }, [props]);

  // With an identification filter chosen, steps skip the photos outside it.
  const move = useCallback(
    async (delta: number) => {
      setFocusNext(null);
      if (!(await saveEdits())) return;
      let moved: boolean;
      if (id.filter !== "all") {
        const at = stepMatching(v.index, delta, id.paths, loopOn(), id.passes);
        moved = at !== null && at !== v.index;
        if (moved) v.jump(at!);
      } else moved = v.go(delta);
      if (!moved) return;
      undo.clear();
      if (view === "crop") setView("tag");
    },
    [saveEdits, v, view, id, undo],
  );
  const jumpSaved = useCallback(
    async (to: number | string) => {
      if (!(await saveEdits())) return;
      undo.clear();
      if (typeof to === "number") v.jump(to);
      else v.jumpTo(to);
      if (view === "crop") setView("tag");
    },
    [saveEdits, v, view, undo],
  );
  // Copy and Save As take the photo with its edits written.
  const afterSave = useCallback(
    (then: (path: string) => void) => {
      if (path) void saveEdits().then((ok) => ok && then(path));
    },
    [saveEdits, path],
  );
  const editable = file ? file.kind === "direct" : false;
  useEffect(() => {
    if (view === "tag" || !path || !editable) return;
    void invoke("adjust_warm", { filePath: path }).catch(() => {});
  }, [view, path, editable]);
  const close = useCallback(async () => {
    if (meta.current?.isDirty()) {
      setAskUnsaved(true);
      return;
    }
    await saveEdits();
    props.onClose(path);
  }, [saveEdits, props, path]);
  // "Discard" leaves the typed metadata behind; the Edit view's changes are still written.
  const closeDiscarding = useCallback(async () => {
    setAskUnsaved(false);
    meta.current = null;
    await saveEdits();
    props.onClose(path);
  }, [saveEdits, props, path]);

  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => registerSurface(() => void closeRef.current()), []);
  useEffect(() => onWindowEvent("vyn:preview-toggle", () => void closeRef.current()), []);
  useEffect(() => {
    if (path) props.onCurrent(path);
  }, [path]); // eslint-disable-line react-hooks/exhaustive-deps

  const rate = useCallback(
    async (n: number) => {
      if (!path) return;
      await props.onRate(path, n);
      if (advanceAfterRating("preview", n, autoAdvance)) await move(1);
    },
    [path, props, autoAdvance, move],
  );
  const label = useCallback(
    async (l: string | null) => {
      if (!path) return;
      await props.onLabel(path, l);
      if (advanceAfterLabel(l, autoAdvance)) await move(1);
    },
    [path, props, autoAdvance, move],
  );
  useRatingRequests(rate);

  // The keys and the native menu's rotate items turn the photo shown; pending
  // edits are written first, as they were made on the old orientation.
  const turnPhoto = useTurnRequests((turn) => {
    if (!path) return;
    void saveEdits().then((ok) => {
      if (!ok) return;
      undo.clear();
      v.setZoom(1);
      if (props.onRotate) props.onRotate(path, turn);
      else props.onNotice(NOT_YET);
    });
  });

  const real = path ? v.real(path) : 1;
  const steps = zoomSteps(real);

  const onKey: ViewerKeyHandler = (e, handled) => {
    if (modalOpen() || !path || !file) return;
    if (view !== "tag" && edit.current?.key?.(e)) return handled();
    const typing = inTextField(e.target);
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key;
    if (key === "Escape") return handled(), void close();
    if (view !== "tag" && edit.current?.snapshot && edit.current.restore) {
      // A text field keeps its own Ctrl+Z.
      if (mod && !e.shiftKey && key.toLowerCase() === "z" && !typing) {
        handled();
        const back = undo.undo(edit.current.snapshot());
        if (back !== null) edit.current.restore(back);
        return;
      }
      if (!["Shift", "Control", "Alt", "Meta"].includes(key)) undo.record(edit.current.snapshot());
    }
    if (mod && !e.shiftKey && (key === "b" || key === "n")) {
      handled();
      const caret = typing ? meta.current?.focusedFieldId() ?? null : null;
      void move(key === "b" ? -1 : 1).then(() => setFocusNext(caret));
      return;
    }
    if (mod && (key === "ArrowLeft" || key === "ArrowRight"))
      return handled(), void move(key === "ArrowLeft" ? -1 : 1);
    if (e.altKey && (key === "ArrowLeft" || key === "ArrowRight")) {
      handled();
      const to = props.onNeighbor?.(path, key === "ArrowLeft" ? -1 : 1);
      if (to) void jumpSaved(to);
      return;
    }
    if (typing) return;
    if (key === "Tab") return handled(), void move(e.shiftKey ? -1 : 1);
    if (mod && e.shiftKey && key.toLowerCase() === "f")
      return handled(), void saveEdits().then(() => props.onFullScreen(path));
    if (mod && key === "e") return handled(), props.onOpenExternal(path);
    if (mod && e.shiftKey && key.toLowerCase() === "s")
      return handled(), afterSave(props.onSaveAs);
    if (mod && key === "Backspace") return handled(), props.onTrash(path, false);
    if (key === "[" || key === "]") {
      const turn = rotateKeyTurn(e);
      if (!turn) return;
      handled();
      turnPhoto(turn);
      return;
    }
    if (mod) return; // Ctrl+0–5 and the rest go on to the menu
    if (key === " ") return handled(); // Space does nothing here
    if (key === "ArrowLeft" || key === "ArrowRight")
      return handled(), void move(key === "ArrowLeft" ? -1 : 1);
    if (e.altKey) return;
    const keyed = labelForKey(key);
    if (keyed !== undefined) return handled(), void label(keyed);
    switch (key.toLowerCase()) {
      case "t":
        return handled(), void props.onToggleProtect(path);
      case "a":
        return handled(), v.toggleAf();
      case "i":
        handled();
        void saveEdits().then((ok) => ok && setView("tag"));
        return;
      case "c":
        handled();
        if (editable) setView("crop");
        return;
      case "e":
        handled();
        if (editable) setView("edit");
        else props.onOpenExternal(path);
        return;
      case "z": {
        handled();
        const next = zoomIn(v.zoom, steps);
        v.setZoom(next === v.zoom ? 1 : next);
        v.setPan({ x: 0, y: 0 });
        return;
      }
      case "+":
      case "=":
        handled();
        v.setZoom(zoomIn(v.zoom, steps));
        v.setPan({ x: 0, y: 0 });
        if (view === "crop") setView("edit");
        return;
      case "-":
      case "_":
      case "−":
        handled();
        v.setZoom(zoomOut(v.zoom, steps));
        v.setPan({ x: 0, y: 0 });
        return;
      case "backspace":
      case "delete":
        handled();
        props.onTrash(path, true);
        return;
    }
  };
  // The press-and-hold comparison lasts until the button is released.
  useEffect(() => {
    if (!holding) return;
    const end = () => setHolding(false);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    return () => {
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
  }, [holding]);
  useEffect(() => {
    setHolding(false);
    undo.clear();
  }, [path, undo]);

  useViewerKeys(onKey);

  if (!file || !path)
    return (
      <EmptyViewer
        className="viewer preview-window"
        label="Preview"
        onClose={() => props.onClose(null)}
      />
    );

  const rating = props.ratings.get(path);
  const stars = rating?.rating ?? 0;
  const current = rating?.label ?? null;
  const placeholder = v.fits.get(path) ?? managed ?? v.thumbs.get(path) ?? null;
  const slots = props.slots ?? {};
  const size = v.sizes.get(path);

  return (
    <div className="viewer preview-window" role="dialog" aria-label="Preview" data-path={path}>
      <header className={compact ? "viewer-header compact" : "viewer-header"}>
        <span className="viewer-name" title={path}>
          {file.file_name}
        </span>
        {view === "tag" && (
          <IdentificationChips id={id} index={v.index} onLand={(at) => void jumpSaved(at)} />
        )}
        <span className="viewer-position">
          {v.index + 1} / {v.count}
        </span>
        <PreviewBadges file={file} cropped={badges.cropped} edited={badges.edited} />
        {file.voice_memo && <MemoButton key={path} memo={file.voice_memo} />}
        {file.voice_memo && slots.memoHeader?.(file)}
        {view === "tag" && <WhoIsThisButton w={who} />}
        <HeaderButton compact={compact} icon="←" label="Previous" title="Previous (←)" onClick={() => void move(-1)} />
        <HeaderButton compact={compact} icon="→" label="Next" title="Next (→)" onClick={() => void move(1)} />
        <HeaderButton
          compact={compact}
          icon={<InfoIcon />}
          label="Info"
          title="Names, caption and metadata (I)"
          on={view === "tag"}
          onClick={() => void saveEdits().then((ok) => ok && setView("tag"))}
        />
        <HeaderButton
          compact={compact}
          icon="✎"
          label="Edit"
          title="Crop, straighten and adjustments (C or E)"
          on={view !== "tag"}
          disabled={!editable}
          onClick={() => setView("crop")}
        />
        <HeaderButton compact={compact} icon={<FocusPointIcon />} label="AF points" title={afTooltip(v.afOn)} on={v.afOn} onClick={v.toggleAf} />
        <HeaderButton
          compact={compact}
          icon={<FullScreenIcon />}
          label="Full screen"
          title="Full-screen view of this photo (Ctrl+Shift+F)"
          onClick={() => void saveEdits().then(() => props.onFullScreen(path))}
        />
        <HeaderButton
          compact={compact}
          icon={<CopyIcon />}
          label="Copy"
          title="Copy this photo's file to a folder (Ctrl+C in the grid)"
          onClick={() => afterSave(props.onCopy)}
        />
        <HeaderButton
          compact={compact}
          icon={<SaveAsIcon />}
          label="Save As"
          title="Save this photo as: resize, format, new name (Ctrl+Shift+S)"
          onClick={() => afterSave(props.onSaveAs)}
        />
        <HeaderButton
          compact={compact}
          icon={<TrashIcon />}
          label="Trash"
          title="Move to Trash (Delete or Ctrl+Backspace)"
          onClick={() => props.onTrash(path, true)}
        />
        <button
          type="button"
          className="viewer-compact-toggle"
          title={compact ? "Show button labels" : "Compact header — icons only, labels move to tooltips"}
          onClick={() => setCompact((c) => !c)}
        >
          {compact ? "⇔" : "⇆"}
        </button>
        <button type="button" className="viewer-close" title="Close (Esc)" onClick={() => void close()}>
          {compact ? "✕" : "Close (Esc)"}
        </button>
      </header>
      <div className="viewer-body">
        {view !== "tag" && slots.edit ? (
          <div
            className="viewer-edit"
            onPointerDownCapture={(e) => {
              if (edit.current?.snapshot) undo.record(edit.current.snapshot());
              const onImage = (e.target as HTMLElement).closest?.("[data-edit-image]");
              if (view === "edit" && onImage && v.zoom <= 1 && e.button === 0) setHolding(true);
            }}
          >
            {slots.edit(file, registerEdit, { mode: view, setMode: setView })}
            {holding && (
              <div className="viewer-compare" data-role="compare">
                <PhotoStage
                  file={file}
                  placeholder={placeholder}
                  size={size}
                  zoom={1}
                  pan={{ x: 0, y: 0 }}
                  onPan={() => {}}
                  onReal={v.onReal}
                  afOn={false}
                  afAnswer={undefined}
                />
              </div>
            )}
          </div>
        ) : (
          <PhotoStage
            key={path}
            file={file}
            placeholder={placeholder}
            size={size}
            zoom={v.zoom}
            pan={v.pan}
            onPan={v.setPan}
            onReal={v.onReal}
            afOn={v.afOn}
            afAnswer={v.af.get(path)}
          />
        )}
        <aside className="viewer-side" hidden={view !== "tag" && !!slots.edit}>
          {view === "tag" ? (
            <>
              {slots.metadata?.(path, registerMeta, focusNext) ?? (
                <div className="viewer-slot-placeholder" data-slot="metadata">
                  Metadata panel — coming soon
                </div>
              )}
              {slots.tagList?.(path) ?? <PhotoPeopleList path={path} w={who} />}
              {slots.identification?.(path) ?? <WhoIsThisPanel w={who} />}
              {file.voice_memo &&
                (slots.memo?.(file, () => void meta.current?.refreshTags?.()) ?? (
                  <div className="viewer-slot-placeholder" data-slot="memo">
                    Voice memo and Transcribe — coming soon
                  </div>
                ))}
            </>
          ) : (
            !slots.edit && (
              <div className="viewer-slot-placeholder" data-slot="edit">
                Crop, straighten and adjustments — coming soon
              </div>
            )
          )}
        </aside>
      </div>
      <footer className="viewer-footer">
        <span>{sizeText(file.file_size)}</span>
        {file.capture_at !== null ? (
          <span title="When the camera took it: the camera's own clock, from the photo's EXIF">
            Captured {timeText(file.capture_at)}
          </span>
        ) : (
          <span title="This file has no capture time; this is when it was last written">
            Modified {timeText(file.modified_at)}
          </span>
        )}
        {file.capture_at !== null && (
          <span title="When the file was last written, for example the last export">
            Modified {timeText(file.modified_at)}
          </span>
        )}
        <span title="Pixel dimensions of the full image">
          {size ? `${size.width.toLocaleString()} × ${size.height.toLocaleString()}` : "—"}
        </span>
        <RatingStars stars={stars} withShortcut={false} onRate={rate} />
        <LabelDots current={current} onLabel={label} />
        <button
          type="button"
          title={
            file.protected
              ? "Protected — click (or press T) to unprotect"
              : "Unprotected — click (or press T) to protect"
          }
          onClick={() => void props.onToggleProtect(path)}
        >
          {file.protected ? "Protected" : "Unprotected"}
        </button>
        <span>Zoom:</span>
        <ZoomSlider
          zoom={v.zoom}
          real={real}
          title="Zoom in 5% steps, up to 400%. Left end is Fit (+ / − step)"
          onZoom={(z) => {
            v.setZoom(z);
            v.setPan({ x: 0, y: 0 });
          }}
        />
        <span className="viewer-zoom">{zoomLabel(v.zoom, real)}</span>
        <span>
          {autoAdvance
            ? "Rating auto-advances to the next photo — toggle in Settings"
            : "Auto-advance after rating is off — toggle in Settings"}
        </span>
        <span className="viewer-help">
          {PREVIEW_HELP[0]}
          <br />
          {PREVIEW_HELP[1]}
        </span>
      </footer>
      {askUnsaved && (
        <Modal
          title="Unsaved IPTC changes"
          onClose={() => setAskUnsaved(false)}
          actions={
            <>
              <button type="button" onClick={() => setAskUnsaved(false)}>
                Keep editing
              </button>
              <button type="button" onClick={() => void closeDiscarding()}>
                Discard
              </button>
              <button
                type="button"
                className="vyn-primary"
                onClick={() =>
                  void (async () => {
                    setAskUnsaved(false);
                    if (await saveEdits()) props.onClose(path);
                  })()
                }
              >
                Save
              </button>
            </>
          }
        >
          <p>You have unsaved IPTC edits on this photo. Save them before continuing?</p>
        </Modal>
      )}
    </div>
  );
}

// A header button: its label beside the icon, or with the compact header the
// icon alone and the label moved into the tooltip.
function HeaderButton(p: {
  compact: boolean;
  icon: ReactNode;
  label: string;
  title: string;
  on?: boolean;
  disabled?: boolean;
  onClick: () => void;
}) {
  const cls = p.on === undefined ? undefined : p.on ? "viewer-toggle on" : "viewer-toggle";
  return (
    <button
      type="button"
      className={cls}
      title={p.compact ? `${p.label} — ${p.title}` : p.title}
      aria-label={p.label}
      disabled={p.disabled}
      onClick={p.onClick}
    >
      {p.compact ? p.icon : p.label === "Previous" || p.label === "Next" ? p.icon : p.label}
    </button>
  );
}

function PreviewBadges({ file, cropped, edited }: { file: ScannedFile; cropped: boolean; edited: boolean }) {
  return (
    <>
      {cropped && (
        <span className="viewer-badge" data-badge="cropped" title="This photo has a saved crop — press C to edit">
          Cropped
        </span>
      )}
      {file.kind === "view" && (
        <span
          className="viewer-badge"
          title="This file type is shown for viewing: its metadata can be read, but Lumora never writes into it"
        >
          View only
        </span>
      )}
      {edited && (
        <span className="viewer-badge" data-badge="edited" title="This photo has saved adjustments — press E to edit">
          Edited
        </span>
      )}
      {file.protected && <span className="viewer-badge">Protected</span>}
    </>
  );
}
