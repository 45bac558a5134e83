// What the phone link leaves open on the network, and the switch that keeps
// delivery passwords off it. The Pair a Phone dialog and the Delivery tab
// both say it in these words.

export const SEND_PASSWORDS_KEY = "field_send_passwords";
export const SEND_PASSWORDS_LABEL = "Send delivery passwords to paired phones";

// On unless "false", "0" or "off", as the phone server reads it; absent is on.
export function sendPasswordsOn(value: string | null | undefined): boolean {
  return value !== "false" && value !== "0" && value !== "off";
}

export const PHONE_LINK_NOTICE =
  "The link between this computer and your phones is not encrypted. Anyone on the same network " +
  "(venue or hotel wifi, a shared hotspot) can read what passes over it: the pairing token, " +
  "which lets them sync with this computer as if they were your phone, the photos and rosters " +
  `sent, and, while "${SEND_PASSWORDS_LABEL}" is on, the passwords of your FTP, FTPS and SFTP ` +
  "destinations.";

export function passwordsState(on: boolean): string {
  return on
    ? "Delivery passwords are sent to paired phones. Turn that off in Settings › Delivery to keep them on this computer."
    : "Delivery passwords stay on this computer and are not sent to paired phones.";
}
