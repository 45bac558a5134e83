// "Blur flagging": the sensitivity tier the focus check flags by, and whether
// it runs on its own after an ingest.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../core/invoke";
import { errorText } from "../../runners/env";
import { readAutoAfterIngest, saveAutoAfterIngest } from "../../runners/focusAfterIngest";
import { useToast } from "../../services/toast/ToastProvider";

export const BLUR_TIERS = [
  { tier: "off", label: "Off", hint: "Score silently, never flag" },
  { tier: "lenient", label: "Lenient", hint: "Only unmistakable blur" },
  { tier: "moderate", label: "Moderate", hint: "Catches softer misses" },
  { tier: "strict", label: "Strict", hint: "May flag low-texture keepers" },
] as const;

export function BlurFlaggingCard() {
  const { showToast } = useToast();
  const [tier, setTier] = useState<string | null>(null);
  const [auto, setAuto] = useState<boolean | null>(null);
  // The tier the core last confirmed, which a failed change returns to.
  const confirmed = useRef<string | null>(null);
  const ticket = useRef(0);

  useEffect(() => {
    let live = true;
    void invoke<string>("blur_get_sensitivity")
      .then((t) => (typeof t === "string" ? t : "lenient"))
      .catch(() => "lenient")
      .then((t) => {
        if (!live) return;
        confirmed.current = t;
        setTier(t);
      });
    void readAutoAfterIngest(invoke).then((on) => live && setAuto(on));
    return () => {
      live = false;
    };
  }, []);

  const choose = async (next: string) => {
    if (tier === null || next === tier) return;
    const mine = ++ticket.current;
    setTier(next);
    try {
      await invoke("blur_set_sensitivity", { tier: next });
      confirmed.current = next;
    } catch (err) {
      if (mine === ticket.current) setTier(confirmed.current);
      showToast(`Blur sensitivity failed: ${errorText(err)}`, "error");
    }
  };

  const toggle = async (on: boolean) => {
    setAuto(on);
    try {
      await saveAutoAfterIngest(invoke, on);
    } catch (err) {
      setAuto(!on);
      showToast(`Save failed: ${errorText(err)}`, "error");
    }
  };

  return (
    <section className="vyn-card" aria-label="Blur flagging">
      <h3>Blur flagging</h3>
      <p className="vyn-muted">
        Check focus scores every photo for sharpness and flags the ones worth a second look.
        BLUR marks a photo whose whole frame is out of focus or shaken. SOFT marks a photo that
        is sharp overall but whose subjects' faces are soft. The sensitivity decides how soft a
        photo must be before it's flagged; changing it re-sorts the photos already checked.
      </p>
      <div className="vyn-card-actions" role="group" aria-label="Blur sensitivity">
        {BLUR_TIERS.map((t) => (
          <button
            key={t.tier}
            type="button"
            data-tier={t.tier}
            aria-pressed={tier === t.tier}
            disabled={tier === null}
            title={t.hint}
            onClick={() => void choose(t.tier)}
          >
            <strong>{t.label}</strong>
            <span className="vyn-muted"> {t.hint}</span>
          </button>
        ))}
      </div>
      <label>
        <input
          type="checkbox"
          checked={auto === true}
          disabled={auto === null}
          onChange={(e) => void toggle(e.target.checked)}
        />
        Run Check focus automatically after ingest
      </label>
      <p className="vyn-muted">
        Starts once the copy is done, so the copy stays fast. BLUR and SOFT flags fill in live
        while you work. The same switch is in the Ingest window and in the Check focus ▾ menu in
        Browse.
      </p>
      <p className="vyn-muted">
        Deliberate motion work: a panning shot with any sharp region won't flag. Flags are
        suggestions for review, never automatic deletions.
      </p>
    </section>
  );
}
