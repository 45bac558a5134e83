// Every style sheet of the page, in the one order they cascade in. The
// screens past Browse load their code when first opened; their sheets load
// here with the page, so which screens have been opened never changes which
// of two equally specific rules wins. A new sheet is imported here as well
// as beside its component.
import "./notices/notices.css";
import "../naming/naming.css";
import "../screens/browse/catalog/catalogSide.css";
import "../screens/browse/catalog/preview/preview.css";
import "../screens/browse/catalog/grid/catalogGrid.css";
import "../edit/edit.css";
import "../screens/viewers/viewers.css";
import "../metadata/photoPanel.css";
import "../memos/memos.css";
import "../screens/browse/browse.css";
import "../screens/catalog/dialogs/dialogs.css";
import "../screens/catalog/pairing/pairing.css";
import "../screens/catalog/catalog.css";
import "../screens/cloud/overlays.css";
import "../screens/cloud/cloud.css";
import "../screens/dashboard/dashboard.css";
import "../engine/engineState.css";
import "../screens/diagnostics/diagnostics.css";
import "../screens/help/help.css";
import "../templates/templates.css";
import "../screens/jobs/jobs.css";
import "../review/review.css";
import "../screens/jobs/workspace/workspace.css";
import "../screens/metadata/metadata.css";
import "../screens/people/people.css";
import "../screens/rosters/rosters.css";
import "../screens/reports/reports.css";
import "../screens/shotmark/shotmark.css";
import "../theme/theme.css";
import "../screens/settings/backup/autoBackup.css";
import "../screens/settings/backup/restore.css";
import "../screens/settings/backup/backup.css";
import "../screens/settings/matching.css";
import "../screens/settings/delivery/delivery.css";
import "../screens/settings/settings.css";
import "./frame.css";
import "../faceChecks/faceChecks.css";
import "../delivery/delivery.css";
import "../screens/ingest/ingest.css";
import "../screens/browse/focusCheck.css";
import "../delivery/sent/sent.css";
import "../tagwise/tagwise.css";
import "../screens/cloud/cloudSend.css";
