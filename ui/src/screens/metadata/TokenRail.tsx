// The editor's right rail: tokens (with token sets and favourites) and the
// attached roster's shortcodes.
import { useEffect, useMemo, useState } from "react";
import { copyText } from "../../core/clipboard";
import { invoke } from "../../core/invoke";
import { onWindowEvent } from "../../core/windowBus";
import type { RosterCodes } from "../../rosters/useRosterCodes";
import { useToast } from "../../services/toast/ToastProvider";
import { PALETTE_SECTIONS, TOKEN_PALETTE, type PaletteToken } from "../../templates/tokenCatalog";
import type { TokenSet } from "../../metadata/templates";
import { TokenSetsDialog } from "../../metadata/TokenSetsDialog";
import {
  loadFavorites,
  loadTokenSets,
  saveFavorites,
  saveTokenSets,
  setTooltip,
  toggleFavorite,
  TOKEN_FAVORITES_CHANGED,
  TOKEN_SETS_CHANGED,
} from "../../metadata/tokenSets";

interface CoreToken {
  name: string;
  label: string;
}

// The core's catalogue in palette order, with the palette's flags; names the palette lacks are left out.
export function railTokens(core: CoreToken[]): PaletteToken[] {
  const known = new Set(core.map((t) => t.name));
  return TOKEN_PALETTE.filter((t) => known.has(t.name) && !t.hidden);
}

export interface TokenRailProps {
  // Inserts at the caret of the last focused field; false when there is none.
  insert: (text: string) => boolean;
  codes: RosterCodes;
  rosters: { id: number; name: string }[];
  attachedRoster: number | null;
  onAttachRoster: (id: number | null) => void;
}

function TokensTab({ insert }: { insert: TokenRailProps["insert"] }) {
  const { showToast } = useToast();
  const [tokens, setTokens] = useState<PaletteToken[] | null>(null);
  const [search, setSearch] = useState("");
  const [sets, setSets] = useState<TokenSet[]>([]);
  const [favorites, setFavorites] = useState<string[]>([]);
  const [managing, setManaging] = useState(false);

  useEffect(() => {
    let live = true;
    invoke<CoreToken[]>("templates_token_catalog")
      .then((list) => live && setTokens(railTokens(list ?? [])))
      .catch(() => live && setTokens(railTokens(TOKEN_PALETTE)));
    void loadTokenSets(invoke).then((s) => live && setSets(s));
    void loadFavorites(invoke).then((f) => live && setFavorites(f));
    const offSets = onWindowEvent<TokenSet[]>(TOKEN_SETS_CHANGED, (s) => Array.isArray(s) && setSets(s));
    const offFav = onWindowEvent<string[]>(TOKEN_FAVORITES_CHANGED, (f) => Array.isArray(f) && setFavorites(f));
    return () => {
      live = false;
      offSets();
      offFav();
    };
  }, []);

  const q = search.trim().toLowerCase();
  const shown = useMemo(
    () => (tokens ?? []).filter((t) => q === "" || t.name.includes(q) || t.label.toLowerCase().includes(q)),
    [tokens, q],
  );

  const clickToken = async (name: string) => {
    const text = `{${name}}`;
    if (insert(text)) return;
    const ok = await copyText(text);
    showToast(ok ? `Copied ${text}` : "Copy failed", ok ? "success" : "error");
  };

  const star = async (name: string) => {
    const next = toggleFavorite(favorites, name);
    setFavorites(next);
    await saveFavorites(invoke, next).catch((err) => showToast(`Couldn't save favorites: ${String(err)}`, "error"));
  };

  const row = (t: PaletteToken) => (
    <div key={t.name} className="vyn-rail-token">
      <button type="button" className="vyn-token" data-token={t.name} onClick={() => void clickToken(t.name)}>
        <span className="vyn-token-label">{t.label}</span> <span className="vyn-mono">{`{${t.name}}`}</span>
        {t.tagwiseOnly && <span className="vyn-badge">Tagwise only</span>}
      </button>
      <button
        type="button"
        className="vyn-text-button"
        aria-label="Favorite"
        title={favorites.includes(t.name) ? "Remove from favorites" : "Add to favorites — pins it to the top"}
        onClick={() => void star(t.name)}
      >
        {favorites.includes(t.name) ? "★" : "☆"}
      </button>
    </div>
  );

  return (
    <div className="vyn-rail-tokens">
      <p className="vyn-muted vyn-small">Click to insert at cursor — or copy if no field is focused.</p>
      <input type="search" placeholder="Search tokens…" value={search} onChange={(e) => setSearch(e.target.value)} />
      <section>
        <header>
          <h4>Token sets</h4>
          <button type="button" title="Create, edit and delete named token sets" onClick={() => setManaging(true)}>
            Manage…
          </button>
        </header>
        {sets.length === 0 ? (
          <p className="vyn-muted vyn-small">No sets yet — Manage… to add one.</p>
        ) : (
          sets.map((s) => (
            <button
              key={s.id}
              type="button"
              className="vyn-token"
              title={setTooltip(s)}
              onClick={() => {
                if (!insert(s.text)) showToast("Click into a field first", "info");
              }}
            >
              <span className="vyn-token-label">{s.name}</span> <span className="vyn-mono">{s.text || "(empty)"}</span>
            </button>
          ))
        )}
      </section>
      {tokens === null ? (
        <p className="vyn-muted">Loading tokens…</p>
      ) : (
        <>
          {favorites.length > 0 && (
            <section>
              <h4>Favorites</h4>
              {favorites.map((n) => shown.find((t) => t.name === n)).filter((t): t is PaletteToken => !!t).map(row)}
            </section>
          )}
          {PALETTE_SECTIONS.map(({ category, title }) => {
            const entries = shown.filter((t) => t.category === category);
            if (entries.length === 0) return null;
            return (
              <section key={category}>
                <h4>{title}</h4>
                {category === "subject" && (
                  <p className="vyn-muted vyn-small">Fills from a roster or Tagwise, except the ones marked Tagwise only.</p>
                )}
                {entries.map(row)}
              </section>
            );
          })}
        </>
      )}
      {managing && (
        <TokenSetsDialog
          sets={sets}
          onClose={() => setManaging(false)}
          onSave={async (next) => {
            await saveTokenSets(invoke, next);
            setSets(next);
          }}
        />
      )}
    </div>
  );
}

