// The token palette beside the template fields: click a token to copy it.
import { useEffect, useRef, useState } from "react";
import { copyText } from "../core/clipboard";
import { PALETTE_SECTIONS, TOKEN_PALETTE } from "./tokenCatalog";

export const COPIED_MS = 1200;
export const COPY_FAILED_MS = 800;

export function TokenPalette({ copy = copyText }: { copy?: (text: string) => Promise<boolean> }) {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const click = async (name: string) => {
    const ok = await copy(`{${name}}`);
    clearTimeout(timer.current);
    setCopied(name);
    timer.current = setTimeout(() => setCopied(null), ok ? COPIED_MS : COPY_FAILED_MS);
  };

  return (
    <aside className="vyn-token-palette" aria-label="Tokens">
      <h3>Tokens ({TOKEN_PALETTE.length})</h3>
      <p className="vyn-muted">Click to copy. Paste anywhere in a template.</p>
      {PALETTE_SECTIONS.map(({ category, title }) => {
        const entries = TOKEN_PALETTE.filter((t) => t.category === category && !t.hidden);
        if (entries.length === 0) return null;
        return (
          <section key={category}>
            <h4>{title}</h4>
            {entries.map((t) => (
              <button
                key={t.name}
                type="button"
                className="vyn-token"
                data-token={t.name}
                data-copied={copied === t.name}
                onClick={() => void click(t.name)}
              >
                <span className="vyn-mono">{`{${t.name}}`}</span>
                <span className="vyn-token-mark">{copied === t.name ? "copied" : "copy"}</span>
                <span className="vyn-token-label">
                  {t.label} — <em>{t.example}</em>
                </span>
              </button>
            ))}
          </section>
        );
      })}
    </aside>
  );
}
