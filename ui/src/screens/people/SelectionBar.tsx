// The bar over the grid while people are selected: move, delete or clear.
export function SelectionBar(props: { count: number; onMove: () => void; onDelete: () => void; onClear: () => void }) {
  return (
    <div className="vyn-selection-bar">
      <strong>{props.count} selected</strong>
      <button
        type="button"
        title="Move the selected people to another organization, category, or team"
        onClick={props.onMove}
      >
        Move to org / team…
      </button>
      <span className="vyn-muted">or drag onto a team in the list</span>
      <button type="button" className="vyn-danger" onClick={props.onDelete}>
        Delete
      </button>
      <button type="button" onClick={props.onClear}>
        Clear
      </button>
    </div>
  );
}
