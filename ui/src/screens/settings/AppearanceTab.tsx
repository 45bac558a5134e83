// Appearance: the seven modes with a miniature of each look, and the custom
// look's editor. An edit that leaves text unreadable is shown, not applied.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { buildCustomLook, deriveLook, deriveLookById, type DerivedLook } from "../../theme/derive";
import {
  CUSTOM_COLORS,
  isLookId,
  LOOKS,
  lookById,
  MODES,
  SWATCHES,
  type CustomColor,
  type ThemeMode,
} from "../../theme/looks";
import {
  chooseThemeMode,
  saveCustomLook,
  subscribeTheme,
  themeState,
  type CustomLook,
} from "../../theme/theme";

export const APPEARANCE_INTRO =
  "System follows your desktop's appearance, switching between White and Navy. White puts your photos on a white page with off-white bars. The two gray looks and Black put them on 18% middle gray, like a gray card, so there's no color near your photos to throw off how you judge white balance. Custom starts from any look and lets you pick its main colors.";

export const KEEPS_LAST = "The app keeps your last readable colors until this is fixed.";

// The lines shown under the custom editor for a candidate look.
export function customFeedback(candidate: DerivedLook, custom: CustomLook): string[] {
  if (candidate.problems.length > 0)
    return [...candidate.problems.map((p) => `${p}.`), KEEPS_LAST];
  const customised = Object.keys(custom.colors).length > 0;
  if (customised && candidate.adjusted.length > 0)
    return [
      "Adjusted so text stays readable: " +
        candidate.adjusted.map((a) => a.toLowerCase()).join(", ") +
        ".",
    ];
  return [];
}

function LookMiniature({ derived }: { derived: DerivedLook }) {
  const t = derived.tokens;
  return (
    <div className="vyn-look-mini" style={{ background: t["surface-2"] }}>
      <div className="vyn-look-mini-band" style={{ background: t.band, color: t["band-text"] }}>
        <span>Aa</span>
        <span style={{ color: t.wordmark }}>●</span>
      </div>
      <div className="vyn-look-mini-body">
        <div className="vyn-look-mini-pane" style={{ background: t.pane }} />
        <div className="vyn-look-mini-stage" style={{ background: t["photo-canvas"] }}>
          <div
            className="vyn-look-mini-card"
            style={{ background: t["photo-card"], borderColor: t["card-border"] }}
          />
          <div
            className="vyn-look-mini-card"
            style={{ background: t["card-sel"], borderColor: t["sel-halo"] }}
          />
        </div>
      </div>
    </div>
  );
}

function ColorRow(props: {
  label: string;
  value: string;
  onPick: (hex: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(props.value);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => setText(props.value), [props.value]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);

  const commit = () => {
    const m = /^#?([0-9a-f]{6})$/i.exec(text.trim());
    if (!m) {
      setText(props.value);
      return;
    }
    const hex = `#${m[1].toLowerCase()}`;
    setText(hex);
    if (hex !== props.value) props.onPick(hex);
  };

  return (
    <div className="vyn-color-row" ref={box}>
      <span>{props.label}</span>
      <button
        type="button"
        className="vyn-swatch-button"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="vyn-swatch" style={{ background: props.value }} />
        <span className="vyn-mono">{props.value}</span>
      </button>
      {open && (
        <div className="vyn-popover" role="dialog" aria-label={props.label}>
          <div className="vyn-swatch-grid">
            {SWATCHES.map((s) => (
              <button
                key={s}
                type="button"
                className="vyn-swatch"
                style={{ background: s }}
                title={s}
                aria-label={s}
                aria-pressed={s === props.value}
                onClick={() => {
                  props.onPick(s);
                  setOpen(false);
                }}
              />
            ))}
          </div>
          <input
            className="vyn-mono"
            aria-label="Hex color"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onBlur={commit}
            onKeyDown={(e) => {
              if (e.key === "Enter") commit();
            }}
          />
        </div>
      )}
    </div>
  );
}

function CustomEditor({ saved, shownBase }: { saved: CustomLook; shownBase: string }) {
  const [draft, setDraft] = useState<CustomLook>(saved);
  const [feedback, setFeedback] = useState<string[]>([]);
  const base = lookById(draft.base) ?? LOOKS[0];

  const edit = (next: CustomLook) => {
    setDraft(next);
    const candidate = deriveLook(buildCustomLook(next));
    setFeedback(customFeedback(candidate, next));
    if (candidate.problems.length === 0) void saveCustomLook(next);
  };
  const setColor = (key: CustomColor, hex: string) =>
    edit({ ...draft, colors: { ...draft.colors, [key]: hex } });

  return (
    <div className="vyn-custom-editor" data-shown={shownBase}>
      <div className="vyn-row">
        <span>Start from</span>
        {LOOKS.map((l) => (
          <button
            key={l.id}
            type="button"
            aria-pressed={draft.base === l.id}
            onClick={() => isLookId(l.id) && edit({ base: l.id, colors: {} })}
          >
            {l.label}
          </button>
        ))}
      </div>
      {CUSTOM_COLORS.map((c) => (
        <ColorRow
          key={c.key}
          label={c.label}
          value={draft.colors[c.key] ?? base.core[c.key]}
          onPick={(hex) => setColor(c.key, hex)}
        />
      ))}
      <button
        type="button"
        disabled={Object.keys(draft.colors).length === 0}
        onClick={() => edit({ ...draft, colors: {} })}
      >
        Reset to {base.label}
      </button>
      {feedback.map((line) => (
        <p key={line} className="vyn-feedback">
          {line}
        </p>
      ))}
    </div>
  );
}

export function AppearanceTab() {
  const theme = useSyncExternalStore(subscribeTheme, themeState);
  const previews = useMemo(() => {
    const out = new Map<ThemeMode, DerivedLook[]>();
    out.set("system", [deriveLookById("white"), deriveLookById("dark")]);
    for (const l of LOOKS) out.set(l.id as ThemeMode, [deriveLookById(l.id)]);
    return out;
  }, []);
  const customPreview = useMemo(
    () =>
      theme.custom
        ? [deriveLook(buildCustomLook(theme.custom))]
        : [deriveLookById(theme.applied.definition.id)],
    [theme.custom, theme.applied],
  );
  const shownId = theme.applied.definition.id;

  const choose = (mode: ThemeMode) => {
    if (mode === "custom" && !theme.custom) {
      void saveCustomLook({ base: isLookId(shownId) ? shownId : "white", colors: {} });
      return;
    }
    chooseThemeMode(mode);
  };

  return (
    <section aria-label="Appearance">
      <p className="vyn-muted">{APPEARANCE_INTRO}</p>
      <div className="vyn-look-grid">
        {MODES.map((m) => (
          <button
            key={m.id}
            type="button"
            className="vyn-look-option"
            aria-pressed={theme.mode === m.id}
            onClick={() => choose(m.id)}
          >
            <span className="vyn-look-minis">
              {(m.id === "custom" ? customPreview : previews.get(m.id) ?? []).map((d, i) => (
                <LookMiniature key={i} derived={d} />
              ))}
            </span>
            <span>{m.label}</span>
          </button>
        ))}
      </div>
      {theme.mode === "custom" && theme.custom && (
        <CustomEditor saved={theme.custom} shownBase={shownId} />
      )}
    </section>
  );
}
