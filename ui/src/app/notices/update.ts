// The update check: the manifest on the product's web site says which
// version is current, which is the oldest that still works, and where each
// platform downloads it:
//   {"version": "1.4.0", "min_version": "1.2.0", "min_version_message": "…",
//    "darwin-aarch64": {"dmg_url": "https://…"},
//    "windows-x86_64": {"exe_url": "https://…"},
//    "linux-x86_64": {"deb_url": "https://…"}}
// The address is fixed at build time and allowed by the page's security
// policy; the download host is fixed and never configurable.

export const UPDATE_MANIFEST_URL =
  import.meta.env?.VITE_TEST_UPDATE_MANIFEST_URL ||
  "https://desktop.lumora.example/lumora-local/update.json";
export const DOWNLOAD_HOST = "downloads.lumora.example";
export const PLATFORM_KEY = "linux-x86_64";
export const DOWNLOAD_FIELD = "deb_url";

export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
export const FOCUS_RECHECK_MS = 30 * 60 * 1000;
export const INSTALL_QUIT_DELAY_MS = 1200;

export interface UpdateOffer {
  version: string;
  required: boolean;
  url: string;
  message: string | null;
}

function versionParts(v: string): number[] {
  const parts = String(v).trim().split(".");
  return [0, 1, 2].map((i) => {
    const p = parts[i];
    return p !== undefined && /^\d+$/.test(p) ? Number(p) : 0;
  });
}

export function compareVersions(a: string, b: string): number {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

export function trustedDownload(url: unknown): url is string {
  if (typeof url !== "string") return false;
  try {
    const u = new URL(url);
    return u.protocol === "https:" && u.hostname === DOWNLOAD_HOST;
  } catch {
    return false;
  }
}

// What the banner shows for a manifest: an offer, or nothing.
export function evaluateManifest(
  manifest: unknown,
  current: string,
): UpdateOffer | null {
  if (!manifest || typeof manifest !== "object") return null;
  const m = manifest as Record<string, unknown>;
  if (typeof m.version !== "string") return null;
  if (compareVersions(m.version, current) <= 0) return null;
  const entry = m[PLATFORM_KEY] as Record<string, unknown> | undefined;
  const url = entry?.[DOWNLOAD_FIELD];
  if (url === undefined || url === null || url === "") return null;
  if (!trustedDownload(url)) {
    console.warn(`UpdateBanner: refusing untrusted ${DOWNLOAD_FIELD} host`);
    return null;
  }
  const min = typeof m.min_version === "string" ? m.min_version : null;
  return {
    version: m.version,
    required: min !== null && compareVersions(min, current) > 0,
    url,
    message:
      typeof m.min_version_message === "string" && m.min_version_message
        ? m.min_version_message
        : null,
  };
}
