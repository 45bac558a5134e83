// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { forgetMediaRoute } from "../../core/mediaRoute";
import { ToastProvider } from "../../services/toast/ToastProvider";
import { ToastView } from "../../services/toast/ToastView";
import { installFakeBridge } from "../../test/fakeBridge";
import { MemoButton, memoPlaybackError } from "./MemoButton";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// The page's audio element as far as the button uses it: each test says how
// the player answers a play() and whether it reports an error.
class FakeAudio extends EventTarget {
  static made: FakeAudio[] = [];
  static playAnswer: () => Promise<void> = () => Promise.resolve();
  src = "";
  currentTime = 0;
  error: { code: number; message: string } | null = null;
  constructor() {
    super();
    FakeAudio.made.push(this);
  }
  play() {
    return FakeAudio.playAnswer();
  }
  pause() {}
  fail(code: number, message: string) {
    this.error = { code, message };
    this.dispatchEvent(new Event("error"));
  }
}

let bridge: ReturnType<typeof installFakeBridge>;
let root: Root;
let host: HTMLDivElement;

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
const button = () => host.querySelector("button")!;
const errors = () =>
  [...document.querySelectorAll(".vyn-toast-error .vyn-toast-message")].map((m) => m.textContent);
async function click() {
  act(() => button().click());
  await settle();
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on("native_log_append", () => null);
  bridge.on("browse_media_route", () => ({ origin: "http://127.0.0.1:4100", token: "t" }));
  forgetMediaRoute();
  FakeAudio.made = [];
  FakeAudio.playAnswer = () => Promise.resolve();
  vi.stubGlobal("Audio", FakeAudio);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

async function mount(memo = "/shoot/IMG_0001.WAV") {
  act(() =>
    root.render(
      <ToastProvider>
        <MemoButton memo={memo} />
        <ToastView />
      </ToastProvider>,
    ),
  );
  await settle();
  return FakeAudio.made.at(-1)!;
}

describe("the memo button", () => {
  it.each([
    [{ code: 4, message: "" }, "This memo can’t be played: the player has no decoder for its audio encoding."],
    [
      { code: 4, message: "No decoder available for type 'audio/x-adpcm'." },
      "This memo can’t be played: the player has no decoder for its audio encoding (No decoder available for type 'audio/x-adpcm').",
    ],
    [{ code: 3, message: "" }, "This memo can’t be played: its audio could not be decoded."],
    [{ code: 2, message: "" }, "This memo can’t be played: the player couldn’t read the file."],
    [{ code: 1, message: "" }, "This memo can’t be played."],
    [null, "This memo can’t be played."],
  ])("error %j reads %s", (error, text) => {
    expect(memoPlaybackError(error)).toBe(text);
  });

  it("says why a memo the player cannot decode does not play, at the click and at each click after", async () => {
    const a = await mount();
    expect(a.src).toBe("http://127.0.0.1:4100/t/shoot/IMG_0001.WAV");
    // The player turns the file down while it loads; the start it was asked for is refused.
    let refuse = () => {};
    FakeAudio.playAnswer = () => new Promise((_, reject) => (refuse = () => reject(new DOMException("", "NotSupportedError"))));
    await click();
    act(() => a.fail(4, ""));
    refuse();
    await settle();
    const said = "This memo can’t be played: the player has no decoder for its audio encoding.";
    expect(errors()).toEqual([said]);
    expect(button().textContent).toBe("Play memo");
    expect(button().title).toBe(said);

    FakeAudio.playAnswer = () => Promise.reject(new Error("asked again"));
    await click();
    expect(errors()).toEqual([said, said]);
  });

  it("a failure met while loading is said at the click, without asking the player again", async () => {
    const a = await mount();
    act(() => a.fail(3, "Internal data stream error"));
    await settle();
    expect(errors()).toEqual([]);
    const play = vi.spyOn(a, "play");
    await click();
    expect(play).not.toHaveBeenCalled();
    expect(errors()).toEqual(["This memo can’t be played: its audio could not be decoded (Internal data stream error)."]);
  });

  it("a refused start without a player error says the refusal; an interrupted one says nothing", async () => {
    await mount();
    FakeAudio.playAnswer = () => Promise.reject(new DOMException("The operation was aborted.", "AbortError"));
    await click();
    expect(errors()).toEqual([]);
    FakeAudio.playAnswer = () => Promise.reject(new DOMException("not allowed", "NotAllowedError"));
    await click();
    expect(errors()).toEqual(["This memo can’t be played: not allowed."]);
  });

  it("plays and stops a memo the player can play", async () => {
    await mount();
    await click();
    expect(button().textContent).toBe("Stop");
    await click();
    expect(button().textContent).toBe("Play memo");
    expect(errors()).toEqual([]);
  });

  it("a memo whose route cannot be had says so at the click", async () => {
    bridge.on("browse_media_route", () => {
      throw "media server not running";
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await mount();
    await click();
    expect(errors()).toEqual(["This memo can’t be played: media server not running."]);
    log.mockRestore();
  });
});
