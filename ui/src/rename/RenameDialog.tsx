// The pattern rename dialog: every selected photo renamed in place from a
// naming pattern with a running number, patterns kept as named profiles.
import { useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../core/invoke";
import type { ScannedFile } from "../photos/scannedFile";
import { hasToken, type PersonsSettings } from "../naming/pattern";
import {
  loadPersonsSettings,
  photosToRead,
  readTokenMetadata,
  type MetaByPath,
} from "../naming/tokenMetadata";
import { errorText, pairFinalPaths, type TransferResult } from "../naming/renameResult";
import { TokenPanel, insertIntoField } from "../naming/TokenPanel";
import { Modal } from "../services/modal/Modal";
import { useToast } from "../services/toast/ToastProvider";
import {
  ACTIVE_PROFILE_KEY,
  DEFAULT_NAME,
  DEFAULT_PROFILE,
  clampDigits,
  clampStart,
  loadProfiles,
  renameGroups,
  renameNotice,
  saveProfiles,
  sequenceAdvance,
  targetNames,
  type Profiles,
  type RatingOf,
  type RenameProfile,
} from "./renameModel";
import { ManageProfilesDialog, SaveProfileAsDialog } from "./profileDialogs";

export function RenameDialog(props: {
  photos: readonly ScannedFile[];
  ratings?: ReadonlyMap<string, RatingOf>;
  onClose: () => void;
  onDone: (renamed: Map<string, string>) => void;
}) {
  const { photos } = props;
  const { showToast } = useToast();
  const [profiles, setProfiles] = useState<Profiles>({
    [DEFAULT_NAME]: { ...DEFAULT_PROFILE },
  });
  const [active, setActive] = useState(DEFAULT_NAME);
  const [edit, setEdit] = useState<RenameProfile>({ ...DEFAULT_PROFILE });
  const [changed, setChanged] = useState(false);
  const [persons, setPersons] = useState<PersonsSettings | undefined>();
  const [meta, setMeta] = useState<MetaByPath>(new Map());
  const [reading, setReading] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [sub, setSub] = useState<"saveAs" | "manage" | null>(null);
  const patternRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    void loadProfiles(invoke).then(({ profiles, active }) => {
      if (!live) return;
      setProfiles(profiles);
      setActive(active);
      setEdit({ ...profiles[active] });
    });
    void loadPersonsSettings(invoke).then((s) => live && setPersons(s));
    return () => {
      live = false;
    };
  }, []);

  const representatives = useMemo(
    () => renameGroups(photos).map((g) => g.representative),
    [photos],
  );
  // The read depends only on which photos need values, not on the rest of the
  // pattern, so plain edits do not start it again.
  const toRead = useMemo(
    () => photosToRead(edit.pattern, representatives),
    [edit.pattern, representatives],
  );
  const readKey = toRead.map((p) => p.file_path).join("\u0000");
  useEffect(() => {
    if (toRead.length === 0 || persons === undefined) {
      setReading(false);
      return;
    }
    const ticket = { abandoned: false };
    setReading(true);
    void readTokenMetadata(invoke, toRead, ticket, (values) =>
      setMeta(new Map(values)),
    ).then(() => {
      if (!ticket.abandoned) setReading(false);
    });
    return () => {
      ticket.abandoned = true;
    };
    // toRead is keyed by readKey.
  }, [readKey, persons]);

  const names = useMemo(
    () =>
      targetNames({ photos, profile: edit, ratings: props.ratings, meta, persons }),
    [photos, edit, props.ratings, meta, persons],
  );

  const tokenless = !hasToken(edit.pattern);
  const canRename = photos.length > 0 && !tokenless && !reading && !renaming;

  const storeProfiles = async (next: Profiles) => {
    setProfiles(next);
    try {
      await saveProfiles(invoke, next);
      return true;
    } catch (err) {
      showToast(`Couldn't save profiles: ${errorText(err)}`, "error");
      return false;
    }
  };

  const change = (patch: Partial<RenameProfile>) => {
    setEdit((e) => ({ ...e, ...patch }));
    setChanged(true);
  };

  const run = async () => {
    if (!canRename) return;
    setRenaming(true);
    try {
      const paths = photos.map((p) => p.file_path);
      const result = await invoke<TransferResult>("files_rename_batch", {
        paths,
        targetNames: names,
      });
      const notice = renameNotice(result);
      showToast(notice.message, notice.type);
      if (edit.seqCrossBatch && result.succeeded > 0) {
        const next = {
          ...edit,
          seqStart: edit.seqStart + sequenceAdvance(paths, names, result),
        };
        setEdit(next);
        setChanged(false);
        await storeProfiles({ ...profiles, [active]: next });
      }
      props.onDone(pairFinalPaths(paths, result));
      props.onClose();
    } catch (err) {
      showToast(`Rename failed: ${errorText(err)}`, "error");
    } finally {
      setRenaming(false);
    }
  };

  const choose = (name: string) => {
    const p = profiles[name];
    if (!p) return;
    setActive(name);
    setEdit({ ...p });
    setChanged(false);
    void invoke("settings_set", { key: ACTIVE_PROFILE_KEY, value: name }).catch(
      () => {},
    );
  };

  const save = async () => {
    setChanged(false);
    if (await storeProfiles({ ...profiles, [active]: edit }))
      showToast(`Saved profile "${active}"`, "success");
  };

  const preview = photos.slice(0, 3);
  const count = photos.length;

  return (
    <Modal
      title={`Rename ${count} ${count === 1 ? "photo" : "photos"}`}
      className="vyn-rename-dialog"
      onClose={props.onClose}
      dirty={changed}
      onSave={canRename ? run : undefined}
      onEnter={() => void run()}
      actions={
        <>
          <button type="button" onClick={props.onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="vyn-primary"
            disabled={!canRename}
            title={reading ? "Reading IPTC / camera values for the name tokens…" : undefined}
            onClick={() => void run()}
          >
            {reading ? "Reading metadata…" : `Rename ${count}`}
          </button>
        </>
      }
    >
      <div className="naming-layout">
        <div className="naming-form">
          <div className="vyn-row">
            <label>
              Profile{" "}
              <select value={active} onChange={(e) => choose(e.target.value)}>
                {Object.keys(profiles).map((n) => (
                  <option key={n} value={n}>
                    {n}
                    {changed && n === active ? " •" : ""}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" disabled={!changed} onClick={() => void save()}>
              Save
            </button>
            <button type="button" onClick={() => setSub("saveAs")}>
              Save As…
            </button>
            <button type="button" onClick={() => setSub("manage")}>
              Manage…
            </button>
            {changed && <span className="vyn-muted">Unsaved changes</span>}
          </div>
          <label>
            Rename pattern
            <input
              ref={patternRef}
              value={edit.pattern}
              placeholder="{date}_{name}_{seq}"
              onChange={(e) => change({ pattern: e.target.value })}
            />
          </label>
          <div className="vyn-row">
            <label>
              Seq digits
              <input
                type="number"
                min={1}
                max={6}
                value={edit.seqDigits}
                onChange={(e) => change({ seqDigits: clampDigits(Number(e.target.value)) })}
              />
            </label>
            <label>
              Start at
              <input
                type="number"
                min={0}
                value={edit.seqStart}
                onChange={(e) => change({ seqStart: clampStart(Number(e.target.value)) })}
              />
            </label>
            <label>
              <input
                type="checkbox"
                checked={edit.seqCrossBatch}
                onChange={(e) => change({ seqCrossBatch: e.target.checked })}
              />
              Continue across renames
            </label>
          </div>
          <p className="vyn-muted">
            {"{seq} uses the digits above; {seq:N} overrides per-token. Files are renamed in place — no folder change."}
          </p>
          {tokenless && (
            <p className="naming-danger" role="alert">
              {"Pattern needs at least one token (e.g. {seq}) or every file would get the same name."}
            </p>
          )}
          <section aria-label="Preview">
            {count === 0 ? (
              <p className="vyn-muted">No photos selected</p>
            ) : (
              <>
                <h4>
                  Preview
                  {count > 3 ? ` (first 3 of ${count})` : ""}
                </h4>
                <ul className="naming-preview">
                  {preview.map((p, i) => (
                    <li key={p.file_path}>
                      {p.file_name} → {names[i]}
                    </li>
                  ))}
                </ul>
              </>
            )}
          </section>
        </div>
        <TokenPanel
          onInsert={(text) =>
            insertIntoField(patternRef.current, edit.pattern, text, (v) =>
              change({ pattern: v }),
            )
          }
        />
      </div>
      {sub === "saveAs" && (
        <SaveProfileAsDialog
          profiles={profiles}
          active={active}
          onClose={() => setSub(null)}
          onSave={async (name) => {
            setActive(name);
            setChanged(false);
            if (await storeProfiles({ ...profiles, [name]: { ...edit } }))
              showToast(`Saved profile "${name}"`, "success");
            void invoke("settings_set", { key: ACTIVE_PROFILE_KEY, value: name }).catch(
              () => {},
            );
            setSub(null);
          }}
        />
      )}
      {sub === "manage" && (
        <ManageProfilesDialog
          profiles={profiles}
          active={active}
          onClose={() => setSub(null)}
          onChange={(next, nextActive, activeDeleted) => {
            void storeProfiles(next);
            if (nextActive !== active) {
              setActive(nextActive);
              if (activeDeleted) {
                setEdit({ ...next[nextActive] });
                setChanged(false);
              }
              void invoke("settings_set", {
                key: ACTIVE_PROFILE_KEY,
                value: nextActive,
              }).catch(() => {});
            }
          }}
        />
      )}
    </Modal>
  );
}
