// The keyboard shortcut reference with its filter.
import { forwardRef, useImperativeHandle, useRef, useState } from "react";
import { filterShortcuts, keysText, type Shortcut } from "./shortcuts";

export interface ShortcutReferenceHandle {
  focusFilter(): void;
}

function Row({ item }: { item: Shortcut }) {
  return (
    <tr>
      <td className="vyn-keys">
        {item.keys.map((combo, i) => (
          <span key={i}>
            {i > 0 && " / "}
            {combo.map((key, j) => (
              <span key={j}>
                {j > 0 && "+"}
                <kbd>{key}</kbd>
              </span>
            ))}
          </span>
        ))}
      </td>
      <td>
        {item.action}
        {item.hint && <div className="vyn-muted">{item.hint}</div>}
      </td>
    </tr>
  );
}

export const ShortcutReference = forwardRef<ShortcutReferenceHandle>(
  function ShortcutReference(_props, ref) {
    const [query, setQuery] = useState("");
    const header = useRef<HTMLHeadingElement>(null);
    const input = useRef<HTMLInputElement>(null);
    useImperativeHandle(ref, () => ({
      focusFilter() {
        header.current?.scrollIntoView?.({ block: "start" });
        input.current?.focus();
        input.current?.select();
      },
    }));
    const result = filterShortcuts(query);
    const filtering = query.trim() !== "";
    return (
      <section className="vyn-shortcuts" aria-label="Keyboard shortcuts">
        <h2 ref={header}>Keyboard shortcuts</h2>
        <p className="vyn-muted">
          The app's keyboard shortcuts, grouped by where they work. Keys are shown as on this computer, with Ctrl and Alt.
        </p>
        <input
          ref={input}
          type="search"
          className="vyn-filter"
          placeholder="Filter shortcuts, like select all or Ctrl+A"
          aria-label="Filter shortcuts"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.preventDefault();
            if (query) setQuery("");
            else e.currentTarget.blur();
          }}
        />
        {result.heading && <p>{result.heading}</p>}
        {result.closest.length > 0 && (
          <table className="vyn-shortcut-table">
            <tbody>
              {result.closest.map((item, i) => (
                <Row key={i} item={item} />
              ))}
            </tbody>
          </table>
        )}
        {result.groups.map((g) => (
          <div key={g.title} className="vyn-shortcut-group">
            <h3>{g.title}</h3>
            {!filtering && <p className="vyn-muted">{g.description}</p>}
            <table className="vyn-shortcut-table">
              <tbody>
                {g.items.map((item) => (
                  <Row key={`${item.action}-${keysText(item.keys)}`} item={item} />
                ))}
              </tbody>
            </table>
          </div>
        ))}
      </section>
    );
  },
);
