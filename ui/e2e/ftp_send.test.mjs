// Sending from Browse in the real window: two photos through the send dialog
// to a vsftpd the test starts on 127.0.0.1, the send's progress in the task
// tray, and the send in the Delivery log with a "Sent" tile per file.
import { execFileSync, spawn } from "node:child_process";
import { chownSync, chmodSync, existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openApp, readyWindow, waitFor } from "./harness.mjs";
import { openInBrowse } from "./browse_window.mjs";
import { makeJpegs } from "./jpegs.mjs";

const PASSWORD = "e2e-wire@example.org";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const answers = (port) =>
  new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("data", () => (socket.destroy(), resolve(true)));
    socket.once("error", () => resolve(false));
  });

// Anonymous uploads into incoming/, the password checked against a list.
async function startVsftpd(dir) {
  const root = join(dir, "root");
  const incoming = join(root, "incoming");
  const empty = join(dir, "empty");
  mkdirSync(incoming, { recursive: true });
  mkdirSync(empty, { recursive: true });
  for (const d of [dir, root, empty]) chmodSync(d, 0o755);
  const ftp = execFileSync("getent", ["passwd", "ftp"], { encoding: "utf8" }).split(":");
  chownSync(incoming, Number(ftp[2]), Number(ftp[3]));
  writeFileSync(join(dir, "passwords"), `${PASSWORD}\n`);
  const port = await freePort();
  writeFileSync(
    join(dir, "vsftpd.conf"),
    [
      "listen=YES",
      "listen_ipv6=NO",
      "listen_address=127.0.0.1",
      `listen_port=${port}`,
      "background=NO",
      "anonymous_enable=YES",
      "local_enable=NO",
      "write_enable=YES",
      "anon_upload_enable=YES",
      "anon_mkdir_write_enable=YES",
      "anon_umask=022",
      `anon_root=${root}`,
      "secure_email_list_enable=YES",
      `email_password_file=${join(dir, "passwords")}`,
      `secure_chroot_dir=${empty}`,
      "seccomp_sandbox=NO",
      "isolate=NO",
      "isolate_network=NO",
      "",
    ].join("\n"),
  );
  const child = spawn("/usr/sbin/vsftpd", [join(dir, "vsftpd.conf")], { stdio: "ignore" });
  await waitFor("vsftpd", () => answers(port), 10_000);
  return { port, incoming, stop: () => child.kill("SIGTERM") };
}

const text = (browser, selector) =>
  browser.execute((s) => [...document.querySelectorAll(s)].map((e) => e.textContent ?? ""), selector);

describe("sending to FTP from Browse", () => {
  let home;
  let app;
  let server;
  let shoot;

  before(async () => {
    home = makeHome();
    shoot = join(home.home, "user", "shoot");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 2);
    const ftpDir = join(home.home, "ftp");
    mkdirSync(ftpDir);
    server = await startVsftpd(ftpDir);
    app = await openApp(home.home);
    const { browser } = app;
    await readyWindow(browser, { clearStorage: true });
  });

  after(async () => {
    server?.stop();
    await app?.close();
    home?.remove();
  });

  it("sends two photos through the dialog and logs both as sent", async () => {
    const { browser } = app;
    const created = await invoke(browser, "ftp_destinations_create", {
      input: { name: "E2E wire", host: "127.0.0.1", port: server.port, username: "anonymous", remote_path: "/incoming", parallel_uploads: 1 },
    });
    assert.equal(created.ok, true, JSON.stringify(created));
    const pwd = await invoke(browser, "ftp_destinations_set_password", { id: created.value, password: PASSWORD });
    assert.equal(pwd.ok, true, JSON.stringify(pwd));

    await openInBrowse(browser, shoot);
    await waitFor("two cards", async () => (await text(browser, ".photo-card")).length === 2, 20_000);
    await (await browser.$("button=Select all visible")).click();
    const ftpButton = await browser.$("button=FTP (2)");
    await ftpButton.waitForClickable({ timeout: 5000 });
    await ftpButton.click();

    const dialog = await browser.$(".ftp-send-dialog");
    await dialog.waitForExist({ timeout: 5000 });
    const destination = await browser.$('[data-role="destination"]');
    await waitFor("the destination", async () => (await destination.getValue()) === String(created.value));
    // Every text the tray shows while the send runs.
    await browser.execute(() => {
      const seen = (window.__trayTexts = new Set());
      const look = () =>
        document.querySelectorAll(".vyn-task-name, .vyn-task-detail").forEach((e) => seen.add(e.textContent));
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await (await browser.$('[data-role="send"]')).click();

    await waitFor(
      "the finished task",
      async () => {
        const names = await text(browser, ".vyn-task-name");
        if (names.includes("Send to E2E wire failed"))
          assert.fail(`the send failed: ${(await text(browser, ".vyn-task-error")).join(" | ")}`);
        return names.includes("Sent 2/2 to E2E wire");
      },
      60_000,
    );
    const seen = await browser.execute(() => [...window.__trayTexts]);
    assert.ok(seen.includes("FTP send · E2E wire · 2 files"), seen.join(" | "));
    assert.ok(
      seen.some((t) => t === "connecting…" || /^file [12] of 2/.test(t)),
      seen.join(" | "),
    );
    await waitFor("the chip", async () => (await text(browser, '[data-role="last-send"]'))[0] === "Sent 2/2 to E2E wire");
    assert.deepEqual(readdirSync(server.incoming).sort(), ["P0.JPG", "P1.JPG"]);
    assert.equal(existsSync(join(server.incoming, "P0.JPG")), true);

    await browser.execute(() => (window.location.hash = "#/settings"));
    await (await browser.$('button[data-tab="delivery"]')).click();
    const row = await browser.$("li.vyn-send");
    await row.waitForExist({ timeout: 10_000 });
    await (await row.$("button=▸ E2E wire")).click();
    await waitFor("two tiles", async () => (await text(browser, ".vyn-send-tile")).length === 2);
    const pills = await text(browser, ".vyn-send-tile .vyn-pill");
    assert.deepEqual(pills, ["Sent", "Sent"]);
  });
});
