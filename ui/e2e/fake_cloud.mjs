// The stand-in cloud service (the fake-cloud test program) for window tests,
// a sign-in through the Cloud page, and the application's log files, which a
// test searches for secrets.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { appBinary, call } from "./harness.mjs";

const fakeCloudBinary = join(dirname(appBinary), "..", "tests", "tools", "fake-cloud");

// Starts the stand-in service and resolves with its process and base address.
export function fakeCloud(args) {
  const child = spawn(fakeCloudBinary, args, { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  return new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error("the stand-in cloud did not start")), 10_000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = /FAKE_CLOUD_URL=(\S+)\n/.exec(out);
      if (found) {
        clearTimeout(timer);
        ok({ child, url: found[1] });
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`the stand-in cloud exited (${code})`));
    });
  });
}

// Switches the stand-in's outage on (every request answers 503, sessions
// kept) or off, and resolves once it is in force.
export function setOutage(cloud, down) {
  const word = down ? "FAKE_CLOUD_DOWN" : "FAKE_CLOUD_UP";
  return new Promise((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => {
      cloud.child.stdout.off("data", seen);
      fail(new Error(`the stand-in cloud did not say ${word}`));
    }, 10_000);
    function seen(chunk) {
      out += chunk;
      if (!out.includes(`${word}\n`)) return;
      clearTimeout(timer);
      cloud.child.stdout.off("data", seen);
      ok();
    }
    cloud.child.stdout.on("data", seen);
    cloud.child.stdin.write(down ? "down\n" : "up\n");
  });
}

// The settings that point every Cloud address of the application at the stand-in.
export function cloudSettings(url) {
  return {
    cloud_web_base_url: url,
    cloud_api_base_url: url,
    cloud_photo_host_url: url,
    hosted_base_url: url,
  };
}

// Opens View ▸ Cloud, signs in through its form and waits for the galleries.
export async function signInOnCloudPage(browser, email, password) {
  await call(browser, "plugin:automation.activate_menu_item", { id: "view_cloud" });
  const form = browser.$('[data-cloud-state="signedOut"]');
  await form.waitForExist({ timeout: 10_000 });
  await form.$('input[name="email"]').setValue(email);
  await form.$('input[name="password"]').setValue(password);
  await form.$('button[type="submit"]').click();
  await browser.$("[data-cloud-galleries]").waitForExist({ timeout: 10_000 });
}

// The core's log and the activity log, which keeps every notice shown.
export function logsOf(home) {
  const dirs = [join(home.home, "state", "com.lumora.local"), join(home.data, "logs")];
  return dirs
    .filter((dir) => existsSync(dir))
    .flatMap((dir) =>
      readdirSync(dir)
        .filter((name) => name.endsWith(".log"))
        .map((name) => readFileSync(join(dir, name), "utf8")),
    )
    .join("\n");
}
