/*
 * Keeps the local side of a cloud roster: which subcategory is linked to which cloud team, which
 * subject stands for which cloud person, and what the cloud last said of them. Queries built from
 * shared column lists are read by from_row functions, and to_json turns the results into JSON. The
 * rest are small lookups and writes for a sync to combine: find an id, insert when there is none,
 * then record the link or person. Subjects hold the local values, while cloud_people and
 * cloud_teams hold the cloud's values beside them. No function opens a transaction, so a caller
 * that needs several writes to stand or fall together must hold one.
 */
#include "db/cloud_teams.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;
using std::string_view;

// The inverse of skip_map_from_json; an empty map gives {}. Keys are made valid UTF-8 first
// because dump() throws on bytes that are not, and two keys that become equal this way share one
// entry, the later value winning.
string skip_map_json(const SkipMap& skip) {
  json j = json::object();
  for (const auto& [key, value] : skip)
    j[lossy_utf8(key)] = json_text(value);
  return j.dump();
}

// All or nothing: {"a": "x", "b": 1} gives an empty map, not one holding only a. Text that does
// not parse, or is not an object, gives an empty map too, so a damaged column never stops a row
// from being read.
SkipMap skip_map_from_json(string_view text) {
  // The strict parser refuses trailing text other than JSON white space.
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  SkipMap out;
  for (const auto& [key, value] : parsed.items()) {
    // The entries gathered so far are dropped as well.
    if (!value.is_string()) return {};
    out[key] = value.get<string>();
  }
  return out;
}

// Reads by position, so the order here has to follow kLinkedCloudTeamColumns; a column added to
// one must be added to the other at the same place.
LinkedCloudTeam LinkedCloudTeam::from_row(const Row& r) {
  return LinkedCloudTeam{
      .subcategory_id = r.get<int64_t>(0),
      .organization_id = r.get<int64_t>(1),
      .category_id = r.get<int64_t>(2),
      .category_name = r.get<string>(3),
      .name = r.get<string>(4),
      .display_name = r.get<optional<string>>(5),
      .cloud_category_id = r.get<string>(6),
      .cloud_subcategory_id = r.get<string>(7),
      .sync_enabled = r.get<bool>(8),
      .checked_at = r.get<optional<string>>(9),
      .changed_at = r.get<optional<string>>(10),
      .last_error = r.get<optional<string>>(11),
      .subject_count = r.get<int64_t>(12),
  };
}

// Follows kCloudTeamSyncColumns by position. Columns 3 to 7 fill the nested team, and column 11 is
// JSON text that skip_map_from_json unpacks.
CloudTeamSyncRow CloudTeamSyncRow::from_row(const Row& r) {
  return CloudTeamSyncRow{
      .subcategory_id = r.get<int64_t>(0),
      .organization_id = r.get<int64_t>(1),
      .category_id = r.get<int64_t>(2),
      .team =
          CloudTeamRef{
              .cloud_category_id = r.get<string>(3),
              .cloud_category_name = r.get<optional<string>>(4),
              .cloud_subcategory_id = r.get<string>(5),
              .cloud_name = r.get<optional<string>>(6),
              .cloud_display_name = r.get<optional<string>>(7),
          },
      .sync_enabled = r.get<bool>(8),
      .checked_at = r.get<optional<string>>(9),
      .pictures_checked_at = r.get<optional<string>>(10),
      .skip = skip_map_from_json(r.get<string>(11)),
  };
}

// Follows kCloudPeopleColumns by position. Category and subcategory are optional because
// cloud_subject_leave sets both to NULL on a subject that stays in the catalog.
CloudPeopleRow CloudPeopleRow::from_row(const Row& r) {
  return CloudPeopleRow{
      .subject_id = r.get<int64_t>(0),
      .cloud_person_id = r.get<string>(1),
      .category_id = r.get<optional<int64_t>>(2),
      .subcategory_id = r.get<optional<int64_t>>(3),
      .cloud_name = r.get<optional<string>>(4),
      .cloud_jersey = r.get<optional<string>>(5),
      .cloud_position = r.get<optional<string>>(6),
      .cloud_headshot_url = r.get<optional<string>>(7),
      .headshot_sha256 = r.get<optional<string>>(8),
      .embedding_id = r.get<optional<int64_t>>(9),
      .left_team_at = r.get<optional<string>>(10),
  };
}

