/*
 * Answers path questions by comparing canonical paths component by component, so links and ".."
 * are resolved before a folder is judged to hold an entry. resolve_in_scope tests one list of
 * roots, while reach_in_scope weighs three lists, with own folders overriding roots.
 * resolve_write_target covers paths that need not exist yet. Nothing is cached: the file system is
 * asked again on each call.
 */
#include "core/file_scope.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace lumora {
namespace fs = std::filesystem;
namespace {

// The canonical forms of the folders that exist.
std::vector<fs::path> canonical_folders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  out.reserve(folders.size());
  for (const fs::path& folder : folders) {
    // fs::canonical would resolve a relative folder against the current directory, so the entry is
    // dropped first.
    if (!folder.is_absolute()) continue;
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (!ec) out.push_back(std::move(real));
  }
  return out;
}

template <typename Pred> bool any_of(const std::vector<fs::path>& folders, Pred pred) {
  return std::any_of(folders.begin(), folders.end(), pred);
}

} // namespace

bool path_strictly_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue; // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  // Equal paths leave nothing over and give false; "/a/b/" against "/a/b" leaves only the empty
  // last component, which is no entry inside either.
  return p != path.end() && !p->empty();
}

bool path_at_or_inside(const fs::path& path, const fs::path& root) {
  return path == root || path_strictly_inside(path, root);
}

std::vector<fs::path> default_scope_roots(std::span<const fs::path> mounts) {
  std::vector<fs::path> roots;
  // An unset or relative HOME adds no root. Existence isn't checked here, since resolve_in_scope
  // skips roots it can't canonicalise.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    roots.emplace_back(home);
  for (const char* drives : {"/media", "/run/media", "/mnt"})
    roots.emplace_back(drives);
  roots.insert(roots.end(), mounts.begin(), mounts.end());
  return roots;
}

std::optional<fs::path> resolve_in_scope(const fs::path& path, std::span<const fs::path> roots) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  for (const fs::path& root : roots) {
    if (!root.is_absolute()) continue;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) continue; // a root that does not exist holds nothing
    if (path_strictly_inside(real, real_root)) return real;
  }
  return std::nullopt;
}

// Strips missing names off the end into rest until what remains exists. With only /data present,
// /data/new/x.jpg moves x.jpg, then new, into rest, and canonical /data gets new/x.jpg put back.
fs::path resolve_write_target(const fs::path& path) {
  std::error_code ec;
  fs::path current = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) current = path;
  fs::path rest;
  // A loop of links to nothing ends where the system would give up too.
  for (int links = 0; links < 40;) {
    // "a/b/" names b, as "a/b" does.
    if (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
    fs::path real = fs::canonical(current, ec);
    if (!ec) return rest.empty() ? real : (real / rest).lexically_normal();
    struct stat st {};
    // lstat sees the link itself, so a dangling link is followed by hand where canonical has
    // failed.
    if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      const fs::path to = fs::read_symlink(current, ec);
      if (ec) break;
      // A relative link target counts from the folder holding the link, not from the current
      // directory.
      current = to.is_absolute() ? to : current.parent_path() / to;
      ++links;
      continue;
    }
    if (!current.has_filename()) break;
    rest = rest.empty() ? current.filename() : current.filename() / rest;
    current = current.parent_path();
  }
  return rest.empty() ? current.lexically_normal() : (current / rest).lexically_normal();
}

ScopeAnswer reach_in_scope(const fs::path& path, const LocalFileScope& scope) {
  if (!path.is_absolute()) return {};
  std::error_code ec;
  ScopeAnswer answer{Reach::Missing, fs::canonical(path, ec)};
  if (ec) return {};
  const fs::path& real = answer.real;
  const auto derived = canonical_folders(scope.derived);
  const auto own = canonical_folders(scope.own);
  bool in_own = false;
  // Every own folder holding the path must be opened by a derived folder within it; with nested
  // own folders, a single unopened one refuses the path.
  for (const fs::path& folder : own) {
    if (!path_at_or_inside(real, folder)) continue;
    in_own = true;
    // Only a derived folder inside this own folder opens it.
    const bool opened = any_of(derived, [&](const fs::path& d) {
      return path_strictly_inside(d, folder) && path_at_or_inside(real, d);
    });
    if (!opened) {
      answer.reach = Reach::OwnFile;
      return answer;
    }
  }
  // Reaching this point with in_own set means a derived folder already holds the path, so no root
  // is needed.
  const bool inside =
      in_own || any_of(derived, [&](const fs::path& d) { return path_at_or_inside(real, d); }) ||
      any_of(canonical_folders(scope.roots),
             [&](const fs::path& root) { return path_strictly_inside(real, root); });
  answer.reach = inside ? Reach::Inside : Reach::Outside;
  return answer;
}

bool path_has_hidden_part(const fs::path& real, const fs::path& root) {
  // Outside root, lexically_relative could yield ".." parts, which would pass for hidden names.
  if (!path_strictly_inside(real, root)) return false;
  for (const fs::path& part : real.lexically_relative(root))
    if (part.native().starts_with('.')) return true;
  return false;
}

} // namespace lumora
