// Asks before every person the grid shows, after the filter, is deleted.
import { Modal } from "../../services/modal/Modal";
import { plural } from "../../people/model";

export function DeleteVisibleDialog(props: {
  count: number;
  busy: boolean;
  // Where the people are, as the rail and the filter name it.
  from: string;
  onCancel: () => void;
  onDelete: () => void;
}) {
  const { count } = props;
  return (
    <Modal
      title="Delete subjects?"
      onClose={props.onCancel}
      actions={
        <>
          <button type="button" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="button" className="vyn-danger" disabled={props.busy} onClick={props.onDelete}>
            Delete {count}
          </button>
        </>
      }
    >
      <p>
        About to remove {count} {plural(count, "subject", "subjects")} from{" "}
        {props.from}.
      </p>
    </Modal>
  );
}
