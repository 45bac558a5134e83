// Folder paths as the tabs and the navigator compare and follow them.

// Backslashes become "/", runs of "/" collapse and a trailing "/" goes.
export function normalizeFolder(path: string): string {
  const p = path.replace(/\\/g, "/").replace(/\/{2,}/g, "/");
  return p.length > 1 ? p.replace(/\/+$/, "") || "/" : p;
}

// The rebase form: a leading "//" is kept, the root keeps its "/", an empty
// text is "/", a bare drive "X:" gets "/" and its letter is lower-cased.
function normalizeForRebase(path: string): string {
  let p = path.replace(/\\/g, "/");
  const unc = p.startsWith("//");
  p = p.replace(/\/{2,}/g, "/");
  if (unc) p = "/" + p;
  if (p.length > 1 && !(unc && p === "//")) p = p.replace(/\/+$/, "");
  if (p === "") p = "/";
  const drive = /^([A-Za-z]):(.*)$/.exec(p);
  if (drive)
    p = drive[1].toLowerCase() + ":" + (drive[2] === "" ? "/" : drive[2]);
  return p;
}

// The stored value moved along with a folder renamed or moved from oldFolder
// to newFolder, or null when the value is not at or under oldFolder.
export function rebasePath(
  value: string,
  oldFolder: string,
  newFolder: string,
): string | null {
  const from = normalizeForRebase(oldFolder);
  if (from === "/" || from.endsWith("/")) return null;
  const v = normalizeForRebase(value);
  const backslashes = newFolder.includes("\\") && !newFolder.includes("/");
  const to = newFolder.replace(/[\\/]+$/, "");
  if (v === from) return newFolder;
  if (!v.startsWith(from + "/")) return null;
  const rest = v.slice(from.length);
  return to + (backslashes ? rest.replace(/\//g, "\\") : rest);
}

// At or under a folder, by whole components.
export function isAtOrUnder(path: string, folder: string): boolean {
  const p = normalizeFolder(path);
  const f = normalizeFolder(folder);
  if (p === f) return true;
  return p.startsWith(f === "/" ? "/" : f + "/");
}

export function lastComponent(path: string): string {
  const p = path.replace(/[\\/]+$/, "");
  const cut = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  return cut < 0 ? p : p.slice(cut + 1);
}
