// What the ingest dialog and the copy picker ask before and after a copy: the
// room on the destination and the startup disk, the names already taken, and
// the clean-up of sub-folders an ingest planned but left empty. File-system
// failures never fail these: a path that cannot be examined counts as absent.
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "commands/command_table.hpp"
#include "commands/ingest/ingest.hpp"
#include "core/text.hpp"
#include "lib/page_files.hpp"
#include "platform/paths.hpp"
#include "platform/volumes.hpp"
#include "processing/companion_files.hpp"
#include "processing/rename_engine.hpp"

namespace lumora::ingest_commands {
namespace fs = std::filesystem;
namespace {

bool can_examine(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

json free_bytes_json(const fs::path& path) {
  auto space = processing::disk_free_space(processing::nearest_existing_ancestor(path));
  return space ? json(space->available_bytes) : json(nullptr);
}

// The startup disk, as the person sees it, is the one that holds the cache
// folder: our thumbnails and temporary files fill that one, not whatever "/" is.
fs::path startup_probe() {
  std::optional<fs::path> cache = platform::cache_dir();
  if (!cache) return "/";
  fs::path existing = processing::nearest_existing_ancestor(*cache);
  std::error_code ec;
  fs::path canonical = fs::canonical(existing, ec);
  return ec ? existing : canonical;
}

json ingest_disk_free(AppState&, const Args& args) {
  const fs::path dest = args.required<std::string>("dest");
  const std::optional<std::string> source = args.optional<std::string>("source");
  const fs::path startup = startup_probe();

  const bool boot_is_dest = processing::same_device(dest, startup);
  const json dest_free = free_bytes_json(dest);
  std::string boot_root = "/";
  if (startup.is_absolute()) {
    platform::MountTable mounts = platform::read_mount_table();
    if (const platform::MountEntry* m = mounts.mount_containing(startup))
      boot_root = lossy_utf8(m->mount_point);
  }
  json out;
  out["dest_free"] = dest_free;
  out["dest_root"] = lossy_utf8(platform::volume_key_of_path(dest));
  out["boot_free"] = boot_is_dest ? dest_free : free_bytes_json(startup);
  out["boot_root"] = boot_root;
  out["boot_is_dest"] = boot_is_dest;
  out["same_volume_as_source"] = source && processing::same_device(*source, dest);
  return out;
}

json files_ingest_check(AppState&, const Args& args) {
  const fs::path dest = args.required<std::string>("dest");
  const auto names = args.required<std::vector<std::string>>("targetNames");
  json taken = json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The ingest refuses such a name itself, so nothing outside dest is probed.
    if (processing::check_target_name(names[i])) continue;
    if (can_examine(dest / names[i])) taken.push_back(i);
  }
  return taken;
}

json files_conflict_check(AppState&, const Args& args) {
  const fs::path dest = args.required<std::string>("dest");
  const auto names = args.required<std::vector<std::string>>("names");
  json found = json::array();
  struct stat st {};
  if (::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return found;
  for (const std::string& name : names) {
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) continue;
    if (can_examine(dest / name)) found.push_back(name);
  }
  return found;
}

// The path rebuilt from its components without "." and empty ones.
fs::path clean_path(const fs::path& path) {
  fs::path out;
  for (const fs::path& component : path)
    if (!component.empty() && component != ".") out /= component;
  return out;
}

bool has_parent_step(const fs::path& path) {
  for (const fs::path& component : path)
    if (component == "..") return true;
  return false;
}

// Component-wise: dir lies inside base and is not base itself.
bool strictly_below(const fs::path& dir, const fs::path& base) {
  auto d = dir.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++d)
    if (d == dir.end() || *d != *b) return false;
  return d != dir.end();
}

json ingest_prune_empty_dirs(AppState&, const Args& args) {
  const fs::path dest = clean_path(args.required<std::string>("dest"));
  const auto dirs = args.required<std::vector<std::string>>("dirs");
  require_page_target(dest, PageTarget::Folder);
  json removed = json::array();
  for (const std::string& entry : dirs) {
    const fs::path given(entry);
    if (has_parent_step(given)) continue;
    // A link below dest may lead into the own folders.
    if (page_target_reach(given).reach == Reach::OwnFile) continue;
    // rmdir removes only an empty folder, so a hidden file keeps it and its parents.
    for (fs::path dir = clean_path(given); strictly_below(dir, dest); dir = dir.parent_path()) {
      if (::rmdir(dir.c_str()) != 0) break;
      removed.push_back(path_text(dir));
    }
  }
  return removed;
}

} // namespace

void register_checks(CommandTable& table) {
  table.add("ingest_disk_free", ingest_disk_free);
  table.add("files_ingest_check", files_ingest_check);
  table.add("files_conflict_check", files_conflict_check);
  table.add("ingest_prune_empty_dirs", ingest_prune_empty_dirs);
}

} // namespace lumora::ingest_commands
