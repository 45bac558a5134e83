import {
  createContext,
  useContext,
  useEffect,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { commandsBuilt } from "../core/builtCommands";
import { invoke } from "../core/invoke";
import { startCatalogAutoWork } from "./catalogAutoWork";
import {
  createCatalogRunner,
  type CatalogRunner,
  type CatalogRunnerState,
} from "./catalogRunner";
import { useRunnerEnv } from "./useRunnerEnv";

export type CatalogIngest = Omit<CatalogRunner, "state" | "attach"> &
  CatalogRunnerState;

const CatalogContext = createContext<CatalogIngest | null>(null);

export function CatalogIngestProvider({ children }: { children: ReactNode }) {
  const env = useRunnerEnv();
  const [runner] = useState(() => createCatalogRunner(env));
  useEffect(() => runner.attach(commandsBuilt), [runner]);
  useEffect(
    () => startCatalogAutoWork(invoke, runner, commandsBuilt),
    [runner],
  );
  const state = useSyncExternalStore(runner.state.subscribe, runner.state.get);
  const { state: _store, attach: _attach, ...actions } = runner;
  return (
    <CatalogContext.Provider value={{ ...actions, ...state }}>
      {children}
    </CatalogContext.Provider>
  );
}

export function useCatalogIngest(): CatalogIngest {
  const catalog = useContext(CatalogContext);
  if (!catalog)
    throw new Error(
      "useCatalogIngest must be used inside <CatalogIngestProvider>",
    );
  return catalog;
}
