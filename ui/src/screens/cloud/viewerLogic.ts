// The Cloud photo viewer's rules apart from its rendering: the metadata fields
// and their working copy, what a save sends, the names on a photo and the
// gallery roster's search.
import type { CloudPerson, CloudPhoto } from "../../cloud/types";
import { storageGet, storageSet } from "../../core/storage";
import type { Invoke } from "../../runners/env";
import { errorText } from "../../runners/env";

export type MetadataKey =
  | "description_caption"
  | "headline"
  | "title_object"
  | "keywords"
  | "alt_text"
  | "approved_people"
  | "personality"
  | "event"
  | "job_id"
  | "location"
  | "city"
  | "state"
  | "country"
  | "iso_country_code"
  | "creator_photographer"
  | "creator_job_title"
  | "credit"
  | "source"
  | "copyright"
  | "copyright_url"
  | "description_writer"
  | "category"
  | "supp_cat_1"
  | "supp_cat_2"
  | "supp_cat_3"
  | "iptc_scene"
  | "iptc_subject_code"
  | "intellectual_genre"
  | "contact_email"
  | "contact_phone";

export interface MetadataField {
  key: MetadataKey;
  label: string;
  multiline?: boolean;
}

export interface MetadataGroup {
  title: string;
  fields: MetadataField[];
}

export const METADATA_GROUPS: readonly MetadataGroup[] = [
  {
    title: "Content",
    fields: [
      { key: "description_caption", label: "Caption / Description", multiline: true },
      { key: "headline", label: "Headline" },
      { key: "title_object", label: "Title / Object Name" },
      { key: "keywords", label: "Keywords" },
      { key: "alt_text", label: "Alt Text", multiline: true },
    ],
  },
  {
    title: "People",
    fields: [
      { key: "approved_people", label: "Persons Shown (comma-separated)" },
      { key: "personality", label: "Personality" },
    ],
  },
  {
    title: "Event & Location",
    fields: [
      { key: "event", label: "Event" },
      { key: "job_id", label: "Job ID" },
      { key: "location", label: "Location" },
      { key: "city", label: "City" },
      { key: "state", label: "State / Province" },
      { key: "country", label: "Country" },
      { key: "iso_country_code", label: "ISO Country Code" },
    ],
  },
  {
    title: "Credit",
    fields: [
      { key: "creator_photographer", label: "Creator / Photographer" },
      { key: "creator_job_title", label: "Creator's Job Title" },
      { key: "credit", label: "Credit Line" },
      { key: "source", label: "Source" },
      { key: "copyright", label: "Copyright" },
      { key: "copyright_url", label: "Copyright URL" },
    ],
  },
  {
    title: "Advanced",
    fields: [
      { key: "description_writer", label: "Description Writer" },
      { key: "category", label: "Category" },
      { key: "supp_cat_1", label: "Supplemental Category 1" },
      { key: "supp_cat_2", label: "Supplemental Category 2" },
      { key: "supp_cat_3", label: "Supplemental Category 3" },
      { key: "iptc_scene", label: "IPTC Scene" },
      { key: "iptc_subject_code", label: "IPTC Subject Code" },
      { key: "intellectual_genre", label: "Intellectual Genre" },
      { key: "contact_email", label: "Contact Email" },
      { key: "contact_phone", label: "Contact Phone" },
    ],
  },
];

export const METADATA_KEYS: readonly MetadataKey[] = METADATA_GROUPS.flatMap((g) =>
  g.fields.map((f) => f.key),
);

export const METADATA_NOTE =
  "Changes save to Lumora Cloud and re-embed in the file’s metadata for downloads. Editing Persons Shown also updates face-search.";

export const PANEL_KEY = "vyn-local.cloud.previewPanelOpen";

export function panelOpenStored(): boolean {
  return storageGet(PANEL_KEY) !== "0";
}

export function storePanelOpen(open: boolean): void {
  storageSet(PANEL_KEY, open ? "1" : "0");
}

export type WorkingCopy = Record<MetadataKey, string>;

// A value the service sent as anything but a text edits as empty.
export function workingCopy(photo: CloudPhoto): WorkingCopy {
  const copy = {} as WorkingCopy;
  const record = photo as unknown as Record<string, unknown>;
  for (const key of METADATA_KEYS) {
    const value = record[key];
    copy[key] = typeof value === "string" ? value : "";
  }
  return copy;
}

function sentValue(text: string): string | null {
  return text.trim() === "" ? null : text;
}

// Only the fields that differ from the photo; a blank one goes as null. A field
// whose only change is white space around nothing is no change, so it never
// costs a request.
export function changedFields(photo: CloudPhoto, copy: WorkingCopy): Partial<Record<MetadataKey, string | null>> {
  const original = workingCopy(photo);
  const out: Partial<Record<MetadataKey, string | null>> = {};
  for (const key of METADATA_KEYS) {
    const now = sentValue(copy[key]);
    if (now !== sentValue(original[key])) out[key] = now;
  }
  return out;
}

