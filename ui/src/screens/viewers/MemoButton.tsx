// The frame's voice memo: played in place, stopped and rewound on moving on.
import { useEffect, useRef, useState } from "react";

import { mediaUrlOf } from "../../core/mediaRoute";

export function MemoButton({ memo }: { memo: string }) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  useEffect(() => {
    const a = new Audio();
    audio.current = a;
    let live = true;
    mediaUrlOf(memo).then(
      (url) => live && (a.src = url),
      (err) => console.error("no media route", err),
    );
    const ended = () => setPlaying(false);
    a.addEventListener("ended", ended);
    return () => {
      live = false;
      a.pause();
      a.currentTime = 0;
      a.removeEventListener("ended", ended);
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
    } else {
      void a.play().then(
        () => setPlaying(true),
        () => setPlaying(false),
      );
    }
  };
  return (
    <button
      type="button"
      title={playing ? "Stop the voice memo" : "Play the voice memo recorded in-camera for this frame"}
      onClick={toggle}
    >
      {playing ? "Stop" : "Play memo"}
    </button>
  );
}