// cloud_client_id is read as plain text, not as an optional: cloud_organizations_list selects only
// rows where it is set.
CloudOrganization CloudOrganization::from_row(const Row& r) {
  return CloudOrganization{
      .organization_id = r.get<int64_t>(0),
      .name = r.get<string>(1),
      .cloud_client_id = r.get<string>(2),
      .off_team_count = r.get<int64_t>(3),
  };
}

// Also used for the nested team of a CloudTeamSyncRow, so a key changed here changes that JSON as
// well.
json to_json(const CloudTeamRef& v) {
  json j = json::object();
  j["cloud_category_id"] = json_value(v.cloud_category_id);
  j["cloud_category_name"] = json_value(v.cloud_category_name);
  j["cloud_subcategory_id"] = json_value(v.cloud_subcategory_id);
  j["cloud_name"] = json_value(v.cloud_name);
  j["cloud_display_name"] = json_value(v.cloud_display_name);
  return j;
}

// Written out field by field: a new member of the struct stays out of the JSON until it gets a
// line here.
json to_json(const LinkedCloudTeam& v) {
  json j = json::object();
  j["subcategory_id"] = json_value(v.subcategory_id);
  j["organization_id"] = json_value(v.organization_id);
  j["category_id"] = json_value(v.category_id);
  j["category_name"] = json_value(v.category_name);
  j["name"] = json_value(v.name);
  j["display_name"] = json_value(v.display_name);
  j["cloud_category_id"] = json_value(v.cloud_category_id);
  j["cloud_subcategory_id"] = json_value(v.cloud_subcategory_id);
  j["sync_enabled"] = json_value(v.sync_enabled);
  j["checked_at"] = json_value(v.checked_at);
  j["changed_at"] = json_value(v.changed_at);
  j["last_error"] = json_value(v.last_error);
  j["subject_count"] = json_value(v.subject_count);
  return j;
}

// The skip map goes out as a nested object, not as the JSON text kept in the database.
json to_json(const CloudTeamSyncRow& v) {
  json skip = json::object();
  // The same key and value treatment as in skip_map_json, so both forms show the same entries.
  for (const auto& [key, value] : v.skip)
    skip[lossy_utf8(key)] = json_text(value);
  json j = json::object();
  j["subcategory_id"] = json_value(v.subcategory_id);
  j["organization_id"] = json_value(v.organization_id);
  j["category_id"] = json_value(v.category_id);
  j["team"] = to_json(v.team);
  j["sync_enabled"] = json_value(v.sync_enabled);
  j["checked_at"] = json_value(v.checked_at);
  j["pictures_checked_at"] = json_value(v.pictures_checked_at);
  j["skip"] = std::move(skip);
  return j;
}

// Carries the cloud's own values, which can differ from the subject's: subject_jersey_fill, for
// one, changes the subject alone.
json to_json(const CloudPeopleRow& v) {
  json j = json::object();
  j["subject_id"] = json_value(v.subject_id);
  j["cloud_person_id"] = json_value(v.cloud_person_id);
  j["category_id"] = json_value(v.category_id);
  j["subcategory_id"] = json_value(v.subcategory_id);
  j["cloud_name"] = json_value(v.cloud_name);
  j["cloud_jersey"] = json_value(v.cloud_jersey);
  j["cloud_position"] = json_value(v.cloud_position);
  j["cloud_headshot_url"] = json_value(v.cloud_headshot_url);
  j["headshot_sha256"] = json_value(v.headshot_sha256);
  j["embedding_id"] = json_value(v.embedding_id);
  j["left_team_at"] = json_value(v.left_team_at);
  return j;
}

json to_json(const CloudOrganization& v) {
  json j = json::object();
  j["organization_id"] = json_value(v.organization_id);
  j["name"] = json_value(v.name);
  j["cloud_client_id"] = json_value(v.cloud_client_id);
  j["off_team_count"] = json_value(v.off_team_count);
  return j;
}

// Empty when no organization carries this client id; cloud_organization_ensure then creates one.
optional<int64_t> organization_id_by_cloud_client(Connection& conn, string_view cloud_client_id) {
  return query_one(conn, "SELECT id FROM organizations WHERE cloud_client_id = ?1",
                   {cloud_client_id}, [](const Row& r) { return r.get<int64_t>(0); });
}

