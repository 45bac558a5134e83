/*
 * Finds the companion files of requested photos by listing their parent folders, reducing file
 * names to lower-cased stems and picking the entries whose stem matches, provided a RAW file is
 * involved. One call shares three collections between its requests: the requested paths, the
 * listings cached by folder and the siblings already given out. Paths are compared as exact text,
 * so a folder spelled in two ways is listed twice.
 */
#include "processing/pair_siblings.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "processing/companion_files.hpp"

namespace lumora::processing {
namespace {

struct Entry {
  std::string stem; // lower-cased
  std::string path;
};

// The stem of the last path component, or none when the name has no stem we can compare.
std::optional<std::string> stem_of(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // Only the last extension goes: "a.b.jpg" gives "a.b", while ".hidden" stays whole because its
  // dot comes first.
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (!is_valid_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

std::vector<Entry> list_folder(const std::string& folder) {
  std::vector<Entry> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    // The root needs its own case: "//x.jpg" would never equal a requested "/x.jpg".
    std::string path = folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
    struct stat st {};
    // A symbolic link is not followed: only the folder's own regular files pair up.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto stem = stem_of(name);
    if (!stem) continue;
    if (!is_photo_extension(path)) continue;
    out.push_back({lower_case(*stem), std::move(path)});
  }
  ::closedir(dir);
  return out;
}

} // namespace

std::vector<PairSibling> paths_expand_pairs(const std::vector<std::string>& paths) {
  const std::set<std::string> requested(paths.begin(), paths.end());
  std::map<std::string, std::vector<Entry>> listings;
  std::set<std::string> taken;
  std::vector<PairSibling> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) continue; // no parent folder
    const std::string_view name = std::string_view(p).substr(slash + 1);
    auto stem = stem_of(name);
    if (!stem || !is_photo_extension(p)) continue;
    const std::string folder = slash == 0 ? "/" : p.substr(0, slash);
    auto it = listings.find(folder);
    // A failed listing is cached as an empty one, so later photos of that folder do not open it
    // again.
    if (it == listings.end()) it = listings.emplace(folder, list_folder(folder)).first;
    const std::string key = lower_case(*stem);
    std::vector<const Entry*> same;
    bool any_raw = false;
    for (const Entry& e : it->second) {
      if (e.stem != key) continue;
      same.push_back(&e);
      any_raw = any_raw || db::photo_file_class(e.path) == db::PhotoFileClass::Raw;
    }
    // Two JPEGs, or a JPEG and a HEIC, of one stem are no pair.
    if (db::photo_file_class(p) != db::PhotoFileClass::Raw && !any_raw) continue;
    for (const Entry* e : same) {
      // The first request to reach a sibling owns it: with a RAW and a JPEG of one stem both
      // requested, a third file of that stem is reported once, for the earlier position.
      if (requested.count(e->path) || !taken.insert(e->path).second) continue;
      out.push_back({i, e->path});
    }
  }
  return out;
}

} // namespace lumora::processing
