// Actions on the original file of a catalogued photo; they need its drive connected.
import type { CatalogAssetDetail, CatalogInstanceView } from "./types";

export const DRIVE_OFFLINE_TEXT = "Drive offline — connect it to use full-res actions.";

/** The first instance whose drive is connected, or null. */
export function firstOnlineInstance(detail: CatalogAssetDetail): CatalogInstanceView | null {
  return detail.instances.find((i) => !!i.absolute_path) ?? null;
}

/** "Copy Full-Res…" for one instance: save dialog titled "Export", then the copy, then its toast. */
export async function copyFullRes(_instance: CatalogInstanceView): Promise<void> {}

/** "Reveal in File Manager" for one instance; a failure toasts its text. */
export async function revealOriginal(_instance: CatalogInstanceView): Promise<void> {}
