// Video and audio play from the core's loopback media server: the web view's
// player plays nothing from the local-file scheme. The core hands over the
// server's origin and this run's token once; every URL is built from them.
import { useEffect, useState } from "react";

import { escapedPath, invoke } from "./bridge";

export interface MediaRoute {
  origin: string;
  token: string;
}

export function mediaFileUrl(route: MediaRoute, path: string): string {
  return route.origin + "/" + route.token + escapedPath(path);
}

let asked: Promise<MediaRoute> | null = null;

// Asked once a run; a failed ask is asked again next time.
export function mediaRoute(
  ask: () => Promise<MediaRoute> = () => invoke<MediaRoute>("browse_media_route"),
): Promise<MediaRoute> {
  if (!asked) {
    asked = ask();
    asked.catch(() => {
      asked = null;
    });
  }
  return asked;
}

export function forgetMediaRoute(): void {
  asked = null;
}

export async function mediaUrlOf(path: string): Promise<string> {
  return mediaFileUrl(await mediaRoute(), path);
}

// The URL of a local video or audio file, once the route is known.
export function useMediaUrl(path: string | null): string | undefined {
  const [url, setUrl] = useState<{ path: string; url: string } | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    mediaUrlOf(path).then(
      (u) => live && setUrl({ path, url: u }),
      (err) => console.error("no media route", err),
    );
    return () => {
      live = false;
    };
  }, [path]);
  return url && url.path === path ? url.url : undefined;
}
