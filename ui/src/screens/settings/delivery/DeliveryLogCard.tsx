// "Delivery log": every FTP send, filtered in the screen, expandable to its
// files, exportable to CSV and rebuildable on disk as it was sent.
import { useCallback, useEffect, useMemo, useState } from "react";
import { localFileUrl } from "../../../core/bridge";
import { openFolderDialog, saveDialog } from "../../../core/nativeDialogs";
import { invoke } from "../../../core/invoke";
import { useToast } from "../../../services/toast/ToastProvider";
import {
  canRebuild,
  dayEndUtc,
  dayStartUtc,
  fileTiles,
  filteredCsvName,
  filterSends,
  firstLine,
  formatBytes,
  type FtpSend,
  type LogFilters,
  NO_FILTERS,
  noFilesText,
  rebuiltText,
  type RerenderFile,
  sendCsvName,
  startedDate,
  STATUS_CHOICES,
  statusTone,
  summaryLine,
} from "./deliveryLog";
import type { FtpDestination } from "./destinations";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const CSV_FILTER = [{ name: "CSV", extensions: ["csv"] }];
const NO_RECIPE = "This send predates delivery recipes, so its files cannot be rebuilt";

function Tile({ tile }: { tile: ReturnType<typeof fileTiles>[number] }) {
  const [missing, setMissing] = useState(false);
  return (
    <div className="vyn-send-tile" data-file={tile.sourcePath}>
      <div className="vyn-tile-picture">
        {tile.isJpeg && !missing ? (
          <img src={localFileUrl(tile.sourcePath)} alt="" onError={() => setMissing(true)} />
        ) : (
          <span>{missing ? "MISSING" : tile.extension}</span>
        )}
      </div>
      <span className={`vyn-pill vyn-pill-${tile.ok ? "success" : "danger"}`}>
        {tile.ok ? "Sent" : "Failed"}
      </span>
      <span className="vyn-tile-name">{tile.fileName}</span>
      {tile.remoteName && <span title={`Uploaded as ${tile.remoteName}`}> → {tile.remoteName}</span>}
      {tile.bytes > 0 && <span className="vyn-muted"> {formatBytes(tile.bytes)}</span>}
      {!tile.ok && tile.error && <span className="vyn-error"> · {tile.error}</span>}
      {tile.ok && tile.localError && (
        <span className="vyn-muted"> Copy not saved: {tile.localError}</span>
      )}
      {tile.ok && tile.localPath && <span className="vyn-muted"> Copy saved</span>}
      {tile.ok && tile.metadataError && (
        <span className="vyn-muted"> Metadata not written: {tile.metadataError}</span>
      )}
    </div>
  );
}

function SendRow({ send }: { send: FtpSend }) {
  const { showToast } = useToast();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const started = startedDate(send.started_at);
  const when = Number.isNaN(started.getTime())
    ? send.started_at
    : started.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  const rebuildable = canRebuild(send);

  const work = async (body: () => Promise<void>) => {
    setBusy(true);
    try {
      await body();
    } finally {
      setBusy(false);
    }
  };

  const exportCsv = () =>
    work(async () => {
      try {
        const outputPath = await saveDialog({
          title: "Export delivery CSV",
          defaultPath: sendCsvName(send),
          filters: CSV_FILTER,
        });
        if (!outputPath) return;
        await invoke("delivery_csv_export_for_send", { sendId: send.id, outputPath });
        showToast("CSV saved", "success");
      } catch (err) {
        showToast(`CSV export failed: ${errorText(err)}`, "error");
      }
    });

  const rebuild = () =>
    work(async () => {
      if (!canRebuild(send)) {
        showToast(`${NO_RECIPE}.`, "error");
        return;
      }
      try {
        const outDir = await openFolderDialog({ title: "Rebuild as sent into…" });
        if (!outDir) return;
        const files = await invoke<RerenderFile[]>("ftp_send_rerender", { sendId: send.id, outDir });
        const failed = files.some((f) => f.error);
        showToast(rebuiltText(files), failed ? "error" : "success");
      } catch (err) {
        showToast(errorText(err), "error");
      }
    });

  const tiles = open ? fileTiles(send) : [];
  const errorLines = send.error ? send.error.split("\n") : [];
  return (
    <li className="vyn-send" data-send={send.id}>
      <div className="vyn-row">
        <button
          type="button"
          className="vyn-text-button"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          {open ? "▾" : "▸"} {send.destination_name}
        </button>
        <span className={`vyn-pill vyn-pill-${statusTone(send.status)}`}>{send.status}</span>
        <span title={`${send.started_at} UTC`}>{when}</span>
        <span className="vyn-muted">
          {" · "}
          {send.success_count}/{send.file_count} ok
          {send.failure_count > 0 && ` · ${send.failure_count} failed`}
          {" · "}
          {formatBytes(send.total_bytes)}
        </span>
        <button
          type="button"
          disabled={busy}
          title="Write a one-row-per-file CSV for this send"
          onClick={() => void exportCsv()}
        >
          Export CSV…
        </button>
        <button
          type="button"
          disabled={busy || !rebuildable}
          title={
            rebuildable
              ? "Rebuild these files on disk exactly as they were sent — same crop, size, watermark and sharpening"
              : NO_RECIPE
          }
          onClick={() => void rebuild()}
        >
          {busy ? "Working…" : "Rebuild as sent…"}
        </button>
      </div>
      {send.status !== "success" && send.error && (
        <div className="vyn-error">{firstLine(send.error)}</div>
      )}
      {send.local_copy_error && <div className="vyn-muted">Copies: {send.local_copy_error}</div>}
      {open && (
        <div className="vyn-send-detail">
          {send.error && (
            <div className="vyn-error-box">
              <strong>
                Why it{" "}
                {send.status === "partial"
                  ? "partly failed"
                  : send.status === "cancelled"
                    ? "stopped"
                    : "failed"}
              </strong>
              <p>{firstLine(errorLines[0] ?? "")}</p>
              {errorLines.length > 1 && <pre>{errorLines.slice(1).join("\n")}</pre>}
            </div>
          )}
          {send.local_copy_dir && (
            <div className="vyn-row">
              Copies saved to <code>{send.local_copy_dir}</code>
              <button
                type="button"
                onClick={() =>
                  void invoke("shell_reveal_in_finder", { path: send.local_copy_dir }).catch(
                    (err: unknown) => showToast(errorText(err), "error"),
                  )
                }
              >
                Show
              </button>
            </div>
          )}
          {tiles.length === 0 ? (
            <p className="vyn-muted">{noFilesText(send)}</p>
          ) : (
            <div className="vyn-send-tiles">
              {tiles.map((t, i) => (
                <Tile key={`${t.sourcePath}#${i}`} tile={t} />
              ))}
            </div>
          )}
        </div>
      )}
    </li>
  );
}

