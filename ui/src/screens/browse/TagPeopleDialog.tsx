// "Tag people" over several photos: roster people to add, existing tags to
// remove, then the caption writer over the touched photos.
import { useEffect, useMemo, useState } from "react";
import { invoke } from "../../core/bridge";
import { fileNameOf, folderOf } from "../../photos/scannedFile";
import type { PhotoIptcTag } from "../../photos/tagRoutines";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { browseHooks } from "./browseHooks";

interface RosterRow {
  id: number;
  shortcode: string;
  full_name: string;
  jersey: string | null;
}

export function tagFooter(adding: number, removing: number): string {
  if (adding === 0 && removing === 0) return "Pick people on the right";
  const parts: string[] = [];
  if (adding > 0) parts.push(`${adding} ${adding === 1 ? "tag" : "tags"} to add`);
  if (removing > 0) parts.push(`${removing} to remove`);
  return parts.join(" · ");
}

export function taggedNotice(n: number, written: number, skipped: number): string {
  const photos = `${n} ${n === 1 ? "photo" : "photos"}`;
  return skipped > 0
    ? `Tagged ${photos} · ${written} written, ${skipped} skipped`
    : `Tagged ${photos} · ${written} written`;
}

export function TagPeopleDialog({ paths, onClose }: { paths: string[]; onClose: () => void }) {
  const { showToast } = useToast();
  const [rows, setRows] = useState<RosterRow[]>([]);
  const [roster, setRoster] = useState<{ id: number; version: number | null } | null>(null);
  const [tags, setTags] = useState<PhotoIptcTag[]>([]);
  const [add, setAdd] = useState<Set<number>>(new Set());
  const [remove, setRemove] = useState<Set<number>>(new Set());
  const [busy, setBusy] = useState(false);
  const n = paths.length;

  useEffect(() => {
    const folder = paths[0] ? folderOf(paths[0]) : "";
    void invoke<{ roster_id: number | null; version_id: number | null }>("roster_effective_for_folder", {
      folderPath: folder,
    })
      .then(async (eff) => {
        if (!eff?.roster_id) return;
        setRoster({ id: eff.roster_id, version: eff.version_id ?? null });
        const list = await invoke<RosterRow[]>("roster_rows_list", { rosterId: eff.roster_id });
        setRows(Array.isArray(list) ? list : []);
      })
      .catch(() => {});
    void Promise.all(
      paths.map((p) => invoke<PhotoIptcTag[]>("photo_iptc_tags_list", { filePath: p }).catch(() => [])),
    ).then((all) => setTags(all.flat().filter((t) => t.tag_kind !== "rejected_subject")));
  }, [paths]);

  const existing = useMemo(() => {
    const byLabel = new Map<string, number[]>();
    for (const t of tags) {
      const label = t.roster_code ?? (t.subject_id !== null ? `Subject #${t.subject_id}` : t.tag_kind);
      byLabel.set(label, [...(byLabel.get(label) ?? []), t.id]);
    }
    return [...byLabel.entries()];
  }, [tags]);

  const apply = async () => {
    setBusy(true);
    try {
      for (const id of remove) await invoke("photo_iptc_tags_remove", { id });
      for (const p of paths)
        for (const rowId of add) {
          const row = rows.find((r) => r.id === rowId);
          if (!row || !roster) continue;
          await invoke("photo_iptc_tags_add_csv_row", {
            filePath: p,
            rosterId: roster.id,
            rosterCode: row.shortcode,
            source: "user",
            rosterVersionId: roster.version,
          });
        }
      const writer = browseHooks().writeCaptions;
      const result = writer ? await writer(paths, []) : { written: 0, skipped: 0 };
      showToast(taggedNotice(n, result.written, result.skipped), "success");
      onClose();
    } catch (e) {
      showToast(`Tagging failed: ${String(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const removing = [...remove].length;
  return (
    <Modal
      title="Tag people"
      onClose={onClose}
      actions={
        <>
          <span className="vyn-muted" data-role="tag-footer">
            {tagFooter(add.size, removing)}
          </span>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" disabled={busy || (add.size === 0 && removing === 0)} onClick={() => void apply()}>
            Apply to {n}
          </button>
        </>
      }
    >
      <p>{`${n} ${n === 1 ? "photo" : "photos"} selected`}</p>
      <div className="tag-people-columns">
        <section>
          <h4>On these photos</h4>
          {existing.map(([label, ids]) => (
            <label key={label}>
              <input
                type="checkbox"
                checked={ids.every((i) => remove.has(i))}
                onChange={(e) =>
                  setRemove((prev) => {
                    const next = new Set(prev);
                    for (const i of ids) if (e.target.checked) next.add(i);
                    else next.delete(i);
                    return next;
                  })
                }
              />
              {label}
            </label>
          ))}
        </section>
        <section>
          <h4>People</h4>
          {rows.length === 0 && <p className="vyn-muted">Bind a roster to this folder first</p>}
          {rows.map((r) => (
            <label key={r.id}>
              <input
                type="checkbox"
                checked={add.has(r.id)}
                onChange={(e) =>
                  setAdd((prev) => {
                    const next = new Set(prev);
                    if (e.target.checked) next.add(r.id);
                    else next.delete(r.id);
                    return next;
                  })
                }
              />
              {r.shortcode} — {r.full_name}
            </label>
          ))}
        </section>
      </div>
      <p className="vyn-muted">{paths.slice(0, 3).map(fileNameOf).join(", ")}</p>
    </Modal>
  );
}
