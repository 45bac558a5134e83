// The way into a job from the window alone: the Dashboard opens a folder in
// Browse, the Tagwise panel makes a job for it, and a tall dialog stays usable
// in a short window.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, makeHome, openApp, waitFor, waitText } from "./harness.mjs";
import { makeJpegs } from "./jpegs.mjs";

const TAGWISE = "Tagwise — roster, teams & codes, then process this folder";

// selector inside the first element of scope, when one is given.
async function press(browser, selector, scope = null) {
  const el = scope ? await browser.$(scope).$(selector) : await browser.$(selector);
  await el.waitForClickable({ timeout: 10_000 });
  await el.click();
}
const go = (browser, route) =>
  browser.execute((route) => {
    window.location.hash = `#${route}`;
  }, route);

// Where an element is, and whether a click at its centre lands on it.
function reach(browser, selector) {
  return browser.execute((selector) => {
    const el = document.querySelector(selector);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return {
      top: r.top,
      bottom: r.bottom,
      inView: r.top >= 0 && r.bottom <= window.innerHeight,
      onTop: hit !== null && (hit === el || el.contains(hit)),
    };
  }, selector);
}

describe("the Tagwise panel", () => {
  let home;
  let app;
  let shoot;
  let jobId;

  before(async () => {
    home = makeHome();
    shoot = join(home.home, "user", "shoot");
    mkdirSync(shoot, { recursive: true });
    makeJpegs(shoot, 2, { name: "IMG_%04d.JPG" });
    // The sidecar a camera writes beside its photo, in upper case.
    writeFileSync(join(shoot, "IMG_0000.XMP"), '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>');
    app = await openApp(home.home);
    const { browser } = app;
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
    await invoke(browser, "settings_set", { key: "welcome_guide_seen_v1", value: "e2e" });
    const org = await invoke(browser, "organizations_create", { payload: { name: "Riverdale Athletics" } });
    assert.equal(org.ok, true, JSON.stringify(org));
    await browser.execute(() => localStorage.clear());
    await browser.refresh();
    await browser.$("#root > *").waitForExist({ timeout: 15_000 });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("goes from the Dashboard through Browse and the panel to a new job for the folder", async () => {
    const { browser } = app;
    await go(browser, "/dashboard");
    await browser.$('[data-screen="Dashboard"]').waitForExist({ timeout: 10_000 });
    const queued = await invoke(browser, "plugin:automation.queue_dialog_answers", { answers: [[shoot]] });
    assert.equal(queued.ok, true);
    await press(browser, "button=Open folder…");
    await waitFor("the folder's two photos", async () => (await browser.$$(".photo-card")).length === 2, 20_000);

    await press(browser, `button[title="${TAGWISE}"]`);
    await waitText(browser, "No Tagwise job for this folder yet.");
    await press(browser, "button=New job", '[data-testid="tagwise-panel"]');
    await browser.$(".vyn-modal").$("h2=New Job").waitForExist({ timeout: 5000 });
    await (await browser.$('//label[starts-with(normalize-space(.), "Job ID")]//input')).setValue("RA-DAY1");
    await (await browser.$('//label[starts-with(normalize-space(.), "Name")]//input')).setValue("Day one");
    await press(browser, "button=Save", ".vyn-modal");
    await waitText(browser, "Scanned 3 files: 2 new, 0 already known, 1 unsupported (1 XMP sidecar).", 15_000);

    const jobs = await invoke(browser, "jobs_for_source_folder", { path: shoot });
    assert.equal(jobs.ok, true, JSON.stringify(jobs));
    assert.deepEqual(
      jobs.value.map((j) => [j.external_id, j.name, j.source_folder]),
      [["RA-DAY1", "Day one", shoot]],
    );
    jobId = jobs.value[0].id;
    await waitText(browser, "0 of 2 photos matched · 2 waiting for Find faces");

    // Back on the Dashboard, "Run Tagwise" opens Browse with the panel showing the job.
    await go(browser, "/dashboard");
    await browser.$('[data-screen="Dashboard"]').waitForExist({ timeout: 10_000 });
    await press(browser, "button=Run Tagwise");
    await browser.$(`[data-testid="tagwise-panel"] [data-job-id="${jobId}"]`).waitForExist({ timeout: 10_000 });
  });

  it("keeps a tall dialog inside the shortest window (1280×640), its bottom button reached by scrolling", async () => {
    const { browser } = app;
    assert.ok(jobId, "the job of the first case");
    // The shortest window the shell allows; the page gets what is left inside it.
    await browser.setWindowSize(1280, 640);
    const size = await browser.getWindowSize();
    assert.deepEqual([size.width, size.height], [1280, 640], "the window has the size asked for");
    await waitFor("a short window", async () => (await browser.execute(() => window.innerHeight)) <= 640);
    await go(browser, `/jobs/${jobId}`);
    await press(browser, "button=Settings");
    await browser.$(".vyn-modal-panel").waitForExist({ timeout: 5000 });
    await waitText(browser, "Save templates");

    const panel = await reach(browser, ".vyn-modal-panel");
    assert.ok(panel.inView, `the dialog fits the window: ${JSON.stringify(panel)}`);
    for (const part of [".vyn-modal-close", ".vyn-modal-actions button"])
      assert.ok((await reach(browser, part)).onTop, `${part} can be clicked without scrolling`);

    const saveTemplates = ".vyn-modal-body .vyn-template-editor button.vyn-primary";
    const before = await reach(browser, saveTemplates);
    assert.equal(before.inView, false, "the dialog is taller than this window");

    // Scrolled with the mouse wheel over the dialog, as a person would: real X
    // input at the panel's middle (the page sits below the window's title bar).
    const { x, y } = await browser.execute(() => {
      const r = document.querySelector(".vyn-modal-body").getBoundingClientRect();
      return {
        x: Math.round(window.screenX + r.left + r.width / 2),
        y: Math.round(window.screenY + window.outerHeight - window.innerHeight + r.top + r.height / 2),
      };
    });
    execFileSync("xdotool", ["mousemove", String(x), String(y)], { timeout: 5000 });
    for (let i = 0; i < 60 && !(await reach(browser, saveTemplates)).onTop; i++)
      execFileSync("xdotool", ["click", "5"], { timeout: 5000 });
    const after = await reach(browser, saveTemplates);
    assert.ok(after.inView && after.onTop, `"Save templates" is reached: ${JSON.stringify(after)}`);
    assert.ok((await reach(browser, ".vyn-modal-close")).onTop, "the title and × stay in view");
  });
});
