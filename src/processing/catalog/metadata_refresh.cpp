/*
 * Finds assets whose files changed since their metadata was last read and brings their rows up to
 * date. A first pass compares file times and builds a job list without writing anything; a second
 * runs the jobs through ExifTool in batches, rehashes changed primary files on several threads and
 * applies each record to its asset. File times are taken before the read and stored after it, so a
 * change made in between shows up on the next run. The drives are checked again between reading
 * and writing, and the catalog task claim is held throughout.
 */
#include "processing/catalog/metadata_refresh.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "db/catalog.hpp"
#include "db/catalog_edits.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/read.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/catalog/asset_files.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/ingest.hpp"
#include "processing/catalog/task_state.hpp"
#include "processing/catalog/volume_identity.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;
using std::int64_t;
using std::optional;
using std::string;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";
constexpr std::string_view kPhase = "metadata-refresh";

struct InstanceRow {
  string role;
  int64_t volume_id = 0;
  string rel_path;
  int64_t id = 0;
};

// An asset with its instances, reachable or not. The stored times are either one per copy or, in
// older rows, a single time of the metadata source.
struct AssetRows {
  int64_t id = 0;
  db::FileTimes meta_mtime;
  std::vector<InstanceRow> instances;
};

// One asset to read again: metadata comes from source, while the content hash comes from primary.
// The job is unchanged only when the read was forced, and then neither hash nor times are
// rewritten.
struct RefreshJob {
  string source;
  string primary;
  int64_t asset_id = 0;
  std::map<int64_t, db::CopyTime> copies; // the reachable copies' times before the read
  bool changed = false;
  bool sidecar = false;
  std::set<int64_t> drives; // of the reachable files the job was made from
};

// Here NULL for an empty list clears the column, because the update below assigns values without
// COALESCE: keywords removed from the file also leave the catalog.
optional<string> list_json(const std::vector<string>& list) {
  if (list.empty()) return std::nullopt;
  return json(list).dump();
}

// The join leaves out assets without instances, so they are missing from the total too.
std::vector<AssetRows> read_assets(db::DbPool& pool) {
  struct Row {
    int64_t id;
    db::FileTimes meta_mtime;
    InstanceRow instance;
  };
  std::vector<Row> rows = ends_run([&] {
    auto w = pool.writer();
    return db::query_list(
        w.conn(),
        "SELECT a.id, a.meta_mtime, i.role, i.volume_id, i.rel_path, i.id FROM "
        "cat_assets a JOIN cat_file_instances i ON i.asset_id = a.id ORDER BY a.id",
        {}, [](const db::Row& r) {
          return Row{r.get<int64_t>(0),
                     db::file_times_of(r, 1),
                     {r.get<string>(2), r.get<int64_t>(3), r.get<string>(4), r.get<int64_t>(5)}};
        });
  });
  std::vector<AssetRows> assets;
  for (Row& r : rows) {
    // Relies on the ORDER BY: rows of one asset are adjacent, so comparing with the last asset is
    // enough to group them.
    if (assets.empty() || assets.back().id != r.id) assets.push_back({r.id, r.meta_mtime, {}});
    assets.back().instances.push_back(std::move(r.instance));
  }
  return assets;
}

// The primary files' hashes of the changed, non-sidecar jobs of one batch; an
// unreadable file has none and keeps its stored hash.
std::vector<optional<string>> batch_hashes(const std::vector<RefreshJob>& jobs, std::size_t first,
                                           std::size_t count) {
  // Each slot is written only by the thread that drew its index, so the results need no lock.
  std::vector<optional<string>> out(count);
  std::atomic<std::size_t> next{0};
  const unsigned workers = catalog_worker_count(std::thread::hardware_concurrency());
  {
    // The threads join when this block ends, so the hashes are complete before they are returned.
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < workers && t < count; ++t)
      threads.emplace_back([&] {
        // Linux allows 15 characters for a thread name and refuses longer ones; this one has 14.
        pthread_setname_np(pthread_self(), "catalog-rehash");
        for (std::size_t k; (k = next.fetch_add(1)) < count;) {
          const RefreshJob& job = jobs[first + k];
          if (!job.changed || job.sidecar) continue;
          try {
            out[k] = file_sha256_hex(fs::path(job.primary));
          } catch (const std::exception&) {
          }
        }
      });
  }
  return out;
}

