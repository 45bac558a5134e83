// Stand-in for the full-window match review: closes, reporting no change.
import type { CloudMatchReviewProps } from "./overlayProps";

export function CloudMatchReview(props: CloudMatchReviewProps) {
  return (
    <div className="vyn-cloud-overlay" role="dialog" aria-modal="true" aria-label="Tagwise review" data-cloud-review>
      <button type="button" onClick={() => props.onClose(false)}>
        Done
      </button>
    </div>
  );
}
