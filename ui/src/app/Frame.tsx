// The frame inside the router: the page-wide controls, the routes' main area,
// and the floating layers above it. The background runners (Tagwise run
// queue, memo runner, catalog task runner) wrap this as providers, and the
// watchers and notices of the frame sit beside the routes, once built.
import { Outlet } from "react-router";
import { TaskTray } from "../services/tasks/TaskTray";
import { ToastView } from "../services/toast/ToastView";
import { ConfirmLeaveDialog } from "./ConfirmLeaveDialog";
import { FrameControls } from "./FrameControls";
import { QuitGuardDialog } from "./QuitGuardDialog";
import { TagwiseWaitingContext } from "./runnerHooks";

export function Frame() {
  return (
    <TagwiseWaitingContext.Provider value={0}>
      <FrameControls />
      <main className="vyn-main">
        <Outlet />
      </main>
      <ToastView />
      <TaskTray />
      <QuitGuardDialog />
      <ConfirmLeaveDialog />
    </TagwiseWaitingContext.Provider>
  );
}
