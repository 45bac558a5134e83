// The words and choices of "Send to Cloud" from Browse: which files go, the
// gallery title worked out from the first photo, the dialog's title through a
// run, and what a run's answer says. The run itself is the page's one upload
// run (cloud/uploadRun).
import type { CloudMe, CloudMembership } from "../../cloud/account";
import { folderRights, UNRESTRICTED, type FolderRights } from "../../cloud/rights";
import type { CloudFolder, CloudFolderAccess, CloudGallery } from "../../cloud/types";
import {
  alreadyThereNote,
  nothingNew,
  notSentOf,
  photos,
  summaryLines,
  type UploadResult,
  type UploadRunRecord,
} from "../../cloud/uploadRun";
import { render, type NamingPhoto, type PersonsSettings } from "../../naming/pattern";
import { loadPersonsSettings, photosToRead, readTokenMetadata } from "../../naming/tokenMetadata";
import { fileNameOf, folderOf, type ScannedFile } from "../../photos/scannedFile";
import { endsSession } from "../../cloud/signInPanel";
import { errorText, type Invoke } from "../../runners/env";
import type { DeliverySet } from "../browse/browseHooks";
import type { PairsChoice } from "../browse/operations";
import { folderName, type GalleryTree, type FolderNode } from "./galleryTree";

export type SendPhase = "checking" | "signedOut" | "unreachable" | "ready" | "sending" | "ended";

export const SIGNED_OUT_LINES = [
  "You're not signed in to Lumora Cloud.",
  "Open View ▸ Cloud (Ctrl+Alt+7), sign in, and try again.",
] as const;
export const unreachableLines = (error: string) =>
  [`Couldn't reach Lumora Cloud: ${error}`, "You're still signed in. Try again once the connection is back."] as const;
export const SWITCHES_BACK = "Switches back when this dialog closes.";
export const SWITCH_BACK_FAILED =
  "Couldn't switch back to your original Cloud account — check the Cloud page (Ctrl+Alt+7)";
export const NO_GALLERIES = "No galleries yet — create one below.";
export const TOKENS_HINT = "Tokens like {year4}-{month}-{day} or {folder} work in this title.";
export const NO_CREATE_ACCESS = "No create access here";
export const SEND_AGAIN_NOTE = "Photos already in the gallery are skipped when you send again.";

// The three lists of the delivery set; "both" is every file of the chosen photos.
// Browse's lists per choice keep a photo without a partner in each of them.
export function sendLists(set: DeliverySet): Record<PairsChoice, string[]> {
  if (set.byChoice) return set.byChoice;
  const both = set.pairs === "both" ? set.files : [...new Set([...set.jpeg, ...set.raw])];
  return { both, jpeg: set.jpeg, raw: set.raw };
}

export interface PairsOption {
  choice: PairsChoice;
  label: string;
  count: number;
}

const PAIRS_LABELS: [PairsChoice, string][] = [
  ["both", "Both"],
  ["jpeg", "JPEG only"],
  ["raw", "RAW only"],
];

// The RAW + JPEG chooser, offered only when the set holds both kinds; without
// a pair (split pairs, or no photo has both) every choice is the same files.
export function pairsOptions(set: DeliverySet): PairsOption[] | null {
  if (set.jpeg.length === 0 || set.raw.length === 0 || set.pairCount === 0) return null;
  const lists = sendLists(set);
  return PAIRS_LABELS.map(([choice, label]) => ({ choice, label, count: lists[choice].length }));
}

export const fileCount = (n: number) => (n === 1 ? "1 file" : `${n} files`);

export function pathsToSend(set: DeliverySet, choice: PairsChoice): string[] {
  return pairsOptions(set) ? sendLists(set)[choice] : set.files;
}

// "{", a word, optionally ":" and an argument, and "}".
const TITLE_TOKEN = /\{\w+(?::[^}]*)?\}/;

export function hasTitleTokens(text: string): boolean {
  return TITLE_TOKEN.test(text);
}

// A title with tokens worked out for the first photo; without tokens, the trimmed text.
export function titleFor(
  text: string,
  photo: NamingPhoto | null,
  meta: Readonly<Record<string, string>> = {},
  persons?: PersonsSettings,
): string {
  const typed = text.trim();
  if (!hasTitleTokens(typed)) return typed;
  if (!photo) return "";
  return render(typed, { photo, seq: 1, seqDigits: 1, meta, persons }, false).trim();
}

export function titlePreview(resolved: string): string {
  return resolved ? `Name from the first photo: ${resolved}` : "Those tokens are empty for the first photo.";
}

// Why "Create" cannot go ahead, or null.
export function createRefusal(typed: string, resolved: string): string | null {
  if (typed.trim() === "") return "Give the new gallery a title.";
  if (resolved === "") return "Those tokens came out empty for the first photo. Type a title or use other tokens.";
  return null;
}

export function publicFailedText(title: string, error: string): string {
  return `Created "${title}", but couldn't make it public (${error}) — it stays private. Change it in the Cloud view.`;
}

// The folders of the tree in order, each with its depth, for "Create inside".
export function folderChoices(tree: GalleryTree): { folder: CloudFolder; depth: number }[] {
  const out: { folder: CloudFolder; depth: number }[] = [];
  const walk = (nodes: FolderNode[], depth: number) => {
    for (const n of nodes) {
      out.push({ folder: n.folder, depth });
      walk(n.folders, depth + 1);
    }
  };
  walk(tree.folders, 0);
  return out;
}

export function folderChoiceLabel(folder: CloudFolder, depth: number, allowed: boolean): string {
  return `${"  ".repeat(depth)}${folderName(folder)}${allowed ? "" : ` — ${NO_CREATE_ACCESS}`}`;
}

