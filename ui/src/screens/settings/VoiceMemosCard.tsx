// "Voice memos": whether the memos that ride along with an ingest are
// transcribed after it, and whether this install can transcribe at all.
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import {
  loadMemoEngineStatus,
  speechModelNeeded,
  VOICE_MEMO_SETTING,
  voiceMemoSettingOn,
  type MemoEngineStatus,
} from "../../memos/memos";
import { errorText } from "../../runners/env";
import { useToast } from "../../services/toast/ToastProvider";

export function VoiceMemosCard() {
  const { showToast } = useToast();
  const [on, setOn] = useState<boolean | null>(null);
  const [engine, setEngine] = useState<MemoEngineStatus | null>(null);

  useEffect(() => {
    let live = true;
    void invoke<string | null>("settings_get", { key: VOICE_MEMO_SETTING }).then(
      (v) => live && setOn(voiceMemoSettingOn(v)),
      () => live && setOn(true),
    );
    void loadMemoEngineStatus(invoke).then((s) => live && setEngine(s));
    return () => {
      live = false;
    };
  }, []);

  const toggle = async (next: boolean) => {
    setOn(next);
    try {
      await invoke("settings_set", { key: VOICE_MEMO_SETTING, value: next ? "true" : "false" });
    } catch (err) {
      setOn(!next);
      showToast(`Save failed: ${errorText(err)}`, "error");
    }
  };

  return (
    <section className="vyn-card" aria-label="Voice memos">
      <h3>Voice memos</h3>
      <p className="vyn-muted">
        A memo recorded on the camera rides along with its frame on ingest. Transcription runs on
        this computer with an on-device speech model — nothing is uploaded. Jersey numbers and names it
        hears are matched against the roster bound to the folder and shown as suggestions in the
        photo window, under the Tagwise column. Nothing is tagged until you confirm a suggestion.
      </p>
      <label>
        <input
          type="checkbox"
          checked={on === true}
          disabled={on === null || (engine !== null && !engine.available)}
          onChange={(e) => void toggle(e.target.checked)}
        />
        Transcribe voice memos after ingest
      </label>
      <p className="vyn-muted">
        Runs after the Check focus pass so the copy stays fast. You can also transcribe one photo
        from the preview, or a whole folder from the Browse filter bar.
      </p>
      {engine !== null && !engine.available && (
        <p className="vyn-muted" role="status">
          The speech model isn't available on this install. {speechModelNeeded(engine)}
        </p>
      )}
    </section>
  );
}
