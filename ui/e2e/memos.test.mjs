// A photo's voice memo in the real window: Transcribe in the preview window
// runs the stand-in speech models, the player heard shows as a suggestion,
// and confirming it tags the player on the photo.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { makeModels, modelEnvironment } from "./faces.mjs";
import {
  call,
  clickAsPerson,
  makeHome,
  modelWindowForSuite,
  openApp,
  readyWindow,
  waitFor,
  withEnvironment,
} from "./harness.mjs";
import { openInBrowse, waitForCards } from "./browse_window.mjs";

// Real X input: the menu's accelerators pass through GTK.
const keys = (combo) =>
  execFileSync("xdotool", ["mousemove", "640", "400", "key", combo], { timeout: 5000 });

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

describe("a voice memo without the speech model", () => {
  // The engine runs (the face models are there); the two speech files are not.
  const suite = modelWindowForSuite(({ home }) => {
    const shoot = join(home, "shoot");
    mkdirSync(shoot, { recursive: true });
    execFileSync("convert", ["-size", "640x480", "xc:olivedrab", join(shoot, "IMG_0002.JPG")]);
    execFileSync("espeak-ng", ["-w", join(shoot, "IMG_0002.WAV"), "number seven"]);
  });

  it("says in the memo panel and on the Voice memos card which files go where", async () => {
    const { browser } = suite.app;
    const shoot = join(suite.home.home, "shoot");
    const needed =
      "It needs the English-only base speech model: put whisper_base_en_encoder.onnx and " +
      `whisper_base_en_decoder.onnx into the models folder, ${suite.models.dir}.`;

    await call(browser, "plugin:automation.queue_dialog_answers", { answers: [[shoot]] });
    keys("ctrl+o");
    const card = browser.$(`.photo-card[data-path="${join(shoot, "IMG_0002.JPG")}"]`);
    await waitFor("the memo badge", () => card.$('[aria-label="Has a voice memo"]').isExisting(), 30_000);
    await card.click();
    await browser.keys("Enter");
    const preview = browser.$(".preview-window");
    await preview.waitForExist({ timeout: 10_000 });
    const panel = preview.$('[data-slot="memo"]');
    await waitFor("the memo panel's note", async () =>
      (await panel.getText()).includes("Transcription isn't available on this install."),
    );
    assert.ok((await panel.getText()).includes(needed), await panel.getText());
    assert.equal(await preview.$('[data-role="memo-transcribe"]').isExisting(), false);
    await browser.keys("Escape");
    await preview.waitForExist({ reverse: true, timeout: 10_000 });

    keys("ctrl+comma");
    const rail = browser.$('nav[aria-label="Settings"]');
    await clickAsPerson(browser, rail.$("button*=Browse & Preview"), "the Browse & Preview tab");
    const memos = browser.$('section[aria-label="Voice memos"]');
    const status = memos.$('[role="status"]');
    await status.waitForExist({ timeout: 10_000 });
    assert.equal(await status.getText(), `The speech model isn't available on this install. ${needed}`);
    // Nothing promises a model that does not ship.
    assert.doesNotMatch(await memos.getText(), /bundled/i);
    assert.equal(await memos.$("input[type=checkbox]").isEnabled(), false);
  });
});
