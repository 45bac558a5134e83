// The Custom codes tab of /rosters: every code set with its export, sharing
// and delete, and the editor that creates or changes one.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../../../core/invoke";
import { saveDialog } from "../../../core/nativeDialogs";
import { codeSetFileStem, exportCodeSet, localDate } from "../../../rosters/codeSetEditor";
import { sharingState, type Registry } from "../../../rosters/teamSharing";
import { teamSharing } from "../../../rosters/teamSharingService";
import { useToast } from "../../../services/toast/ToastProvider";
import { errorText, plural } from "../common";
import { CodeSetEditor, type CodeSetRecord } from "./CodeSetEditor";

type Sort = "name" | "rows" | "recent";
const byName = new Intl.Collator(undefined, { sensitivity: "base" });

export function sortCodeSets(sets: CodeSetRecord[], sort: Sort): CodeSetRecord[] {
  const list = [...sets];
  if (sort === "name") return list.sort((a, b) => byName.compare(a.name, b.name));
  if (sort === "rows") return list.sort((a, b) => (b.row_count ?? 0) - (a.row_count ?? 0) || byName.compare(a.name, b.name));
  return list.sort((a, b) => ((b.updated_at ?? "") > (a.updated_at ?? "") ? 1 : (b.updated_at ?? "") < (a.updated_at ?? "") ? -1 : 0));
}

export function filterCodeSets(sets: CodeSetRecord[], filter: string): CodeSetRecord[] {
  const f = filter.trim().toLowerCase();
  return f ? sets.filter((s) => s.name.toLowerCase().includes(f) || (s.description ?? "").toLowerCase().includes(f)) : sets;
}

const SOURCE_BADGES: Record<string, string> = { local: "Local", import: "Import", linecast_standard: "Standard" };

