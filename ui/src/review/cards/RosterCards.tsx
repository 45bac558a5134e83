// The roster's subjects as cards under a tag box; choosing a card tags or
// untags, or with a face hovered approves or rejects that face.
import type { KeyboardEvent, RefObject } from "react";
import type { Subject } from "../../jobs/model";

export interface RosterCardsProps {
  subjects: readonly Subject[];
  rosterSize: number;
  tagged: ReadonlySet<number>;
  header: string;
  filter: string;
  onFilter: (text: string) => void;
  onChoose: (subject: Subject) => void;
  inputRef?: RefObject<HTMLInputElement | null>;
}

export function RosterCards(props: RosterCardsProps) {
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && props.subjects.length > 0) {
      e.preventDefault();
      props.onChoose(props.subjects[0]);
    }
  };
  return (
    <div className="vyn-roster-cards">
      <input
        ref={props.inputRef}
        type="search"
        aria-label="Tag box"
        placeholder="Jersey #, name or ID"
        value={props.filter}
        onChange={(e) => props.onFilter(e.target.value)}
        onKeyDown={onKey}
      />
      <p className="vyn-muted vyn-small">{props.header}</p>
      {props.rosterSize === 0 ? (
        <p className="vyn-muted">No roster yet.</p>
      ) : props.subjects.length === 0 ? (
        <p className="vyn-muted">No matching subjects.</p>
      ) : (
        <ul className="vyn-roster-grid">
          {props.subjects.map((s) => (
            <li key={s.id}>
              <button
                type="button"
                className={`vyn-roster-card${props.tagged.has(s.id) ? " vyn-tagged" : ""}`}
                data-subject={s.id}
                aria-pressed={props.tagged.has(s.id)}
                onClick={() => props.onChoose(s)}
              >
                {s.jersey_number && <span className="vyn-jersey">#{s.jersey_number}</span>}
                <span>{s.display_name}</span>
                <span className="vyn-muted vyn-small">{s.external_id}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
