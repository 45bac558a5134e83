// The team a new job of a folder is offered: the one its roster binding names
// as the home team (every team is listed, none chosen, when it names none).
import type { EffectiveRoster } from "../rosters/binding";
import { subcategoryLabel, type Category, type Subcategory } from "../people/model";

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface TeamChoice {
  key: string;
  label: string;
  categoryId: number;
  subcategoryId: number | null;
  // The names a roster may call it by.
  names: string[];
}

export function teamChoices(categories: readonly Category[], subcategories: readonly Subcategory[]): TeamChoice[] {
  const out: TeamChoice[] = [];
  for (const c of categories) {
    out.push({ key: `c${c.id}`, label: c.name, categoryId: c.id, subcategoryId: null, names: [c.name] });
    for (const s of subcategories.filter((x) => x.category_id === c.id))
      out.push({
        key: `s${s.id}`,
        label: `${c.name} · ${subcategoryLabel(s)}`,
        categoryId: c.id,
        subcategoryId: s.id,
        names: [s.name, s.display_name, s.team_name].filter((n): n is string => !!n),
      });
  }
  return out;
}

const fold = (s: string) => s.trim().toLocaleLowerCase();

export function folderTeamKey(teams: readonly TeamChoice[], homeTeam: string | null): string | null {
  if (homeTeam && homeTeam.trim() !== "") {
    const named = teams.filter((t) => t.names.some((n) => fold(n) === fold(homeTeam)));
    // A subcategory is the narrower team.
    const best = named.find((t) => t.subcategoryId !== null) ?? named[0];
    if (best) return best.key;
  }
  return null;
}

export async function loadFolderTeams(
  invoke: Invoke,
  organizationId: number,
  folder: string,
): Promise<{ teams: TeamChoice[]; preselected: string | null }> {
  const [categories, subcategories, effective] = await Promise.all([
    invoke<Category[]>("categories_list", { organizationId }),
    invoke<Subcategory[]>("subcategories_list_by_org", { organizationId }).catch(() => [] as Subcategory[]),
    invoke<EffectiveRoster | null>("roster_effective_for_folder", { folderPath: folder }).catch(() => null),
  ]);
  const teams = teamChoices(Array.isArray(categories) ? categories : [], Array.isArray(subcategories) ? subcategories : []);
  return { teams, preselected: folderTeamKey(teams, effective?.home_team ?? null) };
}
