// "Edit in another app": the photos open in the application the settings name.
import { invoke } from "../../core/bridge";
import {
  editorDisplayName,
  EXTERNAL_EDITOR_KEY,
  storedEditor,
} from "../settings/externalEditor";

export type EditorAnswer = { ok: true; app: string } | { ok: false; reason: string };

const NOT_SET =
  "No editing app set — choose one in Settings ▸ Browse & Preview (Edit in another app)";

export async function openInExternalEditor(paths: string[]): Promise<EditorAnswer> {
  let app: string | null = null;
  try {
    app = storedEditor(await invoke<string | null>("settings_get", { key: EXTERNAL_EDITOR_KEY }));
  } catch {
    app = null;
  }
  if (!app) return { ok: false, reason: NOT_SET };
  try {
    await invoke("files_open_in_app", { appPath: app, paths });
    return { ok: true, app: editorDisplayName(app).replace(/\.(app|exe)$/i, "") };
  } catch (e) {
    return { ok: false, reason: String(e) };
  }
}
