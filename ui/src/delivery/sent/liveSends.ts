// This window's running sends as the grid's marks read them: the files still
// in flight and each file's result so far, with the send's destination.
import { sendStatus, type SendStatusView } from "../sendStatus";
import type { LiveResult, LiveSends } from "./sentMarks";

export function liveSendsOf(view: SendStatusView): LiveSends {
  const results = new Map<string, LiveResult>();
  let running = false;
  for (const s of view.sends) {
    if (s.state !== "running") continue;
    running = true;
    for (const [path, o] of s.outcomes) results.set(path, { ok: o.ok, error: o.error, destination: s.destination });
  }
  return { inFlight: view.inFlight, results, running };
}

let seen: SendStatusView | null = null;
let answer: LiveSends = { inFlight: new Set(), results: new Map(), running: false };

// One answer per store state, as useSyncExternalStore needs.
export const liveSends = {
  get(): LiveSends {
    const view = sendStatus.get();
    if (view !== seen) {
      seen = view;
      answer = liveSendsOf(view);
    }
    return answer;
  },
  subscribe: (changed: () => void) => sendStatus.subscribe(changed),
};
