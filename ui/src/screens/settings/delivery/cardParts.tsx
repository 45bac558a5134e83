// What the delivery cards share: the error text of a failed call and the row
// actions a team lock turns off.
import type { ReactNode } from "react";

export const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export const LOCKED_TIP = "Locked by your team";

// A row action that a team-locked entry cannot take; the tooltip says why.
export function LockedButton(p: {
  locked: boolean;
  className?: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={p.className}
      disabled={p.locked}
      title={p.locked ? LOCKED_TIP : undefined}
      onClick={p.onClick}
    >
      {p.children}
    </button>
  );
}
