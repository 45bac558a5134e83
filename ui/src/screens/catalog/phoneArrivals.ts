// What the core says when a batch the phone sent has been catalogued.

export const INBOX_CATALOGED_EVENT = "field-inbox-cataloged";

export interface InboxCataloged {
  new_assets?: unknown;
  phone?: unknown;
}

// "2 photos arrived from Ann's Pixel"; nothing when the batch brought nothing new.
export function arrivalText(payload: InboxCataloged | null | undefined): string | null {
  const count = Number(payload?.new_assets ?? 0);
  if (!Number.isFinite(count) || count <= 0) return null;
  const phone = typeof payload?.phone === "string" && payload.phone.trim() !== "" ? payload.phone : "your phone";
  return `${count} ${count === 1 ? "photo" : "photos"} arrived from ${phone}`;
}
