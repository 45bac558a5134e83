// Team sharing: the registry of shared items (setting team_items), publishing
// rosters and code sets, local copies of rosters, and the pull of the team's
// bundle. Every registry change is a read-modify-write of the stored setting
// under one lock, so a publish during a pull keeps its key, and a pull records
// an item as soon as its local record exists, so a pull that fails midway
// never makes a second copy next time.
import type { Invoke } from "./rosterCodes";
import type { CodeSetRowRecord, RosterRecordFields, RosterRowRecord, TeamSettingRecord } from "./rows";

export type TeamItemType = "roster" | "code_set" | "template" | "destination" | "preset";

export interface RegistryEntry {
  type: TeamItemType;
  local_id: number;
  local_name?: string;
  version: number;
  name: string;
  locked?: boolean;
}

export type Registry = Record<string, RegistryEntry>;

export interface BundleItem {
  item_type: TeamItemType;
  item_key: string;
  version: number;
  locked: boolean;
  payload: Record<string, unknown>;
}

export interface PullCounts {
  config_version: unknown;
  rosters: number;
  code_sets: number;
  templates: number;
  destinations: number;
  presets: number;
  removed: number;
}

export interface PublishAnswer {
  version: number;
  config_version: unknown;
  item_key?: string;
  [key: string]: unknown;
}

// What an item type's apply step gets: record(localId) writes the registry
// entry with version 0 (applied again by the next pull) as soon as the local
// record exists; the pull writes the item's own version once the step returns.
export interface ApplyContext {
  invoke: Invoke;
  item: BundleItem;
  entry: RegistryEntry | undefined;
  registry: () => Promise<Registry>;
  record: (localId: number, extra?: Partial<RegistryEntry>) => Promise<void>;
}

// What publishing a kind sends: the item's name and payload, and the
// destination whose stored password the core attaches.
export type ItemPublisher = (localId: number) => Promise<{ name: string; payload: unknown; attachFtpPasswordFor?: number }>;

// Answers the local id (and, for templates, extra entry fields); null skips the item unrecorded.
export type ItemApplier = (ctx: ApplyContext) => Promise<{ localId: number; extra?: Partial<RegistryEntry> } | null>;

export const TEAM_ITEMS_KEY = "team_items";
export const TEAM_CONFIG_VERSION_KEY = "team_config_version";
export const TEAM_LAST_SYNC_KEY = "team_last_sync_at";

// Applied in this order; templates are applied together (one settings write).
const APPLY_ORDER: TeamItemType[] = ["template", "preset", "destination", "code_set", "roster"];

export function readRegistry(text: unknown): Registry {
  if (typeof text !== "string") return {};
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Registry) : {};
  } catch {
    return {};
  }
}

export function keyOf(registry: Registry, type: TeamItemType, localId: number, localName?: string): string | null {
  for (const key of Object.keys(registry)) {
    const e = registry[key];
    if (e?.type !== type) continue;
    if (type === "template" ? e.local_name === localName : e.local_id === localId) return key;
  }
  return null;
}

export function sharingState(registry: Registry, type: TeamItemType, localId: number) {
  const key = keyOf(registry, type, localId);
  if (!key) return null;
  const e = registry[key]!;
  return { item_key: key, version: e.version, locked: e.locked === true };
}

function freeName(name: string, taken: string[], first: (n: number) => string): string {
  const lower = new Set(taken.map((t) => t.toLowerCase()));
  if (!lower.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) {
    const candidate = first(n);
    if (!lower.has(candidate.toLowerCase())) return candidate;
  }
}

const ROW_FIELDS = [
  "shortcode",
  "first_name",
  "last_name",
  "full_name",
  "jersey",
  "position",
  "team",
  "conf",
  "league",
  "prefix",
  "suffix",
  "custom_json",
  "sort_index",
  "is_common_code",
  "feed_json",
  "locked_fields",
] as const;

const ROSTER_FIELDS = [
  "name",
  "league",
  "teams_json",
  "column_count",
  "columns_config_json",
  "shortcode_structure",
  "shortcode_codes_json",
  "coach_code",
  "staff_code",
  "mlb_coach_position_based",
  "mlb_coach_number_based",
] as const;

function pick<K extends string>(record: Record<string, unknown>, keys: readonly K[]): Record<K, unknown> {
  const out = {} as Record<K, unknown>;
  for (const k of keys) out[k] = record[k] ?? null;
  return out;
}

