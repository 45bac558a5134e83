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
import { DISK_FULL_NOTE, diskShortage, ingestMargin, sizeText, type DiskFree, type DiskShortage } from "../../ingest/diskCheck";
import {
  countsText,
  filterKinds,
  groupCaptures,
  listingCounts,
  listSources,
  plural,
  scanProgressText,
  type FileKinds,
  type ScanProgress,
} from "../../ingest/listing";
import {
  duplicateCount,
  duplicateWarning,
  folderCounter,
  folderKeyOf,
  nextFolderNumbers,
  planCaptures,
  SEQ_MODE_LABELS,
  targetNamesOf,
  usesFolders,
  type NamingChoice,
  type NamingLookups,
  type SeqMode,
} from "../../ingest/names";
import { addSequence, DEFAULT_PERSONS_SETTINGS, hasSequence, hasToken, removeSequence, type PersonsSettings } from "../../naming/pattern";
import { loadPersonsSettings, photosToRead, readTokenMetadata, type MetaByPath, type ReadTicket } from "../../naming/tokenMetadata";
import { insertIntoField, TokenPanel } from "../../naming/TokenPanel";
import {
  loadCustomFolders,
  loadOptions,
  loadSelectedSources,
  saveCustomFolders,
  saveOption,
  saveSelectedSources,
  settingOn,
  type IngestOptions,
} from "../../ingest/options";
import { capturesToCopy, conflictText, hintFooter, ledgerHint, type LedgerHint } from "../../ingest/reingest";
import { cardRootOf, ingestRegistry, normalisePath, type MountedDrive, type MountedVolume } from "../../ingest/registry";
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
import { duplicatesText, DUPLICATES_TIP, runStartChecks } from "../../ingest/startChecks";
import "./ingest.css";

