// The line under a card's picture: sent, edited, size and date, label,
// stars and the focus check's badge.
import type { PhotoMarks } from "../../delivery/sent/sentMarks";
import { badgeLabel, badgeTooltip } from "../../delivery/sent/sentMarks";
import { browseHooks, cardMemo } from "./browseHooks";
import { tileBadge } from "./focusCheck";
import type { FocusRows } from "./focusStatus";
import { cardSize, COLOR_LABELS } from "./operations";
import type { Rating } from "./ordering";
import type { Card } from "./pairs";
import type { SavedEdits } from "./savedEdits";

// One formatter for every card: building one per date is what costs.
let cardDateFormat: Intl.DateTimeFormat | null = null;
const cardDate = (d: Date) =>
  (cardDateFormat ??= new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" })).format(d);

export function CardMeta({
  card,
  rating: r,
  focusRows,
  delivery,
  edits,
  detail,
  labelStyle,
}: {
  card: Card;
  rating: Rating | undefined;
  focusRows: FocusRows;
  delivery: PhotoMarks | undefined;
  edits: SavedEdits;
  detail: boolean;
  labelStyle: string | null;
}) {
  const label = COLOR_LABELS.find((l) => l.name === r?.label);
  const d = new Date(card.file.modified_at * 1000);
  const blur = tileBadge(focusRows.get(card.file.file_path)?.blur_status);
  const deliveryLabel = delivery ? badgeLabel(delivery.status) : null;
  const memo = cardMemo([card.file, ...card.group.files]);
  const MemoBadges = browseHooks().MemoBadges;
  return (
    <div className="photo-meta">
      {memo && MemoBadges && <MemoBadges memo={memo} />}
      {delivery && deliveryLabel && (
        <span
          className="photo-sent-badge"
          data-delivery={delivery.status}
          aria-label={deliveryLabel}
          title={badgeTooltip(delivery)}
        >
          ✈
        </span>
      )}
      {(edits.crops.has(card.file.file_path) ||
        edits.adjustments.has(card.file.file_path)) && (
        <span
          className="photo-edited"
          title="Has a saved crop or adjustments — applied on export and send"
        >
          ✎
        </span>
      )}
      {detail && (
        <span className="photo-size">
          {cardSize(card.file.file_size)} ·{" "}
          {cardDate(d)}
        </span>
      )}
      {label && (
        <span
          className={labelStyle === "bar" ? "photo-label-bar" : "photo-label-dot"}
          data-label={label.name}
          title={label.display}
          style={{ background: label.color }}
        />
      )}
      {(r?.rating ?? 0) > 0 && (
        <span className="photo-stars" data-rating={r!.rating}>
          {"★".repeat(r!.rating)}
        </span>
      )}
      {blur && (
        <span className="photo-focus-badge" data-focus={blur.text} title={blur.title}>
          {blur.text}
        </span>
      )}
    </div>
  );
}
