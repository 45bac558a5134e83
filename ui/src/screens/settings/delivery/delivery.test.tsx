// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../../../services/toast/ToastProvider";
import { ToastView } from "../../../services/toast/ToastView";
import {
  canRebuild,
  dayEndUtc,
  dayStartUtc,
  fileTiles,
  filteredCsvName,
  filterSends,
  formatBytes,
  type FtpSend,
  NO_FILTERS,
  noFilesText,
  rebuiltText,
  sendCsvName,
  summaryLine,
} from "./deliveryLog";
import {
  checkForm,
  destinationSummary,
  emptyForm,
  formFromRow,
  formToInput,
  type FtpDestination,
  hasSeqToken,
  switchTransport,
  testBadge,
} from "./destinations";
import { DeliveryLogCard } from "./DeliveryLogCard";
import { FtpDestinationsCard } from "./FtpDestinationsCard";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(() => {
  // Local days are New York's: 2026-03-14 is in daylight time (UTC-4).
  process.env.TZ = "America/New_York";
});

const row = (patch: Partial<FtpDestination> = {}): FtpDestination => ({
  id: 1,
  name: "Agency",
  host: "ftp.example.org",
  port: 21,
  username: "ann",
  remote_path: "/in",
  max_long_edge: 0,
  dont_enlarge: true,
  jpeg_quality: 85,
  max_file_size_kb: 0,
  embed_metadata: false,
  secure: false,
  transport: "ftp",
  password_present: true,
  last_tested_at: null,
  last_test_ok: false,
  last_test_error: null,
  sort_index: 0,
  created_at: "2026-03-14 09:00:00",
  updated_at: "2026-03-14 09:00:00",
  watermark_preset_id: null,
  sharpen: "off",
  filename_pattern: "",
  watch_folder: "",
  filename_seq_start: 1,
  filename_seq_mode: "manual",
  local_copy_dir: "",
  local_copy_dated: true,
  parallel_uploads: 4,
  ...patch,
});

const send = (patch: Partial<FtpSend> = {}): FtpSend => ({
  id: 1,
  destination_id: 1,
  destination_name: "Agency",
  destination_host: "ftp.example.org",
  file_count: 2,
  success_count: 2,
  failure_count: 0,
  total_bytes: 2048,
  status: "success",
  error: null,
  file_paths_json: '["/p/a.jpg","/p/b.nef"]',
  outcomes_json: "[]",
  recipe_json: "{}",
  started_at: "2026-03-14 12:00:00",
  finished_at: "2026-03-14 12:00:05",
  local_copy_dir: null,
  local_copy_error: null,
  ...patch,
});

describe("destination rows", () => {
  it.each([
    [row(), "Untested", undefined],
    [row({ last_tested_at: "2026-03-14 10:00:00", last_test_ok: true }), "Tested ✓", "2026-03-14 10:00:00"],
    [row({ last_tested_at: "2026-03-14 10:00:00", last_test_error: "530 Login incorrect" }), "Failed", "530 Login incorrect"],
  ])("test badge %#", (d, label, title) => {
    expect(testBadge(d).label).toBe(label);
    expect(testBadge(d).title).toBe(title);
  });

  it.each([
    [row(), "ann@ftp.example.org:21/in · full size"],
    [
      row({
        username: "",
        max_long_edge: 2048,
        jpeg_quality: 80,
        max_file_size_kb: 900,
        embed_metadata: true,
        transport: "sftp",
        port: 22,
        watermark_preset_id: 5,
        sharpen: "low",
        local_copy_dir: "/copies",
      }),
      "(anon)@ftp.example.org:22/in · 2048px q80 · ≤900KB · +xmp sidecar · SFTP · Logo · sharpen low · saves a copy",
    ],
    [row({ transport: "ftp", watermark_preset_id: 9 }), "ann@ftp.example.org:21/in · full size"],
  ])("summary %#", (d, line) => expect(destinationSummary(d, [{ id: 5, name: "Logo" }])).toBe(line));
});

