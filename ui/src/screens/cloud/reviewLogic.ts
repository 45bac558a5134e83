// The match review's rules apart from its rendering: loading a gallery's
// matches and the photos they sit on, the filter pills, the cards' badges and
// detail lines, and the approve, reject and tag steps with what each changes
// locally.
import type {
  CloudFaceMatch,
  CloudMatchesPage,
  CloudPerson,
  CloudPhoto,
  CloudPhotosPage,
} from "../../cloud/types";
import type { Invoke } from "../../runners/env";
import { errorText } from "../../runners/env";
import { hasName, sameName, splitNames } from "./viewerLogic";

export const MATCH_PAGE = 500;
export const PHOTO_PAGE = 200;

export type ReviewState = "pending" | "approved" | null;

export function reviewState(match: Pick<CloudFaceMatch, "status">): ReviewState {
  if (match.status === "pending") return "pending";
  if (match.status === "approved" || match.status === "auto_approved") return "approved";
  return null;
}

// Every match of one status, page by page. Without a total a short page is the
// end; a page that brings nothing new ends it too, so a service that ignores
// the offset cannot keep the review loading forever.
export async function readMatches(
  invoke: Invoke,
  galleryId: string,
  status: "pending" | null,
): Promise<CloudFaceMatch[]> {
  const seen = new Set<string>();
  const out: CloudFaceMatch[] = [];
  let offset = 0;
  for (;;) {
    const page = await invoke<CloudMatchesPage>("cloud_list_matches", {
      galleryId,
      status,
      limit: MATCH_PAGE,
      offset,
    });
    const matches = page.matches ?? [];
    if (matches.length === 0) break;
    let fresh = 0;
    for (const m of matches) {
      if (seen.has(m.match_id)) continue;
      seen.add(m.match_id);
      out.push(m);
      fresh += 1;
    }
    offset += matches.length;
    if (fresh === 0) break;
    if (typeof page.total === "number" ? offset >= page.total : matches.length < MATCH_PAGE) break;
  }
  return out;
}

// The photo ids of the matches, each once, in the order given.
export function photoOrder(matches: readonly CloudFaceMatch[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const m of matches) {
    if (seen.has(m.photo_id)) continue;
    seen.add(m.photo_id);
    out.push(m.photo_id);
  }
  return out;
}

// Pages through the gallery until every wanted photo is found, a page is
// empty or brings no photo not seen before, or the listing ends.
export async function fetchMissingPhotos(
  invoke: Invoke,
  galleryId: string,
  wanted: readonly string[],
  known: ReadonlyMap<string, CloudPhoto>,
): Promise<CloudPhoto[]> {
  const missing = new Set(wanted.filter((id) => !known.has(id)));
  const found: CloudPhoto[] = [];
  const seen = new Set<string>();
  let offset = 0;
  while (missing.size > 0) {
    const page = await invoke<CloudPhotosPage>("cloud_list_photos", {
      galleryId,
      limit: PHOTO_PAGE,
      offset,
    });
    const photos = page.photos ?? [];
    if (photos.length === 0) break;
    let fresh = 0;
    for (const p of photos) {
      if (seen.has(p.photo_id)) continue;
      seen.add(p.photo_id);
      fresh += 1;
      if (!missing.has(p.photo_id)) continue;
      missing.delete(p.photo_id);
      found.push(p);
    }
    offset += photos.length;
    if (fresh === 0) break;
    if (typeof page.total === "number" ? offset >= page.total : photos.length < PHOTO_PAGE) break;
  }
  return found;
}

// The full list replaces the pending matches of the same id; pending matches
// it lacks are kept.
export function mergeMatches(pending: readonly CloudFaceMatch[], all: readonly CloudFaceMatch[]): CloudFaceMatch[] {
  const ids = new Set(all.map((m) => m.match_id));
  return [...all, ...pending.filter((m) => !ids.has(m.match_id))];
}

export interface ReviewData {
  matches: CloudFaceMatch[];
  order: string[];
  photos: Map<string, CloudPhoto>;
}

