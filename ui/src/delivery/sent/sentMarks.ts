// The delivery marks of the grid: each photo's state from the send log and
// from the sends running in this window, the badge and its tooltip, and the
// sent views with their counts.

export interface SentMark {
  destination: string;
  finished_at: string | null;
}

export interface FailedMark {
  destination: string;
  finished_at: string | null;
  error: string | null;
}

export interface StoredMarks {
  sent: Record<string, SentMark[]>;
  failed: Record<string, FailedMark>;
}

// What this window's running sends say about a path.
export interface LiveResult {
  ok: boolean;
  error: string | null;
  destination: string;
}

export interface LiveSends {
  inFlight: ReadonlySet<string>;
  results: ReadonlyMap<string, LiveResult>;
  running: boolean;
}

export type MarkStatus = "unsent" | "sent" | "failed" | "unmarked";

export interface PhotoMarks {
  status: MarkStatus;
  sends: SentMark[]; // newest first, duplicates removed
  failure: FailedMark | null;
}

function memberMarks(path: string, stored: StoredMarks, live: LiveSends): PhotoMarks {
  const sends = stored.sent[path] ?? [];
  const result = live.results.get(path);
  if (result) {
    if (result.ok)
      return {
        status: "sent",
        sends: [{ destination: result.destination, finished_at: null }, ...sends],
        failure: null,
      };
    return {
      status: "failed",
      sends,
      failure: { destination: result.destination, finished_at: null, error: result.error },
    };
  }
  if (live.inFlight.has(path)) return { status: "unsent", sends, failure: null };
  const failure = stored.failed[path] ?? null;
  if (failure) return { status: "failed", sends, failure };
  if (sends.length > 0) return { status: "sent", sends, failure: null };
  return { status: "unmarked", sends, failure: null };
}

// A pair shows as sent when any member went out, else failed when any failed.
export function photoMarks(members: readonly string[], stored: StoredMarks, live: LiveSends): PhotoMarks {
  const each = members.map((m) => memberMarks(m, stored, live));
  const seen = new Set<string>();
  const sends: SentMark[] = [];
  for (const e of each)
    for (const s of e.sends) {
      const key = `${s.destination}\u0000${s.finished_at ?? ""}`;
      if (seen.has(key)) continue;
      seen.add(key);
      sends.push(s);
    }
  const failedOne = each.find((e) => e.status === "failed") ?? null;
  const status: MarkStatus = each.some((e) => e.status === "sent")
    ? "sent"
    : failedOne
      ? "failed"
      : each.some((e) => e.status === "unsent")
        ? "unsent"
        : "unmarked";
  return { status, sends, failure: status === "failed" ? failedOne!.failure : null };
}

const two = (n: number) => String(n).padStart(2, "0");
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// A send-log time ("YYYY-MM-DD HH:MM:SS", UTC) in local month, day and time.
export function sentAtText(finishedAt: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/.exec(finishedAt);
  if (!m) return finishedAt;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] ?? 0)));
  return `${MONTHS[d.getMonth()]} ${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function sendLine(s: SentMark): string {
  return `Sent to ${s.destination}` + (s.finished_at ? ` · ${sentAtText(s.finished_at)}` : "");
}

export function badgeLabel(status: MarkStatus): string | null {
  if (status === "sent") return "Delivered via FTP";
  if (status === "failed") return "Last FTP send failed";
  return null;
}

export function badgeTooltip(marks: PhotoMarks): string {
  if (marks.status === "failed" && marks.failure) {
    const f = marks.failure;
    let text = `Last send to ${f.destination} failed` + (f.error ? `: ${f.error}` : "");
    if (marks.sends.length > 0) text += "\nEarlier:\n" + marks.sends.map(sendLine).join("\n");
    return text;
  }
  if (marks.sends.length === 0) return "Sent by FTP";
  return marks.sends.map(sendLine).join("\n");
}

export type SentView = "all" | "hide-sent" | "sent" | "unsent" | "failed" | "unmarked";

export const SENT_VIEWS: { view: SentView; label: string; help: string }[] = [
  { view: "all", label: "All photos", help: "Sent or not" },
  { view: "hide-sent", label: "Hide sent", help: "What's left to send, failed ones included" },
  { view: "sent", label: "Sent", help: "The last send went through" },
  { view: "unsent", label: "Unsent", help: "On a running send, not gone through yet" },
  { view: "failed", label: "Failed", help: "The last send didn't go through" },
  { view: "unmarked", label: "Not marked", help: "Never put on a send, or reset" },
];

export function isSentView(v: unknown): v is SentView {
  return SENT_VIEWS.some((s) => s.view === v);
}

export function viewKeeps(view: SentView, status: MarkStatus): boolean {
  switch (view) {
    case "all":
      return true;
    case "hide-sent":
      return status !== "sent";
    default:
      return status === view;
  }
}

export function viewCounts(statuses: Iterable<MarkStatus>): Record<SentView, number> {
  const counts: Record<SentView, number> = { all: 0, "hide-sent": 0, sent: 0, unsent: 0, failed: 0, unmarked: 0 };
  for (const s of statuses) for (const v of SENT_VIEWS) if (viewKeeps(v.view, s)) counts[v.view] += 1;
  return counts;
}

export function sentControlShown(statuses: readonly MarkStatus[], view: SentView, sendRunning: boolean): boolean {
  return view !== "all" || sendRunning || statuses.some((s) => s !== "unmarked");
}

// The reset menu item: for folder listings only, never while a running send carries one of them.
export function resetItem(statuses: readonly MarkStatus[], listingInFlight: boolean) {
  if (listingInFlight) return { label: "Reset sent marks (wait for the send to finish)", disabled: true };
  return {
    label: "Reset sent marks…",
    disabled: !statuses.some((s) => s === "sent" || s === "failed"),
  };
}

export function resetDialogText(marked: number): string {
  return (
    `${marked} ${marked === 1 ? "photo" : "photos"} in this folder will lose their sent and failed ` +
    "marks, so Hide sent starts over for your next send."
  );
}
