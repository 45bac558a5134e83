// What the page in the real window may reach: media files through the
// local-file scheme, never the application's own files, nothing by fetch();
// paths it may open; and the automation mode's one extra loopback origin.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { appBinary, inPage, invoke, makeHome, openApp, waitFor } from "./harness.mjs";
import { dot, loadImage } from "./local_images.mjs";

function write(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}

// What the page's fetch() gets for each URL: the body's first bytes, or "refused".
function fetchAll(browser, urls) {
  return inPage(
    browser,
    (urls, done) => {
      Promise.all(
        urls.map((url) =>
          fetch(url).then(
            (res) => res.text().then((text) => `read ${res.status}: ${text.slice(0, 16)}`),
            () => "refused",
          ),
        ),
      ).then(done);
    },
    urls,
  );
}

function localUrls(browser, paths) {
  return browser.execute(
    (paths) => paths.map((p) => window.__lumora_bridge.localFileUrl(p)),
    paths,
  );
}

describe("local files in the window", () => {
  let home;
  let app;
  let own; // the application's own files, by name
  let thumbnail;

  before(async () => {
    home = makeHome();
    app = await openApp(home.home);
    await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
    own = {
      database: join(home.data, "lumora-local.db"),
      secrets: join(home.data, "secrets.dat"),
      key: join(home.home, "config", "com.lumora.local", "secrets-vault-key"),
    };
    // The database exists once the window shows; the store and key files are
    // made here when this run has not written them yet.
    for (const path of Object.values(own)) if (!existsSync(path)) write(path, "stand-in");
    thumbnail = join(home.data, "thumbnails", "1.png");
    write(thumbnail, dot);
  });

  after(async () => {
    if (app) {
      await invoke(app.browser, "plugin:automation.hold_local_file_checks", { hold: false }).catch(
        () => {},
      );
    }
    await app?.close();
    home?.remove();
  });

  it("loads images only inside the allowed folders", async () => {
    const { browser } = app;
    const ownImage = join(home.data, "own.png"); // an image, but among the application's files
    write(ownImage, dot);
    const outside = join(home.home, "outside.png"); // LUMORA_HOME itself is no scope root
    write(outside, dot);
    const escape = join(home.data, "thumbnails", "escape.png");
    symlinkSync(outside, escape);
    const intoOwn = join(home.data, "thumbnails", "into-own.png");
    symlinkSync(ownImage, intoOwn);
    const preview = join(home.home, "cache", "com.lumora.local", "browse-thumbs", "0123.png");
    write(preview, dot);

    assert.equal(await loadImage(browser, thumbnail), "loaded 1x1");
    assert.equal(await loadImage(browser, preview), "loaded 1x1");
    assert.equal(await loadImage(browser, ownImage), "refused");
    assert.equal(await loadImage(browser, outside), "refused");
    assert.equal(await loadImage(browser, escape), "refused");
    assert.equal(await loadImage(browser, intoOwn), "refused");
    assert.equal(
      await loadImage(browser, join(home.data, "thumbnails", "..", "..", "..", "outside.png")),
      "refused",
    );
  });

  it("shows the photos of a folder outside the roots once it is opened, and nothing beside it", async () => {
    const { browser } = app;
    const opened = join(home.home, "srv", "shoot", "a.png");
    const beside = join(home.home, "srv", "other", "b.png");
    write(opened, dot);
    write(beside, dot);
    assert.equal(await loadImage(browser, opened), "refused");
    await invoke(browser, "browse_list_photos", {
      folder: dirname(opened),
      recursive: false,
    });
    assert.equal(await loadImage(browser, opened), "loaded 1x1");
    assert.equal(await loadImage(browser, beside), "refused");
  });

  it("refuses the page's fetch of the database, secrets and key file while a thumbnail loads", async () => {
    const { browser } = app;
    const paths = [own.database, own.secrets, own.key, thumbnail];
    assert.deepEqual(await fetchAll(browser, await localUrls(browser, paths)), [
      "refused",
      "refused",
      "refused",
      "refused", // no screen reads the bytes of a local file
    ]);
    assert.equal(await loadImage(browser, thumbnail), "loaded 1x1");

    // Loads the policy lets through (images, media) reach the scheme, which
    // refuses the application's own files itself.
    for (const path of Object.values(own)) assert.equal(await loadImage(browser, path), "refused");
    const log = join(home.home, "state", "com.lumora.local", "desktop.log");
    await waitFor("the scheme's refusals in the log", () => {
      const text = readFileSync(log, "utf8");
      return Object.values(own).every((path) =>
        text.includes(`local file refused (one of the application's own files): ${path}`),
      );
    });
  });

  it("keeps answering while a local-file check waits", async () => {
    const { browser } = app;
    const held = join(home.data, "thumbnails", "2.png");
    write(held, dot);
    const url = (await localUrls(browser, [held]))[0];
    await invoke(browser, "plugin:automation.hold_local_file_checks", { hold: true });
    try {
      await browser.execute((url) => {
        window.__e2e_held = "waiting";
        const img = new Image();
        img.onload = () => (window.__e2e_held = "loaded");
        img.onerror = () => (window.__e2e_held = "refused");
        img.src = url;
      }, url);
      // Answered by the main thread while the check waits on the pool.
      await waitFor("the check to wait", async () => {
        const count = await invoke(browser, "plugin:automation.held_local_file_checks");
        return count.ok && count.value >= 1;
      });
      assert.deepEqual(await invoke(browser, "get_pending_open"), { ok: true, value: [] });
      assert.equal(await browser.execute(() => window.__e2e_held), "waiting");
    } finally {
      await invoke(browser, "plugin:automation.hold_local_file_checks", { hold: false });
    }
    assert.equal(
      await waitFor("the held image", async () => {
        const state = await browser.execute(() => window.__e2e_held);
        return state !== "waiting" && state;
      }),
      "loaded",
    );
  });

  it("opens only paths inside the scope", async () => {
    const { browser } = app;
    const outside = join(home.home, "outside.txt");
    write(outside, "x");
    for (const path of [own.secrets, own.key, own.database, outside, "/bin/sh"])
      assert.deepEqual(await invoke(browser, "plugin:opener.open_path", { path }), {
        ok: false,
        failure: `${path} is outside the folders the application may open`,
      });
    const missing = join(home.data, "thumbnails", "missing.jpg");
    assert.deepEqual(await invoke(browser, "plugin:opener.open_path", { path: missing }), {
      ok: false,
      failure: `${missing} does not exist`,
    });
  });
});

