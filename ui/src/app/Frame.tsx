// The frame inside the router: the background runners as providers around
// it, the page-wide controls and watchers, the routes' main area, and the
// floating layers and notices above it.
import { Suspense } from "react";
import { Outlet, useLocation } from "react-router";
import { CloudTeamTask } from "../runners/CloudTeamTask";
import { FrameRunners } from "../runners/FrameRunners";
import { TaskTray } from "../services/tasks/TaskTray";
import { ToastView } from "../services/toast/ToastView";
import { ConfirmLeaveDialog } from "./ConfirmLeaveDialog";
import { FrameControls } from "./FrameControls";
import { CodeLoadBoundary, screenLoadFailed } from "./loadedOnUse";
import { CaptureTimeHost } from "./notices/CaptureTimeHost";
import { CatalogFileErrorsHost } from "./notices/CatalogFileErrorsHost";
import { CardInsertWatcher } from "./notices/CardInsertWatcher";
import { FieldRosterNotice } from "./notices/FieldRosterNotice";
import { HelpRouter } from "./notices/HelpRouter";
import { IngestDialogHost } from "./notices/IngestDialogHost";
import { ApplyShortcutHost } from "./notices/ApplyShortcutHost";
import { MetadataApplyToast } from "./notices/MetadataApplyToast";
import { OpenFolderRouter } from "./notices/OpenFolderRouter";
import { OpenWithHandler } from "./notices/OpenWithHandler";
import { RosterBindingHost } from "./notices/RosterBindingHost";
import { SavedLoginsNotice } from "./notices/SavedLoginsNotice";
import { UpdateBanner } from "./notices/UpdateBanner";
import { WelcomeDialog } from "./notices/WelcomeDialog";
import { QuitGuardDialog } from "./QuitGuardDialog";

export function Frame() {
  const { pathname } = useLocation();
  return (
    <FrameRunners>
      <FrameControls />
      <CardInsertWatcher />
      <IngestDialogHost />
      <RosterBindingHost />
      <OpenFolderRouter />
      <OpenWithHandler />
      <MetadataApplyToast />
      <FieldRosterNotice />
      <ApplyShortcutHost />
      <CaptureTimeHost />
      <main className="vyn-main">
        {/* A screen's code loads when it is first opened. Screens change in
            a transition, so the one on show stays until the next is in. */}
        <CodeLoadBoundary
          resetKey={pathname}
          failed={(reason) => (
            <p className="vyn-placeholder" role="alert">
              {screenLoadFailed(reason)}
            </p>
          )}
        >
          <Suspense fallback={null}>
            <Outlet />
          </Suspense>
        </CodeLoadBoundary>
      </main>
      <ToastView />
      <TaskTray />
      <CloudTeamTask />
      <UpdateBanner />
      <QuitGuardDialog />
      <ConfirmLeaveDialog />
      <WelcomeDialog />
      <SavedLoginsNotice />
      <CatalogFileErrorsHost />
      <HelpRouter />
    </FrameRunners>
  );
}
