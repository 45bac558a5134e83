/*
 * Decides whether a path the page names may be read, listed or written, and turns a refusal into a
 * CommandError. Reads go through page_reach, which builds a scope for the use, asks reach_in_scope
 * and adjusts its answer; require_page_path turns that answer into a pass or a throw. Writes go
 * through target_reach, which compares where the write would land with the own folders. The checks
 * share the granted files and folders: record_chosen_paths adds to them, and each import check
 * reads them anew.
 */
#include "lib/page_files.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/browse_files.hpp"
#include "core/cloud_files.hpp"
#include "core/error.hpp"
#include "core/granted_folders.hpp"
#include "db/derivative_store.hpp"
#include "platform/paths.hpp"
#include "platform/volumes.hpp"

namespace lumora {
namespace fs = std::filesystem;
namespace {

// A folder the platform cannot name is left out, so the list may hold fewer than four.
std::vector<fs::path> own_folders() {
  std::vector<fs::path> own;
  for (auto dir :
       {platform::data_dir(), platform::log_dir(), platform::cache_dir(), platform::config_dir()})
    if (dir) own.push_back(*dir);
  return own;
}

// Changes only the bytes A to Z, whatever the locale, so the bytes of a UTF-8 name stay intact.
std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return text;
}

// The types must be lower case and start with the dot, as extension() returns it: "List.CSV" is
// compared as ".csv". Only the last extension counts, and an empty list matches nothing.
bool has_type(const fs::path& real, std::initializer_list<std::string_view> types) {
  const std::string ext = lower_ascii(real.extension().string());
  return std::any_of(types.begin(), types.end(), [&](std::string_view t) { return ext == t; });
}

// Expects a canonical path. Each grant is canonicalised at the time of the check, so a file chosen
// through a symlink matches its target, and one that has since gone is skipped.
bool is_chosen_file(const fs::path& real) {
  for (const fs::path& file : granted_files()) {
    std::error_code ec;
    const fs::path chosen = fs::canonical(file, ec);
    if (!ec && chosen == real) return true;
  }
  return false;
}

// Inside at least one root, and below none of them through a hidden entry:
// an opened ~/.ssh does not open the keys of the home folder.
bool in_roots_unhidden(const fs::path& real, const std::vector<fs::path>& roots) {
  bool inside = false;
  for (const fs::path& root : roots) {
    // canonical() would resolve a relative root against the working directory and open whatever
    // folder that happens to be.
    if (!root.is_absolute()) continue;
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec || !path_strictly_inside(real, real_root)) continue;
    // Returns at once instead of trying the next root, so the result does not depend on the order
    // of the roots.
    if (path_has_hidden_part(real, real_root)) return false;
    inside = true;
  }
  return inside;
}

std::string type_list(std::initializer_list<std::string_view> types) {
  std::string out;
  std::size_t i = 0;
  for (std::string_view t : types) {
    // The last separator is " or ": three types give ".a, .b or .c", two give ".a or .b".
    if (i > 0) out += i + 1 == types.size() ? " or " : ", ";
    out += t;
    ++i;
  }
  return out;
}

// Where writes into the own folders would land. One not made yet is closed
// as well: a write there would make it.
std::vector<fs::path> resolved_own_folders() {
  std::vector<fs::path> own = own_folders();
  for (fs::path& folder : own)
    folder = resolve_write_target(folder);
  return own;
}

// Expects own from resolved_own_folders, so that both sides of the comparison are resolved the
// same way and a symlinked folder still matches. The folder itself counts as well as what is in
// it.
ScopeAnswer target_reach(const fs::path& path, const std::vector<fs::path>& own) {
  ScopeAnswer answer{Reach::Inside, resolve_write_target(path)};
  for (const fs::path& folder : own)
    if (path_at_or_inside(answer.real, folder)) answer.reach = Reach::OwnFile;
  return answer;
}

void refuse_own_target(const fs::path& path, PageTarget what, const std::vector<fs::path>& own) {
  if (target_reach(path, own).reach != Reach::OwnFile) return;
  throw CommandError(fmt::format("This {} can't be used here: it belongs to the application's own "
                                 "data, settings or logs",
                                 what == PageTarget::Folder ? "folder" : "file"));
}

} // namespace

std::vector<fs::path> run_scope_roots() {
  std::vector<fs::path> roots;
  for (const platform::Volume& v : platform::removable_volumes())
    roots.push_back(v.mount_point);
  for (fs::path& folder : granted_folders())
    roots.push_back(std::move(folder));
  return roots;
}

// The derived folders lie inside the data and cache folders that own closes, so they are listed
// apart as the exceptions to it.
LocalFileScope default_local_file_scope(std::span<const fs::path> mounts) {
  LocalFileScope scope;
  scope.roots = default_scope_roots(mounts);
  scope.own = own_folders();
  if (auto data = platform::data_dir()) {
    for (std::string_view name : {std::string_view("thumbnails"), std::string_view("ref_thumbs"),
                                  db::kDefaultDerivativeStoreName})
      scope.derived.push_back(*data / name);
  }
  if (auto cache = platform::cache_dir()) {
    for (std::string_view name : {browse::kThumbsDir, browse::kPreviewsDir,
                                  std::string_view("adjust-previews"), cloud::kHeadshotFolder})
      scope.derived.push_back(*cache / name);
  }
  return scope;
}

