// Payloads of "cloud-teams-synced" as the core sends them, for tests.
export const syncRow = (over: object) => ({
  subcategory_id: 7,
  team: "U12 Hawks",
  added: 0,
  updated: 0,
  new_pictures: 0,
  left: 0,
  rejoined: 0,
  no_face: 0,
  no_picture: 0,
  failed: 0,
  leaves_held: false,
  error: null,
  notes: [],
  ...over,
});

export const syncSummary = (...teams: object[]) => ({
  account_name: "Westside Photo",
  organization_id: 3,
  teams: teams.map(syncRow),
  skipped: null,
});
