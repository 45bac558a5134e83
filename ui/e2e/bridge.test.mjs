// The bridge under calls the core cannot read as sent: every call with an id
// is answered, whatever its arguments hold.
import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { invoke, windowForSuite } from "./harness.mjs";

// Reports how the page's call settles, or that it did not within a few seconds.
function installSettle(browser) {
  return browser.execute(() => {
    window.__e2e_settle = (name, args, done) => {
      const timer = setTimeout(() => done({ settled: false }), 5000);
      window.__lumora_bridge.invoke(name, args).then(
        (value) => {
          clearTimeout(timer);
          done({ settled: true, ok: true, value });
        },
        (failure) => {
          clearTimeout(timer);
          done({ settled: true, ok: false, failure });
        },
      );
    };
  });
}

describe("the bridge", () => {
  const suite = windowForSuite({ ready: false });

  before(async () => {
    await installSettle(suite.app.browser);
  });

  it("answers a call with a lone surrogate, which arrives as U+FFFD", async () => {
    const { browser } = suite.app;
    // A name cut through an emoji by String.slice keeps half of its pair.
    const stored = await browser.executeAsync((done) => {
      const value = "Ana 😀".slice(0, 5);
      window.__e2e_settle("settings_set", { key: "e2e_cut_name", value }, done);
    });
    assert.deepEqual(stored, { settled: true, ok: true, value: null });
    assert.deepEqual(await invoke(browser, "settings_get", { key: "e2e_cut_name" }), {
      ok: true,
      value: "Ana \uFFFD",
    });

    // A half pair in the command name still gets its answer.
    const unknown = await browser.executeAsync((done) =>
      window.__e2e_settle("no_such_\uD83D", {}, done),
    );
    assert.equal(unknown.settled, true);
    assert.equal(unknown.ok, false);
    assert.match(unknown.failure, /^Command no_such_/);
  });

  it("answers a call with a cyclic argument with an error", async () => {
    const { browser } = suite.app;
    const answer = await browser.executeAsync((done) => {
      const value = { name: "Ana" };
      value.self = value;
      window.__e2e_settle("settings_set", { key: "e2e_cycle", value }, done);
    });
    assert.equal(answer.settled, true, "the call was never answered");
    assert.equal(answer.ok, false);
    assert.match(answer.failure, /^the arguments of settings_set could not be read: /);

    // The same for a plugin call, and the bridge goes on answering.
    const plugin = await browser.executeAsync((done) => {
      const list = [];
      list.push(list);
      window.__e2e_settle("plugin:app.version", { list }, done);
    });
    assert.equal(plugin.settled, true);
    assert.equal(plugin.ok, false);
    assert.deepEqual(await invoke(browser, "settings_get", { key: "e2e_cycle" }), {
      ok: true,
      value: null,
    });
  });
});
