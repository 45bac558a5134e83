/*
 * Changes folders on disk and keeps the data stored for their photos in step with the new paths.
 * Rename and move share one route: pick a target, place the folder there without replacing
 * anything, then rekey the stored data, putting the folder back if that fails. Following an
 * outside rename runs the other way: from a path that is gone it takes the remembered device and
 * inode, looks for them in the old parent, then rekeys and rewrites the shared identity map. That
 * map is touched only under its mutex, which is not held during the directory search or the
 * rekeying.
 */
#include "commands/folders.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/file_name.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "platform/trash.hpp"
#include "processing/folder_rekey.hpp"
#include "processing/listed_folders.hpp"

namespace lumora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::folders";

// Uses stat, which follows symbolic links, so a link to a folder counts as a folder. A dangling
// link or a path that may not be searched gives nothing, just like a missing one. A false exists()
// is therefore only a first look, and mkdir or place_no_replace has the last word on whether a
// name is free.
std::optional<struct stat> status_of(const std::string& path) {
  struct stat st {};
  // A NUL would cut the path short and name some other file.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool exists(const std::string& path) { return status_of(path).has_value(); }

bool is_dir(const std::string& path) {
  auto st = status_of(path);
  return st && S_ISDIR(st->st_mode);
}

// The name rules of a new or renamed folder; answers the trimmed name.
std::string checked_name(std::string_view raw, std::string_view empty_text) {
  // Trimming comes first, so " Paris " becomes "Paris" and a name made only of white space is
  // refused as empty.
  const std::string name(trim_unicode_white_space(raw));
  if (name.empty()) throw CommandError(std::string(empty_text));
  // The name must stay a single path component, because callers append it to a parent. With a
  // slash, "a/b" would land one folder deeper than the parent that was chosen.
  if (name.find_first_of("/\\") != std::string::npos)
    throw CommandError("folder name cannot contain slashes");
  if (name.find('\0') != std::string::npos)
    throw CommandError("folder name cannot contain a NUL character");
  // These two would name the parent itself or the folder above it instead of a new entry.
  if (name == "." || name == "..") throw CommandError("folder name cannot be '.' or '..'");
  if (has_control_character(name))
    throw CommandError("folder name cannot contain control characters or line breaks");
  return name;
}

// The path's components as a listing names them: empty and "." parts dropped.
std::vector<std::string> components(std::string_view path) {
  // "/a//b/./" gives "/", "a", "b". A ".." is kept as a component and not resolved, and symbolic
  // links are not followed, since this works on the text alone.
  std::vector<std::string> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t at = 0;
  // The position may equal the size once, after a trailing slash or for an empty path; the part is
  // then empty and is dropped.
  while (at <= path.size()) {
    auto next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    auto part = path.substr(at, next - at);
    if (!part.empty() && part != ".") out.emplace_back(part);
    at = next + 1;
  }
  return out;
}

// "/a/b//" becomes "/a/b", and "/" stays as it is. Callers need this before splitting the path:
// for "/a/b/" the filename is empty and parent_path() is "/a/b" itself.
std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Taken and CrossDevice are kept apart from Failed because callers react to them differently: a
// move tries its next number on Taken and gives advice on CrossDevice.
enum class Placed { Done, Taken, CrossDevice, Failed };

// Renames without ever replacing what is at the target. Where the file system
// cannot refuse a replacement itself, the target is checked just before.
Placed place_no_replace(const std::string& from, const std::string& to, int& err) {
  // With RENAME_NOREPLACE the check and the rename are one step in the kernel, so nothing can
  // appear at the target between them.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Placed::Done;
  // Saved at once, because later calls may change errno.
  err = errno;
  // These codes can mean that the file system or the kernel lacks the flag. EINVAL also stands for
  // a rename into the folder's own subtree; the plain rename below then fails with it again and
  // ends as Failed.
  if (err == EINVAL || err == ENOSYS) {
    struct stat st {};
    // lstat does not follow links, so even a dangling link at the target counts as taken.
    if (::lstat(to.c_str(), &st) == 0) return Placed::Taken;
    if (::rename(from.c_str(), to.c_str()) == 0) return Placed::Done;
    err = errno;
  }
  // Serves both attempts: a plain rename onto a folder that has contents reports one of these two
  // codes.
  if (err == EEXIST || err == ENOTEMPTY) return Placed::Taken;
  if (err == EXDEV) return Placed::CrossDevice;
  return Placed::Failed;
}

// The data stored for the folder's photos must follow it: when it cannot, the
// folder goes back, so that rows and files still agree, and the person is told.
void follow_or_put_back(db::DbPool& pool, const std::string& path, const std::string& source,
                        const std::string& target, std::string_view failed, std::string_view kept) {
  // Returns only when the data followed; every other outcome throws, so callers may treat a return
  // as success. The rekey gets the path as the page spelled it, while source is the same path
  // without trailing slashes.
  const std::optional<std::string> why = processing::rekey_after_folder_change(pool, path, target);
  if (!why) return;
  const std::string lead = fmt::format(
      "{}: the data stored for its photos could not follow the folder ({})", failed, *why);
  // The way back must not replace anything either, as something new may have taken the old name
  // meanwhile.
  int err = 0;
  const Placed back = place_no_replace(target, source, err);
  if (back == Placed::Done) throw CommandError(fmt::format("{}, so {}", lead, kept));
  // For Taken, err can still hold the code of the first attempt, such as EINVAL, so its text would
  // mislead and a fixed wording is used.
  const std::string undo = back == Placed::Taken ? "its old place is taken" : std::strerror(err);
  log::error(kTarget, "folder {} could not go back to {}: {}", target, source, undo);
  throw CommandError(fmt::format("{}, and the folder could not be put back ({}): it is now at {}",
                                 lead, undo, target));
}

json folder_create(AppState&, const Args& args) {
  const auto parent = args.required<std::string>("parentPath");
  const auto raw_name = args.required<std::string>("name");
  if (!is_dir(parent)) throw CommandError(fmt::format("parent is not a directory: {}", parent));
  const std::string name = checked_name(raw_name, "folder name is required");
  const std::string target = path_text(fs::path(parent) / name);
  require_page_target(target, PageTarget::Folder);
  // Gives the common case a clear message. mkdir refuses an existing name by itself, so its EEXIST
  // branch covers an entry that appeared after this look or that stat could not see.
  if (exists(target))
    throw CommandError(fmt::format("a file or folder named {} already exists here", name));
  // Creates just the last component. The process umask takes bits away from 0777: with 022 the
  // folder gets 0755.
  if (::mkdir(target.c_str(), 0777) != 0) {
    const int err = errno;
    if (err == EEXIST)
      throw CommandError(fmt::format("a file or folder named {} already exists here", name));
    throw CommandError(fmt::format("create_dir failed: {}", std::strerror(err)));
  }
  return target;
}

json folder_rename(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("path");
  const auto raw_name = args.required<std::string>("newName");
  auto& pool = args.state(app.db, "pool");
  return blocking_step("folder rename task join", [&]() -> json {
    if (!is_dir(path)) throw CommandError(fmt::format("not a directory: {}", path));
    require_page_target(path, PageTarget::Folder);
    const std::string name = checked_name(raw_name, "new name is required");
    const std::string source = strip_trailing_slashes(path);
    const fs::path parent = fs::path(source).parent_path();
    const std::string leaf = fs::path(source).filename().string();
    // A bare relative name such as "Photos" has an empty parent, and a path ending in "." or ".."
    // does not show the folder's real name, so neither can be given a new leaf.
    if (source == "/" || parent.empty() || leaf.empty() || leaf == "." || leaf == "..")
      throw CommandError("folder has no parent");
    const std::string target = path_text(parent / name);
    const std::string taken = fmt::format("a file or folder named {} already exists here", name);
    // An unchanged name ends here too: renaming "Paris" to "Paris" finds the folder itself at the
    // target.
    if (exists(target)) throw CommandError(taken);
    int err = 0;
    switch (place_no_replace(source, target, err)) {
    case Placed::Done: break;
    case Placed::Taken: throw CommandError(taken);
    default: throw CommandError(fmt::format("rename failed: {}", std::strerror(err)));
    }
    // Runs only after the rename succeeded, as the data may point to the new path only once the
    // files are there.
    follow_or_put_back(pool, path, source, target, "rename failed", "it keeps its old name");
    return target;
  });
}

json folder_move(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("path");
  const auto dest_parent = args.required<std::string>("destParent");
  auto& pool = args.state(app.db, "pool");
  return blocking_step("folder move task join", [&]() -> json {
    if (!is_dir(path)) throw CommandError(fmt::format("not a directory: {}", path));
    if (!is_dir(dest_parent))
      throw CommandError(fmt::format("destination is not a directory: {}", dest_parent));
    require_page_target(path, PageTarget::Folder);
    require_page_target(dest_parent, PageTarget::Folder);
    const std::string source = strip_trailing_slashes(path);
    const std::string name = fs::path(source).filename().string();
    if (source == "/" || name.empty() || name == "." || name == "..")
      throw CommandError("folder has no name");
    // Compared by component and not as text: "/a/bc" starts with "/a/b" as a string but is not
    // inside it.
    auto own = components(source);
    auto dest = components(dest_parent);
    auto parent = own;
    parent.pop_back();
    if (!parent.empty() && parent == dest) throw CommandError("already in that folder");
    // For "/a/b" moved to "/a/b/c", the first three components agree and the move is refused; a
    // destination equal to the folder is refused the same way. The size test comes first so that
    // std::equal never reads past a shorter destination.
    if (dest.size() >= own.size() && std::equal(own.begin(), own.end(), dest.begin()))
      throw CommandError("can't move a folder into itself or a subfolder of itself");

    // Tries the plain name and then "-1" to "-999", 1000 candidates in all. If "Paris" is taken,
    // the folder arrives as "Paris-1".
    for (int n = 0; n <= 999; ++n) {
      const std::string candidate = n == 0 ? name : fmt::format("{}-{}", name, n);
      const std::string target = path_text(fs::path(dest_parent) / candidate);
      if (exists(target)) continue;
      int err = 0;
      switch (place_no_replace(source, target, err)) {
      case Placed::Done:
        // Throws when the data could not follow, so the target is answered only for a completed
        // move.
        follow_or_put_back(pool, path, source, target, "move failed", "it was moved back");
        return target;
      case Placed::Taken: continue; // appeared since the check: try the next number
      case Placed::CrossDevice:
        throw CommandError(
            "can't move across drives yet — copy it manually in your file manager instead");
      case Placed::Failed: throw CommandError(fmt::format("move failed: {}", std::strerror(err)));
      }
    }
    throw CommandError(fmt::format("couldn't find a free name for {} at the destination", name));
  });
}

// Hands over the folder as a single entry. No database pool is used, so the command itself does
// not rekey stored photo data.
json folder_trash(AppState&, const Args& args) {
  const auto path = args.required<std::string>("path");
  if (!is_dir(path)) throw CommandError(fmt::format("not a directory: {}", path));
  require_page_target(path, PageTarget::Folder);
  if (auto error = platform::trash_paths({fs::path(path)}))
    throw CommandError(fmt::format("trash failed: {}", *error));
  return nullptr;
}

// The folder in parent that has the identity, by the listing's order.
std::optional<std::string> find_by_identity(const fs::path& parent, browse::FolderIdentity id) {
  // A parent that cannot be opened counts as not found, and an entry whose status cannot be read
  // is skipped without ending the search.
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    // A name that is not valid text has no path the page could hand back.
    if (entry_name == "." || entry_name == ".." || !is_valid_utf8(entry_name)) continue;
    const fs::path candidate = parent / std::string(entry_name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    // Both numbers must agree, because an inode number is unique only within its own file system.
    if (S_ISDIR(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == id.device &&
        static_cast<std::uint64_t>(st.st_ino) == id.inode) {
      found = candidate.native();
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Answers the new path, or null when the old path still exists, was never remembered, or has no
// match in its parent.
json folder_follow_rename(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("path");
  auto& pool = args.state(app.db, "pool");
  return blocking_step("folder follow task join", [&]() -> json {
    if (exists(path)) return nullptr;
    // The identity is copied out so that the lock is free again before the directory is read.
    std::optional<browse::FolderIdentity> identity;
    {
      std::lock_guard lock(browse::listed_folders_mutex());
      auto& map = browse::listed_folder_identities();
      if (auto it = map.find(path); it != map.end()) identity = it->second;
    }
    if (!identity) return nullptr;
    // Only the old parent is searched, so a folder that went elsewhere outside the app is not
    // followed.
    const fs::path parent = fs::path(strip_trailing_slashes(path)).parent_path();
    if (parent.empty()) return nullptr;
    const auto found = find_by_identity(parent, *identity);
    if (!found) return nullptr;

    // Renamed outside the app: there is nothing to undo, and the log has the failure.
    processing::rekey_after_folder_change(pool, path, *found);
    {
      std::lock_guard lock(browse::listed_folders_mutex());
      // Collected before the loop below erases the old keys, and under the same lock, so others
      // using the mutex never see the map half rewritten.
      auto rebased = browse::folder_identities_under(path, *found);
      auto& map = browse::listed_folder_identities();
      for (auto it = map.begin(); it != map.end();) {
        const std::string& key = it->first;
        // The slash test keeps siblings out: for "/a/b" the key "/a/b/c" is below it, while
        // "/a/bc" is not.
        const bool below = key == path || (key.size() > path.size() && key.starts_with(path) &&
                                           key[path.size()] == '/');
        // erase answers the next valid iterator; stepping on from an erased one would be
        // undefined.
        it = below ? map.erase(it) : std::next(it);
      }
      for (auto& [key, id] : rebased)
        browse::remember_listed_folder(key, id);
    }
    log::info(kTarget, "followed a folder renamed outside the app: {} -> {}", path, *found);
    return *found;
  });
}

} // namespace

void register_folders(CommandTable& table) {
  table.add("folder_create", folder_create);
  table.add("folder_rename", folder_rename);
  table.add("folder_move", folder_move);
  table.add("folder_trash", folder_trash);
  table.add("folder_follow_rename", folder_follow_rename);
}

} // namespace lumora
