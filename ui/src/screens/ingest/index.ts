// Puts the ingest dialog into the window frame's host and tells the ingest
// registry when cards leave.
import { setIngestDialogComponent } from "../../app/notices/IngestDialogHost";
import { setIngestCardRegistry } from "../../app/notices/ingestHooks";
import { ingestRegistry } from "../../ingest/registry";
import { IngestDialog } from "./IngestDialog";

export function installIngestDialog(): void {
  setIngestDialogComponent(IngestDialog);
  setIngestCardRegistry({ cardsLeft: (roots) => ingestRegistry.cardsLeft(roots) });
}
