/*
 * Compares the browse cache on disk with its database index, to report its size and to delete
 * files the index does not name. Both public functions load the set of indexed names first, then
 * walk the thumbnail and preview folders and look up each file name in it. An index that cannot be
 * read stops either one with a CommandError before a file is counted or removed.
 */
#include "processing/browse_maintenance.hpp"

#include <ctime>
#include <functional>
#include <unordered_set>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "lib/app_state.hpp"
#include "processing/browse_cache.hpp"

namespace lumora::browse {
namespace fs = std::filesystem;
namespace {

std::unordered_set<std::string> tracked_names(AppState& app) {
  std::unordered_set<std::string> names;
  try {
    // Thrown inside the try so that a closed database gets the same message prefix as a failed
    // query.
    if (!app.db) throw std::runtime_error("the database is not open");
    for (BrowseCacheRow& row : browse_cache_rows_all(*app.db))
      names.insert(std::move(row.cache_key));
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("reading cache index: {}", e.what()));
  }
  return names;
}

bool write_in_progress(const std::string& name, const struct stat& st) {
  const bool temp_like = (!name.empty() && name.front() == '.') ||
                         (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0);
  if (!temp_like) return false;
  // With the limit of 60 seconds, a ".part" file changed 20 seconds ago is left alone and one
  // changed 90 seconds ago is visited. A modification time in the future gives a negative age and
  // also counts as in progress.
  const std::time_t now = std::time(nullptr);
  return now - st.st_mtim.tv_sec < kWriteInProgressAge.count();
}

// Every regular file of the two folders, links and sub-folders left out.
void walk(const fs::path& root, const std::unordered_set<std::string>& tracked,
          const std::function<void(const fs::path&, std::uint64_t size, bool tracked)>& visit) {
  for (std::string_view sub : {kThumbsDir, kPreviewsDir}) {
    std::error_code ec;
    fs::directory_iterator it(root / sub, ec), end;
    // A folder that is missing or fails midway sets ec, which ends its walk without an exception;
    // the other folder is still visited.
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      struct stat st {};
      // lstat does not follow links, so a link fails the regular-file test. A file that vanished
      // since the listing is skipped here too.
      if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string name = lossy_utf8(p.filename().native());
      if (write_in_progress(name, st)) continue;
      visit(p, static_cast<std::uint64_t>(st.st_size), tracked.count(name) > 0);
    }
  }
}

} // namespace

json to_json(const BrowseCacheStats& s) {
  return json{{"dir", s.dir},
              {"files", s.files},
              {"bytes", s.bytes},
              {"tracked", s.tracked},
              {"untracked_files", s.untracked_files},
              {"untracked_bytes", s.untracked_bytes}};
}

BrowseCacheStats read_browse_cache_stats(AppState& app) {
  const fs::path root = app_cache_dir();
  const auto tracked = tracked_names(app);
  BrowseCacheStats s;
  s.dir = path_text(root);
  try {
    // Counts index rows, not files, so it can exceed the tracked files found when a row's file is
    // gone. The pointer is known to be set, as tracked_names throws otherwise.
    s.tracked = browse_cache_count(*app.db);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("counting cache index: {}", e.what()));
  }
  walk(root, tracked, [&](const fs::path&, std::uint64_t size, bool is_tracked) {
    ++s.files;
    s.bytes += size;
    if (!is_tracked) {
      ++s.untracked_files;
      s.untracked_bytes += size;
    }
  });
  return s;
}

std::uint64_t clear_untracked_files(AppState& app) {
  const fs::path root = app_cache_dir();
  const auto tracked = tracked_names(app);
  std::uint64_t freed = 0;
  walk(root, tracked, [&](const fs::path& p, std::uint64_t size, bool is_tracked) {
    // The size is added only after a successful unlink, so files that could not be removed do not
    // count as freed.
    if (!is_tracked && ::unlink(p.c_str()) == 0) freed += size;
  });
  return freed;
}

} // namespace lumora::browse
