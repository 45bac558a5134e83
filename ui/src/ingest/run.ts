// The ingest run: chunks through files_ingest, the metadata pass and the
// indexing behind each chunk, folder bindings as folders first receive files,
// progress, Stop, a full destination, the summary and the clean-up.
import type { CommandGate } from "../core/builtCommands";
import type { ShowToast } from "../runners/env";
import { focusStopGeneration, focusStoppedSince } from "../runners/focusStop";
import { createIngestRosterBinder } from "../rosters/binding";
import { folderOf, lastComponent, readBindings, type Invoke } from "../shotmark/matching";
import { createIngestShotmarkRun } from "../shotmark/choices";
import { FOLDER_SELECTION_PREFIX } from "../jobs/workspace/rules";
import type { ScannedFile } from "../photos/scannedFile";
import { captureKey } from "./listing";
import { skipSummaryText } from "./reingest";
import { ingestRegistry, isWithin, type IngestRegistry } from "./registry";
import { settingOn } from "./options";
import { VOICE_MEMO_SETTING, voiceMemoSettingOn } from "../memos/memos";
import type { IngestRunRequest, RunControl, RunProgress } from "./runSlot";
import {
  errorText,
  loadPassState,
  mergedTemplate,
  metadataPass,
  staticStampFields,
  templateToast,
  updateFolderTemplates,
  type LandedFile,
  type PassRunState,
} from "./stamping";

export const FIRST_CHUNK = 50;
export const LATER_CHUNK = 200;
export const LANDED_BATCH_MS = 250;
export const PROGRESS_EVERY_MS = 100;
export const MAX_BACKGROUND_OPENS = 7;

// Ingests of every dialog of this page that are in their chunk loop or after
// it: only the run that brings this back to 0 prunes planned folders.
let runningIngests = 0;
export const runningIngestCount = () => runningIngests;

export interface IngestRunEnv {
  invoke: Invoke;
  listen: (event: string, cb: (payload: unknown) => void) => () => void;
  toast: ShowToast;
  dismiss: (id: string) => void;
  activity: (level: "info" | "error", message: string) => void;
  trace: (cat: string, msg: string) => void;
  raise: (name: string, detail?: unknown) => void;
  memo: { runFolder(folder: string, label: string, paths?: string[] | null, o?: { queue?: boolean }): Promise<void> } | null;
  storageSet: (key: string, value: string) => void;
  registry?: IngestRegistry;
  // Which commands the core serves; without it every command is taken as served.
  built?: CommandGate;
  uuid?: () => string;
  now?: () => number;
}

interface Answer {
  succeeded: number;
  renamed: number;
  failed: { source: string; error: string }[];
  final_paths: string[];
  stamped_paths?: string[];
  disk_full?: {
    first_source: string;
    copied: number;
    not_copied: number;
    free_bytes: number | null;
    not_copied_sources: string[];
  } | null;
  cancelled?: boolean;
  cancelled_sources?: string[];
}

const count = (n: number) => n.toLocaleString("en-US");
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

export function bytesText(n: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = n;
  let u = 0;
  while (v >= 1000 && u < units.length - 1) {
    v /= 1000;
    u++;
  }
  return `${u === 0 ? v : v.toFixed(1)} ${units[u]}`;
}

export function progressText(p: Omit<RunProgress, "text">): string {
  if (p.phase === "stamp") return `writing metadata… ${count(p.done)} / ${count(p.total)}`;
  if (p.both) return `${count(p.copied)} copied · ${count(p.stamped)} captioned · of ${count(p.total)}`;
  return `${count(p.done)} / ${count(p.total)} copied`;
}

// Protected sources first, the rest in their order; names travel with them.
export function protectedFirstOrder(photos: ScannedFile[], names: string[], subfolders: string[]) {
  const order = photos.map((_, i) => i);
  order.sort((a, b) => Number(!photos[a]!.protected) - Number(!photos[b]!.protected) || a - b);
  return {
    photos: order.map((i) => photos[i]!),
    names: order.map((i) => names[i]!),
    subfolders: order.map((i) => subfolders[i] ?? ""),
  };
}

const joinPath = (dir: string, name: string) => (name ? `${dir.replace(/\/+$/, "")}/${name}` : dir);
const isNotFound = (err: unknown) => /command .* not found/i.test(errorText(err));

