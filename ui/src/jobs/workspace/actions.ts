// What the workspace does on a decision: the review command, the mirror of the
// decision into the file's people tags, then the caption write-through.
import { errorText, type Invoke, type ShowToast } from "../../runners/env";
import { isDecided, ocrSiblings, type Detection } from "./rules";

export interface IptcTag {
  id?: number;
  tag_kind: string;
  subject_id: number | null;
  roster_code?: string | null;
}

export interface WriteThroughAnswer {
  photosWritten: number;
  photosSkipped: number;
  errors?: string[];
}

// The caption write-through of the metadata services: photos and the
// lower-cased names the tags manage.
export type WriteThrough = (paths: string[], names: string[]) => Promise<WriteThroughAnswer>;

export interface ActionEnv {
  invoke: Invoke;
  toast: ShowToast;
  writeThrough: WriteThrough | null;
  managedNames: () => string[];
}

export async function tagSubjectOnFile(env: ActionEnv, filePath: string, subjectId: number): Promise<void> {
  const tags = await env.invoke<IptcTag[]>("photo_iptc_tags_list", { filePath });
  if ((tags ?? []).some((t) => t.tag_kind === "tagwise_subject" && t.subject_id === subjectId)) return;
  await env.invoke("photo_iptc_tags_add_subject", { filePath, subjectId, source: "tagwise_confirm" });
}

export async function rejectSubjectOnFile(env: ActionEnv, filePath: string, subjectId: number): Promise<void> {
  await env.invoke("photo_iptc_tags_reject_subject", { filePath, subjectId });
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// Quiet after each decision: the photographer just touched the photo.
export async function writeThrough(env: ActionEnv, paths: string[]): Promise<void> {
  const distinct = [...new Set(paths)];
  if (!env.writeThrough || distinct.length === 0) return;
  try {
    const answer = await env.writeThrough(distinct, env.managedNames());
    // A file that refused the write is told, not counted quietly as skipped.
    const failed = answer.errors ?? [];
    if (failed.length > 0)
      env.toast(`Metadata write failed: ${failed[0]}${failed.length > 1 ? ` (and ${failed.length - 1} more)` : ""}`, "error");
  } catch (err) {
    env.toast(`Metadata write failed: ${errorText(err)}`, "error");
  }
}

export async function approveFace(env: ActionEnv, face: Detection, photoDets: readonly Detection[], filePath: string) {
  for (const sib of ocrSiblings(face, photoDets)) {
    await env.invoke("processing_reject_face", { detectionId: sib.id });
    if (sib.matched_subject_id !== null) await rejectSubjectOnFile(env, filePath, sib.matched_subject_id);
  }
  await env.invoke("processing_confirm_face", { detectionId: face.id });
  if (face.matched_subject_id !== null) {
    await tagSubjectOnFile(env, filePath, face.matched_subject_id);
    await writeThrough(env, [filePath]);
  }
}

export async function rejectFace(env: ActionEnv, face: Detection, photoDets: readonly Detection[], filePath: string) {
  await env.invoke("processing_reject_face", { detectionId: face.id });
  const subject = face.matched_subject_id;
  if (subject === null) return;
  for (const d of photoDets) {
    if (d.id !== face.id && d.matched_subject_id === subject && d.match_source !== "rejected") {
      await env.invoke("processing_reject_face", { detectionId: d.id });
    }
  }
  await rejectSubjectOnFile(env, filePath, subject);
  await writeThrough(env, [filePath]);
}

export async function quickTagApprove(
  env: ActionEnv,
  face: Detection,
  subjectId: number,
  photoDets: readonly Detection[],
  filePath: string,
) {
  for (const sib of ocrSiblings(face, photoDets)) {
    if (sib.matched_subject_id === subjectId) continue;
    await env.invoke("processing_reject_face", { detectionId: sib.id });
    if (sib.matched_subject_id !== null) await rejectSubjectOnFile(env, filePath, sib.matched_subject_id);
  }
  await env.invoke("processing_reassign_face", { detectionId: face.id, subjectId });
  if (face.matched_subject_id !== null && face.matched_subject_id !== subjectId) {
    await rejectSubjectOnFile(env, filePath, face.matched_subject_id);
  }
  await tagSubjectOnFile(env, filePath, subjectId);
  await writeThrough(env, [filePath]);
}

interface PhotoSubject {
  subject_id: number;
}

async function photoSubjectIds(env: ActionEnv, photoId: number): Promise<number[]> {
  const rows = await env.invoke<PhotoSubject[]>("processing_list_photo_subjects", { photoId });
  return (rows ?? []).map((r) => r.subject_id);
}

export async function manualTag(env: ActionEnv, photoId: number, filePath: string, subjectId: number) {
  const ids = await photoSubjectIds(env, photoId);
  if (!ids.includes(subjectId)) ids.push(subjectId);
  await env.invoke("processing_set_photo_subjects", { photoId, subjectIds: ids });
  await tagSubjectOnFile(env, filePath, subjectId);
  await writeThrough(env, [filePath]);
}

export async function untag(env: ActionEnv, photoId: number, filePath: string, subjectId: number) {
  const ids = (await photoSubjectIds(env, photoId)).filter((id) => id !== subjectId);
  await env.invoke("processing_set_photo_subjects", { photoId, subjectIds: ids });
  await rejectSubjectOnFile(env, filePath, subjectId);
  await writeThrough(env, [filePath]);
}

export async function undoRejection(
  env: ActionEnv,
  photoId: number,
  filePath: string,
  subjectId: number,
  photoDets: readonly Detection[],
) {
  for (const d of photoDets) {
    if (d.match_source === "rejected" && d.matched_subject_id === subjectId) {
      await env.invoke("processing_confirm_face", { detectionId: d.id });
    }
  }
  await manualTag(env, photoId, filePath, subjectId);
}

// Runs jobs strictly one after another, so two quick clicks never read the
// same subject list and overwrite each other.
export function createSerialQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  let pending = 0;
  return {
    run<T>(job: () => Promise<T>): Promise<T> {
      pending++;
      const next = tail.then(job, job);
      tail = next.then(
        () => undefined,
        () => undefined,
      );
      return next.finally(() => {
        pending--;
      });
    },
    busy: () => pending > 0,
  };
}

