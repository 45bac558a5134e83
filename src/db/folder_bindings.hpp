#pragma once
// The rosters bound to folders, the rule that decides which roster is in force
// for a folder, and the default roster template of a folder.
//
// Queries that take DbPool read on a reader of the pool (committed rows only, so
// a caller in the middle of a write reads through the Connection forms).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

inline constexpr std::string_view kFolderRosterBindingColumns =
    "folder_path, roster_id, cascade, version_id, league, home_team, template_id, created_at, "
    "updated_at";

inline constexpr std::string_view kFolderTemplateDefaultColumns =
    "folder_path, template_id, created_at, updated_at";

struct FolderRosterBinding {
  std::string folder_path;
  std::int64_t roster_id = 0;
  bool cascade = false;
  std::optional<std::int64_t> version_id; // a pinned version
  std::optional<std::string> league;
  std::optional<std::string> home_team;
  std::optional<std::int64_t> template_id;
  std::string created_at;
  std::string updated_at;

  static FolderRosterBinding from_row(const Row& r);
};

// The roster in force for a folder. inherited_from names the folder whose
// binding decided it when that is not the folder asked about; alone, it is a
// veto by a binding that does not cascade.
struct EffectiveRoster {
  std::optional<std::int64_t> roster_id;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> inherited_from;
  std::optional<std::string> league;
  std::optional<std::string> home_team;
  std::optional<std::int64_t> template_id;
};

struct FolderTemplateDefault {
  std::string folder_path;
  std::int64_t template_id = 0;
  std::string created_at;
  std::string updated_at;

  static FolderTemplateDefault from_row(const Row& r);
};

json to_json(const FolderRosterBinding& v);
json to_json(const EffectiveRoster& v);
json to_json(const FolderTemplateDefault& v);

// The folder's own binding; the path is compared as exact text.
std::optional<FolderRosterBinding> folder_roster_binding_get(DbPool& pool,
                                                             std::string_view folder_path);
// Every binding in byte order of the path.
std::vector<FolderRosterBinding> folder_roster_bindings_list(DbPool& pool);

// The folder's own binding, else the nearest ancestor's: inherited only when
// it cascades, and then without its pinned version. Each lookup takes a
// reader on its own; the walk is not one transaction.
EffectiveRoster folder_roster_binding_effective(DbPool& pool, std::string_view folder_path);

// The parent the walk steps to: the path cut before its last component, then
// stripped of trailing separators and "." components; none for "" and "/".
std::optional<std::string_view> folder_path_parent(std::string_view path);

std::optional<FolderTemplateDefault> load_folder_template_default(DbPool& pool,
                                                                  std::string_view folder_path);

// Every folder template default in byte order of the path, for
// folder_template_default_rows_collect.
const std::string& folder_template_defaults_list_sql();
std::vector<FolderTemplateDefault> folder_template_default_rows_collect(Statement& stmt);

} // namespace lumora::db