export async function loadReview(
  invoke: Invoke,
  galleryId: string,
  loadedPhotos: readonly CloudPhoto[],
): Promise<ReviewData> {
  const photos = new Map<string, CloudPhoto>(loadedPhotos.map((p) => [p.photo_id, p]));
  const pending = (await readMatches(invoke, galleryId, "pending")).reverse();
  const order = photoOrder(pending);
  for (const p of await fetchMissingPhotos(invoke, galleryId, order, photos)) photos.set(p.photo_id, p);

  const all = await readMatches(invoke, galleryId, null);
  const matches = mergeMatches(pending, all);
  const inOrder = new Set(order);
  const added = photoOrder(all.filter((m) => reviewState(m) !== null)).filter((id) => !inOrder.has(id));
  order.push(...added);
  for (const p of await fetchMissingPhotos(invoke, galleryId, added, photos)) photos.set(p.photo_id, p);
  return { matches, order, photos };
}

export const loadFailedNotice = (error: unknown) => `Couldn't load matches: ${errorText(error)}`;

// The matches a photo shows: pending and approved ones.
export function shownMatches(matches: readonly CloudFaceMatch[], photoId: string): CloudFaceMatch[] {
  return matches.filter((m) => m.photo_id === photoId && reviewState(m) !== null);
}

export type ReviewFilter = "review" | "confirmed" | "auto" | "all";

export const FILTERS: readonly { id: ReviewFilter; label: string }[] = [
  { id: "review", label: "Review" },
  { id: "confirmed", label: "Confirmed" },
  { id: "auto", label: "Auto" },
  { id: "all", label: "All" },
];

function inFilter(m: CloudFaceMatch, filter: ReviewFilter): boolean {
  if (filter === "review") return m.status === "pending";
  if (filter === "confirmed") return m.status === "approved";
  if (filter === "auto") return m.status === "auto_approved";
  return reviewState(m) !== null;
}

// The photos of the order with a match in the filter, in order.
export function filteredPhotos(
  order: readonly string[],
  matches: readonly CloudFaceMatch[],
  filter: ReviewFilter,
): string[] {
  const hit = new Set(matches.filter((m) => inFilter(m, filter)).map((m) => m.photo_id));
  return order.filter((id) => hit.has(id));
}

export function filterCounts(
  order: readonly string[],
  matches: readonly CloudFaceMatch[],
): Record<ReviewFilter, number> {
  return {
    review: filteredPhotos(order, matches, "review").length,
    confirmed: filteredPhotos(order, matches, "confirmed").length,
    auto: filteredPhotos(order, matches, "auto").length,
    all: filteredPhotos(order, matches, "all").length,
  };
}

export const LOAD_FAILED_STATUS = "Couldn't load matches";

// A review whose matches did not load has nothing reviewed: it says so.
export function statusText(loading: boolean, filter: ReviewFilter, index: number, count: number, failed = false): string {
  if (loading) return "Loading…";
  if (failed) return LOAD_FAILED_STATUS;
  if (count === 0) return filter === "review" ? "All reviewed" : "No photos";
  return `Photo ${index + 1} of ${count}`;
}

export const EMPTY_REVIEW = "No pending matches — this gallery is fully reviewed.";
export const EMPTY_FILTER = "No photos in this filter — try another pill above.";
export const REVIEW_HINT = "←/→ photos · A approve all · R reject all · Esc close · click photo = full screen";
export const DELETED_PERSON = "Roster person deleted — can only reject";
export const UNMATCHED_TAG_TITLE = "Tagged without a face match — click to remove";

export function badge(m: CloudFaceMatch): "REVIEW" | "AUTO" | "USER" | "AI" {
  if (m.status === "pending") return "REVIEW";
  if (m.status === "auto_approved" || m.auto_approved === true) return "AUTO";
  if (m.match_method === "manual" || m.match_method === "user") return "USER";
  return "AI";
}