const asRecord = (v: unknown): Record<string, unknown> =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const asList = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.map(asRecord) : []);

function rosterInput(fields: Record<string, unknown>, name: string) {
  return {
    ...pick(fields, ROSTER_FIELDS),
    name,
    template_id: null,
    source_kind: "blank",
    source_file: null,
    auto_update: false,
    mlb_coach_position_based: fields.mlb_coach_position_based === true,
    mlb_coach_number_based: fields.mlb_coach_number_based === true,
    teams_json: typeof fields.teams_json === "string" ? fields.teams_json : "[]",
    columns_config_json: typeof fields.columns_config_json === "string" ? fields.columns_config_json : "{}",
    shortcode_structure: typeof fields.shortcode_structure === "string" ? fields.shortcode_structure : "prefix",
    shortcode_codes_json: typeof fields.shortcode_codes_json === "string" ? fields.shortcode_codes_json : "[]",
    coach_code: typeof fields.coach_code === "string" ? fields.coach_code : "hc",
    staff_code: typeof fields.staff_code === "string" ? fields.staff_code : "ac",
    column_count: typeof fields.column_count === "number" ? fields.column_count : 4,
  };
}

function teamSettingsOf(list: Record<string, unknown>[]) {
  return list.map((s, i) => ({
    team_name: String(s.team_name ?? ""),
    prefix: typeof s.prefix === "string" ? s.prefix : "",
    suffix: typeof s.suffix === "string" ? s.suffix : "",
    sort_index: typeof s.sort_index === "number" ? s.sort_index : i,
  }));
}

function rowsOf(list: Record<string, unknown>[]) {
  return list.map((r, i) => {
    const row = pick(r, ROW_FIELDS) as Record<string, unknown>;
    row.shortcode = String(r.shortcode ?? "");
    row.full_name = typeof r.full_name === "string" ? r.full_name : "";
    row.prefix = typeof r.prefix === "string" ? r.prefix : "";
    row.suffix = typeof r.suffix === "string" ? r.suffix : "";
    row.sort_index = typeof r.sort_index === "number" ? r.sort_index : i;
    row.is_common_code = r.is_common_code === true;
    return row;
  });
}

