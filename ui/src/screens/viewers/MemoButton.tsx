// The frame's voice memo: played in place, stopped and rewound on moving on.
import { useEffect, useRef, useState } from "react";

import { mediaUrlOf } from "../../core/mediaRoute";
import { useToast } from "../../services/toast/ToastProvider";

// The player's MediaError codes.
const NETWORK = 2;
const DECODE = 3;
const NOT_SUPPORTED = 4;

const clause = (text: string) => text.trim().replace(/\.+$/, "");

// A DOMException is not an Error everywhere.
const messageOf = (err: unknown) =>
  err !== null && typeof err === "object" && typeof (err as { message?: unknown }).message === "string"
    ? (err as { message: string }).message
    : String(err);

const cannotPlay = (err: unknown) => `This memo can’t be played: ${clause(messageOf(err))}.`;

// Why the player gave up on a memo, with the player's own words when it has some.
export function memoPlaybackError(error: { code?: number; message?: string } | null | undefined): string {
  const why =
    error?.code === NOT_SUPPORTED
      ? "the player has no decoder for its audio encoding"
      : error?.code === DECODE
        ? "its audio could not be decoded"
        : error?.code === NETWORK
          ? "the player couldn’t read the file"
          : "";
  const detail = error?.message && clause(error.message) ? ` (${clause(error.message)})` : "";
  return why ? `This memo can’t be played: ${why}${detail}.` : `This memo can’t be played${detail}.`;
}

export function MemoButton({ memo }: { memo: string }) {
  const { showToast } = useToast();
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  // What the player said when it could not load the memo; a click says it again.
  const [failure, setFailure] = useState<string | null>(null);
  const failureRef = useRef<string | null>(null);
  // A click waits for its answer: a failure that comes meanwhile is said once.
  const wanted = useRef(false);
  const say = useRef((text: string) => void text);
  say.current = (text: string) => {
    if (!wanted.current) return;
    wanted.current = false;
    showToast(text, "error");
  };
  useEffect(() => {
    const a = new Audio();
    audio.current = a;
    let live = true;
    failureRef.current = null;
    setFailure(null);
    const fail = (text: string) => {
      if (!live) return;
      failureRef.current = text;
      setFailure(text);
      setPlaying(false);
      say.current(text);
    };
    mediaUrlOf(memo).then(
      (url) => live && (a.src = url),
      (err) => {
        console.error("no media route", err);
        fail(cannotPlay(err));
      },
    );
    const ended = () => setPlaying(false);
    const errored = () => fail(memoPlaybackError(a.error));
    a.addEventListener("ended", ended);
    a.addEventListener("error", errored);
    return () => {
      live = false;
      wanted.current = false;
      a.pause();
      a.currentTime = 0;
      a.removeEventListener("ended", ended);
      a.removeEventListener("error", errored);
      setPlaying(false);
    };
  }, [memo]);
  const toggle = () => {
    const a = audio.current;
    if (!a) return;
    if (playing) {
      a.pause();
      a.currentTime = 0;
      setPlaying(false);
      return;
    }
    if (failureRef.current) {
      showToast(failureRef.current, "error");
      return;
    }
    wanted.current = true;
    void a.play().then(
      () => {
        wanted.current = false;
        setPlaying(true);
      },
      (err: unknown) => {
        setPlaying(false);
        // A pause or a move to the next frame interrupts the start: nothing went wrong.
        if (err instanceof DOMException && err.name === "AbortError") {
          wanted.current = false;
          return;
        }
        // The player's error event says more, and may come after this.
        if (a.error) say.current(memoPlaybackError(a.error));
        else if (err instanceof DOMException && err.name === "NotSupportedError")
          say.current(memoPlaybackError({ code: NOT_SUPPORTED, message: err.message }));
        else say.current(cannotPlay(err));
      },
    );
  };
  return (
    <button
      type="button"
      title={
        failure ?? (playing ? "Stop the voice memo" : "Play the voice memo recorded in-camera for this frame")
      }
      onClick={toggle}
    >
      {playing ? "Stop" : "Play memo"}
    </button>
  );
}
