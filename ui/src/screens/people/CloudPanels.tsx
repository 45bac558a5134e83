// The main area for a Cloud item: the preview of a Cloud team not on the
// desktop yet, the banner over a linked team, and the note over the people
// who dropped off their Cloud team.
import { useEffect, useState } from "react";
import { invoke } from "../../core/invoke";
import { cloudImageUrl, cloudServiceAddresses } from "../../cloud/imageAddress";
import { teamSyncFraction, teamSyncProgressText } from "../../cloud/teamSyncSummary";
import type { CloudPerson } from "../../cloud/types";
import {
  capitalised,
  cloudText,
  hasHeadshot,
  initials,
  previewCounts,
  timeSince,
  type LinkedTeam,
} from "../../people/cloudTeams";
import { errorText } from "../../people/model";
import type { CloudSelection, CloudTeams } from "./useCloudTeams";

function sameOrigin(a: string, b: string): boolean {
  try {
    return new URL(a).origin === new URL(b).origin;
  } catch {
    return false;
  }
}

// The Cloud headshot at 160 pixels, only from the photo host.
function headshotAddress(host: string | null, person: CloudPerson): string | null {
  if (host === null || !hasHeadshot(person)) return null;
  const url = cloudImageUrl(host, person.headshot_url, 160);
  return url !== null && sameOrigin(url, host) ? url : null;
}

export function CloudPreviewCard(props: {
  cloud: CloudTeams;
  preview: Extract<CloudSelection, { kind: "preview" }>;
  onIndex: () => void;
}) {
  const { cloud, preview } = props;
  const teamId = preview.ref.cloud_subcategory_id;
  const [people, setPeople] = useState<CloudPerson[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [host, setHost] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setPeople(null);
    setError(null);
    invoke<CloudPerson[]>("cloud_list_people", { subcategoryId: teamId, teamName: null, search: null, limit: 2000 }).then(
      (list) => live && setPeople(Array.isArray(list) ? list : []),
      (err) => {
        if (!live) return;
        setError(errorText(err));
        setPeople([]);
      },
    );
    cloudServiceAddresses(invoke).then(
      (a) => live && setHost(a.photo_host),
      () => live && setHost(null),
    );
    return () => {
      live = false;
    };
  }, [teamId]);

  const indexing = cloud.indexing.has(teamId);
  const progress = cloud.progress && cloud.progress.cloud_subcategory_id === teamId ? cloud.progress : null;
  const withShot = (people ?? []).filter(hasHeadshot).length;

  return (
    <section className="vyn-cloud-preview" data-cloud-preview={teamId}>
      <h2>{preview.label}</h2>
      <p>
        In Cloud ({preview.accountName}), not on Rizovaz yet. Indexing downloads each headshot and indexes it on this
        computer with Rizovaz’s own Tagwise. After that Rizovaz keeps the team in step with Cloud by itself: new people,
        new headshots, and name, number or position changes come through, and nobody is deleted.
      </p>
      <div className="vyn-row">
        <button
          type="button"
          className="vyn-primary"
          disabled={indexing || people === null || withShot === 0}
          onClick={props.onIndex}
        >
          Index to Rizovaz
        </button>
        <span className="vyn-muted" data-cloud-preview-counts>
          {people === null ? "Loading the team…" : error ? `Couldn’t load the team: ${error}` : previewCounts(people)}
        </span>
      </div>
      {indexing && (
        <div className="vyn-cloud-progress">
          <progress max={1} value={progress ? teamSyncFraction(progress) : 0} />
          <span className="vyn-muted">
            Indexing to Rizovaz: {progress ? teamSyncProgressText(progress) : "Starting…"}
          </span>
        </div>
      )}
      <div className="vyn-person-grid">
        {people === null
          ? Array.from({ length: 10 }, (_, i) => <div key={i} className="vyn-cloud-person is-placeholder" />)
          : people.map((p) => {
              const src = headshotAddress(host, p);
              const shot = hasHeadshot(p);
              const number = (p.jersey_number ?? "").trim();
              return (
                <div key={p.person_id} className={`vyn-cloud-person ${shot ? "" : "is-dim"}`} data-cloud-person={p.person_id}>
                  {src ? (
                    <img src={src} alt="" loading="lazy" />
                  ) : (
                    <span className="vyn-cloud-initials">{initials(p.name)}</span>
                  )}
                  <strong>
                    {number !== "" && <span className="vyn-muted">#{number} </span>}
                    {cloudText(p.name) ?? "Unnamed"}
                  </strong>
                  <span className="vyn-muted vyn-small">
                    {shot ? (cloudText(p.position) ?? "") : "No headshot in Cloud yet"}
                  </span>
                </div>
              );
            })}
      </div>
    </section>
  );
}

export function CloudTeamBanner(props: { cloud: CloudTeams; team: LinkedTeam; accountName: string }) {
  const { cloud, team, accountName } = props;
  const org = cloud.listing.orgs.find((o) => o.organization_id === team.organization_id) ?? null;
  const signedInHere = cloud.me !== null && org !== null && org.cloud_client_id === cloud.me.client_id;
  const progress = cloud.progress && cloud.progress.subcategory_id === team.subcategory_id ? cloud.progress : null;
  let state: string;
  if (!team.sync_enabled) state = "Not syncing. The people here stay as they are.";
  else if (!signedInHere) state = `Syncs again when you're signed in to ${accountName}.`;
  else if (progress) state = capitalised(teamSyncProgressText(progress));
  else if (cloud.syncing) state = "Checking Cloud…";
  else {
    const since = timeSince(team.checked_at, cloud.now);
    state = since ? `Checked ${since}` : "Not checked yet";
  }
  return (
    <div className="vyn-cloud-banner" data-cloud-banner={team.subcategory_id}>
      <div className="vyn-row">
        <strong>Synced from Cloud · {accountName}</strong>
        <span className="vyn-muted">{state}</span>
        {signedInHere && team.sync_enabled && (
          <button
            type="button"
            disabled={cloud.syncing || progress !== null}
            onClick={() => void cloud.syncNow([team.subcategory_id])}
          >
            Sync now
          </button>
        )}
        {team.sync_enabled ? (
          <button
            type="button"
            title="Stop following Cloud for this team. Nobody is removed."
            onClick={() => void cloud.setFollowing(team.subcategory_id, false)}
          >
            Stop syncing
          </button>
        ) : (
          <button
            type="button"
            title="Follow Cloud again for this team"
            onClick={() => void cloud.setFollowing(team.subcategory_id, true)}
          >
            Resume syncing
          </button>
        )}
      </div>
      {team.last_error && <p className="vyn-error vyn-small">{team.last_error}</p>}
    </div>
  );
}

export function OffTeamNote({ accountName }: { accountName: string | null }) {
  return (
    <p className="vyn-cloud-banner vyn-muted">
      People from {accountName ?? "this Cloud account"} who dropped off their Cloud team. They’re kept so their tags and
      past matches stay, and they aren’t part of any team’s Tagwise runs. If Cloud puts someone back on a team, they
      move back by themselves.
    </p>
  );
}
