// The photo dialog's "Top 10…" slot. The inspection screens install the real
// one; until then the slot shows a labelled stand-in that does nothing.
import type { ComponentType } from "react";

export interface TopCandidatesProps {
  detectionId: number;
}

function TopCandidatesPlaceholder(_: TopCandidatesProps) {
  return (
    <button
      type="button"
      disabled
      data-placeholder="TopCandidates"
      title="Arrives with face inspection — not available in this build yet."
    >
      Top 10…
    </button>
  );
}

let installed: ComponentType<TopCandidatesProps> = TopCandidatesPlaceholder;

export function setTopCandidates(next: ComponentType<TopCandidatesProps> | null): void {
  installed = next ?? TopCandidatesPlaceholder;
}

export function topCandidates(): ComponentType<TopCandidatesProps> {
  return installed;
}