// Finds or creates, then returns the id. Calling it again with the same client id gives the same
// organization, renamed if the account name has changed.
int64_t cloud_organization_ensure(Connection& conn, string_view cloud_client_id,
                                  string_view account_name) {
  string_view trimmed = trim_unicode_white_space(account_name);
  // "  North  " is stored as "North". A name of white space alone becomes the fixed text, for a
  // new organization and an existing one alike.
  const string name = trimmed.empty() ? string("Cloud account") : string(trimmed);
  if (optional<int64_t> id = organization_id_by_cloud_client(conn, cloud_client_id)) {
    // updated_at moves only when the name really changes.
    execute(conn,
            "UPDATE organizations SET name = ?1, updated_at = CURRENT_TIMESTAMP "
            "WHERE id = ?2 AND name <> ?1",
            {name, *id});
    return *id;
  }
  execute(conn,
          "INSERT INTO organizations (name, org_type, cloud_client_id) VALUES (?1, 'cloud', ?2)",
          {name, cloud_client_id});
  // Has to be read before anything else is inserted on this connection, since SQLite keeps only
  // the latest rowid. The other insert functions here rely on the same order.
  return conn.last_insert_rowid();
}

// The inner joins leave out a link whose subcategory or category row does not exist. NOCASE folds
// ASCII letters only, so accented capitals sort apart from their small forms.
std::vector<LinkedCloudTeam> cloud_team_rows_list(Connection& conn) {
  // Formatted once, on the first call, then reused.
  static const string sql =
      fmt::format("SELECT {} FROM cloud_teams ct JOIN subcategories s ON s.id = ct.subcategory_id "
                  "JOIN categories c ON c.id = s.category_id "
                  "ORDER BY c.name COLLATE NOCASE, s.name COLLATE NOCASE",
                  kLinkedCloudTeamColumns);
  return query_list(conn, sql, {}, LinkedCloudTeam::from_row);
}

// The first of the two names that is more than white space, trimmed; the result is never empty.
// With cloud_name "  " and cloud_display_name " Varsity " it is "Varsity".
string cloud_team_display_name(const CloudTeamRef& team) {
  // Pointers, so that going through the candidates copies no string.
  for (const optional<string>* candidate : {&team.cloud_name, &team.cloud_display_name}) {
    if (!*candidate) continue;
    string_view trimmed = trim_unicode_white_space(**candidate);
    if (!trimmed.empty()) return string(trimmed);
  }
  return "Team";
}

// Empty when the subcategory has no cloud link. sync_enabled is returned, not tested, so a team
// with sync switched off is found too.
optional<CloudTeamSyncRow> cloud_team_for_sync(Connection& conn, int64_t subcategory_id) {
  static const string sql =
      fmt::format("SELECT {} FROM cloud_teams ct JOIN subcategories s ON s.id = ct.subcategory_id "
                  "WHERE ct.subcategory_id = ?1",
                  kCloudTeamSyncColumns);
  return query_one(conn, sql, {subcategory_id}, CloudTeamSyncRow::from_row);
}

// The text is static, so the reference stays valid after the call. Prepare it, bind the
// organization id as ?1, and hand the statement to cloud_people_rows_collect.
const string& cloud_people_rows_sql() {
  static const string sql =
      fmt::format("SELECT {} FROM cloud_people cp JOIN subjects s ON s.id = cp.subject_id "
                  "WHERE cp.organization_id = ?1",
                  kCloudPeopleColumns);
  return sql;
}

// Expects a statement with the columns of cloud_people_rows_sql, bound and not yet stepped. It is
// run to its end, so the caller has to reset it before binding another organization.
std::vector<CloudPeopleRow> cloud_people_rows_collect(Statement& stmt) {
  std::vector<CloudPeopleRow> out;
  while (stmt.step())
    out.push_back(CloudPeopleRow::from_row(stmt.row()));
  return out;
}

// Both times are taken as UTC by SQLite, which matches the CURRENT_TIMESTAMP values stored here. A
// time stored 90 seconds ago gives 90, and one in the future gives a negative number.
optional<int64_t> seconds_since(Connection& conn, const optional<string>& stored_time) {
  if (!stored_time) return std::nullopt;
  // Text that SQLite cannot read as a time makes strftime NULL and with it the whole difference,
  // so the result is empty, as for a missing time.
  return query_row(conn,
                   "SELECT CAST(strftime('%s','now') AS INTEGER) - "
                   "CAST(strftime('%s', ?1) AS INTEGER)",
                   {*stored_time}, [](const Row& r) { return r.get<optional<int64_t>>(0); });
}

