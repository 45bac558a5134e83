// Work that starts with the page: the image-version bump for turned photos,
// the first field roster cache rebuild, the phone companion's pending field
// roster requests, and the pull of the shared team configuration. The last
// two are installed by the phone companion and team-sharing code; until then
// they do nothing.
import { bumpImageVersions } from "../core/imageVersion";
import { listenEvent } from "../core/events";
import { scheduleFieldRosterCacheRefresh } from "../core/invoke";
import { trace } from "../core/traceLog";
import { createSerialRunner } from "./serialRunner";

type Pass = () => Promise<void>;

let fieldRosterRequestPass: Pass | null = null;
let teamConfigurationPull: Pass | null = null;

export function setFieldRosterRequestPass(pass: Pass | null): void {
  fieldRosterRequestPass = pass;
}

export function setTeamConfigurationPull(pull: Pass | null): void {
  teamConfigurationPull = pull;
}

export const fieldRosterRequests = createSerialRunner(
  async () => {
    try {
      await fieldRosterRequestPass?.();
    } catch (err) {
      console.error("field roster requests:", err);
    }
  },
  { rerun: true },
);

export const teamConfiguration = createSerialRunner(
  async () => {
    try {
      await teamConfigurationPull?.();
    } catch (err) {
      trace("team", `bundle sync failed: ${String(err)}`);
    }
  },
  { rerun: false },
);

let listening = false;

// Once per page, before the first render.
export function listenForTurnedPhotos(): void {
  if (listening) return;
  listening = true;
  void listenEvent<{ paths?: string[] }>("photos-rotated", ({ payload }) => {
    if (Array.isArray(payload?.paths)) bumpImageVersions(payload.paths);
  });
}

export function startPageTimers(): void {
  setTimeout(() => scheduleFieldRosterCacheRefresh(), 3000);
  setTimeout(() => void fieldRosterRequests.request(), 4000);
  void listenEvent(
    "field-roster-request",
    () => void fieldRosterRequests.request(),
  );
  setTimeout(() => void teamConfiguration.request(), 6000);
}
