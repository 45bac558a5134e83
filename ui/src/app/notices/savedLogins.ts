// The notice left when the saved logins could not be opened: one row per
// thing to set up again.

export interface VaultNotice {
  phones: boolean;
  cloud: boolean;
  ftp: string[];
}

export interface NoticeRow {
  id: "pair" | "delivery" | "cloud";
  text: string;
  button: string;
  to: string;
  state?: unknown;
}

export const SAVED_LOGINS_TITLE = "Set up a few things again";
export const SAVED_LOGINS_BODY =
  "Lumora Rizovaz couldn't open the logins it saved on this computer. That happens after moving to a new computer, or when the system keyring is reset. Your catalog, rosters, templates and settings are all here.";

export function parseVaultNotice(value: unknown): VaultNotice | null {
  if (typeof value !== "string" || value === "") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed))
    return null;
  const o = parsed as Record<string, unknown>;
  return {
    phones: o.phones === true,
    cloud: o.cloud === true,
    ftp: Array.isArray(o.ftp)
      ? o.ftp.filter((s): s is string => typeof s === "string" && s !== "")
      : [],
  };
}

export function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export function noticeRows(n: VaultNotice): NoticeRow[] {
  const rows: NoticeRow[] = [];
  if (n.phones)
    rows.push({
      id: "pair",
      text: "Pair your phone again. A phone paired before this can't reach Rizovaz until it scans the new code.",
      button: "Pair Phone…",
      to: "/catalog",
      state: { openPairing: true },
    });
  if (n.ftp.length > 0)
    rows.push({
      id: "delivery",
      text: `Enter the FTP password again for ${joinNames(n.ftp)}. ${n.ftp.length === 1 ? "It's" : "They're"} marked Pwd missing in Delivery.`,
      button: "Open Delivery",
      to: "/settings",
      state: { tab: "delivery" },
    });
  if (n.cloud)
    rows.push({
      id: "cloud",
      text: "Sign in to Lumora Cloud again in the Cloud panel.",
      button: "Open Cloud",
      to: "/cloud",
    });
  return rows;
}
