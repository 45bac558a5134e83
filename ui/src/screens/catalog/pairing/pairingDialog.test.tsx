// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import { installFakeBridge } from "../../../test/fakeBridge";
import { PairingDialog, QR_POLL_MS } from "./PairingDialog";
import { PHONE_LINK_NOTICE } from "./phoneLink";
import storeLinks from "./storeLinks.json";
import type { PairingQr, SelftestResult, SyncDiagnostics, SyncStatus } from "./types";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge: ReturnType<typeof installFakeBridge>;
let host: HTMLDivElement;
let root: Root;
let settings: Record<string, string>;
let status: SyncStatus;

const on: SyncStatus = { running: true, port: 48151, host_ip: "192.168.1.20", device_name: "studio-desk" };
const off: SyncStatus = { ...on, running: false };
// The shape the pairing-code writer draws: one background, one path of unit squares.
const writerSvg = (d: string, size = 232, scale = 8) =>
  '<?xml version="1.0" encoding="UTF-8"?>\n' +
  `<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="${size}px" height="${size}px" viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges">\n` +
  `<rect x="0" y="0" width="${size}" height="${size}" fill="#fff"/>\n` +
  `<path fill="#000" transform="scale(${scale})" d="${d}"/>\n</svg>\n`;
// Codes told apart by where their one dark module sits.
const code = (payload: string, mark = 4): PairingQr => ({ svg: writerSvg(`M${mark} 4h1v1h-1z`), payload });
const drawn = () => qrBox()?.querySelector("path")?.getAttribute("d");

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const text = () => document.body.textContent ?? "";
const button = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;
const toasts = () =>
  [...document.querySelectorAll(".vyn-toast")].map((t) => [
    t.className.replace(/.*vyn-toast-(\w+).*/, "$1"),
    t.querySelector(".vyn-toast-message")?.textContent,
  ]);
