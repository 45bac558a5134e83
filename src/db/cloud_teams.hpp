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

// Linking a cloud team to a local one (in the caller's transaction).
std::optional<std::int64_t> cloud_team_linked_to(Connection& conn, std::int64_t organization_id,
                                                 std::string_view cloud_subcategory_id);
// The local category another linked team of that cloud category already uses.
std::optional<std::int64_t> category_of_cloud_category(Connection& conn,
                                                       std::int64_t organization_id,
                                                       std::string_view cloud_category_id);
std::optional<std::int64_t> category_id_by_name(Connection& conn, std::int64_t organization_id,
                                                std::string_view name);
std::int64_t category_insert(Connection& conn, std::int64_t organization_id, std::string_view name);
// A team of the category with that name that no cloud team is linked to.
std::optional<std::int64_t> unlinked_subcategory_by_name(Connection& conn, std::int64_t category_id,
                                                         std::string_view name);
bool subcategory_name_taken(Connection& conn, std::int64_t category_id, std::string_view name);
std::int64_t subcategory_insert(Connection& conn, std::int64_t category_id, std::string_view name,
                                const std::optional<std::string>& display_name);
void cloud_team_link_insert(Connection& conn, std::int64_t subcategory_id,
                            std::int64_t organization_id, const CloudTeamRef& team);

// The organization's linked teams, by category name, then team name (NOCASE).
std::vector<std::int64_t> linked_team_ids(Connection& conn, std::int64_t organization_id);

// Following cloud renames. The renames change nothing when the name is taken
// by another team or category of the same parent, or is already the name.
bool subcategory_name_taken_by_other(Connection& conn, std::int64_t category_id,
                                     std::string_view name, std::int64_t subcategory_id);
void subcategory_rename(Connection& conn, std::int64_t subcategory_id, std::string_view name,
                        const std::optional<std::string>& display_name);
bool category_name_taken_by_other(Connection& conn, std::int64_t organization_id,
                                  std::string_view name, std::int64_t category_id);
void category_rename(Connection& conn, std::int64_t category_id, std::string_view name);
void cloud_team_names_update(Connection& conn, std::int64_t subcategory_id,
                             const std::optional<std::string>& cloud_category_name,
                             const std::optional<std::string>& cloud_name,
                             const std::optional<std::string>& cloud_display_name);
void cloud_team_set_last_error(Connection& conn, std::int64_t subcategory_id,
                               std::string_view error);

// The team import's statements, each in the caller's per-person transaction.
std::optional<std::int64_t> subject_by_external_id(Connection& conn, std::int64_t organization_id,
                                                   std::string_view external_id);

// What the cloud says of a subject and where it belongs.
struct CloudSubjectFields {
  std::string external_id;
  std::string display_name;
  std::int64_t organization_id = 0;
  std::int64_t category_id = 0;
  std::int64_t subcategory_id = 0;
  std::optional<std::string> team_or_group;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
};
std::int64_t cloud_subject_insert(Connection& conn, const CloudSubjectFields& fields);
// Overwrites the subject's name, number, position and team (absent as NULL).
void cloud_subject_adopt(Connection& conn, std::int64_t subject_id,
                         const CloudSubjectFields& fields);
std::int64_t face_embedding_insert(Connection& conn, std::int64_t subject_id, const Blob& embedding,
                                   std::string_view source_image_path, double quality_score,
                                   std::string_view model_version);

struct CloudPersonRecord {
  std::int64_t subject_id = 0;
  std::int64_t organization_id = 0;
  std::string cloud_person_id;
  std::string cloud_name;
  std::optional<std::string> cloud_jersey;
  std::optional<std::string> cloud_position;
  std::optional<std::string> cloud_headshot_url;
  std::optional<std::string> headshot_sha256;
  std::int64_t embedding_id = 0;
};
// On the team again, synced now.
void cloud_person_upsert(Connection& conn, const CloudPersonRecord& record);
// Fills the number only where the subject has none (NULL or empty).
void subject_jersey_fill(Connection& conn, std::int64_t subject_id, std::string_view number);
bool cloud_person_had_left(Connection& conn, std::int64_t subject_id);
void cloud_subject_move(Connection& conn, std::int64_t subject_id, std::int64_t category_id,
                        std::int64_t subcategory_id, const std::optional<std::string>& team_name);
void cloud_subject_rename(Connection& conn, std::int64_t subject_id, std::string_view name);
void cloud_subject_set_jersey(Connection& conn, std::int64_t subject_id,
                              const std::optional<std::string>& number);
void cloud_subject_set_position(Connection& conn, std::int64_t subject_id,
                                const std::optional<std::string>& position);
std::optional<std::int64_t> cloud_person_embedding_id(Connection& conn, std::int64_t subject_id);
void face_embedding_delete(Connection& conn, std::int64_t embedding_id, std::int64_t subject_id);
void cloud_person_set_headshot(Connection& conn, std::int64_t subject_id, std::string_view url,
                               std::string_view sha256, std::int64_t embedding_id);
void cloud_person_set_sha256(Connection& conn, std::int64_t subject_id, std::string_view sha256);
void cloud_person_mark_synced(Connection& conn, std::int64_t subject_id);
// Takes the subject off the team when it is still on it; true when it was.
bool cloud_subject_leave(Connection& conn, std::int64_t subject_id, std::int64_t subcategory_id);
void cloud_person_mark_left(Connection& conn, std::int64_t subject_id);

// Records a check of the team: checked now, its error, skip map, and the
// changed and pictures stamps when asked.
void cloud_team_finish_check(Connection& conn, std::int64_t subcategory_id,
                             const std::optional<std::string>& last_error,
                             std::string_view skip_json, bool changed, bool pictures_checked);

} // namespace lumora::db
