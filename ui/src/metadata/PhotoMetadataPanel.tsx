// One photo's metadata beside the photo: its IPTC fields to edit and save, its
// people and code tags, and what the folder's templates make of those tags.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState } from "react";
import { invoke } from "../core/bridge";
import { chipText, movedOrder } from "../photos/PhotoTagList";
import { quickTagRow, recordConfirmedSubject, type PhotoIptcTag } from "../photos/tagRoutines";
import { useRosterCodes } from "../rosters/useRosterCodes";
import { errorText } from "../runners/env";
import { useToast } from "../services/toast/ToastProvider";
import { tokensForPhotos } from "../shotmark/matching";
import {
  composeField,
  composeFromTags,
  createPeopleSource,
  loadCaptionTemplates,
  usesCodeToken,
  writeCaptionsFromTags,
  type Composition,
} from "./captionWriter";
import { FIELD_GROUPS, type MetadataField } from "./fieldCatalogue";
import { addQuickCode } from "./quickCode";
import { clearReport, codeToggleCall, dirtyIds, mergeReread, PANEL_FIELDS, saveFields } from "./photoPanel";
import { currentValues, hasToken, photoContext, readTagsFor, type TokenContext } from "./resolve";
import { TokenTextInput } from "./TokenTextInput";
import "./photoPanel.css";

export interface PhotoMetadataHandle {
  isDirty(): boolean;
  // False when the save failed; true when it wrote or there was nothing to write.
  saveNow(): Promise<boolean>;
  focusedFieldId(): string | null;
  refreshTags(): Promise<void>;
  removeTag(tag: PhotoIptcTag): Promise<void>;
  moveTag(id: number, by: -1 | 1): Promise<void>;
  // Answers whether the code is on the photo afterwards.
  toggleCommonCode(code: string): Promise<boolean>;
  // A name confirmed elsewhere (the loupe's prediction): tagged, then captions follow.
  addPerson(subjectId: number): Promise<void>;
}

export interface PhotoMetadataPanelProps {
  filePath: string;
  onPrev?: () => void;
  onNext?: () => void;
  canPrev?: boolean;
  canNext?: boolean;
  regions?: "iptc" | "both";
  focusField?: string | null;
  // Code → its five columns (B to F), beyond the folder roster's own codes.
  commonCodes?: ReadonlyMap<string, readonly string[]>;
  // Lower-cased names the tags manage, for the caption write-through.
  managedNames?: readonly string[];
  subjectNames?: ReadonlyMap<number, string>;
  onTagsChange?: (tags: PhotoIptcTag[]) => void;
  onCodeTokenUse?: (uses: boolean) => void;
  // Files shown for viewing only: their metadata is read, never written.
  readOnly?: boolean;
}

const PEOPLE = new Set(["csv_roster", "tagwise_subject"]);
const OPEN_GROUPS = new Set(["core", "origin"]);
const folderOf = (p: string) => p.slice(0, Math.max(p.lastIndexOf("/"), 0)) || "/";
const domId = (id: string) => `vyn-photo-meta-${id}`;