// Organizations without a client id are purely local and are left out.
std::vector<CloudOrganization> cloud_organizations_list(Connection& conn) {
  static const string sql =
      fmt::format("SELECT {} FROM organizations o WHERE o.cloud_client_id IS NOT NULL "
                  "ORDER BY o.name COLLATE NOCASE",
                  kCloudOrganizationColumns);
  return query_list(conn, sql, {}, CloudOrganization::from_row);
}

namespace {
// Shared by the lookups below: sql must give an integer id as its first column, and no row means
// an empty result.
optional<int64_t> first_id(Connection& conn, string_view sql, const Params& params) {
  return query_one(conn, sql, params, [](const Row& r) { return r.get<int64_t>(0); });
}
} // namespace

// The organization is part of the key, so the same cloud team id under another organization is not
// found.
optional<int64_t> cloud_team_linked_to(Connection& conn, int64_t organization_id,
                                       string_view cloud_subcategory_id) {
  return first_id(conn,
                  "SELECT subcategory_id FROM cloud_teams WHERE organization_id = ?1 AND "
                  "cloud_subcategory_id = ?2",
                  {organization_id, cloud_subcategory_id});
}

// Goes by the links and not by names, so a category renamed on either side is still found. It is
// empty until a team of that cloud category is linked; category_id_by_name can then look for a
// local category to use.
optional<int64_t> category_of_cloud_category(Connection& conn, int64_t organization_id,
                                             string_view cloud_category_id) {
  return first_id(conn,
                  "SELECT s.category_id FROM cloud_teams ct JOIN subcategories s ON s.id = "
                  "ct.subcategory_id WHERE ct.organization_id = ?1 AND ct.cloud_category_id = ?2 "
                  "LIMIT 1",
                  {organization_id, cloud_category_id});
}

// Names are looked up within one organization; the same name in another one does not count.
optional<int64_t> category_id_by_name(Connection& conn, int64_t organization_id, string_view name) {
  return first_id(conn, "SELECT id FROM categories WHERE organization_id = ?1 AND name = ?2",
                  {organization_id, name});
}

// Does not look for an existing category first; that is what the two lookups above are for.
int64_t category_insert(Connection& conn, int64_t organization_id, string_view name) {
  execute(conn, "INSERT INTO categories (organization_id, name) VALUES (?1, ?2)",
          {organization_id, name});
  return conn.last_insert_rowid();
}

// A subcategory already tied to a cloud team is passed over, so one local team is not claimed by
// two cloud teams. NOT IN matches nothing once its list holds a NULL, so
// cloud_teams.subcategory_id must never be NULL.
optional<int64_t> unlinked_subcategory_by_name(Connection& conn, int64_t category_id,
                                               string_view name) {
  return first_id(conn,
                  "SELECT id FROM subcategories WHERE category_id = ?1 AND name = ?2 AND id NOT IN "
                  "(SELECT subcategory_id FROM cloud_teams)",
                  {category_id, name});
}

// Counts linked and unlinked teams alike, so it can be true where unlinked_subcategory_by_name
// finds nothing: the name then belongs to a linked team.
bool subcategory_name_taken(Connection& conn, int64_t category_id, string_view name) {
  return query_scalar<int64_t>(
             conn, "SELECT COUNT(*) FROM subcategories WHERE category_id = ?1 AND name = ?2",
             {category_id, name}) > 0;
}

// Creates the local team only; cloud_team_link_insert ties the returned id to the cloud.
int64_t subcategory_insert(Connection& conn, int64_t category_id, string_view name,
                           const optional<string>& display_name) {
  execute(conn, "INSERT INTO subcategories (category_id, name, display_name) VALUES (?1, ?2, ?3)",
          {category_id, name, display_name});
  return conn.last_insert_rowid();
}

// The subcategory has to exist first, or the joins of the list functions hide the link. Columns
// not named here, such as sync_enabled and skip_json, start at the table's defaults.
void cloud_team_link_insert(Connection& conn, int64_t subcategory_id, int64_t organization_id,
                            const CloudTeamRef& team) {
  execute(conn,
          "INSERT INTO cloud_teams (subcategory_id, organization_id, cloud_category_id, "
          "cloud_subcategory_id, cloud_category_name, cloud_name, cloud_display_name) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          {subcategory_id, organization_id, team.cloud_category_id, team.cloud_subcategory_id,
           team.cloud_category_name, team.cloud_name, team.cloud_display_name});
}

