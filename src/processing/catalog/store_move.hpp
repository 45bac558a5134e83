#pragma once
// Where the derivative store is, and moving all of it to another folder: the
// files are copied first, then the rows and the setting switch in one
// transaction, and only then does the old folder give up what was copied.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::processing::catalog {

inline constexpr std::string_view kMoveJoinPrefix = "move task join";

struct StoreInfoResult {
  std::string dir;
  bool is_default = false;
  bool exists = false;
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};
json to_json(const StoreInfoResult& r);

struct MoveStoreResult {
  std::uint64_t files_moved = 0;
  std::uint64_t bytes_moved = 0;
  std::string old_dir;
  std::string new_dir;
  bool cancelled = false;
  bool old_removed = false;
};
json to_json(const MoveStoreResult& r);

// Equal path components, ignoring doubled and trailing separators.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether inner lies strictly below outer, by whole components.
bool components_below(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Throws CommandError with the store's or the database's text.
StoreInfoResult catalog_store_info(db::DbPool& pool);

// The guarded move (catalog_busy held throughout). Throws CommandError with
// the text the caller answers.
MoveStoreResult catalog_move_derivatives(AppState& app, const std::string& dest);

// Tests only: a source for which this answers true fails its copy.
void set_store_copy_fault(std::function<bool(const std::filesystem::path&)> fault);
// Tests only: a folder of the store for which this answers true cannot be listed.
void set_store_list_fault(std::function<bool(const std::filesystem::path&)> fault);

} // namespace lumora::processing::catalog
