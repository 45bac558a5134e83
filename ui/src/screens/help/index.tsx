// Help: the guides with their tutorials, the search over them, and the
// keyboard shortcut reference. The address fragment names the guide shown.
import { useEffect, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { modalOpen, registerHelpFind } from "../../core/surfaces";
import { onWindowEvent } from "../../core/windowBus";
import { ARTICLES } from "./articles";
import {
  FIRST_GAME_STEPS,
  GROUPS,
  GUIDES,
  guideById,
  guideFromFragment,
  stepBadge,
  VIDEOS_LABEL,
  VIDEOS_PAGE,
  type Guide,
} from "./guides";
import { searchGuides } from "./search";
import { ShortcutReference, type ShortcutReferenceHandle } from "./ShortcutReference";
import { TutorialVideo } from "./Video";
import "./help.css";

// True for Ctrl-F (Meta counts too) without Alt or Shift.
export function isHelpFindKey(e: {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f";
}

function GuideButton({ guide, current, onPick }: { guide: Guide; current: string; onPick: (id: string) => void }) {
  const badge = stepBadge(guide.id);
  return (
    <button
      type="button"
      className="vyn-rail-item vyn-guide-link"
      aria-current={guide.id === current ? "page" : undefined}
      onClick={() => onPick(guide.id)}
    >
      <span className="vyn-rail-label">
        {guide.label}
        {badge && (
          <span className="vyn-step-badge" title={`Step ${badge} of your first game`}>
            {badge}
          </span>
        )}
      </span>
    </button>
  );
}

function GuideLink({ id, onPick, children }: { id: string; onPick: (id: string) => void; children?: React.ReactNode }) {
  const guide = guideById(id);
  return (
    <a
      href={`#/help#${id}`}
      onClick={(e) => {
        e.preventDefault();
        onPick(id);
      }}
    >
      {children ?? guide?.label ?? id}
    </a>
  );
}

function VideosPage({ onPick }: { onPick: (id: string) => void }) {
  return (
    <article>
      <h1>{VIDEOS_LABEL}</h1>
      {GUIDES.map((g) => (
        <section key={g.id} className="vyn-video-group">
          {g.videos.map((v) => (
            <TutorialVideo key={v.slug} video={v} />
          ))}
          <p>
            <GuideLink id={g.id} onPick={onPick}>
              Read the guide: {g.label}
            </GuideLink>
          </p>
        </section>
      ))}
    </article>
  );
}

function FirstGameSteps({ onPick }: { onPick: (id: string) => void }) {
  return (
    <ol className="vyn-steps">
      {FIRST_GAME_STEPS.map((s) => (
        <li key={s.step}>
          <strong>{s.title}</strong> <span className="vyn-muted">({s.flow})</span>
          <div>
            {s.guides.map((id, i) => (
              <span key={id}>
                {i > 0 && " · "}
                <GuideLink id={id} onPick={onPick} />
              </span>
            ))}
          </div>
        </li>
      ))}
    </ol>
  );
}

function GuideArticle(props: {
  guide: Guide;
  onPick: (id: string) => void;
  shortcuts: React.Ref<ShortcutReferenceHandle>;
}) {
  const { guide, onPick } = props;
  const article = ARTICLES[guide.id];
  const videosFirst = guide.id === "blur-cull" || guide.id === "shortcuts";
  const videos = guide.videos.map((v) => <TutorialVideo key={v.slug} video={v} />);
  return (
    <article data-guide={guide.id}>
      {videosFirst && videos}
      <p className="vyn-muted">{guide.group}</p>
      <h1>{guide.label}</h1>
      {article?.paragraphs.map((p, i) => <p key={i}>{p}</p>)}
      {guide.id === "first-game" && <FirstGameSteps onPick={onPick} />}
      {guide.id === "shortcuts" && <ShortcutReference ref={props.shortcuts} />}
      {!videosFirst && videos}
      {article?.see && (
        <p>
          See also:{" "}
          {article.see.map((id, i) => (
            <span key={id}>
              {i > 0 && ", "}
              <GuideLink id={id} onPick={onPick} />
            </span>
          ))}
        </p>
      )}
    </article>
  );
}

export function HelpScreen() {
  const location = useLocation();
  const navigate = useNavigate();
  const current = guideFromFragment(location.hash);
  const [query, setQuery] = useState("");
  const content = useRef<HTMLDivElement>(null);
  const shortcuts = useRef<ShortcutReferenceHandle>(null);
  const wantFilter = useRef(false);

  const pick = (id: string) => {
    void navigate({ pathname: "/help", hash: id });
    content.current?.scrollTo?.({ top: 0 });
  };
  const pickRef = useRef(pick);
  pickRef.current = pick;

  // To the shortcut filter: at once when it shows, else once it has rendered.
  const findShortcut = () => {
    if (modalOpen()) return;
    if (shortcuts.current) shortcuts.current.focusFilter();
    else {
      wantFilter.current = true;
      pickRef.current("shortcuts");
    }
  };
  const findRef = useRef(findShortcut);
  findRef.current = findShortcut;

  useEffect(() => {
    if (current === "shortcuts" && wantFilter.current) {
      wantFilter.current = false;
      shortcuts.current?.focusFilter();
    }
  }, [current]);

  useEffect(() => {
    const offRegistration = registerHelpFind();
    const offFind = onWindowEvent("vyn:help-find", () => findRef.current());
    const onKey = (e: KeyboardEvent) => {
      if (!isHelpFindKey(e)) return;
      e.preventDefault();
      findRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      offRegistration();
      offFind();
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  const search = query.trim() ? searchGuides(query.trim()) : null;
  const guide = guideById(current);

  return (
    <div className="vyn-page vyn-help" data-screen="Help">
      <nav className="vyn-rail" aria-label="Help">
        <h1>Help</h1>
        <p className="vyn-muted">Overview, shortcuts, and how to drive every panel.</p>
        <input
          type="search"
          className="vyn-filter"
          placeholder="Search guides"
          aria-label="Search guides"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && query) {
              e.preventDefault();
              setQuery("");
            }
          }}
        />
        {search ? (
          <div className="vyn-search-results">
            <p>{search.heading}</p>
            {search.guides.map((g) => (
              <GuideButton key={g.id} guide={g} current={current} onPick={pick} />
            ))}
          </div>
        ) : (
          <>
            <button
              type="button"
              className="vyn-rail-item"
              aria-current={current === VIDEOS_PAGE ? "page" : undefined}
              onClick={() => pick(VIDEOS_PAGE)}
            >
              <span className="vyn-rail-label">{VIDEOS_LABEL}</span>
            </button>
            {GROUPS.map((group) => (
              <div key={group} className="vyn-help-group">
                <h2>{group}</h2>
                {GUIDES.filter((g) => g.group === group).map((g) => (
                  <GuideButton key={g.id} guide={g} current={current} onPick={pick} />
                ))}
              </div>
            ))}
          </>
        )}
      </nav>
      <div className="vyn-help-content" ref={content}>
        {current === VIDEOS_PAGE || !guide ? (
          <VideosPage onPick={pick} />
        ) : (
          <GuideArticle guide={guide} onPick={pick} shortcuts={shortcuts} />
        )}
      </div>
    </div>
  );
}
