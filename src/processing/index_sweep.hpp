#pragma once
// Keeping the photo index in line with the disk: indexing a listed folder in
// chunks, the too-broad test for index roots, and the sweep of every enrolled
// root once per launch.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"
#include "processing/folder_scan.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::browse {

// What indexing one folder did.
struct IndexTally {
  std::string root;
  std::size_t scanned = 0;
  std::size_t indexed = 0;
  std::size_t skipped_unchanged = 0;
  std::size_t failed = 0;
  bool stopped = false; // a stop was requested before the work was done
};
json to_json(const IndexTally& t); // root, scanned, indexed, skipped_unchanged, failed, done

// The folders a root may not be. Paths are compared after normalisation.
struct IndexableRules {
  std::vector<std::string> exact;         // refused themselves; folders below are fine
  std::vector<std::string> trees;         // refused with everything below
  std::vector<std::string> allowed_below; // folders of a tree that are not refused with it
  std::vector<std::string> home_trees;    // below the home folder, refused with everything below
};
// The system's folders, the places drives are mounted in, and the home folder
// itself with the folders the app's own data lives in.
IndexableRules default_indexable_rules();

// Replaces the rules for the life of the object (tests: fixtures live in the
// system's temporary folder, which the rules refuse).
class ScopedIndexableRules {
public:
  explicit ScopedIndexableRules(IndexableRules rules);
  ~ScopedIndexableRules();
  ScopedIndexableRules(const ScopedIndexableRules&) = delete;
  ScopedIndexableRules& operator=(const ScopedIndexableRules&) = delete;
};

// Canonical when that can be had, trailing "/" removed ("/" becomes empty).
std::string normalize_root_text(const std::string& path);
// Whether the folder may be an index root, with the rules in force.
bool root_is_indexable(const std::string& path, const std::optional<std::string>& home);
bool root_is_indexable(const std::string& path, const std::optional<std::string>& home,
                       const IndexableRules& rules);
// HOME, none when unset or empty.
std::optional<std::string> home_folder();

// The half-open byte range of paths strictly below a folder: [folder/, folder0).
struct PathRange {
  std::string lower;
  std::string upper;
};
PathRange paths_below(std::string folder);

// The index rows at or below a folder.
std::int64_t index_rows_below(db::Connection& conn, const std::string& folder);

// Paths in input order: present (found, or not looked at for another reason
// than "not found") and gone.
struct Existence {
  std::vector<std::string> present;
  std::vector<std::string> gone;
};
Existence split_by_existence(const std::vector<std::string>& paths);

// Whether the removable drive a path lies on is mounted; true off removable
// drives. Asked once per mount root through the cache.
bool drive_of_path_present(const std::string& path, std::map<std::string, bool>& cache);

// Reads and writes the rows of listed files that changed since they were
// indexed, in chunks of 200, one transaction per chunk. log_prefix names the
// caller in the log lines. Throws the database's error of the stored-time
// lookup; stops between chunks when asked.
void index_listed_files(db::DbPool& pool, const std::filesystem::path& exiftool,
                        const std::vector<ScannedFile>& files, IndexTally& tally,
                        std::string_view log_prefix, std::stop_token stop = {});

// One enrolled root brought in line with the disk. Throws with "walking root"
// or the database's error text.
IndexTally sweep_one_root(db::DbPool& pool, const std::filesystem::path& exiftool,
                          const std::string& root, std::stop_token stop = {});

// The start-up sweep over every enrolled root.
void launch_sweep(AppState& app, std::stop_token stop);

} // namespace lumora::browse
