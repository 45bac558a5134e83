// The subjects rejected on one photo; a click undoes the rejection.
export interface RejectedSubject {
  subjectId: number;
  name: string | null;
}

export function RejectedList(props: { rejected: readonly RejectedSubject[]; onUndo: (subjectId: number) => void }) {
  if (props.rejected.length === 0) return null;
  return (
    <div className="vyn-rejected-list">
      <h4>Rejected on this photo</h4>
      <div className="vyn-row vyn-wrap">
        {props.rejected.map((r) => {
          const name = r.name ?? `Subject #${r.subjectId}`;
          return (
            <button
              type="button"
              key={r.subjectId}
              className="vyn-rejected-name"
              title={`Undo — tag ${name} on this photo again and clear the rejection`}
              onClick={() => props.onUndo(r.subjectId)}
            >
              {name}
            </button>
          );
        })}
      </div>
      <p className="vyn-muted vyn-small">
        The red button on a card rejects that person on this photo and lands them here. Click a name to undo: the person
        is tagged again, any face rejected for them here comes back as confirmed, and the rejection is cleared — so
        Tagwise can suggest them here in future runs.
      </p>
    </div>
  );
}
