// Renaming a RAW+JPEG pair in place from its card in the real window: both
// files take the typed name with their own extensions, and the JPEG records
// the name it had before.
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, waitFor } from "./harness.mjs";
import { openBrowseApp, openFolder } from "./browse_window.mjs";

describe("inline rename", () => {
  let home;
  let app;
  let shoot;

  before(async () => {
    home = makeHome();
    const user = join(home.home, "user");
    shoot = join(user, "shoot");
    mkdirSync(shoot, { recursive: true });
    execFileSync(
      "gst-launch-1.0",
      [
        "-q",
        "videotestsrc",
        "num-buffers=1",
        "!",
        "video/x-raw,width=320,height=240",
        "!",
        "jpegenc",
        "!",
        "filesink",
        `location=${join(shoot, "DSC_0001.JPG")}`,
      ],
      { timeout: 60_000, stdio: "ignore" },
    );
    // The listing pairs by extension; the RAW's bytes do not matter here.
    copyFileSync(join(shoot, "DSC_0001.JPG"), join(shoot, "DSC_0001.NEF"));
    app = await openBrowseApp(home);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("renames both files of the pair and keeps the card", async () => {
    const { browser } = app;
    await openFolder(browser, shoot);
    const names = () =>
      browser.execute(() =>
        [...document.querySelectorAll(".photo-card .photo-name")].map((n) => n.textContent),
      );
    await waitFor("the pair's card", async () => (await names()).length > 0, 20_000);
    assert.deepEqual(await names(), ["DSC_0001.JPG"]);
    await (await browser.$(".photo-card .photo-name")).doubleClick();
    const input = await browser.$(".naming-inline-rename input");
    await input.waitForExist({ timeout: 5_000 });
    assert.equal(await input.getValue(), "DSC_0001");

    // A name the check refuses keeps the editor open with its message.
    await input.setValue("Final:1");
    await browser.keys("Enter");
    const problem = await browser.$(".naming-inline-rename [role=alert]");
    await problem.waitForExist({ timeout: 10_000 });
    assert.equal(await problem.getText(), "Can't use : in a name");

    await input.setValue("Final_1");
    await browser.keys("Enter");
    await waitFor("the renamed card", async () => (await names()).includes("Final_1.JPG"), 20_000);
    assert.ok(existsSync(join(shoot, "Final_1.JPG")));
    assert.ok(existsSync(join(shoot, "Final_1.NEF")));
    assert.ok(!existsSync(join(shoot, "DSC_0001.JPG")));
    const read = await invoke(browser, "metadata_read_for_photos", {
      filePaths: [join(shoot, "Final_1.JPG")],
      tags: ["XMP-xmpMM:PreservedFileName"],
    });
    assert.ok(read.ok, String(read.failure));
    assert.equal(read.value[0].tags["XMP-xmpMM:PreservedFileName"], "DSC_0001.JPG");
  });
});
