// The photo panel's tags: people (roster rows, Tagwise subjects) and codes,
// with remove, reorder and a person's position.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../core/bridge";
import { useToast } from "../services/toast/ToastProvider";
import type { PhotoIptcTag } from "./tagRoutines";

interface RosterRow {
  shortcode: string;
  full_name: string;
}

const PEOPLE = new Set(["csv_roster", "tagwise_subject"]);

export function chipText(
  t: PhotoIptcTag,
  names: ReadonlyMap<string, string>,
  subjects: ReadonlyMap<number, string>,
): { label: string; title: string } {
  if (t.tag_kind === "csv_roster") {
    const code = t.roster_code ?? "";
    const name = names.get(code.toLowerCase());
    const title = name
      ? `${code} — ${name}`
      : `${code} — not in the bound roster, so nothing resolves from it`;
    return {
      label: name ?? code,
      title: title + (t.hide_number ? "\nTagged without the jersey number" : ""),
    };
  }
  if (t.tag_kind === "tagwise_subject") {
    const name = t.subject_id !== null ? subjects.get(t.subject_id) : undefined;
    return name
      ? { label: name, title: `${name} — tagged through Tagwise` }
      : {
          label: `Subject #${t.subject_id}`,
          title: `Subject #${t.subject_id} — tagged through Tagwise; this subject no longer resolves to a name`,
        };
  }
  const code = t.roster_code ?? "";
  let phrase = "";
  try {
    const cols: unknown = t.frozen_json ? JSON.parse(t.frozen_json) : null;
    // The frozen columns are B to F; B is the phrase.
    if (Array.isArray(cols) && typeof cols[0] === "string") phrase = cols[0];
  } catch {
    phrase = "";
  }
  return {
    label: code,
    title: phrase ? `${code} — ${phrase}` : `${code} — no phrase for this code in the assigned sets`,
  };
}

// Swaps a tag with its neighbour inside its group; the saved ids of people
// then codes are the new order.
export function movedOrder(tags: readonly PhotoIptcTag[], id: number, by: -1 | 1): number[] | null {
  const people = tags.filter((t) => PEOPLE.has(t.tag_kind));
  const codes = tags.filter((t) => t.tag_kind === "common_code");
  for (const group of [people, codes]) {
    const at = group.findIndex((t) => t.id === id);
    if (at < 0) continue;
    const to = at + by;
    if (to < 0 || to >= group.length) return null;
    [group[at], group[to]] = [group[to], group[at]];
    return [...people, ...codes].map((t) => t.id).filter((i) => i > 0);
  }
  return null;
}

export function PhotoTagList({
  filePath,
  folder,
  subjectNames = new Map(),
}: {
  filePath: string;
  folder: string;
  subjectNames?: ReadonlyMap<number, string>;
}) {
  const { showToast } = useToast();
  const [tags, setTags] = useState<PhotoIptcTag[]>([]);
  const [names, setNames] = useState<Map<string, string>>(new Map());

  const load = useCallback(async () => {
    const list = await invoke<PhotoIptcTag[]>("photo_iptc_tags_list", { filePath }).catch(() => []);
    setTags((Array.isArray(list) ? list : []).filter((t) => t.tag_kind !== "rejected_subject"));
  }, [filePath]);

  useEffect(() => {
    void load();
    void invoke<{ roster_id: number | null }>("roster_effective_for_folder", { folderPath: folder })
      .then(async (eff) => {
        if (!eff?.roster_id) return;
        const rows = await invoke<RosterRow[]>("roster_rows_list", { rosterId: eff.roster_id });
        setNames(new Map((rows ?? []).map((r) => [r.shortcode.toLowerCase(), r.full_name])));
      })
      .catch(() => {});
  }, [load, folder]);

  const remove = async (t: PhotoIptcTag) => {
    try {
      if (t.tag_kind === "tagwise_subject" && t.subject_id !== null)
        await invoke("photo_iptc_tags_reject_subject", { filePath, subjectId: t.subject_id });
      else await invoke("photo_iptc_tags_remove", { id: t.id });
    } catch {
      showToast("Couldn't remove tag", "error");
    }
    await load();
  };

  const move = async (t: PhotoIptcTag, by: -1 | 1) => {
    const order = movedOrder(tags, t.id, by);
    if (!order) return;
    try {
      await invoke("photo_iptc_tags_set_order", { filePath, orderedIds: order });
    } catch {
      showToast("Couldn't save the tag order", "error");
    }
    await load();
  };

  const position = async (t: PhotoIptcTag, qualifier: string) => {
    if (t.id <= 0) return;
    try {
      await invoke("photo_iptc_tags_set_qualifier", { id: t.id, qualifier: qualifier.trim() || null });
    } catch {
      showToast("Couldn't save the position", "error");
    }
  };

  const group = (title: string, list: PhotoIptcTag[]) =>
    list.length > 0 && (
      <section className="photo-tags-group" aria-label={title}>
        <h5>{title}</h5>
        {list.map((t) => {
          const chip = chipText(t, names, subjectNames);
          return (
            <span key={t.id} className="photo-tag-chip" title={chip.title} data-tag-id={t.id}>
              {chip.label}
              {PEOPLE.has(t.tag_kind) && (
                <input
                  type="text"
                  className="photo-tag-position"
                  defaultValue={t.qualifier ?? ""}
                  placeholder="Position"
                  onBlur={(e) => void position(t, e.target.value)}
                />
              )}
              <button type="button" title="Move up" onClick={() => void move(t, -1)}>
                ↑
              </button>
              <button type="button" title="Move down" onClick={() => void move(t, 1)}>
                ↓
              </button>
              <button type="button" title="Remove" onClick={() => void remove(t)}>
                ×
              </button>
            </span>
          );
        })}
      </section>
    );

  return (
    <div className="photo-tags">
      {group(
        "People",
        tags.filter((t) => PEOPLE.has(t.tag_kind)),
      )}
      {group(
        "Codes",
        tags.filter((t) => t.tag_kind === "common_code"),
      )}
    </div>
  );
}
