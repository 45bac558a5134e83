// Copy or move the targets: the RAW+JPEG question, the destination picker,
// the crop question, then one files_transfer call per landing folder.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../core/bridge";
import { openFolderDialog } from "../../core/nativeDialogs";
import { storageGet, storageSet } from "../../core/storage";
import { fileNameOf, splitName } from "../../photos/scannedFile";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { patternExpander } from "./browseHooks";
import { FileNamePatternField } from "./FileNamePatternField";
import { filesOfChoice, hasRawJpegPair, type PairsChoice } from "./operations";
import type { Card } from "./pairs";
import {
  clashWarning,
  confirmLabel,
  cropQuestionText,
  hasTokens,
  joinFolder,
  landingFolders,
  LANDED_TAB_LIMIT,
  newStems,
  notifyFailures,
  pairsQuestion,
  parseStart,
  pickerTitle,
  transferNotice,
  type ConflictChoice,
  type RenameSpec,
  type TransferResult,
} from "./transfer";

const DEST_KEY = "vyn-local.browse.transferDest";
const CONFLICT_KEY = "vyn-local.browse.transferConflict";
const SUBFOLDER_KEY = "vyn-local.browse.transferSubfolder";

export interface PickerAnswer {
  folder: string;
  policy: ConflictChoice;
  subfolder: string;
  rename: RenameSpec | null;
}

