// The dialog's Destination section: copy or move, and where to.
export function IngestDestination({
  owner,
  move,
  setMove,
  dest,
  onPick,
}: {
  owner: string;
  move: boolean;
  setMove: (on: boolean) => void;
  dest: string;
  onPick: () => void;
}) {
  return (
    <section className="ingest-dest" aria-label="Destination">
      <div className="ingest-row">
        <strong>Mode</strong>
        <label>
          <input type="radio" name={`${owner}-mode`} checked={!move} onChange={() => setMove(false)} /> Copy (keep originals)
        </label>
        <label>
          <input type="radio" name={`${owner}-mode`} checked={move} onChange={() => setMove(true)} /> Move (delete from source)
        </label>
      </div>
      <div className="ingest-row">
        <strong>Destination</strong>
        <span className="ingest-dest-path">{dest || <span className="vyn-muted">Required</span>}</span>
        <button type="button" onClick={onPick}>
          Pick…
        </button>
      </div>
    </section>
  );
}