const qrBox = () => document.querySelector<HTMLElement>("[data-pairing-qr]");
const inbox = () => document.querySelector("[data-pairing-inbox]")?.textContent;
const copied = () => bridge.named("clipboard_write_text").map((a) => a.text);
async function click(label: string) {
  const b = button(label);
  expect(b, label).toBeTruthy();
  act(() => b.click());
  await settle();
  await settle();
}
async function show() {
  act(() =>
    root.render(
      <ToastProvider>
        <PairingDialog onClose={() => {}} />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
  await settle();
}
const poll = async () => {
  act(() => void vi.advanceTimersByTime(QR_POLL_MS));
  await settle();
};

beforeEach(() => {
  bridge = installFakeBridge();
  settings = {};
  status = on;
  bridge.on("native_log_append", () => null);
  bridge.on("settings_get", ({ key }) => settings[key as string] ?? null);
  bridge.on("settings_set", ({ key, value }) => void (settings[key as string] = value as string));
  bridge.on("browse_home_dir", () => "/home/ana");
  bridge.on("catalog_sync_status", () => status);
  bridge.on("catalog_sync_qr", () => code("payload-1"));
  bridge.on("clipboard_write_text", () => null);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("the Pair a Phone dialog", () => {
  it("keeps the drawn code while the payload stays the same, and swaps it when the payload changes", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await show();
    const first = qrBox()?.querySelector("svg");
    expect(first).toBeTruthy();
    // Same payload, other markup: still the shown code, not a redraw.
    bridge.on("catalog_sync_qr", () => code("payload-1", 11));
    await poll();
    expect(qrBox()?.querySelector("svg")).toBe(first);
    expect(drawn()).toBe("M4 4h1v1h-1z");
    // A failing poll changes nothing and says nothing.
    bridge.on("catalog_sync_qr", () => Promise.reject("rng: no entropy"));
    await poll();
    expect(qrBox()?.querySelector("svg")).toBe(first);
    expect(toasts()).toEqual([]);
    bridge.on("catalog_sync_qr", () => code("payload-2", 22));
    await poll();
    expect(qrBox()?.querySelector("svg")).not.toBe(first);
    expect(drawn()).toBe("M22 4h1v1h-1z");
    expect(bridge.named("catalog_sync_qr")).toHaveLength(4);
  });

  it("with the server off shows only the hint, polls nothing, and turns it on with an empty argument object", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    status = off;
    await show();
    expect(text()).toContain("Turn the sync server on to show the pairing code.");
    expect(text()).not.toContain("Scan to pair");
    expect(text()).toContain("192.168.1.20:48151 · studio-desk");
    await poll();
    expect(bridge.named("catalog_sync_qr")).toHaveLength(1);

    bridge.on("catalog_sync_start", () => on);
    bridge.on("catalog_sync_qr", () => code("payload-on"));
    await click("Turn On");
    expect(bridge.named("catalog_sync_start")).toEqual([{}]);
    expect(text()).toContain("Scan to pair");
    expect(bridge.named("catalog_sync_qr")).toHaveLength(2);
    expect(button("Turn Off")).toBeTruthy();

    bridge.on("catalog_sync_stop", () => Promise.reject("database is locked"));
    await click("Turn Off");
    // The last status stays: still on.
    expect(toasts()).toEqual([["error", "database is locked"]]);
    expect(button("Turn Off")).toBeTruthy();
  });

  it.each([
    [writerSvg("M4 4h1v1h-1zM5 4h1v1h-1z"), true],
    // A code the writer itself drew.
    [readFileSync("src/screens/catalog/pairing/store-ios.svg", "utf8"), true],
    [writerSvg("", 185, 1), true],
    ['<?xml version="1.0" encoding="UTF-8"?>\n<svg width="9"><path d="M0 0h1"/></svg>\n', false],
    ['<svg width="9"></svg>', false],
    ["<img src=x onerror=alert(1)>", false],
    ['<?xml version="1.0"?><img src=x onerror=alert(1)><svg></svg>', false],
    [" <svg></svg>", false],
    ["<svgx></svgx>", false],
    ["", false],
    // An SVG document that is not the writer's: markup, handlers or a foreign body inside.
    ['<svg xmlns="http://www.w3.org/2000/svg"><image href="x" onerror="alert(1)"/></svg>', false],
    [writerSvg("M4 4h1v1h-1z").replace("<svg ", "<svg onload=\"alert(1)\" "), false],
    [writerSvg('M4 4h1v1h-1z"/><img src=x onerror=alert(1)><path d="'), false],
    [writerSvg("M4 4h1v1h-1z").replace("</svg>", "<foreignObject><img src=x></foreignObject></svg>"), false],
  ])("inserts only an SVG document as markup: %j", async (svg, shown) => {
    bridge.on("catalog_sync_qr", () => ({ svg, payload: "p" }));
    await show();
    expect(document.querySelector("img[src=x]")).toBeNull();
    if (shown) {
      expect(qrBox()?.innerHTML.startsWith("<svg")).toBe(true);
      expect(qrBox()?.querySelector("svg")).toBeTruthy();
    } else {
      expect(qrBox()).toBeNull();
      expect(text()).toContain("The pairing code could not be drawn.");
    }
  });

  it.each([
    [undefined, "Delivery passwords are sent to paired phones. Turn that off in Settings › Delivery to keep them on this computer."],
    ["true", "Delivery passwords are sent to paired phones. Turn that off in Settings › Delivery to keep them on this computer."],
    ["false", "Delivery passwords stay on this computer and are not sent to paired phones."],
    ["off", "Delivery passwords stay on this computer and are not sent to paired phones."],
  ])("says the link is not encrypted and what it carries, with the passwords setting %j", async (value, state) => {
    if (value !== undefined) settings.field_send_passwords = value;
    status = off; // said before a phone is ever paired
    await show();
    // Word for word as the Delivery tab's card says it (checked there).
    expect(document.querySelector("[data-phone-link-notice]")?.textContent).toBe(PHONE_LINK_NOTICE);
    expect(document.querySelector("[data-phone-passwords]")?.textContent).toBe(state);
  });

  it("copies the payload, and regenerates with a toast and a status reload", async () => {
    await show();
    await click("Copy pairing info");
    expect(copied()).toEqual(["payload-1"]);
    expect(toasts()).toEqual([["success", "Pairing payload copied"]]);

    // The restart gave up: the reloaded status shows the server off.
    bridge.on("catalog_sync_regenerate", () => {
      status = off;
      return code("payload-new");
    });
    const asked = bridge.named("catalog_sync_status").length;
    await click("Regenerate code");
    expect(bridge.named("catalog_sync_status")).toHaveLength(asked + 1);
    expect(toasts()).toContainEqual(["info", "New pairing token — previously paired phones must re-scan."]);
    expect(text()).toContain("Turn the sync server on to show the pairing code.");
    expect(button("Turn On")).toBeTruthy();
  });

  it("drops a poll that read the old token once the regenerated code is shown", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await show();
    let answerPoll = (_: PairingQr) => {};
    bridge.on("catalog_sync_qr", () => new Promise<PairingQr>((resolve) => (answerPoll = resolve)));
    await poll();
    bridge.on("catalog_sync_regenerate", () => code("payload-new", 10));
    await click("Regenerate code");
    expect(drawn()).toBe("M10 4h1v1h-1z");
    answerPoll(code("payload-old", 15));
    await settle();
    expect(drawn()).toBe("M10 4h1v1h-1z");
    // The next poll is newer than the regeneration and is shown.
    bridge.on("catalog_sync_qr", () => code("payload-moved", 20));
    await poll();
    expect(drawn()).toBe("M20 4h1v1h-1z");
  });

  it("shows the stored inbox, a picked one, and the default after a reset", async () => {
    settings.field_inbox_dir = "  /media/ana/Frames  ";
    await show();
    expect(inbox()).toBe("/media/ana/Frames");

    bridge.on("plugin:dialog.open", () => null);
    await click("Change…");
    expect(bridge.named("plugin:dialog.open")[0]).toMatchObject({
      title: "Pitchnote inbox: where the phone's captioned frames land",
      directory: true,
    });
    expect(inbox()).toBe("/media/ana/Frames");
    expect(toasts()).toEqual([]);

    bridge.on("plugin:dialog.open", () => "/media/ana/Game Day");
    await click("Change…");
    expect(settings.field_inbox_dir).toBe("/media/ana/Game Day");
    expect(inbox()).toBe("/media/ana/Game Day");
    expect(toasts()).toEqual([["success", "Pitchnote inbox folder set"]]);

    bridge.on("browse_home_dir", () => "/home/ann");
    await click("Reset to default");
    expect(settings.field_inbox_dir).toBe("");
    expect(inbox()).toBe("/home/ann/Pictures/Lumora Field");
    expect(toasts()).toContainEqual(["info", "Pitchnote inbox reset to the default"]);
  });

  it("opens the phone app's store pages from the collapsed card", async () => {
    bridge.on("plugin:opener.open_url", ({ url }) =>
      url === storeLinks.android ? Promise.reject("not a web or mail link: x") : null,
    );
    await show();
    expect(button("Open the App Store")).toBeUndefined();
    await click("Show");
    for (const label of [
      "QR code linking to Lumora Rizovaz on the App Store",
      "QR code linking to Lumora Rizovaz on Google Play",
    ])
      expect(document.querySelector(`[aria-label="${label}"]`), label).toBeTruthy();
    await click("Open the App Store");
    await click("Open Google Play");
    expect(bridge.named("plugin:opener.open_url")).toEqual([{ url: storeLinks.ios }, { url: storeLinks.android }]);
    expect(toasts()).toEqual([["error", "not a web or mail link: x"]]);
    await click("Hide");
    expect(button("Open the App Store")).toBeUndefined();
  });

  it("counts a home folder that cannot be read as empty, and shows other load failures", async () => {
    bridge.on("browse_home_dir", () => Promise.reject("no home"));
    bridge.on("catalog_sync_qr", () => Promise.reject("data too long"));
    await show();
    expect(inbox()).toBe("/Pictures/Lumora Field");
    expect(toasts()).toEqual([["error", "data too long"]]);
  });
});

const record: SyncDiagnostics = {
  app_version: "1.4.2",
  device_name: "studio-desk",
  os_version: "Debian GNU/Linux 12 (bookworm)",
  running: true,
  port: 48151,
  bind: "0.0.0.0:48151",
  addresses: [
    { interface: "wlan0", ip: "192.168.1.20", primary: true },
    { interface: "eth0", ip: "10.0.0.5", primary: false },
  ],
  token_fingerprint: "3f9a0c1e",
  token_minted_this_launch: true,
  token_regenerated_this_launch: false,
  firewall: "Status: active",
  firewall_app: "unknown",
  firewall_block_all: "unknown",
  vpn_route: "10.8.0.2",
  asset_count: 12345,
  total_requests: 1203,
  unauthorized_requests: 2,
  requests: [
    { at: "2026-12-20 16:40:02", client: "192.168.1.20", path: "/ping", status: 200, ms: 1 },
    { at: "2026-12-20 16:39:58", client: "192.168.1.77", path: "/catalog/manifest", status: 401, ms: 0 },
  ],
};
const results: SelftestResult[] = [
  { interface: "wlan0", ip: "192.168.1.20", ok: true, status: 200, detail: "answered", ms: 3 },
  {
    interface: "eth0",
    ip: "10.0.0.5",
    ok: false,
    status: null,
    detail: "nothing accepted a connection here (Connection refused)",
    ms: 1201,
  },
];

describe("the Sync Diagnostics dialog", () => {
  const diagnostics = () => document.querySelector<HTMLElement>('[aria-label="Sync Diagnostics"]');

  it("tests the addresses, reloads, and copies the report for what it shows", async () => {
    bridge.on("catalog_sync_diagnostics", () => record);
    bridge.on("catalog_sync_selftest", () => results);
    await show();
    await click("Phone can't connect? Open diagnostics");
    const d = diagnostics()!;
    expect(d.textContent).toContain("Lumora Rizovaz 1.4.2 · Debian GNU/Linux 12 (bookworm) · studio-desk");
    expect(d.textContent).toContain("Sync server on · listening 0.0.0.0:48151 · 12,345 photos");
    expect(d.textContent).toContain("This launch found no stored token and made a new one. Every phone paired");
    expect(d.textContent).toContain("A VPN is active on this computer.Traffic routes through 10.8.0.2, which is not");
    expect(d.textContent).toContain("1,203 requests since the app started, 2 of them rejected for a bad token.");
    expect(d.textContent).toContain("401 · token rejected");

    await click("Test from this computer");
    expect(bridge.named("catalog_sync_diagnostics")).toHaveLength(2);
    const row = (ip: string) => d.querySelector(`[data-pairing-address="${ip}"]`)?.textContent;
    expect(row("192.168.1.20")).toBe("192.168.1.20 (wlan0)primaryanswered · 3ms");
    expect(row("10.0.0.5")).toBe("10.0.0.5 (eth0)nothing accepted a connection here (Connection refused)");

    await click("Copy Diagnostics");
    expect(toasts()).toEqual([["success", "Diagnostics copied"]]);
    expect(copied()).toEqual([
      [
        "Lumora Rizovaz 1.4.2 · Debian GNU/Linux 12 (bookworm)",
        "Computer: studio-desk",
        "Sync server: ON · listening 0.0.0.0:48151",
        "",
        "Addresses the pairing code advertises (first = the only one older phone builds read):",
        "  1. 192.168.1.20  (wlan0)  <- primary",
        "  2. 10.0.0.5  (eth0)",
        "",
        "Pairing token: 3f9a0c1e",
        "  minted this launch (vault was empty): true",
        "  regenerated this launch (user clicked): false",
        "VPN: ACTIVE — this computer routes through 10.8.0.2, which is not a LAN address",
        "Firewall: Status: active",
        "Firewall, this app: unknown",
        "Firewall, block all: unknown",
        "Catalog: 12345 photos",
        "",
        "Requests handled since launch: 1203 (rejected tokens: 2)",
        "",
        "Self-test from this computer:",
        "  192.168.1.20 (wlan0) OK 200 answered 3ms",
        "  10.0.0.5 (eth0) FAILED nothing accepted a connection here (Connection refused) 1201ms",
        "",
        "Last requests (newest first):",
        "  2026-12-20 16:40:02  192.168.1.20  /ping  200  1ms",
        "  2026-12-20 16:39:58  192.168.1.77  /catalog/manifest  401  0ms",
      ].join("\n"),
    ]);
  });

  it("reports an empty server, a refused self-test as a toast, and forgets results on reopening", async () => {
    const quiet: SyncDiagnostics = {
      ...record,
      running: false,
      addresses: [{ interface: "default route", ip: "127.0.0.1", primary: true }],
      token_fingerprint: null,
      token_minted_this_launch: false,
      firewall_block_all: "Block all: ENABLED",
      vpn_route: null,
      total_requests: 0,
      unauthorized_requests: 0,
      requests: [],
    };
    bridge.on("catalog_sync_diagnostics", () => quiet);
    bridge.on("catalog_sync_selftest", () => Promise.reject("The sync server is off — turn it on first."));
    await show();
    await click("Phone can't connect? Open diagnostics");
    const d = diagnostics()!;
    expect(d.querySelector("[data-pairing-token-changed]")).toBeNull();
    expect(d.querySelector("[data-pairing-vpn]")).toBeNull();
    expect(d.textContent).toContain("Pairing token none stored");
    expect(d.textContent).toContain("Block all incoming connections is on, so no phone can reach this computer.");
    expect(d.textContent).not.toContain("Firewall, block all:");
    expect(d.textContent).toContain("Nothing yet. Have the phone tap Sync Now, then reopen this.");
    await click("Test from this computer");
    expect(toasts()).toEqual([["error", "The sync server is off — turn it on first."]]);

    await click("Copy Diagnostics");
    const report = copied()[0] as string;
    expect(report).toContain("\nPairing token: NONE STORED\n");
    expect(report).not.toContain("VPN:");
    expect(report).not.toContain("Self-test");
    expect(report.endsWith("Last requests (newest first):\n  (none — nothing has reached this computer since it started)")).toBe(true);

    // Reopened with results from before: they are gone.
    bridge.on("catalog_sync_selftest", () => results);
    bridge.on("catalog_sync_diagnostics", () => record);
    await click("Test from this computer");
    expect(diagnostics()!.textContent).toContain("answered · 3ms");
    act(() => diagnostics()!.parentElement!.click()); // the backdrop
    await settle();
    expect(diagnostics()).toBeNull();
    expect(document.querySelector('[aria-label="Pair a Phone"]')).toBeTruthy();
    await click("Phone can't connect? Open diagnostics");
    expect(diagnostics()!.textContent).not.toContain("answered · 3ms");
  });
});
