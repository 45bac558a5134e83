import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../core/invoke";
import { pushModal } from "../../core/surfaces";
import {
  CHECK_INTERVAL_MS,
  evaluateManifest,
  FOCUS_RECHECK_MS,
  INSTALL_QUIT_DELAY_MS,
  UPDATE_MANIFEST_URL,
  type UpdateOffer,
} from "./update";
import "./notices.css";

export const REQUIRED_DEFAULT_MESSAGE =
  "This version of Lumora Rizovaz no longer works with Lumora's servers. Install the update to keep going.";
export const REQUIRED_INSTALL_NOTE =
  "Install opens the download and quits Lumora Rizovaz. Your photos and catalog stay where they are. If an ingest is still copying, let it finish before you install: it keeps running behind this screen.";

const quit = () => invoke("plugin:process.exit", { code: 0 });

export function UpdateBanner() {
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [current, setCurrent] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [opening, setOpening] = useState(false);
  const lastCheck = useRef(0);
  const gone = useRef(false);

  const check = useCallback(async () => {
    lastCheck.current = Date.now();
    try {
      const version = await invoke<string>("plugin:app.version");
      const res = await fetch(UPDATE_MANIFEST_URL, { cache: "no-store" });
      if (!res.ok) return;
      const manifest: unknown = await res.json();
      if (gone.current) return;
      const found = evaluateManifest(manifest, String(version ?? ""));
      setCurrent(version ? String(version) : null);
      setOffer(found);
      if (found) setDismissed(false);
    } catch {
      // offline or no shell: the next check tries again
    }
  }, []);

  useEffect(() => {
    gone.current = false;
    void check();
    const timer = setInterval(() => void check(), CHECK_INTERVAL_MS);
    const onFocus = () => {
      if (Date.now() - lastCheck.current >= FOCUS_RECHECK_MS) void check();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      gone.current = true;
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [check]);

  const required = offer?.required === true;
  useEffect(() => (required ? pushModal("vyn-update-required") : undefined), [required]);

  if (!offer) return null;

  const install = async () => {
    setOpening(true);
    try {
      await invoke("plugin:opener.open_url", { url: offer.url });
      await new Promise((r) => setTimeout(r, INSTALL_QUIT_DELAY_MS));
      await quit();
    } catch {
      setOpening(false);
    }
  };

  if (required) {
    return (
      <div className="vyn-update-required" role="alertdialog" aria-modal="true" aria-label="Update required">
        <div className="vyn-update-required-panel">
          <h2>Update required</h2>
          <p>{offer.message ?? REQUIRED_DEFAULT_MESSAGE}</p>
          <p>
            {current ? `You have v ${current}. ` : ""}
            {`The update is v${offer.version}.`}
          </p>
          <p>{REQUIRED_INSTALL_NOTE}</p>
          <div className="vyn-modal-actions">
            <button type="button" onClick={() => void quit().catch(() => {})}>
              Quit
            </button>
            <button type="button" disabled={opening} onClick={() => void install()}>
              {opening ? "Opening download…" : "Install update"}
            </button>
          </div>
        </div>
      </div>
    );
  }

  if (dismissed) return null;
  return (
    <div className="vyn-update-banner" role="status">
      <span>{`Update available v${offer.version}`}</span>
      <button
        type="button"
        title="Download in browser and quit"
        disabled={opening}
        onClick={() => void install()}
      >
        {opening ? "Opening download…" : "Install"}
      </button>
      <button
        type="button"
        className="vyn-update-dismiss"
        title="Dismiss until next check"
        aria-label="Dismiss"
        onClick={() => setDismissed(true)}
      >
        ×
      </button>
    </div>
  );
}