// Runs three steps, each with its own error handling: metadata, content hash, copy times. Exactly
// one of refreshed, unchanged and errors goes up, decided by the first step.
void apply_record(db::DbPool& pool, const RefreshJob& job, const exif::CatalogFields& f,
                  const optional<string>& hash, MetadataRefreshResult& r) {
  try {
    auto w = pool.writer();
    // IS NOT treats NULL as an ordinary value, so two NULLs count as equal. A row that already
    // matches is not touched and keeps its updated_at. The id is ?13 and personality ?14, so the
    // argument order matters.
    db::execute(w.conn(),
                "UPDATE cat_assets SET people = ?1, keywords = ?2, caption = ?3, headline = ?4, "
                "title = ?5, city = ?6, state = ?7, location = ?8, creator = ?9, event = ?10, "
                "category = ?11, supp_categories = ?12, personality = ?14, updated_at = "
                "CURRENT_TIMESTAMP WHERE id = ?13 AND (people IS NOT ?1 OR keywords IS NOT ?2 OR "
                "caption IS NOT ?3 OR headline IS NOT ?4 OR title IS NOT ?5 OR city IS NOT ?6 OR "
                "state IS NOT ?7 OR location IS NOT ?8 OR creator IS NOT ?9 OR event IS NOT ?10 OR "
                "category IS NOT ?11 OR supp_categories IS NOT ?12 OR personality IS NOT ?14)",
                {list_json(f.people), list_json(f.keywords), f.caption, f.headline, f.title, f.city,
                 f.state, f.location, f.creator, f.event, f.category, list_json(f.supp_categories),
                 job.asset_id, list_json(f.personality)});
    if (w.conn().changes() == 1)
      ++r.refreshed;
    else
      ++r.unchanged;
  } catch (const db::Error&) {
    ++r.errors;
  }
  if (!job.changed) return; // a forced re-read of an unchanged file
  if (hash) {
    try {
      auto w = pool.writer();
      // The writer is held from the lookup to the update, so no other writer can give the hash to
      // another asset in between.
      const auto holder = db::cat_asset_by_hash(w.conn(), *hash);
      if (!holder || holder->id == job.asset_id)
        db::execute(w.conn(),
                    "UPDATE cat_assets SET content_hash = ?1, updated_at = CURRENT_TIMESTAMP "
                    "WHERE id = ?2",
                    {*hash, job.asset_id});
    } catch (const db::Error&) {
      // Another asset's hash, or a failed lookup: the old hash stays.
    }
  }
  try {
    auto w = pool.writer();
    db::cat_asset_copy_times_set(w.conn(), job.asset_id, job.copies);
  } catch (const db::Error&) {
  }
}

