// "Send to Cloud" from Browse: a gallery of the signed-in account (or a new
// one), the run followed in the dialog and the task tray, and its summary.
// An account chosen here is only for this dialog: closing switches back.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen } from "../../core/bridge";
import { registerDirtyEditor } from "../../core/guard";
import { mayCreateIn } from "../../cloud/rights";
import type { CloudGallery } from "../../cloud/types";
import {
  didNotFinish,
  runCloudUpload,
  stopCloudUpload,
  stopQuestion,
  uploadRun,
  useUploadRun,
  type UploadResult,
} from "../../cloud/uploadRun";
import { errorText } from "../../runners/env";
import { activityLog } from "../../services/activity/activityLog";
import { Modal } from "../../services/modal/Modal";
import { useTasks } from "../../services/tasks/TasksProvider";
import { useToast } from "../../services/toast/ToastProvider";
import type { DialogProps } from "../browse/browseHooks";
import type { PairsChoice } from "../browse/operations";
import { FolderBranch, GalleryItem } from "./CloudBrowserParts";
import { StopUploadDialog } from "./CloudDialogs";
import { buildTree, galleryTitle, initialFolder } from "./galleryTree";
import {
  createRefusal,
  createTitleResolver,
  dialogTitle,
  fileCount,
  finishedNotice,
  folderChoiceLabel,
  folderChoices,
  hasTitleTokens,
  NO_CREATE_ACCESS,
  NO_GALLERIES,
  pairsOptions,
  pathsToSend,
  publicFailedText,
  readSendOpening,
  SEND_AGAIN_NOTE,
  sendAgainLabel,
  sendLabel,
  SIGNED_OUT_LINES,
  unreachableLines,
  SWITCH_BACK_FAILED,
  SWITCHES_BACK,
  titlePreview,
  TOKENS_HINT,
  unfinishedRun,
  type SendOpening,
  type SendPhase,
} from "./cloudSend";
import "./cloud.css";
import "./cloudSend.css";

const TOP = "";
const RESOLVE_DELAY_MS = 350;

interface Ended {
  result: UploadResult;
  gallery: CloudGallery;
  paths: string[];
  lines: string[];
  rest: number;
}

