// The overview page: recently opened folders with their jobs, what needs
// attention, quick actions and a few totals. It only reads.
import { useEffect, useState } from "react";
import { Link, useNavigate } from "react-router";
import { OPEN_FOLDER_KEY } from "../../app/notices/openWith";
import { invoke } from "../../core/invoke";
import { storageSet } from "../../core/storage";
import { raise } from "../../core/windowBus";
import { OPEN_TAGWISE_KEY, PICK_FOLDER_KEY } from "../browse/browseHooks";
import { useToast } from "../../services/toast/ToastProvider";
import { errorText, type Job, type Organization } from "../../people/model";
import {
  SITE_HOST,
  SITE_URL,
  firstWithoutJob,
  facesAwaitingReview,
  folderName,
  parseRecent,
  recentCards,
  recentWithoutJob,
  statusBadge,
  type DashboardData,
} from "./dashboard";
import { FolderIcon } from "../../theme/icons";
import "./dashboard.css";

const ICON =
  "data:image/svg+xml;utf8," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 56 56"><rect width="56" height="56" rx="12" fill="#1f6feb"/>' +
      '<circle cx="28" cy="24" r="9" fill="none" stroke="#fff" stroke-width="3"/>' +
      '<path d="M13 46c2-9 8-13 15-13s13 4 15 13" fill="none" stroke="#fff" stroke-width="3"/></svg>',
  );

const openSite = () => void invoke("plugin:opener.open_url", { url: SITE_URL }).catch(() => {});

// Browse takes these on mount: the folder to open, and the Tagwise panel.
function handOffTagwise(folder: string | null): void {
  if (folder) storageSet(OPEN_FOLDER_KEY, folder);
  storageSet(OPEN_TAGWISE_KEY, "1");
}

function Tile(props: {
  figure: string;
  label: string;
  action?: string;
  urgent: boolean;
  to: string;
  onOpen?: () => void;
}) {
  return (
    <Link to={props.to} onClick={props.onOpen} className={`vyn-dash-tile ${props.urgent ? "vyn-urgent" : ""}`}>
      <strong>{props.figure}</strong>
      <span>{props.label}</span>
      {props.action && <span className="vyn-dash-cta">{props.action} →</span>}
    </Link>
  );
}

