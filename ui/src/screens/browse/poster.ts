// A video's poster frame decoded by the web view: a frame near the start at up
// to 512 pixels, as JPEG bytes; none after 10 s or when the frame is black.
import { localFileUrl } from "../../core/bridge";

const POSTER_MAX = 512;
const POSTER_TIMEOUT_MS = 10_000;

function isBlack(data: Uint8ClampedArray): boolean {
  let sum = 0;
  for (let i = 0; i < data.length; i += 4)
    sum += data[i] + data[i + 1] + data[i + 2];
  return sum / ((data.length / 4) * 3) < 8;
}

export function posterFrame(path: string): Promise<Uint8Array | null> {
  return new Promise((resolve) => {
    const video = document.createElement("video");
    // Without it the canvas is tainted and cannot be read back.
    video.crossOrigin = "anonymous";
    video.muted = true;
    video.preload = "auto";
    let settled = false;
    const done = (bytes: Uint8Array | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      video.removeAttribute("src");
      video.load();
      resolve(bytes);
    };
    const timer = setTimeout(() => done(null), POSTER_TIMEOUT_MS);
    video.onerror = () => done(null);
    video.onloadedmetadata = () => {
      const d = Number.isFinite(video.duration) ? video.duration : 0;
      video.currentTime = Math.min(1, d / 3);
    };
    video.onseeked = () => {
      const w = video.videoWidth;
      const h = video.videoHeight;
      if (!w || !h) return done(null);
      const scale = Math.min(1, POSTER_MAX / Math.max(w, h));
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(w * scale));
      canvas.height = Math.max(1, Math.round(h * scale));
      const g = canvas.getContext("2d");
      if (!g) return done(null);
      try {
        g.drawImage(video, 0, 0, canvas.width, canvas.height);
        if (isBlack(g.getImageData(0, 0, canvas.width, canvas.height).data))
          return done(null);
      } catch {
        return done(null);
      }
      canvas.toBlob(
        (blob) => {
          if (!blob) return done(null);
          void blob.arrayBuffer().then(
            (buf) => done(new Uint8Array(buf)),
            () => done(null),
          );
        },
        "image/jpeg",
        0.85,
      );
    };
    video.src = localFileUrl(path);
  });
}
