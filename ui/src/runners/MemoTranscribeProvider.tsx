import {
  createContext,
  useContext,
  useEffect,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { createMemoRunner, type MemoRunner } from "./memoRunner";
import { useRunnerEnv } from "./useRunnerEnv";

export interface MemoTranscribe {
  runFolder: MemoRunner["runFolder"];
  isRunning: boolean;
  completedVersion: number;
}

const MemoContext = createContext<MemoTranscribe | null>(null);

export function MemoTranscribeProvider({ children }: { children: ReactNode }) {
  const env = useRunnerEnv();
  const [runner] = useState(() => createMemoRunner(env));
  useEffect(() => runner.attach(), [runner]);
  const state = useSyncExternalStore(runner.state.subscribe, runner.state.get);
  return (
    <MemoContext.Provider value={{ runFolder: runner.runFolder, ...state }}>
      {children}
    </MemoContext.Provider>
  );
}

// For callers that also live outside the provider (tests, early windows).
export function useOptionalMemoTranscribe(): MemoTranscribe | null {
  return useContext(MemoContext);
}

export function useMemoTranscribe(): MemoTranscribe {
  const memo = useContext(MemoContext);
  if (!memo)
    throw new Error(
      "useMemoTranscribe must be used inside <MemoTranscribeProvider>",
    );
  return memo;
}
