// The catalog task runner: every catalog, backup and restore task, one at a
// time, in the task tray; folder ingests wait in line behind each other.
import { createCommandGate, type CommandGate } from "../core/builtCommands";
import { progressText, RateSampler } from "../services/tasks/estimate";
import type { ToastType } from "../services/toast/toastStore";
import { createSnapshot, errorText, type RunnerEnv } from "./env";

export const CATALOG_BUSY =
  "A catalog task is already running — watch the tasks tray.";
const INGEST_BUSY = "A catalog ingest is already running — watch the tasks tray.";

// Automatic starts keep quiet about a slot that the core says is taken.
const quietWhenAuto = (auto: boolean, text: string) =>
  !(auto && text.includes("A catalog task is already running"));

export interface CatalogProgress {
  phase: string;
  done: number;
  total: number;
  current: string;
}

export interface IngestRequest {
  root: string;
  label: string;
}

export interface AutoBackupOutcome {
  ran: BackupResult | null;
  skipped: string | null;
  pruned: number;
  dest_dir: string | null;
}

export interface BackupResult {
  db_bytes?: number;
  headshot_files?: number;
  preview_files?: number;
  preview_bytes?: number;
  preview_skipped?: number;
  preview_removed?: number;
  cancelled?: boolean;
  // Headshot folders and files that could not be read; the backup holds the rest.
  missing?: string[];
}

export interface CatalogRunnerState {
  isRunning: boolean;
  progress: CatalogProgress | null;
  restoreStaged: boolean;
}

type Counts = Record<string, unknown>;

const grouping = new Intl.NumberFormat();
const n = (v: unknown): number => Number(v ?? 0) || 0;
const fmt = (v: unknown): string => grouping.format(n(v));
const plural = (count: number, word: string) =>
  `${word}${count === 1 ? "" : "s"}`;
const gib = (bytes: unknown) => (n(bytes) / 1024 ** 3).toFixed(1);
const mib = (bytes: unknown) => grouping.format(Math.round(n(bytes) / 1024 ** 2));

export const CATALOG_FILE_ERRORS = "vyn:catalog-file-errors";

/**
 * The files of a catalogue run that had trouble, each "path: why": a file whose
 * preview could not be made is still a photo of the catalog (it is counted);
 * a file that could not be read or stored is not.
 */
export interface CatalogFileErrors {
  label: string;
  unpreviewed: string[];
  uncatalogued: string[];
}

const textList = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);

export function ingestFileErrors(r: Counts): string[] {
  return [...textList(r.derivative_errors), ...textList(r.hash_errors)];
}

// The head's two counts stay ungrouped; the counts after it are grouped.
export function ingestSummary(r: Counts): string {
  let s = `${n(r.new_assets)} new, ${n(r.existing_assets)} already known`;
  if (n(r.skipped_unchanged) > 0)
    s += ` · ${fmt(r.skipped_unchanged)} unchanged (fast-skipped)`;
  if (n(r.pruned_missing) > 0)
    s += ` · ${fmt(r.pruned_missing)} no longer on the drive (forgotten)`;
  const fileErrors = ingestFileErrors(r).length;
  if (fileErrors > 0) s += ` · ${fmt(fileErrors)} file ${plural(fileErrors, "error")}`;
  return s;
}

function tail(r: Counts, parts: [string, string][]): string {
  return parts
    .filter(([key]) => n(r[key]) > 0)
    .map(([key, text]) => ` · ${fmt(r[key])} ${text}`)
    .join("");
}

export function regenerateMessage(r: Counts): [string, ToastType] {
  const head = r.cancelled
    ? `Regenerate cancelled — ${fmt(r.regenerated)} done`
    : `Regenerated ${fmt(r.regenerated)} previews at ${n(r.preview_dim)}px q${n(r.preview_quality)}`;
  return [
    head +
      tail(r, [
        ["skipped_current", "already at these settings"],
        ["skipped_offline", "on unplugged drives"],
        ["errors", "errors"],
      ]),
    n(r.errors) > 0 ? "info" : "success",
  ];
}

