// Where each Shotmark set is used: saved metadata templates, folder bindings
// and the default, for the set list and its delete question.
import { lastComponent, readBindings, type Invoke, type ShotmarkBindings } from "./matching";

export interface SetUsage {
  templates: string[];
  folders: string[];
  isDefault: boolean;
}

export type UsageMap = Map<number, SetUsage>;

export function usageOf(templatesText: string | null, bindings: ShotmarkBindings): UsageMap {
  const map: UsageMap = new Map();
  const entry = (id: number) => {
    let u = map.get(id);
    if (!u) {
      u = { templates: [], folders: [], isDefault: false };
      map.set(id, u);
    }
    return u;
  };
  try {
    const templates = JSON.parse(templatesText ?? "") as unknown;
    if (templates && typeof templates === "object" && !Array.isArray(templates)) {
      for (const [name, t] of Object.entries(templates as Record<string, unknown>)) {
        const id = (t as { shotmarkSetId?: unknown } | null)?.shotmarkSetId;
        if (typeof id === "number" && id > 0) entry(id).templates.push(name);
      }
    }
  } catch {
    // templates that cannot be read use nothing
  }
  for (const [folder, id] of Object.entries(bindings.folders)) entry(id).folders.push(folder);
  if (bindings.defaultId !== null) entry(bindings.defaultId).isDefault = true;
  return map;
}

export async function loadUsage(invoke: Invoke): Promise<UsageMap> {
  try {
    const [templates, bindings] = await Promise.all([
      invoke<string | null>("settings_get", { key: "metadata_templates" }),
      readBindings(invoke),
    ]);
    return usageOf(templates, bindings);
  } catch {
    return new Map();
  }
}

const used = (u: SetUsage | undefined) => !!u && (u.templates.length > 0 || u.folders.length > 0 || u.isDefault);

export function usedByLine(u: SetUsage | undefined): string {
  if (!used(u)) return "Not linked yet — bind it in Ctrl+I";
  const parts = [...u!.templates.map((t) => `“${t}”`), ...u!.folders.map(lastComponent)];
  if (u!.isDefault) parts.push("default template");
  return `Used by ${parts.join(", ")}`;
}

export function deleteQuestion(name: string, rows: number, u: SetUsage | undefined): string {
  let text = `Delete Shotmark set "${name}"? Its ${rows} row${rows === 1 ? "" : "s"} go with it.`;
  if (used(u)) {
    const users = [
      ...u!.templates.map((t) => `template "${t}"`),
      ...u!.folders.map((f) => `folder "${lastComponent(f)}"`),
      ...(u!.isDefault ? ["the global default"] : []),
    ];
    text += ` Still pointed at by ${users.join(", ")} — those keep their binding and simply stop filling {exif_*}.`;
  } else {
    text += " Any template still pointing at this set will simply stop filling {exif_*} — nothing will be written incorrectly.";
  }
  return text;
}
