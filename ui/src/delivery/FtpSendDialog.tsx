// "Send to FTP": destination, server folder, names and finish for this send;
// the send itself goes on in the task tray after the dialog closes.
import { useEffect, useMemo, useState } from "react";
import { invoke, listen } from "../core/bridge";
import { hasSequence } from "../naming/pattern";
import { Modal } from "../services/modal/Modal";
import { useTasks } from "../services/tasks/TasksProvider";
import { useToast } from "../services/toast/ToastProvider";
import { errorText } from "../runners/env";
import { browseHooks, type DialogProps } from "../screens/browse/browseHooks";
import { browseDelivery } from "../screens/browse/deliveryState";
import { FileNamePatternField } from "../screens/browse/FileNamePatternField";
import "./delivery.css";
import type { PairsChoice } from "../screens/browse/operations";
import type { WatermarkPresetRef } from "../screens/settings/delivery/destinations";
import {
  destinationLabel,
  firstDestination,
  parseLastDestination,
  qualityFrom,
  rememberedFolder,
  sendRefusal,
  sizeFrom,
  type FtpDestination,
  type SendChoices,
} from "./sendPlan";
import { LAST_DESTINATION_SETTING, startSend } from "./sendRun";
import { sendStatus } from "./sendStatus";

const SHARPEN_LEVELS = ["off", "low", "standard", "high"];

interface Overrides {
  longEdge: string | null;
  dontEnlarge: boolean | null;
  quality: string | null;
  sizeKb: string | null;
  sharpen: string | null;
  // undefined: the destination's preset; null: "None".
  watermark: number | null | undefined;
  pattern: string | null;
  restart: boolean;
  restartAt: string;
  sidecars: boolean | null;
}

const NO_OVERRIDES: Overrides = {
  longEdge: null,
  dontEnlarge: null,
  quality: null,
  sizeKb: null,
  sharpen: null,
  watermark: undefined,
  pattern: null,
  restart: false,
  restartAt: "1",
  sidecars: null,
};

function listsOf(set: DialogProps["set"]): Record<PairsChoice, string[]> {
  const both = set.pairs === "both" ? set.files : [...new Set([...set.jpeg, ...set.raw])];
  return { both, jpeg: set.jpeg, raw: set.raw };
}

