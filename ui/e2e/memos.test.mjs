// A photo's voice memo in the real window: Transcribe in the preview window
// runs the stand-in speech models, the player heard shows as a suggestion,
// and confirming it tags the player on the photo.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { makeModels, modelEnvironment } from "./faces.mjs";
import { call, makeHome, openApp, readyWindow, waitFor, withEnvironment } from "./harness.mjs";
import { openInBrowse, waitForCards } from "./browse_window.mjs";

describe("voice memo transcription", { timeout: 300_000 }, () => {
  let home;
  let models;
  let restore = () => {};
  let app;
  let shoot;
  let rosterId;

  before(async () => {
    home = makeHome();
    shoot = join(home.home, "shoot");
    mkdirSync(shoot, { recursive: true });
    execFileSync("convert", ["-size", "640x480", "xc:steelblue", join(shoot, "IMG_0001.JPG")]);
    execFileSync("espeak-ng", ["-w", join(shoot, "IMG_0001.WAV"), "number twelve"]);
    models = makeModels();
    // The speech pair whose short memos say "number twelve".
    const generated = dirname(models.dir);
    copyFileSync(join(generated, "whisper_encoder_spoken_length.onnx"), join(models.dir, "whisper_base_en_encoder.onnx"));
    copyFileSync(join(generated, "whisper_decoder_players.onnx"), join(models.dir, "whisper_base_en_decoder.onnx"));
    restore = withEnvironment(modelEnvironment(models, home.home));
    app = await openApp(home.home);
    const { browser } = app;
    await readyWindow(browser, { clearStorage: true });

    rosterId = await call(browser, "rosters_create", {
      input: { name: "Owls", template_id: null, league: null, teams_json: "[]", source_kind: "blank", source_file: null, auto_update: false },
    });
    const row = (shortcode, first, last, jersey, sort) => ({
      shortcode, first_name: first, last_name: last, full_name: `${first} ${last}`, jersey,
      position: null, team: null, conf: null, league: null, prefix: "", suffix: "",
      custom_json: null, sort_index: sort, is_common_code: false, feed_json: null, locked_fields: null,
    });
    await call(browser, "roster_rows_replace", {
      rosterId,
      rows: [row("SS", "Sam", "Smith", "12", 0), row("JJ", "Jo", "Jones", "7", 1)],
    });
    await call(browser, "roster_binding_upsert", {
      input: { folder_path: shoot, roster_id: rosterId, cascade: true, version_id: null, league: null, home_team: null, template_id: null },
    });

    await openInBrowse(browser, shoot);
    await waitForCards(browser, 1, 30_000);
  });

  after(async () => {
    await app?.close();
    restore();
    models?.remove();
    home?.remove();
  });

  it("transcribes the memo, suggests the player and tags the one confirmed", async () => {
    const { browser } = app;
    const photo = join(shoot, "IMG_0001.JPG");
    const card = await browser.$(`.photo-card[data-path="${photo}"]`);
    await waitFor("the memo badge", () => card.$('[aria-label="Has a voice memo"]').isExisting());
    await card.click();
    await browser.keys("Enter");
    const preview = await browser.$(".preview-window");
    await preview.waitForExist({ timeout: 10_000 });

    const panel = await preview.$('[data-slot="memo"]');
    await waitFor("the memo not transcribed yet", async () =>
      (await panel.getText()).includes("Not transcribed yet — press Transcribe in the header."),
    );
    await (await preview.$('[data-role="memo-transcribe"]')).click();
    await waitFor("the transcript", async () => (await panel.getText()).includes("“number twelve”"), 60_000);
    const hit = await panel.$(`[data-hit="row:${rosterId}:SS"]`);
    assert.match(await hit.getText(), /#12\s*Sam Smith/);
    // The header offers Transcribe no more once a transcript is stored.
    assert.equal(await preview.$('[data-role="memo-transcribe"]').isExisting(), false);

    await (await hit.$('button[aria-label="Tag Sam Smith"]')).click();
    await waitFor("the hit tagged", async () => (await hit.getText()).includes("Tagged"));
    const tags = await call(browser, "photo_iptc_tags_list", { filePath: photo });
    assert.deepEqual(
      tags.map((t) => [t.tag_kind, t.roster_code, t.source]),
      [["csv_roster", "SS", "voice_memo"]],
    );
    await waitFor("the tag chip", async () => {
      const chips = await browser.execute(() =>
        [...document.querySelectorAll(".preview-window .photo-tag-chip")].map((c) => c.textContent),
      );
      return chips.some((t) => t.includes("Sam Smith"));
    });
    const view = await call(browser, "memo_transcript_get", { memoPath: join(shoot, "IMG_0001.WAV") });
    assert.equal(view.pending_hits, 0);
  });
});
