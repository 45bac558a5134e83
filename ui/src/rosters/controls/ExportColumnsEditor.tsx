import { useRef } from "react";
import { COLUMN_KEYS, type ColumnFormat, type ColumnKey, type ColumnSetting } from "../captionCells";
import { COACH_FORMATS, COLUMN_OPTIONS, insertToken, PICKER_TOKENS, toCustom } from "./options";

export type EditedColumns = Partial<Record<ColumnKey, ColumnSetting>>;

interface Props {
  columns: EditedColumns;
  columnCount: number;
  onChange: (columns: EditedColumns, columnCount: number) => void;
  // The column's cell for the first preview row.
  sample?: (key: ColumnKey, rule: ColumnSetting) => string;
}

const LETTERS = "BCDEF";
const LONG_OR_CUSTOM = /^long[1-4]$/;

function PatternField(props: {
  value: string;
  placeholder: string;
  onChange: (v: string) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  return (
    <span className="roster-pattern">
      <input
        ref={ref}
        value={props.value}
        placeholder={props.placeholder}
        onChange={(e) => props.onChange(e.target.value)}
      />
      <select
        aria-label="Insert token"
        value=""
        onChange={(e) => {
          if (!e.target.value) return;
          const { text, caret } = insertToken(props.value, e.target.value, ref.current?.selectionStart ?? null);
          props.onChange(text);
          requestAnimationFrame(() => ref.current?.setSelectionRange(caret, caret));
        }}
      >
        <option value="">Insert token…</option>
        {PICKER_TOKENS.map((t) => (
          <option key={t.token} value={t.token}>
            {t.token} — {t.description}
          </option>
        ))}
      </select>
    </span>
  );
}

export function CoachPicker(props: {
  value: ColumnFormat | undefined;
  emptyLabel: string;
  onChange: (v: ColumnFormat | undefined) => void;
}) {
  const current = props.value?.type === "custom" ? "custom" : (props.value?.value ?? "");
  return (
    <span className="roster-coach">
      <label>
        Coaches{" "}
        <select
          value={current}
          onChange={(e) => {
            const v = e.target.value;
            if (v === "") props.onChange(undefined);
            else if (v === "custom") props.onChange({ type: "custom", value: props.value?.value ?? "" });
            else props.onChange({ type: "preset", value: v });
          }}
        >
          {COACH_FORMATS.map((f) => (
            <option key={f.value} value={f.value}>
              {f.value === "" ? props.emptyLabel : f.example ? `${f.label} · ${f.example}` : f.label}
            </option>
          ))}
        </select>
      </label>
      {props.value?.type === "custom" && (
        <PatternField
          value={props.value.value}
          placeholder="e.g. {name}, {pos_lower} {of_team},"
          onChange={(v) => props.onChange({ type: "custom", value: v })}
        />
      )}
    </span>
  );
}

export function ExportColumnsEditor({ columns, columnCount, onChange, sample }: Props) {
  const keys = COLUMN_KEYS.slice(0, Math.max(1, Math.min(5, columnCount - 1)));
  const set = (key: ColumnKey, rule: ColumnSetting) => onChange({ ...columns, [key]: rule }, columnCount);
  const swap = (i: number, j: number) => {
    const a = COLUMN_KEYS[i]!;
    const b = COLUMN_KEYS[j]!;
    const next = { ...columns };
    const ca = next[a];
    const cb = next[b];
    if (cb) next[a] = cb;
    else delete next[a];
    if (ca) next[b] = ca;
    else delete next[b];
    onChange(next, columnCount);
  };
  return (
    <section className="roster-columns">
      <h3>Export columns</h3>
      <p className="note">
        The Photo Mechanic code-replacement file and the \code#N\ shortcuts read these. Column A is always the
        shortcode. Captions don’t need them: {"{person_name}"}, {"{team}"} and the long forms resolve from the
        roster’s own fields.
      </p>
      <div role="group" aria-label="Column count">
        {[2, 3, 4, 5, 6].map((n) => (
          <button key={n} type="button" aria-pressed={n === columnCount} onClick={() => onChange(columns, n)}>
            {n}
          </button>
        ))}
      </div>
      {keys.map((key, i) => {
        const rule: ColumnSetting = columns[key] ?? { type: "preset", value: "" };
        const choice = rule.type === "custom" ? "custom" : rule.value;
        const showCoach = rule.type === "custom" || LONG_OR_CUSTOM.test(rule.value);
        return (
          <div className="roster-column" key={key} data-column={key}>
            <label>
              Col {LETTERS[i]}{" "}
              <select
                value={choice}
                onChange={(e) => {
                  const v = e.target.value;
                  if (v === "custom") set(key, { ...toCustom(rule), ...(rule.coach ? { coach: rule.coach } : {}) });
                  else set(key, { type: "preset", value: v, ...(rule.coach ? { coach: rule.coach } : {}) });
                }}
              >
                {COLUMN_OPTIONS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.example ? `${o.label} · ${o.example}` : o.label}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" aria-label="Move up" disabled={i === 0} onClick={() => swap(i, i - 1)}>
              ↑
            </button>
            <button type="button" aria-label="Move down" disabled={i === keys.length - 1} onClick={() => swap(i, i + 1)}>
              ↓
            </button>
            {rule.type === "custom" && (
              <PatternField
                value={rule.value}
                placeholder="e.g. {first} #{jersey} - {team}"
                onChange={(v) => set(key, { ...rule, value: v })}
              />
            )}
            {showCoach && (
              <>
                <CoachPicker
                  value={rule.coach}
                  emptyLabel="Same as the column"
                  onChange={(coach) => {
                    const next: ColumnSetting = { type: rule.type, value: rule.value };
                    if (coach) next.coach = coach;
                    set(key, next);
                  }}
                />
                <span className="hint">How coaching-staff rows read in this column. Players keep the format above.</span>
              </>
            )}
            {sample && <span className="sample">→ {sample(key, rule)}</span>}
          </div>
        );
      })}
    </section>
  );
}
