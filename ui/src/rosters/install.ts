// Installs the roster rules the core's front-end services wait for: the field
// roster cache's entry builder, the phone's field-roster request pass and the
// team bundle's pull.
import { setFieldRosterRequestPass, setTeamConfigurationPull } from "../app/pageJobs";
import { invoke, setFieldRosterBuilder } from "../core/invoke";
import { raise } from "../core/windowBus";
import type { FieldRosterBuilder } from "../core/fieldRosterCache";
import { FIELD_ROSTER_FAILED_EVENT, runFieldRosterRequests } from "./fieldRosterRequests";
import { fieldRosterEntry } from "./rosterCodes";
import type { RosterRecordFields, RosterRowRecord, TeamSettingRecord } from "./rows";
import { teamSharing } from "./teamSharingService";

export const buildFieldRosterEntry: FieldRosterBuilder = (roster, rows, teamSettings) =>
  fieldRosterEntry(
    roster as unknown as RosterRecordFields,
    rows as RosterRowRecord[],
    teamSettings as TeamSettingRecord[],
  );

export function installRosterServices(): void {
  setFieldRosterBuilder(buildFieldRosterEntry);
  setFieldRosterRequestPass(() =>
    runFieldRosterRequests(invoke, (failure) => raise(FIELD_ROSTER_FAILED_EVENT, failure)),
  );
  setTeamConfigurationPull(async () => {
    await teamSharing.pull();
  });
}