export function CloudSendDialog({ set, onClose }: DialogProps) {
  const tasks = useTasks();
  const { showToast } = useToast();
  const [phase, setPhase] = useState<SendPhase>("checking");
  const [unreachable, setUnreachable] = useState("");
  const [opening, setOpening] = useState<SendOpening | null>(null);
  const [galleries, setGalleries] = useState<CloudGallery[]>([]);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [typed, setTyped] = useState("");
  // The worked-out title; null while a token title waits for it.
  const [resolved, setResolved] = useState<string | null>("");
  const [visibility, setVisibility] = useState<"private" | "public">("private");
  // undefined: follow the chosen gallery's folder.
  const [folderPick, setFolderPick] = useState<string | null | undefined>(undefined);
  const [creating, setCreating] = useState(false);
  const [createNote, setCreateNote] = useState<string | null>(null);
  const [tagwise, setTagwise] = useState(false);
  const [applyEdits, setApplyEdits] = useState(true);
  const [choice, setChoice] = useState<PairsChoice>(set.pairs);
  const [ended, setEnded] = useState<Ended | null>(null);
  const [asking, setAsking] = useState<"close" | "stop" | null>(null);
  const record = useUploadRun();

  const live = useRef(true);
  const sending = useRef(false);
  const runId = useRef<string | null>(null);
  // Set before a new gallery's title is worked out, which may wait on the core.
  const creatingNow = useRef(false);
  // The account active when the dialog opened, and the one active now.
  const firstClient = useRef<string | null>(null);
  const activeClient = useRef<string | null>(null);
  // Counts account switches, so a create begun under one account is not listed under the next.
  const switches = useRef(0);
  const resolver = useMemo(() => createTitleResolver(invoke, set.files[0] ?? set.jpeg[0] ?? set.raw[0]), [set]);

  const options = useMemo(() => pairsOptions(set), [set]);
  const paths = useMemo(() => pathsToSend(set, choice), [set, choice]);
  const chosen = galleries.find((g) => g.gallery_id === chosenId) ?? null;
  const tree = useMemo(() => buildTree(opening?.folders ?? [], galleries), [opening, galleries]);
  const ownRun = record && record.runId === runId.current ? record : null;

  const switchBack = useCallback(() => {
    const first = firstClient.current;
    if (!first || activeClient.current === first) return;
    activeClient.current = first;
    void invoke("cloud_select_account", { clientId: first }).catch(() => showToast(SWITCH_BACK_FAILED, "error"));
  }, [showToast]);

  const load = useCallback(async () => {
    setPhase("checking");
    let read: SendOpening | null;
    try {
      read = await readSendOpening(invoke);
    } catch (err) {
      if (!live.current) return;
      setUnreachable(errorText(err));
      setPhase("unreachable");
      return;
    }
    if (!live.current) return;
    if (!read) {
      setPhase("signedOut");
      return;
    }
    activeClient.current = read.activeClientId;
    firstClient.current ??= read.activeClientId;
    setOpening(read);
    setGalleries(read.galleries);
    setChosenId((id) => (read.galleries.some((g) => g.gallery_id === id) ? id : null));
    const ids = new Set(read.folders.map((f) => f.folder_id));
    setExpanded(new Set(read.folders.filter((f) => !f.parent_folder_id || !ids.has(f.parent_folder_id)).map((f) => f.folder_id)));
    setFolderPick(undefined);
    setPhase("ready");
  }, []);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
      // Leaving the screen closes the dialog too; a running send switches back when it ends.
      if (!sending.current) switchBack();
    };
  }, [load, switchBack]);

  // Leaving the screen while sending asks first.
  useEffect(
    () =>
      registerDirtyEditor({
        isDirty: () => sending.current,
        label: "Send to Cloud",
        prompt: () => {
          const rec = uploadRun.get();
          if (!rec || rec.runId !== runId.current) return undefined;
          return {
            title: "Stop sending?",
            body: stopQuestion(rec).join(" "),
            stayLabel: "Keep sending",
            leaveLabel: "Stop sending",
            onLeave: () => void stopCloudUpload(invoke).catch((err) => showToast(`Couldn't stop the send: ${errorText(err)}`, "error")),
          };
        },
      }),
    [showToast],
  );

  useEffect(() => {
    if (!hasTitleTokens(typed)) {
      setResolved(typed.trim());
      return;
    }
    setResolved(null);
    let current = true;
    const timer = setTimeout(() => {
      void resolver(typed).then((title) => current && setResolved(title));
    }, RESOLVE_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [typed, resolver]);

  const closeNow = () => {
    switchBack();
    onClose();
  };

  const requestClose = () => {
    if (sending.current) setAsking("close");
    else closeNow();
  };

  const stop = (thenClose: boolean) => {
    void stopCloudUpload(invoke).catch((err) => showToast(`Couldn't stop the send: ${errorText(err)}`, "error"));
    if (thenClose) onClose();
  };

  const switchAccount = async (clientId: string) => {
    if (clientId === activeClient.current) return;
    switches.current++;
    // The galleries on show belong to the old account until the switch answers.
    setPhase("checking");
    try {
      await invoke("cloud_select_account", { clientId });
      activeClient.current = clientId;
    } catch (err) {
      showToast(`Couldn't switch account: ${errorText(err)}`, "error");
    }
    // Closed while the switch was under way: the close had nothing to undo yet.
    if (!live.current) {
      switchBack();
      return;
    }
    await load();
  };

  const allowed = (folderId: string | null) => !!opening && mayCreateIn(opening.me, opening.rights, folderId);
  const createIn =
    folderPick !== undefined ? folderPick : initialFolder(chosen?.folder_id ?? null, opening?.folders ?? [], allowed);

  const create = async () => {
    if (creatingNow.current) return;
    creatingNow.current = true;
    try {
      await createGallery();
    } finally {
      creatingNow.current = false;
    }
  };

  const createGallery = async () => {
    if (!opening) return;
    const account = switches.current;
    const text = typed;
    const title = hasTitleTokens(text) ? await resolver(text) : text.trim();
    if (account !== switches.current) return;
    const refusal = createRefusal(text, title);
    if (refusal) {
      setCreateNote(refusal);
      return;
    }
    if (createIn === undefined || !allowed(createIn)) {
      setCreateNote(NO_CREATE_ACCESS);
      return;
    }
    setCreating(true);
    let made: CloudGallery;
    try {
      made = await invoke<CloudGallery>("cloud_create_gallery", { input: { title, folder_id: createIn } });
    } catch (err) {
      showToast(`Couldn't create gallery: ${errorText(err)}`, "error");
      if (live.current) setCreating(false);
      return;
    }
    if (visibility === "public") {
      try {
        const changed = await invoke<CloudGallery>("cloud_update_gallery", {
          galleryId: made.gallery_id,
          input: { visibility: "public" },
        });
        if (changed?.gallery_id) made = changed;
      } catch (err) {
        showToast(publicFailedText(title, errorText(err)), "error");
      }
    }
    if (!live.current) return;
    setCreating(false);
    if (account !== switches.current) return;
    setGalleries((list) => [made, ...list.filter((g) => g.gallery_id !== made.gallery_id)]);
    setChosenId(made.gallery_id);
    setTyped("");
    setVisibility("private");
    setFolderPick(undefined);
    setCreateNote(`Created "${title}"`);
  };

  const send = async (list: string[], gallery: CloudGallery | null = chosen) => {
    if (sending.current || !gallery || list.length === 0) return;
    if (uploadRun.get()) {
      showToast("A Cloud upload is already running.", "error");
      return;
    }
    const title = galleryTitle(gallery);
    const withTagwise = tagwise;
    sending.current = true;
    setEnded(null);
    setPhase("sending");
    const running = runCloudUpload(
      { invoke, listen, tasks },
      { galleryId: gallery.gallery_id, galleryTitle: title, paths: list, skipProcessing: !withTagwise, applyEdits },
    );
    runId.current = uploadRun.get()?.runId ?? null;
    let result: UploadResult;
    try {
      result = await running;
    } catch (err) {
      sending.current = false;
      showToast(`Upload failed: ${errorText(err)}`, "error");
      if (live.current) {
        setAsking(null);
        setPhase("ready");
      } else switchBack();
      return;
    }
    sending.current = false;
    if (didNotFinish(result)) {
      const u = unfinishedRun(result, list.length, title);
      if (live.current) {
        activityLog.add(u.error ? "error" : "info", u.text);
        setAsking(null);
        setEnded({ result, gallery, paths: list, lines: u.lines, rest: u.rest });
        setPhase("ended");
      } else {
        showToast(u.text, u.error ? "error" : "info", { durationMs: 15_000 });
        switchBack();
      }
      return;
    }
    const notice = finishedNotice(result, list.length, title, withTagwise);
    showToast(notice.text, notice.error ? "error" : "success", { durationMs: notice.durationMs });
    if (live.current) closeNow();
    else switchBack();
  };

  const title = dialogTitle(phase, paths.length, ownRun, ended?.result ?? null);
  const otherRun = record !== null && !ownRun;
  const canSend = phase === "ready" && !!chosen && paths.length > 0 && !otherRun;
  const accounts = opening?.accounts ?? [];
  const tokens = hasTitleTokens(typed);
  const typedSome = typed.trim() !== "";

  const actions =
    phase === "sending" ? (
      <button type="button" data-role="stop" disabled={!ownRun || ownRun.stopping} onClick={() => setAsking("stop")}>
        Stop
      </button>
    ) : phase === "unreachable" ? (
      <>
        <button type="button" onClick={closeNow}>
          Cancel
        </button>
        <button type="button" data-role="retry" onClick={() => void load()}>
          Try again
        </button>
      </>
    ) : phase === "ended" ? (
      <>
        <button type="button" onClick={closeNow}>
          Close
        </button>
        {ended && ended.rest > 0 && (
          <button type="button" data-role="send-again" onClick={() => void send(ended.paths, ended.gallery)}>
            {sendAgainLabel(ended.rest)}
          </button>
        )}
      </>
    ) : (
      <>
        <button type="button" onClick={closeNow}>
          Cancel
        </button>
        <button type="button" data-role="send" disabled={!canSend} onClick={() => void send(paths)}>
          {sendLabel(paths.length)}
        </button>
      </>
    );

  return (
    <>
      <Modal title={title} onClose={requestClose} className="vyn-cloud-send" actions={actions}>
        <div data-send-phase={phase}>
          {phase === "checking" && <p className="vyn-muted">Checking Lumora Cloud…</p>}
          {phase === "signedOut" && SIGNED_OUT_LINES.map((line) => <p key={line}>{line}</p>)}
          {phase === "unreachable" && unreachableLines(unreachable).map((line) => <p key={line}>{line}</p>)}
          {phase === "ended" && ended && (
            <div data-role="summary">
              {ended.lines.map((line) => (
                <p key={line}>{line}</p>
              ))}
              <p className="vyn-muted">{SEND_AGAIN_NOTE}</p>
            </div>
          )}
          {phase === "sending" && ownRun && (
            <progress max={Math.max(1, ownRun.total)} value={ownRun.done} aria-label="Sent so far" />
          )}
          {(phase === "ready" || phase === "sending") && opening && (
            <fieldset className="vyn-cloud-send-body" disabled={phase === "sending"}>
              {accounts.length > 1 && (
                <label className="vyn-cloud-send-row">
                  Account
                  <select
                    data-role="account"
                    value={activeClient.current ?? ""}
                    disabled={creating}
                    onChange={(e) => void switchAccount(e.target.value)}
                  >
                    {accounts.map((a) => (
                      <option key={a.client_id} value={a.client_id}>
                        {a.client_name || a.client_slug || a.client_id}
                      </option>
                    ))}
                  </select>
                </label>
              )}
              {firstClient.current && activeClient.current !== firstClient.current && (
                <p className="vyn-muted">{SWITCHES_BACK}</p>
              )}
              {options && (
                <div role="radiogroup" aria-label="RAW + JPEG handling" className="vyn-cloud-send-row">
                  <span>RAW + JPEG handling</span>
                  {options.map((o) => (
                    <label key={o.choice}>
                      <input
                        type="radio"
                        name="cloud-send-files"
                        value={o.choice}
                        checked={choice === o.choice}
                        onChange={() => setChoice(o.choice)}
                      />
                      Send {o.label} ({fileCount(o.count)})
                    </label>
                  ))}
                </div>
              )}
              <h3>Destination gallery</h3>
              <div className="vyn-cloud-send-tree" data-role="galleries">
                {galleries.length === 0 ? (
                  <p className="vyn-muted">{NO_GALLERIES}</p>
                ) : (
                  <ul className="vyn-cloud-tree">
                    {tree.folders.map((n) => (
                      <FolderBranch
                        key={n.folder.folder_id}
                        node={n}
                        expanded={expanded}
                        current={chosenId}
                        onToggle={(id) =>
                          setExpanded((ex) => {
                            const next = new Set(ex);
                            if (next.has(id)) next.delete(id);
                            else next.add(id);
                            return next;
                          })
                        }
                        onOpen={(g) => setChosenId(g.gallery_id)}
                      />
                    ))}
                    {tree.galleries.map((g) => (
                      <GalleryItem key={g.gallery_id} gallery={g} current={chosenId} onOpen={(x) => setChosenId(x.gallery_id)} />
                    ))}
                  </ul>
                )}
              </div>
              <h3>Or create a new gallery</h3>
              <div className="vyn-cloud-send-row">
                <input
                  type="text"
                  name="new-gallery-title"
                  aria-label="New gallery title"
                  value={typed}
                  onChange={(e) => {
                    setTyped(e.target.value);
                    setCreateNote(null);
                  }}
                />
                <button
                  type="button"
                  data-role="create"
                  disabled={creating || (tokens && resolved === "")}
                  onClick={() => void create()}
                >
                  Create
                </button>
              </div>
              <p className="vyn-muted">{TOKENS_HINT}</p>
              {tokens && resolved !== null && <p data-role="title-preview">{titlePreview(resolved)}</p>}
              {typedSome && (
                <div className="vyn-cloud-send-row">
                  <label>
                    Visibility
                    <select
                      data-role="visibility"
                      value={visibility}
                      onChange={(e) => setVisibility(e.target.value as "private" | "public")}
                    >
                      <option value="private">Private</option>
                      <option value="public">Public</option>
                    </select>
                  </label>
                  <label>
                    Create inside
                    <select
                      data-role="create-inside"
                      value={createIn === undefined ? "" : (createIn ?? TOP)}
                      onChange={(e) => setFolderPick(e.target.value === TOP ? null : e.target.value)}
                    >
                      <option value={TOP} disabled={!allowed(null)}>
                        {allowed(null) ? "Top level" : `Top level — ${NO_CREATE_ACCESS}`}
                      </option>
                      {folderChoices(tree).map(({ folder, depth }) => (
                        <option key={folder.folder_id} value={folder.folder_id} disabled={!allowed(folder.folder_id)}>
                          {folderChoiceLabel(folder, depth, allowed(folder.folder_id))}
                        </option>
                      ))}
                    </select>
                  </label>
                </div>
              )}
              {createNote && (
                <p role="status" data-role="create-note">
                  {createNote}
                </p>
              )}
              <label className="vyn-cloud-send-check">
                <input type="checkbox" checked={tagwise} onChange={(e) => setTagwise(e.target.checked)} />
                Run Tagwise on these photos
              </label>
              <label className="vyn-cloud-send-check">
                <input type="checkbox" checked={applyEdits} onChange={(e) => setApplyEdits(e.target.checked)} />
                Apply crops &amp; edits
              </label>
              {otherRun && <p className="vyn-muted">A Cloud upload is already running.</p>}
            </fieldset>
          )}
        </div>
      </Modal>
      {asking && ownRun && (
        <StopUploadDialog
          run={ownRun}
          onClose={() => setAsking(null)}
          onStop={() => stop(asking === "close")}
        />
      )}
    </>
  );
}
