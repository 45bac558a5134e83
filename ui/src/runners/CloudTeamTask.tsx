import { useEffect } from "react";
import { listen } from "../core/bridge";
import { useTasks } from "../services/tasks/TasksProvider";
import { createCloudTeamTask } from "./cloudTeamTask";

export function CloudTeamTask() {
  const tasks = useTasks();
  useEffect(() => {
    const card = createCloudTeamTask(tasks);
    const offProgress = listen("cloud-teams-progress", card.onProgress);
    const offSynced = listen("cloud-teams-synced", card.onSynced);
    return () => {
      offProgress();
      offSynced();
      card.stop();
    };
  }, [tasks]);
  return null;
}
