// The rules of importing a roster's headshots from the Cloud: the team
// choices, the filter and the selection (only people with a headshot can be
// chosen), what is sent to download, and how the downloads become staged cards.
import type { CloudPerson } from "../cloud/types";
import { cloudTeamLabel, cloudText, hasHeadshot, type CloudRosterCategory } from "./cloudTeams";
import type { StagedCard } from "./headshots";
import { plural } from "./model";

export interface TeamChoice {
  id: string;
  label: string;
}

// "Youth — Reds" for every team that has a name.
export function rosterTeamChoices(tree: readonly CloudRosterCategory[]): TeamChoice[] {
  const out: TeamChoice[] = [];
  for (const c of tree)
    for (const s of Array.isArray(c.subcategories) ? c.subcategories : []) {
      if (cloudText(s.display_name) === null && cloudText(s.name) === null) continue;
      const category = cloudText(c.name);
      const team = cloudTeamLabel(s);
      out.push({ id: s.subcategory_id, label: category === null ? team : `${category} — ${team}` });
    }
  return out;
}

export function filterRoster(people: readonly CloudPerson[], filter: string): CloudPerson[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return [...people];
  return people.filter(
    (p) =>
      (cloudText(p.name) ?? "").toLowerCase().includes(needle) ||
      (p.jersey_number ?? "").trim().toLowerCase().startsWith(needle),
  );
}

export function initialSelection(people: readonly CloudPerson[]): Set<string> {
  return new Set(people.filter(hasHeadshot).map((p) => p.person_id));
}

// "Select shown" / "Deselect shown": only people with a headshot change.
export function selectShown(selected: ReadonlySet<string>, shown: readonly CloudPerson[], on: boolean): Set<string> {
  const next = new Set(selected);
  for (const p of shown) {
    if (!hasHeadshot(p)) continue;
    if (on) next.add(p.person_id);
    else next.delete(p.person_id);
  }
  return next;
}

export function toggleOne(selected: ReadonlySet<string>, p: CloudPerson): Set<string> {
  const next = new Set(selected);
  if (!hasHeadshot(p)) return next;
  if (next.has(p.person_id)) next.delete(p.person_id);
  else next.add(p.person_id);
  return next;
}

// The chosen people that have a headshot: a "pending" one is never sent.
export function chosenPeople(people: readonly CloudPerson[], selected: ReadonlySet<string>): CloudPerson[] {
  return people.filter((p) => selected.has(p.person_id) && hasHeadshot(p));
}

export function downloadRequests(chosen: readonly CloudPerson[]) {
  return chosen.map((p) => ({ person_id: p.person_id, headshot_url: (p.headshot_url ?? "").trim() }));
}

export function countLine(shown: number, selected: number): string {
  return shown === 0 ? "No people match." : `${shown} shown · ${selected} selected`;
}

export interface HeadshotAnswer {
  person_id: string;
  file_path: string | null;
  error: string | null;
}

export interface ImportOutcome {
  cards: StagedCard[];
  failures: string[];
  toast: [string, "success" | "error"];
}

// Downloads as cards (paths already staged are skipped), the failures as
// "name: reason", and the notice that sums them up.
export function importOutcome(
  answers: readonly HeadshotAnswer[],
  chosen: readonly CloudPerson[],
  stagedPaths: ReadonlySet<string>,
): ImportOutcome {
  const byId = new Map(chosen.map((p) => [p.person_id, p]));
  const cards: StagedCard[] = [];
  const failures: string[] = [];
  const paths = new Set(stagedPaths);
  for (const a of answers) {
    const person = byId.get(a.person_id);
    if (typeof a.file_path === "string" && a.file_path !== "") {
      if (paths.has(a.file_path)) continue;
      paths.add(a.file_path);
      cards.push({
        filePath: a.file_path,
        displayName: cloudText(person?.name) ?? "",
        jerseyNumber: cloudText(person?.jersey_number) ?? "",
        position: cloudText(person?.position) ?? "",
        externalId: a.person_id,
      });
      continue;
    }
    const who = cloudText(person?.name) ?? a.person_id;
    failures.push(`${who}: ${a.error && a.error !== "" ? a.error : "download failed"}`);
  }
  const staged = cards.length;
  const toast: [string, "success" | "error"] =
    failures.length > 0
      ? [`Staged ${staged} — ${failures.length} failed (first: ${failures[0]})`, "error"]
      : [`Staged ${staged} ${plural(staged, "person", "people")} — review the cards, then Index`, "success"];
  return { cards, failures, toast };
}

export const NOT_SIGNED_IN =
  "You’re not signed in to Lumora Cloud. Open View ▸ Cloud (Ctrl+Alt+7), sign in, then try again.";
export const SWITCH_BACK_FAILED =
  "Couldn't switch back to your original Cloud account. Check the Cloud page (Ctrl+Alt+7).";