interface Entry {
  path: string;
  name: string;
  has_children?: boolean;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

function FolderRow({
  entry,
  selected,
  onSelect,
  depth,
  refresh,
}: {
  entry: Entry;
  selected: string | null;
  onSelect: (p: string) => void;
  depth: number;
  refresh: number;
}) {
  const [open, setOpen] = useState(false);
  const [kids, setKids] = useState<Entry[] | null>(null);
  useEffect(() => {
    if (!open) return;
    let live = true;
    void invoke<Entry[]>("browse_list_directory", { path: entry.path }).then(
      (l) => live && setKids((Array.isArray(l) ? l : []).sort((a, b) => collator.compare(a.name, b.name))),
      () => live && setKids([]),
    );
    return () => {
      live = false;
    };
  }, [open, entry.path, refresh]);
  useEffect(() => {
    if (selected && selected !== entry.path && selected.startsWith(entry.path + "/")) setOpen(true);
  }, [selected, entry.path]);
  return (
    <li>
      <div
        className={"picker-row" + (selected === entry.path ? " selected" : "")}
        style={{ paddingLeft: depth * 14 }}
        data-picker-path={entry.path}
        onClick={() => onSelect(entry.path)}
        onDoubleClick={() => setOpen((v) => !v)}
      >
        <button type="button" className="chevron" onClick={(e) => (e.stopPropagation(), setOpen((v) => !v))}>
          {open ? "▾" : "▸"}
        </button>
        {entry.name}
      </div>
      {open && (
        <ul>
          {kids === null ? (
            <li className="vyn-muted">loading…</li>
          ) : kids.length === 0 ? (
            <li className="vyn-muted">no subfolders</li>
          ) : (
            kids.map((k) => (
              <FolderRow key={k.path} entry={k} selected={selected} onSelect={onSelect} depth={depth + 1} refresh={refresh} />
            ))
          )}
        </ul>
      )}
    </li>
  );
}

export function DestinationPicker({
  action,
  paths,
  onAnswer,
  onCancel,
}: {
  action: "Copy" | "Move";
  paths: string[];
  onAnswer: (a: PickerAnswer) => void;
  onCancel: () => void;
}) {
  const [places, setPlaces] = useState<{ title: string; entries: Entry[] }[] | null>(null);
  const [folder, setFolder] = useState<string | null>(null);
  const [choice, setChoice] = useState<ConflictChoice>(() => {
    const v = storageGet(CONFLICT_KEY);
    return v === "skip" || v === "overwrite" ? v : "rename";
  });
  const [subfolder, setSubfolder] = useState(() => storageGet(SUBFOLDER_KEY) ?? "");
  const [pattern, setPattern] = useState("");
  const [start, setStart] = useState("1");
  const [names, setNamesRaw] = useState<string[]>(() => paths.map(fileNameOf));
  // Names worked out again unchanged keep their list, so the duplicate check
  // does not run again and the confirm button stays enabled under the pointer.
  const setNames = useCallback(
    (next: string[]) =>
      setNamesRaw((prev) =>
        prev.length === next.length && prev.every((n, i) => n === next[i]) ? prev : next,
      ),
    [],
  );
  const [hint, setHint] = useState("");
  const [landing, setLanding] = useState("");
  const [clashes, setClashes] = useState<number | null>(null);
  const [creating, setCreating] = useState<string | null>(null);
  const [refresh, setRefresh] = useState(0);
  const checkTicket = useRef(0);
  const n = paths.length;

  useEffect(() => {
    const load = async () => {
      const favs = await invoke<string | null>("settings_get", { key: "browse_favorites" })
        .then((t) => {
          const v: unknown = t ? JSON.parse(t) : [];
          return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
        })
        .catch(() => [] as string[]);
      const home = await invoke<string>("browse_home_dir").catch(() => null);
      const mounts = await invoke<Entry[]>("browse_list_mounts").catch(() => [] as Entry[]);
      setPlaces(
        [
          { title: "Favorites", entries: favs.map((p) => ({ path: p, name: fileNameOf(p) || p })) },
          { title: "Home", entries: typeof home === "string" ? [{ path: home, name: "Home" }] : [] },
          { title: "Drives", entries: Array.isArray(mounts) ? mounts : [] },
        ].filter((s) => s.entries.length > 0),
      );
      const last = storageGet(DEST_KEY);
      if (last)
        void invoke("browse_list_directory", { path: last }).then(
          () => setFolder((f) => f ?? last),
          () => {},
        );
    };
    void load();
  }, []);

  // New names 300 ms after the pattern or start changes.
  useEffect(() => {
    const id = setTimeout(async () => {
      if (pattern.trim() === "") {
        setNames(paths.map(fileNameOf));
        setHint("");
        return;
      }
      const { start: s, digits } = parseStart(start);
      try {
        const stems = await newStems(paths, { pattern, seqStart: s, seqDigits: digits }, patternExpander());
        const next = paths.map((p, i) => {
          const ext = splitName(fileNameOf(p)).extension;
          return ext ? `${stems[i]}.${ext}` : stems[i];
        });
        setNames(next);
        setHint(`First file becomes ${next[0]}. A RAW and its JPEG get the same name.`);
      } catch (e) {
        setHint(`Couldn't resolve the new names: ${String(e)}`);
      }
    }, 300);
    return () => clearTimeout(id);
  }, [pattern, start, paths, setNames]);

  useEffect(() => {
    const id = setTimeout(async () => {
      const sub = subfolder.trim();
      if (!sub || !folder) return setLanding("");
      try {
        const first = await landingFolders(paths.slice(0, 1), folder, sub, patternExpander());
        setLanding(
          `First photo lands in ${first[0].dest}` +
            (hasTokens(sub) ? " — tokens resolve per photo, so a batch can split by date or headline." : ""),
        );
      } catch (e) {
        setLanding(`Couldn't resolve the sub-folder pattern: ${String(e)}`);
      }
    }, 250);
    return () => clearTimeout(id);
  }, [subfolder, folder, paths]);

  useEffect(() => {
    if (!folder) return setClashes(null);
    const mine = ++checkTicket.current;
    setClashes(null);
    void invoke<string[]>("files_conflict_check", { dest: folder, names }).then(
      (found) => mine === checkTicket.current && setClashes(Array.isArray(found) ? found.length : 0),
      () => mine === checkTicket.current && setClashes(0),
    );
  }, [folder, names]);

  const ready = folder !== null && clashes !== null && creating === null;
  const confirm = useCallback(() => {
    if (!ready || !folder) return;
    storageSet(DEST_KEY, folder);
    storageSet(CONFLICT_KEY, choice);
    storageSet(SUBFOLDER_KEY, subfolder.trim());
    const { start: s, digits } = parseStart(start);
    onAnswer({
      folder,
      policy: clashes ? choice : "rename",
      subfolder: subfolder.trim(),
      rename: pattern.trim() ? { pattern, seqStart: s, seqDigits: digits } : null,
    });
  }, [ready, folder, choice, subfolder, start, pattern, clashes, onAnswer]);

  const createFolder = async () => {
    if (!folder || creating === null) return;
    try {
      const made = await invoke<string>("folder_create", { parentPath: folder, name: creating });
      setCreating(null);
      setRefresh((r) => r + 1);
      setFolder(made);
    } catch (e) {
      console.error("folder_create failed:", e);
    }
  };

  return (
    <Modal
      title={pickerTitle(action, n)}
      onClose={onCancel}
      onEnter={confirm}
      className="destination-picker"
      actions={
        <>
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" data-role="confirm" disabled={!ready} onClick={confirm}>
            {confirmLabel(action, n, clashes ?? 0, choice)}
          </button>
        </>
      }
    >
      <div className="picker-places">
        {places === null ? (
          <p className="vyn-muted">Loading folders…</p>
        ) : (
          places.map((s) => (
            <section key={s.title}>
              <h4>{s.title}</h4>
              <ul>
                {s.entries.map((e) => (
                  <FolderRow key={e.path} entry={e} selected={folder} onSelect={setFolder} depth={0} refresh={refresh} />
                ))}
              </ul>
            </section>
          ))
        )}
      </div>
      <p data-role="to">{folder ? `To: ${folder}` : "Select a destination folder"}</p>
      <button
        type="button"
        disabled={!folder}
        title="Create a subfolder inside the selected folder"
        onClick={() => setCreating("")}
      >
        New folder
      </button>
      <button
        type="button"
        title="Choose a folder with the system picker"
        onClick={() =>
          void openFolderDialog({ title: action === "Move" ? "Move to folder" : "Copy to folder" }).then(
            (p) => p && setFolder(p),
            () => {},
          )
        }
      >
        Other folder…
      </button>
      {creating !== null && (
        <input
          type="text"
          autoFocus
          placeholder="New folder name"
          value={creating}
          onChange={(e) => setCreating(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter") void createFolder();
            if (e.key === "Escape") setCreating(null);
          }}
        />
      )}
      <label>
        Subfolder <span className="vyn-muted">(optional)</span>
        <input
          type="text"
          value={subfolder}
          placeholder="{yr4} {head}  or  {creator}/{yr4}-{month}-{day2}"
          onChange={(e) => setSubfolder(e.target.value)}
        />
      </label>
      <p className="vyn-muted">
        {subfolder.trim()
          ? landing
          : "Leave empty to land in the folder above. Tokens: {yr4}, {month}, {day2}, {head}, {creator}, {city} — the same as the Export and FTP paths. Folders are created as needed."}
      </p>
      <FileNamePatternField
        label="Rename files"
        placeholder="Keep the original names"
        pattern={pattern}
        onPattern={setPattern}
        start={start}
        onStart={setStart}
      />
      {hint && <p className="vyn-muted">{hint}</p>}
      <div data-role="conflicts">
        {folder === null ? null : clashes === null ? (
          "Checking for duplicate names…"
        ) : clashes === 0 ? (
          "No duplicate names in this folder."
        ) : (
          <div className="vyn-warning">
            {clashWarning(clashes, n)}
            {(
              [
                ["rename", "Keep both", "the incoming file gets a letter suffix (fileA.jpg) — nothing is replaced"],
                ["skip", "Skip duplicates", "files whose name already exists are left where they are"],
                ["overwrite", "Overwrite", "replaces the existing files in the destination — can't be undone"],
              ] as const
            ).map(([v, label, help]) => (
              <label key={v} className={v === "overwrite" ? "vyn-danger-text" : undefined}>
                <input type="radio" checked={choice === v} onChange={() => setChoice(v)} />
                {label} — {help}
              </label>
            ))}
          </div>
        )}
      </div>
    </Modal>
  );
}

type Step =
  | { kind: "pairs" }
  | { kind: "picker"; files: string[] }
  | { kind: "crops"; files: string[]; answer: PickerAnswer; withCrop: number }
  | { kind: "running" };

export function TransferFlow({
  mode,
  cards,
  splitPairs,
  pairs,
  cropped,
  currentFolder,
  onOpenFolder,
  onReload,
  onClose,
}: {
  mode: "copy" | "move";
  cards: Card[];
  splitPairs: boolean;
  pairs: PairsChoice;
  // Paths with a saved crop; empty until crops are stored.
  cropped: ReadonlySet<string>;
  currentFolder: string | null;
  onOpenFolder: (path: string) => void;
  onReload: () => void;
  onClose: () => void;
}) {
  const { showToast } = useToast();
  const action = mode === "copy" ? "Copy" : "Move";
  const word = mode === "copy" ? "Copied" : "Moved";
  const pairCount = cards.filter((c) => c.group.hasRaw && c.group.hasDirect).length;
  const [step, setStep] = useState<Step>(() =>
    !splitPairs && hasRawJpegPair(cards)
      ? { kind: "pairs" }
      : { kind: "picker", files: filesOfChoice(cards, splitPairs, "both") },
  );
  const [kind, setKind] = useState<PairsChoice>(pairs);
  const [applyCrops, setApplyCrops] = useState(true);

  const run = async (files: string[], a: PickerAnswer, crops: boolean) => {
    setStep({ kind: "running" });
    try {
      const expand = patternExpander();
      let stems: string[] | null = null;
      try {
        stems = a.rename ? await newStems(files, a.rename, expand) : null;
      } catch (e) {
        throw new Error(`Couldn't resolve the new names: ${String(e)}`);
      }
      const stemOf = new Map<string, string>();
      if (stems) files.forEach((p, i) => stemOf.set(p, stems![i]));
      let groups;
      try {
        groups = await landingFolders(files, a.folder, a.subfolder, expand);
      } catch (e) {
        throw new Error(`Couldn't resolve the sub-folder pattern: ${String(e)}`);
      }
      let opened = 0;
      let landed = 0;
      for (const g of groups) {
        const args: Record<string, unknown> = {
          paths: g.paths,
          dest: g.dest,
          mode,
          applyCrops: crops,
          onConflict: a.policy,
        };
        if (stems) args.targetStems = g.paths.map((p) => stemOf.get(p) ?? "");
        const r = await invoke<TransferResult>("files_transfer", args);
        const notice = transferNotice(word, r);
        showToast(notice.text, notice.type);
        void notifyFailures(invoke, word, g.dest, r);
        if (mode === "copy" && r.succeeded > 0) {
          landed += 1;
          if (opened < LANDED_TAB_LIMIT && g.dest !== currentFolder) {
            opened += 1;
            onOpenFolder(g.dest);
          }
        }
      }
      if (landed > LANDED_TAB_LIMIT)
        showToast(`Landed in ${landed} folders — 7 opened, the rest are in the navigator`, "info");
      if (mode === "move" || groups.some((g) => g.dest === currentFolder)) onReload();
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      showToast(
        text.startsWith("Couldn't resolve") ? text : `Transfer failed: ${text}`,
        "error",
      );
    }
    onClose();
  };

  if (step.kind === "running") return null;
  if (step.kind === "pairs") {
    const q = pairsQuestion(action, pairCount);
    return (
      <Modal
        title={q.title}
        onClose={onClose}
        onEnter={() => setStep({ kind: "picker", files: filesOfChoice(cards, false, kind) })}
        actions={
          <>
            <button type="button" onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              onClick={() => setStep({ kind: "picker", files: filesOfChoice(cards, false, kind) })}
            >
              {action}
            </button>
          </>
        }
      >
        {q.options.map((o) => (
          <label key={o.value} className="vyn-choice">
            <input type="radio" checked={kind === o.value} onChange={() => setKind(o.value)} />
            {o.label}
            <span className="vyn-muted"> {o.help}</span>
          </label>
        ))}
        <p className="vyn-muted">{q.note}</p>
      </Modal>
    );
  }
  if (step.kind === "picker")
    return (
      <DestinationPicker
        action={action}
        paths={step.files}
        onCancel={onClose}
        onAnswer={(a) => {
          const withCrop = step.files.filter((p) => cropped.has(p)).length;
          if (mode === "copy" && withCrop > 0) setStep({ kind: "crops", files: step.files, answer: a, withCrop });
          else void run(step.files, a, false);
        }}
      />
    );
  const n = step.files.length;
  return (
    <Modal
      title="Copy with crops applied?"
      onClose={onClose}
      onEnter={() => void run(step.files, step.answer, applyCrops)}
      actions={
        <>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" onClick={() => void run(step.files, step.answer, applyCrops)}>
            Copy {n} {n === 1 ? "photo" : "photos"}
          </button>
        </>
      }
    >
      <p>{cropQuestionText(step.withCrop, n)}</p>
      <label>
        <input type="checkbox" checked={applyCrops} onChange={(e) => setApplyCrops(e.target.checked)} />
        Apply saved crops to the copied files
      </label>
      <p className="vyn-muted">
        Cropped files get re-encoded at quality 92. Originals stay untouched. Uncheck to copy raw
        bytes (original framing) — useful when copying to a re-edit folder.
      </p>
    </Modal>
  );
}

export { joinFolder };