export const PhotoMetadataPanel = forwardRef<PhotoMetadataHandle, PhotoMetadataPanelProps>(function PhotoMetadataPanel(
  props,
  ref,
) {
  const { filePath } = props;
  const { showToast } = useToast();
  const codes = useRosterCodes({ folder: folderOf(filePath) });
  const [values, setValues] = useState<Record<string, string>>({});
  const [baseline, setBaseline] = useState<Record<string, string>>({});
  const [ctx, setCtx] = useState<TokenContext>({});
  const [tags, setTags] = useState<PhotoIptcTag[]>([]);
  const [templates, setTemplates] = useState<Record<string, string>>({});
  const [composition, setComposition] = useState<Composition | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [ownNames, setOwnNames] = useState<ReadonlyMap<number, string>>(new Map());
  const [rosterRows, setRosterRows] = useState<{ shortcode: string; full_name: string }[]>([]);
  const state = useRef({ values, baseline, ctx, tags });
  state.current = { values, baseline, ctx, tags };
  const lastFocused = useRef<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const live = useRef(filePath);
  live.current = filePath;
  const people = useMemo(() => createPeopleSource(invoke), [filePath]); // eslint-disable-line react-hooks/exhaustive-deps
  const cb = useRef(props);
  cb.current = props;

  const readValues = useCallback(async (path: string) => {
    const { tokens, tags: read } = await tokensForPhotos(invoke, [path], null, readTagsFor());
    const current = currentValues(read.get(path) ?? {});
    return { current, ctx: photoContext(path, current, tokens.get(path) ?? {}) };
  }, []);

  const loadTags = useCallback(
    async (path: string, photoCtx: TokenContext) => {
      const list = await invoke<PhotoIptcTag[]>("photo_iptc_tags_list", { filePath: path }).catch(() => []);
      const rows = Array.isArray(list) ? list : [];
      if (live.current !== path) return rows;
      setTags(rows);
      setComposition(await composeFromTags(rows, (t) => people.person(t), photoCtx));
      // Tagwise chips show the subject's name even when the host gave none.
      const named = new Map<number, string>();
      for (const t of rows)
        if (t.tag_kind === "tagwise_subject" && t.subject_id !== null && !cb.current.subjectNames?.has(t.subject_id)) {
          const name = (await people.person(t))?.person_name;
          if (name) named.set(t.subject_id, name);
        }
      if (live.current === path) setOwnNames(named);
      cb.current.onTagsChange?.(rows);
      return rows;
    },
    [people],
  );

  // Loading: the file's fields, its tags and the templates its folder uses.
  useEffect(() => {
    let on = true;
    setLoaded(false);
    lastFocused.current = null;
    void (async () => {
      let read: Awaited<ReturnType<typeof readValues>>;
      try {
        read = await readValues(filePath);
      } catch (err) {
        if (on) showToast(`Couldn't read the photo's metadata: ${errorText(err)}`, "error");
        read = { current: {}, ctx: photoContext(filePath, {}, {}) };
      }
      if (!on) return;
      setValues(read.current);
      setBaseline(read.current);
      setCtx(read.ctx);
      const source = await loadCaptionTemplates(invoke).catch(() => null);
      const forPhoto = source?.forPhoto(filePath) ?? {};
      if (!on) return;
      setTemplates(forPhoto);
      cb.current.onCodeTokenUse?.(Object.values(forPhoto).some(usesCodeToken));
      await loadTags(filePath, read.ctx);
      if (!on) return;
      setLoaded(true);
      const focus = cb.current.focusField;
      if (focus) {
        const el = document.getElementById(domId(focus));
        if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) el.focus();
      }
    })();
    return () => {
      on = false;
    };
  }, [filePath, readValues, loadTags, showToast]);

  useEffect(() => {
    if (props.regions !== "both" || !codes.activeRosterId) {
      setRosterRows([]);
      return;
    }
    void invoke<{ shortcode: string; full_name: string; is_common_code?: boolean }[]>("roster_rows_list", {
      rosterId: codes.activeRosterId,
    })
      .then((rows) => setRosterRows((rows ?? []).filter((r) => !r.is_common_code)))
      .catch(() => setRosterRows([]));
  }, [props.regions, codes.activeRosterId]);

  // After a tag change the captions follow the tags; the fields re-read keep typed edits.
  const afterTagChange = useCallback(async () => {
    const path = filePath;
    if (cb.current.readOnly) return void (await loadTags(path, state.current.ctx));
    try {
      const answer = await writeCaptionsFromTags(invoke, [path], cb.current.managedNames ?? []);
      if (answer.errors.length > 0) showToast(`Metadata write failed: ${answer.errors[0]}`, "error");
      else if (answer.photosWritten === 0 && Object.keys(templates).length === 0) showToast("Click into a field first", "info");
    } catch (err) {
      showToast(`Metadata write failed: ${errorText(err)}`, "error");
    }
    if (live.current !== path) return;
    try {
      const read = await readValues(path);
      if (live.current !== path) return;
      const merged = mergeReread(state.current.values, state.current.baseline, read.current);
      setValues(merged.values);
      setBaseline(merged.baseline);
      setCtx(read.ctx);
      await loadTags(path, read.ctx);
    } catch {
      await loadTags(path, state.current.ctx);
    }
  }, [filePath, templates, readValues, loadTags, showToast]);

  const saveNow = useCallback(async (): Promise<boolean> => {
    const { values: v, baseline: b, ctx: c } = state.current;
    const fields = saveFields(v, b, c);
    if (fields.length === 0 || cb.current.readOnly) return true;
    try {
      const outcomes = await invoke<{ file_path: string; ok: boolean; error?: string | null }[]>("metadata_apply", {
        filePaths: [filePath],
        fields,
      });
      const bad = (outcomes ?? []).find((o) => !o.ok);
      if (bad) {
        showToast(`Couldn't save the metadata: ${bad.error ?? "unknown error"}`, "error");
        return false;
      }
    } catch (err) {
      showToast(`Couldn't save the metadata: ${errorText(err)}`, "error");
      return false;
    }
    if (live.current === filePath) setBaseline({ ...v });
    state.current.baseline = { ...v };
    return true;
  }, [filePath, showToast]);

  const removeTag = useCallback(
    async (t: PhotoIptcTag) => {
      try {
        if (t.tag_kind === "tagwise_subject" && t.subject_id !== null)
          await invoke("photo_iptc_tags_reject_subject", { filePath, subjectId: t.subject_id });
        else await invoke("photo_iptc_tags_remove", { id: t.id });
      } catch {
        showToast("Couldn't remove tag", "error");
        return;
      }
      await afterTagChange();
    },
    [filePath, afterTagChange, showToast],
  );

  const moveTag = useCallback(
    async (id: number, by: -1 | 1) => {
      const order = movedOrder(state.current.tags.filter((t) => t.tag_kind !== "rejected_subject"), id, by);
      if (!order) return;
      try {
        await invoke("photo_iptc_tags_set_order", { filePath, orderedIds: order });
      } catch {
        showToast("Couldn't save the tag order", "error");
        return;
      }
      await afterTagChange();
    },
    [filePath, afterTagChange, showToast],
  );

  const toggleCommonCode = useCallback(
    async (code: string, known?: readonly string[]): Promise<boolean> => {
      const lower = code.trim().toLowerCase();
      const columns = known ?? cb.current.commonCodes?.get(lower) ?? codes.codeRows.get(lower);
      const call = codeToggleCall(state.current.tags, filePath, lower, columns);
      const adding = call.name !== "photo_iptc_tags_remove";
      try {
        await invoke(call.name, call.args);
      } catch (err) {
        showToast(adding ? `Tag failed: ${errorText(err)}` : "Couldn't remove code", "error");
        return !adding;
      }
      await afterTagChange();
      return adding;
    },
    [filePath, codes.codeRows, afterTagChange, showToast],
  );

  // Throws when the tag cannot be added, so the caller can say so.
  const addPerson = useCallback(
    async (subjectId: number) => {
      if (cb.current.readOnly) throw new Error("this file is shown for viewing only");
      await recordConfirmedSubject(filePath, subjectId);
      await afterTagChange();
    },
    [filePath, afterTagChange],
  );

  const setQualifier = async (t: PhotoIptcTag, text: string) => {
    if (t.id <= 0 || (t.qualifier ?? "") === text.trim()) return;
    try {
      await invoke("photo_iptc_tags_set_qualifier", { id: t.id, qualifier: text.trim() || null });
    } catch {
      showToast("Couldn't save the position", "error");
      return;
    }
    await afterTagChange();
  };

  const quickTag = async (row: { shortcode: string; full_name: string }) => {
    if (!codes.activeRosterId) return;
    try {
      const outcome = await quickTagRow(filePath, {
        rosterId: codes.activeRosterId,
        versionId: codes.activeVersionId,
        shortcode: row.shortcode,
        name: row.full_name || row.shortcode,
      });
      if (outcome.kind === "notice") showToast(outcome.text, outcome.type);
    } catch (err) {
      showToast(`Tag failed: ${errorText(err)}`, "error");
    }
    await afterTagChange();
  };

  const [newCode, setNewCode] = useState({ code: "", phrase: "" });
  const [rosterName, setRosterName] = useState<string | null>(null);
  useEffect(() => {
    if (!codes.activeRosterId) return setRosterName(null);
    void invoke<{ name?: string } | null>("rosters_get", { id: codes.activeRosterId })
      .then((r) => setRosterName(r?.name ?? null))
      .catch(() => setRosterName(null));
  }, [codes.activeRosterId]);
  const addCode = async () => {
    const roster = codes.activeRosterId ? { id: codes.activeRosterId, name: rosterName } : null;
    const taken = (c: string) => codes.lookupMap.has(c) || codes.personMap.has(c) || codes.codeRows.has(c);
    const outcome = await addQuickCode(invoke, roster, newCode.code, newCode.phrase, taken);
    if (!outcome.ok) return showToast(outcome.error, "error");
    showToast(`Added "${outcome.code}" to ${outcome.setName}`, "success");
    setNewCode({ code: "", phrase: "" });
    codes.reload();
    await toggleCommonCode(outcome.code, outcome.columns);
  };

  const clearFields = async () => {
    const empty: Record<string, string> = {};
    for (const f of PANEL_FIELDS) empty[f.id] = "";
    setValues(empty);
    setTags([]);
    let removed: number | Error;
    try {
      removed = Number(await invoke<number>("photo_iptc_tags_purge_for_file", { filePath })) || 0;
    } catch (err) {
      removed = new Error(errorText(err));
    }
    const after = await invoke<PhotoIptcTag[]>("photo_iptc_tags_list", { filePath }).catch(() => []);
    setTags(Array.isArray(after) ? after : []);
    cb.current.onTagsChange?.(Array.isArray(after) ? after : []);
    for (const m of clearReport(removed, Array.isArray(after) ? after : [])) showToast(m.text, m.type);
  };

  useImperativeHandle(
    ref,
    () => ({
      isDirty: () => dirtyIds(state.current.values, state.current.baseline).length > 0,
      saveNow,
      focusedFieldId: () =>
        root.current && document.activeElement && root.current.contains(document.activeElement) ? lastFocused.current : null,
      refreshTags: async () => {
        const read = await readValues(filePath).catch(() => null);
        if (read && live.current === filePath) {
          const merged = mergeReread(state.current.values, state.current.baseline, read.current);
          setValues(merged.values);
          setBaseline(merged.baseline);
          setCtx(read.ctx);
        }
        await loadTags(filePath, read?.ctx ?? state.current.ctx);
      },
      removeTag,
      moveTag,
      toggleCommonCode,
      addPerson,
    }),
    [filePath, saveNow, readValues, loadTags, removeTag, moveTag, toggleCommonCode, addPerson],
  );

  const shownTags = tags.filter((t) => t.tag_kind !== "rejected_subject");
  const chipNames = useMemo(
    () => new Map([...codes.personMap].map(([code, p]) => [code.toLowerCase(), p.person_name])),
    [codes.personMap],
  );
  const subjectNames = useMemo(
    () => new Map([...ownNames, ...(props.subjectNames ?? new Map<number, string>())]),
    [ownNames, props.subjectNames],
  );
  const edited = new Set(dirtyIds(values, baseline));
  const completion = useMemo(
    () => ({
      expandAtCursor: codes.expandAtCursor,
      names: [...codes.personMap.values()].map((p) => p.person_name).filter(Boolean),
    }),
    [codes.expandAtCursor, codes.personMap],
  );

  const field = (f: MetadataField) => {
    const value = values[f.id] ?? "";
    const template = templates[f.id];
    const preview = template && hasToken(template) && composition ? composeField(f.id, template, composition) : null;
    const onValue = (v: string) => setValues((prev) => ({ ...prev, [f.id]: v }));
    const onFocus = () => (lastFocused.current = f.id);
    return (
      <div key={f.id} className="vyn-photo-meta-field" data-field={f.id} data-edited={edited.has(f.id) || undefined}>
        <label htmlFor={domId(f.id)} title={f.help}>
          {f.label}
        </label>
        {f.kind === "enum" ? (
          <select
            id={domId(f.id)}
            value={value}
            disabled={props.readOnly}
            onFocus={onFocus}
            onChange={(e) => onValue(e.target.value)}
          >
            {(f.options ?? []).some((o) => o.value === value) ? null : <option value={value}>{value}</option>}
            {(f.options ?? []).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        ) : (
          <TokenTextInput
            id={domId(f.id)}
            ariaLabel={f.label}
            value={value}
            onChange={onValue}
            readOnly={props.readOnly}
            multiline={f.kind === "textarea"}
            rows={f.rows}
            list={f.list}
            completion={completion}
            onFocus={onFocus}
          />
        )}
        {preview !== null && (
          <div className="vyn-muted vyn-small" data-role="template-preview" title={`Template: ${template}`}>
            From tags: {preview || "—"}
          </div>
        )}
      </div>
    );
  };

  const chips = (title: string, list: PhotoIptcTag[]) =>
    list.length > 0 && (
      <section className="photo-tags-group" aria-label={title}>
        <h5>{title}</h5>
        {list.map((t, i) => {
          const chip = chipText(t, chipNames, subjectNames);
          return (
            <span key={t.id ?? i} className="photo-tag-chip" title={chip.title} data-tag-id={t.id}>
              {chip.label}
              {PEOPLE.has(t.tag_kind) && !props.readOnly && (
                <input
                  type="text"
                  className="photo-tag-position"
                  aria-label={`Position of ${chip.label}`}
                  defaultValue={t.qualifier ?? ""}
                  placeholder="Position"
                  onBlur={(e) => void setQualifier(t, e.target.value)}
                />
              )}
              {!props.readOnly && (
                <>
                  <button type="button" title="Move up" onClick={() => void moveTag(t.id, -1)}>
                    ↑
                  </button>
                  <button type="button" title="Move down" onClick={() => void moveTag(t.id, 1)}>
                    ↓
                  </button>
                  <button type="button" title="Remove" aria-label={`Remove ${chip.label}`} onClick={() => void removeTag(t)}>
                    ×
                  </button>
                </>
              )}
            </span>
          );
        })}
      </section>
    );

  return (
    <div ref={root} className="vyn-photo-meta" data-panel="photo-metadata" data-loaded={loaded || undefined}>
      <div className="vyn-row vyn-photo-meta-bar">
        {props.onPrev && (
          <button type="button" disabled={!props.canPrev} onClick={props.onPrev} title="Previous photo">
            ←
          </button>
        )}
        {props.onNext && (
          <button type="button" disabled={!props.canNext} onClick={props.onNext} title="Next photo">
            →
          </button>
        )}
        <span className="vyn-spacer" />
        {props.readOnly ? (
          <span className="vyn-muted vyn-small">View only — Lumora never writes into this file</span>
        ) : (
          <>
            <button type="button" onClick={() => void clearFields()}>
              Clear fields
            </button>
            <button type="button" className="vyn-primary" disabled={edited.size === 0} onClick={() => void saveNow()}>
              Save
            </button>
          </>
        )}
      </div>
      <div className="photo-tags">
        {chips(
          "People",
          shownTags.filter((t) => PEOPLE.has(t.tag_kind)),
        )}
        {chips(
          "Codes",
          shownTags.filter((t) => t.tag_kind === "common_code"),
        )}
      </div>
      {!props.readOnly && (
      <details className="vyn-photo-meta-quickcode">
        <summary>New quick code</summary>
        <div className="vyn-row">
          <input
            type="text"
            aria-label="Code"
            placeholder="Code, e.g. hnd"
            value={newCode.code}
            onChange={(e) => setNewCode({ ...newCode, code: e.target.value })}
          />
          <input
            type="text"
            aria-label="Phrase"
            placeholder="The phrase the code writes"
            value={newCode.phrase}
            onChange={(e) => setNewCode({ ...newCode, phrase: e.target.value })}
          />
          <button type="button" onClick={() => void addCode()}>
            Add code
          </button>
        </div>
      </details>
      )}
      {props.regions === "both" && !props.readOnly && (
        <section className="vyn-photo-meta-roster" aria-label="IPTC roster">
          <h5>IPTC roster</h5>
          {rosterRows.length === 0 ? (
            <p className="vyn-muted vyn-small">No roster is bound to this folder.</p>
          ) : (
            rosterRows.map((r) => (
              <button type="button" key={r.shortcode} className="vyn-chip" onClick={() => void quickTag(r)}>
                {r.full_name || r.shortcode}
              </button>
            ))
          )}
        </section>
      )}
      {FIELD_GROUPS.map((g) => {
        const list = PANEL_FIELDS.filter((f) => f.group === g.id);
        if (list.length === 0) return null;
        return (
          <details key={g.id} open={OPEN_GROUPS.has(g.id)} className="vyn-photo-meta-group">
            <summary>{g.heading}</summary>
            {list.map(field)}
          </details>
        );
      })}
    </div>
  );
});