export function DeliveryLogCard() {
  const { showToast } = useToast();
  const [rows, setRows] = useState<FtpSend[] | null>(null);
  const [destinations, setDestinations] = useState<FtpDestination[]>([]);
  const [filters, setFilters] = useState<LogFilters>(NO_FILTERS);

  const load = useCallback(async () => {
    try {
      const [sends, dests] = await Promise.all([
        invoke<FtpSend[]>("ftp_sends_list", { limit: 200 }),
        invoke<FtpDestination[]>("ftp_destinations_list"),
      ]);
      setRows(sends);
      setDestinations([...dests].sort((a, b) => a.name.localeCompare(b.name)));
    } catch (err) {
      setRows([]);
      showToast(`Load failed: ${errorText(err)}`, "error");
    }
  }, [showToast]);

  useEffect(() => {
    void load();
  }, [load]);

  const shown = useMemo(() => filterSends(rows ?? [], filters), [rows, filters]);
  const set = (patch: Partial<LogFilters>) => setFilters((f) => ({ ...f, ...patch }));

  const exportFiltered = async () => {
    if (shown.length === 0) {
      showToast("Nothing matches the current filters", "error");
      return;
    }
    const destination = destinations.find((d) => d.id === filters.destinationId);
    try {
      const outputPath = await saveDialog({
        title: "Export filtered delivery CSV",
        defaultPath: filteredCsvName(filters, destination?.name ?? null),
        filters: CSV_FILTER,
      });
      if (!outputPath) return;
      await invoke("delivery_csv_export_for_range", {
        fromIso: dayStartUtc(filters.from),
        toIso: dayEndUtc(filters.to),
        outputPath,
      });
      const narrowed = filters.destinationId !== null || filters.status !== "";
      showToast(
        narrowed ? "CSV saved (date range only — apply other filters in Excel)" : "CSV saved",
        "success",
      );
    } catch (err) {
      showToast(`CSV export failed: ${errorText(err)}`, "error");
    }
  };

  return (
    <section className="vyn-card" aria-label="Delivery log">
      <h3>Delivery log</h3>
      <p className="vyn-muted">
        Every FTP send is logged here. Filter, expand a send to see the file list with thumbnails,
        or export to CSV for a client receipt.
      </p>
      <div className="vyn-row vyn-log-filters">
        <label className="vyn-field">
          From
          <input type="date" value={filters.from} onChange={(e) => set({ from: e.target.value })} />
        </label>
        <label className="vyn-field">
          To
          <input type="date" value={filters.to} onChange={(e) => set({ to: e.target.value })} />
        </label>
        <label className="vyn-field">
          Destination
          <select
            value={filters.destinationId ?? ""}
            onChange={(e) =>
              set({ destinationId: e.target.value === "" ? null : Number(e.target.value) })
            }
          >
            <option value="">All destinations</option>
            {destinations.map((d) => (
              <option key={d.id} value={d.id}>
                {d.name}
              </option>
            ))}
          </select>
        </label>
        <label className="vyn-field">
          Status
          <select value={filters.status} onChange={(e) => set({ status: e.target.value })}>
            {STATUS_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={() => setFilters(NO_FILTERS)}>
          Clear filters
        </button>
        <button
          type="button"
          disabled={shown.length === 0}
          onClick={() => void exportFiltered()}
        >
          Export filtered CSV…
        </button>
      </div>
      {rows === null ? (
        <p>Loading…</p>
      ) : rows.length === 0 ? (
        <p className="vyn-muted">
          No sends logged yet. Once you send files to an FTP destination they'll show up here.
        </p>
      ) : (
        <>
          <p className="vyn-log-summary">{summaryLine(shown)}</p>
          {shown.length === 0 ? (
            <p className="vyn-muted">No sends match the current filters.</p>
          ) : (
            <ul className="vyn-sends">
              {shown.map((s) => (
                <SendRow key={s.id} send={s} />
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
