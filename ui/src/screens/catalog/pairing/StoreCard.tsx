// "Need the phone app?": the phone app's two store pages, as codes a phone
// camera opens and as links for this computer's browser.
import { useState } from "react";
import { invoke } from "../../../core/invoke";
import { errorText } from "../../../runners/env";
import { useToast } from "../../../services/toast/ToastProvider";
import storeLinks from "./storeLinks.json";

// Read through a glob so the panel still builds and says so while a code file is missing.
const images = import.meta.glob<string>(["./store-ios.svg", "./store-android.svg"], {
  eager: true,
  query: "?url",
  import: "default",
});

const STORES = [
  {
    key: "ios",
    heading: "iPhone",
    image: images["./store-ios.svg"],
    url: storeLinks.ios,
    label: "QR code linking to Lumora Rizovaz on the App Store",
    button: "Open the App Store",
  },
  {
    key: "android",
    heading: "Android",
    image: images["./store-android.svg"],
    url: storeLinks.android,
    label: "QR code linking to Lumora Rizovaz on Google Play",
    button: "Open Google Play",
  },
] as const;

export function StoreCard() {
  const { showToast } = useToast();
  const [open, setOpen] = useState(false);

  const openStore = (url: string) =>
    void invoke("plugin:opener.open_url", { url }).catch((err) => showToast(errorText(err), "error"));

  return (
    <section className="vyn-catalog-card" aria-label="Need the phone app?">
      <div className="vyn-catalog-line">
        <h3 className="vyn-catalog-left">Need the phone app?</h3>
        <button type="button" className="vyn-pairing-link" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {open ? "Hide" : "Show"}
        </button>
      </div>
      <p className="vyn-muted">App Store / Google Play — or search “Lumora Rizovaz”.</p>
      {open && (
        <div className="vyn-pairing-stores">
          {STORES.map((s) => (
            <figure key={s.key} className="vyn-pairing-store" data-pairing-store={s.key}>
              <figcaption>{s.heading}</figcaption>
              {s.image ? (
                <img
                  className="vyn-pairing-store-code"
                  src={s.image}
                  width={96}
                  height={96}
                  alt={s.label}
                  aria-label={s.label}
                  title="Scan with your phone camera to open the store page"
                />
              ) : (
                <p className="vyn-pairing-store-code vyn-pairing-missing" role="img" aria-label={s.label}>
                  Store code missing from this build
                </p>
              )}
              <button type="button" onClick={() => openStore(s.url)}>
                {s.button}
              </button>
            </figure>
          ))}
        </div>
      )}
    </section>
  );
}
