// A tutorial video. The videos play from the product's web site; this build
// knows no host for them, so each shows its poster and the offline note.
import { useRef, useState } from "react";
import type { Video } from "./guides";

// Where the tutorial videos are served from; none in this build.
export const VIDEO_HOST: string | null = null;

const escapeXml = (s: string) =>
  s.replace(/[<>&"']/g, (c) => `&#${c.charCodeAt(0)};`);

// A generated poster: the title and duration on a plain card.
export function posterFor(video: Video): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360" viewBox="0 0 640 360">` +
    `<rect width="640" height="360" fill="#0f172a"/>` +
    `<circle cx="320" cy="150" r="42" fill="none" stroke="#22d3ee" stroke-width="4"/>` +
    `<path d="M306 128 L340 150 L306 172 Z" fill="#22d3ee"/>` +
    `<text x="320" y="244" fill="#f1f5f9" font-family="sans-serif" font-size="24" text-anchor="middle">${escapeXml(video.title)}</text>` +
    `<text x="320" y="278" fill="#94a3b8" font-family="sans-serif" font-size="18" text-anchor="middle">${escapeXml(video.duration)}</text>` +
    `</svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

export function TutorialVideo({ video }: { video: Video }) {
  const [failed, setFailed] = useState(VIDEO_HOST === null);
  const ref = useRef<HTMLVideoElement>(null);
  const retry = () => {
    if (VIDEO_HOST === null) return;
    setFailed(false);
    const el = ref.current;
    if (!el) return;
    el.load();
    void el.play().catch(() => setFailed(true));
  };
  return (
    <figure className="vyn-video" data-slug={video.slug}>
      {failed ? (
        <img src={posterFor(video)} alt={video.title} className="vyn-video-poster" />
      ) : (
        <video
          ref={ref}
          controls
          preload="none"
          poster={posterFor(video)}
          src={`${VIDEO_HOST}${video.slug}.mp4`}
          onError={() => setFailed(true)}
        />
      )}
      <figcaption>
        {video.title} · {video.duration}
      </figcaption>
      {failed && (
        <p className="vyn-muted">
          This video plays from the Lumora web site and needs an internet connection; the
          written guide works offline.{" "}
          <button type="button" onClick={retry}>
            Try again
          </button>
        </p>
      )}
    </figure>
  );
}