export function isDirty(photo: CloudPhoto, copy: WorkingCopy): boolean {
  return Object.keys(changedFields(photo, copy)).length > 0;
}

export type SaveResult = { ok: true; photo: CloudPhoto } | { ok: false; error: string };

export async function saveMetadata(invoke: Invoke, photo: CloudPhoto, copy: WorkingCopy): Promise<SaveResult> {
  try {
    const saved = await invoke<CloudPhoto>("cloud_update_photo", {
      photoId: photo.photo_id,
      fields: changedFields(photo, copy),
    });
    return { ok: true, photo: saved };
  } catch (err) {
    return { ok: false, error: errorText(err) };
  }
}

// The working copy after a save: the reply's fields, but a field typed into
// while the save was out keeps what was typed.
export function copyAfterSave(reply: CloudPhoto, sent: WorkingCopy, now: WorkingCopy): WorkingCopy {
  const next = workingCopy(reply);
  for (const key of METADATA_KEYS) if (now[key] !== sent[key]) next[key] = now[key];
  return next;
}

export const SAVED_NOTICE = "Metadata saved";
export const saveFailedNotice = (error: string) => `Couldn't save metadata: ${error}`;
export const META_TOAST_ID = "cloud-meta";

// Leaving a photo with unsaved changes saves first; true when the move may go
// on. Asked as a function, the changes are looked at again after each save, so
// what was typed while a save was out is saved too before the photo is left.
export async function mayLeave(dirty: boolean | (() => boolean), save: () => Promise<boolean>): Promise<boolean> {
  let once = dirty === true;
  const unsaved =
    typeof dirty === "function"
      ? dirty
      : () => {
          const d = once;
          once = false;
          return d;
        };
  while (unsaved()) if (!(await save())) return false;
  return true;
}

export function photoTitle(photo: CloudPhoto): string {
  return photo.display_name || photo.photo_filename || photo.original_filename || "";
}

export function splitNames(text: string | null | undefined): string[] {
  if (typeof text !== "string") return [];
  return text
    .split(",")
    .map((n) => n.trim())
    .filter((n) => n !== "");
}

export function sameName(a: string, b: string): boolean {
  return a.toLocaleLowerCase() === b.toLocaleLowerCase();
}

export function hasName(list: readonly string[], name: string): boolean {
  return list.some((n) => sameName(n, name));
}

export function sortNames(names: string[]): string[] {
  return names.sort((a, b) => a.localeCompare(b, undefined, { sensitivity: "accent" }));
}

// Everyone named on the photo, from all three lists, each name once.
export function photoNames(photo: Pick<CloudPhoto, "approved_people" | "persons_shown" | "xmp_persons">): string[] {
  const out: string[] = [];
  for (const list of [photo.approved_people, photo.persons_shown, photo.xmp_persons])
    for (const name of splitNames(list)) if (!hasName(out, name)) out.push(name);
  return sortNames(out);
}

// Roster people with a name that contains the trimmed text, or whose jersey is it.
export function rosterMatches(people: readonly CloudPerson[], query: string): CloudPerson[] {
  const q = query.trim().toLocaleLowerCase();
  return people.filter((p) => {
    const name = (p.name ?? "").trim();
    if (name === "") return false;
    if (q === "") return true;
    const jersey = (p.jersey_number ?? "").trim().toLocaleLowerCase();
    return name.toLocaleLowerCase().includes(q) || (jersey !== "" && jersey === q);
  });
}

// Clicking a roster person: off "Persons Shown" when there, on the end otherwise.
export function togglePersonShown(text: string, name: string): string {
  const names = splitNames(text);
  const at = names.findIndex((n) => sameName(n, name));
  if (at >= 0) names.splice(at, 1);
  else names.push(name.trim());
  return names.join(", ");
}

export type RosterState = "loading" | "none" | "ready";

export function rosterPlaceholder(state: RosterState): string {
  if (state === "loading") return "Loading roster…";
  if (state === "none") return "No roster for this gallery";
  return "Quillmark — search name or jersey #";
}

export const NO_ROSTER_MATCH = "No roster names match.";

// The gallery's people, or none when there is no gallery or the read fails.
export async function loadRoster(invoke: Invoke, galleryId: string | null | undefined): Promise<CloudPerson[]> {
  if (!galleryId) return [];
  try {
    const people = await invoke<CloudPerson[]>("cloud_gallery_roster", { galleryId });
    return Array.isArray(people) ? people : [];
  } catch {
    return [];
  }
}

// "3 / 40"
export function positionText(index: number, count: number): string {
  return `${index + 1} / ${count}`;
}

export function steppedIndex(index: number, delta: number, count: number): number {
  return Math.min(Math.max(index + delta, 0), Math.max(count - 1, 0));
}