export function metaRefreshMessage(r: Counts): [string, ToastType] {
  const head = r.cancelled
    ? `Metadata sync cancelled — ${fmt(r.refreshed)} updated so far`
    : `Metadata sync — ${fmt(r.refreshed)} updated, ${fmt(r.unchanged)} re-read unchanged`;
  return [
    head +
      tail(r, [
        ["skipped_current", "skipped (unchanged since last sync)"],
        ["skipped_offline", "on unplugged drives"],
        ["errors", "errors"],
      ]),
    n(r.errors) > 0 ? "info" : "success",
  ];
}

// The first few unreadable paths by name, the rest counted.
function missingTail(r: BackupResult): string {
  const missing = Array.isArray(r.missing) ? r.missing : [];
  if (missing.length === 0) return "";
  const named = missing.slice(0, 3).join(", ");
  const more = missing.length > 3 ? ` and ${fmt(missing.length - 3)} more` : "";
  return ` · incomplete — couldn't read ${named}${more}`;
}

export function backupMessage(r: BackupResult, includePreviews: boolean) {
  let s = `Backed up — ${mib(r.db_bytes)} MB database + ${fmt(r.headshot_files)} headshot files`;
  if (includePreviews) {
    s += ` · previews: ${fmt(r.preview_files)} added (${gib(r.preview_bytes)} GB), ${fmt(r.preview_skipped)} already there`;
    if (n(r.preview_removed) > 0) s += `, ${fmt(r.preview_removed)} removed`;
    if (r.cancelled) s += " · previews sync cancelled partway";
  }
  return s + missingTail(r);
}

export function autoBackupMessage(o: AutoBackupOutcome): string {
  const r = o.ran ?? {};
  let s =
    n(r.db_bytes) > 0
      ? `Backed up — ${mib(r.db_bytes)} MB database + ${fmt(r.headshot_files)} headshot files`
      : "Previews synced";
  if (n(r.preview_files) > 0 || n(r.preview_removed) > 0)
    s += ` · previews ${fmt(r.preview_files)} added, ${fmt(r.preview_removed)} removed`;
  if (n(o.pruned) > 0)
    s += ` · ${fmt(o.pruned)} ${plural(n(o.pruned), "old backup")} removed`;
  if (r.cancelled) s += " · cancelled partway";
  return s + missingTail(r);
}

export function skippedMessage(reason: string): string {
  if (reason === "drive not connected") return "Backup drive isn't connected.";
  if (reason === "unchanged") return "Nothing changed since the last backup.";
  return `Backup skipped: ${reason}`;
}