export function CustomCodesTab() {
  const { showToast } = useToast();
  const [sets, setSets] = useState<CodeSetRecord[] | null>(null);
  const [registry, setRegistry] = useState<Registry>({});
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<Sort>("name");
  const [editing, setEditing] = useState<CodeSetRecord | "new" | null>(null);
  const [busy, setBusy] = useState<number | null>(null);
  const [confirming, setConfirming] = useState<number | null>(null);

  const load = useCallback(async () => {
    try {
      setSets(await invoke<CodeSetRecord[]>("code_sets_list"));
    } catch (err) {
      setSets((s) => s ?? []);
      showToast(`Code sets load failed: ${errorText(err)}`, "error");
    }
    try {
      setRegistry(await teamSharing.registry());
    } catch {
      setRegistry({});
    }
  }, [showToast]);

  useEffect(() => {
    void load();
  }, [load]);

  const run = async (id: number, work: () => Promise<void>) => {
    setBusy(id);
    try {
      await work();
    } finally {
      setBusy(null);
    }
  };

  const exportSet = (s: CodeSetRecord) =>
    run(s.id, async () => {
      try {
        const path = await saveDialog({
          title: "Export code set",
          defaultPath: `${codeSetFileStem(s.name)}-${localDate(new Date())}.tsv`,
          filters: [
            { name: "TSV", extensions: ["tsv"] },
            { name: "Tab-delimited text", extensions: ["txt"] },
            { name: "Excel workbook", extensions: ["xlsx"] },
          ],
        });
        if (!path) return;
        const n = await exportCodeSet(invoke, s, path);
        showToast(`Exported ${plural(n, "code")}`, "success");
      } catch (err) {
        showToast(`Export failed: ${errorText(err)}`, "error");
      }
    });

  const share = (s: CodeSetRecord) =>
    run(s.id, async () => {
      try {
        const answer = await teamSharing.publishCodeSet(s.id);
        showToast(answer.version === 1 ? `${s.name} shared with the team.` : `${s.name}: team copy updated (v${answer.version}).`, "success");
        setRegistry(await teamSharing.registry());
      } catch (err) {
        showToast(`Share failed: ${errorText(err)}`, "error");
      }
    });

  const remove = (s: CodeSetRecord) => {
    if (confirming !== s.id) {
      setConfirming(s.id);
      return;
    }
    setConfirming(null);
    void run(s.id, async () => {
      try {
        await invoke("code_sets_delete", { id: s.id });
        showToast(`${s.name} deleted`, "success");
        await load();
      } catch (err) {
        showToast(`Delete failed: ${errorText(err)}`, "error");
      }
    });
  };

  const shown = sortCodeSets(filterCodeSets(sets ?? [], filter), sort);

  return (
    <section className="roster-list" data-tab-content="custom-codes">
      <header className="roster-tab-head">
        <div>
          <h2>Custom codes</h2>
          <p className="vyn-muted">
            Named code sets with 2–6 columns. Column A is the code (the lookup key); columns B–F carry the values substituted into
            captions. Templates subscribe to whole sets in the Code assignments tab.
          </p>
        </div>
        <button type="button" className="vyn-primary" onClick={() => setEditing("new")}>
          + New Code Set
        </button>
      </header>
      <div className="roster-actions">
        <input value={filter} placeholder="Filter by name or description" onChange={(e) => setFilter(e.target.value)} />
        {(["name", "rows", "recent"] as Sort[]).map((k) => (
          <button key={k} type="button" aria-pressed={sort === k} onClick={() => setSort(k)}>
            {k === "name" ? "Name" : k === "rows" ? "Rows" : "Recent"}
          </button>
        ))}
      </div>
      {sets === null ? (
        <p className="vyn-muted">Loading…</p>
      ) : sets.length === 0 ? (
        <>
          <p>No code sets yet.</p>
          <p className="vyn-muted">
            Click "+ New Code Set" to create one. Pick the number of value columns you need (2–6), then add rows of code + values.
          </p>
        </>
      ) : shown.length === 0 ? (
        <p className="vyn-muted">No matches for "{filter}".</p>
      ) : (
        <ul className="roster-lines">
          {shown.map((s) => {
            const shared = sharingState(registry, "code_set", s.id);
            const mine = busy === s.id;
            const rows = s.row_count ?? 0;
            return (
              <li key={s.id} data-code-set-id={s.id}>
                <div>
                  <button type="button" className="vyn-link roster-name" onClick={() => !shared?.locked && setEditing(s)}>
                    {s.name}
                  </button>{" "}
                  <span className="roster-badge">{SOURCE_BADGES[s.source ?? ""] ?? s.source ?? ""}</span>
                  {shared && (
                    <span
                      className="roster-badge"
                      title={shared.locked ? "Shared by your team and locked — read-only here" : "Shared with your team"}
                    >
                      {shared.locked ? "Team · locked" : "Team"}
                    </span>
                  )}
                  <div className="vyn-muted">
                    {plural(s.column_count, "column")} · {plural(rows, "row")}
                    {s.description ? ` · ${s.description}` : ""}
                  </div>
                </div>
                <div className="roster-line-actions">
                  <button
                    type="button"
                    disabled={mine || shared?.locked === true}
                    title={shared?.locked ? "Locked by your team" : undefined}
                    onClick={() => {
                      setConfirming(null);
                      setEditing(s);
                    }}
                  >
                    Edit
                  </button>
                  <button
                    type="button"
                    disabled={mine}
                    title="Export this set as .tsv, .txt or .xlsx"
                    onClick={() => {
                      setConfirming(null);
                      void exportSet(s);
                    }}
                  >
                    Export
                  </button>
                  <button
                    type="button"
                    disabled={mine}
                    title="Send this set to every machine on your team"
                    onClick={() => {
                      setConfirming(null);
                      void share(s);
                    }}
                  >
                    Share
                  </button>
                  <button
                    type="button"
                    disabled={mine || shared?.locked === true}
                    title={confirming === s.id ? `Click again to delete "${s.name}" and its ${plural(rows, "row")}` : undefined}
                    onClick={() => remove(s)}
                  >
                    {confirming === s.id ? "Confirm delete" : "Delete"}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {editing && <CodeSetEditor set={editing === "new" ? null : editing} onClose={() => setEditing(null)} onSaved={() => void load()} />}
    </section>
  );
}
