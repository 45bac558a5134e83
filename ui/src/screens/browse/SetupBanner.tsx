// "Finish setup": index a first folder so name search has something to find.
import { useState } from "react";
import { invoke } from "../../core/bridge";
import { pickFolder } from "./SearchPanel";

export function SetupBanner({
  onRefresh,
  onComplete,
}: {
  onRefresh: () => void;
  onComplete: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const indexFolder = async () => {
    setError(null);
    setBusy(true);
    try {
      const folder = await pickFolder("Pick a folder to index");
      if (!folder) return;
      await invoke("index_promote_root", { rootPath: folder });
      await invoke("index_folder", { root: folder, recursive: true }).catch(
        () => {},
      );
      onRefresh();
    } catch (err) {
      setError(String(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="setup-banner" role="region" aria-label="Finish setup">
      <div>
        <strong>Finish setup</strong>
        <div>
          {error ??
            "Index a folder so name search lights up across your archive."}
        </div>
      </div>
      <button type="button" disabled={busy} onClick={() => void indexFolder()}>
        {busy ? "Indexing…" : "Index a folder"}
      </button>
      <button
        type="button"
        disabled={busy}
        aria-label="Dismiss setup banner"
        title="Dismiss — you can re-open the tour from Help"
        onClick={onComplete}
      >
        ×
      </button>
    </section>
  );
}
