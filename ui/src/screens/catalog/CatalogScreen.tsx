// The Catalog page: the catalogued drives and their folders, removals, the
// search for missing files, and the doors to the catalog's dialogs.
import { useCallback, useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { listenWhileMounted } from "../../core/events";
import { invoke } from "../../core/invoke";
import { openFolderDialog } from "../../core/nativeDialogs";
import { storageGet, storageSet } from "../../core/storage";
import { onWindowEvent, raise } from "../../core/windowBus";
import { useCatalogIngest } from "../../runners/CatalogIngestProvider";
import { errorText } from "../../runners/env";
import { useToast } from "../../services/toast/ToastProvider";
import { CatalogHeader } from "./CatalogHeader";
import {
  CatalogueDialog,
  FolderChooser,
  PendingEditsDialog,
  PreviewDialog,
  StorageDialog,
} from "./dialogs";
import { DriveCard } from "./DriveCard";
import type { RowContext } from "./FolderRows";
import { MissingFilesConfirm } from "./MissingFilesConfirm";
import { PairingDialog } from "./pairing/PairingDialog";
import { arrivalText, INBOX_CATALOGED_EVENT, type InboxCataloged } from "./phoneArrivals";
import { RemovalConfirm } from "./RemovalConfirm";
import {
  folderLabel,
  forgotMissingToast,
  LAST_INGEST_ROOT_KEY,
  missingOutcome,
  NO_FOLDERS_TEXT,
  notCheckedText,
  OFFLINE_TEXT,
  pendingButton,
  reindexRequests,
  removalLabel,
  rowIngest,
  statsLine,
  stopReindexToast,
  type MissingConfirm,
} from "./rules";
import { RunningTaskCard } from "./RunningTaskCard";
import type { CatalogVolume, PendingCounts, PruneMissingResult, RemovalTarget } from "./types";
import { useCatalogOverview } from "./useCatalogOverview";
import "./catalog.css";

// Only one dialog is open at a time; the folder chooser takes the catalogue dialog's place.
type Dialog =
  | { kind: "catalogue"; path: string; label: string }
  | { kind: "chooser"; root: string; label: string }
  | { kind: "preview" }
  | { kind: "storage" }
  | { kind: "pending" }
  | { kind: "pairing" }
  | { kind: "removal"; target: RemovalTarget }
  | { kind: "missing"; volume: CatalogVolume; confirm: MissingConfirm };

export function CatalogScreen() {
  const catalog = useCatalogIngest();
  const { showToast } = useToast();
  const location = useLocation();
  const navigate = useNavigate();
  const overview = useCatalogOverview();
  const { refresh } = overview;
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [pending, setPending] = useState<PendingCounts | null>(null);
  const [checking, setChecking] = useState<number | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    // Only the answer of the latest ask is shown: an earlier one may answer last.
    let asked = 0;
    const counts = () => {
      const ask = ++asked;
      void invoke<PendingCounts>("catalog_pending_count").then(
        (c) => live.current && ask === asked && setPending(c),
        () => {},
      );
    };
    counts();
    return onWindowEvent("vyn:pending-edits-changed", counts);
  }, []);

  useEffect(() => onWindowEvent("vyn:catalog-ingest-done", () => void refresh()), [refresh]);

  // The phone's batches are catalogued by the core, not by this page's runner.
  useEffect(
    () =>
      listenWhileMounted<InboxCataloged>(INBOX_CATALOGED_EVENT, ({ payload }) => {
        void refresh();
        const text = arrivalText(payload);
        if (text) showToast(text, "success");
      }),
    [refresh, showToast],
  );

  // The saved-logins notice sends the user here to pair a phone again; the
  // request is taken once, so going back to this entry does not ask again.
  const openPairing = (location.state as { openPairing?: unknown } | null)?.openPairing === true;
  useEffect(() => {
    if (!openPairing) return;
    setDialog({ kind: "pairing" });
    void navigate(location.pathname, { replace: true, state: null });
  }, [openPairing, location.pathname, navigate]);

  const close = useCallback(() => setDialog(null), []);
  // A task that ends closes its own dialog only: another may have opened meanwhile.
  const closeKind = (kind: Dialog["kind"]) => setDialog((d) => (d?.kind === kind ? null : d));

  const catalogFolder = async () => {
    let path: string | null;
    try {
      path = await openFolderDialog({
        title: "Choose a folder or drive to catalog",
        defaultPath: storageGet(LAST_INGEST_ROOT_KEY) ?? undefined,
      });
    } catch (err) {
      showToast(errorText(err), "error");
      return;
    }
    if (!path) return;
    storageSet(LAST_INGEST_ROOT_KEY, path);
    setDialog({ kind: "catalogue", path, label: folderLabel(path) });
  };

  const findMissing = async (volume: CatalogVolume) => {
    setChecking(volume.id);
    try {
      const r = (await catalog.startPrune(volume.id, false)) as PruneMissingResult | null;
      if (!r || !live.current) return;
      const outcome = missingOutcome(r, volume.label);
      if (outcome.kind === "toast") showToast(outcome.text, outcome.type);
      else setDialog({ kind: "missing", volume, confirm: outcome.confirm });
    } finally {
      if (live.current) setChecking(null);
    }
  };

  const forgetMissing = async (volume: CatalogVolume) => {
    setChecking(volume.id);
    try {
      const r = (await catalog.startPrune(volume.id, true)) as PruneMissingResult | null;
      if (!r || !live.current) return;
      // The drive went away after the check: nothing was forgotten, so the question stays.
      const refused = notCheckedText(r);
      if (refused !== null) {
        showToast(refused, "error");
        return;
      }
      showToast(...forgotMissingToast(r, volume.label));
      closeKind("missing");
      void refresh();
    } finally {
      if (live.current) setChecking(null);
    }
  };

  const stopReindex = async (volume: CatalogVolume, relPath: string) => {
    try {
      await invoke("catalog_root_remove", { volumeId: volume.id, relPath });
    } catch (err) {
      showToast(`Couldn't update the folder list: ${errorText(err)}`, "error");
      return;
    }
    showToast(stopReindexToast(volume, relPath), "success");
    void refresh();
  };

  const reindexRow = (volume: CatalogVolume, path: string) => {
    const request = volume.is_online ? rowIngest(volume, path) : null;
    if (!request) showToast(OFFLINE_TEXT, "error");
    else void catalog.start(request);
  };

  const reindexAll = (volume: CatalogVolume) => {
    if (!volume.is_online || !volume.mount_path) {
      showToast(OFFLINE_TEXT, "error");
      return;
    }
    const requests = reindexRequests(volume, overview.roots);
    if (requests.length === 0) showToast(NO_FOLDERS_TEXT, "info");
    else catalog.startMany(requests);
  };

  const rowContext = (volume: CatalogVolume): RowContext => ({
    volume,
    open: overview.open,
    children: overview.children,
    reindexDisabled: !volume.is_online || catalog.isRunning,
    toggle: overview.toggleRow,
    onReindex: (path) => reindexRow(volume, path),
    onStopReindex: (relPath) => void stopReindex(volume, relPath),
    onRemove: (path) =>
      setDialog({
        kind: "removal",
        target: { kind: "folder", volume, folder: path, label: removalLabel(volume, path) },
      }),
  });

  return (
    <div className="vyn-page vyn-catalog" data-screen="Catalog">
      <CatalogHeader
        stats={statsLine(overview.stats)}
        pending={pendingButton(pending)}
        running={catalog.isRunning}
        onHelp={() => raise("vyn:help-open", "catalog")}
        onPreview={() => setDialog({ kind: "preview" })}
        onStorage={() => setDialog({ kind: "storage" })}
        onPending={() => setDialog({ kind: "pending" })}
        onPair={() => setDialog({ kind: "pairing" })}
        onCatalogFolder={() => void catalogFolder()}
      />
      <p className="vyn-muted vyn-catalog-intro">
        Manage the drives and folders in your catalog. Browse the photos in Browse → the Catalog tab. Originals are
        never modified, moved, or deleted.
      </p>
      {catalog.isRunning && <RunningTaskCard progress={catalog.progress} onCancel={catalog.cancel} />}
      {!overview.loaded ? (
        <p className="vyn-muted">Loading…</p>
      ) : overview.volumes.length === 0 ? (
        <p className="vyn-card vyn-catalog-empty">
          Nothing cataloged yet. Click “Catalog a Folder…” and point it at a drive — originals stay exactly where they
          are.
        </p>
      ) : (
        <>
          {overview.volumes.map((volume) => (
            <DriveCard
              key={volume.id}
              ctx={rowContext(volume)}
              roots={overview.roots}
              folders={overview.folders}
              stats={overview.stats}
              running={catalog.isRunning}
              checking={checking !== null}
              checkingHere={checking === volume.id}
              onReindexAll={() => reindexAll(volume)}
              onAddFolders={() =>
                volume.mount_path && setDialog({ kind: "chooser", root: volume.mount_path, label: volume.label })
              }
              onFindMissing={() => void findMissing(volume)}
              onForget={() => setDialog({ kind: "removal", target: { kind: "drive", volume } })}
            />
          ))}
          <p className="vyn-muted vyn-catalog-footer">
            Re-index folders walks only the folders listed for the drive. Stop re-indexing keeps a folder's photos and
            just leaves it out of that walk. Removing a folder or forgetting a drive removes catalog entries and our
            cached previews — files on your drives are never modified, moved, or deleted. Photos that also live on
            another cataloged drive stay. Re-cataloging brings anything back.
          </p>
        </>
      )}
      {dialog?.kind === "catalogue" && (
        <CatalogueDialog
          path={dialog.path}
          label={dialog.label}
          onClose={close}
          onChooseSubfolders={(root, label) => setDialog({ kind: "chooser", root, label })}
        />
      )}
      {dialog?.kind === "chooser" && <FolderChooser root={dialog.root} label={dialog.label} onClose={close} />}
      {dialog?.kind === "preview" && <PreviewDialog onClose={close} />}
      {dialog?.kind === "storage" && <StorageDialog onClose={close} />}
      {dialog?.kind === "pending" && <PendingEditsDialog onClose={close} />}
      {dialog?.kind === "pairing" && <PairingDialog onClose={close} />}
      {dialog?.kind === "removal" && (
        <RemovalConfirm
          target={dialog.target}
          onClose={close}
          onRemoved={() => {
            closeKind("removal");
            void refresh();
          }}
        />
      )}
      {dialog?.kind === "missing" && (
        <MissingFilesConfirm
          confirm={dialog.confirm}
          removing={checking !== null}
          onClose={close}
          onForget={() => void forgetMissing(dialog.volume)}
        />
      )}
    </div>
  );
}
