// The edit preview loop: every change starts a new request 80 ms later and
// an answer is kept only while no newer request has started. An answer's
// picture is made ready (loaded and decoded) before it and its histogram are
// shown, so the frame that swaps them in has no decoding left to do and the
// old picture stays up until then.
import { isNeutral, toInput, type AdjustValues } from "./adjustValues";
import type { CropInput } from "./cropGeometry";

export const PREVIEW_DEBOUNCE_MS = 80;

export interface Histogram {
  r: number[];
  g: number[];
  b: number[];
  luma: number[];
  clip_lo: number[];
  clip_hi: number[];
  total: number;
}

export interface PreviewRequest {
  path: string;
  values: AdjustValues;
  // The live crop when it is shown applied, else null.
  crop: CropInput | null;
  // The box the preview is shown in, in device pixels, once it has been measured.
  fit?: PreviewFit | null;
}

export interface PreviewFit {
  width: number;
  height: number;
}

export interface PreviewSink {
  // Loads and decodes the picture at path, off the page's frames; a picture
  // that fails here is shown anyway, as it would have been without it.
  ready?: (path: string) => Promise<void>;
  preview: (path: string | null) => void;
  histogram: (h: Histogram | null) => void;
  rendering: (on: boolean) => void;
  log: (line: string) => void;
  // Runs the calls that show an answer as one update, drawn before the next
  // task (the Edit view renders them synchronously); without it they run as they come.
  together?: (show: () => void) => void;
}

type Call = <T>(name: string, args: Record<string, unknown>) => Promise<T>;

export class PreviewLoop {
  private serial = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly call: Call,
    private readonly sink: PreviewSink,
  ) {}

  request(r: PreviewRequest): void {
    const id = ++this.serial;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(id, r);
    }, PREVIEW_DEBOUNCE_MS);
  }

  stop(): void {
    this.serial++;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private async run(id: number, r: PreviewRequest): Promise<void> {
    const latest = () => id === this.serial;
    if (isNeutral(r.values) && !r.crop) {
      this.sink.preview(null);
      try {
        const h = await this.call<Histogram>("adjust_histogram", { filePath: r.path, crop: null });
        if (latest()) this.sink.histogram(h);
      } catch (err) {
        this.sink.log(`histogram failed: ${String(err)}`);
      }
      return;
    }
    this.sink.rendering(true);
    let shown = false;
    try {
      const answer = await this.call<{ path: string; histogram: Histogram }>("adjust_preview", {
        filePath: r.path,
        adjust: toInput(r.values),
        crop: r.crop,
        ...(r.fit ? { fitWidth: r.fit.width, fitHeight: r.fit.height } : {}),
      });
      if (!latest()) return;
      if (this.sink.ready) await this.sink.ready(answer.path).catch(() => {});
      if (latest()) {
        const show = () => {
          this.sink.preview(answer.path);
          this.sink.histogram(answer.histogram);
          this.sink.rendering(false);
        };
        if (this.sink.together) this.sink.together(show);
        else show();
        shown = true;
      }
    } catch (err) {
      this.sink.log(`preview failed: ${String(err)}`);
    } finally {
      if (latest() && !shown) this.sink.rendering(false);
    }
  }
}
