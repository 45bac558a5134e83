// Video and audio in the real window: a clip and a recording play in the
// preview window (their time runs), and a photo's voice memo plays from its
// header, all from the core's loopback media origin.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { makeHome, waitFor } from "./harness.mjs";
import { openBrowseApp, openFolder, waitForCards } from "./browse_window.mjs";

const gst = (...pipeline) =>
  execFileSync("gst-launch-1.0", ["-q", ...pipeline], { timeout: 60_000, stdio: "ignore" });

// The element the preview window plays, as the page sees it.
function media(browser, tag) {
  return browser.execute((tag) => {
    const el = document.querySelector(`.preview-window ${tag}.viewer-media`);
    if (!el) return null;
    return {
      src: el.currentSrc || el.src,
      time: el.currentTime,
      error: el.error ? el.error.code : null,
      paused: el.paused,
    };
  }, tag);
}

describe("media playback", { timeout: 300_000 }, () => {
  let home;
  let app;
  let clips;

  before(async () => {
    home = makeHome();
    const user = join(home.home, "user");
    clips = join(user, "clips");
    mkdirSync(clips, { recursive: true });
    // 3 s of test card, 2 s of tone: long enough to see the time run.
    gst(
      "videotestsrc", "num-buffers=90", "pattern=smpte", "!",
      "video/x-raw,width=320,height=240,framerate=30/1", "!",
      "vp8enc", "!", "webmmux", "!", "filesink", `location=${join(clips, "clip.webm")}`,
    );
    gst(
      "audiotestsrc", "num-buffers=88", "!", "audio/x-raw,rate=44100,channels=1", "!",
      "wavenc", "!", "filesink", `location=${join(clips, "take.wav")}`,
    );
    gst(
      "videotestsrc", "num-buffers=1", "pattern=ball", "!", "video/x-raw,width=640,height=480",
      "!", "jpegenc", "!", "filesink", `location=${join(clips, "IMG_0001.JPG")}`,
    );
    gst(
      "audiotestsrc", "num-buffers=44", "!", "audio/x-raw,rate=44100,channels=1", "!",
      "wavenc", "!", "filesink", `location=${join(clips, "IMG_0001.WAV")}`,
    );
    app = await openBrowseApp(home);
    const { browser } = app;
    await openFolder(browser, clips);
    await waitForCards(browser, 3, 30_000);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  async function preview(name) {
    const { browser } = app;
    const path = join(clips, name);
    await (await browser.$(`.photo-card[data-path="${path}"]`)).click();
    await browser.keys("Enter");
    const window = await browser.$(".preview-window");
    await window.waitForExist({ timeout: 10_000 });
    assert.equal(await window.getAttribute("data-path"), path);
  }

  async function close() {
    const { browser } = app;
    await browser.keys("Escape");
    await waitFor("the grid", async () => !(await browser.$(".preview-window").isExisting()));
  }

  for (const [name, tag] of [
    ["clip.webm", "video"],
    ["take.wav", "audio"],
  ]) {
    it(`plays ${name} in the preview window`, async () => {
      const { browser } = app;
      await preview(name);
      const loaded = await waitFor(`the ${tag} element`, async () => {
        const m = await media(browser, tag);
        return m?.src ? m : null;
      });
      assert.match(loaded.src, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{48}\//);
      assert.ok(loaded.src.endsWith(`/clips/${name}`), loaded.src);
      await browser.execute((tag) => {
        const el = document.querySelector(`.preview-window ${tag}.viewer-media`);
        el.muted = true;
        void el.play().catch(() => {});
      }, tag);
      const played = await waitFor(
        `${name} playing`,
        async () => {
          const m = await media(browser, tag);
          if (m?.error) return m;
          return m && m.time > 0.5 ? m : null;
        },
        20_000,
      );
      assert.equal(played.error, null, `media error ${played.error}`);
      assert.ok(played.time > 0.5, `time ${played.time}`);
      await close();
    });
  }

  it("plays a photo's voice memo from the preview window's header", async () => {
    const { browser } = app;
    await preview("IMG_0001.JPG");
    const button = () =>
      browser.execute(() =>
        [...document.querySelectorAll(".preview-window button")]
          .map((b) => b.textContent)
          .find((t) => t === "Play memo" || t === "Stop") ?? null,
      );
    await waitFor("the memo button", async () => (await button()) === "Play memo");
    await (await (await browser.$(".preview-window")).$("button=Play memo")).click();
    // "Stop" shows only once the recording really plays; it ends after a second.
    await waitFor("the memo playing", async () => (await button()) === "Stop", 10_000);
    await waitFor("the memo ended", async () => (await button()) === "Play memo", 10_000);
    await close();
  });
});
