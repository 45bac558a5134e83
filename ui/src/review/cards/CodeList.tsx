// The common codes of the bound code sets, each toggled on the photo.
export interface CommonCode {
  code: string;
  phrase: string;
}

export function CodeList(props: {
  codes: readonly CommonCode[];
  active: ReadonlySet<string>;
  onToggle: (code: string) => void;
  emptyHint: string;
}) {
  if (props.codes.length === 0) return <p className="vyn-muted">{props.emptyHint}</p>;
  const sorted = [...props.codes].sort((a, b) => a.code.localeCompare(b.code));
  return (
    <ul className="vyn-code-list">
      {sorted.map((c) => (
        <li key={c.code}>
          <button
            type="button"
            aria-pressed={props.active.has(c.code)}
            className={props.active.has(c.code) ? "vyn-tagged" : undefined}
            onClick={() => props.onToggle(c.code)}
          >
            <strong>{c.code}</strong> <span className="vyn-muted vyn-small">{c.phrase}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