const uuid = () => globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(36).slice(2)}`;
const log = (msg: string) => trace("ingest", msg);
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

// Removable drives mount under these folders; a root there that is gone is a card pulled out.
const REMOVABLE_PARENTS = [/^\/media\/[^/]+\/[^/]+$/, /^\/run\/media\/[^/]+\/[^/]+$/, /^\/mnt\/[^/]+$/];

const AUTO_TITLE =
  "Next time a card is inserted, start copying with these settings right away instead of showing this window. " +
  "Turn it off again here, from File › Ingest from card….";
const FOCUS_TITLE =
  "After the copy finishes, score this ingest for blur and out-of-focus faces — BLUR and SOFT flags stream into Browse, protected photos first. " +
  "It only checks focus and never names anyone; naming is Tagwise. Stop it any time from Check focus in Browse. Saved with the profile; the copy itself is never slowed.";
const SKIP_TITLE =
  "Checked: frames this computer has already ingested are skipped, whatever the destination was — as long as the copy is still there, or its drive is unplugged. " +
  "A copy you deleted comes back. Unchecked: copy all; duplicates get an A/B/C name suffix after you confirm.";

interface DuplicatesPrompt {
  taken: number;
  files: number;
  go: () => void;
}

interface DiskPrompt extends DiskShortage {
  go: () => void;
}

export function IngestDialog({ source, autoStart, onStarted, onClose }: IngestDialogProps) {
  const { showToast, dismissToast } = useToast();
  const owner = useRef(`ingest-${uuid()}`).current;
  const waitToastId = useRef(`vyn-ingest-wait-${uuid()}`).current;
  const checkToastId = `vyn-ingest-check-${owner}`;
  const entries = useSyncExternalStore(ingestRegistry.subscribe, ingestRegistry.entries);

  const [options, setOptions] = useState<IngestOptions>(loadOptions);
  const [customFolders, setCustomFolders] = useState<string[]>(loadCustomFolders);
  const [selected, setSelectedState] = useState<string[]>(() => (source ? [source] : loadSelectedSources()));
  const [mounts, setMounts] = useState<MountedDrive[]>([]);
  const [scanningDrives, setScanningDrives] = useState(false);
  const [volumeIds, setVolumeIds] = useState<Map<string, string | null>>(new Map());
  const [awaitingIds, setAwaitingIds] = useState(false);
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
  const seenCards = useRef(new Set<string>());
  const knownMounts = useRef(new Set<string>());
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

  const setSelected = useCallback((update: (list: string[]) => string[]) => {
    setSelectedState((list) => {
      const next = update(list);
      saveSelectedSources(next);
      return next;
    });
    setOverride(false);
  }, []);

  const volumes: MountedVolume[] = useMemo(
    () =>
      mounts.map((m) => ({
        path: normalisePath(m.path),
        volumeId: volumeIds.get(normalisePath(m.path)) ?? null,
        size: m.total_bytes ?? null,
      })),
    [mounts, volumeIds],
  );
  const others = entries.filter((e) => e.owner !== owner);
  const othersKey = others.map((e) => e.owner).join(",");
  const heldElsewhere = useCallback(
    (path: string) => ingestRegistry.heldElsewhere(owner, path, volumes),
    // entries: a change of what others hold changes the answer
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [owner, volumes, entries],
  );

  // A new card given to this dialog before it started becomes its source.
  useEffect(() => {
    if (!source) return;
    setSelected((list) => (heldElsewhere(source) ? list.filter((p) => p !== source) : [source]));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source]);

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

  const scanDrives = useCallback(async () => {
    setScanningDrives(true);
    try {
      const list = (await invoke<MountedDrive[]>("browse_list_mounts")) ?? [];
      const paths = new Set(list.map((m) => normalisePath(m.path)));
      const cards = list.filter((m) => m.is_camera).map((m) => normalisePath(m.path));
      const othersHold = ingestRegistry.otherOwners(owner).length > 0;
      let ids = volumeIds;
      if (othersHold && cards.length > 0) {
        setAwaitingIds(true);
        try {
          const answer = await invoke<(string | null)[]>("ingest_volume_ids", { paths: cards });
          ids = new Map(cards.map((c, i) => [c, answer?.[i] ?? null]));
          setVolumeIds(ids);
        } catch (err) {
          log(`volume ids unavailable: ${errorText(err)}`);
        } finally {
          setAwaitingIds(false);
        }
      }
      const vols = list.map((m) => ({
        path: normalisePath(m.path),
        volumeId: ids.get(normalisePath(m.path)) ?? null,
        size: m.total_bytes ?? null,
      }));
      const fresh = cards.filter((c) => !seenCards.current.has(c));
      for (const c of [...seenCards.current]) if (!paths.has(c)) seenCards.current.delete(c);
      for (const c of cards) seenCards.current.add(c);
      const gone = (p: string) => {
        const n = normalisePath(p);
        const wasMount = knownMounts.current.has(n) || REMOVABLE_PARENTS.some((r) => r.test(n));
        return wasMount && !paths.has(n);
      };
      for (const p of paths) knownMounts.current.add(p);
      setMounts(list);
      setSelected((current) => {
        const kept = current.filter((p) => customFolders.includes(p) || !gone(p));
        const added = fresh.filter(
          (c) => !kept.includes(c) && !ingestRegistry.heldElsewhere(owner, c, vols),
        );
        return added.length === 0 && kept.length === current.length ? current : [...kept, ...added];
      });
    } catch (err) {
      log(`drive list failed: ${errorText(err)}`);
    } finally {
      setScanningDrives(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [owner, customFolders, volumeIds]);

  const scanRef = useRef(scanDrives);
  scanRef.current = scanDrives;
  useEffect(() => {
    void scanRef.current();
  }, [othersKey]);
  useEffect(() => onWindowEvent("vyn:mounts-changed", () => void scanRef.current()), []);

  // Sources that another dialog took meanwhile leave this selection.
  const selectable = selected.filter((p) => !heldElsewhere(p));
  const selectionKey = selectable.join("\n");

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

  if (running) {
    const p = runProgress;
    const share = p ? (p.phase === "stamp" ? 1 : p.total > 0 ? p.done / p.total : 0) : 0;
    const text = p ? p.text.charAt(0).toUpperCase() + p.text.slice(1) : "Starting…";
    const hide = () => {
      setHidden(true);
      offerHiddenRun(owner, () => setHidden(false));
    };
    return (
      <Modal
        title={`Ingest from card — ${plural(p?.total ?? counts.captures, "file", "files")}`}
        onClose={hide}
        className="ingest-dialog"
        actions={
          <>
            <span className="ingest-progress">
              <progress max={1} value={share} /> {text}
            </span>
            {p?.phase !== "stamp" && (
              <button
                type="button"
                disabled={p?.stopping}
                title="Stop after the files being copied now. Photos already copied stay. Ingest again to bring in the rest."
                onClick={() => stopRun.current?.()}
              >
                {p?.stopping ? "Stopping…" : "Stop"}
              </button>
            )}
            <button type="button" title="Keeps copying in the background — the toast tracks it, Ctrl+G brings this back" onClick={hide}>
              Hide
            </button>
          </>
        }
      >
        <p>{text}</p>
      </Modal>
    );
  }

  if (duplicates)
    return (
      <Modal
        title="Duplicates at destination"
        role="alertdialog"
        onClose={() => {
          setDuplicates(null);
          ingestRegistry.release(owner);
        }}
        actions={
          <>
            <button type="button" onClick={() => (setDuplicates(null), ingestRegistry.release(owner))}>
              Cancel
            </button>
            <button type="button" className="vyn-primary" onClick={() => (setDuplicates(null), duplicates.go())}>
              {verb} anyway
            </button>
          </>
        }
      >
        <p>{duplicatesText(duplicates.taken, duplicates.files, move)}</p>
        <p className="vyn-muted">{DUPLICATES_TIP}</p>
      </Modal>
    );

  if (disk)
    return (
      <Modal
        title="Not enough disk space"
        role="alertdialog"
        onClose={() => setDisk(null)}
        actions={
          <>
            <button type="button" onClick={() => setDisk(null)}>
              Cancel
            </button>
            <button type="button" onClick={() => (setDisk(null), void pickDest())}>
              Choose another destination
            </button>
            <button type="button" className="vyn-primary" onClick={() => (setDisk(null), disk.go())}>
              Continue anyway
            </button>
          </>
        }
      >
        <h3>{disk.headline}</h3>
        <p>{disk.text}</p>
        <p className="vyn-muted">{DISK_FULL_NOTE}</p>
      </Modal>
    );

  function folderPreview(): string {
    if (!folderPattern.trim()) return "Enter a pattern, or choose “Into folder above”";
    if (selectable.length === 0) return "Pick a source to preview the folder name";
    if (listing || captures.length === 0) return "Reading the card — the folder name shows once there's a photo to name it from";
    if (readingMeta) return "Reading metadata — the folder name shows once the photo values are in";
    if (!plan[0]?.subfolder) return "This pattern renders empty for these photos — nothing to name the folder";
    return `→ ${dest || "<destination>"}/${plan[0].subfolder}`;
  }

  const title =
    "Ingest from card" +
    (selectable.length === 0
      ? ""
      : listing
        ? progress && progress.files > 0
          ? ` — scanning ${scanProgressText(progress)}`
          : " — scanning…"
        : ` — ${plural(counts.captures, "photo", "photos")}`);

  const rows: { path: string; name: string; card: boolean; size: number | null; custom: boolean }[] = [
    ...mounts.map((m) => ({ path: m.path, name: m.name, card: !!m.is_camera, size: m.total_bytes, custom: false })),
    ...customFolders.map((p) => ({ path: p, name: p, card: false, size: null, custom: true })),
  ];
  for (const p of selected) if (!rows.some((r) => r.path === p)) rows.push({ path: p, name: p, card: false, size: null, custom: false });

  const dupes = duplicateCount(planned.names);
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
      <section className="ingest-sources" aria-label="Sources">
        <div className="ingest-row">
          <strong>Source</strong>
          <button type="button" title="Rescan mounted drives and cards" onClick={() => void scanDrives()} disabled={scanningDrives}>
            {scanningDrives ? "Scanning…" : "Refresh"}
          </button>
          <button type="button" onClick={() => void pickFolders()}>
            Choose folder…
          </button>
        </div>
        <ul className="ingest-source-list">
          {rows.map((r) => {
            const held = heldElsewhere(r.path);
            const on = selectable.includes(r.path);
            const titleText = held
              ? `${r.path} is being ingested now. You can pick it again when that ingest finishes.`
              : `${r.path}${r.card ? " · camera card" : ""}${on ? " — click to deselect" : " — click to select"}`;
            return (
              <li key={r.path}>
                <button
                  type="button"
                  className={`ingest-source${on ? " ingest-source-on" : ""}`}
                  aria-pressed={on}
                  disabled={held}
                  title={titleText}
                  onClick={() => setSelected((list) => (list.includes(r.path) ? list.filter((p) => p !== r.path) : [...list, r.path]))}
                >
                  {r.name}
                  {r.card && <span className="ingest-badge">card</span>}
                  {held && <span className="ingest-badge">Being ingested</span>}
                  {r.size !== null && <span className="vyn-muted"> {sizeText(r.size)}</span>}
                </button>
                {r.custom && (
                  <button
                    type="button"
                    title="Remove this folder from the source list"
                    aria-label="Remove this folder from the source list"
                    onClick={() => {
                      setCustomFolders((c) => {
                        const next = c.filter((p) => p !== r.path);
                        saveCustomFolders(next);
                        return next;
                      });
                      setSelected((list) => list.filter((p) => p !== r.path));
                    }}
                  >
                    ×
                  </button>
                )}
              </li>
            );
          })}
        </ul>
        <div className="ingest-row">
          <label title="Pull photos from subfolders of the source too, not just the top level.">
            <input type="checkbox" checked={options.recursive} onChange={(e) => option("recursive", e.target.checked)} /> Subfolders
          </label>
          <span>Files:</span>
          {(
            [
              ["both", "Both", undefined],
              ["direct", "JPEG only", "JPEG, HEIC, TIFF, PNG and WebP only — RAW files stay on the card."],
              ["raw", "RAW only", "RAW files only — JPEGs stay on the card."],
            ] as [FileKinds, string, string | undefined][]
          ).map(([kind, label, tip]) => (
            <label key={kind} title={tip}>
              <input type="radio" name={`${owner}-kinds`} checked={options.fileKinds === kind} onChange={() => option("fileKinds", kind)} /> {label}
            </label>
          ))}
          {options.fileKinds !== "both" && (
            <span className="vyn-muted">· a separate run for the other type gets its own sequence numbers, so the pair will not share a name</span>
          )}
        </div>
        <label title={SKIP_TITLE}>
          <input type="checkbox" checked={options.incremental} onChange={(e) => option("incremental", e.target.checked)} /> Skip photos already
          ingested <span className="vyn-muted">· copy only frames you haven't brought in before, to any destination</span>
        </label>
        <label title="Copy and stamp the camera-protected frames (your in-camera selects) before everything else, so they appear in Browse first. Filenames and sequence numbers are unaffected — only the copy order changes.">
          <input type="checkbox" checked={options.protectedFirst} onChange={(e) => option("protectedFirst", e.target.checked)} /> Protected first{" "}
          <span className="vyn-muted">· in-camera selects copy + tag ahead of the rest</span>
        </label>
        <label title={FOCUS_TITLE}>
          <input
            type="checkbox"
            checked={focusShown === true}
            disabled={focusShown === null}
            onChange={(e) => setFocusCheck(e.target.checked)}
          />{" "}
          Focus check <span className="vyn-muted">· flag blur + soft faces after the copy</span>
        </label>
        {!listing && files.length > 0 && <p className="ingest-counts">{countsText(counts)}</p>}
      </section>

      <section className="ingest-dest" aria-label="Destination">
        <div className="ingest-row">
          <strong>Mode</strong>
          <label>
            <input type="radio" name={`${owner}-mode`} checked={!move} onChange={() => setMove(false)} /> Copy (keep originals)
          </label>
          <label>
            <input type="radio" name={`${owner}-mode`} checked={move} onChange={() => setMove(true)} /> Move (delete from source)
          </label>
        </div>
        <div className="ingest-row">
          <strong>Destination</strong>
          <span className="ingest-dest-path">{dest || <span className="vyn-muted">Required</span>}</span>
          <button type="button" onClick={() => void pickDest()}>
            Pick…
          </button>
        </div>
      </section>

      <section className="ingest-naming" aria-label="Naming">
        <div className="ingest-row">
          <label>
            <input type="radio" name={`${owner}-folders`} checked={!subfolderOn} onChange={() => setSubfolderOn(false)} /> Into folder above
          </label>
          <label>
            <input type="radio" name={`${owner}-folders`} checked={subfolderOn} onChange={() => setSubfolderOn(true)} /> Create sub-folder from
            pattern
          </label>
        </div>
        {subfolderOn && (
          <label className="vyn-field">
            Sub-folder pattern
            <input
              ref={folderField}
              value={folderPattern}
              placeholder="{date} Ingest"
              onFocus={() => setLastField("folder")}
              onChange={(e) => setFolderPattern(e.target.value)}
            />
            <span className="vyn-muted ingest-folder-preview">{folderPreview()}</span>
          </label>
        )}
        <label>
          <input type="checkbox" checked={renameOn} onChange={(e) => setRenameOn(e.target.checked)} /> Rename files on ingest
        </label>
        <label className="vyn-field">
          Rename pattern
          <input
            ref={renameField}
            value={renamePattern}
            placeholder="{date}_{name}_{seq}"
            disabled={!renameOn}
            onFocus={() => setLastField("rename")}
            onChange={(e) => setRenamePattern(e.target.value)}
          />
        </label>
        {renameOn && !hasToken(renamePattern) ? (
          <>
            <p className="ingest-warning">Needs at least one {"{token}"} — a fixed name would give every photo the same filename</p>
            <p className="ingest-warning">Pattern needs at least one token (e.g. {"{seq}"}) or every file would get the same name.</p>
          </>
        ) : (
          <p className="vyn-muted">
            {renameOn
              ? "{seq} uses the digits you set. {seq:N} overrides that for one token. Use / to nest subfolders."
              : "Files keep their original names."}
          </p>
        )}
        <label>
          <input
            type="checkbox"
            checked={hasSequence(renamePattern)}
            disabled={!renameOn}
            onChange={(e) => setRenamePattern((p) => (e.target.checked ? addSequence(p) : removeSequence(p)))}
          />{" "}
          Sequence
        </label>
        {(hasSequence(renamePattern) || hasSequence(folderPattern)) && (
          <div className="ingest-row">
            <label>
              Seq digits{" "}
              <input
                type="number"
                min={1}
                max={6}
                value={seqDigits}
                onChange={(e) => {
                  const n = Math.trunc(Number(e.target.value));
                  setSeqDigits(Number.isFinite(n) && n >= 1 ? Math.min(6, n) : 1);
                }}
              />
            </label>
            <label title={seqMode === "folder" ? "Automatic — continues from the destination folder's last number" : undefined}>
              Start at{" "}
              <input
                value={String(start0).padStart(seqDigits, "0")}
                disabled={seqMode === "folder"}
                onChange={(e) => setSeqStart(Number(e.target.value.replace(/\D/g, "") || "0"))}
                onKeyDown={(e) => {
                  if (e.key === "ArrowUp") (e.preventDefault(), setSeqStart((n) => n + 1));
                  if (e.key === "ArrowDown") (e.preventDefault(), setSeqStart((n) => Math.max(0, n - 1)));
                }}
              />
            </label>
            <label>
              Numbering{" "}
              <select value={seqMode} onChange={(e) => setSeqMode(e.target.value as SeqMode)}>
                {(Object.keys(SEQ_MODE_LABELS) as SeqMode[]).map((m) => (
                  <option key={m} value={m}>
                    {SEQ_MODE_LABELS[m]}
                  </option>
                ))}
              </select>
            </label>
            <p className="vyn-muted">
              Start at N each time, keep one counter across ingests, or keep a counter per destination folder. A new folder starts at 1, and
              adding to the same folder continues where it ended.
            </p>
          </div>
        )}
        {planned.names.length > 0 && (
          <ol className="ingest-planned" aria-label="Planned names">
            {planned.names.slice(0, 8).map((n, i) => (
              <li key={i}>{n}</li>
            ))}
            {planned.names.length > 8 && <li className="vyn-muted">…</li>}
          </ol>
        )}
        {dupes > 0 && <p className="ingest-warning">{duplicateWarning(dupes)}</p>}
        {taken !== null && taken > 0 && !hint && <p className="ingest-taken">{conflictText(taken, planned.names.length, skipping)}</p>}
        <TokenPanel
          target={subfolderOn && lastField === "folder" ? "folder pattern" : "rename pattern"}
          onInsert={(text) =>
            subfolderOn && lastField === "folder"
              ? insertIntoField(folderField.current, folderPattern, text, setFolderPattern)
              : insertIntoField(renameField.current, renamePattern, text, setRenamePattern)
          }
        />
      </section>

      <IngestStampingSections
        owner={owner}
        values={stamping}
        change={changeStamping}
        lists={lists}
        bindFolder={dest ? (subfolderOn && firstSub ? `${destRoot}/${firstSub}` : dest) : ""}
        toast={(m, t) => void showToast(m, t)}
      />

      <section className="ingest-after" aria-label="After">
        <strong>After</strong>
        <label>
          <input type="checkbox" checked={options.openDest} onChange={(e) => option("openDest", e.target.checked)} /> Open destination in Browse{" "}
          <span className="vyn-muted">· jumps to the ingested folder</span>
        </label>
        {cardRoots.length > 0 && (
          <label>
            <input type="checkbox" checked={options.eject} onChange={(e) => option("eject", e.target.checked)} />{" "}
            {cardRoots.length > 1 ? "Eject cards" : "Eject card"} <span className="vyn-muted">· {cardNames.join(", ")}</span>
          </label>
        )}
        <label title={AUTO_TITLE}>
          <input type="checkbox" checked={autoSetting === true} onChange={(e) => saveAuto(e.target.checked)} /> Next time, start automatically{" "}
          <span className="vyn-muted">· on card insert, with these settings</span>
        </label>
      </section>
    </Modal>
  );
}
