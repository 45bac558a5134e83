// The ingest dialog up to the start of the copy: sources, listing, planned
// names, the checks at Start and the disk check. Each instance has its own
// owner id in the ingest registry, so two cards can be ingested at once.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { listen } from "../../core/bridge";
import { invoke } from "../../core/invoke";
import { trace } from "../../core/traceLog";
import { onWindowEvent } from "../../core/windowBus";
import type { IngestDialogProps } from "../../app/notices/IngestDialogHost";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import type { ScannedFile } from "../../photos/scannedFile";
import { diskShortage, ingestMargin, type DiskFree, type DiskShortage } from "../../ingest/diskCheck";
import {
  filterKinds,
  groupCaptures,
  listingCounts,
  listSources,
  plural,
  scanProgressText,
  type ScanProgress,
} from "../../ingest/listing";
import {
  folderCounter,
  folderKeyOf,
  nextFolderNumbers,
  planCaptures,
  targetNamesOf,
  usesFolders,
  type NamingChoice,
  type NamingLookups,
  type SeqMode,
} from "../../ingest/names";
import { DEFAULT_PERSONS_SETTINGS, hasSequence, hasToken, type PersonsSettings } from "../../naming/pattern";
import { loadPersonsSettings, photosToRead, readTokenMetadata, type MetaByPath, type ReadTicket } from "../../naming/tokenMetadata";
import {
  loadOptions,
  saveCustomFolders,
  saveOption,
  settingOn,
  type IngestOptions,
} from "../../ingest/options";
import { capturesToCopy, hintFooter, ledgerHint, type LedgerHint } from "../../ingest/reingest";
import { cardRootOf, ingestRegistry, normalisePath } from "../../ingest/registry";
import { startIngestRun, type RunProgress } from "../../ingest/runSlot";
import { offerHiddenRun, withdrawHiddenRun } from "../../ingest/hiddenRuns";
import {
  DEFAULT_PROFILE_NAME,
  deleteProfile,
  fingerprint,
  LAST_USED_DELAY_MS,
  loadProfiles,
  PROFILES_CHANGED,
  profileOf,
  readProfiles,
  renameProfile,
  savedText,
  storeLastUsed,
  storeProfiles,
  withProfile,
  type IngestProfile,
  type ProfileList,
} from "../../ingest/profiles";
import { raise } from "../../core/windowBus";
import { seqModeOf } from "../../ingest/names";
import { useOptionalMemoTranscribe } from "../../runners/MemoTranscribeProvider";
import { readAutoAfterIngest } from "../../runners/focusAfterIngest";
import { initialStamping, IngestStampingSections, rememberedRoster, runStamping, useStampingLists, type StampingValues } from "./IngestStamping";
import { ProfileBar } from "./ProfileBar";
import { staticNameValues } from "../../ingest/stamping";
import { runStartChecks } from "../../ingest/startChecks";
import { IngestAfter } from "./IngestAfter";
import { IngestDestination } from "./IngestDestination";
import { IngestNaming } from "./IngestNaming";
import { DiskQuestion, DuplicatesQuestion, RunningPrompt, type DiskPrompt, type DuplicatesPrompt } from "./IngestPrompts";
import { IngestSources } from "./IngestSources";
import { useIngestSources } from "./useIngestSources";
import "./ingest.css";