// The order of cloud_team_rows_list for one organization. Teams with sync switched off are
// included; cloud_team_for_sync gives the flag for each.
std::vector<int64_t> linked_team_ids(Connection& conn, int64_t organization_id) {
  return query_list(conn,
                    "SELECT ct.subcategory_id FROM cloud_teams ct JOIN subcategories s ON s.id = "
                    "ct.subcategory_id JOIN categories c ON c.id = s.category_id WHERE "
                    "ct.organization_id = ?1 ORDER BY c.name COLLATE NOCASE, s.name COLLATE NOCASE",
                    {organization_id}, [](const Row& r) { return r.get<int64_t>(0); });
}

// The team's own row is left out of the count. If team 5 is "U12", asking for "U12" with id 5 is
// true only when a second team in the category has that name.
bool subcategory_name_taken_by_other(Connection& conn, int64_t category_id, string_view name,
                                     int64_t subcategory_id) {
  return query_scalar<int64_t>(conn,
                               "SELECT COUNT(*) FROM subcategories WHERE category_id = ?1 AND "
                               "name = ?2 AND id <> ?3",
                               {category_id, name, subcategory_id}) > 0;
}

// Nothing is written, and updated_at stays, when both names are already in place. IS NOT is needed
// for display_name because <> gives NULL when either side is NULL, which would miss a name being
// set or cleared.
void subcategory_rename(Connection& conn, int64_t subcategory_id, string_view name,
                        const optional<string>& display_name) {
  execute(conn,
          "UPDATE subcategories SET name = ?1, display_name = ?2, updated_at = CURRENT_TIMESTAMP "
          "WHERE id = ?3 AND (name <> ?1 OR display_name IS NOT ?2)",
          {name, display_name, subcategory_id});
}

// The category counterpart of subcategory_name_taken_by_other, with the organization as the scope.
bool category_name_taken_by_other(Connection& conn, int64_t organization_id, string_view name,
                                  int64_t category_id) {
  return query_scalar<int64_t>(conn,
                               "SELECT COUNT(*) FROM categories WHERE organization_id = ?1 AND "
                               "name = ?2 AND id <> ?3",
                               {organization_id, name, category_id}) > 0;
}

// Renaming to the current name changes no row, so updated_at stays.
void category_rename(Connection& conn, int64_t category_id, string_view name) {
  execute(conn,
          "UPDATE categories SET name = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2 AND "
          "name <> ?1",
          {name, category_id});
}

// Records what the cloud calls the team; the local names are changed by subcategory_rename and
// category_rename. All three columns are overwritten together, so pass the current value for a
// name that did not change.
void cloud_team_names_update(Connection& conn, int64_t subcategory_id,
                             const optional<string>& cloud_category_name,
                             const optional<string>& cloud_name,
                             const optional<string>& cloud_display_name) {
  execute(conn,
          "UPDATE cloud_teams SET cloud_category_name = ?1, cloud_name = ?2, cloud_display_name = "
          "?3 WHERE subcategory_id = ?4",
          {cloud_category_name, cloud_name, cloud_display_name, subcategory_id});
}

// Leaves checked_at alone, so the error does not count as a finished check.
// cloud_team_finish_check writes both.
void cloud_team_set_last_error(Connection& conn, int64_t subcategory_id, string_view error) {
  execute(conn, "UPDATE cloud_teams SET last_error = ?1 WHERE subcategory_id = ?2",
          {error, subcategory_id});
}

// When several subjects share the external id, the lowest id is taken, so repeated calls agree.
optional<int64_t> subject_by_external_id(Connection& conn, int64_t organization_id,
                                         string_view external_id) {
  return first_id(conn,
                  "SELECT id FROM subjects WHERE organization_id = ?1 AND external_id = ?2 "
                  "ORDER BY id LIMIT 1",
                  {organization_id, external_id});
}

// Creates the subject only. It stays unknown to cloud_people_rows_sql until cloud_person_upsert
// has added a row with the returned id.
int64_t cloud_subject_insert(Connection& conn, const CloudSubjectFields& f) {
  execute(conn,
          "INSERT INTO subjects (external_id, display_name, organization_id, category_id, "
          "subcategory_id, team_or_group, jersey_number, position) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          {f.external_id, f.display_name, f.organization_id, f.category_id, f.subcategory_id,
           f.team_or_group, f.jersey_number, f.position});
  return conn.last_insert_rowid();
}

