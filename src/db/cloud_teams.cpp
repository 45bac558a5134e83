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

string skip_map_json(const SkipMap& skip) {
  json j = json::object();
  for (const auto& [key, value] : skip)
    j[lossy_utf8(key)] = json_text(value);
  return j.dump();
}

SkipMap skip_map_from_json(string_view text) {
  // The strict parser refuses trailing text other than JSON white space.
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  SkipMap out;
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return {};
    out[key] = value.get<string>();
  }
  return out;
}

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

CloudOrganization CloudOrganization::from_row(const Row& r) {
  return CloudOrganization{
      .organization_id = r.get<int64_t>(0),
      .name = r.get<string>(1),
      .cloud_client_id = r.get<string>(2),
      .off_team_count = r.get<int64_t>(3),
  };
}

json to_json(const CloudTeamRef& v) {
  json j = json::object();
  j["cloud_category_id"] = json_value(v.cloud_category_id);
  j["cloud_category_name"] = json_value(v.cloud_category_name);
  j["cloud_subcategory_id"] = json_value(v.cloud_subcategory_id);
  j["cloud_name"] = json_value(v.cloud_name);
  j["cloud_display_name"] = json_value(v.cloud_display_name);
  return j;
}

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

json to_json(const CloudTeamSyncRow& v) {
  json skip = json::object();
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

optional<int64_t> organization_id_by_cloud_client(Connection& conn, string_view cloud_client_id) {
  return query_one(conn, "SELECT id FROM organizations WHERE cloud_client_id = ?1",
                   {cloud_client_id}, [](const Row& r) { return r.get<int64_t>(0); });
}

int64_t cloud_organization_ensure(Connection& conn, string_view cloud_client_id,
                                  string_view account_name) {
  string_view trimmed = trim_unicode_white_space(account_name);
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
  return conn.last_insert_rowid();
}

std::vector<LinkedCloudTeam> cloud_team_rows_list(Connection& conn) {
  static const string sql =
      fmt::format("SELECT {} FROM cloud_teams ct JOIN subcategories s ON s.id = ct.subcategory_id "
                  "JOIN categories c ON c.id = s.category_id "
                  "ORDER BY c.name COLLATE NOCASE, s.name COLLATE NOCASE",
                  kLinkedCloudTeamColumns);
  return query_list(conn, sql, {}, LinkedCloudTeam::from_row);
}

string cloud_team_display_name(const CloudTeamRef& team) {
  for (const optional<string>* candidate : {&team.cloud_name, &team.cloud_display_name}) {
    if (!*candidate) continue;
    string_view trimmed = trim_unicode_white_space(**candidate);
    if (!trimmed.empty()) return string(trimmed);
  }
  return "Team";
}

optional<CloudTeamSyncRow> cloud_team_for_sync(Connection& conn, int64_t subcategory_id) {
  static const string sql =
      fmt::format("SELECT {} FROM cloud_teams ct JOIN subcategories s ON s.id = ct.subcategory_id "
                  "WHERE ct.subcategory_id = ?1",
                  kCloudTeamSyncColumns);
  return query_one(conn, sql, {subcategory_id}, CloudTeamSyncRow::from_row);
}

const string& cloud_people_rows_sql() {
  static const string sql =
      fmt::format("SELECT {} FROM cloud_people cp JOIN subjects s ON s.id = cp.subject_id "
                  "WHERE cp.organization_id = ?1",
                  kCloudPeopleColumns);
  return sql;
}

std::vector<CloudPeopleRow> cloud_people_rows_collect(Statement& stmt) {
  std::vector<CloudPeopleRow> out;
  while (stmt.step())
    out.push_back(CloudPeopleRow::from_row(stmt.row()));
  return out;
}

optional<int64_t> seconds_since(Connection& conn, const optional<string>& stored_time) {
  if (!stored_time) return std::nullopt;
  return query_row(conn,
                   "SELECT CAST(strftime('%s','now') AS INTEGER) - "
                   "CAST(strftime('%s', ?1) AS INTEGER)",
                   {*stored_time}, [](const Row& r) { return r.get<optional<int64_t>>(0); });
}

std::vector<CloudOrganization> cloud_organizations_list(Connection& conn) {
  static const string sql =
      fmt::format("SELECT {} FROM organizations o WHERE o.cloud_client_id IS NOT NULL "
                  "ORDER BY o.name COLLATE NOCASE",
                  kCloudOrganizationColumns);
  return query_list(conn, sql, {}, CloudOrganization::from_row);
}

} // namespace lumora::db