export const sendLabel = (n: number) => `Send ${n} →`;
export const sendAgainLabel = (n: number) => `Send the other ${n === 1 ? "photo" : n} →`;

// The dialog's title before, through and after a run. The run's count of
// files done holds the failed ones too: they are said apart, never as sent.
export function dialogTitle(
  phase: SendPhase,
  count: number,
  run: Pick<UploadRunRecord, "done" | "failed" | "total" | "note" | "stopping" | "seen"> | null,
  ended: UploadResult | null,
): string {
  if (phase === "ended" && ended) return ended.stopped ? "Send stopped" : "Send didn't finish";
  if (phase === "sending" && run) {
    if (run.stopping) return "Stopping the send…";
    if (!run.seen) return `Sending ${photos(count)} to Cloud…`;
    if (run.note) return `${run.note}…`;
    const failed = Math.max(0, run.failed || 0);
    const sent = Math.max(0, run.done - failed);
    return `Sending to Cloud: ${sent} of ${run.total}${failed > 0 ? ` · ${failed} failed` : ""}`;
  }
  return `Send ${photos(count)} to Cloud`;
}

// What a run that did not finish says: in the dialog, in the log, or as a toast.
export interface UnfinishedRun {
  text: string;
  lines: string[];
  error: boolean;
  rest: number;
}

export function unfinishedRun(r: UploadResult, total: number, title: string): UnfinishedRun {
  const lines = summaryLines(r, total, title);
  return {
    text: `${r.stopped ? "Send stopped." : "Send didn't finish."} ${lines.join(" ")}`,
    lines,
    error: (r.unsaved || 0) > 0 || (r.failed?.length ?? 0) > 0,
    rest: notSentOf(r, total),
  };
}

export interface SendNotice {
  text: string;
  error: boolean;
  durationMs: number;
}

// The toast of a run that finished.
export function finishedNotice(r: UploadResult, total: number, title: string, tagwise: boolean): SendNotice {
  const note = alreadyThereNote(r.already_there);
  if (r.failed.length > 0)
    return {
      text: `Uploaded ${r.uploaded} of ${total} — ${r.failed.length} failed (first: ${r.failed[0]})${note}`,
      error: true,
      durationMs: 12_000,
    };
  if (nothingNew(r))
    return {
      text: `Nothing was sent: “${title}” already has ${total === 1 ? "that photo" : "all of them"}.`,
      error: false,
      durationMs: 8000,
    };
  return {
    text: `Sent ${photos(r.uploaded)} to “${title}”${tagwise ? " — Tagwise is processing them now" : ""}${note}`,
    error: false,
    durationMs: 8000,
  };
}

// What the dialog reads when it opens.
export interface SendOpening {
  me: CloudMe;
  galleries: CloudGallery[];
  folders: CloudFolder[];
  rights: FolderRights;
  accounts: CloudMembership[];
  activeClientId: string | null;
}

// Null when not signed in, or when the service ended the session; a step
// that fails otherwise rejects with its text, the session kept. A failed
// folder listing counts as no folders and no restriction.
export async function readSendOpening(invoke: Invoke): Promise<SendOpening | null> {
  const status = await invoke<{ signed_in?: boolean }>("cloud_get_status").catch(() => null);
  if (!status?.signed_in) return null;
  try {
    const me = await invoke<CloudMe>("cloud_me");
    const [galleries, access] = await Promise.all([
      invoke<CloudGallery[]>("cloud_list_galleries"),
      invoke<CloudFolderAccess>("cloud_list_folders").catch(() => null),
    ]);
    const accounts = await invoke<{ accounts?: CloudMembership[]; active_client_id?: string | null }>("cloud_list_accounts");
    return {
      me,
      galleries: Array.isArray(galleries) ? galleries : [],
      folders: Array.isArray(access?.folders) ? access!.folders : [],
      rights: access ? folderRights(access) : UNRESTRICTED,
      accounts: Array.isArray(accounts?.accounts) ? accounts!.accounts : [],
      activeClientId: accounts?.active_client_id ?? me?.client_id ?? null,
    };
  } catch (err) {
    if (endsSession(err)) return null;
    throw errorText(err);
  }
}

// Works out typed titles for the first photo of the set: its listing entry
// and its token values are read once, when a title first needs them.
export function createTitleResolver(invoke: Invoke, firstPath: string | undefined): (text: string) => Promise<string> {
  let photo: Promise<NamingPhoto | null> | null = null;
  let meta: Promise<Record<string, string>> | null = null;
  let persons: Promise<PersonsSettings | undefined> | null = null;
  const listed = async (path: string): Promise<NamingPhoto> => {
    const list = await invoke<ScannedFile[]>("browse_list_photos", { folder: folderOf(path), recursive: false }).catch(() => null);
    const found = Array.isArray(list) ? list.find((f) => f.file_path === path) : undefined;
    if (found) return found;
    const name = fileNameOf(path);
    const dot = name.lastIndexOf(".");
    return {
      file_path: path,
      file_name: name,
      extension: dot > 0 ? name.slice(dot + 1) : "",
      capture_at: null,
      capture_subsec_ms: null,
      modified_at: null,
    };
  };
  return async (text) => {
    if (!hasTitleTokens(text)) return text.trim();
    if (!firstPath) return "";
    photo ??= listed(firstPath);
    const p = await photo;
    if (!p) return "";
    let values: Record<string, string> = {};
    if (photosToRead(text, [{ ...p }]).length > 0) {
      meta ??= readTokenMetadata(invoke, [p], { abandoned: false }, undefined, "cloud").then((m) => m?.get(p.file_path) ?? {});
      persons ??= loadPersonsSettings(invoke).catch(() => undefined);
      values = await meta;
    }
    return titleFor(text, p, values, persons ? await persons : undefined);
  };
}
