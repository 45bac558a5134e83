// The ZIP options dialog: the RAW+JPEG question for pairs, then the export's
// settings, then the save dialog; the export itself runs as a background task.
import { useState } from "react";
import { invoke } from "../../core/bridge";
import { saveDialog } from "../../core/nativeDialogs";
import { Modal } from "../../services/modal/Modal";
import { useTasks } from "../../services/tasks/TasksProvider";
import { useToast } from "../../services/toast/ToastProvider";
import { browseHooks, type DialogProps } from "../../screens/browse/browseHooks";
import type { PairsChoice } from "../../screens/browse/operations";
import "../delivery.css";
import {
  CUSTOM_EDGE,
  qualitySliderOn,
  readZipChoices,
  runZipExport,
  storeZipChoices,
  zipDefaultName,
  zipLongEdge,
  ZIP_LONG_EDGES,
  zipExportsRunning,
  type Sharpen,
  type ZipChoices,
} from "./zipExport";

const SHARPEN: [Sharpen, string][] = [
  ["off", "Off"],
  ["low", "Low"],
  ["standard", "Standard"],
  ["high", "High"],
];

function PairsStep({
  set,
  onPick,
  onClose,
}: {
  set: DialogProps["set"];
  onPick: (files: string[]) => void;
  onClose: () => void;
}) {
  const choices = set.byChoice!;
  const [kind, setKind] = useState<PairsChoice>(set.pairs);
  const options: [PairsChoice, string][] = [
    ["both", `Both RAW and JPEG (${choices.both.length} files)`],
    ["jpeg", `JPEG only (${choices.jpeg.length} files)`],
    ["raw", `RAW only (${choices.raw.length} files)`],
  ];
  return (
    <Modal
      title="RAW + JPEG handling"
      onClose={onClose}
      onEnter={() => onPick(choices[kind])}
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" data-role="next" onClick={() => onPick(choices[kind])}>
            Next
          </button>
        </>
      }
    >
      <p className="vyn-muted">
        {set.pairCount ?? 0} selected photo{set.pairCount === 1 ? " has" : "s have"} both a RAW and
        a JPEG.
      </p>
      {options.map(([value, label]) => (
        <label key={value} className="vyn-choice">
          <input type="radio" name="zip-pairs" checked={kind === value} onChange={() => setKind(value)} />
          {label}
        </label>
      ))}
    </Modal>
  );
}

export function ZipExportDialog({ set, folder, edited, onClose }: DialogProps) {
  const hasPairs = !!set.byChoice && (set.pairCount ?? 0) > 0;
  const [files, setFiles] = useState<string[] | null>(hasPairs ? null : set.files);
  const [c, setC] = useState<ZipChoices>(readZipChoices);
  const tasks = useTasks();
  const { showToast } = useToast();
  const hooks = browseHooks();

  if (files === null) return <PairsStep set={set} onPick={setFiles} onClose={onClose} />;

  const n = files.length;
  const anyEdited = !!edited && files.some((p) => edited.has(p));
  const edge = zipLongEdge(c);
  const qualityOn = qualitySliderOn(c, anyEdited);
  const update = (patch: Partial<ZipChoices>) => setC((prev) => ({ ...prev, ...patch }));
  const Watermark = hooks.WatermarkPicker;

  const chooseLocation = async () => {
    let path: string | null;
    try {
      path = await saveDialog({
        title: "Save ZIP archive",
        defaultPath: zipDefaultName(folder, new Date()),
        filters: [{ name: "ZIP", extensions: ["zip"] }],
      });
    } catch (e) {
      showToast(`Save dialog failed: ${e instanceof Error ? e.message : String(e)}`, "error");
      return;
    }
    if (!path) return;
    storeZipChoices(c);
    onClose();
    void runZipExport(files, path, c, anyEdited, {
      invoke: (name, args) => invoke(name, args),
      tasks,
      toast: (text, type) => showToast(text, type),
      busy: zipExportsRunning.mark,
    });
  };

  return (
    <Modal
      title={`Export ${n} ${n === 1 ? "photo" : "photos"} to ZIP`}
      onClose={onClose}
      onEnter={() => void chooseLocation()}
      className="zip-export-dialog"
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" data-role="choose" onClick={() => void chooseLocation()}>
            Choose location…
          </button>
        </>
      }
    >
      <label>
        Long edge
        <select value={c.longEdge} onChange={(e) => update({ longEdge: Number(e.target.value) })}>
          {ZIP_LONG_EDGES.map(([label, v]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
          <option value={CUSTOM_EDGE}>Custom…</option>
        </select>
        {c.longEdge === CUSTOM_EDGE && (
          <input
            type="text"
            inputMode="numeric"
            data-role="custom-edge"
            value={c.customLongEdge}
            onChange={(e) => update({ customLongEdge: e.target.value })}
          />
        )}
      </label>
      <label>
        <input
          type="checkbox"
          checked={c.dontEnlarge}
          disabled={edge === 0}
          onChange={(e) => update({ dontEnlarge: e.target.checked })}
        />
        Don't enlarge
      </label>
      <label>
        Sharpen
        {hooks.SharpenPicker ? (
          <hooks.SharpenPicker value={c.sharpen} onChange={(v) => update({ sharpen: v as Sharpen })} />
        ) : (
          <select value={c.sharpen} onChange={(e) => update({ sharpen: e.target.value as Sharpen })}>
            {SHARPEN.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
        )}
      </label>
      <div className="zip-field">
        Watermark preset{" "}
        {Watermark ? (
          <Watermark
            value={c.watermarkPresetId}
            onChange={(v) => update({ watermarkPresetId: v })}
            storageKey="vyn-local.zip.lastWatermarkPresetId"
          />
        ) : (
          <span className="vyn-muted" data-placeholder="WatermarkPicker">
            None
          </span>
        )}
      </div>
      <label>
        Limit file size (KB per photo)
        <input
          type="text"
          inputMode="numeric"
          value={c.maxFileSizeKb}
          placeholder="0 = no limit"
          onChange={(e) => update({ maxFileSizeKb: e.target.value })}
        />
      </label>
      <label>
        JPEG quality {c.quality}
        <input
          type="range"
          min={60}
          max={100}
          step={1}
          value={c.quality}
          disabled={!qualityOn}
          onChange={(e) => update({ quality: Number(e.target.value) })}
        />
      </label>
      <label>
        <input
          type="checkbox"
          checked={c.embedMetadata}
          onChange={(e) => update({ embedMetadata: e.target.checked })}
        />
        Include .xmp sidecars for RAW files
      </label>
    </Modal>
  );
}
