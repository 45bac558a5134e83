// One of the photo's tags above the quick-tag roster: who or what it names,
// where it came from, and buttons to reorder or remove it.
import type { Subject } from "../../../jobs/model";
import type { IptcTag } from "../../../jobs/workspace/actions";

export function TagBadge(props: {
  tag: IptcTag;
  subject?: Subject;
  phrase?: string;
  onMove?: (by: -1 | 1) => void;
  onRemove: () => void;
}) {
  const t = props.tag;
  let text: string;
  let title: string;
  if (t.tag_kind === "tagwise_subject") {
    text = props.subject?.display_name ?? `Subject #${t.subject_id}`;
    title = props.subject
      ? `${text} — tagged through Tagwise`
      : `Subject #${t.subject_id} — tagged through Tagwise; this subject no longer resolves to a name`;
  } else if (t.tag_kind === "csv_roster") {
    text = t.roster_code ?? "";
    title = `${text} — tagged from the IPTC roster`;
  } else {
    text = t.roster_code ?? "";
    title = props.phrase ? `${text} — ${props.phrase}` : `${text} — no phrase for this code in the bound sets`;
  }
  return (
    <span className={`vyn-tag-badge vyn-${t.tag_kind}`} title={title}>
      {text}
      {props.onMove && (
        <>
          <button type="button" aria-label={`Move ${text} earlier`} onClick={() => props.onMove!(-1)}>
            ←
          </button>
          <button type="button" aria-label={`Move ${text} later`} onClick={() => props.onMove!(1)}>
            →
          </button>
        </>
      )}
      <button type="button" aria-label={`Remove ${text}`} onClick={props.onRemove}>
        ×
      </button>
    </span>
  );
}
