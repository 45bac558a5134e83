// The share links dialog without its drawing: generated passwords, the
// expiry sent to the service, a link's address and the words of its row.
import type { CloudShareLink } from "../../cloud/types";

// No 0/O, 1/I/l or i/o: a password read aloud or off a screen cannot be misread.
export const PASSWORD_ALPHABET = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKMNPQRSTUVWXYZ23456789";
export const PASSWORD_LENGTH = 10;

export type RandomFill = (values: Uint32Array) => Uint32Array;

const cryptoFill: RandomFill = (values) => globalThis.crypto.getRandomValues(values);

export function generatePassword(fill: RandomFill = cryptoFill): string {
  const values = fill(new Uint32Array(PASSWORD_LENGTH));
  let out = "";
  for (const v of values) out += PASSWORD_ALPHABET[v % PASSWORD_ALPHABET.length];
  return out;
}

// The last second of the chosen local day, as a UTC time; null for no date.
export function expiryInstant(date: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  if (!m) return null;
  const local = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 23, 59, 59);
  return Number.isNaN(local.getTime()) ? null : local.toISOString();
}

export function shareAddress(webBase: string, link: CloudShareLink): string {
  return `${webBase.replace(/\/+$/, "")}/s/${link.share_token ?? ""}`;
}

export function isExpired(link: CloudShareLink, now: number = Date.now()): boolean {
  if (!link.expires_at) return false;
  const t = Date.parse(link.expires_at);
  return Number.isFinite(t) && t < now;
}

export function badge(link: CloudShareLink, now: number = Date.now()): "Expired" | "Password" | "Public" {
  if (isExpired(link, now)) return "Expired";
  return link.visibility === "password" ? "Password" : "Public";
}

// The local day of the expiry instant: a link made to end on 30 June here is
// sent as the end of that day in UTC, which is already 1 July in UTC west of
// Greenwich.
export function expiryDay(expiresAt: string): string {
  const t = Date.parse(expiresAt);
  if (!Number.isFinite(t)) return expiresAt.slice(0, 10);
  const d = new Date(t);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

const counted = (n: number | null, word: string) => `${n ?? 0} ${word}${n === 1 ? "" : "s"}`;

// The row's detail parts, in order.
export function detailParts(link: CloudShareLink, now: number = Date.now()): string[] {
  const parts: string[] = [];
  if (link.visibility === "password") parts.push(`Password: ${link.password_plain ?? "••••••"}`);
  parts.push(link.allow_download === false ? "Downloads off" : "Downloads on");
  if (link.expires_at) parts.push(`${isExpired(link, now) ? "Expired" : "Expires"} ${expiryDay(link.expires_at)}`);
  parts.push(counted(link.view_count, "view"), counted(link.download_count, "download"));
  if (link.created_at) {
    const t = Date.parse(link.created_at);
    if (Number.isFinite(t)) parts.push(`Created ${new Date(t).toLocaleDateString()}`);
  }
  return parts;
}

export interface ShareForm {
  passwordOn: boolean;
  password: string;
  expiryOn: boolean;
  expiry: string;
  allowDownload: boolean;
}

export const EMPTY_FORM: ShareForm = { passwordOn: false, password: "", expiryOn: false, expiry: "", allowDownload: true };

export type CreateStep = { error: string } | { input: Record<string, unknown> };

export function createInput(galleryId: string, form: ShareForm): CreateStep {
  const password = form.password.trim();
  if (form.passwordOn && password === "") return { error: "Enter a password, or turn the password off." };
  const expires = form.expiryOn ? expiryInstant(form.expiry) : null;
  if (form.expiryOn && expires === null) return { error: "Pick an expiration date, or turn expiry off." };
  return {
    input: {
      gallery_id: galleryId,
      password: form.passwordOn ? password : null,
      allow_download: form.allowDownload,
      expires_at: expires,
    },
  };
}

// A first click on Revoke waits for a second; a first click on another link
// moves the wait there.
export function revokeClick(waiting: string | null, shareId: string): { waiting: string | null; revoke: boolean } {
  if (waiting === shareId) return { waiting: null, revoke: true };
  return { waiting: shareId, revoke: false };
}
