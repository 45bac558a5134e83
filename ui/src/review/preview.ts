// Photo previews for face crops. A queue has no limit and a JPEG's preview is
// the whole file, so each photo is asked for once and every face of it shares
// the same image, and images load only once their card scrolls into view.
import { useEffect, useRef, useState, type RefObject } from "react";
import { localFileUrl } from "../core/bridge";
import { invoke } from "../core/invoke";

const previews = new Map<string, Promise<string>>();
const loaded = new Map<string, Promise<LoadedImage>>();

// The URL to show for a photo: its preview, or the file itself when that fails.
export function previewUrl(path: string): Promise<string> {
  let url = previews.get(path);
  if (!url) {
    url = invoke<string>("browse_preview", { filePath: path }).then(
      (shown) => localFileUrl(typeof shown === "string" && shown !== "" ? shown : path),
      () => localFileUrl(path),
    );
    previews.set(path, url);
  }
  return url;
}

// Tests start from an empty memory.
export function forgetPreviews(): void {
  previews.clear();
  loaded.clear();
}

export interface LoadedImage {
  url: string;
  width: number;
  height: number;
}

function loadImage(url: string): Promise<LoadedImage> {
  let p = loaded.get(url);
  if (!p) {
    p = new Promise<LoadedImage>((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve({ url, width: img.naturalWidth, height: img.naturalHeight });
      img.onerror = () => {
        loaded.delete(url);
        reject(new Error("image failed"));
      };
      img.src = url;
    });
    loaded.set(url, p);
  }
  return p;
}

// True once the element has come near the viewport; stays true after.
export function useInView(ref: RefObject<Element | null>): boolean {
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    if (seen) return;
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") {
      setSeen(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setSeen(true);
          observer.disconnect();
        }
      },
      { rootMargin: "400px" },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, seen]);
  return seen;
}

// The photo's loaded preview, once `active` is true; null until then.
export function usePhotoImage(path: string | null, active: boolean): LoadedImage | null {
  const [image, setImage] = useState<LoadedImage | null>(null);
  const current = useRef(path);
  current.current = path;
  useEffect(() => {
    setImage(null);
    if (!path || !active) return;
    let live = true;
    previewUrl(path)
      .then(loadImage)
      .then(
        (img) => live && current.current === path && setImage(img),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, [path, active]);
  return image;
}

// A photo shown whole through its preview, for formats the web view cannot draw.
export function usePreviewUrl(path: string | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!path) return;
    let live = true;
    void previewUrl(path).then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [path]);
  return url;
}
