// Page start: theme first, then the one-per-page listeners, the render, and
// the timed start-up jobs.
import "./app/styles";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { listenForTurnedPhotos, startPageTimers } from "./app/pageJobs";
import "./app/frame.css";
import { installReviewPanels } from "./review/install";
import { installFaceChecks } from "./faceChecks/install";
import { installEditHooks } from "./edit/install";
import { installDelivery } from "./delivery/install";
import { installRosterServices } from "./rosters/install";
import { installRosterScreens } from "./screens/rosters";
import { installIngestDialog, installIngestRun } from "./screens/ingest";
import { installFocusCheck } from "./screens/browse/FocusCheck";
import { installWorkspaceStamp } from "./screens/jobs/workspace/install";
import { installZipExport } from "./delivery/zip/install";
import { installSentView } from "./delivery/sent/install";
import { installCaptionWriter } from "./metadata/install";
import { installTagwisePanel } from "./tagwise/install";
import { installCloudTeamWording } from "./cloud/install";
import { installMemoScreens } from "./memos/install";
import { installCloudSend } from "./screens/cloud/sendInstall";
import { applyStartupTheme } from "./theme/theme";

async function startPage(): Promise<void> {
  try {
    await applyStartupTheme();
  } catch (err) {
    console.error("theme:", err);
  }
  listenForTurnedPhotos();
  installRosterServices();
  installRosterScreens();
  installReviewPanels();
  installFaceChecks();
  installEditHooks();
  installDelivery();
  installIngestDialog();
  installIngestRun();
  installFocusCheck();
  installWorkspaceStamp();
  installZipExport();
  installSentView();
  installCaptionWriter();
  installTagwisePanel();
  installCloudTeamWording();
  installMemoScreens();
  installCloudSend();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  startPageTimers();
}

void startPage();
