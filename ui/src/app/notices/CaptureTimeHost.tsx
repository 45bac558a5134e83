// Mounts the capture-time dialog for "vyn:adjust-capture-time" {photos};
// when it is done, "vyn:capture-times-changed" asks Browse to reload.
import { useEffect, useState } from "react";
import { onWindowEvent, raise } from "../../core/windowBus";
import { CaptureTimeDialog, type CapturePhoto } from "../../metadata/CaptureTimeDialog";

export function CaptureTimeHost() {
  const [photos, setPhotos] = useState<CapturePhoto[] | null>(null);
  useEffect(
    () =>
      onWindowEvent<{ photos?: unknown }>("vyn:adjust-capture-time", (d) => {
        const list = Array.isArray(d?.photos) ? d.photos : [];
        const ok = list.filter((p): p is CapturePhoto => !!p && typeof (p as CapturePhoto).path === "string");
        if (ok.length > 0) setPhotos(ok);
      }),
    [],
  );
  if (!photos) return null;
  return (
    <CaptureTimeDialog
      photos={photos}
      onClose={() => setPhotos(null)}
      onDone={() => raise("vyn:capture-times-changed", { paths: photos.map((p) => p.path) })}
    />
  );
}
