// The plain-text report "Copy Diagnostics" puts on the clipboard, and the
// small readings the dialog shares with it.
import type { PairingQr, SelftestResult, SyncDiagnostics } from "./types";

export const INBOX_KEY = "field_inbox_dir";
export const DEFAULT_INBOX_TAIL = "/Pictures/Lumora Field";

// The trimmed setting when it names a folder, else the default under home.
export function inboxPath(setting: string | null | undefined, home: string): string {
  const chosen = (setting ?? "").trim();
  return chosen !== "" ? chosen : `${home}${DEFAULT_INBOX_TAIL}`;
}

// Only our own writer's SVG document is inserted as markup, from its "<svg"
// on: its exact shape, with numbers and path steps alone where it varies, so
// no attribute, element or text of anyone else's can ride along. Anything
// else is refused.
const WRITER_SVG = new RegExp(
  "^<\\?xml version=\"1\\.0\" encoding=\"UTF-8\"\\?>\\n" +
    "(<svg xmlns=\"http://www\\.w3\\.org/2000/svg\" version=\"1\\.1\" width=\"(\\d{1,4})px\" height=\"\\2px\" " +
    "viewBox=\"0 0 \\2 \\2\" shape-rendering=\"crispEdges\">\\n" +
    "<rect x=\"0\" y=\"0\" width=\"\\2\" height=\"\\2\" fill=\"#fff\"/>\\n" +
    "<path fill=\"#000\" transform=\"scale\\(\\d{1,4}\\)\" d=\"[0-9Mhvz -]*\"/>\\n" +
    "</svg>)\\n?$",
);
export function qrMarkup(qr: PairingQr | null): string | null {
  if (!qr || typeof qr.svg !== "string") return null;
  return WRITER_SVG.exec(qr.svg)?.[1] ?? null;
}

export const blockAllOn = (text: string | null | undefined): boolean => /enabled/i.test(text ?? "");

export function diagnosticsReport(d: SyncDiagnostics, results: SelftestResult[]): string {
  const lines: string[] = [
    `Lumora Rizovaz ${d.app_version} · ${d.os_version}`,
    `Computer: ${d.device_name}`,
    `Sync server: ${d.running ? "ON" : "OFF"} · listening ${d.bind}`,
    "",
    "Addresses the pairing code advertises (first = the only one older phone builds read):",
  ];
  d.addresses.forEach((a, i) =>
    lines.push(`  ${i + 1}. ${a.ip}  (${a.interface})${a.primary ? "  <- primary" : ""}`),
  );
  lines.push(
    "",
    `Pairing token: ${d.token_fingerprint ?? "NONE STORED"}`,
    `  minted this launch (vault was empty): ${d.token_minted_this_launch}`,
    `  regenerated this launch (user clicked): ${d.token_regenerated_this_launch}`,
  );
  if (d.vpn_route)
    lines.push(`VPN: ACTIVE — this computer routes through ${d.vpn_route}, which is not a LAN address`);
  lines.push(
    `Firewall: ${d.firewall}`,
    `Firewall, this app: ${d.firewall_app}`,
    `Firewall, block all: ${d.firewall_block_all ?? "unknown"}`,
    `Catalog: ${d.asset_count} photos`,
    "",
    `Requests handled since launch: ${d.total_requests} (rejected tokens: ${d.unauthorized_requests})`,
  );
  if (results.length > 0) {
    lines.push("", "Self-test from this computer:");
    for (const r of results) {
      const pieces = [r.ip, `(${r.interface})`, r.ok ? "OK" : "FAILED"];
      if (r.status !== null) pieces.push(String(r.status));
      pieces.push(r.detail, `${r.ms}ms`);
      lines.push(`  ${pieces.join(" ")}`);
    }
  }
  lines.push("", "Last requests (newest first):");
  if (d.requests.length === 0) lines.push("  (none — nothing has reached this computer since it started)");
  for (const q of d.requests) lines.push(`  ${[q.at, q.client, q.path, q.status].join("  ")}  ${q.ms}ms`);
  return lines.join("\n");
}