describe("destination editor", () => {
  it.each([
    [{ name: "  " }, "Give the destination a name"],
    [{ name: "A", host: " " }, "Host is required"],
    [{ name: "A", host: "h", port: "0" }, "Port must be 1–65535"],
    [{ name: "A", host: "h", port: "65536" }, "Port must be 1–65535"],
    [{ name: "A", host: "h", port: "21.5" }, "Port must be 1–65535"],
    [{ name: "A", host: "h", port: "abc" }, "Port must be 1–65535"],
    [{ name: "A", host: "h", save_copies: true, local_copy_dir: " " }, "Choose a folder for the saved copies"],
    [{ name: "A", host: "h", port: "65535" }, null],
    [{ name: "A", host: "h", save_copies: true, local_copy_dir: "/c" }, null],
  ])("checks %j", (patch, problem) => expect(checkForm({ ...emptyForm(), ...patch })).toBe(problem));

  it.each([
    ["21", "ftp", "sftp", "22"],
    ["22", "sftp", "ftp", "21"],
    ["22", "sftp", "ftps", "21"],
    ["2121", "ftp", "sftp", "2121"],
    ["22", "ftp", "sftp", "22"],
    ["21", "ftp", "ftps", "21"],
    ["21", "sftp", "sftp", "21"],
  ] as const)("port %s going %s to %s is %s", (port, from, to, want) => {
    const form = { ...emptyForm(), port, transport: from };
    expect(switchTransport(form, to).port).toBe(want);
    expect(switchTransport(form, to).transport).toBe(to);
  });

  it.each([
    ["game_{seq:4}", true],
    ["{SEQN}", true],
    ["x{Seq}", true],
    ["{sequence}", false],
    ["{seq", false],
    ["", false],
  ])("sequence token in %s: %s", (pattern, yes) => expect(hasSeqToken(pattern)).toBe(yes));

  it("sends what the commands store", () => {
    const input = formToInput(
      {
        ...emptyForm(),
        name: " Wire ",
        host: " h ",
        username: " u ",
        remote_path: "",
        filename_pattern: " p_{seq} ",
        filename_seq_start: "-3",
        jpeg_quality: "250",
        max_long_edge: "-5",
        max_file_size_kb: "x",
        watch_folder: " /w ",
        save_copies: false,
        local_copy_dir: "/kept",
        transport: "ftps",
      },
      7,
    );
    expect(input).toMatchObject({
      name: "Wire",
      host: "h",
      username: "u",
      remote_path: "/",
      filename_pattern: "p_{seq}",
      filename_seq_start: 0,
      jpeg_quality: 100,
      max_long_edge: 0,
      max_file_size_kb: 0,
      watch_folder: "/w",
      local_copy_dir: "",
      secure: true,
      sort_index: 7,
      filename_seq_mode: "manual",
    });
    expect(formToInput({ ...emptyForm(), jpeg_quality: "" }, 0).jpeg_quality).toBe(85);
    expect(formToInput({ ...emptyForm(), filename_seq_start: "" }, 0).filename_seq_start).toBe(1);
    const back = formFromRow(row({ transport: "SFTP", filename_seq_mode: "continue", local_copy_dir: "/c" }));
    expect(back.transport).toBe("sftp");
    expect(back.seq_continue).toBe(true);
    expect(back.save_copies).toBe(true);
  });
});

