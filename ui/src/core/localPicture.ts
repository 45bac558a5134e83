// A photo file shown as a small picture: straight from the local-file scheme,
// except formats the web view cannot draw, which go through a rendered thumbnail.
import { useEffect, useState } from "react";
import { localFileUrl } from "./bridge";
import { invoke } from "./invoke";

export function needsRenderedPicture(path: string): boolean {
  return /\.(tiff?|heic|heif)$/i.test(path);
}

// The picture's URL; null while a thumbnail is made or when none could be.
export function useLocalPicture(path: string | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setUrl(null);
    if (!path) return;
    if (!needsRenderedPicture(path)) {
      setUrl(localFileUrl(path));
      return;
    }
    invoke<string>("browse_thumbnail", { filePath: path }).then(
      (thumb) => live && typeof thumb === "string" && !thumb.startsWith("no-thumbnail:") && setUrl(localFileUrl(thumb)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [path]);
  return url;
}
