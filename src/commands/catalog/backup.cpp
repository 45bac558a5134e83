/*
 * Serves the manual backup, its space estimate and the data folder's figures as JSON, and
 * registers them together with the automatic backup and restore commands. The estimate and the
 * backup measure the destination through the same backup_drive_space, the backup by way of
 * backup_hooks, so both judge a drive alike. A backup holds the catalog task claim and listens to
 * the shared cancel flag, while the estimate and the figures take no claim. The work on the data
 * folder runs inside blocking_step.
 */
#include "commands/catalog/backup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/catalog/auto_backup.hpp"
#include "commands/catalog/restore.hpp"
#include "commands/command_table.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/derivative_store.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "platform/volumes.hpp"
#include "processing/catalog/task_state.hpp"
#include "processing/catalog/volume_identity.hpp"
#include "processing/companion_files.hpp"

namespace lumora {

namespace fs = std::filesystem;
namespace catalog = processing::catalog;
using std::string;

namespace {


json catalog_backup(AppState& app, const Args& args) {
  db::DbPool& pool = args.state(app.db, "pool");
  const auto dest = args.required<string>("destDir");
  const bool include_previews = args.required<bool>("includePreviews");
  require_page_target(dest, PageTarget::Folder);
  catalog::CatalogTaskClaim claim;
  if (!claim.taken()) throw CommandError(string(catalog::kCatalogBusyText));
  // Cleared only once the claim is held: sooner, it could wipe out a cancel meant for the task
  // that holds it. Left uncleared, an old cancel could stop this backup as it starts.
  catalog::catalog_cancel.store(false, std::memory_order_release);
  return blocking_step("backup task join", [&] {
    return db::to_json(chained_answer(
        [&] { return db::write_catalog_backup(pool, backup_hooks(app), dest, include_previews); }));
  });
}

json backup_space_estimate(AppState& app, const Args& args) {
  db::DbPool& pool = args.state(app.db, "pool");
  const auto dest = args.required<string>("destDir");
  return blocking_step("estimate join", [&] {
    return chained_answer([&] {
      const db::DriveSpace space = backup_drive_space(fs::path(dest));
      const std::uint64_t avail = space.available.value_or(0);
      // Without figures for the drive, avail_bytes is 0 and the default block size stands in, so
      // the footprints can still be worked out.
      const std::uint64_t block =
          space.available ? std::max<std::uint64_t>(space.block_bytes, 1) : db::kDefaultBlockBytes;
      const std::uint64_t base = db::backup_base_footprint(db::resolve_app_data_dir(), block);
      const fs::path store = db::derivative_store_dir(pool);
      const bool online = db::preview_store_reachable(store);
      std::uint64_t files = 0, bytes = 0, footprint = 0;
      // An unreachable store reports zero files, and preview_store_online tells that apart from an
      // empty one.
      if (online) {
        for (std::uint64_t s : db::file_sizes_recursive(store)) {
          ++files;
          bytes += s;
          // Accounted file by file and not from the total, because each file takes up blocks of
          // its own.
          footprint += db::block_accounted(s, block);
        }
      }
      json j = json::object();
      j["dest_dir"] = lossy_utf8(dest);
      j["avail_bytes"] = avail;
      j["block_bytes"] = block;
      j["base_footprint"] = base;
      j["preview_files"] = files;
      j["preview_bytes"] = bytes;
      j["preview_footprint"] = footprint;
      j["preview_store_online"] = online;
      return j;
    });
  });
}

json backup_info(AppState&, const Args&) {
  return blocking_step("backup info join", [&] {
    fs::path data;
    try {
      data = db::resolve_app_data_dir();
    } catch (const ChainedError& e) {
      throw CommandError(e.what()); // these commands answer the outer text alone
    }
    const std::uint64_t db_bytes =
        db::file_size_or_zero(data / db::kDatabaseFileName) +
        db::file_size_or_zero(data / fmt::format("{}-wal", db::kDatabaseFileName));
    const db::FolderTotals thumbs = db::folder_totals(data / "thumbnails");
    const db::FolderTotals refs = db::folder_totals(data / "ref_thumbs");

    std::vector<string> entries;
    std::uint64_t pre_restore_bytes = 0;
    std::error_code ec;
    fs::directory_iterator it(data, ec);
    // An error ends the walk quietly, and the figures cover what was seen until then.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const string name = it->path().filename().native();
      if (name.find(".pre-restore-") == string::npos) continue;
      struct stat st {};
      // lstat measures a link itself and not its target. An entry that can't be measured is still
      // listed but adds no bytes.
      if (::lstat(it->path().c_str(), &st) == 0) {
        pre_restore_bytes += S_ISDIR(st.st_mode) ? db::folder_totals(it->path()).bytes
                                                 : static_cast<std::uint64_t>(st.st_size);
      }
      entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    struct stat staged {};
    const fs::path pending = data / "restore-pending.db";
    const bool restore_staged = ::stat(pending.c_str(), &staged) == 0 && S_ISREG(staged.st_mode);

    json j = json::object();
    j["data_dir"] = path_text(data);
    j["db_bytes"] = db_bytes;
    j["headshot_files"] = thumbs.files + refs.files;
    j["headshot_bytes"] = thumbs.bytes + refs.bytes;
    j["restore_staged"] = restore_staged;
    json names = json::array();
    // Sorting used the raw names; only the copy put in the JSON goes through lossy_utf8.
    for (const string& n : entries)
      names.push_back(lossy_utf8(n));
    j["pre_restore_entries"] = std::move(names);
    j["pre_restore_bytes"] = pre_restore_bytes;
    return j;
  });
}

} // namespace

db::DriveSpace backup_drive_space(const fs::path& target) {
  std::error_code ec;
  // An empty target is measured as "/", and a relative one is taken from the current directory.
  fs::path t = target.empty() ? fs::path("/") : target;
  if (!t.is_absolute()) {
    fs::path absolute = fs::absolute(t, ec);
    if (!ec) t = absolute;
  }
  db::DriveSpace out;
  struct stat st {};
  const bool exists = ::stat(t.c_str(), &st) == 0;
  const std::optional<fs::path> root = platform::volume_mount_root(t);
  // If /media/usb/new is missing and its mount root is /media/usb, the probe is /media/usb.
  // Without a mount root the nearest existing ancestor is asked instead.
  out.probe = exists ? t : root ? *root : processing::nearest_existing_ancestor(t);
  // A mount-point folder left behind by an unplugged drive is the system disk.
  if (root && !platform::is_on_mounted_volume_within(*root)) return out;
  if (auto space = processing::disk_free_space(out.probe)) {
    out.available = space->available_bytes;
    // At least 1, so callers that reckon in blocks never meet a zero size.
    out.block_bytes = std::max<std::uint64_t>(space->block_size, 1);
  }
  return out;
}

// progress holds app by reference, so app must outlive the hooks. cancel points at the one shared
// flag, which has to be cleared before a run, as catalog_backup does.
db::BackupHooks backup_hooks(AppState& app) {
  db::BackupHooks hooks;
  hooks.progress = [&app](std::string_view phase, std::uint64_t done, std::uint64_t total) {
    catalog::emit_catalog_ingest_progress(app, phase, done, total);
  };
  hooks.cancel = &catalog::catalog_cancel;
  hooks.drive_space = backup_drive_space;
  hooks.drive_identity = catalog::catalog_drive_identity;
  return hooks;
}

void register_backup(CommandTable& table) {
  table.add("auto_backup_configure", auto_backup_configure);
  table.add("auto_backup_run", auto_backup_run);
  table.add("auto_backup_status", auto_backup_status);
  table.add("backup_discard_pre_restore", backup_discard_pre_restore);
  table.add("backup_discard_staged", backup_discard_staged);
  table.add("backup_info", backup_info);
  table.add("backup_space_estimate", backup_space_estimate);
  table.add("catalog_backup", catalog_backup);
  table.add("catalog_restore_stage", catalog_restore_stage);
}

} // namespace lumora
