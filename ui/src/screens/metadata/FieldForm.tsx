// The form body: every catalogue field by group, each with its apply box,
// label, mode toggle and token-aware editor.
import type { ApplyMode, EditorValues } from "../../metadata/resolve";
import { fieldHasMode, isListLike } from "../../metadata/resolve";
import { FIELD_CATALOGUE, FIELD_GROUPS, type MetadataField } from "../../metadata/fieldCatalogue";
import { TokenTextInput, type Completion } from "../../metadata/TokenTextInput";

export const DATE_PRESETS = [
  { label: "Type a date", token: "" },
  { label: "Today", token: "{today_iso}" },
  { label: "Capture Time", token: "{capture_date_iso}" },
  { label: "Modification Time", token: "{modified_date_iso}" },
];

const PRESET_TOKENS = DATE_PRESETS.map((p) => p.token).filter((t) => t !== "");

export function dateHint(value: string): string | null {
  if (PRESET_TOKENS.includes(value.trim())) return "Each photo gets its own date.";
  if (value.trim() !== "") return "Not an example. This exact date goes on all the photos you apply it to.";
  return null;
}

export function modeTooltip(id: string, mode: ApplyMode): string {
  if (mode === "replace") {
    return "Replace: overwrites the field with this value. A Tagwise token that can't resolve yet writes empty, clearing the field until a tag refills it. Click to switch to Append.";
  }
  return isListLike(id)
    ? "Append: keeps the photo's existing items and merges these in, deduped. Never clears the field. Click to switch to Replace."
    : "Append: writes this value, but leaves existing text alone if the template resolves to nothing. Never clears the field. Click to switch to Replace.";
}

const WIDE = (f: MetadataField) => f.kind === "textarea" || f.kind === "list" || isListLike(f.id);

export interface FieldFormProps {
  state: EditorValues;
  onValue: (id: string, value: string) => void;
  onApply: (ids: string[], checked: boolean) => void;
  onMode: (ids: string[], mode: ApplyMode) => void;
  onFocusField: (id: string, el: HTMLInputElement | HTMLTextAreaElement) => void;
  completion: Completion;
}

function FieldEditor({ f, props }: { f: MetadataField; props: FieldFormProps }) {
  const value = props.state.values[f.id] ?? "";
  const id = `vyn-meta-${f.id}`;
  if (f.kind === "enum") {
    return (
      <select id={id} value={value} onChange={(e) => props.onValue(f.id, e.target.value)}>
        {(f.options ?? []).some((o) => o.value === value) ? null : <option value={value}>{value}</option>}
        {(f.options ?? []).map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    );
  }
  const input = (
    <TokenTextInput
      id={id}
      value={value}
      onChange={(v) => props.onValue(f.id, v)}
      multiline={f.kind === "textarea" || (f.kind === "list" && (f.rows ?? 0) > 1)}
      rows={f.rows}
      list={f.list || isListLike(f.id)}
      completion={props.completion}
      onFocus={(el) => props.onFocusField(f.id, el)}
    />
  );
  if (f.kind !== "date") return input;
  const preset = DATE_PRESETS.find((p) => p.token !== "" && p.token === value.trim())?.token ?? "";
  const hint = dateHint(value);
  return (
    <div className="vyn-meta-date">
      {input}
      <select
        aria-label="Date preset"
        value={preset}
        onChange={(e) => {
          const token = e.target.value;
          if (token !== "") props.onValue(f.id, token);
          else if (PRESET_TOKENS.includes(value.trim())) props.onValue(f.id, "");
        }}
      >
        {DATE_PRESETS.map((p) => (
          <option key={p.label} value={p.token}>
            {p.label}
          </option>
        ))}
      </select>
      {hint && <p className="vyn-muted vyn-small">{hint}</p>}
    </div>
  );
}

function FieldRow({ f, props }: { f: MetadataField; props: FieldFormProps }) {
  const value = props.state.values[f.id] ?? "";
  const hasMode = fieldHasMode(f.id, value);
  const mode: ApplyMode = props.state.mode[f.id] === "replace" ? "replace" : "append";
  return (
    <div className={`vyn-meta-field${WIDE(f) ? " vyn-meta-wide" : ""}`} data-field={f.id}>
      <input
        type="checkbox"
        aria-label={`Apply ${f.label}`}
        title="Apply this field on Save"
        checked={props.state.apply[f.id] === true}
        onChange={(e) => props.onApply([f.id], e.target.checked)}
      />
      <label htmlFor={`vyn-meta-${f.id}`} title={f.help}>
        {f.label}
        {f.camera && <span className="vyn-badge">EXIF</span>}
      </label>
      {hasMode && (
        <button
          type="button"
          className="vyn-meta-mode"
          data-mode={mode}
          title={modeTooltip(f.id, mode)}
          onClick={() => props.onMode([f.id], mode === "append" ? "replace" : "append")}
        >
          {mode === "append" ? "Append" : "Replace"}
        </button>
      )}
      <div className="vyn-meta-editor">
        <FieldEditor f={f} props={props} />
      </div>
    </div>
  );
}

export function FieldForm(props: FieldFormProps) {
  const all = FIELD_CATALOGUE.map((f) => f.id);
  const withMode = FIELD_CATALOGUE.filter((f) => fieldHasMode(f.id, props.state.values[f.id] ?? "")).map((f) => f.id);
  return (
    <div className="vyn-meta-form">
      <div className="vyn-meta-allbar">
        <span>All fields</span>
        <button type="button" onClick={() => props.onApply(all, true)}>
          Check all
        </button>
        <button type="button" onClick={() => props.onApply(all, false)}>
          Uncheck all
        </button>
        <span>Token fields</span>
        <button type="button" disabled={withMode.length === 0} onClick={() => props.onMode(withMode, "append")}>
          Append all
        </button>
        <button type="button" disabled={withMode.length === 0} onClick={() => props.onMode(withMode, "replace")}>
          Replace all
        </button>
        <span className="vyn-muted">{withMode.length}</span>
      </div>
      {FIELD_GROUPS.map((g) => {
        const fields = FIELD_CATALOGUE.filter((f) => f.group === g.id);
        const ids = fields.map((f) => f.id);
        return (
          <section key={g.id} className="vyn-meta-group" aria-label={g.heading}>
            <header>
              <h3>{g.heading}</h3>
              <button type="button" onClick={() => props.onApply(ids, true)}>
                Check all
              </button>
              <button type="button" onClick={() => props.onApply(ids, false)}>
                Uncheck all
              </button>
            </header>
            <div className="vyn-meta-grid">
              {fields.map((f) => (
                <FieldRow key={f.id} f={f} props={props} />
              ))}
            </div>
          </section>
        );
      })}
    </div>
  );
}
