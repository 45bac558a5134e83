// Progress texts with a time estimate, from samples of how far a task got.

interface Sample {
  t: number;
  done: number;
}

// How long samples are kept, and how much they must cover before a rate is known.
export interface RateWindow {
  windowMs: number;
  minSpanMs: number;
  minUnits: number;
}

const TASK_WINDOW: RateWindow = { windowMs: 30_000, minSpanMs: 4000, minUnits: 2 };

export class RateSampler {
  private samples: Sample[] = [];
  private readonly window: RateWindow;

  constructor(window: Partial<RateWindow> = {}) {
    this.window = { ...TASK_WINDOW, ...window };
  }

  push(done: number, now: number = Date.now()): void {
    const last = this.samples[this.samples.length - 1];
    if (last && done < last.done) this.samples = [];
    this.samples.push({ t: now, done });
    while (
      this.samples.length > 2 &&
      now - this.samples[0].t > this.window.windowMs
    )
      this.samples.shift();
  }

  // Units per second, or null while too little is known.
  rate(): number | null {
    if (this.samples.length < 2) return null;
    const first = this.samples[0];
    const last = this.samples[this.samples.length - 1];
    const span = last.t - first.t;
    const units = last.done - first.done;
    if (span < this.window.minSpanMs || units < this.window.minUnits) return null;
    const rate = units / (span / 1000);
    return rate > 0 ? rate : null;
  }
}

export function estimateText(seconds: number): string {
  if (seconds < 8) return "a few seconds left";
  if (seconds < 55) return `about ${Math.round(seconds / 5) * 5} sec left`;
  const m = Math.round(seconds / 60);
  if (m < 2) return "about 1 min left";
  if (m < 60) return `about ${m} min left`;
  const rounded = Math.round(m / 5) * 5;
  const h = Math.floor(rounded / 60);
  const rest = rounded % 60;
  return rest === 0 ? `about ${h} hr left` : `about ${h} hr ${rest} min left`;
}

const grouping = new Intl.NumberFormat("en-US");

export function progressText(
  done: number,
  total: number,
  unit: string,
  rate: number | null | undefined,
): string {
  const shown = Math.min(done, total);
  let text = `${grouping.format(shown)} of ${grouping.format(total)}`;
  if (unit) text += ` ${unit}`;
  if (rate && rate > 0 && done < total)
    text += ` · ${estimateText((total - done) / rate)}`;
  return text;
}