describe("delivery log", () => {
  const rows = [
    send({ id: 1, started_at: "2026-03-14 03:59:59", status: "success" }),
    send({ id: 2, started_at: "2026-03-14 04:00:00", status: "partial", failure_count: 1, destination_id: 2 }),
    send({ id: 3, started_at: "2026-03-15 03:59:59", status: "failed", file_count: 1, total_bytes: 5 * 1048576 }),
    send({ id: 4, started_at: "2026-03-15 04:00:00", status: "running", destination_id: null }),
  ];

  it("turns local days into the stored UTC form", () => {
    expect(dayStartUtc("2026-03-14")).toBe("2026-03-14 04:00:00");
    expect(dayEndUtc("2026-03-14")).toBe("2026-03-15 03:59:59");
    expect(dayStartUtc("")).toBeNull();
  });

  it.each([
    [NO_FILTERS, [1, 2, 3, 4]],
    [{ ...NO_FILTERS, from: "2026-03-14" }, [2, 3, 4]],
    [{ ...NO_FILTERS, to: "2026-03-14" }, [1, 2, 3]],
    [{ ...NO_FILTERS, from: "2026-03-14", to: "2026-03-14" }, [2, 3]],
    [{ ...NO_FILTERS, destinationId: 2 }, [2]],
    [{ ...NO_FILTERS, status: "running" }, [4]],
    [{ ...NO_FILTERS, status: "failed", destinationId: 2 }, []],
  ])("filters %j", (f, ids) => expect(filterSends(rows, f).map((r) => r.id)).toEqual(ids));

  it("sums the filtered sends", () => {
    expect(summaryLine(rows)).toBe("4 sends · 7 files · 5.0 MB · 1 failed");
    expect(summaryLine([rows[0]])).toBe("1 send · 2 files · 2.0 KB");
    expect(summaryLine([send({ file_count: 1, total_bytes: 0 })])).toBe("1 send · 1 file · 0 B");
    expect(summaryLine([])).toBe("0 sends · 0 files · 0 B");
  });

  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [1073741824, "1.00 GB"],
  ])("%d bytes read %s", (n, s) => expect(formatBytes(n)).toBe(s));

  it.each([
    [NO_FILTERS, null, "delivery.csv"],
    [{ ...NO_FILTERS, from: "2026-03-01" }, null, "delivery-2026-03-01-to-now.csv"],
    [{ ...NO_FILTERS, to: "2026-03-31" }, null, "delivery-start-to-2026-03-31.csv"],
    [{ ...NO_FILTERS, destinationId: 2 }, "Getty Images — Wire!", "delivery-getty-images-wire-.csv"],
    [{ ...NO_FILTERS, destinationId: 2, status: "failed" }, "-News-", "delivery-news-failed.csv"],
  ])("filtered CSV name %#", (f, name, want) => expect(filteredCsvName(f, name)).toBe(want));

  it.each([
    [send({ destination_name: "Getty Images — Wire!" }), "delivery-getty-images-wire-2026-03-14.csv"],
    [send({ destination_name: "" }), "delivery-delivery-2026-03-14.csv"],
    // 02:30 UTC is still the evening before in New York.
    [send({ destination_name: "AP", started_at: "2026-03-14 02:30:00" }), "delivery-ap-2026-03-13.csv"],
  ])("send CSV name %#", (s, want) => expect(sendCsvName(s)).toBe(want));

  it("builds tiles from outcomes, else from the file list", () => {
    const fromOutcomes = fileTiles(
      send({
        status: "partial",
        outcomes_json: JSON.stringify([
          { source_path: "/p/a.JPG", bytes: 10, ok: true, error: null, local_error: "disk full" },
          { source_path: "/p/b.nef", bytes: 0, ok: false, error: "STOR b.nef" },
        ]),
        recipe_json: JSON.stringify({
          version: 2,
          files: { "/p/a.JPG": { remote_name: "game_0001.jpg" }, "/p/b.nef": { remote_name: "b.nef" } },
        }),
      }),
    );
    expect(fromOutcomes.map((t) => [t.fileName, t.ok, t.isJpeg, t.remoteName, t.localError])).toEqual([
      ["a.JPG", true, true, "game_0001.jpg", "disk full"],
      ["b.nef", false, false, null, null],
    ]);
    expect(fromOutcomes[1].extension).toBe("NEF");
    const running = fileTiles(send({ status: "running", outcomes_json: "[]" }));
    expect(running.map((t) => [t.fileName, t.ok, t.bytes])).toEqual([
      ["a.jpg", false, 0],
      ["b.nef", false, 0],
    ]);
    expect(fileTiles(send({ outcomes_json: "not json", file_paths_json: "[]" }))).toEqual([]);
    expect(noFilesText(send({ status: "failed", error: "Couldn't connect" }))).toBe(
      "No files were attempted. The connection failed before the first upload.",
    );
    expect(noFilesText(send({ status: "failed" }))).toBe("No per-file detail recorded for this send.");
  });

  it.each([
    ["{}", false],
    ["", false],
    ['{"version":0}', false],
    ['{"version":1}', true],
    ['{"version":2,"files":{}}', true],
    ["[2]", false],
    ["not json", false],
  ])("recipe %s rebuildable: %s", (recipe, yes) => expect(canRebuild(send({ recipe_json: recipe }))).toBe(yes));

  it("words the rebuild result", () => {
    expect(rebuiltText([{ error: null }])).toBe("Rebuilt 1 file");
    expect(rebuiltText([{}, {}])).toBe("Rebuilt 2 files");
    expect(rebuiltText([{}, { error: "source file is no longer on disk" }, { error: "other" }])).toBe(
      "Rebuilt 1 of 3 — source file is no longer on disk",
    );
  });
});

