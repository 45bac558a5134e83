#pragma once
// The link between local teams and people and the teams of the cloud service:
// the organization of a cloud account, the linked teams with their sync state,
// the cloud people of an organization and the cloud organizations.
//
// Every query here runs on a connection the caller already holds (a reader for
// the cloud team list, the writer for the team check); none locks, opens a
// connection or begins a transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

// The team check's skip map (skip_json of cloud_teams).
using SkipMap = std::map<std::string, std::string>;

// The compact stored form: {"k":"v",...} without spaces, "{}" when empty.
std::string skip_map_json(const SkipMap& skip);
// An object of texts to texts; anything else (another value, a value that is not
// a text, malformed JSON, trailing text) reads as an empty map, never an error.
SkipMap skip_map_from_json(std::string_view text);

inline constexpr std::string_view kLinkedCloudTeamColumns =
    "ct.subcategory_id, ct.organization_id, c.id, c.name, s.name, s.display_name, "
    "ct.cloud_category_id, ct.cloud_subcategory_id, ct.sync_enabled, ct.checked_at, "
    "ct.changed_at, ct.last_error, "
    "(SELECT COUNT(*) FROM subjects sj WHERE sj.subcategory_id = s.id)";

inline constexpr std::string_view kCloudTeamSyncColumns =
    "ct.subcategory_id, ct.organization_id, s.category_id, ct.cloud_category_id, "
    "ct.cloud_category_name, ct.cloud_subcategory_id, ct.cloud_name, ct.cloud_display_name, "
    "ct.sync_enabled, ct.checked_at, ct.pictures_checked_at, ct.skip_json";

inline constexpr std::string_view kCloudPeopleColumns =
    "cp.subject_id, cp.cloud_person_id, s.category_id, s.subcategory_id, cp.cloud_name, "
    "cp.cloud_jersey, cp.cloud_position, cp.cloud_headshot_url, cp.headshot_sha256, "
    "cp.embedding_id, cp.left_team_at";

inline constexpr std::string_view kCloudOrganizationColumns =
    "o.id, o.name, o.cloud_client_id, "
    "(SELECT COUNT(*) FROM subjects s WHERE s.organization_id = o.id AND s.category_id IS NULL)";

// The cloud identity of one team.
struct CloudTeamRef {
  std::string cloud_category_id;
  std::optional<std::string> cloud_category_name;
  std::string cloud_subcategory_id;
  std::optional<std::string> cloud_name;
  std::optional<std::string> cloud_display_name;
};

struct LinkedCloudTeam {
  std::int64_t subcategory_id = 0;
  std::int64_t organization_id = 0;
  std::int64_t category_id = 0;
  std::string category_name;
  std::string name; // the local team name
  std::optional<std::string> display_name;
  std::string cloud_category_id;
  std::string cloud_subcategory_id;
  bool sync_enabled = false;
  std::optional<std::string> checked_at;
  std::optional<std::string> changed_at;
  std::optional<std::string> last_error;
  std::int64_t subject_count = 0;

  static LinkedCloudTeam from_row(const Row& r);
};

struct CloudTeamSyncRow {
  std::int64_t subcategory_id = 0;
  std::int64_t organization_id = 0;
  std::int64_t category_id = 0;
  CloudTeamRef team;
  bool sync_enabled = false;
  std::optional<std::string> checked_at;
  std::optional<std::string> pictures_checked_at;
  SkipMap skip;

  static CloudTeamSyncRow from_row(const Row& r);
};

struct CloudPeopleRow {
  std::int64_t subject_id = 0;
  std::string cloud_person_id;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::string> cloud_name;
  std::optional<std::string> cloud_jersey;
  std::optional<std::string> cloud_position;
  std::optional<std::string> cloud_headshot_url;
  std::optional<std::string> headshot_sha256;
  std::optional<std::int64_t> embedding_id;
  std::optional<std::string> left_team_at;

  static CloudPeopleRow from_row(const Row& r);
};

struct CloudOrganization {
  std::int64_t organization_id = 0;
  std::string name;
  std::string cloud_client_id;
  std::int64_t off_team_count = 0; // subjects in no category

  static CloudOrganization from_row(const Row& r);
};

json to_json(const CloudTeamRef& v);
json to_json(const LinkedCloudTeam& v);
json to_json(const CloudTeamSyncRow& v);
json to_json(const CloudPeopleRow& v);
json to_json(const CloudOrganization& v);

std::optional<std::int64_t> organization_id_by_cloud_client(Connection& conn,
                                                            std::string_view cloud_client_id);

// The local organization of a cloud account, created when missing and renamed
// when the account name changed. A blank name becomes "Cloud account". Reads
// then writes: the caller holds the writer throughout.
std::int64_t cloud_organization_ensure(Connection& conn, std::string_view cloud_client_id,
                                       std::string_view account_name);

// Every linked team by category name, then team name (NOCASE).
std::vector<LinkedCloudTeam> cloud_team_rows_list(Connection& conn);

// The local name for a cloud team: the trimmed cloud name, else the trimmed
// cloud display name, else "Team".
std::string cloud_team_display_name(const CloudTeamRef& team);

std::optional<CloudTeamSyncRow> cloud_team_for_sync(Connection& conn, std::int64_t subcategory_id);

// The cloud people of organization ?1 with their subjects' current team, in no
// order, for cloud_people_rows_collect.
const std::string& cloud_people_rows_sql();
std::vector<CloudPeopleRow> cloud_people_rows_collect(Statement& stmt);

// Whole seconds from a stored UTC time (CURRENT_TIMESTAMP form) to now; absent
// for absent input (the database is not asked) and for a text that is no time.
std::optional<std::int64_t> seconds_since(Connection& conn,
                                          const std::optional<std::string>& stored_time);

// Every organization linked to a cloud account, by name (NOCASE).
std::vector<CloudOrganization> cloud_organizations_list(Connection& conn);

} // namespace lumora::db