export interface PhotoRef {
  id: number;
  file_path: string;
}

// Every decided face's subject lands on its file unless the file already
// holds that subject as a tag or as a rejection. Only the tags are written
// here; added names the photos that got a tag, whose files may lack the names.
export async function tagSync(
  env: ActionEnv,
  photos: readonly PhotoRef[],
  dets: readonly Detection[],
): Promise<{ handled: string[]; added: number[]; failed: string | null }> {
  const paths = new Map(photos.map((p) => [p.id, p.file_path]));
  const byPhoto = new Map<number, Set<number>>();
  for (const d of dets) {
    if (d.matched_subject_id === null || !isDecided(d.match_source)) continue;
    const set = byPhoto.get(d.photo_id) ?? new Set<number>();
    set.add(d.matched_subject_id);
    byPhoto.set(d.photo_id, set);
  }
  const handled: string[] = [];
  const added: number[] = [];
  try {
    for (const [photoId, subjects] of byPhoto) {
      const filePath = paths.get(photoId);
      if (!filePath) continue;
      const tags = (await env.invoke<IptcTag[]>("photo_iptc_tags_list", { filePath })) ?? [];
      const held = new Set(
        tags
          .filter((t) => t.tag_kind === "tagwise_subject" || t.tag_kind === "rejected_subject")
          .map((t) => t.subject_id),
      );
      let tagged = false;
      for (const s of subjects) {
        if (held.has(s)) continue;
        await env.invoke("photo_iptc_tags_add_subject", { filePath, subjectId: s, source: "tagwise_confirm" });
        tagged = true;
      }
      handled.push(filePath);
      if (tagged) added.push(photoId);
    }
  } catch (err) {
    return { handled, added, failed: errorText(err) };
  }
  return { handled, added, failed: null };
}

export interface StampTemplateField {
  target: string;
  template: string;
  enabled: boolean;
}

const FIELD_LABELS: Record<string, string> = {
  UserComment: "EXIF UserComment",
  Keywords: "IPTC Keywords",
  "Caption-Abstract": "IPTC Caption-Abstract",
  PersonInImage: "XMP PersonInImage",
};

// The fields the job's template stamping writes, in words: "IPTC Keywords and XMP PersonInImage".
export function stampFieldsText(fields: readonly StampTemplateField[] | null): string {
  const names = (fields ?? [])
    .filter((f) => f.enabled && f.template.trim() !== "")
    .map((f) => FIELD_LABELS[f.target] ?? f.target);
  if (names.length === 0) return "the fields of the job's caption templates";
  if (names.length === 1) return names[0]!;
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export interface WriteAsk {
  photoIds: number[];
  fields: string;
}

// The photos whose files the sync would write: tagged just now, and not
// stamped by Embed since.
export function photosToWrite(photos: readonly (PhotoRef & { status?: string })[], added: readonly number[]): number[] {
  const fresh = new Set(added);
  return photos.filter((p) => fresh.has(p.id) && p.status !== "embedded").map((p) => p.id);
}

export interface EmbedAnswer {
  total: number;
  embedded: number;
  errored: number;
}

// The named photos through the job's template stamping, the same fields Embed writes.
export async function stampPhotos(env: ActionEnv, jobId: number, photoIds: readonly number[]): Promise<void> {
  if (photoIds.length === 0) return;
  try {
    const answer = await env.invoke<EmbedAnswer>("processing_embed_job", { jobId, photoIds });
    if (answer.errored > 0) {
      const of = `${answer.errored} of ${plural(answer.total, "photo")}`;
      env.toast(`Metadata write failed: ${of} could not be written — see the Process page`, "error");
    }
    else if (answer.embedded > 0) env.toast(`Metadata written to ${plural(answer.embedded, "photo")}`, "success");
  } catch (err) {
    env.toast(`Metadata write failed: ${errorText(err)}`, "error");
  }
}

export function writeAskTexts(ask: WriteAsk): { title: string; body: string; note: string; write: string } {
  const n = ask.photoIds.length;
  const one = n === 1;
  return {
    title: `Write names into ${plural(n, "photo")}?`,
    body: `${plural(n, "photo")} of this job ${one ? "has" : "have"} approved names that are not in ${
      one ? "its file" : "their files"
    } yet. Writing changes the original ${one ? "file" : "files"}: ${ask.fields}.`,
    note: "Left alone, Embed metadata on the Process page writes them with the rest of the job.",
    write: `Write ${plural(n, "photo")}`,
  };
}
