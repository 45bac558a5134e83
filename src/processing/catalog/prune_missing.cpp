/*
 * Works out which catalogued files have vanished from connected drives and, when asked, has their
 * rows removed. The run goes drive by drive: it confirms the identity against one mount table,
 * probes the path of each row, then compares the mount with a fresh table before the findings
 * count. Row ids gather in one list across the drives and reach prune_derivatives in a single call
 * after the last drive, so a dry run or a run that noticed a cancel forgets no file. The cancel
 * flag is shared with the preview regeneration.
 */
#include "processing/catalog/prune_missing.hpp"

#include <map>

#include <fmt/format.h>

#include "core/error.hpp"
#include "db/catalog.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/catalog/drives.hpp"
#include "processing/catalog/prune.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";
// Rows between two looks at the cancel flag and two progress events. Row 0 counts, so a drive of
// 1200 rows reports at 0, 500 and 1000.
constexpr std::size_t kCheckEvery = 500;

// The mount path with the "/" parts of rel appended, empty parts left out.
fs::path on_drive(const std::string& mount_path, std::string_view rel) {
  fs::path p(mount_path);
  std::size_t start = 0;
  // Joined part by part because appending a text that starts with "/" would replace the mount
  // path. "/mnt/a" with "x//y.jpg" gives "/mnt/a/x/y.jpg"; an empty rel gives the mount path
  // itself.
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    if (slash > start) p /= std::string(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return p;
}

// The mount the drive was confirmed on is still the one at its mount path.
bool still_mounted(const db::CatalogVolume& v, const platform::MountTable& confirmed_on) {
  // v.mount_path must be set: the caller passes only drives that were confirmed.
  const platform::MountEntry* before = confirmed_on.mount_at(fs::path(*v.mount_path));
  const platform::MountTable now = platform::read_mount_table();
  const platform::MountEntry* after = now.mount_at(fs::path(*v.mount_path));
  // A mount id can be reused after an unmount, so the device numbers and the drive's identity have
  // to agree as well.
  return before != nullptr && after != nullptr && before->mount_id == after->mount_id &&
         before->major == after->major && before->minor == after->minor &&
         confirm_catalog_drive(v, now).confirmed;
}

struct InstanceRow {
  std::int64_t id = 0;
  std::string rel_path;
};

} // namespace

json to_json(const PruneMissingResult& r) {
  json j = json::object();
  j["volumes_checked"] = r.volumes_checked;
  j["volumes_skipped"] = db::json_value(r.volumes_skipped);
  j["instances_checked"] = r.instances_checked;
  j["missing"] = r.missing;
  j["removed"] = r.removed;
  j["assets_removed"] = r.assets_removed;
  j["derivative_files_removed"] = r.derivative_files_removed;
  j["cancelled"] = r.cancelled;
  j["dry_run"] = r.dry_run;
  return j;
}

PruneMissingResult catalog_prune_missing(AppState& app, std::optional<std::int64_t> volume_id,
                                         bool apply, const MissingProbe& probe) {
  CatalogTaskClaim claim;
  if (!claim.taken()) throw CommandError(std::string(kCatalogBusyText));
  // Cleared only once the claim is held; a refused call must not wipe a cancel meant for the
  // running task.
  catalog_cancel.store(false, std::memory_order_release);
  if (!app.db) throw CommandError("the database is not open");
  db::DbPool& pool = *app.db;
  // Calling an empty std::function throws, so the default probe takes its place.
  const MissingProbe missing_at = probe ? probe : MissingProbe(instance_file_missing);

  PruneMissingResult result;
  result.dry_run = !apply;
  try {
    // Comes before the volume list is read, so the list shows what the re-link stored. A dry run
    // does this too.
    relink_volumes_by_uuid(pool);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "volume reconcile failed: {}", e.what());
  }
  const auto volumes = pool.with_reader([](db::Connection& c) { return db::cat_volumes_list(c); });
  const platform::MountTable mounts = platform::read_mount_table();
  std::vector<std::int64_t> removal;

  for (const db::CatalogVolume& v : volumes) {
    if (result.cancelled) break;
    if (volume_id && *volume_id != v.id) continue;
    const DriveCheck check = confirm_catalog_drive(v, mounts);
    if (!check.confirmed) {
      result.volumes_skipped.push_back(check.refusal);
      continue;
    }
    const auto rows = pool.with_reader([&](db::Connection& c) {
      return db::query_list(c, "SELECT id, rel_path FROM cat_file_instances WHERE volume_id = ?1",
                            {v.id}, [](const db::Row& r) {
                              return InstanceRow{r.get<std::int64_t>(0), r.get<std::string>(1)};
                            });
    });
    if (rows.empty()) continue;
    ++result.volumes_checked;
    const std::uint64_t missing_before = result.missing;
    const std::size_t removal_before = removal.size();
    // Kept per drive, since two drives can hold the same relative folder. For 300 files in a
    // vanished folder one probe is enough; if the folder exists, each file is probed as well.
    std::map<std::string, bool, std::less<>> folder_missing;
    for (std::size_t j = 0; j < rows.size(); ++j) {
      if (j % kCheckEvery == 0) {
        if (catalog_cancel_requested()) {
          result.cancelled = true;
          break;
        }
        emit_catalog_ingest_progress(app, "check", j, rows.size(), v.label);
      }
      ++result.instances_checked;
      const std::string& rel = rows[j].rel_path;
      const std::size_t slash = rel.rfind('/');
      bool gone = false;
      if (slash != std::string::npos && slash > 0) {
        const std::string_view folder(rel.data(), slash);
        auto it = folder_missing.find(folder);
        if (it == folder_missing.end())
          it = folder_missing
                   .emplace(std::string(folder), missing_at(on_drive(*v.mount_path, folder)))
                   .first;
        gone = it->second;
      }
      if (!gone) gone = missing_at(on_drive(*v.mount_path, rel));
      if (gone) {
        ++result.missing;
        removal.push_back(rows[j].id);
      }
    }
    // A drive pulled while its files were probed leaves an empty mount-point
    // folder where every file looks gone: what it found is dropped unless the
    // same mount still stands there.
    if (!still_mounted(v, mounts)) {
      // Both marks go back to where this drive began, leaving earlier drives' findings alone.
      // instances_checked keeps the files probed here.
      result.missing = missing_before;
      removal.resize(removal_before);
      --result.volumes_checked;
      result.volumes_skipped.push_back(fmt::format("{}: not connected", v.label));
    }
  }

  if (apply && !result.cancelled && !removal.empty()) {
    const PruneCounts counts = prune_derivatives(pool, removal);
    result.removed = counts.instances;
    result.assets_removed = counts.assets;
    result.derivative_files_removed = counts.files;
  }
  emit_catalog_ingest_progress(app, "done", result.instances_checked, result.instances_checked, "");
  return result;
}

} // namespace lumora::processing::catalog
