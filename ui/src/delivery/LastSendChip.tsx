// The toolbar's chip of the latest send of this page.
import { useSyncExternalStore } from "react";
import { sendStatus, type SendRecord } from "./sendStatus";
import "./delivery.css";

export function chipText(s: SendRecord): string {
  const n = s.files.length;
  const sent = [...s.outcomes.values()].filter((o) => o.ok).length;
  const failed = [...s.outcomes.values()].filter((o) => !o.ok).length;
  if (s.state === "running") return `Sending ${s.outcomes.size}/${n} to ${s.destination}…`;
  if (s.state === "success") return `Sent ${sent}/${n} to ${s.destination}`;
  if (s.state === "partial") return `Sent ${sent}/${n} to ${s.destination} · ${failed} failed`;
  return `Send to ${s.destination} failed`;
}

export function LastSendChip() {
  const view = useSyncExternalStore(sendStatus.subscribe, sendStatus.get);
  const last = view.sends[view.sends.length - 1];
  if (!last) return null;
  const tone =
    last.state === "running" ? "" : last.state === "success" ? " vyn-send-chip-success" : " vyn-send-chip-danger";
  return (
    <span
      className={"vyn-send-chip" + tone}
      data-role="last-send"
      data-state={last.state}
      title={last.error ? `${last.error}\nDetails: Settings → Delivery log` : undefined}
    >
      {chipText(last)}
    </span>
  );
}
