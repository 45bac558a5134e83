// The rules of headshot staging: which files can be staged, the name and
// jersey number guessed from a file name, Person IDs for new people and the
// texts that report an indexing run.
import { paddedNumber } from "../core/prefixNumber";
import { plural, type Subcategory } from "./model";

export interface SupportedFormats {
  decodable: string[];
  metadata_only: string[];
  raw: string[];
}

// A face the headshot showed, as fractions of the picture; taken is the one a
// reference was (or would be) made from.
export interface HeadshotFace {
  x: number;
  y: number;
  w: number;
  h: number;
  taken: boolean;
}

// What the last indexing said about a card that is still staged.
export interface CardOutcome {
  status: string;
  message: string;
  faces: HeadshotFace[];
  // For a name and number that are someone's already: that person.
  existingSubjectId: number | null;
}

export interface StagedCard {
  filePath: string;
  displayName: string;
  jerseyNumber: string;
  position: string;
  // The Cloud person the headshot came from, when it came from there.
  externalId?: string;
  // Seen the same-person warning and chose a new person all the same.
  allowSameName?: boolean;
  outcome?: CardOutcome;
}

export interface IndexedItem {
  file_path: string;
  status: string;
  external_id: string | null;
  error_message?: string | null;
  faces?: HeadshotFace[];
  existing_subject_id?: number | null;
}

