// The "run the focus check after each ingest" switch, which the Ingest
// window, Browse's focus menu and the settings share.
import type { Invoke } from "./env";

// On unless the stored text says otherwise; a failed read counts as on.
export function autoAfterIngestOn(value: unknown): boolean {
  return value !== "false" && value !== "0" && value !== "off";
}

export const AUTO_AFTER_INGEST_KEY = "blur_auto_after_ingest";

export async function readAutoAfterIngest(invoke: Invoke): Promise<boolean> {
  try {
    return autoAfterIngestOn(await invoke<string | null>("settings_get", { key: AUTO_AFTER_INGEST_KEY }));
  } catch {
    return true;
  }
}

export function saveAutoAfterIngest(invoke: Invoke, on: boolean): Promise<unknown> {
  return invoke("settings_set", { key: AUTO_AFTER_INGEST_KEY, value: on ? "true" : "false" });
}
