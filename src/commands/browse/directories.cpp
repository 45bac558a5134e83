// The navigator's small commands: the home folder, one level of sub-folders in
// the tree's order, and a whole text file for the tabular imports.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "core/args.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "lib/page_files.hpp"

namespace lumora::browse_commands {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMaxTextFileBytes = 16777216;

// Closes the directory stream on every path out.
struct DirStream {
  DIR* dir;
  explicit DirStream(const std::string& path) : dir(::opendir(path.c_str())) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir != nullptr) ::closedir(dir);
  }
};

// A shown sub-folder: a directory by its own status (a link to a folder is
// not one) whose name does not start with "." and is valid text (a lossy path
// would name another folder, or none).
bool is_shown_folder(DIR* dir, const char* name) {
  if (name[0] == '.' || !is_valid_utf8(name)) return false;
  struct stat st {};
  return ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool has_shown_folder(const std::string& path) {
  DirStream stream(path);
  if (stream.dir == nullptr) return false;
  while (const dirent* entry = ::readdir(stream.dir)) {
    if (is_shown_folder(stream.dir, entry->d_name)) return true;
  }
  return false;
}

json browse_home_dir(AppState&, const Args&) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return "/";
  return std::string(home);
}

json browse_list_directory(AppState&, const Args& args) {
  const auto path = args.required<std::string>("path");
  return blocking_step("list dir task join", [&] {
    struct Entry {
      std::string key;
      json info;
    };
    std::vector<Entry> entries;
    // The application's own folders list as a folder that cannot be listed.
    if (path.find('\0') == std::string::npos &&
        page_reach(path, PageUse::Folder).reach != Reach::OwnFile) {
      DirStream stream(path);
      while (stream.dir != nullptr) {
        const dirent* entry = ::readdir(stream.dir);
        if (entry == nullptr) break;
        if (!is_shown_folder(stream.dir, entry->d_name)) continue;
        const fs::path child = fs::path(path) / entry->d_name;
        const std::string name = entry->d_name;
        json info = json::object();
        info["path"] = child.native();
        info["name"] = name;
        info["has_children"] = has_shown_folder(child.string());
        entries.push_back({lower_case(name), std::move(info)});
      }
    }
    // Byte order of the lower-cased names; equal ones keep the listing's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    json out = json::array();
    for (Entry& e : entries)
      out.push_back(std::move(e.info));
    return out;
  });
}

json fs_read_text_file(AppState&, const Args& args) {
  const auto path = args.required<std::string>("path");
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    const int error = path.find('\0') != std::string::npos ? EINVAL : errno;
    throw CommandError(fmt::format("stat failed: {}", std::strerror(error)));
  }
  require_page_path(path, PageUse::Import, {".csv", ".tsv", ".txt"});
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTextFileBytes) {
    throw CommandError(
        fmt::format("file too large ({} bytes, max {})", st.st_size, kMaxTextFileBytes));
  }
  std::string text;
  try {
    // The shared open: a FIFO or a device is refused rather than waited on.
    text = read_user_file(path, kMaxTextFileBytes);
  } catch (const UserFileError& e) {
    throw CommandError(fmt::format("read failed: {}", e.what()));
  }
  if (!is_valid_utf8(text)) throw CommandError("read failed: stream did not contain valid UTF-8");
  return text;
}

} // namespace

void register_directories(CommandTable& table) {
  table.add("browse_home_dir", browse_home_dir);
  table.add("browse_list_directory", browse_list_directory);
  table.add("fs_read_text_file", fs_read_text_file);
}

} // namespace lumora::browse_commands