// The check pass only sorts assets into skipped ones and jobs; rows change only in the batch loop.
MetadataRefreshResult refresh(AppState& app, bool force, const MetadataRefreshOptions& options) {
  const optional<fs::path> tool = exif::exiftool_path();
  if (!tool) throw CommandError(fmt::format("ExifTool unavailable: {}", exif::kExifToolMissing));
  if (!app.db) throw std::logic_error("metadata refresh before the database was opened");
  db::DbPool& pool = *app.db;
  const std::vector<db::CatalogVolume> volumes = ends_run([&] {
    auto w = pool.writer();
    return catalog_volumes_list(w.conn());
  });
  const OnlineDrives drives = online_drives(volumes);
  const std::vector<AssetRows> assets = read_assets(pool);

  MetadataRefreshResult r;
  r.total = assets.size();
  std::vector<RefreshJob> jobs;
  std::vector<AssetFile> files;
  for (std::size_t n = 0; n < assets.size(); ++n) {
    // Asks for a cancel and reports progress at assets 0, 500, 1000 and so on, not for every one.
    if (n % kRefreshCheckEvery == 0) {
      if (catalog_cancel_requested()) {
        emit_catalog_ingest_progress(app, "done", r.total, r.total);
        r.cancelled = true;
        return r;
      }
      emit_catalog_ingest_progress(app, "check", n, r.total);
    }
    const AssetRows& a = assets[n];
    files.clear();
    std::set<int64_t> on;
    for (const InstanceRow& i : a.instances)
      if (auto p = reachable_path(drives, i.volume_id, i.rel_path)) {
        files.push_back({std::move(*p), i.role, i.id});
        on.insert(i.volume_id);
      }
    if (files.empty()) {
      ++r.skipped_offline;
      continue;
    }
    MetadataSource source = asset_metadata_source(files);
    // A source that disappeared since the reachability check counts as offline, not as an error.
    const optional<int64_t> mtime = file_mtime_ns(fs::path(source.path));
    if (!mtime) {
      ++r.skipped_offline;
      continue;
    }
    std::map<int64_t, db::CopyTime> copies;
    for (const AssetFile& f : files)
      if (auto t = copy_time_now(f.path)) copies[f.instance_id] = *t;
    // Times stored before copies had their own: the metadata source's alone.
    bool changed = a.meta_mtime.empty();
    // With only the old single time stored, this comparison alone decides, since the loop below
    // then skips its test for every copy.
    if (a.meta_mtime.copies.empty() && a.meta_mtime.source)
      changed = !db::stored_time_matches(*a.meta_mtime.source, *mtime);
    // A copy without a stored time or with a different one marks the asset as changed. Copies on
    // drives that are off are not compared: with times stored for copies 4 and 9 and only 4
    // reachable, a matching 4 leaves the asset current.
    for (const auto& [copy, time] : copies) {
      const auto seen = a.meta_mtime.copies.find(copy);
      if (!a.meta_mtime.copies.empty() &&
          (seen == a.meta_mtime.copies.end() || seen->second.metadata != time.metadata))
        changed = true;
    }
    if (!changed && !force) {
      ++r.skipped_current;
      continue;
    }
    jobs.push_back({std::move(source.path), std::move(source.primary), a.id, std::move(copies),
                    changed, source.sidecar, std::move(on)});
  }
  if (options.before_read) options.before_read(jobs.size());

  emit_catalog_ingest_progress(app, kPhase, 0, jobs.size());
  // 900 jobs make batches of 400, 400 and 100. A cancel takes effect between batches, and those
  // already applied stay.
  for (std::size_t s = 0; s < jobs.size(); s += kRefreshBatch) {
    if (catalog_cancel_requested()) {
      r.cancelled = true;
      break;
    }
    emit_catalog_ingest_progress(app, kPhase, s, jobs.size());
    const std::size_t n = std::min(kRefreshBatch, jobs.size() - s);
    std::vector<string> sources;
    for (std::size_t k = 0; k < n; ++k)
      sources.push_back(jobs[s + k].source);
    std::vector<exif::CatalogFields> records;
    try {
      records = exif::exif_read_catalog_fields(*tool, sources);
    } catch (const std::exception& e) {
      // The whole batch counts as errors, its rows stay as they were, and the next batch is still
      // tried.
      log::warn(kLogTarget, "metadata refresh batch at {} failed: {}", s, e.what());
      r.errors += n;
      continue;
    }
    const std::vector<optional<string>> hashes = batch_hashes(jobs, s, n);
    // Asked again after the read: a card swapped in meanwhile lends its files' values to no asset.
    std::set<int64_t> asked;
    for (std::size_t k = 0; k < n; ++k)
      asked.insert(jobs[s + k].drives.begin(), jobs[s + k].drives.end());
    // Only the drives this batch's jobs used are asked about.
    const OnlineDrives still = drives_still_online(drives, volumes, asked);
    // The reader pairs each record with the file it names, so a file it
    // skipped leaves its own asset alone instead of shifting records.
    for (std::size_t k = 0; k < n && k < records.size(); ++k) {
      const RefreshJob& job = jobs[s + k];
      // Every drive the job drew on must still be there: the source, the primary and the copy
      // times may come from different ones.
      if (!std::all_of(job.drives.begin(), job.drives.end(),
                       [&](int64_t d) { return still.contains(d); })) {
        ++r.skipped_offline;
        continue;
      }
      if (!records[k].reported || records[k].error) {
        ++r.errors;
        continue;
      }
      apply_record(pool, job, records[k], hashes[k], r);
    }
  }
  emit_catalog_ingest_progress(app, kPhase, jobs.size(), jobs.size());
  return r;
}

} // namespace

json to_json(const MetadataRefreshResult& r) {
  json j = json::object();
  j["total"] = r.total;
  j["refreshed"] = r.refreshed;
  j["unchanged"] = r.unchanged;
  j["skipped_current"] = r.skipped_current;
  j["skipped_offline"] = r.skipped_offline;
  j["errors"] = r.errors;
  j["cancelled"] = r.cancelled;
  return j;
}

MetadataRefreshResult catalog_refresh_metadata(AppState& app, bool force,
                                               const MetadataRefreshOptions& options) {
  CatalogTaskClaim claim;
  if (!claim.taken()) throw CommandError(string(kCatalogBusyText));
  // Cleared only after the claim succeeds; otherwise a refused call would wipe out a cancel meant
  // for the running task.
  catalog_cancel.store(false, std::memory_order_release);
  return blocking_step("metadata refresh task join", [&] { return refresh(app, force, options); });
}

} // namespace lumora::processing::catalog
