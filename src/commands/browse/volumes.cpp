// The mounted drives for the folder navigator, the dialogs and the card-insert
// watcher, and the eject of a card. The watcher polls two of these every
// 2.5 s, so they read the mount table and the drives' roots only: no UUID is
// looked up and statfs touches only mounts below the removable parents.
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/statfs.h>

#include <fmt/format.h>

#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "logging/log.hpp"
#include "platform/child_process.hpp"
#include "platform/volumes.hpp"

namespace lumora::browse_commands {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::volumes";

// The folders a camera writes at the root of its card, stills and video.
constexpr std::array<const char*, 7> CAMERA_CARD_FOLDERS = {"DCIM",   "MISC",   "AVCHD", "PRIVATE",
                                                            "XDROOT", "M4ROOT", "BDMV"};

// A drive as the listings answer it; not the mount table's entry.
struct DriveMount {
  std::string name;
  std::string path;
  std::optional<std::uint64_t> total_bytes;
  bool is_camera = false;
};

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_camera_card(const fs::path& root) {
  return std::any_of(CAMERA_CARD_FOLDERS.begin(), CAMERA_CARD_FOLDERS.end(),
                     [&](const char* f) { return is_folder(root / f); });
}

std::optional<std::uint64_t> total_bytes(const fs::path& root) {
  struct statfs st {};
  if (::statfs(root.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_bsize);
}

// The mount points that are drives: a removable parent and one normal name,
// the last mount on each point. Names starting with "." are left out.
std::vector<std::pair<std::string, fs::path>> drive_roots() {
  platform::MountTable table = platform::read_mount_table();
  std::vector<std::pair<std::string, fs::path>> out;
  for (const platform::MountEntry& m : table.entries) {
    fs::path point(m.mount_point);
    auto root = platform::volume_mount_root(point);
    if (!root || *root != point || table.mount_at(point) != &m) continue;
    std::string name = point.filename().string();
    if (name.empty() || name[0] == '.') continue;
    out.emplace_back(name, point);
  }
  return out;
}

bool is_time_machine(const std::string& name, const fs::path& root) {
  if (name.rfind("com.apple.TimeMachine", 0) == 0 || name.rfind("Backups of ", 0) == 0) return true;
  struct stat st {};
  return ::lstat((root / "Backups.backupdb").c_str(), &st) == 0;
}

json drive_json(const DriveMount& d, bool with_camera) {
  json j;
  j["name"] = d.name;
  j["path"] = d.path;
  j["total_bytes"] = d.total_bytes ? json(*d.total_bytes) : json(nullptr);
  if (with_camera) j["is_camera"] = d.is_camera;
  return j;
}

json browse_list_mounts(AppState&, const Args&) {
  std::vector<DriveMount> drives;
  for (const auto& [name, root] : drive_roots()) {
    if (is_time_machine(name, root)) continue;
    drives.push_back({lossy_utf8(name), root.string(), total_bytes(root), is_camera_card(root)});
  }
  std::stable_sort(drives.begin(), drives.end(), [](const DriveMount& a, const DriveMount& b) {
    if (a.is_camera != b.is_camera) return a.is_camera;
    return lower_case(a.name) < lower_case(b.name);
  });
  json out = json::array();
  for (const DriveMount& d : drives)
    out.push_back(drive_json(d, true));
  return out;
}

json browse_list_volumes(AppState&, const Args&) {
  std::vector<DriveMount> cards;
  for (const auto& [name, root] : drive_roots())
    if (is_camera_card(root))
      cards.push_back({lossy_utf8(name), root.string(), total_bytes(root), true});
  std::stable_sort(cards.begin(), cards.end(), [](const DriveMount& a, const DriveMount& b) {
    return lower_case(a.name) < lower_case(b.name);
  });
  json out = json::array();
  for (const DriveMount& d : cards)
    out.push_back(drive_json(d, false));
  return out;
}

json browse_mount_points(AppState&, const Args&) {
  std::vector<std::string> points;
  for (const auto& drive : drive_roots())
    points.push_back(drive.second.string());
  std::sort(points.begin(), points.end());
  json out = json::array();
  for (const std::string& p : points)
    out.push_back(lossy_utf8(p));
  return out;
}

std::mutex g_runner_mutex;
EjectRunner g_runner;

platform::ChildResult run_eject_tool(const std::vector<std::string>& args) {
  EjectRunner runner;
  {
    std::lock_guard lock(g_runner_mutex);
    runner = g_runner;
  }
  if (runner) return runner("udisksctl", args);
  platform::ChildOptions options;
  options.timeout = std::chrono::seconds(60);
  return platform::run_child("udisksctl", args, options);
}

std::string tool_message(const platform::ChildResult& r) {
  std::string_view err = trim_unicode_white_space(r.err);
  if (!err.empty()) return std::string(err);
  if (r.timed_out) return "it did not finish within a minute";
  return std::string(trim_unicode_white_space(r.out));
}

json volumes_eject(AppState&, const Args& args) {
  const auto path = args.required<std::string>("path");
  const std::string refusal = fmt::format("Refusing to eject non-volume path: {}", path);
  // Only a drive's own mount point ("." parts and a trailing "/" allowed).
  fs::path given;
  for (const fs::path& part : fs::path(path))
    if (!part.empty() && part != ".") given /= part;
  auto root = platform::volume_mount_root(given);
  if (!root || *root != given) throw CommandError(refusal);
  platform::MountTable table = platform::read_mount_table();
  const platform::MountEntry* mount = table.mount_at(*root);
  if (mount == nullptr) throw CommandError(refusal);
  // The device comes from the mount table, never from the caller.
  const std::string device = mount->source;
  if (device.rfind("/dev/", 0) != 0) throw CommandError(refusal);

  platform::ChildResult unmounted;
  try {
    unmounted = run_eject_tool({"unmount", "-b", device});
  } catch (const std::system_error& e) {
    throw CommandError(fmt::format("Failed to invoke udisksctl: {}", e.code().message()));
  }
  if (unmounted.exit_status != 0 || unmounted.timed_out)
    throw CommandError(fmt::format("udisksctl unmount failed: {}", tool_message(unmounted)));
  // Once unmounted the card is safe to pull; a reader that cannot be powered
  // off (most built-in slots) is no failure of the eject.
  try {
    platform::ChildResult off = run_eject_tool({"power-off", "-b", device});
    if (off.exit_status != 0 || off.timed_out)
      log::info(kTarget, "eject: {} unmounted, not powered off: {}", device, tool_message(off));
  } catch (const std::system_error& e) {
    log::info(kTarget, "eject: {} unmounted, not powered off: {}", device, e.code().message());
  }
  return nullptr;
}

} // namespace

void set_eject_runner(EjectRunner runner) {
  std::lock_guard lock(g_runner_mutex);
  g_runner = std::move(runner);
}

void register_volumes(CommandTable& table) {
  table.add("browse_list_mounts", browse_list_mounts);
  table.add("browse_list_volumes", browse_list_volumes);
  table.add("browse_mount_points", browse_mount_points);
  table.add("volumes_eject", volumes_eject);
}

} // namespace lumora::browse_commands
