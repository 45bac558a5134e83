// The send task's detail line and bar from the "ftp-send-progress" payloads.
import { estimateText, RateSampler } from "../services/tasks/estimate";

export interface SendProgress {
  send_id: number;
  token: string | null;
  file_idx: number;
  files_total: number;
  bytes_sent: number;
  bytes_total: number;
  done: boolean;
}

// Uploads speed up and stall within seconds, so only the last 6 s count.
export function sendRateSampler(): RateSampler {
  return new RateSampler({ windowMs: 6000, minSpanMs: 800, minUnits: 1 });
}

export function rateText(bytesPerSecond: number): string {
  const kb = bytesPerSecond / 1024;
  if (kb < 1000) return `${Math.max(1, Math.floor(kb))} KB/s`;
  const mb = kb / 1024;
  return mb < 10 ? `${mb.toFixed(1)} MB/s` : `${Math.round(mb)} MB/s`;
}

export function progressDetail(p: SendProgress, rate: number | null): string {
  if (p.file_idx === 0) return "connecting…";
  const parts = [`file ${Math.min(p.file_idx, p.files_total)} of ${p.files_total}`];
  if (!p.done && rate !== null && rate > 0) {
    parts.push(rateText(rate));
    const left = p.bytes_total - p.bytes_sent;
    if (left > 0) parts.push(estimateText(left / rate));
  }
  return parts.join(" · ");
}

export function progressFraction(p: SendProgress): number {
  if (p.done) return 1;
  if (p.bytes_total <= 0) return 0;
  return Math.min(0.99, p.bytes_sent / p.bytes_total);
}

// One sampler per send: each payload adds a sample and answers the task's patch.
export function createSendProgress() {
  const sampler = sendRateSampler();
  return (p: SendProgress, now: number = Date.now()) => {
    sampler.push(p.bytes_sent, now);
    return { detail: progressDetail(p, sampler.rate()), progress: progressFraction(p) };
  };
}