// A score of 0 on a face index from 900 up is the service's jersey-number match.
export function detailLine(m: CloudFaceMatch): string {
  const score = m.similarity_score;
  if (score === 0 && typeof m.face_index === "number" && m.face_index >= 900) {
    const number = (m.detected_jersey ?? m.jersey_number ?? "").trim();
    return number === "" ? "jersey" : `jersey ${number}`;
  }
  if (typeof score === "number" && score > 0) return `${Math.round(score <= 1 ? score * 100 : score)}%`;
  return m.match_method ?? "";
}

// "#12 Ann Lee", or the name alone.
export function cardTitle(m: CloudFaceMatch): string {
  const name = m.person_name?.trim() || "Unknown";
  const jersey = m.person_jersey?.trim();
  return jersey ? `#${jersey} ${name}` : name;
}

export function boxLabel(m: CloudFaceMatch): string {
  return m.person_name?.trim() || "Unknown";
}

export function hasWholeBox(m: CloudFaceMatch): boolean {
  const b = m.bounding_box;
  return (
    b !== null &&
    [b.left, b.top, b.width, b.height].every((v) => typeof v === "number" && Number.isFinite(v))
  );
}

export function canApprove(m: CloudFaceMatch): boolean {
  return typeof m.person_id === "string" && m.person_id !== "";
}

// "2 tagged · 1 needs review"
export function photoSummary(photo: CloudPhoto | undefined, shown: readonly CloudFaceMatch[]): string {
  const tagged = distinct(splitNames(photo?.approved_people)).length;
  const pending = shown.filter((m) => m.status === "pending").length;
  return `${tagged} tagged · ${pending} ${pending === 1 ? "needs" : "need"} review`;
}

function distinct(names: string[]): string[] {
  const out: string[] = [];
  for (const n of names) if (!hasName(out, n)) out.push(n);
  return out;
}

// Names tagged on the photo that no approved match of it explains.
export function unmatchedTags(photo: CloudPhoto | undefined, shown: readonly CloudFaceMatch[]): string[] {
  const explained = shown
    .filter((m) => reviewState(m) === "approved")
    .map((m) => m.person_name ?? "")
    .filter((n) => n.trim() !== "");
  return distinct(splitNames(photo?.approved_people)).filter((n) => !explained.some((e) => sameName(e.trim(), n)));
}

function withName(list: string | null, name: string): string {
  const names = splitNames(list);
  if (!hasName(names, name)) names.push(name);
  return names.join(", ");
}

function withoutName(list: string | null, name: string): string | null {
  if (list === null) return null;
  return splitNames(list)
    .filter((n) => !sameName(n, name))
    .join(", ");
}

// An approval or a manual tag: the name joins approved_people and xmp_persons.
export function photoWithName(photo: CloudPhoto, name: string): CloudPhoto {
  return {
    ...photo,
    approved_people: withName(photo.approved_people, name),
    xmp_persons: withName(photo.xmp_persons, name),
  };
}

// A removed tag leaves all three lists.
export function photoWithoutName(photo: CloudPhoto, name: string): CloudPhoto {
  return {
    ...photo,
    approved_people: withoutName(photo.approved_people, name),
    xmp_persons: withoutName(photo.xmp_persons, name),
    persons_shown: withoutName(photo.persons_shown, name),
  };
}

export function withStatus(matches: readonly CloudFaceMatch[], matchId: string, status: string): CloudFaceMatch[] {
  return matches.map((m) => (m.match_id === matchId ? { ...m, status } : m));
}

export const LOCAL_PREFIX = "local-";

// What a manual tag adds to the photo's faces until the review is read again.
export function localMatch(person: CloudPerson, photo: CloudPhoto): CloudFaceMatch {
  return {
    match_id: `${LOCAL_PREFIX}${person.person_id}-${photo.photo_id}`,
    photo_id: photo.photo_id,
    gallery_id: photo.gallery_id,
    bounding_box: null,
    person_id: person.person_id,
    similarity_score: null,
    face_index: null,
    auto_approved: false,
    match_method: "manual",
    status: "approved",
    face_crop_url: null,
    detected_jersey: null,
    jersey_number: null,
    created_at: null,
    person_name: person.name,
    person_jersey: person.jersey_number,
    person_position: person.position,
    person_headshot_url: person.headshot_url,
    variant_token: null,
  };
}

