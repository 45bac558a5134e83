// The restore pieces' shared words and the relaunch that finishes a restore,
// for this tab and for the catalog page's storage dialog alike.
import { invoke } from "../../../core/invoke";
import type { CatalogProgress } from "../../../runners/catalogRunner";
import { errorText } from "../../../runners/env";
import type { ToastType } from "../../../services/toast/toastStore";
import { formatCount } from "../thumbnailCache";

export const RESTORE_STAGED_TEXT =
  "Restore staged — relaunch to finish. The current database and headshots are kept alongside as .pre-restore copies, so this is reversible.";

export const RESTORE_FOLDER_TITLE = "Restore from backup… (pick the Lumora-Backup-… folder)";

// The staged data are swapped in only by a new process; a relaunch that did
// not happen must say so, or the user waits for a restore that never comes.
export function relaunchNow(showToast: (message: string, type: ToastType) => void): void {
  invoke("app_restart").catch((err) => showToast(`Could not relaunch: ${errorText(err)}`, "error"));
}

// The running-task banner's title and the line below it.
export function bannerLines(progress: CatalogProgress | null): { title: string; line: string } {
  const phase = progress?.phase;
  const title =
    phase === "backup" ? "Backing up…" : phase === "restore" ? "Staging restore…" : "Catalog task running…";
  const done = Number(progress?.done ?? 0) || 0;
  const total = Number(progress?.total ?? 0) || 0;
  const head =
    total > 0
      ? `${formatCount(done)} / ${formatCount(total)} files`
      : phase === "backup"
        ? "Writing the database snapshot…"
        : "Preparing…";
  return { title, line: `${head} · buttons come back when it finishes` };
}
