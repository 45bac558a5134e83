/*
 * Answers the photo listing of a folder and tells the page how the scan goes. browse_list_photos
 * checks the path, remembers the folder, finishes interrupted renames and only then scans, so the
 * listing shows the names as they stand after that repair. Events are sent only when the page gave
 * a scanId, which they carry back.
 */
#include <optional>
#include <string>

#include <sys/stat.h>

#include "commands/browse/browse.hpp"
#include "commands/command_table.hpp"
#include "core/blocking_step.hpp"
#include "core/granted_folders.hpp"
#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/folder_scan.hpp"
#include "processing/listed_folders.hpp"
#include "lib/page_files.hpp"
#include "processing/rename_engine.hpp"

namespace lumora::browse_commands {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::browse";

// Remembers the folder's identity so that a later rename outside the app can be
// followed, and lets the page show its photos wherever the folder lies.
void remember_folder(const std::string& folder) {
  struct stat info {};
  // stat stops at a NUL byte and would test a shorter path than the one given, so such a name is
  // turned away first. A folder that fails these checks is skipped silently.
  if (!is_valid_utf8(folder) || folder.find('\0') != std::string::npos ||
      ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return;
  }
  grant_folder(folder);
  // Taken after the grant, so the mutex covers just the shared record of listed folders.
  std::lock_guard lock(browse::listed_folders_mutex());
  browse::remember_listed_folder(
      folder, {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
}

json browse_list_photos(AppState& app, const Args& args) {
  const auto folder = args.required<std::string>("folder");
  const auto recursive = args.required<bool>("recursive");
  const auto scan_id = args.optional<std::string>("scanId");
  return blocking_step("browse walk task join", [&] {
    // Must come before remember_folder, which widens what the page may show: a refused path must
    // not be granted.
    require_page_path(folder, PageUse::Folder);
    remember_folder(folder);
    // A rename cut short here left a sidecar or memo under the photo's old name.
    if (app.db) processing::finish_interrupted_renames(*app.db, folder, recursive);
    // Stays empty without a scanId, and the scan then reports no progress.
    browse::ScanProgressFn progress;
    if (scan_id) {
      progress = [&](const browse::ScanProgress& p) {
        json payload;
        payload["scan_id"] = *scan_id;
        payload["phase"] = p.phase;
        payload["done"] = p.done;
        payload["total"] = p.total;
        app.emit("browse-scan-progress", payload);
      };
    }
    std::size_t unnamed = 0;
    json out = json::array();
    for (const browse::ScannedFile& f :
         browse::scan_folder(folder, recursive, progress, {}, &unnamed)) {
      out.push_back(browse::to_json(f));
    }
    // The log gets this warning with or without a scanId; the page hears of it only with one.
    if (unnamed > 0) {
      log::warn(kTarget, "browse: left out {} entries under {} whose names are not valid UTF-8",
                unnamed, folder);
      if (scan_id) {
        json payload;
        payload["scan_id"] = *scan_id;
        payload["folder"] = folder;
        payload["count"] = unnamed;
        payload["message"] = browse::unnamed_entries_text(unnamed);
        app.emit("browse-scan-unnamed", payload);
      }
    }
    return out;
  });
}

} // namespace

void register_listing(CommandTable& table) { table.add("browse_list_photos", browse_list_photos); }

} // namespace lumora::browse_commands