export interface IndexAnswer {
  items: IndexedItem[];
  no_thumbnail: number;
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

// Lower-cased text after the last dot of the file name; null without one.
export function extensionOf(path: string): string | null {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  if (dot < 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

// Null when the file can be staged, else why not.
export function refusalReason(path: string, formats: SupportedFormats): string | null {
  const ext = extensionOf(path);
  if (ext === null) return "no file extension — can't tell what this is";
  if (formats.decodable.includes(ext)) return null;
  if (formats.metadata_only.includes(ext))
    return `.${ext} metadata is readable, but this build has no decoder for its pixels — export a JPEG`;
  if (formats.raw.includes(ext)) return `.${ext} is a RAW file — export a JPEG headshot first`;
  return `.${ext} isn't an image format this app recognizes`;
}

export function formatListText(decodable: readonly string[]): string {
  const jpeg = new Set(["jpg", "jpeg", "jpe", "jfif"]);
  const shown: string[] = [];
  for (const ext of decodable) {
    const label = jpeg.has(ext) ? "JPG" : ext.toUpperCase();
    if (!shown.includes(label)) shown.push(label);
  }
  return shown.join(", ");
}

export interface NameAndNumber {
  name: string;
  number: string | null;
}

const squeeze = (text: string) => text.replace(/\s+/g, " ").trim();

// "#7 Ann Lee", "Ann Lee 7", "Ann Lee #7" and "Ann Lee - 07" carry a number; anything else is all name.
export function parseNameAndNumber(text: string): NameAndNumber {
  const t = squeeze(text);
  const leading = /^#\s*(\d{1,2})[ _-]+(.+)$/.exec(t);
  if (leading) return { name: leading[2].trim(), number: leading[1] };
  const trailing = /^(.*[^\d\s#-])[\s-]*#?\s*(\d{1,2})$/.exec(t);
  if (trailing) return { name: trailing[1].trim(), number: trailing[2] };
  return { name: t, number: null };
}

// File-name prefixes of cameras and phones: such a name says nothing about the person.
const CAMERA_PREFIXES = new Set([
  "img", "dsc", "dscf", "dscn", "pano", "pxl", "mvimg", "dji", "gopr", "gx", "gh", "sam", "hni", "mg", "p",
]);

const stripLeadingCount = (text: string) => squeeze(text.replace(/^\d+[\s.]+/, ""));

// "AnnLee" reads as "Ann Lee"; names with more than one such boundary are left alone.
function splitCamelCase(name: string): string {
  if (/\s/.test(name)) return name;
  const boundaries = [...name.matchAll(/\p{Ll}\p{Lu}/gu)];
  if (boundaries.length !== 1) return name;
  const at = boundaries[0].index! + 1;
  if (at < 3 || name.length - at < 2) return name;
  return `${name.slice(0, at)} ${name.slice(at)}`;
}

export function guessFromFileName(path: string): NameAndNumber {
  let stem = fileNameOf(path);
  const dot = stem.lastIndexOf(".");
  if (dot > 0) stem = stem.slice(0, dot);
  stem = stem.replace(/\s*\(\d+\)$/, "").replace(/\s+copy(\s+\d+)?$/i, "");

  let text: string;
  let candidate: string | null = null;
  if (!stem.includes("_")) {
    text = stripLeadingCount(stem);
  } else {
    const parts = stem.split("_");
    const first = parts[0];
    if (first === "" || CAMERA_PREFIXES.has(first.toLowerCase().replace(/\d+$/, "")))
      return { name: stem, number: null };
    if (/^\d+$/.test(first)) {
      text = stripLeadingCount(parts.slice(1).join(" "));
    } else {
      text = stripLeadingCount(first);
      candidate = parts[1];
    }
  }
  const parsed = parseNameAndNumber(text);
  let number = parsed.number;
  if (number === null && candidate !== null) {
    const m = /^#?(\d{1,2})$/.exec(candidate);
    if (m) number = m[1];
  }
  return { name: splitCamelCase(parsed.name), number };
}

export function teamLabel(team: Pick<Subcategory, "name" | "display_name">): string {
  return team.display_name?.trim() ? team.display_name : team.name;
}

// A short base from the team's name: "Beach Volleyball" gives bv, "Varsity" vars.
export function derivedBase(team: Pick<Subcategory, "name" | "display_name">): string {
  const words = teamLabel(team)
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/['’‘]/g, "")
    .replace(/[^a-z]+/g, " ")
    .trim()
    .split(" ")
    .filter((w) => w !== "");
  if (words.length === 0) return "p";
  if (words.length === 1) return words[0].slice(0, 4);
  return words
    .map((w) => w[0])
    .join("")
    .slice(0, 6);
}

export interface PersonIdBase {
  base: string;
  derived: boolean;
}

export function personIdBase(team: Pick<Subcategory, "name" | "display_name" | "reference_base">): PersonIdBase {
  const own = (team.reference_base ?? "").trim();
  return own !== "" ? { base: own, derived: false } : { base: derivedBase(team), derived: true };
}

export function cardPersonIds(cards: readonly StagedCard[], base: string, next: bigint): string[] {
  return cards.map((c, i) => {
    const own = c.externalId?.trim();
    if (own) return own;
    return base + paddedNumber(next + BigInt(i), 4);
  });
}

// Why the cards cannot be indexed as they are; null when they can.
export function indexRefusal(cards: readonly StagedCard[], ids: readonly string[]): string | null {
  if (cards.some((c) => c.displayName.trim() === "")) return "Give everyone a name before indexing";
  const seen = new Set<string>();
  for (const id of ids) {
    if (id !== "" && seen.has(id))
      return `Two people in this batch would get Person ID ${id}. Remove one and add it again.`;
    seen.add(id);
  }
  if (ids.some((id) => id.trim() === "")) return "Give each person a Person ID before indexing";
  return null;
}

export function indexItems(cards: readonly StagedCard[], ids: readonly string[]) {
  const orNull = (t: string) => (t.trim() === "" ? null : t.trim());
  return cards.map((c, i) => ({
    file_path: c.filePath,
    display_name: c.displayName.trim(),
    external_id: ids[i],
    jersey_number: orNull(c.jerseyNumber),
    position: orNull(c.position),
    ...(c.allowSameName ? { allow_same_name: true } : {}),
  }));
}

const STATUS_TEXTS: Record<string, string> = {
  created: "created",
  no_face: "no face found",
  duplicate_external_id: "that Person ID is already taken",
  missing_external_id: "no Person ID",
  several_faces: "more than one face in the photo",
  same_person: "already someone with that name and number",
  error: "errored",
};

export function statusText(status: string): string {
  return STATUS_TEXTS[status] ?? status;
}

export function failedItems(answer: IndexAnswer): IndexedItem[] {
  return answer.items.filter((i) => i.status !== "created");
}

// The name a failure is reported under: the card's name, else the file name without extension.
export function failureName(item: IndexedItem, cards: readonly StagedCard[]): string {
  const card = cards.find((c) => c.filePath === item.file_path);
  const name = card?.displayName.trim();
  if (name) return name;
  const file = fileNameOf(item.file_path);
  const dot = file.lastIndexOf(".");
  return dot > 0 ? file.slice(0, dot) : file;
}

export function failureLine(item: IndexedItem, cards: readonly StagedCard[]): string {
  const why = item.error_message?.trim() ? item.error_message : statusText(item.status);
  return `${failureName(item, cards)} (${item.external_id ?? ""}): ${why}`;
}

// The cards a partly failed run keeps, each with what the run said about it.
export function keptCards(cards: readonly StagedCard[], answer: IndexAnswer): StagedCard[] {
  const byPath = new Map(failedItems(answer).map((i) => [i.file_path, i]));
  return cards.flatMap((c) => {
    const item = byPath.get(c.filePath);
    if (!item) return [];
    const outcome: CardOutcome = {
      status: item.status,
      message: item.error_message?.trim() || statusText(item.status),
      faces: Array.isArray(item.faces) ? item.faces : [],
      existingSubjectId: item.existing_subject_id ?? null,
    };
    return [{ ...c, outcome }];
  });
}

// Cards held back for a reason the card itself shows (no face, a taken
// Person ID…) are the user's to fix: a warning. Same-person holdbacks only
// inform; a card that failed for another reason is an error.
const FIXABLE = new Set(["no_face", "several_faces", "duplicate_external_id", "missing_external_id", "same_person"]);

export function failureKind(answer: IndexAnswer): "error" | "warning" | "info" {
  const failed = failedItems(answer);
  if (failed.every((i) => i.status === "same_person")) return "info";
  return failed.every((i) => FIXABLE.has(i.status)) ? "warning" : "error";
}

export function successToast(answer: IndexAnswer): [string, "success" | "info"] {
  const n = answer.items.length;
  const base = `Indexed ${n} ${plural(n, "person", "people")}`;
  if (answer.no_thumbnail > 0) return [`${base} — ${answer.no_thumbnail} with no preview image`, "info"];
  return [base, "success"];
}

export function failureSummary(answer: IndexAnswer, cards: readonly StagedCard[]): string {
  const failed = failedItems(answer);
  const created = answer.items.length - failed.length;
  const groups = new Map<string, string[]>();
  for (const item of failed) {
    const reason = (item.error_message?.trim() || statusText(item.status)).replace(/\.+$/, "");
    const names = groups.get(reason) ?? [];
    names.push(failureName(item, cards));
    groups.set(reason, names);
  }
  const texts = [...groups].map(([reason, names]) => {
    const more = names.length > 3 ? ` and ${names.length - 3} more` : "";
    return `${names.slice(0, 3).join(", ")}${more}: ${reason}`;
  });
  let summary = `Indexed ${created}; ${failed.length} need attention. ${texts.slice(0, 3).join(". ")}`;
  const others = texts.length - 3;
  if (others > 0) summary += `. ${others} other ${plural(others, "reason", "reasons")}`;
  return summary;
}

export function personIdsLine(base: PersonIdBase, next: bigint, teamName: string | null): string {
  let line = `Person IDs continue from ${base.base}${paddedNumber(next, 4)}`;
  if (base.derived) line += " · from the group name, set a Person ID base to pick your own";
  const team = (teamName ?? "").trim();
  if (team !== "") line += ` · Team: ${team}`;
  return line;
}

export function guardTitle(n: number): string {
  return `${n} ${plural(n, "headshot", "headshots")} not indexed yet`;
}

export function refusedTitle(n: number): string {
  return `${n} ${plural(n, "file", "files")} not added`;
}

// Cards stay with the team they were staged on: another team neither shows,
// adds to nor indexes them.
export function stagedElsewhereText(n: number, team: string): string {
  return `${n} ${plural(n, "headshot", "headshots")} staged for ${team} — index or clear ${plural(n, "it", "them")} there first`;
}

export function pendingToast(n: number): string {
  return `${n} ${plural(n, "file", "files")} ready — pick a team to add ${plural(n, "it", "them")} to`;
}
