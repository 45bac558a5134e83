// Actions on the original file of a catalogued photo; they need its drive connected.
import { invoke } from "../../../core/invoke";
import { saveDialog } from "../../../core/nativeDialogs";
import { errorText } from "../../../runners/env";
import type { ToastStore } from "../../../services/toast/toastStore";
import type { CatalogAssetDetail, CatalogInstanceView } from "./types";

export const DRIVE_OFFLINE_TEXT = "Drive offline — connect it to use full-res actions.";

export type ShowToast = ToastStore["showToast"];

/** The first instance whose drive is connected, or null. */
export function firstOnlineInstance(detail: CatalogAssetDetail): CatalogInstanceView | null {
  return detail.instances.find((i) => !!i.absolute_path) ?? null;
}

/** "Copy Full-Res…" for one instance: save dialog titled "Export", then the copy, then its toast. */
export async function copyFullRes(instance: CatalogInstanceView, toast: ShowToast): Promise<void> {
  const src = instance.absolute_path;
  if (!src) {
    toast(DRIVE_OFFLINE_TEXT, "error");
    return;
  }
  let dest: string | null;
  try {
    dest = await saveDialog({ title: "Export", defaultPath: instance.filename });
  } catch (err) {
    toast(`Export failed: ${errorText(err)}`, "error");
    return;
  }
  if (!dest) return;
  try {
    // No asset id: a full-res copy gets no catalog metadata written into it.
    await invoke("catalog_export_file", { srcPath: src, destPath: dest, assetId: null });
    toast(`Exported to ${dest}`, "success");
  } catch (err) {
    toast(`Export failed: ${errorText(err)}`, "error");
  }
}

/** "Reveal in File Manager" for one instance; a failure toasts its text. */
export async function revealOriginal(instance: CatalogInstanceView, toast: ShowToast): Promise<void> {
  const path = instance.absolute_path;
  if (!path) {
    toast(DRIVE_OFFLINE_TEXT, "error");
    return;
  }
  try {
    await invoke("shell_reveal_in_finder", { path });
  } catch (err) {
    toast(errorText(err), "error");
  }
}

/** A grid action on the original: read the detail, then act on its first connected copy. */
export async function withOriginal(
  assetId: number,
  act: (instance: CatalogInstanceView) => Promise<void>,
  toast: ShowToast,
): Promise<void> {
  let detail: CatalogAssetDetail;
  try {
    detail = await invoke<CatalogAssetDetail>("catalog_asset_detail", { assetId });
  } catch (err) {
    toast(errorText(err), "error");
    return;
  }
  const instance = firstOnlineInstance(detail);
  if (!instance) {
    toast(DRIVE_OFFLINE_TEXT, "error");
    return;
  }
  await act(instance);
}
