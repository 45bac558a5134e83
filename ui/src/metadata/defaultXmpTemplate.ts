// The default per-field XMP template of the metadata editor, as the Settings
// card reads it: seeded from the person default fields when none is stored.

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>;

export const BUILT_IN_PERSON_FIELDS = ["persons", "personality", "title_object_name"];
export const DEFAULT_EDIT_REQUEST_KEY = "vyn-local.metadata.defaultEditRequest";

function parseJson(text: unknown): unknown {
  if (typeof text !== "string") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readTemplateObject(text: unknown): Record<string, string> | null {
  const value = parseJson(text);
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const out: Record<string, string> = {};
  for (const [field, template] of Object.entries(value as Record<string, unknown>)) {
    if (typeof template === "string" && template.trim() !== "") out[field] = template;
  }
  return out;
}

export async function loadDefaultXmpTemplate(invoke: Invoke): Promise<Record<string, string>> {
  const stored = readTemplateObject(
    await invoke<string | null>("settings_get", { key: "iptc_default_template" }).catch(
      () => null,
    ),
  );
  if (stored) return stored;
  const fields = parseJson(
    await invoke<string | null>("settings_get", { key: "iptc_person_default_fields" }).catch(
      () => null,
    ),
  );
  const ids = Array.isArray(fields)
    ? fields.filter((f): f is string => typeof f === "string")
    : BUILT_IN_PERSON_FIELDS;
  const seeded: Record<string, string> = {};
  for (const id of ids) seeded[id] = "{person_name}";
  // The card shows the seeded template even when it could not be stored.
  await invoke("settings_set", {
    key: "iptc_default_template",
    value: JSON.stringify(seeded),
  }).catch((err) => console.error("default XMP template: seeding failed:", err));
  return seeded;
}
