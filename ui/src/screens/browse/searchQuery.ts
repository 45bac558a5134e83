// The search tab's query: what the panel sends, and one search 150 ms after
// the last change, later answers of older searches dropped.
import {
  indexRowToScannedFile,
  type IndexRow,
  type ScannedFile,
} from "../../photos/scannedFile";

export const SEARCH_DEBOUNCE_MS = 150;

export interface SearchQuery {
  name: string;
  folder: string;
  dateFrom: string;
  dateTo: string;
}

export const EMPTY_QUERY: SearchQuery = {
  name: "",
  folder: "",
  dateFrom: "",
  dateTo: "",
};

// A YYYY-MM-DD date at a local wall-clock time, in whole seconds.
function localSeconds(date: string, time: string): number | null {
  if (!date) return null;
  const ms = new Date(`${date}T${time}`).getTime();
  return Number.isNaN(ms) ? null : Math.floor(ms / 1000);
}

export function isBlankQuery(q: SearchQuery): boolean {
  return !q.name.trim() && !q.folder.trim() && !q.dateFrom && !q.dateTo;
}

export function indexQueryOf(q: SearchQuery) {
  return {
    anywhere: q.name.trim() || null,
    folder: q.folder.trim() || null,
    date_from: localSeconds(q.dateFrom, "00:00:00"),
    date_to: localSeconds(q.dateTo, "23:59:59"),
  };
}

export interface SearchRunnerEnv {
  invoke: <T>(name: string, args: Record<string, unknown>) => Promise<T>;
  onResults: (rows: ScannedFile[]) => void;
  onBusy: (busy: boolean) => void;
  onError: (text: string) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (id: unknown) => void;
}

export function createSearchRunner(env: SearchRunnerEnv) {
  const setTimer = env.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer =
    env.clearTimer ??
    ((id) => clearTimeout(id as ReturnType<typeof setTimeout>));
  let timer: unknown = null;
  let latest = 0;

  async function run(q: SearchQuery): Promise<void> {
    const mine = ++latest;
    if (isBlankQuery(q)) {
      env.onBusy(false);
      env.onResults([]);
      return;
    }
    env.onBusy(true);
    try {
      const rows = await env.invoke<IndexRow[]>("search_index", {
        query: indexQueryOf(q),
      });
      if (mine === latest)
        env.onResults(
          (Array.isArray(rows) ? rows : []).map(indexRowToScannedFile),
        );
    } catch (err) {
      if (mine === latest) env.onError("Search failed: " + String(err));
    } finally {
      if (mine === latest) env.onBusy(false);
    }
  }

  return {
    // Restarts the pause; the search runs with the query of the last change.
    change(q: SearchQuery): void {
      if (timer !== null) clearTimer(timer);
      timer = setTimer(() => {
        timer = null;
        void run(q);
      }, SEARCH_DEBOUNCE_MS);
    },
    stop(): void {
      if (timer !== null) clearTimer(timer);
      timer = null;
      latest++;
    },
  };
}

export function searchTabLabel(q: SearchQuery): string {
  const name = q.name.trim();
  return name ? "Search: " + name : "Search";
}
