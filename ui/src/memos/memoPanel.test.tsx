// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakeCore, fakeRunnerEnv, type FakeCore } from "../test/fakeCore";
import { MemoPanel, MemoTranscribeButton } from "./MemoPanel";
import { createPhotoMemo, type MemoHit, type MemoTranscript } from "./memos";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const MEMO = "/shoot/A.WAV";
let core: FakeCore;
let root: Root;
let host: HTMLDivElement;

beforeEach(() => {
  core = createFakeCore();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  });

function player(key: string, name: string, state: MemoHit["state"], jersey: string | null = null): MemoHit {
  return { hit_key: key, kind: "jersey_name", jersey, full_name: name, roster_code: key, team: "Owls", state };
}

function view(hits: MemoHit[]): MemoTranscript {
  return {
    memo_path: MEMO,
    status: "done",
    transcript: "Jones and Smith",
    duration_ms: 3000,
    truncated: false,
    no_speech_prob: 0.02,
    error: null,
    model_id: "whisper_base_en_int8_v1",
    roster_id: 1,
    roster_version_id: null,
    hits,
    pending_hits: hits.filter((h) => h.state === "pending").length,
  };
}

async function show(hits: MemoHit[]) {
  core.on("memo_engine_status", () => ({ available: true, reason: "ok" }));
  let current = hits;
  core.on("memo_transcript_get", () => view(current));
  core.on("memo_hit_set_state", (a) => {
    const state = a.state === "clear" ? "pending" : (a.state as MemoHit["state"]);
    current = current.map((h) => (h.hit_key === a.hitKey ? { ...h, state } : h));
    return view(current);
  });
  const memo = createPhotoMemo(fakeRunnerEnv(core).env);
  act(() =>
    root.render(
      <>
        <MemoTranscribeButton memo={memo} memoPath={MEMO} />
        <MemoPanel memo={memo} memoPath={MEMO} tag={async () => true} />
      </>,
    ),
  );
  await settle();
}

const rows = () => [...host.querySelectorAll(".memo-hit")].map((r) => r.textContent);

describe("the memo panel in the window", () => {
  it("lists the players, hides one with ✕ and brings it back from Hidden", async () => {
    await show([
      player("JJ", "Jo Jones", "confirmed", "7"),
      player("SS", "Sam Smith", "pending", "12"),
      player("AO", "Ana Okafor", "dismissed"),
    ]);
    expect(host.querySelector('[data-role="memo-transcribe"]')).toBeNull();
    expect(host.querySelector('[data-role="memo-transcript"]')?.textContent).toBe("“Jones and Smith”");
    expect(rows()).toEqual(["#12 Sam Smith · Owls✓✕", "#7 Jo Jones · OwlsTagged"]);
    expect(host.querySelector('[data-role="memo-hidden"]')?.textContent).toBe("Hidden: Ana Okafor");

    act(() => host.querySelector<HTMLButtonElement>('button[aria-label="Hide Sam Smith"]')!.click());
    await settle();
    expect(host.querySelector('[data-role="memo-hidden"]')?.textContent).toBe("Hidden: Sam Smith, Ana Okafor");
    const back = [...host.querySelectorAll<HTMLButtonElement>('button[title="Bring this suggestion back"]')];
    act(() => back.find((b) => b.textContent === "Ana Okafor")!.click());
    await settle();
    expect(core.named("memo_hit_set_state")).toEqual([
      { memoPath: MEMO, hitKey: "SS", state: "dismissed" },
      { memoPath: MEMO, hitKey: "AO", state: "clear" },
    ]);
    expect(rows()).toEqual(["Ana Okafor · Owls✓✕", "#7 Jo Jones · OwlsTagged"]);
    expect(host.querySelector('[data-role="memo-hidden"]')?.textContent).toBe("Hidden: Sam Smith");
  });

  it("offers Transcribe in the header until a transcript is stored", async () => {
    core.on("memo_engine_status", () => ({ available: true, reason: "ok" }));
    core.on("memo_transcript_get", () => null);
    core.on("memo_transcribe", () => view([]));
    const memo = createPhotoMemo(fakeRunnerEnv(core).env);
    act(() =>
      root.render(
        <>
          <MemoTranscribeButton memo={memo} memoPath={MEMO} />
          <MemoPanel memo={memo} memoPath={MEMO} tag={async () => true} />
        </>,
      ),
    );
    await settle();
    const button = host.querySelector<HTMLButtonElement>('[data-role="memo-transcribe"]')!;
    expect(host.textContent).toContain("Not transcribed yet — press Transcribe in the header.");
    act(() => button.click());
    await settle();
    expect(core.named("memo_transcribe")).toEqual([{ memoPath: MEMO, force: false }]);
    expect(host.querySelector('[data-role="memo-transcribe"]')).toBeNull();
    expect(host.textContent).toContain("Transcribe again");
  });
});
