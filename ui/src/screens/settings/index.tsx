// Settings: one rail of tabs, owned here, hosting the tabs of several areas.
// Tabs of areas not built yet say so in place.
import { useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { guardedNavigate } from "../../core/guard";
import { modalOpen } from "../../core/surfaces";
import { isEditableTarget } from "../../app/shortcuts";
import { AboutTab } from "./AboutTab";
import { AppearanceTab } from "./AppearanceTab";
import { BackupTab } from "./backup/BackupTab";
import { BlurFlaggingCard } from "./BlurFlaggingCard";
import { DefaultXmpTemplateCard } from "./DefaultXmpTemplateCard";
import { EngineStateCard } from "../../engine/EngineStateCard";
import { ExternalEditorCard } from "./ExternalEditorCard";
import { MatchingTab } from "./MatchingTab";
import { DeliveryTab } from "./delivery/DeliveryTab";
import { RosterFeedTab } from "./RosterFeedTab";
import { ShotmarkTab } from "./ShotmarkTab";
import { SETTINGS_TABS, tabFromState } from "./tabs";
import { TeamSharingCard } from "./TeamSharingCard";
import { ThumbnailCacheCard } from "./ThumbnailCacheCard";
import { VoiceMemosCard } from "./VoiceMemosCard";
import "./settings.css";

function PendingTab({ label }: { label: string }) {
  return (
    <section className="vyn-card vyn-pending" data-pending-tab={label}>
      <p>The {label} settings are not available in this build yet.</p>
    </section>
  );
}

function TabContent({ id }: { id: string }) {
  switch (id) {
    case "appearance":
      return <AppearanceTab />;
    case "about":
      return <AboutTab />;
    case "matching":
      return (
        <>
          <EngineStateCard />
          <MatchingTab />
        </>
      );
    case "templates":
      return <DefaultXmpTemplateCard />;
    case "delivery":
      return <DeliveryTab />;
    case "rosterFeed":
      return <RosterFeedTab />;
    case "shotmark":
      return <ShotmarkTab />;
    case "backup":
      return <BackupTab />;
    case "browse":
      return (
        <>
          <DefaultXmpTemplateCard />
          <ThumbnailCacheCard />
          <VoiceMemosCard />
          <BlurFlaggingCard />
          <ExternalEditorCard />
          <TeamSharingCard />
        </>
      );
    default:
      return <PendingTab label={SETTINGS_TABS.find((t) => t.id === id)?.label ?? id} />;
  }
}

export function SettingsScreen() {
  const location = useLocation();
  const navigate = useNavigate();
  const [tab, setTab] = useState(() => tabFromState(location.state));
  const content = useRef<HTMLDivElement>(null);

  // A navigation to /settings with {tab} while the page shows opens that tab.
  const seenKey = useRef(location.key);
  useEffect(() => {
    if (seenKey.current === location.key) return;
    seenKey.current = location.key;
    setTab(tabFromState(location.state));
  }, [location.key, location.state]);

  useEffect(() => {
    content.current?.scrollTo?.({ top: 0 });
  }, [tab]);

  const close = () => {
    if (!guardedNavigate(() => void navigate("/browse"))) void navigate("/browse");
  };
  const closeRef = useRef(close);
  closeRef.current = close;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || modalOpen()) return;
      if (isEditableTarget(e.target)) return;
      e.preventDefault();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const current = SETTINGS_TABS.find((t) => t.id === tab) ?? SETTINGS_TABS[0];
  return (
    <div className="vyn-page vyn-settings" data-screen="Settings">
      <nav className="vyn-rail" aria-label="Settings">
        <div className="vyn-rail-head">
          <h1>Settings</h1>
          <button
            type="button"
            className="vyn-close"
            title="Close and return to Browse (Esc)"
            aria-label="Close and return to Browse (Esc)"
            onClick={close}
          >
            ×
          </button>
        </div>
        <p className="vyn-muted">
          App-wide defaults. Per-organization and per-job overrides live on those records.
        </p>
        {SETTINGS_TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            className="vyn-rail-item"
            aria-current={t.id === current.id ? "page" : undefined}
            data-tab={t.id}
            onClick={() => setTab(t.id)}
          >
            <span className="vyn-rail-label">{t.label}</span>
            <span className="vyn-rail-desc">{t.description}</span>
          </button>
        ))}
      </nav>
      <div className="vyn-settings-content" ref={content} data-tab={current.id}>
        <h2>{current.label}</h2>
        <TabContent id={current.id} />
      </div>
    </div>
  );
}
