// The lower half in the Tagwise roster: people or common codes, the photo's
// tags as badges, and the roster cards or code list to tag from.
import type { RefObject } from "react";
import { storageSet } from "../../../core/storage";
import type { Subject } from "../../../jobs/model";
import type { IptcTag } from "../../../jobs/workspace/actions";
import { CodeList, type CommonCode } from "../../../review/cards/CodeList";
import { RosterCards } from "../../../review/cards/RosterCards";
import { TagBadge } from "./TagBadge";
import type { QuickTagTab } from "./types";

export const QUICKTAG_TAB_KEY = "vyn-local.quicktag.tab";

export function QuickTagPanel(props: {
  tab: QuickTagTab;
  onTab: (tab: QuickTagTab) => void;
  rosterSize: number;
  photoTags: readonly IptcTag[];
  subjectById: ReadonlyMap<number, Subject>;
  phrases: ReadonlyMap<string, string>;
  onMoveTag: (id: number, by: -1 | 1) => void;
  onRemoveTag: (tag: IptcTag) => void;
  subjects: readonly Subject[];
  tagged: ReadonlySet<number>;
  header: string;
  rosterText: string;
  onRosterText: (text: string) => void;
  onChoose: (subject: Subject) => void;
  tagBox: RefObject<HTMLInputElement | null>;
  commonCodes: readonly CommonCode[];
  activeCodes: ReadonlySet<string>;
  onToggleCode: (code: string) => void;
  hasScope: boolean;
}) {
  const { tab } = props;
  return (
    <div className="vyn-workspace-roster">
      <div className="vyn-chips" role="tablist">
        {(["people", "codes"] as const).map((t) => (
          <button
            type="button"
            role="tab"
            key={t}
            className="vyn-chip"
            aria-selected={tab === t}
            onClick={() => {
              props.onTab(t);
              storageSet(QUICKTAG_TAB_KEY, t);
            }}
          >
            {t} {t === "people" ? props.rosterSize : props.commonCodes.length}
          </button>
        ))}
      </div>
      <div className="vyn-row vyn-wrap vyn-tag-badges">
        {props.photoTags
          .filter((t) => t.tag_kind !== "rejected_subject")
          .map((t, i) => (
            <TagBadge
              key={t.id ?? i}
              tag={t}
              subject={t.subject_id !== null ? props.subjectById.get(t.subject_id) : undefined}
              phrase={props.phrases.get((t.roster_code ?? "").toLowerCase())}
              onMove={t.id !== undefined ? (by) => props.onMoveTag(t.id!, by) : undefined}
              onRemove={() => props.onRemoveTag(t)}
            />
          ))}
      </div>
      {tab === "people" ? (
        <RosterCards
          subjects={props.subjects}
          rosterSize={props.rosterSize}
          tagged={props.tagged}
          header={props.header}
          filter={props.rosterText}
          onFilter={props.onRosterText}
          onChoose={props.onChoose}
          inputRef={props.tagBox}
        />
      ) : (
        <CodeList
          codes={props.commonCodes}
          active={props.activeCodes}
          onToggle={props.onToggleCode}
          emptyHint={
            props.hasScope
              ? "No code set for this team yet — pick one above."
              : "No team scope on this job, so there's nothing to bind a code set to."
          }
        />
      )}
    </div>
  );
}
