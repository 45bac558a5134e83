// "Edit in another app": the application Ctrl+E hands photos to.
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { openFileDialog } from "../../core/nativeDialogs";
import { useToast } from "../../services/toast/ToastProvider";
import {
  desktopIdOf,
  editorDisplayName,
  EXTERNAL_EDITOR_KEY,
  storedEditor,
} from "./externalEditor";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function ExternalEditorCard() {
  const { showToast } = useToast();
  const [editor, setEditor] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    invoke<string | null>("settings_get", { key: EXTERNAL_EDITOR_KEY }).then(
      (value) => live && setEditor(storedEditor(value)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  const save = async (value: string) => {
    try {
      await invoke("settings_set", { key: EXTERNAL_EDITOR_KEY, value });
      setEditor(storedEditor(value));
    } catch (err) {
      showToast(`Save failed: ${errorText(err)}`, "error");
    }
  };

  const choose = async () => {
    setBusy(true);
    try {
      let picked: string | string[] | null;
      try {
        picked = await openFileDialog({
          title: "Choose the app that opens photos",
          defaultPath: "/usr/share/applications",
          multiple: false,
          filters: [
            { name: "Applications", extensions: ["desktop"] },
            { name: "All files", extensions: ["*"] },
          ],
        });
      } catch (err) {
        showToast(`Couldn't open the picker: ${errorText(err)}`, "error");
        return;
      }
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) await save(desktopIdOf(path));
    } finally {
      setBusy(false);
    }
  };

  const clear = async () => {
    setBusy(true);
    try {
      await save("");
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="vyn-card" aria-label="Edit in another app">
      <h3>Edit in another app</h3>
      <p className="vyn-muted">
        Ctrl+E opens the photo, or the grid selection, in this application. Pressing E on a RAW
        photo sends it there too.
      </p>
      <p data-editor={editor ?? ""}>{editor ? editorDisplayName(editor) : "Not set"}</p>
      <div className="vyn-card-actions">
        <button type="button" onClick={() => void choose()} disabled={busy}>
          Choose…
        </button>
        <button type="button" onClick={() => void clear()} disabled={busy || editor === null}>
          Clear
        </button>
      </div>
    </section>
  );
}
