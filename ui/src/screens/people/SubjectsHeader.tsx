// The people screen's header: its title, the ways to add people, the More
// menu of re-indexing, bulk edit and delete, and the close button.
import { useState } from "react";
import { gatedTitle, type EngineGate } from "../../engine/engineState";
import type { IndexRun } from "./types";

// What the header's person actions say while a Cloud team's preview is shown:
// they would act on the local organization behind it.
export const CLOUD_PREVIEW_TITLE = "Not for a Cloud team's preview — index the team first, or pick a team on the left";

export function SubjectsHeader(props: {
  noOrg: boolean;
  // A Cloud team's preview is shown: none of its people are here yet.
  cloudPreview: boolean;
  localOrgCount: number;
  orgSelected: boolean;
  engine: EngineGate;
  indexRun: IndexRun | null;
  rereading: boolean;
  onAddFromHeadshots: () => void;
  onImportFromCloud: () => void;
  onAddPerson: () => void;
  onIndexFromSaved: () => void;
  onIndexAllOrgs: () => void;
  onRereadJerseys: () => void;
  onEditInCsv: () => void;
  onDeleteOrganization: () => void;
  onClose: () => void;
}) {
  const { noOrg, engine, indexRun, rereading, cloudPreview } = props;
  const previewTitle = cloudPreview ? CLOUD_PREVIEW_TITLE : undefined;
  const [moreOpen, setMoreOpen] = useState(false);
  // Every item closes the menu before it acts.
  const item = (act: () => void) => () => {
    setMoreOpen(false);
    act();
  };
  return (
    <header className="vyn-people-header">
      <div>
        <h1>Tagwise People</h1>
        <p className="vyn-muted">
          The people you'll match against. Index headshots in bulk, or add people one at a time.
        </p>
      </div>
      <div className="vyn-row">
        <button
          type="button"
          disabled={noOrg}
          title="Index headshots into the selected subcategory so Tagwise can recognize these people."
          onClick={props.onAddFromHeadshots}
        >
          Add from headshots…
        </button>
        <button
          type="button"
          disabled={noOrg}
          title="Pull a roster from Lumora Cloud and index it locally for Tagwise."
          onClick={props.onImportFromCloud}
        >
          Import from Cloud…
        </button>
        <button
          type="button"
          className="vyn-primary"
          disabled={noOrg || cloudPreview}
          title={previewTitle}
          onClick={props.onAddPerson}
        >
          + Add person
        </button>
        <div className="vyn-more">
          <button
            type="button"
            title="More actions"
            aria-label="More actions"
            disabled={noOrg && props.localOrgCount === 0}
            onClick={() => setMoreOpen((v) => !v)}
          >
            ⋯
          </button>
          {moreOpen && (
            <div className="vyn-more-menu" role="menu">
              <h5>Re-indexing</h5>
              <button
                type="button"
                role="menuitem"
                disabled={noOrg || cloudPreview || indexRun !== null || engine.blocked}
                title={previewTitle ?? gatedTitle(engine)}
                onClick={item(props.onIndexFromSaved)}
              >
                {indexRun && !indexRun.allOrgs ? "Indexing from saved…" : "Index from saved"}
              </button>
              <button
                type="button"
                role="menuitem"
                disabled={props.localOrgCount === 0 || indexRun !== null || engine.blocked}
                title={gatedTitle(engine)}
                onClick={item(props.onIndexAllOrgs)}
              >
                {indexRun?.allOrgs ? "Indexing all orgs…" : "Index from saved (all orgs)"}
              </button>
              <button
                type="button"
                role="menuitem"
                disabled={noOrg || cloudPreview || rereading || engine.blocked}
                title={previewTitle ?? gatedTitle(engine)}
                onClick={item(props.onRereadJerseys)}
              >
                {rereading ? "Re-reading jersey #s…" : "Re-read jersey #s"}
              </button>
              <h5>Bulk edit</h5>
              <button
                type="button"
                role="menuitem"
                disabled={noOrg || cloudPreview}
                title={previewTitle}
                onClick={item(props.onEditInCsv)}
              >
                Edit in CSV…
              </button>
              <h5>Danger</h5>
              <button
                type="button"
                role="menuitem"
                disabled={!props.orgSelected}
                onClick={item(props.onDeleteOrganization)}
              >
                Delete organization…
              </button>
            </div>
          )}
        </div>
        <button type="button" className="vyn-close" title="Close and return to Browse (Esc)" onClick={props.onClose}>
          ×
        </button>
      </div>
    </header>
  );
}
