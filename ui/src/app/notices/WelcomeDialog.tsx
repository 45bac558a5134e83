import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { raise } from "../../core/windowBus";
import { Modal } from "../../services/modal/Modal";
import { TutorialVideo } from "../../screens/help/Video";

export const WELCOME_TITLE = "Welcome to Lumora Rizovaz";
export const WELCOME_KEY = "welcome_guide_seen_v1";
const WELCOME_VIDEO = { slug: "welcome", title: WELCOME_TITLE, duration: "2:08" };

export function WelcomeDialog() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let gone = false;
    invoke<string | null>("settings_get", { key: WELCOME_KEY })
      .then((seen) => {
        if (!gone && !seen) setOpen(true);
      })
      .catch(() => {});
    return () => {
      gone = true;
    };
  }, []);
  if (!open) return null;
  const finish = (section: "overview" | "first-game") => {
    invoke("settings_set", { key: WELCOME_KEY, value: new Date().toISOString() }).catch(
      () => {},
    );
    setOpen(false);
    raise("vyn:help-open", section);
  };
  return (
    <Modal
      title={WELCOME_TITLE}
      onClose={() => finish("first-game")}
      actions={
        <>
          <button type="button" onClick={() => finish("overview")}>
            How Lumora Rizovaz works
          </button>
          <button type="button" onClick={() => finish("first-game")}>
            Your first game, start to finish
          </button>
        </>
      }
    >
      <TutorialVideo video={WELCOME_VIDEO} />
      <p>
        Ingest, cull, caption and send from one app, and nothing is uploaded to
        identify anyone. Captioning starts with the roster: Quillmark writes the
        name from a jersey number or a shortcode, and Tagwise speeds it up once
        you've indexed headshots.
      </p>
      <p>
        Your first game walks through the whole workflow on the real screens.
        Help is always in the app, under Help.
      </p>
    </Modal>
  );
}