export function DashboardScreen() {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const [data, setData] = useState<DashboardData | null>(null);
  const [iconBroken, setIconBroken] = useState(false);

  useEffect(() => {
    let live = true;
    Promise.all([
      invoke<Organization[]>("organizations_list"),
      invoke<Job[]>("jobs_list"),
      invoke<number>("subjects_count"),
      invoke<[string, number][]>("processing_review_source_counts", { jobId: null }),
      invoke<string | null>("settings_get", { key: "browse_recent" }),
    ]).then(
      ([orgs, jobs, subjects, sources, recent]) => {
        if (!live) return;
        setData({
          organizations: orgs.length,
          jobs,
          subjects,
          pendingReview: facesAwaitingReview(sources),
          recent: parseRecent(recent),
        });
      },
      (err) => {
        if (!live) return;
        showToast(`Failed to load: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live = false;
    };
  }, [showToast]);

  const dash = (n: number | undefined) => (n === undefined ? "—" : String(n));
  const cards = data ? recentCards(data) : [];
  const withoutJob = data ? recentWithoutJob(data) : 0;
  const drafts = data?.jobs.filter((j) => j.status === "draft").length;

  const openFolder = () => {
    // Kept for Browse's mount too: the event alone is lost when Browse mounts after it.
    storageSet(PICK_FOLDER_KEY, "1");
    navigate("/browse");
    setTimeout(() => raise("vyn:open-folder"), 0);
  };
  const runTagwise = (folder: string | null) => {
    handOffTagwise(folder);
    navigate("/browse");
  };

  return (
    <section className="vyn-dashboard" data-screen="Dashboard">
      <header className="vyn-dash-header">
        <button type="button" className="vyn-dash-brand" title={`Open ${SITE_HOST}`} onClick={openSite}>
          <span className="vyn-dash-icon">
            {!iconBroken && <img src={ICON} alt="Lumora Rizovaz" width={56} height={56} onError={() => setIconBroken(true)} />}
            <span className="vyn-dash-sweep" aria-hidden />
          </span>
          <span>
            <span className="vyn-dash-name">
              Lumora <small className="vyn-muted">Rizovaz</small>
            </span>
            <span className="vyn-muted">Face recognition on this computer · {SITE_HOST}</span>
          </span>
        </button>
        <button
          type="button"
          className="vyn-dash-hosted"
          title="Storage, sharing, and a download store — Lumora hosted"
          onClick={openSite}
        >
          <span>Want storage, sharing &amp; a download store?</span>
          <strong>Try Lumora hosted. →</strong>
        </button>
      </header>

      {cards.length > 0 && (
        <section>
          <h2 className="vyn-dash-heading">Jump back in</h2>
          <div className="vyn-dash-recent">
            {cards.map(({ path, job }) => {
              const badge = statusBadge(job);
              return (
                <article key={path} className="vyn-dash-card" data-testid="recent-card">
                  <div className="vyn-dash-card-title">
                    <FolderIcon />
                    <strong>{folderName(path)}</strong>
                    <span className={`vyn-dash-badge vyn-tone-${badge.tone}`}>{badge.text}</span>
                  </div>
                  <div className="vyn-mono vyn-dash-path" title={path}>
                    {path}
                  </div>
                  <div className="vyn-dash-card-actions">
                    <button type="button" onClick={() => raise("vyn:open-folder-tab", path)}>
                      Open
                    </button>
                    {job ? (
                      <button type="button" onClick={() => navigate(`/jobs/${job.id}/workspace`)}>
                        Review →
                      </button>
                    ) : (
                      <button type="button" onClick={() => runTagwise(path)}>
                        Run Tagwise →
                      </button>
                    )}
                  </div>
                </article>
              );
            })}
          </div>
        </section>
      )}

      <section>
        <h2 className="vyn-dash-heading">Needs attention</h2>
        <div className="vyn-dash-tiles">
          <Tile
            figure={dash(data?.pendingReview)}
            label="Matches pending review"
            action="Review"
            urgent={(data?.pendingReview ?? 0) > 0}
            to="/review"
          />
          <Tile
            figure={String(withoutJob)}
            label="Recent folders without a job"
            action="Process"
            urgent={withoutJob > 0}
            to="/browse"
            onOpen={() => handOffTagwise(data ? firstWithoutJob(data) : null)}
          />
          <Tile figure={dash(drafts)} label="Draft jobs" action="Open jobs" urgent={false} to="/process" />
          <Tile figure={dash(data?.jobs.length)} label="Tagwise jobs total" urgent={false} to="/process" />
        </div>
      </section>

      <section>
        <h2 className="vyn-dash-heading">Quick actions</h2>
        <div className="vyn-dash-actions">
          <button type="button" onClick={openFolder}>
            Open folder…
          </button>
          <button type="button" onClick={() => raise("vyn:ingest-open")}>
            Ingest from card
          </button>
          <button type="button" onClick={() => runTagwise(null)}>
            Run Tagwise
          </button>
          <button type="button" onClick={() => navigate("/rosters")}>
            New roster
          </button>
        </div>
      </section>

      <section>
        <h2 className="vyn-dash-heading">At a glance</h2>
        <div className="vyn-dash-glance">
          <Link to="/subjects">
            <strong>{dash(data?.organizations)}</strong>
            <span>Organizations</span>
          </Link>
          <Link to="/subjects">
            <strong>{dash(data?.subjects)}</strong>
            <span>Tagwise People</span>
          </Link>
          <Link to="/process">
            <strong>{dash(data?.jobs.length)}</strong>
            <span>Tagwise Jobs</span>
          </Link>
        </div>
      </section>
    </section>
  );
}
