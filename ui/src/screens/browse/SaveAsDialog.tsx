// "Save {n} photos as…": delivery settings remembered between uses, one
// files_transfer per landing folder, and a Cancel that stops between files.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../core/bridge";
import { openFolderDialog } from "../../core/nativeDialogs";
import { storageGet, storageGetJson, storageSet } from "../../core/storage";

import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { browseHooks, patternExpander } from "./browseHooks";
import { FileNamePatternField } from "./FileNamePatternField";
import {
  hasSeqToken,
  hasTokens,
  landingFolders,
  newStems,
  nextStartText,
  parseStart,
  runSaveAs,
  saveAsNotice,
  storeSeqNext,
} from "./transfer";

const K = "vyn-local.export.";
export const LONG_EDGES: [string, number][] = [
  ["Original", 0],
  ["800 px", 800],
  ["1200 px", 1200],
  ["1600 px", 1600],
  ["2000 px (web)", 2000],
  ["2400 px", 2400],
  ["3200 px", 3200],
];
const CUSTOM = -1;

type Format = "jpg" | "png" | "tiff";

function readFlag(key: string): boolean {
  return storageGet(K + key) !== "false";
}

// The remembered long edge: a listed value, "custom", or 0.
export function readLongEdge(): number {
  const v = storageGet(K + "lastLongEdge");
  if (v === "custom") return CUSTOM;
  const n = Number(v);
  return LONG_EDGES.some(([, e]) => e === n) ? n : 0;
}

export function readQuality(): number {
  const n = Number.parseInt(storageGet(K + "lastQuality") ?? "", 10);
  return Number.isFinite(n) ? Math.min(100, Math.max(60, n)) : 85;
}

export function seqNextMap(): Record<string, string> {
  const v = storageGetJson<Record<string, unknown>>(K + "seqNext");
  const out: Record<string, string> = {};
  if (v && typeof v === "object" && !Array.isArray(v))
    for (const [k, t] of Object.entries(v)) if (typeof t === "string") out[k] = t;
  return out;
}

function startFor(pattern: string): string {
  const t = seqNextMap()[pattern];
  return t && /^[0-9]+$/.test(t) ? t : "1";
}