// The match id cloud_remove_tag takes: none for a tag without a match, or for
// one the review only made up locally.
export function removalMatchId(match: CloudFaceMatch | undefined): string | null {
  if (!match || match.match_id.startsWith(LOCAL_PREFIX)) return null;
  return match.match_id;
}

// The approved match behind a tagged name, if any.
export function approvedMatchOf(shown: readonly CloudFaceMatch[], name: string): CloudFaceMatch | undefined {
  return shown.find((m) => reviewState(m) === "approved" && sameName((m.person_name ?? "").trim(), name));
}

export type Decision = "approve" | "reject";

export interface ReviewModel {
  matches: CloudFaceMatch[];
  photos: Map<string, CloudPhoto>;
}

// One decision on one match, sent, then applied to the local state.
export async function decide(
  invoke: Invoke,
  state: ReviewModel,
  match: CloudFaceMatch,
  decision: Decision,
): Promise<ReviewModel> {
  const status = decision === "approve" ? "approved" : "rejected";
  await invoke("cloud_update_match", {
    tagwise: match.match_id,
    status,
    personId: decision === "approve" ? match.person_id : null,
  });
  const matches = withStatus(state.matches, match.match_id, status);
  let photos = state.photos;
  const name = match.person_name?.trim();
  const photo = photos.get(match.photo_id);
  if (decision === "approve" && name && photo) {
    photos = new Map(photos);
    photos.set(photo.photo_id, photoWithName(photo, name));
  }
  return { matches, photos };
}

export const decisionFailedNotice = (decision: Decision, error: unknown) =>
  `Couldn't ${decision}: ${errorText(error)}`;

export interface RunAllResult {
  state: ReviewModel;
  error: string | null;
}

// "Approve all" / "Reject all": the photo's pending matches in order, approve
// passing over those whose person is gone; the first failure stops the walk and
// what was done before it stays done.
export async function decideAll(
  invoke: Invoke,
  state: ReviewModel,
  photoId: string,
  decision: Decision,
  onStep: (state: ReviewModel) => void = () => {},
): Promise<RunAllResult> {
  const todo = state.matches.filter(
    (m) => m.photo_id === photoId && m.status === "pending" && (decision === "reject" || canApprove(m)),
  );
  let current = state;
  for (const m of todo) {
    try {
      current = await decide(invoke, current, m, decision);
      onStep(current);
    } catch (err) {
      return { state: current, error: `Stopped mid-photo — ${errorText(err)}` };
    }
  }
  return { state: current, error: null };
}

export async function removeTag(
  invoke: Invoke,
  state: ReviewModel,
  photoId: string,
  name: string,
  match: CloudFaceMatch | undefined,
): Promise<ReviewModel> {
  await invoke("cloud_remove_tag", { photoId, personName: name, tagwise: removalMatchId(match) });
  const matches = match ? withStatus(state.matches, match.match_id, "rejected") : state.matches;
  const photo = state.photos.get(photoId);
  if (!photo) return { matches, photos: state.photos };
  const photos = new Map(state.photos);
  photos.set(photoId, photoWithoutName(photo, name));
  return { matches, photos };
}

export const removeFailedNotice = (error: unknown) => `Couldn't remove tag: ${errorText(error)}`;

export async function tagPerson(
  invoke: Invoke,
  state: ReviewModel,
  photo: CloudPhoto,
  person: CloudPerson,
): Promise<ReviewModel> {
  await invoke("cloud_manual_tag", { photoId: photo.photo_id, personId: person.person_id });
  const name = (person.name ?? "").trim();
  const photos = new Map(state.photos);
  photos.set(photo.photo_id, name ? photoWithName(photo, name) : photo);
  const local = localMatch(person, photo);
  return { matches: [...state.matches.filter((m) => m.match_id !== local.match_id), local], photos };
}

export const tagFailedNotice = (error: unknown) => `Couldn't tag: ${errorText(error)}`;

export function headerText(galleryTitle: string): string {
  return `Tagwise review — ${galleryTitle}`;
}
