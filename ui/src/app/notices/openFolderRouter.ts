// Routes "open this folder" requests to Browse, one path at a time, offering
// each until Browse has taken it.
import { OPEN_FOLDER_KEY } from "./openWith";

export const OFFER_INTERVAL_MS = 150;
export const MAX_OFFERS = 20;
export const MAX_BACKGROUND_FOLDERS = 16;

export interface OpenFolderEnv {
  trace: (cat: string, msg: string) => void;
  raise: (name: string, detail?: unknown) => void;
  navigate: (path: string) => void;
  storageGet: (key: string) => string | null;
  storageSet: (key: string, value: string) => void;
  storageRemove: (key: string) => void;
}

const background: string[] = [];

// Folders opened in background tabs, oldest first.
export function backgroundFolders(): readonly string[] {
  return background;
}

// Hands the background folders over to Browse, which opens each as a tab.
export function takeBackgroundFolders(): string[] {
  return background.splice(0, background.length);
}

export function createOpenFolderRouter(env: OpenFolderEnv) {
  const line: string[] = [];
  let working = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  function route(detail: unknown): void {
    const d = detail as { path?: unknown; background?: unknown } | string;
    if (typeof d === "object" && d && d.background === true) {
      if (typeof d.path !== "string" || !d.path) return;
      const path = d.path;
      const at = background.indexOf(path);
      if (at >= 0) background.splice(at, 1);
      background.push(path);
      if (background.length > MAX_BACKGROUND_FOLDERS)
        background.splice(0, background.length - MAX_BACKGROUND_FOLDERS);
      env.raise("vyn:open-folder", { path, background: true });
      env.trace("ingest", `open-folder-tab: background ${path}`);
      return;
    }
    const path = typeof d === "string" ? d : d?.path;
    if (typeof path !== "string" || !path) return;
    line.push(path);
    if (!working) next();
  }

  function next(): void {
    const path = line.shift();
    if (path === undefined) {
      working = false;
      return;
    }
    working = true;
    env.trace("ingest", `open-folder-tab: routing to Browse for ${path}`);
    env.storageSet(OPEN_FOLDER_KEY, path);
    env.navigate("/browse");
    let offers = 0;
    const offer = () => {
      if (offers > 0 && env.storageGet(OPEN_FOLDER_KEY) !== path) {
        next();
        return;
      }
      if (offers >= MAX_OFFERS) {
        env.storageRemove(OPEN_FOLDER_KEY);
        env.trace(
          "ingest",
          `open-folder-tab: Browse never took ${path} — gave up after ${offers} offers`,
        );
        next();
        return;
      }
      offers++;
      env.raise("vyn:open-folder", path);
      timer = setTimeout(offer, OFFER_INTERVAL_MS);
    };
    offer();
  }

  return {
    route,
    stop(): void {
      clearTimeout(timer);
      line.length = 0;
      working = false;
    },
  };
}