function ShortcodesTab(props: TokenRailProps) {
  const { showToast } = useToast();
  const [column, setColumn] = useState(0);
  const [filter, setFilter] = useState("");
  const d = props.codes.delimiter;
  const rows = [...props.codes.codeRows.entries()].filter(([code, cells]) => {
    const q = filter.trim().toLowerCase();
    return q === "" || code.toLowerCase().includes(q) || (cells[0] ?? "").toLowerCase().includes(q);
  });
  const columns = props.codes.columnInfo.length > 0 ? props.codes.columnInfo : [{ index: 0, label: "B", preset_value: "" }];
  return (
    <div className="vyn-rail-codes">
      <label title="Pick a roster to pull shortcodes from. Auto uses the folder-bound roster.">
        Attach roster{" "}
        <select
          value={props.attachedRoster ?? ""}
          onChange={(e) => props.onAttachRoster(e.target.value === "" ? null : Number(e.target.value))}
        >
          <option value="">Folder roster (Auto)</option>
          {props.rosters.map((r) => (
            <option key={r.id} value={r.id}>
              {r.name}
            </option>
          ))}
        </select>
      </label>
      <p className="vyn-muted vyn-small">{`Type ${d}22${d} in any field to drop in the match.`}</p>
      <div className="vyn-chips">
        {columns.map((c, i) => (
          <button key={c.index} type="button" aria-pressed={column === i} onClick={() => setColumn(i)}>
            {c.label}
          </button>
        ))}
      </div>
      <input type="search" placeholder="Filter code or name…" value={filter} onChange={(e) => setFilter(e.target.value)} />
      {props.codes.codeRows.size === 0 ? (
        <p className="vyn-muted">No roster shortcodes here. Attach a roster above, or bind one to this folder.</p>
      ) : (
        rows.map(([code, cells]) => (
          <button
            key={code}
            type="button"
            className="vyn-token"
            onClick={() => {
              const text = cells[column] || cells[0] || "";
              if (!props.insert(text)) showToast("Click into a field first", "info");
            }}
          >
            <span className="vyn-mono">{`${d}${code}${d}`}</span> {cells[0]}{" "}
            <span className="vyn-muted">{cells.slice(1).filter(Boolean).join(" · ")}</span>
          </button>
        ))
      )}
    </div>
  );
}

export function TokenRail(props: TokenRailProps) {
  const [tab, setTab] = useState<"tokens" | "codes">("tokens");
  return (
    <aside className="vyn-meta-rail" aria-label="Token rail">
      <div role="tablist">
        <button type="button" role="tab" aria-selected={tab === "tokens"} onClick={() => setTab("tokens")}>
          Tokens
        </button>
        <button type="button" role="tab" aria-selected={tab === "codes"} onClick={() => setTab("codes")}>
          Shortcodes
        </button>
      </div>
      {tab === "tokens" ? <TokensTab insert={props.insert} /> : <ShortcodesTab {...props} />}
    </aside>
  );
}

