// Gives the page's Cloud team task card its words.
import { setCloudTeamWording, type CloudTeamWording } from "../runners/cloudTeamTask";
import { teamSyncStep, teamSyncSummaryLine } from "./teamSyncSummary";

export const cloudTeamWording: CloudTeamWording = {
  stageText: teamSyncStep,
  summary(payload) {
    const line = teamSyncSummaryLine(payload);
    if (!line) return {};
    return line.kind === "error" ? { error: line.text } : { text: line.text };
  },
};

export function installCloudTeamWording(): void {
  setCloudTeamWording(cloudTeamWording);
}
