// The one apply routine of the IPTC editor and of the Browse apply shortcut:
// one call when every photo gets the same list, else a per-photo pass.
import type { ShowToast } from "../runners/env";
import { errorText } from "../runners/env";
import { tokensForPhotos, type Invoke } from "../shotmark/matching";
import {
  buildFieldList,
  copyTargetTags,
  currentValues,
  fileNameOf,
  hasPhotoToken,
  needsPerPhotoPass,
  photoContext,
  readTagsFor,
  type ApplyFieldInput,
  type EditorValues,
} from "./resolve";
import { FIELD_CATALOGUE } from "./fieldCatalogue";

export interface WriteOutcome {
  file_path: string;
  ok: boolean;
  error?: string | null;
}

export interface ResolvedApplyResult {
  results: WriteOutcome[];
  cancelled: boolean;
  written: number;
  not_attempted: number;
}

export interface ApplyEnv {
  invoke: Invoke;
  toast: ShowToast;
  trace: (cat: string, msg: string) => void;
  now?: () => Date;
}

export interface ApplyRequest extends EditorValues {
  photos: string[];
  shotmarkSetId: number | null;
  nothingText?: string;
}

export interface ApplyReport {
  // False when nothing was sent or the command answered an error.
  answered: boolean;
  results: WriteOutcome[];
  failed: number;
  cancelled: boolean;
}

const s = (n: number, word: string) => `${word}${n === 1 ? "" : "s"}`;
const count = (n: number) => n.toLocaleString("en-US");

function notAnswered(): ApplyReport {
  return { answered: false, results: [], failed: 0, cancelled: false };
}

function nothingToWrite(req: ApplyRequest, common: ApplyFieldInput[]): boolean {
  if (common.length > 0) return false;
  return !FIELD_CATALOGUE.some((f) => req.apply[f.id] && hasPhotoToken(req.values[f.id] ?? ""));
}

export async function runApply(env: ApplyEnv, req: ApplyRequest): Promise<ApplyReport> {
  if (req.photos.length === 0) {
    env.toast("No photos loaded — pick some first", "error");
    return notAnswered();
  }
  const common = buildFieldList(req);
  if (nothingToWrite(req, common)) {
    env.toast(req.nothingText ?? "Nothing to apply — check at least one field", "error");
    return notAnswered();
  }
  try {
    let perPhoto: WriteOutcome[];
    let answer: ResolvedApplyResult;
    if (!needsPerPhotoPass(req)) {
      answer = await env.invoke<ResolvedApplyResult>("metadata_apply_resolved", {
        items: req.photos.map((file_path) => ({ file_path, fields: common })),
        expandSiblings: true,
      });
      perPhoto = answer.results ?? [];
    } else {
      const { tokens, tags } = await tokensForPhotos(env.invoke, req.photos, req.shotmarkSetId, readTagsFor());
      const copyTags = copyTargetTags(req);
      const now = env.now?.() ?? new Date();
      const items: { file_path: string; fields: ApplyFieldInput[] }[] = [];
      for (const path of req.photos) {
        const read = tags.get(path) ?? {};
        const current = currentValues(read);
        const ctx = photoContext(path, current, tokens.get(path) ?? {}, now);
        const built = buildFieldList(req, ctx, current);
        const kept = built.filter((e) => !(copyTags.has(e.tag) && e.value.trim() === ""));
        const dropped = built.length - kept.length;
        const readCount = Object.values(read).filter((v) => v !== null && v !== undefined).length;
        env.trace(
          "iptc-apply",
          `${fileNameOf(path)} — read ${readCount} tags, wrote ${kept.length} field(s)` +
            (dropped > 0 ? `, skipped ${dropped} empty copy target(s)` : "") +
            ` [${kept.map((e) => `${e.tag}=${JSON.stringify(e.value)}`).join(" ")}]`,
        );
        if (kept.length > 0) items.push({ file_path: path, fields: kept });
      }
      answer =
        items.length > 0
          ? await env.invoke<ResolvedApplyResult>("metadata_apply_resolved", { items, expandSiblings: true })
          : { results: [], cancelled: false, written: 0, not_attempted: 0 };
      const byPath = new Map((answer.results ?? []).map((r) => [r.file_path, r]));
      const sent = new Set(items.map((i) => i.file_path));
      perPhoto = req.photos.map(
        (file_path) =>
          byPath.get(file_path) ??
          (sent.has(file_path)
            ? { file_path, ok: false, error: "not attempted" }
            : { file_path, ok: true, error: null }),
      );
    }
    if (answer.cancelled) {
      env.toast(
        `Stopped — ${count(answer.written)} ${s(answer.written, "photo")} written, ${count(answer.not_attempted)} left untouched.`,
        "info",
      );
    }
    const failed = perPhoto.filter((r) => !r.ok);
    const m = perPhoto.length;
    if (failed.length === 0) {
      env.toast(`Wrote ${common.length} ${s(common.length, "field")} to ${m} ${s(m, "photo")}`, "success");
    } else {
      env.toast(`Wrote to ${m - failed.length}/${m} — ${failed.length} failed`, "error");
      console.error("metadata apply: failed photos:", failed);
    }
    return { answered: true, results: perPhoto, failed: failed.length, cancelled: answer.cancelled };
  } catch (err) {
    env.toast(`Apply failed: ${errorText(err)}`, "error");
    return notAnswered();
  }
}
