// An image file shown through its preview, so TIFF and HEIC show too.
import { usePreviewUrl } from "./preview";

export function PreviewImage({ path }: { path: string }) {
  const url = usePreviewUrl(path);
  return url ? <img src={url} alt="" /> : <span className="vyn-muted">loading…</span>;
}