export function SaveAsDialog({
  files,
  cropped,
  adjusted,
  onSaved,
  onClose,
}: {
  files: string[];
  cropped: ReadonlySet<string>;
  adjusted: ReadonlySet<string>;
  onSaved?: (dest: string) => void;
  onClose: () => void;
}) {
  const { showToast } = useToast();
  const hooks = browseHooks();
  const n = files.length;
  const withCrop = files.filter((p) => cropped.has(p)).length;
  const withAdjust = files.filter((p) => adjusted.has(p)).length;
  const [dest, setDest] = useState(() => storageGet(K + "lastDest") ?? "");
  const [subfolder, setSubfolder] = useState(() => storageGet(K + "subfolder") ?? "");
  const [longEdge, setLongEdge] = useState(readLongEdge);
  const [customPx, setCustomPx] = useState("");
  const [quality, setQuality] = useState(readQuality);
  const [dontEnlarge, setDontEnlarge] = useState(() => readFlag("lastDontEnlarge"));
  const [sizeCap, setSizeCap] = useState(() => storageGet(K + "lastMaxFileSizeKb") ?? "");
  const [applyCrops, setApplyCrops] = useState(() => readFlag("lastApplyCrops") && withCrop > 0);
  const [applyAdjust, setApplyAdjust] = useState(
    () => readFlag("lastApplyAdjustments") && withAdjust > 0,
  );
  const [format, setFormat] = useState<Format>(() => {
    const v = storageGet(K + "lastFormat");
    return v === "png" || v === "tiff" ? v : "jpg";
  });
  const [sharpen, setSharpen] = useState(() => {
    const v = storageGet(K + "lastSharpen");
    return v === "low" || v === "standard" || v === "high" ? v : "off";
  });
  const [watermark, setWatermark] = useState<number | null>(() => {
    const n = Number(storageGet(K + "lastWatermarkPresetId"));
    return storageGet(K + "lastWatermarkPresetId") && Number.isInteger(n) ? n : null;
  });
  const [embed, setEmbed] = useState(true);
  const [pattern, setPattern] = useState(() => storageGet(K + "lastRenamePattern") ?? "");
  const [start, setStart] = useState(() => startFor(storageGet(K + "lastRenamePattern") ?? ""));
  const startTyped = useRef(false);
  const [stemHint, setStemHint] = useState("");
  const [landing, setLanding] = useState("");
  const [saving, setSaving] = useState(false);
  const [stopping, setStopping] = useState(false);
  const cancelled = useRef(false);

  useEffect(() => {
    const id = setTimeout(async () => {
      const expand = patternExpander();
      if (pattern.trim()) {
        const { start: s, digits } = parseStart(start);
        try {
          const stems = await newStems(files.slice(0, 1), { pattern, seqStart: s, seqDigits: digits }, expand);
          setStemHint(`First file becomes ${stems[0]}, with its own extension. A RAW and its JPEG get the same name.`);
        } catch (e) {
          setStemHint(`Couldn't resolve the new names: ${String(e)}`);
        }
      } else setStemHint("");
      if (subfolder.trim() && dest) {
        try {
          const first = await landingFolders(files.slice(0, 1), dest, subfolder, expand);
          setLanding(`First photo lands in ${first[0].dest}`);
        } catch (e) {
          setLanding(String(e));
        }
      } else setLanding("");
    }, 250);
    return () => clearTimeout(id);
  }, [pattern, start, subfolder, dest, files]);

  const edge = longEdge === CUSTOM ? (/^[1-9][0-9]*$/.test(customPx) ? Number(customPx) : 0) : longEdge;
  const cap = /^[1-9][0-9]*$/.test(sizeCap.trim()) ? Number(sizeCap.trim()) : 0;

  const save = async () => {
    if (saving) return;
    if (!dest) {
      showToast("Pick a destination folder first.", "error");
      return;
    }
    storageSet(K + "lastDest", dest);
    storageSet(K + "subfolder", subfolder);
    storageSet(K + "lastLongEdge", longEdge === CUSTOM ? "custom" : String(longEdge));
    storageSet(K + "lastQuality", String(quality));
    storageSet(K + "lastDontEnlarge", String(dontEnlarge));
    storageSet(K + "lastMaxFileSizeKb", sizeCap);
    if (withCrop > 0) storageSet(K + "lastApplyCrops", String(applyCrops));
    if (withAdjust > 0) storageSet(K + "lastApplyAdjustments", String(applyAdjust));
    storageSet(K + "lastFormat", format);
    storageSet(K + "lastSharpen", sharpen);
    storageSet(K + "lastRenamePattern", pattern);
    cancelled.current = false;
    setSaving(true);
    try {
      const o = await runSaveAs(
        files,
        {
          dest,
          subfolder,
          renamePattern: pattern,
          startText: start,
          options: {
            applyCrops: applyCrops && withCrop > 0,
            applyAdjustments: applyAdjust && withAdjust > 0,
            maxLongEdge: edge,
            dontEnlarge,
            maxFileSizeKb: cap,
            jpegQuality: quality,
            embedMetadata: embed,
            format,
            watermarkPresetId: watermark,
            sharpen,
          },
        },
        { invoke, expand: patternExpander(), cancelled: () => cancelled.current },
      );
      const notice = saveAsNotice(o, n, dest);
      showToast(notice.text, notice.type);
      if (o.cancelled) return;
      if (o.stemsUsed && o.succeeded > 0 && hasSeqToken(pattern.trim()))
        storageSet(
          K + "seqNext",
          JSON.stringify(storeSeqNext(seqNextMap(), pattern, nextStartText(start, o.captures))),
        );
      onSaved?.(dest);
      onClose();
    } catch (e) {
      showToast(`Save As failed: ${String(e)}`, "error");
    } finally {
      setSaving(false);
      setStopping(false);
    }
  };

  const cancel = () => {
    if (!saving) return onClose();
    if (stopping) return;
    cancelled.current = true;
    setStopping(true);
    void invoke("files_transfer_cancel").catch(() => {});
  };

  const jpeg = format === "jpg";
  const qualityLine = jpeg ? ` Applied at quality ${quality}.` : "";
  const Sharpen = hooks.SharpenPicker;
  const Watermark = hooks.WatermarkPicker;
  return (
    <Modal
      title={`Save ${n} ${n === 1 ? "photo" : "photos"} as…`}
      onClose={cancel}
      onEnter={() => !saving && dest && void save()}
      className="save-as-dialog"
      actions={
        <>
          <button type="button" data-role="cancel" disabled={stopping} onClick={cancel}>
            {stopping ? "Stopping…" : "Cancel"}
          </button>
          <button type="button" data-role="save" disabled={saving} onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      <fieldset disabled={saving}>
        <div>
          Destination folder: <span data-role="dest">{dest || "No folder picked"}</span>{" "}
          <button
            type="button"
            onClick={() =>
              void openFolderDialog({ title: "Export destination", defaultPath: dest || undefined }).then(
                (p) => p && setDest(p),
                (e) => showToast(`Pick failed: ${String(e)}`, "error"),
              )
            }
          >
            {dest ? "Change…" : "Pick…"}
          </button>
        </div>
        <label>
          Subfolder <span className="vyn-muted">(optional)</span>
          <input
            type="text"
            value={subfolder}
            placeholder="{creator}  or  {yr4}-{month}-{day2} {head}"
            onChange={(e) => setSubfolder(e.target.value)}
          />
        </label>
        <p className="vyn-muted">
          {subfolder.trim() && hasTokens(subfolder) ? landing : subfolder.trim() ? landing :
            "Sub-folder tokens: {creator}, {yr4}, {month}, {day2}, {head} and {city} — the same tokens as the FTP remote path."}
        </p>
        <FileNamePatternField
          label="File names"
          placeholder="Keep the original names"
          pattern={pattern}
          onPattern={(p) => {
            setPattern(p);
            if (!startTyped.current) setStart(startFor(p));
          }}
          start={start}
          onStart={(s) => {
            startTyped.current = true;
            setStart(s);
          }}
        />
        {stemHint && <p className="vyn-muted">{stemHint}</p>}
        <label>
          Format
          <select value={format} onChange={(e) => setFormat(e.target.value as Format)}>
            <option value="jpg">JPEG</option>
            <option value="png">PNG</option>
            <option value="tiff">TIFF</option>
          </select>
        </label>
        <p className="vyn-muted">
          {jpeg
            ? "Delivery JPEGs — quality and size cap apply below. RAW and HEIC are rendered, not copied."
            : `Lossless ${format === "png" ? "PNG" : "TIFF"} — quality and size cap don't apply. RAW and HEIC are rendered like any other source.`}
        </p>
        <label>
          Long edge
          <select value={longEdge} onChange={(e) => setLongEdge(Number(e.target.value))}>
            {LONG_EDGES.map(([label, v]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
            <option value={CUSTOM}>Custom…</option>
          </select>
          {longEdge === CUSTOM && (
            <input type="text" inputMode="numeric" value={customPx} onChange={(e) => setCustomPx(e.target.value)} />
          )}
        </label>
        <p className="vyn-muted">
          {edge === 0
            ? "Keep original pixels"
            : dontEnlarge
              ? `Scale down to ${edge}px (Lanczos3). Smaller photos ship at native size.`
              : `Scale to ${edge}px (Lanczos3), up or down.`}
        </p>
        <label>
          <input type="checkbox" checked={dontEnlarge} disabled={edge === 0} onChange={(e) => setDontEnlarge(e.target.checked)} />
          Don't enlarge
        </label>
        <p className="vyn-muted">
          {edge === 0
            ? "Only applies when a long edge is set."
            : "On: a photo already smaller than the target keeps its own size. Off: it gets scaled up to the target, which softens it."}
        </p>
        <div>Sharpen {Sharpen ? <Sharpen value={sharpen} onChange={setSharpen} /> : <span className="vyn-muted" data-placeholder="SharpenPicker">{sharpen}</span>}</div>
        <div>
          Watermark{" "}
          {Watermark ? <Watermark value={watermark} onChange={setWatermark} /> : <span className="vyn-muted" data-placeholder="WatermarkPicker">None</span>}
          {watermark !== null && (
            <p className="vyn-warning">
              Anything the app can’t render will fail rather than export unmarked — a missing logo is
              the kind of thing you only notice once it’s published.
            </p>
          )}
        </div>
        <label>
          Limit file size (KB)
          <input type="text" value={sizeCap} disabled={!jpeg} placeholder="0 = no limit" onChange={(e) => setSizeCap(e.target.value)} />
        </label>
        <p className="vyn-muted">
          {!jpeg
            ? "JPEG only — the cap works by stepping JPEG quality down, which a lossless format doesn't have."
            : cap === 0
              ? "No cap. Files come out at whatever the quality slider gives."
              : `Quality drops as far as 50 to bring each file under ${cap} KB. Dimensions never change to meet the cap. Anything still over at 50 is written anyway and noted in the log.`}
        </p>
        <label>
          JPEG quality {quality}
          <input type="range" min={60} max={100} step={1} value={quality} disabled={!jpeg} onChange={(e) => setQuality(Number(e.target.value))} />
        </label>
        <p className="vyn-muted">
          {jpeg
            ? "Only applied when a re-encode fires (resize, crop, or non-100 quality). Original pixels at quality 100 keeps the cheap byte-copy path."
            : "JPEG only — PNG and TIFF are lossless."}
        </p>
        <label>
          <input type="checkbox" checked={applyCrops} disabled={withCrop === 0} onChange={(e) => setApplyCrops(e.target.checked)} />
          Apply saved crops
        </label>
        <p className="vyn-muted">
          {withCrop === 0
            ? "None of the selected photos have a crop record."
            : withCrop === n
              ? `All ${n} selected photos have a crop.${qualityLine}`
              : `${withCrop} of ${n} have a crop. Others ship untouched.`}
        </p>
        <label>
          <input type="checkbox" checked={applyAdjust} disabled={withAdjust === 0} onChange={(e) => setApplyAdjust(e.target.checked)} />
          Apply adjustments
        </label>
        <p className="vyn-muted">
          {withAdjust === 0
            ? "None of the selected photos have saved adjustments."
            : withAdjust === n
              ? `All ${n} selected photos have adjustments.${qualityLine}`
              : `${withAdjust} of ${n} have adjustments. Others ship untouched.`}
        </p>
        <label>
          <input type="checkbox" checked={embed} onChange={(e) => setEmbed(e.target.checked)} />
          Embed metadata
        </label>
        <p className="vyn-muted">
          Byte-copies keep IPTC/XMP inline automatically. When a crop, resize, or re-encode fires,
          this restores all metadata (EXIF, IPTC, XMP, color profile) onto the exported file — leave
          it on unless you specifically want stripped files.
        </p>
      </fieldset>
    </Modal>
  );
}
