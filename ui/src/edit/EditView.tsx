// The loupe's Edit view: the photo on the stage with the crop panel over it,
// and the 300-pixel rail of histogram, crop section, adjustments and footer.
// Its save() writes the crop first, then the adjustments.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

import { invoke, localFileUrl } from "../core/bridge";
import { listenWhileMounted } from "../core/events";
import { imageVersion, watchImageVersions } from "../core/imageVersion";
import { storageGet, storageSet } from "../core/storage";
import { editRailClosed, editRailOpened } from "../core/surfaces";
import { trace } from "../core/traceLog";
import type { ScannedFile } from "../photos/scannedFile";
import type { EditSlot } from "../screens/viewers/PreviewWindow";
import { inTextField } from "../screens/viewers/viewerLogic";
import {
  GROUPS,
  PASTE_EMPTY,
  PRESETS_KEY,
  SLIDERS,
  copiedMessage,
  curveActive,
  editClipboard,
  isNeutral,
  mergeAuto,
  neutralValues,
  nudge,
  pasteTitle,
  pastedMessage,
  readPresets,
  sameValues,
  setEditClipboard,
  toInput,
  valuesFrom,
  watchEditClipboard,
  type AdjustPreset,
  type AdjustValues,
  type SliderKey,
} from "./adjustValues";
import { isIdentityCrop, pointInFitted, type CropInput } from "./cropGeometry";
import { AUTO_TITLE, CropSection, LINE_TITLE, autoLabel } from "./CropSection";
import { CropStage } from "./CropStage";
import { PresetsMenu } from "./PresetsMenu";
import { PreviewLoop, type Histogram, type PreviewFit } from "./previewLoop";
import { CurveEditor, HistogramStrip, SliderRow } from "./RailParts";
import { UndoHistory } from "./undoHistory";
import { useCropPanel } from "./useCropPanel";
import "./edit.css";

export type EditMode = "crop" | "edit";
type Notify = (text: string, kind: "info" | "success" | "error") => void;

export const TONE_MODE_KEY = "vyn-local.preview.toneMode";
export const groupKey = (id: string) => `vyn-local.preview.adjustGroup.${id}`;

interface Props {
  file: ScannedFile;
  register: (slot: EditSlot | null) => void;
  mode: EditMode;
  setMode: (m: EditMode) => void;
  notify: Notify;
}

interface Snapshot {
  crop: CropInput;
  values: AdjustValues;
}

const call = <T,>(name: string, args: Record<string, unknown>) => invoke<T>(name, args);

// The address the stage shows a preview file at; the loop decodes this same
// address before the swap, so the shown picture is the one already decoded.
const previewSrc = (file: string, version: number) => localFileUrl(file) + (version ? `?v=${version}` : "");

// Loads and decodes a picture without showing it. Where the engine cannot
// decode ahead, the picture is ready at once and decodes as it is drawn.
function decodeAhead(src: string): Promise<void> {
  const img = new Image();
  img.src = src;
  return typeof img.decode === "function" ? img.decode() : Promise.resolve();
}

// A slider keeps the keyboard after a drag; only fields that take text count.
function typingIn(target: EventTarget | null): boolean {
  if (!inTextField(target)) return false;
  return !(target instanceof HTMLInputElement && ["range", "checkbox", "radio", "button"].includes(target.type));
}

// The box the picture is shown in, in device pixels (at least one per CSS
// pixel, so a fitted preview is never shown smaller than the box): the framed
// picture while editing, the whole stage on the crop side, which draws the
// photo larger.
function usePreviewFit(
  stage: RefObject<HTMLDivElement | null>,
  picture: RefObject<HTMLDivElement | null>,
  mode: string,
): PreviewFit | null {
  const [fit, setFit] = useState<PreviewFit | null>(null);
  useLayoutEffect(() => {
    const el = (mode === "edit" ? picture.current : null) ?? stage.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      const scale = Math.max(1, window.devicePixelRatio || 1);
      const width = Math.floor(r.width * scale);
      const height = Math.floor(r.height * scale);
      setFit((old) =>
        width < 1 || height < 1
          ? null
          : old && old.width === width && old.height === height
            ? old
            : { width, height },
      );
    };
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [stage, picture, mode]);
  return fit;
}