// Overwrites the details of a subject that already exists. The external_id and organization_id of
// f are not written; a subject found through subject_by_external_id has them already.
void cloud_subject_adopt(Connection& conn, int64_t subject_id, const CloudSubjectFields& f) {
  execute(conn,
          "UPDATE subjects SET display_name = ?1, jersey_number = ?2, position = ?3, "
          "category_id = ?4, subcategory_id = ?5, team_or_group = ?6, "
          "updated_at = CURRENT_TIMESTAMP WHERE id = ?7",
          {f.display_name, f.jersey_number, f.position, f.category_id, f.subcategory_id,
           f.team_or_group, subject_id});
}

// The returned id is what cloud_person_upsert or cloud_person_set_headshot stores as the person's
// embedding_id.
int64_t face_embedding_insert(Connection& conn, int64_t subject_id, const Blob& embedding,
                              string_view source_image_path, double quality_score,
                              string_view model_version) {
  execute(conn,
          "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, "
          "model_version) VALUES (?1, ?2, ?3, ?4, ?5)",
          {subject_id, embedding, source_image_path, quality_score, model_version});
  return conn.last_insert_rowid();
}

// REPLACE deletes the row that clashes on a unique key and inserts a new one, so nothing of the
// old row carries over: a column missing from this list would fall back to its default.
// left_team_at becomes NULL, which makes the person a current member.
void cloud_person_upsert(Connection& conn, const CloudPersonRecord& r) {
  execute(conn,
          "INSERT OR REPLACE INTO cloud_people (subject_id, organization_id, cloud_person_id, "
          "cloud_name, cloud_jersey, cloud_position, cloud_headshot_url, headshot_sha256, "
          "embedding_id, left_team_at, synced_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, CURRENT_TIMESTAMP)",
          {r.subject_id, r.organization_id, r.cloud_person_id, r.cloud_name, r.cloud_jersey,
           r.cloud_position, r.cloud_headshot_url, r.headshot_sha256, r.embedding_id});
}

// Fills a gap only: a subject with number 7 keeps it when 12 is passed. updated_at does not move.
void subject_jersey_fill(Connection& conn, int64_t subject_id, string_view number) {
  execute(conn,
          "UPDATE subjects SET jersey_number = ?1 WHERE id = ?2 AND "
          "(jersey_number IS NULL OR jersey_number = '')",
          {number, subject_id});
}

// True only for a person whose row has left_team_at set; a subject without a row counts as not
// having left. Ask before cloud_person_upsert or cloud_person_mark_synced, since both clear that
// time.
bool cloud_person_had_left(Connection& conn, int64_t subject_id) {
  return query_one(conn, "SELECT left_team_at IS NOT NULL FROM cloud_people WHERE subject_id = ?1",
                   {subject_id}, [](const Row& r) { return r.get<int64_t>(0) != 0; })
      .value_or(false);
}

// Only the subject changes. The person's row names no team, so it needs no matching update.
void cloud_subject_move(Connection& conn, int64_t subject_id, int64_t category_id,
                        int64_t subcategory_id, const optional<string>& team_name) {
  execute(conn,
          "UPDATE subjects SET category_id = ?1, subcategory_id = ?2, team_or_group = ?3, "
          "updated_at = CURRENT_TIMESTAMP WHERE id = ?4",
          {category_id, subcategory_id, team_name, subject_id});
}

// Sets the subject's name and the copy in cloud_people to the same text. With the second update
// missing, the stored cloud name would still be the old one.
void cloud_subject_rename(Connection& conn, int64_t subject_id, string_view name) {
  execute(conn,
          "UPDATE subjects SET display_name = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
          {name, subject_id});
  execute(conn, "UPDATE cloud_people SET cloud_name = ?1 WHERE subject_id = ?2",
          {name, subject_id});
}

// Writes both places, as cloud_subject_rename does, and replaces a number already there, unlike
// subject_jersey_fill.
void cloud_subject_set_jersey(Connection& conn, int64_t subject_id,
                              const optional<string>& number) {
  execute(conn,
          "UPDATE subjects SET jersey_number = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
          {number, subject_id});
  execute(conn, "UPDATE cloud_people SET cloud_jersey = ?1 WHERE subject_id = ?2",
          {number, subject_id});
}

