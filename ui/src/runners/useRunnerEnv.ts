// The page's services as a runner sees them.
import { useMemo } from "react";
import { listen } from "../core/bridge";
import { invoke } from "../core/invoke";
import { raise } from "../core/windowBus";
import { useTasks } from "../services/tasks/TasksProvider";
import { useToast } from "../services/toast/ToastProvider";
import type { RunnerEnv } from "./env";

export function useRunnerEnv(): RunnerEnv {
  const tasks = useTasks();
  const { showToast } = useToast();
  return useMemo(
    () => ({ invoke, listen, tasks, toast: showToast, raise }),
    [tasks, showToast],
  );
}
