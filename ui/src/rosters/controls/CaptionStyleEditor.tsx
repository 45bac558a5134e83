import type { CaptionStyle } from "../captionCells";
import { CoachPicker } from "./ExportColumnsEditor";
import { CAPTION_STYLES } from "./options";

export function CaptionStyleEditor({ style, onChange }: { style: CaptionStyle; onChange: (s: CaptionStyle) => void }) {
  return (
    <section className="roster-caption-style">
      <h3>Caption style</h3>
      <p className="note">
        How a tagged player reads. This is the {"{long}"} token and the exported long form; {"{long1}–{long4}"} stay
        available when a template wants a specific one.
      </p>
      <div role="group" aria-label="Caption style">
        {CAPTION_STYLES.map((s) => (
          <button
            key={s.value}
            type="button"
            aria-pressed={style.long === s.value}
            onClick={() => onChange({ ...style, long: s.value })}
          >
            <strong>{s.label}</strong> <span className="example">{s.example}</span>
          </button>
        ))}
      </div>
      <CoachPicker
        value={style.coach}
        emptyLabel="Same as the players' long form"
        onChange={(coach) => onChange(coach ? { long: style.long, coach } : { long: style.long })}
      />
    </section>
  );
}
