// Steps through a gallery's photos that carry the service's face matches:
// each face with its candidate person, to approve or reject, and the photo's
// person tags to remove or add.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { cloudImageUrl } from "../../cloud/imageAddress";
import type { CloudFaceMatch, CloudPerson, CloudPhoto } from "../../cloud/types";
import { invoke } from "../../core/invoke";
import { useToast } from "../../services/toast/ToastProvider";
import { overlayKey } from "./overlayKeys";
import type { CloudMatchReviewProps } from "./overlayProps";
import {
  approvedMatchOf,
  badge,
  boxLabel,
  canApprove,
  cardTitle,
  decide,
  decideAll,
  decisionFailedNotice,
  DELETED_PERSON,
  detailLine,
  EMPTY_FILTER,
  EMPTY_REVIEW,
  filterCounts,
  filteredPhotos,
  FILTERS,
  hasWholeBox,
  headerText,
  loadFailedNotice,
  loadReview,
  photoSummary,
  removeFailedNotice,
  removeTag,
  reviewState,
  REVIEW_HINT,
  shownMatches,
  statusText,
  tagFailedNotice,
  tagPerson,
  UNMATCHED_TAG_TITLE,
  unmatchedTags,
  type Decision,
  type ReviewFilter,
  type ReviewModel,
} from "./reviewLogic";
import { hasName, loadRoster, NO_ROSTER_MATCH, photoTitle, rosterMatches, splitNames, steppedIndex } from "./viewerLogic";
import "./overlays.css";

const PHOTO_WIDTH = 1300;
const FULL_SCREEN_WIDTH = 2400;
const HEADSHOT_WIDTH = 400;