// The same pair of updates for the position; updated_at exists for the subject's row and is moved
// only there.
void cloud_subject_set_position(Connection& conn, int64_t subject_id,
                                const optional<string>& position) {
  execute(conn, "UPDATE subjects SET position = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
          {position, subject_id});
  execute(conn, "UPDATE cloud_people SET cloud_position = ?1 WHERE subject_id = ?2",
          {position, subject_id});
}

// The lookup gives an optional inside an optional: no row at all, or a row with a NULL
// embedding_id.
optional<int64_t> cloud_person_embedding_id(Connection& conn, int64_t subject_id) {
  auto id = query_one(conn, "SELECT embedding_id FROM cloud_people WHERE subject_id = ?1",
                      {subject_id}, [](const Row& r) { return r.get<optional<int64_t>>(0); });
  // Folds both cases into one empty result.
  return id ? *id : std::nullopt;
}

// The subject is tested as well, so an id that belongs to another subject deletes nothing.
void face_embedding_delete(Connection& conn, int64_t embedding_id, int64_t subject_id) {
  execute(conn, "DELETE FROM face_embeddings WHERE id = ?1 AND subject_id = ?2",
          {embedding_id, subject_id});
}

// Address, hash and embedding change together so that they describe one picture. This overwrites
// the old embedding_id: read it with cloud_person_embedding_id beforehand if that embedding is to
// be deleted.
void cloud_person_set_headshot(Connection& conn, int64_t subject_id, string_view url,
                               string_view sha256, int64_t embedding_id) {
  execute(conn,
          "UPDATE cloud_people SET cloud_headshot_url = ?1, headshot_sha256 = ?2, "
          "embedding_id = ?3 WHERE subject_id = ?4",
          {url, sha256, embedding_id, subject_id});
}

// For a new hash alone; the address and the embedding keep their values.
void cloud_person_set_sha256(Connection& conn, int64_t subject_id, string_view sha256) {
  execute(conn, "UPDATE cloud_people SET headshot_sha256 = ?1 WHERE subject_id = ?2",
          {sha256, subject_id});
}

// Marks an existing person as current without touching the stored cloud values. A subject without
// a cloud_people row is left without one.
void cloud_person_mark_synced(Connection& conn, int64_t subject_id) {
  execute(conn,
          "UPDATE cloud_people SET left_team_at = NULL, synced_at = CURRENT_TIMESTAMP "
          "WHERE subject_id = ?1",
          {subject_id});
}

// Acts only while the subject is still in the given team. If subject 3 has been moved from team 5
// to team 8, leaving team 5 changes nothing and returns false. The subject row itself stays, with
// its team_or_group text.
bool cloud_subject_leave(Connection& conn, int64_t subject_id, int64_t subcategory_id) {
  execute(conn,
          "UPDATE subjects SET category_id = NULL, subcategory_id = NULL, "
          "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND subcategory_id = ?2",
          {subject_id, subcategory_id});
  // Must follow the update directly, as another statement that changes rows would replace the
  // count.
  return conn.changes() > 0;
}

// The row stays, with its embedding and cloud values, so that cloud_person_had_left can recognize
// the person later.
void cloud_person_mark_left(Connection& conn, int64_t subject_id) {
  execute(conn,
          "UPDATE cloud_people SET left_team_at = CURRENT_TIMESTAMP, synced_at = "
          "CURRENT_TIMESTAMP WHERE subject_id = ?1",
          {subject_id});
}

// Closes one check of a team. checked_at moves whatever the outcome, and last_error and skip_json
// are replaced whole, so pass the complete skip map as skip_map_json writes it.
void cloud_team_finish_check(Connection& conn, int64_t subcategory_id,
                             const optional<string>& last_error, string_view skip_json,
                             bool changed, bool pictures_checked) {
  // The two CASE expressions write the old time back when their flag is false, so a check that
  // found no change or left the pictures out does not disturb the earlier times.
  execute(conn,
          "UPDATE cloud_teams SET checked_at = CURRENT_TIMESTAMP, last_error = ?1, "
          "skip_json = ?2, changed_at = CASE WHEN ?3 THEN CURRENT_TIMESTAMP ELSE changed_at END, "
          "pictures_checked_at = CASE WHEN ?4 THEN CURRENT_TIMESTAMP ELSE pictures_checked_at "
          "END WHERE subcategory_id = ?5",
          {last_error, skip_json, changed, pictures_checked, subcategory_id});
}

} // namespace lumora::db
