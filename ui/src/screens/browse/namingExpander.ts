// Patterns of the copy, move and save-as flows expanded by the naming
// library, with the files' metadata read once per pattern and file set.
import { render } from "../../naming/pattern";
import {
  loadPersonsSettings,
  photosToRead,
  readTokenMetadata,
  type Invoke,
  type MetaByPath,
} from "../../naming/tokenMetadata";
import type { ScannedFile } from "../../photos/scannedFile";
import type { Rating } from "./ordering";
import type { PatternExpander } from "./transfer";

export function createNamingExpander(deps: {
  invoke: Invoke;
  photo: (path: string) => ScannedFile | undefined;
  rating: (path: string) => Rating | undefined;
}): PatternExpander {
  const meta: MetaByPath = new Map();
  let persons: Awaited<ReturnType<typeof loadPersonsSettings>> | undefined;
  const expand: PatternExpander = async (pattern, path, seq, digits) => {
    const photo = deps.photo(path);
    if (!photo) return "";
    const r = deps.rating(path);
    return render(
      pattern,
      {
        photo,
        rating: r?.rating ?? null,
        colorLabel: r?.label ?? null,
        seq: seq ?? 1,
        seqDigits: digits,
        meta: meta.get(path) ?? {},
        persons,
      },
      false,
    );
  };
  expand.prepare = async (pattern, paths) => {
    persons ??= await loadPersonsSettings(deps.invoke).catch(() => undefined);
    const photos = paths
      .filter((p) => !meta.has(p))
      .map((p) => deps.photo(p))
      .filter((p): p is ScannedFile => p !== undefined);
    const wanted = photosToRead(pattern, photos);
    if (wanted.length === 0) return;
    const read = await readTokenMetadata(deps.invoke, wanted, { abandoned: false }, undefined, "transfer");
    for (const [p, tags] of read ?? []) meta.set(p, tags);
  };
  return expand;
}
