// The application "Edit in another app" opens photos with: an installed desktop
// entry, stored by its desktop id. Older settings may hold a path; the core
// maps it to the installed entry or refuses it.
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

// The desktop id of an entry picked in an applications folder: its path below
// that folder with "/" read as "-". Anything else is kept as picked.
export function desktopIdOf(path: string): string {
  const marker = "/applications/";
  const at = path.lastIndexOf(marker);
  if (at < 0 || !path.endsWith(".desktop")) return path;
  return path
    .slice(at + marker.length)
    .split("/")
    .filter(Boolean)
    .join("-");
}