export function createCatalogRunner(env: RunnerEnv) {
  let current: { taskId: string; label: string; name: string } | null = null;
  let progress: CatalogProgress | null = null;
  let restoreStaged = false;
  const line: IngestRequest[] = [];
  const samplers = new Map<string, RateSampler>();
  const state = createSnapshot<CatalogRunnerState>({
    isRunning: false,
    progress: null,
    restoreStaged: false,
  });

  function publish(): void {
    state.set({ isRunning: current !== null, progress, restoreStaged });
  }

  function cancel(): void {
    if (!current) return;
    env.tasks.updateTask(current.taskId, {
      name: `Catalog · ${current.label} · cancelling…`,
    });
    env.invoke("catalog_ingest_cancel").catch(() => {});
  }

  // The one frame of every task. A refused start answers {refused: true}.
  async function runTask<T>(
    task: {
      name: string;
      label: string;
      busyText?: string | null;
      failure: (error: string) => string;
      auto?: boolean;
      // A result that did nothing leaves no finished task in the tray.
      idle?: (result: T) => boolean;
    },
    body: (taskId: string) => Promise<T>,
    done: (result: T) => void,
  ): Promise<{ refused: true } | { ok: true; result: T } | { ok: false }> {
    if (current) {
      if (!task.auto && task.busyText !== null)
        env.toast(task.busyText ?? CATALOG_BUSY, "info");
      return { refused: true };
    }
    const taskId = env.tasks.startTask(task.name, { onCancel: cancel });
    current = { taskId, label: task.label, name: task.name };
    progress = null;
    publish();
    try {
      const result = await body(taskId);
      if (task.idle?.(result)) env.tasks.dismissTask(taskId);
      else env.tasks.finishTask(taskId);
      done(result);
      return { ok: true, result };
    } catch (err) {
      const text = errorText(err);
      env.tasks.failTask(taskId, text);
      if (quietWhenAuto(Boolean(task.auto), text))
        env.toast(task.failure(text), "error");
      return { ok: false };
    } finally {
      samplers.delete(taskId);
      current = null;
      progress = null;
      publish();
      if (line.length > 0) setTimeout(startQueued, 0);
    }
  }

  // A task started in the meantime keeps the request waiting for its own end.
  function startQueued(): void {
    if (current || line.length === 0) return;
    void start(line.shift()!);
  }

  async function start({ root, label }: IngestRequest): Promise<void> {
    await runTask(
      {
        name: `Catalog · ${label}`,
        label,
        busyText: INGEST_BUSY,
        failure: (e) => `Catalog ingest failed · ${label}: ${e}`,
      },
      () => env.invoke<Counts>("catalog_ingest", { root }),
      (r) => {
        const summary = ingestSummary(r);
        if (r.cancelled) {
          env.toast(
            `Catalog ingest cancelled · ${label} — kept ${summary}`,
            "info",
          );
        } else {
          const text = `Cataloged ${String(r.volume_label ?? "")}: ${summary}`;
          if (ingestFileErrors(r).length === 0) {
            env.toast(text, "success");
          } else {
            const list: CatalogFileErrors = {
              label,
              unpreviewed: textList(r.derivative_errors),
              uncatalogued: textList(r.hash_errors),
            };
            env.toast(text, "info", {
              action: { label: "Show Files", onClick: () => env.raise(CATALOG_FILE_ERRORS, list) },
            });
          }
        }
        env.raise("vyn:catalog-ingest-done");
      },
    );
  }

  function startMany(list: IngestRequest[]): void {
    if (list.length === 0) return;
    if (current) {
      line.push(...list);
      env.toast(
        `Queued ${fmt(list.length)} ${plural(list.length, "folder")} — ingests run one at a time.`,
        "info",
      );
      return;
    }
    line.push(...list.slice(1));
    if (list.length > 1)
      env.toast(
        `Cataloging ${fmt(list.length)} folders back-to-back — watch the tasks tray.`,
        "info",
      );
    void start(list[0]);
  }

  async function writeBack(manual: boolean): Promise<void> {
    const r = await env.invoke<Counts>("catalog_flush_pending");
    const flushed = n(r.assets_flushed);
    const failed = n(r.failed);
    const held = n(r.held_conflicts);
    const offline = n(r.skipped_offline);
    if (flushed > 0) {
      let s = `Wrote ${fmt(r.fields_written)} ${plural(n(r.fields_written), "edit")} to ${fmt(flushed)} ${plural(flushed, "photo")}`;
      if (offline > 0) s += ` · ${fmt(offline)} still waiting for a drive`;
      if (failed > 0) s += ` · ${fmt(failed)} failed (kept queued)`;
      if (r.cancelled) s += " · cancelled partway";
      env.toast(s, failed > 0 ? "info" : "success");
    } else if (failed > 0) {
      env.toast(
        `Write-back failed for ${fmt(failed)} ${plural(failed, "photo")} — kept queued, see Pending Edits`,
        "error",
      );
    } else if (manual && held === 0) {
      env.toast(
        offline > 0
          ? `${fmt(offline)} ${plural(offline, "photo")} waiting — connect the drive to write these edits`
          : "No queued edits to write.",
        "info",
      );
    }
    if (held > 0)
      env.toast(
        `Edits on ${fmt(held)} ${plural(held, "photo")} need your review — Pending Edits on the Catalog page`,
        "info",
      );
    if (flushed > 0 || held > 0 || failed > 0)
      env.raise("vyn:pending-edits-changed", { reason: "flush" });
    if (flushed > 0) env.raise("vyn:catalog-ingest-done");
  }

  async function startFlush(options: { auto?: boolean } = {}): Promise<void> {
    const auto = Boolean(options.auto);
    await runTask(
      {
        name: "Catalog · writing back edits",
        label: "write-back",
        auto,
        failure: (e) => `Write-back failed: ${e}`,
      },
      () => writeBack(!auto),
      () => {},
    );
  }

  async function startMetaRefresh(
    force = false,
    options: { auto?: boolean } = {},
  ): Promise<void> {
    const auto = Boolean(options.auto);
    await runTask(
      {
        name: auto
          ? "Catalog · auto-syncing metadata"
          : "Catalog · syncing metadata",
        label: "metadata",
        auto,
        failure: (e) => `Metadata sync failed: ${e}`,
      },
      async () => {
        try {
          await writeBack(false);
        } catch (err) {
          const text = errorText(err);
          if (quietWhenAuto(auto, text))
            env.toast(`Write-back failed: ${text}`, "error");
        }
        return env.invoke<Counts>("catalog_refresh_metadata", { force });
      },
      (r) => {
        const refreshed = n(r.refreshed);
        const quiet =
          auto && refreshed === 0 && n(r.errors) === 0 && !r.cancelled;
        if (!quiet) env.toast(...metaRefreshMessage(r));
        if (refreshed > 0) env.raise("vyn:catalog-ingest-done");
      },
    );
  }

  async function startRegenerate(force = false): Promise<void> {
    await runTask(
      {
        name: "Catalog · regenerating previews",
        label: "regenerate",
        failure: (e) => `Regenerate failed: ${e}`,
      },
      () => env.invoke<Counts>("catalog_regenerate_previews", { force }),
      (r) => {
        env.toast(...regenerateMessage(r));
        env.raise("vyn:catalog-ingest-done");
      },
    );
  }

  async function startPrune(
    volumeId: number,
    apply: boolean,
  ): Promise<unknown | null> {
    const out = await runTask(
      {
        name: apply
          ? "Catalog · forgetting missing files"
          : "Catalog · checking for missing files",
        label: "prune",
        failure: (e) => `Find missing files failed: ${e}`,
      },
      () => env.invoke("catalog_prune_missing", { volumeId, apply }),
      () => {},
    );
    return "ok" in out && out.ok ? out.result : null;
  }

  async function startMoveStore(dest: string): Promise<void> {
    await runTask(
      {
        name: "Catalog · moving preview store",
        label: "move-store",
        failure: (e) => `Move failed — store unchanged: ${e}`,
      },
      () => env.invoke<Counts>("catalog_move_derivatives", { dest }),
      (r) => {
        if (r.cancelled) {
          env.toast(
            "Move cancelled — the store stays where it was; partial copies were cleaned up.",
            "success",
          );
        } else {
          let s = `Preview store moved — ${fmt(r.files_moved)} files (${gib(r.bytes_moved)} GB) now at ${String(r.new_dir ?? "")}`;
          if (r.old_removed === false)
            s += " · old folder couldn't be removed — safe to delete by hand";
          env.toast(s, "success");
        }
        env.raise("vyn:catalog-ingest-done");
      },
    );
  }

  async function startBackup(
    destDir: string,
    includePreviews: boolean,
  ): Promise<void> {
    await runTask(
      {
        name: "Catalog · backing up",
        label: "backup",
        failure: (e) => `Backup failed: ${e}`,
      },
      () =>
        env.invoke<BackupResult>("catalog_backup", { destDir, includePreviews }),
      (r) =>
        env.toast(
          backupMessage(r, includePreviews),
          Array.isArray(r.missing) && r.missing.length > 0 ? "info" : "success",
        ),
    );
  }

  async function startRestore(backupPath: string): Promise<boolean> {
    let staged = false;
    await runTask(
      {
        name: "Catalog · staging restore",
        label: "restore",
        failure: (e) => `Restore failed: ${e}`,
      },
      () => env.invoke<Counts>("catalog_restore_stage", { backupPath }),
      (r) => {
        if (r.cancelled) {
          env.toast("Restore cancelled — nothing was changed.", "info");
          return;
        }
        staged = true;
        restoreStaged = true;
        let s = "Restore staged — relaunch Lumora to finish.";
        if (r.had_manifest) {
          s += ` ${fmt(r.headshot_files)} headshot files`;
          if (n(r.preview_files) > 0) s += ` and ${fmt(r.preview_files)} previews`;
          s += " are waiting.";
        } else {
          s += " (Older .db-only backup — headshots aren't included.)";
        }
        env.toast(s, "success");
      },
    );
    return staged;
  }

  async function discardStagedRestore(): Promise<void> {
    try {
      await env.invoke("backup_discard_staged");
      restoreStaged = false;
      publish();
      env.toast("Staged restore discarded — nothing was changed.", "success");
    } catch (err) {
      env.toast(`Could not discard it: ${errorText(err)}`, "error");
    }
  }

  async function runAutoBackup(force = false): Promise<AutoBackupOutcome | null> {
    const failed: AutoBackupOutcome = {
      ran: null,
      skipped: "failed",
      pruned: 0,
      dest_dir: null,
    };
    const out = await runTask(
      {
        name: force ? "Catalog · backing up" : "Catalog · automatic backup",
        label: "backup",
        busyText: force ? CATALOG_BUSY : null,
        failure: (e) => `Automatic backup failed: ${e}`,
        // A run with no folder bound, or one that found nothing to do, was no backup.
        idle: (o) => !force && !o?.ran,
      },
      () => env.invoke<AutoBackupOutcome>("auto_backup_run", { force }),
      (o) => {
        if (o?.ran) env.toast(autoBackupMessage(o), "success");
        else if (o?.skipped && force) env.toast(skippedMessage(o.skipped), "info");
      },
    );
    if ("refused" in out) return null;
    return out.ok ? out.result : failed;
  }

  function onProgress(payload: unknown): void {
    if (!current || !payload || typeof payload !== "object") return;
    const p = payload as CatalogProgress;
    progress = p;
    const total = n(p.total);
    if (total > 0) {
      let sampler = samplers.get(current.taskId);
      if (!sampler) {
        sampler = new RateSampler();
        samplers.set(current.taskId, sampler);
      }
      sampler.push(n(p.done));
      env.tasks.updateTask(current.taskId, {
        progress: n(p.done) / total,
        detail: progressText(n(p.done), total, "", sampler.rate()),
      });
    }
    publish();
  }

  return {
    start,
    startMany,
    startRegenerate,
    startMetaRefresh,
    startMoveStore,
    startBackup,
    startRestore,
    discardStagedRestore,
    runAutoBackup,
    startFlush,
    startPrune,
    cancel,
    state,
    // Listens for progress and reads whether a restore is already staged,
    // when the core has backups at all.
    attach(built: CommandGate = createCommandGate(env.invoke)): () => void {
      let gone = false;
      built(["backup_info"])
        .then((has) =>
          has
            ? env.invoke<{ restore_staged?: boolean }>("backup_info")
            : null,
        )
        .then((info) => {
          if (!gone && info?.restore_staged === true) {
            restoreStaged = true;
            publish();
          }
        })
        .catch(() => {});
      const off = env.listen("catalog-ingest-progress", onProgress);
      return () => {
        gone = true;
        off();
      };
    },
  };
}

export type CatalogRunner = ReturnType<typeof createCatalogRunner>;
