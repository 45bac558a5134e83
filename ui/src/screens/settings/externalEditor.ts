// The application "Edit in another app" opens photos with: a desktop entry or
// a program, stored by its full path.
export const EXTERNAL_EDITOR_KEY = "external_raw_editor";

// Empty or white space only means not set.
export function storedEditor(value: string | null | undefined): string | null {
  const trimmed = (value ?? "").trim();
  return trimmed === "" ? null : trimmed;
}

// The file name, without a trailing ".desktop".
export function editorDisplayName(path: string): string {
  const name = path.replace(/\/+$/, "").split("/").pop() ?? path;
  return name.endsWith(".desktop") ? name.slice(0, -".desktop".length) : name;
}
