// What the tests of the backup tab's cards share: the tab inside the
// providers it lives in on the settings screen.
import { CatalogIngestProvider } from "../../../runners/CatalogIngestProvider";
import { TasksProvider } from "../../../services/tasks/TasksProvider";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { BackupTab } from "./BackupTab";

export function backupTabPage() {
  return (
    <ToastProvider>
      <TasksProvider>
        <CatalogIngestProvider>
          <BackupTab />
        </CatalogIngestProvider>
      </TasksProvider>
      <ToastView />
    </ToastProvider>
  );
}