export function CloudMatchReview(props: CloudMatchReviewProps) {
  const { showToast } = useToast();
  const { galleryId, photoHost: host } = props;
  const [loading, setLoading] = useState(true);
  const [model, setModelState] = useState<ReviewModel>({ matches: [], photos: new Map() });
  const modelRef = useRef(model);
  const setModel = (m: ReviewModel) => {
    modelRef.current = m;
    setModelState(m);
  };
  const [order, setOrder] = useState<string[]>([]);
  const [filter, setFilter] = useState<ReviewFilter>("review");
  const [index, setIndex] = useState(0);
  const [fullScreen, setFullScreen] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const changed = useRef(false);
  const closeAsked = useRef(false);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  const [roster, setRoster] = useState<CloudPerson[] | null>(null);
  const [query, setQuery] = useState("");
  const [loadError, setLoadError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);

  // Loaded once per gallery, and again on "Try again"; the grid's photos are only where it starts.
  const loadedPhotos = useRef(props.loadedPhotos);
  useEffect(() => {
    let live = true;
    setLoading(true);
    setLoadError(null);
    loadReview(invoke, galleryId, loadedPhotos.current)
      .then((data) => {
        if (!live) return;
        setModel({ matches: data.matches, photos: data.photos });
        setOrder(data.order);
      })
      .catch((err) => {
        if (!live) return;
        setLoadError(loadFailedNotice(err));
        showToast(loadFailedNotice(err), "error");
      })
      .finally(() => live && setLoading(false));
    void loadRoster(invoke, galleryId).then((people) => live && setRoster(people));
    return () => {
      live = false;
    };
  }, [galleryId, showToast, attempt]);

  const visible = filteredPhotos(order, model.matches, filter);
  const at = steppedIndex(index, 0, visible.length);
  const photoId = visible[at];
  const photo: CloudPhoto | undefined = photoId ? model.photos.get(photoId) : undefined;
  const shown = photoId ? shownMatches(model.matches, photoId) : [];
  const counts = filterCounts(order, model.matches);

  async function act(step: () => Promise<void>) {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await step();
    } finally {
      busyRef.current = false;
      setBusy(false);
      if (closeAsked.current) {
        closeAsked.current = false;
        onClose.current(changed.current);
      }
    }
  }

  const decideOne = (m: CloudFaceMatch, decision: Decision) =>
    act(async () => {
      try {
        setModel(await decide(invoke, modelRef.current, m, decision));
        changed.current = true;
      } catch (err) {
        showToast(decisionFailedNotice(decision, err), "error");
      }
    });

  const decideEvery = (decision: Decision) =>
    act(async () => {
      if (!photoId) return;
      const result = await decideAll(invoke, modelRef.current, photoId, decision, (step) => {
        setModel(step);
        changed.current = true;
      });
      setModel(result.state);
      if (result.error) showToast(result.error, "error");
    });

  const untag = (name: string, match: CloudFaceMatch | undefined) =>
    act(async () => {
      if (!photoId) return;
      try {
        setModel(await removeTag(invoke, modelRef.current, photoId, name, match));
        changed.current = true;
      } catch (err) {
        showToast(removeFailedNotice(err), "error");
      }
    });

  const tag = (person: CloudPerson) =>
    act(async () => {
      const current = photoId ? modelRef.current.photos.get(photoId) : undefined;
      if (!current) return;
      try {
        setModel(await tagPerson(invoke, modelRef.current, current, person));
        changed.current = true;
      } catch (err) {
        showToast(tagFailedNotice(err), "error");
      }
    });

  // A decision still out may yet change the gallery, so the review closes, and
  // says whether anything changed, only once it is answered.
  const close = () => {
    if (busyRef.current) closeAsked.current = true;
    else onClose.current(changed.current);
  };

  const keyHandler = useRef<(e: KeyboardEvent) => void>(() => {});
  keyHandler.current = (e: KeyboardEvent) => {
    const key = overlayKey(e);
    if (key === null || key === "i") return;
    e.preventDefault();
    if (key === "Escape") {
      if (fullScreen) setFullScreen(false);
      else close();
    } else if (key === "ArrowLeft" || key === "ArrowRight") {
      setIndex(steppedIndex(at, key === "ArrowLeft" ? -1 : 1, visible.length));
    } else if (!busyRef.current) {
      void decideEvery(key === "a" ? "approve" : "reject");
    }
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keyHandler.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  const onBackdrop = (e: MouseEvent) => {
    if (e.target === e.currentTarget) close();
  };

  const src = photo
    ? cloudImageUrl(host, photo.photo_url, fullScreen ? FULL_SCREEN_WIDTH : PHOTO_WIDTH, {
        updatedAt: photo.updated_at,
        variantToken: photo.variant_token,
      })
    : null;
  const tagged = splitNames(photo?.approved_people);
  const found = roster ? rosterMatches(roster, query) : [];
  const pendingHere = shown.some((m) => m.status === "pending");

  return (
    <div className="vyn-cloud-overlay vyn-cloud-review" role="dialog" aria-label="Match review" onClick={onBackdrop} data-cloud-review>
      <div className="vyn-cloud-review-panel" data-full-screen={fullScreen}>
        <header className="vyn-cloud-overlay-header">
          <h2 className="vyn-cloud-overlay-title">{headerText(props.galleryTitle)}</h2>
          <div className="vyn-cloud-pills" role="group" aria-label="Filter">
            {FILTERS.map((f) => (
              <button
                key={f.id}
                type="button"
                className="vyn-cloud-pill"
                aria-pressed={filter === f.id}
                data-filter={f.id}
                onClick={() => {
                  setFilter(f.id);
                  setIndex(0);
                }}
              >
                {f.label} <span className="vyn-cloud-pill-count">{counts[f.id]}</span>
              </button>
            ))}
          </div>
          <span className="vyn-cloud-overlay-help" data-review-status>
            {statusText(loading, filter, at, visible.length, loadError !== null)}
          </span>
          <button type="button" onClick={close}>
            Done
          </button>
        </header>
        {!loading && loadError !== null ? (
          <div className="vyn-cloud-review-empty" role="alert" data-review-failed>
            <p>{loadError}</p>
            <button type="button" onClick={() => setAttempt((n) => n + 1)}>
              Try again
            </button>
          </div>
        ) : !loading && visible.length === 0 ? (
          <p className="vyn-cloud-review-empty">{filter === "review" ? EMPTY_REVIEW : EMPTY_FILTER}</p>
        ) : (
          <div className="vyn-cloud-overlay-body">
            <div className="vyn-cloud-stage vyn-cloud-review-stage">
              {photoId && (
                <>
                  <div className="vyn-cloud-frame" onClick={() => setFullScreen((f) => !f)}>
                    {src ? (
                      <img className="vyn-cloud-fit" src={src} alt={photo ? photoTitle(photo) : ""} />
                    ) : (
                      <span className="vyn-muted">preview not ready</span>
                    )}
                    {src &&
                      shown.filter(hasWholeBox).map((m) => {
                        const b = m.bounding_box!;
                        return (
                          <div
                            key={m.match_id}
                            className={`vyn-cloud-face vyn-cloud-face-${reviewState(m)}`}
                            data-face={m.match_id}
                            style={{
                              left: `${b.left! * 100}%`,
                              top: `${b.top! * 100}%`,
                              width: `${b.width! * 100}%`,
                              height: `${b.height! * 100}%`,
                            }}
                          >
                            <span className="vyn-cloud-face-label">{boxLabel(m)}</span>
                          </div>
                        );
                      })}
                  </div>
                  <div className="vyn-cloud-review-caption">
                    <strong>{photo ? photoTitle(photo) : ""}</strong> <span data-review-summary>{photoSummary(photo, shown)}</span>
                    <div className="vyn-muted">{REVIEW_HINT}</div>
                  </div>
                </>
              )}
            </div>
            {photoId && (
              <aside className="vyn-cloud-side" aria-label="Faces on this photo">
                <h3>Faces on this photo</h3>
                {pendingHere && (
                  <div className="vyn-cloud-review-all">
                    <button type="button" disabled={busy} onClick={() => void decideEvery("approve")}>
                      Approve all
                    </button>
                    <button type="button" disabled={busy} onClick={() => void decideEvery("reject")}>
                      Reject all
                    </button>
                  </div>
                )}
                {shown.map((m) => {
                  const headshot = cloudImageUrl(host, m.person_headshot_url, HEADSHOT_WIDTH);
                  return (
                    <div key={m.match_id} className="vyn-cloud-card-face" data-match={m.match_id}>
                      {headshot ? <img className="vyn-cloud-headshot" src={headshot} alt="" /> : <span className="vyn-cloud-headshot" />}
                      <div className="vyn-cloud-card-body">
                        <span className={`vyn-cloud-badge vyn-cloud-badge-${badge(m).toLowerCase()}`}>{badge(m)}</span>
                        <div className="vyn-cloud-card-name">{cardTitle(m)}</div>
                        <div className="vyn-muted" data-detail>
                          {detailLine(m)}
                        </div>
                        {m.status === "pending" ? (
                          <div className="vyn-cloud-card-actions">
                            {canApprove(m) ? (
                              <button type="button" disabled={busy} onClick={() => void decideOne(m, "approve")}>
                                Approve
                              </button>
                            ) : (
                              <button type="button" disabled title={DELETED_PERSON}>
                                {DELETED_PERSON}
                              </button>
                            )}
                            <button type="button" disabled={busy} onClick={() => void decideOne(m, "reject")}>
                              Reject
                            </button>
                          </div>
                        ) : (
                          m.person_name?.trim() && (
                            <div className="vyn-cloud-card-actions">
                              <button type="button" disabled={busy} onClick={() => void untag(m.person_name!.trim(), m)}>
                                Remove
                              </button>
                            </div>
                          )
                        )}
                      </div>
                    </div>
                  );
                })}
                {unmatchedTags(photo, shown).map((name) => (
                  <button
                    key={name}
                    type="button"
                    className="vyn-cloud-chip"
                    title={UNMATCHED_TAG_TITLE}
                    disabled={busy}
                    onClick={() => void untag(name, undefined)}
                  >
                    {name} ×
                  </button>
                ))}
                <div className="vyn-cloud-roster">
                  <input
                    type="search"
                    name="tagSearch"
                    aria-label="Tag anyone"
                    placeholder="Tag anyone — search name or jersey #"
                    value={query}
                    onChange={(e) => setQuery(e.target.value)}
                  />
                  {roster !== null && (
                    <ul className="vyn-cloud-roster-list">
                      {found.length === 0 ? (
                        <li className="vyn-muted">{NO_ROSTER_MATCH}</li>
                      ) : (
                        found.map((p) => {
                          const name = p.name!.trim();
                          const on = hasName(tagged, name);
                          return (
                            <li key={p.person_id}>
                              <button
                                type="button"
                                className="vyn-cloud-roster-person"
                                aria-pressed={on}
                                disabled={busy || !photo}
                                onClick={() => void (on ? untag(name, approvedMatchOf(shown, name)) : tag(p))}
                              >
                                {p.jersey_number ? `#${p.jersey_number} ` : ""}
                                {name}
                              </button>
                            </li>
                          );
                        })
                      )}
                    </ul>
                  )}
                </div>
              </aside>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
