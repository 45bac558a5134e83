// The Shotmark choices other screens show: the metadata screen's set picker
// and the ingest dialog's option, and the sets an ingest run uses and binds.
import {
  createBindingQueue,
  createSetCache,
  folderOf,
  setInForceForFolder,
  type Invoke,
  type LoadedSet,
  type ShotmarkBindings,
} from "./matching";

export const METADATA_SHOTMARK_KEY = "vyn-local.metadata.shotmarkSetId";
export { RETURN_TO_EDITOR_KEY } from "./returnKey";

export interface NamedSet {
  id: number;
  name: string;
}

// The empty option of the metadata screen: what the selected photos' folders resolve to.
export function noneOptionLabel(photoPaths: string[], bindings: ShotmarkBindings, sets: NamedSet[]): string {
  const resolved = [...new Set(photoPaths.map(folderOf))].map((f) => setInForceForFolder(f, bindings));
  const keys = new Set(resolved.map((r) => (r ? `${r.source}:${r.id}` : "none")));
  if (keys.size > 1) return "None — bindings vary by folder";
  const only = resolved[0];
  if (!only) return "None";
  const name = sets.find((s) => s.id === only.id)?.name ?? `#${only.id}`;
  return `None — ${only.source} is using “${name}”`;
}

// True when a chosen set is not what every photo's folder already resolves to, so it applies to this screen only.
export function choiceIsLocal(chosenId: number | null, photoPaths: string[], bindings: ShotmarkBindings): boolean {
  if (chosenId === null) return false;
  if (photoPaths.length === 0) return bindings.defaultId !== chosenId;
  return photoPaths.some((p) => setInForceForFolder(folderOf(p), bindings)?.id !== chosenId);
}

export function folderBindingToast(n: number): string {
  return n === 1 ? "Shotmark set for this folder" : `Shotmark set for ${n} folders`;
}

// The ingest dialog's remembered choice: 0 is None, null the automatic choice, else a set id.
export type IngestShotmarkChoice = number | null;

export function ingestShotmarkInfo(choice: IngestShotmarkChoice, sets: NamedSet[]): string {
  if (choice === 0) return "Leaves {exif_b}–{exif_f} empty and sets nothing on the destination folder.";
  if (sets.length === 0) return "No Shotmark sets yet. Make one in Settings ▸ Shotmark.";
  return "Fills {exif_b}–{exif_f} on the card, then it's set on the destination folder.";
}

export function automaticLabel(templateSetId: number | null, sets: NamedSet[]): string {
  const named = templateSetId !== null ? sets.find((s) => s.id === templateSetId) : undefined;
  return named ? `Automatic — ${named.name} (from template)` : "Automatic — destination folder's set";
}

export interface IngestShotmarkRun {
  // The set for a photo that landed in `folder`, loaded once per id.
  setFor(folder: string): Promise<LoadedSet | null>;
  // Called as a destination folder's first file lands: binds the run's set when it has one to bind.
  landed(plannedFolder: string): Promise<void>;
  idle(): Promise<void>;
}

// An ingest run's Shotmark side: a chosen set, the applied template's set, or each folder's own.
export function createIngestShotmarkRun(
  invoke: Invoke,
  choice: IngestShotmarkChoice,
  templateSetId: number | null,
  bindings: ShotmarkBindings,
  log: (line: string) => void = () => {},
): IngestShotmarkRun {
  const load = createSetCache(invoke);
  const queue = createBindingQueue(invoke, log);
  const fixed = choice === 0 ? null : (choice ?? templateSetId);
  const binds = choice !== 0 && fixed !== null;
  const bound = new Set<string>();
  return {
    async setFor(folder) {
      if (choice === 0) return null;
      const id = fixed ?? setInForceForFolder(folder, bindings)?.id ?? null;
      return id === null ? null : load(id);
    },
    landed(plannedFolder) {
      if (!binds || fixed === null || bound.has(plannedFolder)) return queue.idle();
      bound.add(plannedFolder);
      return queue.bind(plannedFolder, fixed);
    },
    idle: () => queue.idle(),
  };
}

// At ingest the card-folder steps match the folder the frame came from on the card, the same
// value the copy records in its card-folder tag.
export function withCardFolder(tags: Record<string, string | null | undefined>, cardFolder: string) {
  return { ...tags, "XMP-Lumora:CardFolder": cardFolder };
}
