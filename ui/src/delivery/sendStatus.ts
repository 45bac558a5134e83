// Sends of this page by their token: the files still in flight and each
// file's outcome as it arrives, for the grid's sent view and the toolbar chip.
import { createSnapshot } from "../runners/env";
import type { SendAnswer } from "./sendPlan";

export type SendState = "running" | "success" | "partial" | "failed";

export interface FileOutcome {
  ok: boolean;
  error: string | null;
}

export interface SendRecord {
  token: string;
  destination: string;
  files: readonly string[];
  outcomes: ReadonlyMap<string, FileOutcome>;
  state: SendState;
  error: string | null;
}

export interface SendStatusView {
  // Oldest first; the last is the latest send.
  sends: readonly SendRecord[];
  inFlight: ReadonlySet<string>;
}

export interface FilePayload {
  send_id?: number;
  token?: string | null;
  source_path?: string;
  ok?: boolean;
  error?: string | null;
}

const KEPT_SENDS = 20;

export function createSendStatus() {
  const view = createSnapshot<SendStatusView>({ sends: [], inFlight: new Set() });

  function publish(sends: SendRecord[]): void {
    const inFlight = new Set<string>();
    for (const s of sends)
      if (s.state === "running") for (const p of s.files) if (!s.outcomes.has(p)) inFlight.add(p);
    view.set({ sends, inFlight });
  }

  function change(token: string, edit: (s: SendRecord) => SendRecord): boolean {
    const sends = view.get().sends;
    const at = sends.findIndex((s) => s.token === token);
    if (at < 0) return false;
    const next = [...sends];
    next[at] = edit(sends[at]);
    publish(next);
    return true;
  }

  return {
    get: view.get,
    subscribe: view.subscribe,
    started(token: string, destination: string, files: readonly string[]): void {
      const sends = view.get().sends.filter((s) => s.token !== token);
      sends.push({ token, destination, files: [...files], outcomes: new Map(), state: "running", error: null });
      publish(sends.slice(-KEPT_SENDS));
    },
    // Payloads of another send, or of a send already answered, change nothing.
    fileFinished(token: string, payload: FilePayload): boolean {
      if (payload.token !== token || typeof payload.source_path !== "string") return false;
      const path = payload.source_path;
      return change(token, (s) => {
        if (s.state !== "running") return s;
        const outcomes = new Map(s.outcomes);
        outcomes.set(path, { ok: payload.ok === true, error: payload.error ?? null });
        return { ...s, outcomes };
      });
    },
    finished(token: string, answer: SendAnswer): void {
      change(token, (s) => {
        const outcomes = new Map(s.outcomes);
        for (const o of answer.outcomes ?? [])
          outcomes.set(o.source_path, { ok: o.ok === true, error: o.error ?? null });
        const state: SendState =
          answer.status === "success" || answer.status === "partial" ? answer.status : "failed";
        return { ...s, outcomes, state, error: answer.error };
      });
    },
    latest(): SendRecord | null {
      const sends = view.get().sends;
      return sends[sends.length - 1] ?? null;
    },
    // The newest outcome of a path among the kept sends.
    outcomeOf(path: string): FileOutcome | null {
      const sends = view.get().sends;
      for (let i = sends.length - 1; i >= 0; i--) {
        const o = sends[i].outcomes.get(path);
        if (o) return o;
      }
      return null;
    },
  };
}

export type SendStatus = ReturnType<typeof createSendStatus>;

// The one copy the dialog writes and Browse reads.
export const sendStatus = createSendStatus();