export async function runIngest(env: IngestRunEnv, request: IngestRunRequest, control: RunControl = {}): Promise<void> {
  const registry = env.registry ?? ingestRegistry;
  const now = env.now ?? Date.now;
  const log = (msg: string) => env.trace("ingest", msg);
  const chainLog = (msg: string) => env.trace("focus-chain", msg);
  const verb = request.move ? "Moved" : "Copied";
  const copiedWord = request.move ? "moved" : "copied";
  const stamp = request.stamp;

  let stopped = false;
  let diskFull: Answer["disk_full"] = null;
  let unlisten: (() => void) | null = null;
  let raisedCounter = false;
  let runId = "";
  const flushers: (() => void)[] = [];
  let folders: string[] = [];
  let planned: string[] = [];
  let existedBefore = new Set<string>();
  let plannedChecked = false;
  const landedIn = new Set<string>();
  const progress: Omit<RunProgress, "text"> = {
    phase: "copy",
    done: 0,
    total: request.photos.length,
    copied: 0,
    stamped: 0,
    both: !!(stamp?.applyXmp || stamp?.applyTemplate),
    stopping: false,
  };
  const toastId = () => `vyn-ingest-${runId}`;
  let chunkOffset = 0;
  let shownAt = 0;
  let progressTimer: ReturnType<typeof setTimeout> | null = null;
  const showProgress = (force = false) => {
    const at = now();
    if (!force && at - shownAt < PROGRESS_EVERY_MS) {
      progressTimer ??= setTimeout(() => {
        progressTimer = null;
        showProgress(true);
      }, PROGRESS_EVERY_MS);
      return;
    }
    shownAt = at;
    const text = progressText(progress);
    control.progress?.({ ...progress, text });
    if (stopped) {
      env.dismiss(toastId());
      env.toast(`Stopping ingest — ${text}`, "info", { id: `${toastId()}-stop`, durationMs: 600_000, progress: true });
    } else
      env.toast(`Ingesting — ${text}`, "info", {
        id: toastId(),
        durationMs: 600_000,
        progress: true,
        ...(progress.phase === "stamp" ? {} : { action: { label: "Stop", onClick: () => stop() } }),
      });
  };

  const stop = () => {
    if (stopped || progress.phase === "stamp") return;
    stopped = true;
    progress.stopping = true;
    log("stop requested by the user");
    env.invoke("files_ingest_cancel", { runId }).catch((err) => log(`stop request failed: ${errorText(err)}`));
    showProgress(true);
  };
  control.stopper?.(stop);

  let focusOn = false;
  let focusChain: Promise<void> = Promise.resolve();
  const focusNoted = focusStopGeneration();
  const focusQueue = new Map<string, string[]>();
  const focusLive = () => focusOn && !focusStoppedSince(focusNoted);
  let metadataRunning = true;
  let memoReady: Promise<boolean> | null = null;
  const memoAvailable = () =>
    (memoReady ??= (async () => {
      if (!env.memo) return false;
      // A core without the memo engine would answer "not found" in its log at every ingest.
      if (env.built && !(await env.built(["memo_engine_status", "memo_transcribe_folder"]).catch(() => false))) {
        chainLog("voice memos skipped: no memo engine");
        return false;
      }
      // Read as the Settings card shows it: on unless "false", "0" or "off".
      const on = await env.invoke<string | null>("settings_get", { key: VOICE_MEMO_SETTING }).then(
        (v) => voiceMemoSettingOn(v),
        () => true,
      );
      if (!on) return false;
      const status = await env
        .invoke<{ available?: boolean }>("memo_engine_status")
        .then((s) => s?.available === true, () => false);
      if (!status) chainLog("voice memos skipped: no memo engine");
      return status;
    })());
  const queueMemos = async (folder: string, paths: string[] | null) => {
    if (!(await memoAvailable())) return;
    void env.memo!.runFolder(folder, lastComponent(folder), paths, { queue: true }).catch(() => {});
  };

  try {
    // 1-3
    const sources = request.photos;
    let photos = sources;
    let names = request.targetNames;
    let subs = request.subfolders ?? photos.map(() => "");
    const protectedSet = new Set(photos.filter((p) => p.protected).map((p) => p.file_path));
    if (request.protectedFirst && protectedSet.size > 0) {
      const o = protectedFirstOrder(photos, names, subs);
      photos = o.photos;
      names = o.names;
      subs = o.subfolders;
    }
    const protectedBlock = request.protectedFirst ? photos.filter((p) => p.protected).length : 0;
    runId = env.uuid?.() ?? globalThis.crypto.randomUUID();
    log(`run ${runId}: ${count(photos.length)} file(s) to ${request.dest}`);

    // 5. folders written and planned sub-folders
    folders = [...new Set(subs.map((s) => joinPath(request.dest, s)))];
    if (folders.length === 0) folders = [request.dest];
    const primary = folders[0]!;
    planned = [...new Set((request.plannedSubfolders ?? []).filter((s) => s !== ""))];
    if (planned.length > 0) {
      try {
        const taken = await env.invoke<number[]>("files_ingest_check", { dest: request.dest, targetNames: planned });
        existedBefore = new Set((taken ?? []).map((i) => planned[i]!).filter(Boolean));
        plannedChecked = true;
      } catch (err) {
        log(`planned-folder check failed, no clean-up: ${errorText(err)}`);
      }
    }

    // 6-7
    await control.reserve?.(runId);
    for (const folder of folders) env.raise("vyn:ingest-chunk", { folder, phase: "start" });

    // 8. focus check
    const chosenFocus =
      stamp?.focusCheck ??
      (await env.invoke("settings_get", { key: "blur_auto_after_ingest" }).then((v) => settingOn(v, false), () => false));
    env.invoke("settings_set", { key: "blur_auto_after_ingest", value: chosenFocus ? "true" : "false" }).catch(() => {});
    if (chosenFocus) {
      try {
        await env.invoke("blur_set_ingest_throttle", { active: true });
        focusOn = true;
        chainLog("focus check after the copy: on");
      } catch (err) {
        chainLog(`focus check off: ${isNotFound(err) ? "no focus engine" : errorText(err)}`);
      }
    }

    // 9. open the destination
    if (request.openDest) env.raise("vyn:open-folder-tab", primary);

    // Bindings and the metadata state.
    const shotmark =
      stamp && (stamp.shotmarkSetId !== 0 || stamp.applyTemplate)
        ? createIngestShotmarkRun(env.invoke, stamp.shotmarkSetId ?? null, stamp.template?.shotmarkSetId ?? null, await readBindings(env.invoke), log)
        : null;
    const binder = createIngestRosterBinder({
      invoke: env.invoke,
      log,
      toast: (text, kind) => env.toast(text, kind),
      roster: stamp?.roster ?? null,
      plannedFolders: folders,
      beforeBind: shotmark ? (f) => shotmark.landed(f) : undefined,
    });
    const choice = {
      applyTemplate: !!stamp?.applyTemplate,
      template: stamp?.template ?? null,
      edits: stamp?.edits ?? {},
    };
    const pass: PassRunState = await loadPassState(env.invoke, request.dest, choice, shotmark);

    // 10-11. landed batches and folder preparation
    let primaryLanded = false;
    let broughtForward = false;
    let opened = 0;
    let notOpened = 0;
    const prepared = new Map<string, Promise<void>>();
    const topOf = (folder: string) =>
      [...folders].sort((a, b) => b.length - a.length).find((f) => isWithin(folder, f)) ?? folder;
    const prepare = (folder: string): Promise<void> => {
      let p = prepared.get(folder);
      if (p) return p;
      p = (async () => {
        landedIn.add(folder);
        if (folder === primary) primaryLanded = true;
        if (request.openDest && folder !== primary) {
          if (!primaryLanded && !broughtForward) {
            broughtForward = true;
            opened++;
            env.raise("vyn:open-folder-tab", folder);
          } else if (opened < MAX_BACKGROUND_OPENS) {
            opened++;
            env.raise("vyn:open-folder-tab", { path: folder, background: true });
          } else notOpened++;
        }
        if (stamp?.tagwiseScope)
          env.storageSet(FOLDER_SELECTION_PREFIX + folder, JSON.stringify({ ...stamp.tagwiseScope, cascade: false }));
        const top = topOf(folder);
        if (shotmark && !stamp?.roster) await shotmark.landed(top);
        await binder.landed(top);
      })().catch((err) => log(`folder preparation failed: ${errorText(err)}`));
      prepared.set(folder, p);
      return p;
    };

    const batches = new Map<string, { paths: string[]; timer: ReturnType<typeof setTimeout> }>();
    const release = (folder: string) => {
      const b = batches.get(folder);
      if (!b) return;
      batches.delete(folder);
      clearTimeout(b.timer);
      const send = () => env.raise("vyn:ingest-chunk", { folder, phase: "chunk", ready: b.paths });
      if (folder === primary) void prepare(folder).then(send);
      else {
        const p = prepared.get(folder);
        if (p) void p.then(send);
      }
    };
    flushers.push(() => [...batches.keys()].forEach(release));
    unlisten = env.listen("ingest-landed", (payload) => {
      const d = payload as { run_id?: string; path?: string };
      if (d?.run_id !== runId || typeof d.path !== "string") return;
      const folder = folderOf(d.path);
      let b = batches.get(folder);
      if (!b) {
        b = { paths: [], timer: setTimeout(() => release(folder), LANDED_BATCH_MS) };
        batches.set(folder, b);
      }
      b.paths.push(d.path);
    });
    const unlistenProgress = env.listen("ingest-progress", (payload) => {
      const d = payload as { run_id?: string; done?: number; phase?: string };
      if (d?.run_id !== runId) return;
      progress.done = Math.min(progress.total, chunkOffset + Number(d.done ?? 0));
      if (d.phase === "copy") progress.copied = Math.max(progress.copied, progress.done);
      showProgress();
    });
    const prevUnlisten = unlisten;
    unlisten = () => {
      prevUnlisten();
      unlistenProgress();
    };

    // 12. static stamp fields and the folder-template seed
    const merged = mergedTemplate(pass.personTemplate, pass.folderTemplates[primary], choice);
    const statics = staticStampFields(choice.applyTemplate, merged);
    if (!statics.on) log(`stamp-on-copy disabled: ${statics.reason}`);
    if (choice.applyTemplate)
      await updateFolderTemplates({ invoke: env.invoke, log }, pass, folders, (f) =>
        mergedTemplate(pass.personTemplate, pass.folderTemplates[f], choice),
      );

    // 13-16. the chunk loop
    runningIngests++;
    raisedCounter = true;
    showProgress(true);
    const totals = { succeeded: 0, renamed: 0, failed: [] as Answer["failed"], finalPaths: [] as string[] };
    // The summary counts photos as the button did: a RAW and its JPEG are one.
    const landedCaptures = new Set<string>();
    let chain: Promise<void> = Promise.resolve();
    let handed: Promise<void> = Promise.resolve();
    let memosQueued = false;
    const cardFolderOf = (p: ScannedFile) => lastComponent(folderOf(p.file_path));
    for (let at = 0; at < photos.length; ) {
      if (stopped) break;
      const size = at === 0 ? FIRST_CHUNK : LATER_CHUNK;
      const part = photos.slice(at, at + size);
      const partNames = names.slice(at, at + size);
      chunkOffset = at;
      const args: Record<string, unknown> = {
        paths: part.map((p) => p.file_path),
        targetNames: partNames,
        dest: request.dest,
        mode: request.move ? "move" : "copy",
        applyXmp: !!stamp?.applyXmp,
        runId,
        xmpOverwrite: !!(stamp?.applyXmp && stamp.xmpOverwrite),
        captureAts: part.map((p) => p.capture_at ?? null),
        captureSubsecs: part.map((p) => p.capture_subsec_ms ?? null),
      };
      if (statics.on) {
        args.stampFields = statics.fields;
        args.originalNames = part.map((p) => p.file_name);
        args.protectedFlags = part.map((p) => p.protected);
      }
      const answer = await env.invoke<Answer>("files_ingest", args);
      at += part.length;
      totals.succeeded += answer.succeeded ?? 0;
      totals.renamed += answer.renamed ?? 0;
      totals.failed.push(...(answer.failed ?? []));
      totals.finalPaths.push(...(answer.final_paths ?? []));
      progress.done = Math.min(progress.total, at);
      progress.copied = totals.succeeded;
      const finals = answer.final_paths ?? [];
      if (finals.length > 0) {
        const gone = new Set([
          ...(answer.failed ?? []).map((f) => f.source),
          ...(answer.disk_full?.not_copied_sources ?? []),
          ...(answer.cancelled_sources ?? []),
        ]);
        const landedSources = part.filter((p) => !gone.has(p.file_path));
        for (const p of landedSources.slice(0, finals.length)) landedCaptures.add(captureKey(p));
        const landed: LandedFile[] = finals.map((path, i) => {
          const src = landedSources[i];
          return {
            path,
            originalName: src?.file_name ?? null,
            cardFolder: src ? cardFolderOf(src) || null : null,
            protected: src ? protectedSet.has(src.file_path) : false,
            kind: src?.kind ?? "direct",
          };
        });
        const landedFolders = [...new Set(finals.map(folderOf))];
        for (const f of landedFolders) void prepare(f);
        const stampedPaths = new Set(answer.stamped_paths ?? []);
        const completesBlock = !memosQueued && protectedBlock > 0 && at >= protectedBlock;
        if (completesBlock) memosQueued = true;
        const passed = chain.then(() =>
          metadataPass(
            {
              invoke: env.invoke,
              log,
              activity: env.activity,
              toast: (m, t) => env.toast(m, t),
            },
            pass,
            landed,
            stampedPaths,
          ),
        );
        // The next chunk's pass waits only for this one's writes; indexing the
        // rest of this chunk and handing it on follow in chunk order behind it.
        // The chunk that completes the protected block is handed on whole first,
        // so its voice memos are queued before the next pass.
        handed = Promise.all([handed, passed]).then(async ([, outcome]) => {
          const written = new Set(outcome.written);
          const toIndex = finals.filter((p) => !written.has(p));
          if (toIndex.length > 0)
            await env.invoke("ingest_index_paths", { paths: toIndex }).catch((err) => log(`chunk index failed: ${errorText(err)}`));
          progress.stamped += finals.length;
          showProgress();
          for (const folder of landedFolders)
            env.raise("vyn:ingest-chunk", { folder, phase: "chunk", ready: finals.filter((p) => folderOf(p) === folder) });
          for (const p of finals) {
            const f = folderOf(p);
            focusQueue.set(f, [...(focusQueue.get(f) ?? []), p]);
          }
          if (completesBlock) {
            const prot = landed.filter((l) => l.protected).map((l) => l.path);
            const byFolder = new Map<string, string[]>();
            for (const p of prot) byFolder.set(folderOf(p), [...(byFolder.get(folderOf(p)) ?? []), p]);
            for (const [folder, paths] of byFolder) await queueMemos(folder, paths);
          }
        });
        chain = completesBlock ? handed : passed.then(() => {});
      }
      if (answer.disk_full) {
        diskFull = answer.disk_full;
        pass.diskFull = true;
        const d = answer.disk_full;
        const copiedSoFar = totals.succeeded;
        const notCopied = photos.length - copiedSoFar;
        const free = d.free_bytes !== null && d.free_bytes !== undefined ? `${bytesText(d.free_bytes)} free` : "no space left";
        log(`STOPPED: destination full at ${d.first_source} — ${copiedSoFar} copied so far, ${notCopied} not copied`);
        env.activity(
          "error",
          `Stopped: disk full. ${count(copiedSoFar)} copied, ${count(notCopied)} not copied, ${free}. The first file that did not fit: ${d.first_source}. Free up space and ingest the card again — frames already copied are skipped.`,
        );
        env.toast(
          `Stopped: disk full. ${count(copiedSoFar)} copied, ${count(notCopied)} not copied, ${free}. Free up space, then ingest again — copied frames are skipped.`,
          "error",
          { durationMs: 30_000 },
        );
        break;
      }
      if (answer.cancelled) {
        stopped = true;
        break;
      }
    }

    // End of the run.
    const notCopied = photos.length - totals.succeeded;
    if (stopped) {
      log(`STOPPED by the user: ${totals.succeeded} ${copiedWord}, ${notCopied} not`);
      env.activity(
        "info",
        `Ingest stopped. ${count(totals.succeeded)} ${copiedWord}, ${count(notCopied)} not ${copiedWord}. Photos already ${copiedWord} keep the metadata this ingest gave them; to change it, select them in Browse and use Image > Apply Metadata (Ctrl+Shift+I). Ingest again to bring in the rest. Frames already ingested are skipped.`,
      );
      env.toast(
        `Ingest stopped. ${count(totals.succeeded)} ${copiedWord}, ${count(notCopied)} not ${copiedWord}. Ingest again to bring in the rest. Frames already ingested are skipped.`,
        "info",
        { durationMs: 15_000 },
      );
    }
    registry.copyDone(request.owner);
    const clean = totals.failed.length === 0 && totals.succeeded > 0 && !diskFull && !stopped;
    const sweep = async (final: boolean) => {
      for (const folder of folders) {
        const paths = [...focusQueue.entries()].filter(([f]) => isWithin(f, folder)).flatMap(([, p]) => p);
        for (const [f] of [...focusQueue]) if (isWithin(f, folder)) focusQueue.delete(f);
        if (focusLive()) {
          try {
            if (paths.length > 0)
              await env.invoke("blur_face_scan_folder", { folder, recursive: false, lowPriority: metadataRunning, paths });
            if (final) {
              await env.invoke("blur_score_folder", { folder, recursive: false });
              await env.invoke("blur_face_scan_folder", { folder, recursive: false, lowPriority: false });
            }
          } catch (err) {
            chainLog(`focus check of ${folder} ended: ${errorText(err)}`);
            if (isNotFound(err)) focusOn = false;
          }
        } else if (paths.length > 0) chainLog(`focus check off: ${paths.length} queued path(s) dropped`);
        if (final) await queueMemos(folder, null);
      }
    };
    // The focus check runs behind the summary, one scan at a time: the core takes one run at once.
    const focusThen = (final: boolean) =>
      (focusChain = focusChain.then(() => sweep(final)).catch((err) => chainLog(`focus check ended: ${errorText(err)}`)));
    focusThen(false);
    if (clean && request.eject)
      for (const path of request.cardRoots)
        await env.invoke("volumes_eject", { path }).then(
          () => env.toast(`Ejected ${lastComponent(path)}`, "success"),
          (err) => env.toast(`Eject failed: ${errorText(err)}`, "error"),
        );
    progress.phase = "stamp";
    showProgress(true);
    await Promise.all([chain, handed]);
    metadataRunning = false;
    // Paths the passes handed over after the first sweep.
    if (!clean) focusThen(false);
    if (progressTimer) clearTimeout(progressTimer);
    env.dismiss(toastId());
    env.dismiss(`${toastId()}-stop`);
    if (choice.applyTemplate) env.toast(templateToast(pass.applied), pass.applied > 0 ? "success" : "info");
    if (!stopped && !diskFull) {
      const skipped = request.skipped > 0 ? ` — ${count(request.skipped)} skipped ${request.summary ? skipSummaryText(request.summary, request.skipped) : "(already there)"}` : "";
      if (totals.failed.length > 0)
        env.toast(`${verb} ${count(totals.succeeded)}/${count(photos.length)} — ${count(totals.failed.length)} failed`, "error");
      else if (totals.renamed > 0) env.toast(`${verb} ${count(totals.succeeded)} (${count(totals.renamed)} auto-renamed)${skipped}`, "success");
      else
        env.toast(`${verb} ${plural(landedCaptures.size, "photo", "photos")}${skipped}`, "success", request.skipped > 0 ? { durationMs: 12_000 } : {});
    }
    if (notOpened > 0)
      env.toast(`${folders.length} folders written — ${opened + 1} opened, the rest are in the navigator`, "info");
    if (clean) {
      stamp?.clearEdits?.();
      focusThen(true);
    }
    // The copy is over: its dialog goes now, so that Ingest opens a new one
    // while the focus check behind it goes on (it never throws).
    control.finished?.();
    await focusChain;
    if (focusOn) await env.invoke("blur_set_ingest_throttle", { active: false }).catch(() => {});
  } catch (err) {
    env.dismiss(toastId());
    env.toast(`Ingest failed: ${errorText(err)}`, "error");
    await focusChain;
    if (focusOn) await env.invoke("blur_set_ingest_throttle", { active: false }).catch(() => {});
    control.failed?.();
  } finally {
    if (progressTimer) clearTimeout(progressTimer);
    registry.release(request.owner);
    unlisten?.();
    flushers.forEach((f) => f());
    for (const folder of folders) env.raise("vyn:ingest-chunk", { folder, phase: "done" });
    if (raisedCounter) runningIngests--;
    if (plannedChecked && runningIngests === 0) {
      const unused = planned
        .filter((s) => !existedBefore.has(s))
        .map((s) => joinPath(request.dest, s))
        .filter((dir) => ![...landedIn].some((f) => isWithin(f, dir)));
      if (unused.length > 0 || planned.length > 0) {
        const removed = unused.length
          ? await env.invoke<string[]>("ingest_prune_empty_dirs", { dest: request.dest, dirs: unused }).catch((err) => {
              log(`prune failed: ${errorText(err)}`);
              return [] as string[];
            })
          : [];
        log(`unused folders: planned ${planned.length}, removed ${(removed ?? []).length}`);
      }
    }
    if (stopped && runId) await env.invoke("files_ingest_cancel", { runId, clear: true }).catch(() => {});
  }
}
