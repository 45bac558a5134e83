// Installs the roster rules the core's front-end services wait for: the field
// roster cache's entry builder and the phone's field-roster request pass.
import { setFieldRosterRequestPass } from "../app/pageJobs";
import { invoke, setFieldRosterBuilder } from "../core/invoke";
import type { FieldRosterBuilder } from "../core/fieldRosterCache";
import { runFieldRosterRequests } from "./fieldRosterRequests";
import { fieldRosterEntry } from "./rosterCodes";
import type { RosterRecordFields, RosterRowRecord, TeamSettingRecord } from "./rows";

export const buildFieldRosterEntry: FieldRosterBuilder = (roster, rows, teamSettings) =>
  fieldRosterEntry(
    roster as unknown as RosterRecordFields,
    rows as RosterRowRecord[],
    teamSettings as TeamSettingRecord[],
  );

export function installRosterServices(): void {
  setFieldRosterBuilder(buildFieldRosterEntry);
  setFieldRosterRequestPass(() => runFieldRosterRequests(invoke));
}
