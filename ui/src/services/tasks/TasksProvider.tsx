import {
  createContext,
  useContext,
  useMemo,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { createTaskStore, type TaskStore } from "./taskStore";

const TasksContext = createContext<TaskStore | null>(null);

export function TasksProvider({ children }: { children: ReactNode }) {
  const store = useMemo(() => createTaskStore(), []);
  return (
    <TasksContext.Provider value={store}>{children}</TasksContext.Provider>
  );
}

function useStore(): TaskStore {
  const store = useContext(TasksContext);
  if (!store) throw new Error("useTasks must be used inside a <TasksProvider>");
  return store;
}

export function useTasks() {
  const store = useStore();
  return store;
}

export function useTaskList() {
  const store = useStore();
  const tasks = useSyncExternalStore(store.subscribe, store.tasks);
  const railHosted = useSyncExternalStore(
    store.subscribe,
    store.railHostMounted,
  );
  return { store, tasks, railHosted };
}
