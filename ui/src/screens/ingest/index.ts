// Puts the ingest dialog into the window frame's host and tells the ingest
// registry when cards leave.
import { setIngestDialogComponent } from "../../app/notices/IngestDialogHost";
import { loadedOnUse } from "../../app/loadedOnUse";
import { setIngestCardRegistry } from "../../app/notices/ingestHooks";
import { ingestRegistry } from "../../ingest/registry";
import { listen } from "../../core/bridge";
import { commandsBuilt } from "../../core/builtCommands";
import { invoke } from "../../core/invoke";
import { storageSet } from "../../core/storage";
import { trace } from "../../core/traceLog";
import { raise } from "../../core/windowBus";
import { activityLog } from "../../services/activity/activityLog";
import { runIngest } from "../../ingest/run";
import { setIngestRunStarter } from "../../ingest/runSlot";

// The dialog's code loads the first time it opens, not with the page.
export function installIngestDialog(): void {
  setIngestDialogComponent(loadedOnUse(() => import("./IngestDialog").then((m) => m.IngestDialog)));
  setIngestCardRegistry({ cardsLeft: (roots) => ingestRegistry.cardsLeft(roots) });
}

// The run behind the dialog's Start, with the page's bridge and logs.
export function installIngestRun(): void {
  setIngestRunStarter((request) => {
    const c = request.control ?? {};
    return runIngest(
      {
        invoke,
        listen: (event, cb) => listen(event, (payload) => cb(payload)),
        toast: (message, type, options) => c.toast?.(message, type, options as Record<string, unknown>) ?? message,
        dismiss: (id) => c.dismiss?.(id),
        activity: (level, message) => activityLog.add(level, message),
        trace,
        raise,
        memo: c.memo ?? null,
        storageSet,
        built: commandsBuilt,
      },
      request,
      c,
    );
  });
}