describe("the automation mode's extra origin", () => {
  let server;
  let port;

  before(async () => {
    server = createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/plain", "Access-Control-Allow-Origin": "*" });
      res.end("fake host");
    });
    await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
    port = server.address().port;
  });

  after(() => new Promise((ok) => server.close(ok)));

  it("is refused at start unless it is a loopback origin under --automation", () => {
    const refused = [
      ["--automation", "--automation-origin=https://127.0.0.1:8123"],
      ["--automation", "--automation-origin=http://192.168.1.2:8123"],
      ["--automation", "--automation-origin=http://127.0.0.1:8123/ https://evil.example"],
      ["--automation-origin=http://127.0.0.1:8123"], // a person's run
    ];
    for (const args of refused) {
      const home = makeHome();
      try {
        const run = spawnSync(appBinary, args, {
          env: { ...process.env, LUMORA_HOME: home.home, NO_AT_BRIDGE: "1" },
          encoding: "utf8",
          timeout: 30_000,
        });
        assert.equal(run.status, 1, args.join(" "));
        assert.match(run.stderr, /--automation-origin .* refused: only/);
      } finally {
        home.remove();
      }
    }
  });

  it("lets the page fetch from that one origin and no other", async () => {
    const home = makeHome();
    const other = createServer((req, res) => {
      res.writeHead(200, { "Access-Control-Allow-Origin": "*" });
      res.end("other host");
    });
    await new Promise((ok) => other.listen(0, "127.0.0.1", ok));
    const app = await openApp(home.home, [`--automation-origin=http://127.0.0.1:${port}`]);
    try {
      await app.browser.$("#root > *").waitForExist({ timeout: 15_000 });
      assert.deepEqual(
        await fetchAll(app.browser, [
          `http://127.0.0.1:${port}/manifest.json`,
          `http://127.0.0.1:${other.address().port}/`,
        ]),
        ["read 200: fake host", "refused"],
      );
    } finally {
      await app.close();
      home.remove();
      await new Promise((ok) => other.close(ok));
    }
  });
});
