// Settings → "Backup & Restore": a column of cards, one file each, sharing
// the tab's data and its one-action-at-a-time rule.
import { AutoBackupCard } from "./AutoBackupCard";
import { BackupCard } from "./BackupCard";
import { PreRestoreCard } from "./PreRestoreCard";
import { RestoreCard } from "./RestoreCard";
import { RunningBanner } from "./RunningBanner";
import { useBackupTab } from "./useBackupTab";
import "./backup.css";

export function BackupTab() {
  const tab = useBackupTab();
  return (
    <div className="vyn-backup-tab">
      <RunningBanner />
      <BackupCard tab={tab} />
      <AutoBackupCard tab={tab} />
      <RestoreCard tab={tab} />
      <PreRestoreCard tab={tab} />
    </div>
  );
}
