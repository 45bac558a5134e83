/*
 * Lists the folders below a root by recursive descent, appending each folder to one shared Walk
 * before entering it. The depth limit and the entry cap both live in that Walk, so they hold
 * across the whole tree and not per folder.
 */
#include "processing/catalog/scan_dirs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;

namespace {

struct Walk {
  std::uint32_t limit = 1;
  std::vector<ScanDirEntry> out;
  bool full = false;
};

void scan(const fs::path& folder, const std::string& rel, std::uint32_t depth, Walk& walk) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened is still listed, since its parent added it before the call;
  // only its contents are absent.
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code sec;
    if (!fs::is_directory(it->symlink_status(sec)) || sec) continue; // links are not followed
    const std::string name = path_text(it->path().filename());
    if (name.empty() || name.starts_with('.')) continue;
    // Tested before adding, so exactly kScanMaxEntries folders fit and the next one found sets
    // full.
    if (walk.out.size() >= kScanMaxEntries) {
      walk.full = true;
      return;
    }
    // The names are joined as they are: on this system "/" is the only separator.
    const std::string child = rel.empty() ? name : rel + "/" + name;
    walk.out.push_back({child, name, depth});
    if (depth < walk.limit) {
      scan(it->path(), child, depth + 1, walk);
      // Without this check each parent level would go on reading its siblings after the cap was
      // hit.
      if (walk.full) return;
    }
  }
}

} // namespace

json to_json(const ScanDirEntry& e) {
  json j = json::object();
  j["rel_path"] = e.rel_path;
  j["name"] = e.name;
  j["depth"] = e.depth;
  return j;
}

std::vector<ScanDirEntry> catalog_scan_dirs(const std::string& root, std::uint32_t max_depth) {
  return blocking_step(kScanJoinPrefix, [&] {
    struct stat st {};
    if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw CommandError(fmt::format("not a folder: {}", lossy_utf8(root)));
    Walk walk;
    // A max_depth of 0 becomes 1 and 20 becomes 8.
    walk.limit = std::clamp<std::uint32_t>(max_depth, 1, kScanMaxDepth);
    scan(fs::path(root), "", 1, walk);
    return std::move(walk.out);
  });
}

} // namespace lumora::processing::catalog