const uuid = () => globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(36).slice(2)}`;
const log = (msg: string) => trace("ingest", msg);
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function IngestDialog({ source, autoStart, onStarted, onClose }: IngestDialogProps) {
  const { showToast, dismissToast } = useToast();
  const owner = useRef(`ingest-${uuid()}`).current;
  const waitToastId = useRef(`vyn-ingest-wait-${uuid()}`).current;
  const checkToastId = `vyn-ingest-check-${owner}`;
  const entries = useSyncExternalStore(ingestRegistry.subscribe, ingestRegistry.entries);

  const [options, setOptions] = useState<IngestOptions>(loadOptions);
  const [autoSetting, setAutoSetting] = useState<boolean | null>(null);
  const [move, setMove] = useState(false);
  const [dest, setDest] = useState("");
  const [files, setFiles] = useState<ScannedFile[]>([]);
  const [listing, setListing] = useState(false);
  const [listed, setListed] = useState(false);
  const [progress, setProgress] = useState<ScanProgress | null>(null);
  const [taken, setTaken] = useState<number | null>(null);
  const [hint, setHint] = useState<LedgerHint | null>(null);
  const [override, setOverride] = useState(false);
  const [busy, setBusy] = useState(false);
  const [hidden, setHidden] = useState(autoStart);
  const [duplicates, setDuplicates] = useState<DuplicatesPrompt | null>(null);
  const [disk, setDisk] = useState<DiskPrompt | null>(null);
  const [renameOn, setRenameOn] = useState(false);
  const [renamePattern, setRenamePattern] = useState("");
  const [subfolderOn, setSubfolderOn] = useState(false);
  const [folderPattern, setFolderPattern] = useState("");
  const [seqDigits, setSeqDigits] = useState(1);
  const [seqStart, setSeqStart] = useState(1);
  const [seqMode, setSeqMode] = useState<SeqMode>("manual");
  const [folderSeq, setFolderSeq] = useState<string | null>(null);
  const [lastField, setLastField] = useState<"rename" | "folder">("rename");
  const [ratings, setRatings] = useState<Map<string, { rating: number | null; color: string | null }>>(new Map());
  const [meta, setMeta] = useState<MetaByPath>(new Map());
  const [readingMeta, setReadingMeta] = useState(false);
  const [persons, setPersons] = useState<PersonsSettings>(DEFAULT_PERSONS_SETTINGS);
  const [folderNumbers, setFolderNumbers] = useState<{ numbers: Map<string, number>; existing: string[] } | null>(null);
  const [numbering, setNumbering] = useState(false);
  const renameField = useRef<HTMLInputElement>(null);
  const folderField = useRef<HTMLInputElement>(null);
  const autoDecided = useRef(!autoStart);
  const listTicket = useRef(0);
  const memo = useOptionalMemoTranscribe();
  const lists = useStampingLists();
  const [profiles, setProfiles] = useState<ProfileList>(() => readProfiles(null));
  const [activeProfile, setActiveProfile] = useState(DEFAULT_PROFILE_NAME);
  const [pickedUp, setPickedUp] = useState(false);
  const [lastUsedFrom, setLastUsedFrom] = useState<string | null>(null);
  const [profilesLoaded, setProfilesLoaded] = useState(false);
  const [stamping, setStamping] = useState<StampingValues>(() => initialStamping(true));
  // The profile's choice; a profile without one shows the switch Browse's focus menu shares.
  const [focusCheck, setFocusCheck] = useState<boolean | undefined>(undefined);
  const [focusDefault, setFocusDefault] = useState<boolean | null>(null);
  const focusShown = focusCheck ?? focusDefault;
  const [runProgress, setRunProgress] = useState<RunProgress | null>(null);
  const [running, setRunning] = useState(false);
  const stopRun = useRef<(() => void) | null>(null);
  const baseline = useRef<string | null>(null);

  useEffect(() => {
    if (!autoStart) return;
    showToast("Card detected — reading the card…", "info", { id: waitToastId, durationMs: 120_000 });
    return () => dismissToast(waitToastId);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    let live = true;
    void readAutoAfterIngest(invoke).then((on) => live && setFocusDefault(on));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    invoke("settings_get", { key: "ingest_auto_on_insert" }).then(
      (v) => setAutoSetting(settingOn(v, false)),
      () => setAutoSetting(false),
    );
  }, []);

  const {
    customFolders,
    setCustomFolders,
    selected,
    setSelected,
    mounts,
    scanningDrives,
    awaitingIds,
    volumes,
    heldElsewhere,
    scanDrives,
    selectable,
    selectionKey,
  } = useIngestSources({ owner, source, entries, onSelectionChange: () => setOverride(false) });


  useEffect(() => {
    const ticket = ++listTicket.current;
    const sources = selectionKey ? selectionKey.split("\n") : [];
    setHint(null);
    setTaken(null);
    if (sources.length === 0) {
      setFiles([]);
      setListing(false);
      setListed(true);
      return;
    }
    setListing(true);
    setListed(false);
    setProgress({ files: 0, total: null, phase: "" });
    const stale = () => ticket !== listTicket.current;
    void listSources({
      invoke,
      listen,
      sources,
      recursive: options.recursive,
      scanId: `vyn-scan-${uuid()}`,
      onProgress: setProgress,
      onSourceFailed: (s, err) => showToast(`Scan failed for ${s}: ${errorText(err)}`, "error"),
      onUnnamed: (message) => showToast(message, "error"),
      stale,
    }).then((rows) => {
      if (rows === null || stale()) return;
      setFiles(rows);
      setListing(false);
      setListed(true);
      setProgress(null);
      setRatings(new Map());
      if (rows.length > 0)
        void invoke<{ file_path: string; rating: number | null; color_label: string | null }[]>("ratings_get_batch", {
          paths: rows.map((r) => r.file_path),
        }).then(
          (answer) =>
            !stale() &&
            setRatings(new Map((answer ?? []).map((r) => [r.file_path, { rating: r.rating ?? null, color: r.color_label ?? null }]))),
          () => {},
        );
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectionKey, options.recursive]);

  const changeStamping = useCallback((patch: Partial<StampingValues>) => setStamping((v) => ({ ...v, ...patch })), []);

  // A profile's setup spread over the dialog's fields and choices.
  const applyProfile = useCallback(
    (p: IngestProfile, rosterFallback: boolean) => {
      setDest(p.dest);
      setSubfolderOn(p.folderMode === "create");
      setFolderPattern(p.folderPattern);
      setRenameOn(p.renameEnabled);
      setRenamePattern(p.pattern);
      setMove(p.mode === "move");
      setSeqDigits(p.seqDigits);
      setSeqStart(p.seqStart);
      setSeqMode(seqModeOf(p));
      setFocusCheck(p.focusCheck);
      const rosterOk = p.rosterId === null || (p.rosterId !== undefined && lists.rosters.some((r) => r.id === p.rosterId));
      const patch: Partial<StampingValues> = {};
      if (rosterOk) patch.rosterId = p.rosterId ?? null;
      else if (rosterFallback) patch.rosterId = rememberedRoster(lists.rosters);
      if (p.templateName !== undefined && lists.templates[p.templateName]) patch.templateName = p.templateName;
      if (p.applyTemplate !== undefined) patch.applyTemplate = p.applyTemplate;
      if (p.tagwiseScope !== undefined) patch.tagwiseScope = p.tagwiseScope;
      if (p.shotmarkSetId !== undefined) patch.shotmarkSetId = p.shotmarkSetId;
      setStamping((v) => ({ ...v, ...patch }));
    },
    [lists.rosters, lists.templates],
  );

  useEffect(() => {
    if (!lists.loaded) return;
    let live = true;
    void loadProfiles(invoke, log).then((loaded) => {
      if (!live) return;
      setProfiles(loaded.profiles);
      setActiveProfile(loaded.active);
      setPickedUp(loaded.pickedUp);
      setLastUsedFrom(loaded.lastUsedFrom);
      setStamping((v) => ({ ...v, applyXmp: loaded.applyXmp, templateName: lists.openTemplate }));
      applyProfile(loaded.setup, true);
      baseline.current = null;
      setProfilesLoaded(true);
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lists.loaded]);

  const setup: IngestProfile = {
    dest,
    folderMode: subfolderOn ? "create" : "existing",
    folderPattern,
    renameEnabled: renameOn,
    pattern: renamePattern,
    mode: move ? "move" : "copy",
    seqDigits,
    seqStart,
    seqCrossIngest: seqMode === "global",
    seqMode,
    ...(focusCheck !== undefined ? { focusCheck } : {}),
    rosterId: stamping.rosterId,
    templateName: stamping.templateName,
    applyTemplate: stamping.applyTemplate,
    tagwiseScope: stamping.tagwiseScope,
    shotmarkSetId: stamping.shotmarkSetId,
  };
  // Fields a stored profile leaves out compare as the dialog shows them.
  const comparable = (p: IngestProfile) => fingerprint({ ...setup, ...p, seqMode: seqModeOf(p), seqCrossIngest: seqModeOf(p) === "global" });
  const setupPrint = fingerprint(setup);
  const activeStored = profileOf(profiles, activeProfile);
  const changed = profilesLoaded && !!activeStored && comparable(activeStored) !== setupPrint;

  // Any edit after a load or a pick clears "picked up"; the last-used setup follows 300 ms later.
  useEffect(() => {
    if (!profilesLoaded) return;
    if (baseline.current === null) {
      baseline.current = setupPrint;
      return;
    }
    if (baseline.current !== setupPrint) setPickedUp(false);
    const timer = setTimeout(() => void storeLastUsed(invoke, activeProfile, setup).catch(() => {}), LAST_USED_DELAY_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [setupPrint, profilesLoaded]);

  const writeProfiles = async (next: ProfileList, active: string): Promise<boolean> => {
    try {
      await storeProfiles(invoke, next);
      setProfiles(next);
      if (active !== activeProfile) {
        setActiveProfile(active);
        await invoke("settings_set", { key: "ingest_active_profile", value: active });
      }
      return true;
    } catch (err) {
      showToast(`Couldn't save profiles: ${errorText(err)}`, "error");
      return false;
    }
  };
  const pickProfile = (name: string) => {
    const p = profileOf(profiles, name);
    if (!p) return;
    setActiveProfile(name);
    setPickedUp(false);
    setLastUsedFrom(null);
    baseline.current = null;
    applyProfile(p, false);
    invoke("settings_set", { key: "ingest_active_profile", value: name }).catch(() => {});
  };
  const saveProfile = async () => {
    if (await writeProfiles(withProfile(profiles, activeProfile, setup), activeProfile)) showToast(savedText(activeProfile), "success");
  };
  const saveProfileAs = async (name: string) => {
    if (await writeProfiles(withProfile(profiles, name, setup), name)) {
      await invoke("settings_set", { key: "ingest_active_profile", value: name }).catch(() => {});
      setPickedUp(false);
      setLastUsedFrom(null);
      showToast(savedText(name), "success");
    }
  };
  const editProfiles = (out: ReturnType<typeof renameProfile>) => {
    if (!out.ok) {
      if (out.error) showToast(out.error, "error");
      return;
    }
    void writeProfiles(out.profiles, out.active);
  };

  const captures = useMemo(() => groupCaptures(filterKinds(files, options.fileKinds)), [files, options.fileKinds]);
  const counts = listingCounts(captures);
  const choice: NamingChoice = useMemo(
    () => ({ renameOn, renamePattern, subfolderOn, folderPattern, seqDigits }),
    [renameOn, renamePattern, subfolderOn, folderPattern, seqDigits],
  );
  const templateForNames = lists.templates[stamping.templateName] ?? null;
  const nameValues = useMemo(
    () => staticNameValues({ applyTemplate: stamping.applyTemplate, template: templateForNames, edits: stamping.edits }),
    [stamping.applyTemplate, templateForNames, stamping.edits],
  );
  const look: NamingLookups = useMemo(
    () => ({
      rating: (p) => ratings.get(p)?.rating ?? null,
      colorLabel: (p) => ratings.get(p)?.color ?? null,
      meta: (p) => (Object.keys(nameValues).length > 0 ? { ...meta.get(p), ...nameValues } : meta.get(p)),
      persons,
      folderNumbers: folderNumbers?.numbers,
    }),
    [ratings, meta, persons, folderNumbers, nameValues],
  );
  const destRoot = dest.length > 1 ? dest.replace(/\/+$/, "") : dest;
  const firstSub = usesFolders(choice) && captures[0] ? planCaptures([captures[0]], 1, choice, look)[0].subfolder : "";
  const start0 = seqMode === "folder" ? folderCounter(folderSeq, firstSub ? `${destRoot}/${firstSub}` : destRoot) : seqStart;
  const plan = useMemo(() => planCaptures(captures, start0, choice, look), [captures, start0, choice, look]);
  const folderSeqUsed = usesFolders(choice) && hasSequence(folderPattern);

  // Metadata token values, read 400 ms after the patterns or the listing change.
  const metaPattern = `${renameOn ? renamePattern : ""}\n${subfolderOn ? folderPattern : ""}`;
  useEffect(() => {
    const reps = captures.map((c) => c.representative);
    const toRead = photosToRead(metaPattern, reps);
    if (toRead.length === 0) {
      setReadingMeta(false);
      return;
    }
    setReadingMeta(true);
    const ticket: ReadTicket = { abandoned: false };
    const timer = setTimeout(() => {
      void loadPersonsSettings(invoke)
        .then((p) => {
          if (!ticket.abandoned) setPersons(p);
          return readTokenMetadata(invoke, toRead, ticket, undefined, "ingest");
        })
        .then((values) => {
          if (ticket.abandoned || values === null) return;
          setMeta(values);
          setReadingMeta(false);
        });
    }, 400);
    return () => {
      ticket.abandoned = true;
      clearTimeout(timer);
    };
  }, [metaPattern, captures]);

  // The next free folder numbers when the folder pattern counts folders.
  useEffect(() => {
    setFolderNumbers(null);
    if (!folderSeqUsed || !dest || readingMeta || captures.length === 0) {
      setNumbering(false);
      return;
    }
    setNumbering(true);
    let live = true;
    const reps = new Map<string, (typeof captures)[number]>();
    for (const c of captures) {
      const key = folderKeyOf(c, choice, look);
      if (!reps.has(key)) reps.set(key, c);
    }
    const timer = setTimeout(() => {
      nextFolderNumbers(
        invoke,
        dest,
        [...reps].map(([key, c]) => ({
          key,
          render: (n: number) => planCaptures([c], 1, choice, { ...look, folderNumbers: new Map([[key, n]]) })[0].subfolder,
        })),
      ).then(
        (found) => {
          if (!live) return;
          setFolderNumbers(found);
          setNumbering(false);
        },
        (err) => {
          if (!live) return;
          log(`folder numbers unavailable: ${errorText(err)}`);
          setFolderNumbers({ numbers: new Map(), existing: [] });
          setNumbering(false);
        },
      );
    }, 400);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folderSeqUsed, dest, readingMeta, captures, folderPattern, seqDigits]);

  // Another run took sequence numbers: the folder counter moved on.
  useEffect(() => {
    if (seqMode !== "folder") return;
    const load = () =>
      void invoke<string | null>("settings_get", { key: "ingest_folder_seq" }).then(
        (v) => setFolderSeq(typeof v === "string" ? v : null),
        () => setFolderSeq(null),
      );
    load();
    return onWindowEvent<{ runId?: string } | null>("vyn:ingest-profiles-changed", (d) => {
      if (d?.runId !== owner) load();
    });
  }, [seqMode, owner]);
  useEffect(
    () =>
      onWindowEvent<{ runId?: string } | null>(PROFILES_CHANGED, (d) => {
        if (d?.runId === owner) return;
        void invoke<string | null>("settings_get", { key: "ingest_profiles" }).then(
          (text) => {
            const fresh = profileOf(readProfiles(text), activeProfile);
            if (fresh) setSeqStart(fresh.seqStart);
          },
          () => {},
        );
      }),
    [owner, activeProfile],
  );
  const planned = useMemo(() => targetNamesOf(plan), [plan]);
  const namesKey = planned.names.join("\n");
  const skipping = options.incremental && !override;

  // The taken-name preview, 700 ms after the names or the destination change.
  useEffect(() => {
    setTaken(null);
    if (!dest || busy || listing || planned.names.length === 0) return;
    let live = true;
    const timer = setTimeout(() => {
      invoke<number[]>("files_ingest_check", { dest, targetNames: planned.names }).then(
        (t) => live && setTaken(t.length),
        () => {},
      );
    }, 700);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dest, namesKey, busy, listing]);

  // The ledger hint, 600 ms after the photo list changes.
  useEffect(() => {
    setHint(null);
    if (!options.incremental || busy || listing || planned.files.length === 0) return;
    let live = true;
    const timer = setTimeout(() => {
      void ledgerHint(invoke, planned.files).then((h) => live && setHint(h));
    }, 600);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [namesKey, options.incremental, busy, listing]);

  const cardRoots = useMemo(
    () => [...new Set(selectable.map((p) => cardRootOf(p, mounts)).filter((r): r is string => r !== null))],
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [selectionKey, mounts],
  );
  const cardNames = cardRoots.map((r) => mounts.find((m) => normalisePath(m.path) === r)?.name ?? r);

  const everyCardHeld = mounts.some((m) => m.is_camera) && mounts.filter((m) => m.is_camera).every((m) => heldElsewhere(m.path));
  const blocker = (() => {
    if (selectable.length === 0)
      return everyCardHeld ? "A card being ingested can't be picked. Insert another card or choose a folder" : "Select a card or folder above";
    if (!dest) return "Pick a destination folder";
    if (subfolderOn) {
      if (!folderPattern.trim()) return "Enter a sub-folder pattern, or choose “Into folder above”";
      if (!readingMeta && !numbering && captures.length > 0 && plan.some((p) => p.subfolder === ""))
        return "Sub-folder pattern renders empty — no token resolved for these photos";
    }
    if (renameOn && !hasToken(renamePattern)) return "Rename pattern needs at least one {token}";
    return null;
  })();
  const ready =
    !blocker && !listing && captures.length > 0 && !awaitingIds && !busy && !readingMeta && !numbering && profilesLoaded;
  const verb = move ? "Move" : "Copy";
  const startLabel = listing
    ? `Scanning card… ${(progress?.files ?? 0).toLocaleString()} files`
    : readingMeta
      ? "Reading metadata…"
      : `${verb} ${plural(capturesToCopy(counts.captures, hint, skipping), "photo", "photos")} →`;

  const option = <K extends keyof IngestOptions>(key: K, value: IngestOptions[K]) => {
    saveOption(key, value);
    setOptions((o) => ({ ...o, [key]: value }));
  };

  const ejectCards = useCallback(
    async (roots: string[]) => {
      for (const path of roots)
        await invoke("volumes_eject", { path }).catch((err) => showToast(`Eject failed: ${errorText(err)}`, "error"));
    },
    [showToast],
  );

  const beginRun = async (photos: ScannedFile[], targetNames: string[], skipped: number, summary: Parameters<typeof startIngestRun>[0]["summary"]) => {
    const took = ingestRegistry.take(owner, selectable, photos.map((p) => p.file_path), volumes);
    if (!took.ok) {
      refused(took.held);
      return;
    }
    setBusy(true);
    setHidden(true);
    setRunning(true);
    offerHiddenRun(owner, () => setHidden(false));
    onStarted();
    const subOf = new Map(plan.flatMap((p) => p.capture.files.map((f) => [f.file_path, p.subfolder] as const)));
    const listed = captures.length;
    const started = { seqStart, seqMode, dest, firstSub };
    try {
      await startIngestRun({
        owner,
        dest,
        move,
        sources: selectable,
        photos,
        targetNames,
        skipped,
        summary,
        protectedFirst: options.protectedFirst,
        openDest: options.openDest,
        eject: options.eject,
        cardRoots,
        subfolders: photos.map((p) => subOf.get(p.file_path) ?? ""),
        plannedSubfolders: [...new Set(plan.map((p) => p.subfolder).filter(Boolean))],
        stamp: {
          ...runStamping(stamping, lists.templates, lists.rosters, () => changeStamping({ edits: {} })),
          ...(focusShown !== null ? { focusCheck: focusShown } : {}),
        },
        control: {
          toast: (m, t, o) => showToast(m, t, o),
          dismiss: dismissToast,
          memo: memo ? { runFolder: memo.runFolder } : null,
          progress: setRunProgress,
          stopper: (stop) => (stopRun.current = stop),
          reserve: (runId) => reserveSequence(runId, listed, started),
          finished: () => {
            withdrawHiddenRun(owner);
            onClose();
          },
          failed: () => {
            withdrawHiddenRun(owner);
            setRunning(false);
            setRunProgress(null);
            setHidden(false);
            setBusy(false);
          },
        },
      });
    } catch (err) {
      withdrawHiddenRun(owner);
      setRunning(false);
      ingestRegistry.release(owner);
      showToast(`Ingest failed: ${errorText(err)}`, "error");
      setHidden(false);
      setBusy(false);
    }
  };

  // The numbers this run uses are taken before its first copy, so the next run continues after them.
  const reserveSequence = async (
    _runId: string,
    listed: number,
    at: { seqStart: number; seqMode: string; dest: string; firstSub: string },
  ): Promise<void> => {
    if (!hasSequence(renameOn ? renamePattern : "") && !folderSeqUsed) return;
    try {
      if (at.seqMode === "global") {
        const text = await invoke<string | null>("settings_get", { key: "ingest_profiles" });
        const list = readProfiles(text);
        const own = profileOf(list, activeProfile) ?? setup;
        const next = withProfile(list, activeProfile, { ...own, seqStart: at.seqStart + listed });
        await storeProfiles(invoke, next);
        setProfiles(next);
        setSeqStart(at.seqStart + listed);
      } else if (at.seqMode === "folder") {
        const root = at.dest.length > 1 ? at.dest.replace(/\/+$/, "") : at.dest;
        const folder = at.firstSub ? `${root}/${at.firstSub}` : root;
        const text = await invoke<string | null>("settings_get", { key: "ingest_folder_seq" });
        let map: Record<string, unknown> = {};
        try {
          const v: unknown = JSON.parse(text ?? "{}");
          if (v && typeof v === "object" && !Array.isArray(v)) map = v as Record<string, unknown>;
        } catch {
          map = {};
        }
        map[folder] = folderCounter(text, folder) + listed;
        await invoke("settings_set", { key: "ingest_folder_seq", value: JSON.stringify(map) });
      } else return;
      raise(PROFILES_CHANGED, { runId: owner });
    } catch (err) {
      showToast(`Couldn't save profiles: ${errorText(err)}`, "error");
    }
  };

  const diskCheckThen = async (photos: ScannedFile[], targetNames: string[], skipped: number, summary: Parameters<typeof beginRun>[3]) => {
    const bytes = photos.reduce((sum, p) => sum + (p.file_size || 0), 0);
    let shortage: DiskShortage | null = null;
    try {
      const free = await invoke<DiskFree>("ingest_disk_free", { dest, source: selectable[0] });
      log(`disk check: copy ${bytes} + margin ${ingestMargin(bytes)}; destination ${free.dest_root} free ${free.dest_free}`);
      shortage = diskShortage(bytes, move, free);
    } catch (err) {
      log(`disk check unavailable: ${errorText(err)}`);
    }
    if (!shortage) {
      await beginRun(photos, targetNames, skipped, summary);
      return;
    }
    setBusy(false);
    setHidden(false);
    ingestRegistry.release(owner);
    setDisk({ ...shortage, go: () => void beginRun(photos, targetNames, skipped, summary) });
  };

  const refused = (held: string[]) => {
    log(`refused: already being ingested (${held.join(", ")})`);
    showToast("That card is already being ingested. It wasn't started again.", "info");
    setSelected((list) => list.filter((p) => !held.includes(p)));
    setBusy(false);
    setHidden(false);
  };

  const start = async () => {
    if (!ready) return;
    const hadEntry = ingestRegistry.entries().some((e) => e.owner === owner);
    const took = ingestRegistry.take(owner, selectable, planned.files.map((f) => f.file_path), volumes);
    if (!took.ok) {
      refused(took.held);
      return;
    }
    if (!hadEntry && cardRoots.length > 0)
      void invoke<(string | null)[]>("ingest_volume_ids", { paths: cardRoots }).then(
        (ids) => ingestRegistry.identify(owner, new Map(cardRoots.map((r, i) => [r, ids?.[i] ?? null]))),
        () => {},
      );
    setBusy(true);
    if (skipping) setHidden(true);
    try {
      const outcome = await runStartChecks({
        invoke,
        toast: { show: (m, type, o) => void showToast(m, type, o), dismiss: dismissToast },
        toastId: checkToastId,
        skipping,
        dest,
        photos: planned.files,
        targetNames: planned.names,
        subfolders: [...new Set(plan.map((p) => p.subfolder))],
        numberedFolders: folderNumbers?.existing ?? [],
      });
      dismissToast(checkToastId);
      if (outcome.kind === "nothing-new") {
        showToast(outcome.message, "success");
        if (options.eject && cardRoots.length > 0) await ejectCards(cardRoots);
        ingestRegistry.release(owner);
        onClose();
        return;
      }
      if (outcome.kind === "duplicates") {
        setBusy(false);
        setHidden(false);
        setDuplicates({
          taken: outcome.taken,
          files: planned.files.length,
          go: () => void diskCheckThen(planned.files, planned.names, 0, null),
        });
        return;
      }
      await diskCheckThen(outcome.photos, outcome.targetNames, outcome.skipped, outcome.summary);
    } catch (err) {
      dismissToast(checkToastId);
      ingestRegistry.release(owner);
      showToast(`Ingest failed: ${errorText(err)}`, "error");
      setHidden(false);
      setBusy(false);
    }
  };
  const startRef = useRef(start);
  startRef.current = start;

  // An instance opened for an inserted card starts by itself once, or shows itself.
  useEffect(() => {
    if (autoDecided.current || autoSetting === null || !listed || listing || awaitingIds || !profilesLoaded) return;
    autoDecided.current = true;
    dismissToast(waitToastId);
    const sourceHeld = source !== null && heldElsewhere(source);
    if (autoSetting && source && !sourceHeld && ready) {
      showToast(`Card detected — ingesting ${plural(counts.captures, "photo", "photos")} automatically`, "info");
      void startRef.current();
      return;
    }
    setHidden(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoSetting, listed, listing, awaitingIds, profilesLoaded]);

  const close = () => {
    if (busy) return;
    ingestRegistry.release(owner);
    onClose();
  };

  const pickFolders = async () => {
    try {
      const picked = await invoke<string | string[] | null>("plugin:dialog.open", {
        title: "Choose ingest source folders",
        directory: true,
        multiple: true,
      });
      const list = (Array.isArray(picked) ? picked : picked ? [picked] : []).filter(Boolean);
      if (list.length === 0) return;
      setCustomFolders((current) => {
        const next = [...current, ...list.filter((p) => !current.includes(p))];
        saveCustomFolders(next);
        return next;
      });
      setSelected((current) => [...current, ...list.filter((p) => !current.includes(p) && !heldElsewhere(p))]);
    } catch (err) {
      showToast(`Pick failed: ${errorText(err)}`, "error");
    }
  };

  const pickDest = async () => {
    try {
      const picked = await invoke<string | string[] | null>("plugin:dialog.open", {
        title: "Choose ingest destination",
        directory: true,
        multiple: false,
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) setDest(path);
    } catch (err) {
      showToast(`Pick failed: ${errorText(err)}`, "error");
    }
  };

  const saveAuto = (on: boolean) => {
    setAutoSetting(on);
    invoke("settings_set", { key: "ingest_auto_on_insert", value: on ? "true" : "false" }).catch((err) =>
      showToast(`Save failed: ${errorText(err)}`, "error"),
    );
  };

  useEffect(() => () => void ingestRegistry.release(owner), [owner]);

  if (hidden) return null;

  if (running)
    return (
      <RunningPrompt
        progress={runProgress}
        captures={counts.captures}
        onHide={() => {
          setHidden(true);
          offerHiddenRun(owner, () => setHidden(false));
        }}
        onStop={() => stopRun.current?.()}
      />
    );

  if (duplicates)
    return (
      <DuplicatesQuestion
        prompt={duplicates}
        move={move}
        onCancel={() => (setDuplicates(null), ingestRegistry.release(owner))}
        onGo={() => (setDuplicates(null), duplicates.go())}
      />
    );

  if (disk)
    return (
      <DiskQuestion
        prompt={disk}
        onCancel={() => setDisk(null)}
        onElsewhere={() => (setDisk(null), void pickDest())}
        onGo={() => (setDisk(null), disk.go())}
      />
    );

  const title =
    "Ingest from card" +
    (selectable.length === 0
      ? ""
      : listing
        ? progress && progress.files > 0
          ? ` — scanning ${scanProgressText(progress)}`
          : " — scanning…"
        : ` — ${plural(counts.captures, "photo", "photos")}`);

  const footer = (() => {
    if (blocker || busy) return null;
    if (options.incremental && hint) return hintFooter(hint, override, counts.captures);
    return null;
  })();

  return (
    <Modal title={title} onClose={close} className="ingest-dialog" movableKey="ingest" onEnter={() => void start()}
      actions={
        <>
          {blocker && <span className="ingest-blocker">{blocker}</span>}
          {footer && (
            <span className="ingest-hint">
              {footer.text}{" "}
              <button type="button" title={footer.title} onClick={() => setOverride((o) => !o)}>
                {footer.button}
              </button>
            </span>
          )}
          <button type="button" onClick={close} disabled={busy}>
            Cancel
          </button>
          <button
            type="button"
            className="vyn-primary"
            disabled={!ready}
            title={readingMeta ? "Reading IPTC / camera values for the name tokens…" : undefined}
            onClick={() => void start()}
          >
            {startLabel}
          </button>
        </>
      }
    >
      <ProfileBar
        profiles={profiles}
        active={activeProfile}
        changed={changed}
        pickedUp={pickedUp}
        lastUsedFrom={lastUsedFrom}
        onPick={pickProfile}
        onSave={() => void saveProfile()}
        onSaveAs={(name) => void saveProfileAs(name)}
        onRename={(from, to) => editProfiles(renameProfile(profiles, activeProfile, from, to))}
        onDelete={(name) => editProfiles(deleteProfile(profiles, activeProfile, name))}
      />
      <IngestSources
        owner={owner}
        mounts={mounts}
        customFolders={customFolders}
        setCustomFolders={setCustomFolders}
        selected={selected}
        selectable={selectable}
        setSelected={setSelected}
        heldElsewhere={heldElsewhere}
        scanningDrives={scanningDrives}
        onRefresh={() => void scanDrives()}
        onChooseFolders={() => void pickFolders()}
        options={options}
        option={option}
        focusShown={focusShown}
        setFocusCheck={setFocusCheck}
        listing={listing}
        fileCount={files.length}
        counts={counts}
      />

      <IngestDestination owner={owner} move={move} setMove={setMove} dest={dest} onPick={() => void pickDest()} />

      <IngestNaming
        owner={owner}
        subfolderOn={subfolderOn}
        setSubfolderOn={setSubfolderOn}
        folderField={folderField}
        folderPattern={folderPattern}
        setFolderPattern={setFolderPattern}
        preview={{
          sources: selectable.length,
          listing,
          captures: captures.length,
          readingMeta,
          firstSubfolder: plan[0]?.subfolder,
          dest,
        }}
        renameOn={renameOn}
        setRenameOn={setRenameOn}
        renameField={renameField}
        renamePattern={renamePattern}
        setRenamePattern={setRenamePattern}
        lastField={lastField}
        setLastField={setLastField}
        seqDigits={seqDigits}
        setSeqDigits={setSeqDigits}
        start0={start0}
        setSeqStart={setSeqStart}
        seqMode={seqMode}
        setSeqMode={setSeqMode}
        names={planned.names}
        taken={taken}
        hinted={!!hint}
        skipping={skipping}
      />

      <IngestStampingSections
        owner={owner}
        values={stamping}
        change={changeStamping}
        lists={lists}
        bindFolder={dest ? (subfolderOn && firstSub ? `${destRoot}/${firstSub}` : dest) : ""}
        toast={(m, t) => void showToast(m, t)}
      />

      <IngestAfter options={options} option={option} cardNames={cardNames} autoSetting={autoSetting} onAuto={saveAuto} />
    </Modal>
  );
}
