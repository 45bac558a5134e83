import {
  createContext,
  useContext,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { useLocation, useNavigate } from "react-router";
import { storageGet } from "../core/storage";
import { TagwiseWaitingContext } from "../app/runnerHooks";
import {
  createTagwiseQueue,
  type TagwiseQueue,
  type TagwiseRunItem,
} from "./tagwiseQueue";
import { useRunnerEnv } from "./useRunnerEnv";

export interface TagwiseRuns {
  start(item: TagwiseRunItem): void;
  isRunning: boolean;
  waitingCount: number;
  completedVersion: number;
}

const TagwiseRunsContext = createContext<TagwiseRuns | null>(null);

export function TagwiseRunsProvider({ children }: { children: ReactNode }) {
  const env = useRunnerEnv();
  const navigate = useNavigate();
  const location = useLocation();
  const page = useRef({ navigate, path: location.pathname });
  page.current = { navigate, path: location.pathname };
  const [queue] = useState<TagwiseQueue>(() =>
    createTagwiseQueue({
      ...env,
      navigate: (path, state) => void page.current.navigate(path, { state }),
      currentPath: () => page.current.path,
      browseFolder: () => storageGet("vyn-local.browse.folder"),
    }),
  );
  useEffect(() => queue.attach(), [queue]);
  const state = useSyncExternalStore(queue.state.subscribe, queue.state.get);
  const value: TagwiseRuns = { start: queue.start, ...state };
  return (
    <TagwiseRunsContext.Provider value={value}>
      <TagwiseWaitingContext.Provider value={state.waitingCount}>
        {children}
      </TagwiseWaitingContext.Provider>
    </TagwiseRunsContext.Provider>
  );
}

export function useTagwiseRuns(): TagwiseRuns {
  const runs = useContext(TagwiseRunsContext);
  if (!runs)
    throw new Error("useTagwiseRuns must be used inside <TagwiseRunsProvider>");
  return runs;
}
