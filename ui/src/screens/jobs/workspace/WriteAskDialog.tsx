// Asked once after the first tag sync: write the decided names into the
// files now, or leave them to Embed.
import { writeAskTexts, type WriteAsk } from "../../../jobs/workspace/actions";
import { Modal } from "../../../services/modal/Modal";

export function WriteAskDialog({ ask, onAnswer }: { ask: WriteAsk; onAnswer: (write: boolean) => void }) {
  const t = writeAskTexts(ask);
  return (
    <Modal
      title={t.title}
      onClose={() => onAnswer(false)}
      actions={
        <>
          <button type="button" onClick={() => onAnswer(false)}>
            Leave it to Embed
          </button>
          <button type="button" className="vyn-primary" onClick={() => onAnswer(true)}>
            {t.write}
          </button>
        </>
      }
    >
      <p>{t.body}</p>
      <p className="vyn-muted vyn-small">{t.note}</p>
    </Modal>
  );
}