export function EditView({ file, register, mode, setMode, notify }: Props) {
  const path = file.file_path;
  const crop = useCropPanel(path, notify);
  const [values, setValues] = useState<AdjustValues>(neutralValues);
  const [saved, setSaved] = useState<AdjustValues>(neutralValues);
  const [hasRecord, setHasRecord] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  const [histogram, setHistogram] = useState<Histogram | null>(null);
  const [rendering, setRendering] = useState(false);
  const [comparing, setComparing] = useState(false);
  const [before, setBefore] = useState<string | null>(null);
  const [picker, setPicker] = useState(false);
  const [autoBusy, setAutoBusy] = useState(false);
  const [toneMode, setToneMode] = useState<"tone" | "curves">(() =>
    storageGet(TONE_MODE_KEY) === "curves" ? "curves" : "tone",
  );
  const [openGroups, setOpenGroups] = useState<Record<string, boolean>>(() =>
    Object.fromEntries(GROUPS.map((g) => [g.id, storageGet(groupKey(g.id)) !== "0"])),
  );
  const [cropOpen, setCropOpen] = useState(true);
  const [presets, setPresets] = useState<AdjustPreset[]>([]);
  const [menuOpen, setMenuOpen] = useState(false);
  const [clip, setClip] = useState(editClipboard);
  const [version, setVersion] = useState(() => imageVersion(path));
  const history = useRef(new UndoHistory<Snapshot>()).current;
  const hovered = useRef<string | null>(null);
  const curveKeys = useRef<((e: KeyboardEvent) => boolean) | null>(null);
  const menuEscape = useRef<(() => void) | null>(null);
  const registerMenuEscape = useCallback((h: (() => void) | null) => (menuEscape.current = h), []);
  const registerCurveKeys = useCallback((h: ((e: KeyboardEvent) => boolean) | null) => (curveKeys.current = h), []);
  const live = useRef({ values, saved, mode, picker, comparing });
  live.current = { values, saved, mode, picker, comparing };

  useEffect(() => {
    editRailOpened();
    return () => editRailClosed();
  }, []);
  useEffect(() => watchEditClipboard(() => setClip(editClipboard())), []);
  useEffect(() => watchImageVersions(() => setVersion(imageVersion(path))), [path]);
  // A turned photo's snapshots no longer fit it.
  useEffect(
    () =>
      listenWhileMounted<{ paths?: string[] }>("photos-rotated", ({ payload }) => {
        if (Array.isArray(payload?.paths) && payload.paths.includes(path)) history.clear();
      }),
    [path, history],
  );

  // Seeding from the stored record.
  const readRecord = useCallback(async () => {
    const record = await invoke<Record<string, unknown> | null>("adjust_get", { filePath: path });
    return record && typeof record === "object" ? record : null;
  }, [path]);
  useEffect(() => {
    let on = true;
    history.clear();
    void invoke("adjust_warm", { filePath: path }).catch(() => {});
    readRecord().then(
      (record) => {
        if (!on) return;
        const v = record ? valuesFrom(record) : neutralValues();
        setValues(v);
        setSaved(v);
        setHasRecord(record !== null);
        setPreview(null);
        setHistogram(null);
        setComparing(false);
        setPicker(false);
        trace("adjust", `seed ${file.file_name} ${record ? "from record" : "neutral"}`);
      },
      (err) => trace("adjust", `load failed: ${String(err)}`),
    );
    return () => {
      on = false;
    };
  }, [path, file.file_name, readRecord, history]);

  useEffect(() => {
    invoke<string | null>("settings_get", { key: PRESETS_KEY }).then(
      (text) => setPresets(readPresets(text)),
      () => setPresets([]),
    );
  }, []);

  // Shown applied only while the crop side is not being edited.
  const liveCrop = crop.liveCrop();
  const applied = mode === "edit" && !crop.lineTool && !isIdentityCrop(liveCrop);
  const appliedCrop = applied ? liveCrop : null;
  const cropKey = JSON.stringify(appliedCrop);

  const versionRef = useRef(version);
  versionRef.current = version;
  const loop = useMemo(
    () =>
      new PreviewLoop(call, {
        ready: (file) => decodeAhead(previewSrc(file, versionRef.current)),
        preview: setPreview,
        histogram: setHistogram,
        rendering: setRendering,
        log: (line) => trace("adjust", line),
        together: (show) => flushSync(show),
      }),
    [],
  );
  useEffect(() => () => loop.stop(), [loop]);
  const stageRef = useRef<HTMLDivElement>(null);
  const pictureRef = useRef<HTMLDivElement>(null);
  const fit = usePreviewFit(stageRef, pictureRef, mode);
  useEffect(() => {
    loop.request({ path, values, crop: appliedCrop, fit });
  }, [loop, path, values, cropKey, version, fit]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!comparing || !appliedCrop) return setBefore(null);
    let on = true;
    invoke<string>("adjust_before", { filePath: path, crop: appliedCrop }).then(
      (p) => on && setBefore(p),
      (err) => trace("adjust", `before frame failed: ${String(err)}`),
    );
    return () => {
      on = false;
    };
  }, [comparing, cropKey, path]); // eslint-disable-line react-hooks/exhaustive-deps

  const saveAdjust = useCallback(async () => {
    const { values: v, saved: s } = live.current;
    if (sameValues(v, s)) return;
    try {
      if (isNeutral(v)) await invoke("adjust_clear", { filePath: path });
      else await invoke("adjust_set", { filePath: path, adjust: toInput(v) });
    } catch (err) {
      trace("adjust", `save FAILED: ${path} — ${String(err)}`);
      notify("Saving adjustments failed: " + String(err), "error");
      return;
    }
    setSaved(v);
    trace("adjust", isNeutral(v) ? `cleared (neutral on close): ${path}` : `saved: ${path}`);
    readRecord().then(
      (r) => setHasRecord(r !== null),
      () => {},
    );
  }, [path, notify, readRecord]);

  const save = useCallback(async () => {
    await crop.save();
    await saveAdjust();
  }, [crop, saveAdjust]);

  const dirty = useCallback(
    () => crop.dirty() || !sameValues(live.current.values, live.current.saved),
    [crop],
  );

  const apply = useCallback(async () => {
    await crop.apply();
    await saveAdjust();
    setMode("edit");
  }, [crop, saveAdjust, setMode]);

  const copyEdits = useCallback(() => {
    setEditClipboard({ values: live.current.values, source: file.file_name });
    notify(copiedMessage(live.current.values), "success");
  }, [file.file_name, notify]);

  const pasteEdits = useCallback(() => {
    const c = editClipboard();
    if (!c) return notify(PASTE_EMPTY, "info");
    setValues(valuesFrom(c.values));
    notify(pastedMessage(c.values, c.source), "success");
  }, [notify]);

  // An unchanged value starts no new preview.
  const set = (key: SliderKey, v: number) =>
    setValues((prev) => (prev[key] === v ? prev : { ...prev, [key]: v }));

  const snapshot = (): Snapshot => ({ crop: crop.liveCrop(), values: live.current.values });
  const undo = () => {
    const back = history.undo(snapshot());
    if (!back) return;
    crop.restore(back.crop);
    setValues(valuesFrom(back.values));
  };

  const runAuto = async () => {
    setAutoBusy(true);
    try {
      const answer = await invoke<unknown>("adjust_auto", { filePath: path });
      const next = mergeAuto(live.current.values, answer);
      setValues(next);
      if (isNeutral(next)) notify("Auto found nothing to change", "info");
    } catch (err) {
      notify("Auto failed: " + String(err), "error");
    } finally {
      setAutoBusy(false);
    }
  };

  const armPicker = () => {
    crop.setLineTool(false);
    setMode("edit");
    setPicker(true);
  };
  useEffect(() => {
    if (mode !== "edit") setPicker(false);
  }, [mode]);

  const pick = async (e: React.MouseEvent<HTMLImageElement>) => {
    const img = e.currentTarget;
    const at = pointInFitted(img.getBoundingClientRect(), { w: img.naturalWidth, h: img.naturalHeight }, e.clientX, e.clientY);
    if (!at) return;
    const { x, y } = at;
    const asked = path;
    try {
      const wb = await invoke<{ temp: number; tint: number }>("adjust_sample_wb", {
        filePath: path,
        crop: appliedCrop,
        x,
        y,
      });
      if (asked !== path) return;
      setValues((prev) => ({ ...prev, temp: Math.round(wb.temp), tint: Math.round(wb.tint) }));
      setPicker(false);
    } catch (err) {
      notify(String(err), "error");
    }
  };

  const removeEdits = async () => {
    try {
      await invoke("adjust_clear", { filePath: path });
    } catch (err) {
      notify("Remove failed: " + String(err), "error");
      return;
    }
    setValues(neutralValues());
    setSaved(neutralValues());
    setHasRecord(false);
    setPreview(null);
    notify("Adjustments removed", "success");
  };

  const resetAll = () => {
    crop.reset();
    setValues(neutralValues());
  };

  // The window asks the view first; true means the key was taken here.
  const keyRef = useRef<(e: KeyboardEvent) => boolean>(() => false);
  keyRef.current = (e: KeyboardEvent) => {
    if (!e.repeat) history.push(snapshot());
    if (curveKeys.current?.(e)) return true;
    const typing = typingIn(e.target);
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === "Escape" && menuEscape.current) return menuEscape.current(), true;
    if (e.key === "Escape" && typing && e.target instanceof HTMLElement && e.target.closest(".edit-rail")) {
      e.target.dataset.cancelled = "1";
      e.target.blur();
      return true;
    }
    const k = e.key.toLowerCase();
    if (mod && !e.altKey && !typing && k === "c") {
      if (window.getSelection?.()?.toString()) return false;
      copyEdits();
      return true;
    }
    if (mod && !e.altKey && !typing && k === "v") return pasteEdits(), true;
    if (mod && !e.shiftKey && !typing && k === "z") return undo(), true;
    if (mod || e.altKey || typing) return false;
    if (e.key === "\\") {
      if (!e.repeat) setComparing(true);
      return true;
    }
    if (e.key === "Escape") {
      if (live.current.picker) return setPicker(false), true;
      if (crop.lineTool) return crop.setLineTool(false), true;
      return false;
    }
    if (e.key === "Enter") return void apply(), true;
    if (k === "x") return crop.toggleOrientation(), true;
    if ((e.key === "ArrowUp" || e.key === "ArrowDown") && hovered.current) {
      const s = SLIDERS.find((x) => x.key === hovered.current);
      if (s) set(s.key, nudge(s, live.current.values[s.key], e.key === "ArrowUp", e.shiftKey));
      return true;
    }
    return false;
  };
  // The menu's Copy and Paste reach the page as the system's copy and paste.
  const clipRef = useRef({ copyEdits, pasteEdits });
  clipRef.current = { copyEdits, pasteEdits };
  useEffect(() => {
    const onCopy = (e: ClipboardEvent) => {
      if (typingIn(document.activeElement) || window.getSelection?.()?.toString()) return;
      e.preventDefault();
      clipRef.current.copyEdits();
    };
    const onPaste = (e: ClipboardEvent) => {
      if (typingIn(document.activeElement)) return;
      e.preventDefault();
      clipRef.current.pasteEdits();
    };
    document.addEventListener("copy", onCopy);
    document.addEventListener("paste", onPaste);
    return () => {
      document.removeEventListener("copy", onCopy);
      document.removeEventListener("paste", onPaste);
    };
  }, []);
  useEffect(() => {
    const up = (e: KeyboardEvent) => e.key === "\\" && setComparing(false);
    const blur = () => setComparing(false);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", blur);
    };
  }, []);

  const slotRef = useRef({ save, dirty });
  slotRef.current = { save, dirty };
  useEffect(() => {
    register({
      save: () => slotRef.current.save(),
      dirty: () => slotRef.current.dirty(),
      key: (e) => keyRef.current(e),
    });
    return () => register(null);
  }, [register]);

  const source = crop.src;
  const picture =
    comparing && mode === "edit"
      ? before
        ? localFileUrl(before)
        : source
      : preview
        ? previewSrc(preview, version)
        : source;
  const canApply = crop.dirty() || !sameValues(values, saved);
  const toneCount = (id: string) =>
    SLIDERS.filter((s) => s.group === id && Math.abs(values[s.key]) > 0.0005).length +
    (id === "tone" && curveActive(values.curve) ? 1 : 0);

  return (
    <div className="edit-view" onPointerDownCapture={() => history.push(snapshot())}>
      <div ref={stageRef} className={picker ? "edit-stage picking" : "edit-stage"}>
        {mode === "crop" ? (
          <CropStage crop={crop} picture={picture} />
        ) : (
          <div ref={pictureRef} className="edit-picture">
            {picture && (
              <img
                src={picture}
                alt={file.file_name}
                data-testid="edit-picture"
                onLoad={(e) =>
                  !preview && !comparing && crop.onNatural(e.currentTarget.naturalWidth, e.currentTarget.naturalHeight)
                }
                onClick={(e) => picker && void pick(e)}
              />
            )}
          </div>
        )}
        {rendering && <span className="edit-badge">rendering…</span>}
        {comparing && <span className="edit-badge before">before</span>}
      </div>
      <aside className="edit-rail" aria-label="Edit">
        <header className="edit-head">
          <strong>Edit</strong>
          <span className="vyn-muted">X flips · \ before/after · Esc closes</span>
        </header>
        <HistogramStrip histogram={histogram} />
        <CropSection
          crop={crop}
          open={cropOpen}
          onToggle={() => setCropOpen(!cropOpen)}
          boxShown={mode === "crop"}
          onShowBox={() => setMode("crop")}
        />
        <div className="edit-rail-head">
          <button
            type="button"
            title="Set the sliders from this photo's histogram — a starting point you can then tweak"
            disabled={autoBusy}
            onClick={() => void runAuto()}
          >
            {autoBusy ? "Auto…" : "Auto"}
          </button>
          {!cropOpen && (
            <>
              <button type="button" title={AUTO_TITLE} disabled={crop.finding} onClick={() => void crop.autoStraighten()}>
                {crop.finding || crop.snapshot ? autoLabel(crop) : "Level"}
              </button>
              <button
                type="button"
                title={LINE_TITLE}
                aria-pressed={crop.lineTool}
                onClick={() => {
                  crop.setLineTool(!crop.lineTool);
                  setMode("crop");
                }}
              >
                Line
              </button>
            </>
          )}
          <span className="edit-presets">
            <button
              type="button"
              title="Presets, plus Copy / Paste Edits between photos"
              onClick={() => setMenuOpen(!menuOpen)}
            >
              Presets ▾ {presets.length}
            </button>
            {menuOpen && (
              <PresetsMenu
                presets={presets}
                setPresets={setPresets}
                values={values}
                clipSource={clip?.source ?? null}
                call={call}
                notify={notify}
                onCopy={copyEdits}
                onPaste={pasteEdits}
                onApply={(p) => setValues(valuesFrom(p.values))}
                onClose={() => setMenuOpen(false)}
                registerEscape={registerMenuEscape}
              />
            )}
          </span>
        </div>
        {GROUPS.map((g) => {
          const open = openGroups[g.id];
          const count = toneCount(g.id);
          return (
            <section key={g.id} className="edit-group" data-group={g.id}>
              <header>
                <button
                  type="button"
                  className="edit-group-head"
                  onClick={() => {
                    storageSet(groupKey(g.id), open ? "0" : "1");
                    setOpenGroups({ ...openGroups, [g.id]: !open });
                  }}
                >
                  {open ? "▾" : "▸"} {g.title}
                  {!open && count > 0 ? ` (${count})` : ""}
                </button>
                {g.id === "tone" && (
                  <span className="edit-tabs">
                    {(["tone", "curves"] as const).map((m) => (
                      <button
                        key={m}
                        type="button"
                        aria-pressed={toneMode === m}
                        title={m === "tone" ? "Six tone sliders" : "Point curve"}
                        onClick={() => {
                          storageSet(TONE_MODE_KEY, m);
                          setToneMode(m);
                        }}
                      >
                        {m === "tone" ? "Sliders" : "Curve"}
                        {m === "curves" && curveActive(values.curve) ? " •" : ""}
                      </button>
                    ))}
                  </span>
                )}
                {g.id === "color" && (
                  <button
                    type="button"
                    title="Click a neutral grey in the photo to set Temp and Tint so it reads neutral. Esc cancels."
                    aria-pressed={picker}
                    onClick={() => (picker ? setPicker(false) : armPicker())}
                  >
                    {picker ? "Click a grey…" : "Pick grey"}
                  </button>
                )}
              </header>
              {open &&
                (g.id === "tone" && toneMode === "curves" ? (
                  <CurveEditor
                    curve={values.curve}
                    histogram={histogram}
                    onChange={(c) => setValues((prev) => ({ ...prev, curve: c }))}
                    registerKeys={registerCurveKeys}
                  />
                ) : (
                  SLIDERS.filter((s) => s.group === g.id).map((s) => (
                    <SliderRow
                      key={s.key}
                      slider={s}
                      value={values[s.key]}
                      onChange={(x) => set(s.key, x)}
                      onHover={(k) => (hovered.current = k)}
                    />
                  ))
                ))}
            </section>
          );
        })}
        <footer className="edit-footer">
          <button
            type="button"
            title="Copy this photo's edits to paste onto another photo (Ctrl+C). Not Copy to Folder — that copies the file."
            onClick={copyEdits}
          >
            Copy Edits
          </button>
          <button type="button" title={pasteTitle(clip)} onClick={pasteEdits}>
            Paste Edits
          </button>
          <button
            type="button"
            disabled={!canApply}
            title="Apply your crop and tone to this photo (Enter). Moving to another photo or closing applies them too."
            onClick={() => void apply()}
          >
            Apply
          </button>
          <button
            type="button"
            title="Undo crop changes made since opening this photo and set every adjustment back to 0"
            onClick={resetAll}
          >
            Reset
          </button>
          {crop.stored && (
            <button
              type="button"
              title="Remove the saved crop — photo delivers uncropped"
              onClick={() => void crop.remove()}
            >
              Remove Crop
            </button>
          )}
          {hasRecord && (
            <button
              type="button"
              title="Remove saved adjustments — photo delivers unedited"
              onClick={() => void removeEdits()}
            >
              Remove Edits
            </button>
          )}
        </footer>
      </aside>
    </div>
  );
}
