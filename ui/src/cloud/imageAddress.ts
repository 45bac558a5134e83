// Where a Cloud picture is loaded from: prepared sizes on the photo host for
// gallery photos and headshots, the host's resizer for anything else, and the
// full-size file. Every address stays on the photo host: a stored key that is
// already an absolute address is taken only when it is https (or on the host's
// own origin), so a key can never point an image at the local-file scheme.
import type { Invoke } from "../runners/env";

export interface CloudServiceAddresses {
  photo_host: string;
  web_base: string;
}

export function cloudServiceAddresses(invoke: Invoke): Promise<CloudServiceAddresses> {
  return invoke<CloudServiceAddresses>("cloud_service_addresses");
}

export interface CloudImageOptions {
  updatedAt?: string | null;
  variantToken?: string | null;
}

const PREPARED_SIZES: ReadonlyArray<[number, string]> = [
  [300, "thumb"],
  [700, "card"],
  [1300, "preview"],
  [1800, "large"],
  [2400, "xlarge"],
];

const RESIZER_QUALITY = 80;

function trimmedHost(host: string): string {
  return host.replace(/\/+$/, "");
}

// "?v=" and the whole Unix seconds of updated_at, or nothing when it does not parse.
export function versionSuffix(updatedAt: string | null | undefined): string {
  if (!updatedAt) return "";
  const ms = Date.parse(updatedAt);
  return Number.isFinite(ms) ? `?v=${Math.floor(ms / 1000)}` : "";
}

function isAbsolute(key: string): boolean {
  return /^[a-z][a-z0-9+.-]*:/i.test(key) || key.startsWith("//");
}

function originOf(address: string): string | null {
  try {
    return new URL(address).origin;
  } catch {
    return null;
  }
}

// An absolute key is used as it is, but only over https or on the host's own origin.
function absoluteAllowed(key: string, host: string): boolean {
  const origin = originOf(key);
  if (origin === null || origin === "null") return false;
  return key.toLowerCase().startsWith("https://") || origin === originOf(host);
}

// The stored key as a path on the host; null when there is nothing to show.
function usableKey(key: string | null | undefined): string | null {
  const k = (key ?? "").trim();
  if (k === "" || k === "pending") return null;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f\\]/.test(k)) return null;
  return k.replace(/^\/+/, "").replace(/\?/g, "%3F").replace(/#/g, "%23");
}

// A stored key as an address of its own, a path on the host, or nothing to fetch.
function resolveKey(host: string, key: string | null | undefined): { absolute: string } | { path: string } | null {
  const raw = (key ?? "").trim();
  if (raw !== "" && isAbsolute(raw)) return absoluteAllowed(raw, host) ? { absolute: raw } : null;
  const path = usableKey(raw);
  return path === null ? null : { path };
}

function withSize(key: string, size: string): string {
  const cut = key.lastIndexOf("/");
  return cut < 0 ? `_v/${size}/${key}` : `${key.slice(0, cut + 1)}_v/${size}/${key.slice(cut + 1)}`;
}

function preparedSize(width: number): string | null {
  for (const [limit, name] of PREPARED_SIZES) if (width <= limit) return name;
  return null;
}

// The address for a picture shown at `width` pixels, or null when the key is
// empty, "pending", or an address off the photo host.
export function cloudImageUrl(
  host: string,
  key: string | null | undefined,
  width: number,
  opts: CloudImageOptions = {},
): string | null {
  const r = resolveKey(host, key);
  if (r === null || "absolute" in r) return r?.absolute ?? null;
  const k = r.path;
  const base = trimmedHost(host);
  const version = versionSuffix(opts.updatedAt);
  if (k.startsWith("galleries/") || k.startsWith("live-uploads/")) {
    const size = preparedSize(width);
    if (size !== null) {
      let address = `${base}/${withSize(k, size)}${version}`;
      const token = (opts.variantToken ?? "").trim();
      if (token !== "") address += `${version ? "&" : "?"}vt=${encodeURIComponent(token)}`;
      return address;
    }
  }
  if (k.startsWith("people/") && !k.startsWith("people/references/") && width <= 600)
    return `${base}/${withSize(k, "headshot")}${version}`;
  return cloudResizerUrl(host, key, width, opts);
}

// The host's resizer; a grid tile whose image fails retries here without a version.
export function cloudResizerUrl(
  host: string,
  key: string | null | undefined,
  width: number,
  opts: CloudImageOptions = {},
): string | null {
  const r = resolveKey(host, key);
  if (r === null || "absolute" in r) return r?.absolute ?? null;
  const k = r.path;
  const w = Math.max(1, Math.round(width));
  return `${trimmedHost(host)}/cdn-cgi/image/width=${w},quality=${RESIZER_QUALITY},fit=cover/${k}${versionSuffix(opts.updatedAt)}`;
}

// The full-size file.
export function cloudFullImageUrl(
  host: string,
  key: string | null | undefined,
  opts: CloudImageOptions = {},
): string | null {
  const r = resolveKey(host, key);
  if (r === null || "absolute" in r) return r?.absolute ?? null;
  const k = r.path;
  return `${trimmedHost(host)}/${k}${versionSuffix(opts.updatedAt)}`;
}