export function createTeamSharing(
  invoke: Invoke,
  options: { uuid?: () => string; now?: () => Date } = {},
) {
  const uuid = options.uuid ?? (() => crypto.randomUUID());
  const now = options.now ?? (() => new Date());
  const appliers = new Map<TeamItemType, ItemApplier>();
  const publishers = new Map<TeamItemType, ItemPublisher>();
  let lock: Promise<unknown> = Promise.resolve();
  let running: Promise<PullCounts> | null = null;

  const registry = async (): Promise<Registry> =>
    readRegistry(await invoke<string | null>("settings_get", { key: TEAM_ITEMS_KEY }));

  // One registry change at a time, each on the registry as stored now.
  function updateRegistry<T>(change: (r: Registry) => T): Promise<T> {
    const step = lock.then(async () => {
      const current = await registry();
      const result = change(current);
      await invoke("settings_set", { key: TEAM_ITEMS_KEY, value: JSON.stringify(current) });
      return result;
    });
    lock = step.catch(() => undefined);
    return step;
  }

  async function sync(args: Record<string, unknown>): Promise<Record<string, unknown>> {
    const text = await invoke<string>("license_team_sync", args);
    return asRecord(JSON.parse(text) as unknown);
  }

  async function publishItem(
    type: TeamItemType,
    localId: number,
    name: string,
    payload: unknown,
    attachFtpPasswordFor?: number,
  ): Promise<PublishAnswer> {
    const key = keyOf(await registry(), type, localId) ?? uuid();
    const answer = (await sync({
      action: "publish",
      itemType: type,
      itemKey: key,
      name,
      payload: JSON.stringify(payload),
      ...(attachFtpPasswordFor !== undefined ? { attachFtpPasswordFor } : {}),
    })) as PublishAnswer;
    const version = Number(answer.version);
    await updateRegistry((r) => {
      const kept = r[key]?.locked;
      // Roster and code-set entries carry no locked flag, so the next pull applies them again.
      r[key] = { type, local_id: localId, version, name };
      if (type !== "roster" && type !== "code_set" && kept !== undefined) r[key]!.locked = kept;
    });
    await invoke("settings_set", { key: TEAM_CONFIG_VERSION_KEY, value: String(answer.config_version) });
    return { ...answer, item_key: key };
  }

  // Metadata editor templates have no numeric id: the registry knows them by name.
  async function publishTemplate(name: string, template: unknown, itemKey?: string): Promise<PublishAnswer> {
    const key = itemKey ?? keyOf(await registry(), "template", 0, name) ?? uuid();
    const answer = (await sync({
      action: "publish",
      itemType: "template",
      itemKey: key,
      name,
      payload: JSON.stringify({ v: 1, name, template }),
    })) as PublishAnswer;
    const version = Number(answer.version);
    await updateRegistry((r) => {
      const kept = r[key]?.locked;
      r[key] = { type: "template", local_id: 0, local_name: name, version, name };
      if (kept !== undefined) r[key]!.locked = kept;
    });
    await invoke("settings_set", { key: TEAM_CONFIG_VERSION_KEY, value: String(answer.config_version) });
    return { ...answer, item_key: key };
  }

  async function publishCodeSet(setId: number): Promise<PublishAnswer> {
    const set = await invoke<Record<string, unknown> | null>("code_sets_get", { id: setId });
    if (!set) throw `Code set ${setId} not found`;
    const rows = await invoke<CodeSetRowRecord[]>("code_set_rows_list", { setId });
    const payload = {
      v: 1,
      set: { name: set.name, column_count: set.column_count, description: set.description ?? null },
      rows: rows.map((r, i) => ({
        code: r.code,
        col_b: r.col_b ?? null,
        col_c: r.col_c ?? null,
        col_d: r.col_d ?? null,
        col_e: r.col_e ?? null,
        col_f: r.col_f ?? null,
        sort_index: typeof r.sort_index === "number" ? r.sort_index : i,
      })),
    };
    return publishItem("code_set", setId, String(set.name ?? ""), payload);
  }

  async function readRoster(rosterId: number) {
    const roster = await invoke<RosterRecordFields | null>("rosters_get", { id: rosterId });
    if (!roster) throw `Roster ${rosterId} not found`;
    const [settings, rows, setIds] = await Promise.all([
      invoke<TeamSettingRecord[]>("roster_team_settings_list", { rosterId }),
      invoke<RosterRowRecord[]>("roster_rows_list", { rosterId }),
      invoke<number[]>("roster_code_set_assignments_for_roster", { rosterId }),
    ]);
    return { roster, settings, rows, setIds };
  }

  async function publishRoster(rosterId: number): Promise<PublishAnswer> {
    const { roster, settings, rows, setIds } = await readRoster(rosterId);
    const codeSetKeys: string[] = [];
    for (const id of setIds) {
      const known = keyOf(await registry(), "code_set", id);
      codeSetKeys.push(known ?? (await publishCodeSet(id)).item_key!);
    }
    const payload = {
      v: 1,
      roster: pick(roster, ROSTER_FIELDS),
      team_settings: settings.map((s) => pick(s, ["team_name", "prefix", "suffix", "sort_index"])),
      rows: rows.map((r) => pick(r as unknown as Record<string, unknown>, ROW_FIELDS)),
      code_set_keys: codeSetKeys,
    };
    const answer = await publishItem("roster", rosterId, String(roster.name ?? ""), payload);
    delete answer.item_key;
    return answer;
  }

  async function copyRosterLocally(rosterId: number): Promise<number> {
    const { roster, settings, rows, setIds } = await readRoster(rosterId);
    const id = await invoke<number>("rosters_create", {
      input: rosterInput(roster, `${String(roster.name ?? "")} (local copy)`),
    });
    await invoke("roster_team_settings_replace", { rosterId: id, settings: teamSettingsOf(settings) });
    await invoke("roster_rows_replace", { rosterId: id, rows: rowsOf(rows as unknown as Record<string, unknown>[]), origin: "import" });
    await invoke("roster_code_set_assignments_replace_for_roster", { rosterId: id, setIds });
    return id;
  }

  const applyCodeSet: ItemApplier = async ({ item, entry, record }) => {
    const payload = item.payload;
    const set = asRecord(payload.set);
    const name = String(set.name ?? "");
    const existing = entry
      ? await invoke<Record<string, unknown> | null>("code_sets_get", { id: entry.local_id })
      : null;
    let id: number;
    if (existing) {
      id = entry!.local_id;
      await invoke("code_sets_update", {
        input: {
          id,
          // A local rename wins over the team's name.
          name: existing.name === entry!.name ? name : existing.name,
          column_count: set.column_count,
          description: set.description ?? null,
          source_file: existing.source_file ?? null,
          sort_index: typeof existing.sort_index === "number" ? existing.sort_index : 0,
        },
      });
    } else {
      const all = await invoke<{ name: string }[]>("code_sets_list", {});
      id = await invoke<number>("code_sets_create", {
        input: {
          name: freeName(name, all.map((s) => s.name), (n) => `${name} (team ${n})`),
          column_count: set.column_count,
          description: set.description ?? null,
          source: "import",
        },
      });
    }
    await record(id);
    await invoke("code_set_rows_replace", { setId: id, rows: asList(payload.rows) });
    return { localId: id };
  };

  const applyRoster: ItemApplier = async ({ item, entry, record, registry: current }) => {
    const fields = asRecord(item.payload.roster);
    const name = String(fields.name ?? "");
    const existing = entry ? await invoke<unknown>("rosters_get", { id: entry.local_id }) : null;
    let id: number;
    if (existing) {
      id = entry!.local_id;
      await invoke("rosters_update", { input: { id, ...rosterInput(fields, name) } });
    } else {
      id = await invoke<number>("rosters_create", { input: rosterInput(fields, name) });
    }
    await record(id);
    await invoke("roster_team_settings_replace", { rosterId: id, settings: teamSettingsOf(asList(item.payload.team_settings)) });
    await invoke("roster_rows_replace", { rosterId: id, rows: rowsOf(asList(item.payload.rows)), origin: "import" });
    const reg = await current();
    const keys = Array.isArray(item.payload.code_set_keys) ? item.payload.code_set_keys : [];
    const setIds = keys
      .map((k) => (typeof k === "string" && reg[k]?.type === "code_set" ? reg[k]!.local_id : null))
      .filter((v): v is number => v !== null);
    await invoke("roster_code_set_assignments_replace_for_roster", { rosterId: id, setIds });
    return { localId: id };
  };

  appliers.set("code_set", applyCodeSet);
  appliers.set("roster", applyRoster);

  const skipped = (entry: RegistryEntry | undefined, item: BundleItem) =>
    entry !== undefined && entry.version >= item.version && entry.locked === item.locked;

  async function applyTemplates(items: BundleItem[]): Promise<number> {
    const reg = await registry();
    const pending = items.filter((i) => !skipped(reg[i.item_key], i));
    if (pending.length === 0) return 0;
    const stored = await invoke<string | null>("settings_get", { key: "metadata_templates" });
    // An unreadable value stops the pull rather than being overwritten.
    const templates = asRecord(stored ? (JSON.parse(stored) as unknown) : {});
    const entries: [string, RegistryEntry][] = [];
    for (const item of pending) {
      const entry = reg[item.item_key];
      const payloadName = String(item.payload.name ?? "");
      let target = entry?.local_name && templates[entry.local_name] ? entry.local_name : payloadName;
      const there = asRecord(templates[target]);
      const linked = typeof asRecord(there.team).item_key === "string";
      if (!entry && templates[target] && !linked) target = `${payloadName} (team)`;
      templates[target] = {
        ...asRecord(item.payload.template),
        shotmarkSetId: asRecord(templates[target]).shotmarkSetId ?? null,
        team: { item_key: item.item_key, version: item.version, locked: item.locked },
      };
      entries.push([item.item_key, { type: "template", local_id: 0, local_name: target, version: item.version, name: payloadName, locked: item.locked }]);
    }
    await invoke("settings_set", { key: "metadata_templates", value: JSON.stringify(templates) });
    await updateRegistry((r) => {
      for (const [key, e] of entries) r[key] = e;
    });
    return entries.length;
  }

  async function pullOnce(): Promise<PullCounts> {
    const bundle = await sync({ action: "bundle" });
    const items = asList(bundle.items) as unknown as BundleItem[];
    const counts: PullCounts = { config_version: bundle.config_version, rosters: 0, code_sets: 0, templates: 0, destinations: 0, presets: 0, removed: 0 };
    const countKey: Record<TeamItemType, keyof Omit<PullCounts, "config_version" | "removed">> = {
      roster: "rosters",
      code_set: "code_sets",
      template: "templates",
      destination: "destinations",
      preset: "presets",
    };
    for (const type of APPLY_ORDER) {
      const ofType = items.filter((i) => i.item_type === type);
      if (type === "template") {
        counts.templates += await applyTemplates(ofType);
        continue;
      }
      const applier = appliers.get(type);
      // Kinds whose owners are not built stay unrecorded, so a later pull applies them.
      if (!applier) continue;
      for (const item of ofType) {
        const entry = (await registry())[item.item_key];
        if (skipped(entry, item)) continue;
        const name = String(asRecord(item.payload.roster ?? item.payload.set ?? item.payload.destination ?? item.payload.preset).name ?? item.payload.name ?? "");
        const record = (localId: number, extra: Partial<RegistryEntry> = {}) =>
          updateRegistry((r) => {
            r[item.item_key] = { type, local_id: localId, version: 0, name: r[item.item_key]?.name ?? name, locked: item.locked, ...extra };
          });
        const done = await applier({ invoke, item, entry, registry, record });
        if (!done) continue;
        await updateRegistry((r) => {
          r[item.item_key] = { type, local_id: done.localId, version: item.version, name, locked: item.locked, ...done.extra };
        });
        counts[countKey[type]]++;
      }
    }
    const removed = asList(bundle.removed).map((r) => String(r.item_key ?? ""));
    const reg = await registry();
    const gone = removed.filter((k) => reg[k]);
    for (const key of gone) {
      const e = reg[key]!;
      if (e.type === "template" && e.local_name) {
        const stored = await invoke<string | null>("settings_get", { key: "metadata_templates" });
        const templates = asRecord(stored ? (JSON.parse(stored) as unknown) : {});
        const t = templates[e.local_name];
        if (t && typeof t === "object") {
          delete (t as Record<string, unknown>).team;
          await invoke("settings_set", { key: "metadata_templates", value: JSON.stringify(templates) });
        }
      }
    }
    if (gone.length) {
      await updateRegistry((r) => {
        for (const key of gone) delete r[key];
      });
      counts.removed = gone.length;
    }
    await invoke("settings_set", { key: TEAM_CONFIG_VERSION_KEY, value: String(bundle.config_version) });
    await invoke("settings_set", { key: TEAM_LAST_SYNC_KEY, value: now().toISOString() });
    return counts;
  }

  // One pull at a time: a second caller gets the running pull's outcome.
  function pull(): Promise<PullCounts> {
    if (!running) {
      running = pullOnce().finally(() => {
        running = null;
      });
    }
    return running;
  }

  return {
    registry,
    pull,
    publishRoster,
    publishCodeSet,
    publishTemplate,
    copyRosterLocally,
    // Any kind by its local id; destinations and presets once their owners register a publisher.
    async publish(type: TeamItemType, localId: number): Promise<PublishAnswer> {
      if (type === "roster") return publishRoster(localId);
      if (type === "code_set") return publishCodeSet(localId);
      const publisher = publishers.get(type);
      if (!publisher) throw `Sharing ${type} items is not available in this build`;
      const built = await publisher(localId);
      return publishItem(type, localId, built.name, built.payload, built.attachFtpPasswordFor);
    },
    registerPublisher(type: TeamItemType, publisher: ItemPublisher | null) {
      if (publisher) publishers.set(type, publisher);
      else publishers.delete(type);
    },
    // The apply step of a kind, for the subsystems that own destinations and presets.
    registerApplier(type: TeamItemType, applier: ItemApplier | null) {
      if (applier) appliers.set(type, applier);
      else appliers.delete(type);
    },
    async sharingState(type: TeamItemType, localId: number) {
      return sharingState(await registry(), type, localId);
    },
    async lockedIds(type: TeamItemType): Promise<Set<number>> {
      const r = await registry();
      return new Set(Object.values(r).filter((e) => e.type === type && e.locked === true).map((e) => e.local_id));
    },
  };
}

export type TeamSharing = ReturnType<typeof createTeamSharing>;

// Toast of the Sync now button for a pull's counts.
export function pullSummary(c: PullCounts): string {
  const tallies: [number, string][] = [
    [c.rosters, "roster"],
    [c.code_sets, "code set"],
    [c.templates, "template"],
    [c.destinations, "destination"],
    [c.presets, "watermark"],
  ];
  const shown = tallies.filter(([n]) => n > 0).map(([n, w]) => `${n} ${w}${n === 1 ? "" : "s"}`);
  return shown.length === 0 ? "Team sharing is up to date." : `Synced ${shown.join(", ")} from the team.`;
}