describe("Delivery tab cards", () => {
  let answer: (cmd: string, args: Record<string, unknown>) => unknown;
  let calls: { cmd: string; args: Record<string, unknown> }[];
  let root: Root;
  let host: HTMLDivElement;

  beforeEach(() => {
    calls = [];
    globalThis.webkit = {
      messageHandlers: {
        lumora: {
          postMessage: (m: { id: number; cmd: string; args: Record<string, unknown> }) => {
            calls.push({ cmd: m.cmd, args: m.args });
            let ok = true;
            let value: unknown;
            try {
              value = answer(m.cmd, m.args);
            } catch (err) {
              ok = false;
              value = String(err);
            }
            queueMicrotask(() => globalThis.__lumora_reply(m.id, ok, value));
          },
        },
      },
    };
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  const text = () => document.body.textContent ?? "";
  const button = (label: string) => {
    const b = [...document.querySelectorAll("button")].find((x) => x.textContent?.trim() === label);
    if (!b) throw new Error(`no button "${label}"`);
    return b;
  };
  const show = async (card: React.ReactNode) => {
    act(() =>
      root.render(
        <ToastProvider>
          {card}
          <ToastView />
        </ToastProvider>,
      ),
    );
    await settle();
  };

  it("lists destinations even without presets, and tests only with a password", async () => {
    answer = (cmd) => {
      if (cmd === "ftp_destinations_list")
        return [row(), row({ id: 2, name: "Backup", password_present: false, transport: "sftp", port: 22 })];
      if (cmd === "ftp_destinations_test") return { ok: false, error: null };
      if (cmd === "settings_get")
        return JSON.stringify({ k1: { type: "destination", local_id: 1, version: 2, name: "Agency", locked: true } });
      throw `command ${cmd} not found`;
    };
    await show(<FtpDestinationsCard />);
    expect(text()).toContain("ann@ftp.example.org:21/in · full size");
    expect(text()).toContain("Pwd missing");
    const agency = host.querySelector('[data-destination="1"]')!;
    const edit = [...agency.querySelectorAll("button")].find((b) => b.textContent === "Edit")!;
    expect(edit.disabled).toBe(true);
    expect(edit.title).toBe("Locked by your team");
    expect(button("Forget server key")).toBeTruthy(); // the SFTP row only

    const backup = host.querySelector('[data-destination="2"]')!;
    act(() => [...backup.querySelectorAll("button")].find((b) => b.textContent === "Test")!.click());
    await settle();
    expect(text()).toContain("Set the password first");
    expect(calls.some((c) => c.cmd === "ftp_destinations_test")).toBe(false);

    act(() => [...agency.querySelectorAll("button")].find((b) => b.textContent === "Test")!.click());
    await settle();
    expect(calls.find((c) => c.cmd === "ftp_destinations_test")?.args).toEqual({ id: 1 });
    expect(text()).toContain("Test failed: unknown");
    expect(calls.filter((c) => c.cmd === "ftp_destinations_list")).toHaveLength(2);
  });

  it("shares a destination, then offers its update, and keeps locked ones unshareable", async () => {
    const items: Record<string, unknown> = {
      k1: { type: "destination", local_id: 1, version: 2, name: "Agency", locked: true },
    };
    const versions = new Map<unknown, number>();
    let refuse = false;
    answer = (cmd, args) => {
      if (cmd === "ftp_destinations_list")
        return [row(), row({ id: 2, name: "Backup", password_present: false }), row({ id: 3, name: "Wire" })];
      if (cmd === "ftp_destinations_get") return row({ id: args.id as number, name: args.id === 2 ? "Backup" : "Wire", password_present: args.id === 3 });
      if (cmd === "settings_get") return args.key === "team_items" ? JSON.stringify(items) : null;
      if (cmd === "settings_set") {
        if (args.key === "team_items") Object.assign(items, JSON.parse(args.value as string));
        return null;
      }
      if (cmd === "license_team_sync") {
        if (refuse) throw "Team sync failed (502 Bad Gateway)";
        versions.set(args.itemKey, (versions.get(args.itemKey) ?? 0) + 1);
        return JSON.stringify({ version: versions.get(args.itemKey), config_version: 4 });
      }
      throw `command ${cmd} not found`;
    };
    await show(<FtpDestinationsCard />);
    const inRow = (id: number, label: string) =>
      [...host.querySelector(`[data-destination="${id}"]`)!.querySelectorAll("button")].find(
        (b) => b.textContent === label,
      );
    expect(inRow(1, "Update team")).toMatchObject({ disabled: true, title: "Locked by your team" });

    act(() => inRow(2, "Share")!.click());
    await settle();
    expect(text()).toContain("Backup shared with the team (no password set).");
    expect(calls.find((c) => c.cmd === "license_team_sync")?.args).not.toHaveProperty("attachFtpPasswordFor");
    expect(inRow(2, "Update team")!.disabled).toBe(false);

    act(() => inRow(3, "Share")!.click());
    await settle();
    expect(text()).toContain("Wire shared with the team, password included.");
    expect(calls.filter((c) => c.cmd === "license_team_sync")[1]?.args).toMatchObject({ attachFtpPasswordFor: 3 });

    act(() => inRow(2, "Update team")!.click());
    await settle();
    expect(text()).toContain("Backup: team copy updated (v2).");

    refuse = true;
    act(() => inRow(3, "Update team")!.click());
    await settle();
    expect(text()).toContain("Share failed: Team sync failed (502 Bad Gateway)");
  });

  it("filters the log and exports the filtered range", async () => {
    answer = (cmd) => {
      if (cmd === "ftp_sends_list")
        return [send({ id: 1, status: "failed", error: "Couldn't connect\nno answer" }), send({ id: 2 })];
      if (cmd === "ftp_destinations_list") return [row()];
      if (cmd === "plugin:dialog.save") return "/out/report.csv";
      if (cmd === "delivery_csv_export_for_range") return { path: "/out/report.csv" };
      throw `command ${cmd} not found`;
    };
    await show(<DeliveryLogCard />);
    expect(calls.find((c) => c.cmd === "ftp_sends_list")?.args).toEqual({ limit: 200 });
    expect(text()).toContain("2 sends · 4 files · 4.0 KB");
    const status = [...host.querySelectorAll("select")][1];
    act(() => {
      status.value = "failed";
      status.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(text()).toContain("1 send · 2 files · 2.0 KB");
    expect(text()).toContain("Couldn't connect");
    act(() => button("Export filtered CSV…").click());
    await settle();
    expect(calls.find((c) => c.cmd === "plugin:dialog.save")?.args).toMatchObject({
      title: "Export filtered delivery CSV",
      defaultPath: "delivery-failed.csv",
    });
    expect(calls.find((c) => c.cmd === "delivery_csv_export_for_range")?.args).toEqual({
      fromIso: null,
      toIso: null,
      outputPath: "/out/report.csv",
    });
    expect(text()).toContain("CSV saved (date range only — apply other filters in Excel)");
  });
});