// The added roots stay in the caller's scope, so later paths checked with the same scope can be
// found inside them at the first look.
ScopeAnswer reach_page_scope(const fs::path& path, LocalFileScope& scope) {
  ScopeAnswer answer = reach_in_scope(path, scope);
  if (answer.reach != Reach::Outside) return answer;
  const std::vector<fs::path> more = run_scope_roots();
  scope.roots.insert(scope.roots.end(), more.begin(), more.end());
  return reach_in_scope(path, scope);
}

ScopeAnswer page_reach(const fs::path& path, PageUse use,
                       std::initializer_list<std::string_view> types) {
  if (use != PageUse::Import) {
    // Photos and folders may lie on any disk the user browses to.
    LocalFileScope scope = default_local_file_scope();
    // Replaces the default roots but keeps own and derived, so the own folders stay closed while
    // the rest of the disk opens.
    scope.roots = {fs::path("/")};
    ScopeAnswer answer = reach_in_scope(path, scope);
    if (answer.reach == Reach::Outside && answer.real == fs::path("/"))
      answer.reach = Reach::Inside;
    return answer;
  }
  // Imports never read derived images: the own folders are closed whole.
  LocalFileScope scope{default_scope_roots(), own_folders(), {}};
  ScopeAnswer answer = reach_in_scope(path, scope);
  // Settled before the chosen files are looked at: picking one of the application's own files in a
  // dialog does not open it.
  if (answer.reach == Reach::Missing || answer.reach == Reach::OwnFile) return answer;
  // A folder, FIFO or device holds no text to read: the shared open refuses
  // it in the command's own words.
  struct stat st {};
  // A failed stat counts as not special, so such a path still has to pass the tests below.
  const bool special = ::stat(answer.real.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (special || is_chosen_file(answer.real)) {
    answer.reach = Reach::Inside;
    return answer;
  }
  std::vector<fs::path> roots = scope.roots;
  const std::vector<fs::path> more = run_scope_roots();
  roots.insert(roots.end(), more.begin(), more.end());
  // Overrides what reach_in_scope said, even Inside. With the root /home/a and the type ".csv",
  // /home/a/list.CSV passes, while /home/a/.x/list.csv and /home/a/list.txt end as Outside.
  const bool typed = has_type(answer.real, types);
  answer.reach = typed && in_roots_unhidden(answer.real, roots) ? Reach::Inside : Reach::Outside;
  return answer;
}

ScopeAnswer page_target_reach(const fs::path& path) {
  return target_reach(path, resolved_own_folders());
}

void require_page_target(const fs::path& path, PageTarget what) {
  refuse_own_target(path, what, resolved_own_folders());
}

// Resolves the own folders once for the whole batch and throws at the first refused path, so call
// it before the first write.
void require_page_targets(std::span<const std::string> paths, PageTarget what) {
  const std::vector<fs::path> own = resolved_own_folders();
  for (const std::string& path : paths)
    refuse_own_target(path, what, own);
}

void record_chosen_paths(std::span<const fs::path> paths, ChosenAs as) {
  // A drop does not say which entries are folders; a file granted as a folder
  // holds nothing and a folder granted as a file is read as no file.
  for (const fs::path& path : paths) {
    // Dropped passes both tests, so a dropped path is granted as a folder and as a file.
    if (as != ChosenAs::Files) grant_folder(path);
    if (as != ChosenAs::Folders) grant_file(path);
  }
}

void require_page_path(const fs::path& path, PageUse use,
                       std::initializer_list<std::string_view> types) {
  const ScopeAnswer answer = page_reach(path, use, types);
  const char* what = use == PageUse::Folder ? "folder" : "file";
  // NotMedia can only come from a photo or folder check, where the place decides and not the kind
  // of file; for an import page_reach has already replaced it.
  switch (answer.reach) {
  case Reach::Inside:
  case Reach::Missing:
  case Reach::NotMedia: return;
  case Reach::OwnFile:
    throw CommandError(fmt::format(
        "This {} can't be opened here: it belongs to the application's own data, settings or logs",
        what));
  case Reach::Outside:
    // Without types the longer text would have a gap where type_list puts the names.
    if (types.size() == 0)
      throw CommandError(fmt::format(
          "This {} can't be opened here: choose it in a file dialog or drop it on the window",
          what));
    throw CommandError(fmt::format(
        "This file can't be opened here: choose it in a file dialog or drop it on the window (a {} "
        "file in your home folder, a drive or an opened folder also opens)",
        type_list(types)));
  }
}

} // namespace lumora