export function FtpSendDialog({
  set,
  onClose,
  destinationId,
}: DialogProps & { destinationId?: number }) {
  const tasks = useTasks();
  const { showToast } = useToast();
  const [destinations, setDestinations] = useState<FtpDestination[] | null>(null);
  const [presets, setPresets] = useState<WatermarkPresetRef[]>([]);
  const [picked, setPicked] = useState<number | null>(null);
  const [o, setO] = useState<Overrides>(NO_OVERRIDES);
  const [folder, setFolder] = useState("");
  const [applyEdits, setApplyEdits] = useState(true);
  const lists = useMemo(() => listsOf(set), [set]);
  const [choice, setChoice] = useState<PairsChoice>(set.pairs);

  useEffect(() => {
    let live = true;
    void Promise.allSettled([
      invoke<FtpDestination[]>("ftp_destinations_list"),
      invoke<WatermarkPresetRef[]>("watermark_presets_list"),
      invoke<string | null>("settings_get", { key: LAST_DESTINATION_SETTING }),
    ]).then(([list, marks, last]) => {
      if (!live) return;
      const rows = list.status === "fulfilled" && Array.isArray(list.value) ? list.value : [];
      if (list.status === "rejected") showToast(`Couldn't load the destinations: ${errorText(list.reason)}`, "error");
      setDestinations(rows);
      setPresets(marks.status === "fulfilled" && Array.isArray(marks.value) ? marks.value : []);
      const lastId = destinationId ?? (last.status === "fulfilled" ? parseLastDestination(last.value) : null);
      pick(firstDestination(rows, lastId));
    });
    return () => {
      live = false;
    };
    // Loaded once per opening.
  }, []);

  const dest = destinations?.find((d) => d.id === picked) ?? null;

  function pick(d: FtpDestination | null): void {
    setPicked(d?.id ?? null);
    setO(NO_OVERRIDES);
    setFolder(d ? (rememberedFolder(d) ?? d.remote_path) : "");
  }

  const files = lists[choice];
  const hasRaw = files.some((p) => lists.raw.includes(p));
  const longEdge = dest ? (o.longEdge === null ? dest.max_long_edge : sizeFrom(o.longEdge, dest.max_long_edge)) : 0;
  const sizeKb = dest ? (o.sizeKb === null ? dest.max_file_size_kb : sizeFrom(o.sizeKb, dest.max_file_size_kb)) : 0;
  const quality = dest ? (o.quality === null ? dest.jpeg_quality : qualityFrom(o.quality)) : 85;
  const dontEnlarge = o.dontEnlarge ?? dest?.dont_enlarge ?? true;
  const sharpen = o.sharpen ?? (dest?.sharpen || "off");
  const watermark = o.watermark === undefined ? (dest?.watermark_preset_id ?? null) : o.watermark;
  const sidecars = o.sidecars ?? dest?.embed_metadata ?? true;
  const pattern = o.pattern ?? dest?.filename_pattern ?? "";
  const set1 = (patch: Partial<Overrides>) => setO((prev) => ({ ...prev, ...patch }));

  const send = () => {
    const refusal = sendRefusal(dest, files);
    if (refusal || !dest) {
      showToast(refusal ?? "Pick a destination", "error");
      return;
    }
    const restartAt = Number.parseInt(o.restartAt, 10);
    const choices: SendChoices = {
      folder,
      renamePattern: o.pattern,
      restartAt: o.restart ? Math.max(0, Number.isFinite(restartAt) ? restartAt : 1) : null,
      includeSidecars: o.sidecars,
      applyEdits,
      watermarkId: watermark,
      sharpen: o.sharpen !== null && o.sharpen !== dest.sharpen ? o.sharpen : null,
      maxLongEdge: longEdge,
      dontEnlarge,
      jpegQuality: quality,
      maxFileSizeKb: sizeKb,
    };
    const env = { invoke, listen, tasks, toast: showToast, status: sendStatus };
    const { done } = startSend(env, dest, files, choices);
    void done.then(() => browseDelivery.reload());
    onClose();
  };

  const hooks = browseHooks();
  const Sharpen = hooks.SharpenPicker;
  const Watermark = hooks.WatermarkPicker;
  const n = files.length;
  return (
    <Modal
      title="Send to FTP"
      onClose={onClose}
      onEnter={send}
      className="ftp-send-dialog"
      actions={
        <>
          <button type="button" data-role="cancel" onClick={onClose}>
            Cancel
          </button>
          <button type="button" data-role="send" disabled={destinations === null} onClick={send}>
            Send {n} {n === 1 ? "file" : "files"}
          </button>
        </>
      }
    >
      <label>
        Destination
        <select
          data-role="destination"
          value={picked ?? ""}
          onChange={(e) => pick(destinations?.find((d) => d.id === Number(e.target.value)) ?? null)}
        >
          {destinations === null && <option value="">Loading…</option>}
          {destinations?.length === 0 && <option value="">No destinations — add one in Settings → Delivery</option>}
          {destinations?.map((d) => (
            <option key={d.id} value={d.id} disabled={!d.password_present}>
              {destinationLabel(d)}
            </option>
          ))}
        </select>
      </label>
      {lists.jpeg.length > 0 && lists.raw.length > 0 && (
        <div role="radiogroup" aria-label="Files to send">
          {(["both", "jpeg", "raw"] as const).map((c) => (
            <label key={c}>
              <input type="radio" name="ftp-files" checked={choice === c} onChange={() => setChoice(c)} />
              {c === "both" ? "RAW + JPEG" : c === "jpeg" ? "JPEG only" : "RAW only"} ({lists[c].length})
            </label>
          ))}
        </div>
      )}
      <fieldset disabled={!dest}>
        <label>
          Server folder
          <input
            type="text"
            data-role="folder"
            value={folder}
            placeholder="/"
            onChange={(e) => setFolder(e.target.value)}
          />
        </label>
        <FileNamePatternField
          label="File names"
          placeholder="Keep the original names"
          pattern={pattern}
          onPattern={(p) => set1({ pattern: p })}
          start=""
          onStart={() => {}}
          hideStart
        />
        {hasSequence(pattern) && (
          <label>
            <input type="checkbox" checked={o.restart} onChange={(e) => set1({ restart: e.target.checked })} />
            Start numbering over at
            <input
              type="text"
              inputMode="numeric"
              value={o.restartAt}
              disabled={!o.restart}
              onChange={(e) => set1({ restartAt: e.target.value.replace(/[^0-9]/g, "").slice(0, 9) })}
            />
          </label>
        )}
        <label>
          Long edge (px, 0 = full size)
          <input
            type="text"
            inputMode="numeric"
            value={o.longEdge ?? String(longEdge)}
            onChange={(e) => set1({ longEdge: e.target.value })}
          />
        </label>
        <label>
          <input
            type="checkbox"
            checked={dontEnlarge}
            disabled={longEdge === 0}
            onChange={(e) => set1({ dontEnlarge: e.target.checked })}
          />
          Don't enlarge smaller photos
        </label>
        <label>
          JPEG quality
          <input
            type="text"
            inputMode="numeric"
            value={o.quality ?? String(quality)}
            onChange={(e) => set1({ quality: e.target.value })}
          />
        </label>
        <label>
          Size limit (KB, 0 = none)
          <input
            type="text"
            inputMode="numeric"
            value={o.sizeKb ?? String(sizeKb)}
            onChange={(e) => set1({ sizeKb: e.target.value })}
          />
        </label>
        <label>
          Sharpen
          {Sharpen ? (
            <Sharpen value={sharpen} onChange={(v) => set1({ sharpen: v })} />
          ) : (
            <select value={sharpen} onChange={(e) => set1({ sharpen: e.target.value })}>
              {SHARPEN_LEVELS.map((l) => (
                <option key={l} value={l}>
                  {l}
                </option>
              ))}
            </select>
          )}
        </label>
        <label>
          Watermark
          {Watermark ? (
            <Watermark value={watermark} onChange={(v) => set1({ watermark: v })} />
          ) : (
            <select
              value={watermark ?? ""}
              onChange={(e) => set1({ watermark: e.target.value === "" ? null : Number(e.target.value) })}
            >
              <option value="">None</option>
              {presets.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          )}
        </label>
        <label title={hasRaw ? undefined : "Only JPEGs are sent: they carry their metadata inside"}>
          <input
            type="checkbox"
            checked={hasRaw && sidecars}
            disabled={!hasRaw}
            onChange={(e) => set1({ sidecars: e.target.checked })}
          />
          Upload .xmp sidecars with RAW files
        </label>
        <label>
          <input type="checkbox" checked={applyEdits} onChange={(e) => setApplyEdits(e.target.checked)} />
          Apply crops &amp; edits
        </label>
      </fieldset>
    </Modal>
  );
}
