/*
 * Renders the previews of catalogued assets again at the current size and quality, and counts the
 * stored ones that already match. A run claims the catalog task, then regenerate reads settings,
 * drives and jobs into one RegenerateShared before the worker threads start. The workers draw job
 * indexes from an atomic counter; process_job skips, renders or counts an error, and
 * record_preview updates the row once the file is written. The result is put together after the
 * workers have been joined.
 */
#include "processing/catalog/regenerate.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/catalog.hpp"
#include "db/photo_files.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "imaging/preview.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/catalog/derivatives.hpp"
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
constexpr std::string_view kPhase = "regenerate";
constexpr std::uint64_t kProgressEvery = 25;
constexpr std::uint64_t kLoggedRenderErrors = 25;

struct AssetPreviewJob {
  int64_t asset_id = 0;
  string content_hash;
  // Size and quality recorded with the stored preview, in that order; none when there is no
  // preview row or either value is null.
  optional<std::pair<int64_t, int64_t>> generated;
  std::vector<JobInstance> instances;
};

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<AssetPreviewJob> read_jobs(db::DbPool& pool) {
  struct Row {
    int64_t id;
    string hash;
    JobInstance instance;
    optional<int64_t> dim, quality;
  };
  // One row per asset and instance; the LEFT JOIN keeps assets that have no preview yet. An asset
  // without an instance yields no row and is not part of the total.
  std::vector<Row> rows = ends_run([&] {
    return pool.with_reader([](db::Connection& c) {
      return db::query_list(
          c,
          "SELECT a.id, a.content_hash, i.role, i.volume_id, i.rel_path, d.gen_dim, d.gen_quality "
          "FROM cat_assets a JOIN cat_file_instances i ON i.asset_id = a.id LEFT JOIN "
          "cat_derivatives d ON d.asset_id = a.id AND d.kind = 'preview' ORDER BY a.id",
          {}, [](const db::Row& r) {
            return Row{r.get<int64_t>(0),
                       r.get<string>(1),
                       {r.get<string>(2), r.get<int64_t>(3), r.get<string>(4)},
                       r.get<optional<int64_t>>(5),
                       r.get<optional<int64_t>>(6)};
          });
    });
  });
  std::vector<AssetPreviewJob> jobs;
  for (Row& r : rows) {
    // Compares with the last job only, which is why the query must sort by asset id. Rows for
    // assets 7, 7 and 9 become two jobs, the first with two instances.
    if (jobs.empty() || jobs.back().asset_id != r.id) {
      AssetPreviewJob job;
      job.asset_id = r.id;
      job.content_hash = std::move(r.hash);
      if (r.dim && r.quality) job.generated = std::pair{*r.dim, *r.quality};
      jobs.push_back(std::move(job));
    }
    jobs.back().instances.push_back(std::move(r.instance));
  }
  return jobs;
}

// The plain fields are filled before the threads start and only read afterwards, so they need no
// lock. What changes while workers run is atomic.
struct RegenerateShared {
  AppState* app = nullptr;
  std::vector<AssetPreviewJob> jobs;
  DriveMap drives;
  PreviewSettings settings;
  bool force = false;
  optional<fs::path> exiftool;

  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> started{0};
  std::atomic<std::uint64_t> regenerated{0};
  std::atomic<std::uint64_t> skipped_offline{0};
  std::atomic<std::uint64_t> skipped_current{0};
  std::atomic<std::uint64_t> errors{0};
};

std::mutex g_render_hook_lock;
std::function<void(int64_t)> g_render_hook;

void before_render(int64_t asset) {
  std::function<void(int64_t)> hook;
  {
    std::lock_guard hold(g_render_hook_lock);
    // Copied under the lock and called outside it: a hook may replace itself without a deadlock, a
    // slow one does not hold up other workers, and the copy stays valid if the global changes
    // meanwhile.
    hook = g_render_hook;
  }
  if (hook) hook(asset);
}

void record_preview(RegenerateShared& s, const AssetPreviewJob& job, const fs::path& target) {
  std::error_code ec;
  const auto size = fs::file_size(target, ec);
  // An unreadable size is recorded as 0 and does not fail the job.
  const int64_t bytes = ec ? 0 : static_cast<int64_t>(size);
  const string text = target.native();
  if (!is_valid_utf8(text)) {
    log::warn(kLogTarget, "regenerate {}: the preview path is not UTF-8; its row is unchanged",
              lossy_utf8(text));
    return;
  }
  try {
    auto w = s.app->db->writer();
    // The immediate transaction takes the write lock before the existence test, so the asset
    // cannot be removed between the test and the writes.
    const bool asset_kept = db::immediate_transaction(w.conn(), [&] {
      // A removal can take the asset while its preview renders.
      if (db::query_scalar<int64_t>(w.conn(),
                                    "SELECT EXISTS (SELECT 1 FROM cat_assets WHERE id = ?1)",
                                    {job.asset_id}) == 0)
        return false;
      db::cat_derivative_upsert(w.conn(), job.asset_id, "preview", text, bytes, s.settings.dim,
                                s.settings.quality);
      db::execute(w.conn(), "UPDATE cat_assets SET updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                  {job.asset_id});
      return true;
    });
    // Nothing would name the file again, unless the same photo was catalogued
    // anew meanwhile: the store names previews by content.
    if (!asset_kept &&
        db::query_scalar<int64_t>(
            w.conn(), "SELECT EXISTS (SELECT 1 FROM cat_derivatives WHERE file_path = ?1)",
            {text}) == 0) {
      // The writer is still held, so no other holder can add a row naming this file between the
      // query and the delete. remove returns false without an error when the file is already gone;
      // only a real failure is logged.
      std::error_code gone;
      if (!fs::remove(target, gone) && gone)
        log::warn(kLogTarget, "regenerate: could not delete {}: {}", lossy_utf8(text),
                  gone.message());
    }
  } catch (const std::exception& e) {
    // The file is in place; its row keeps the old values until the next run.
    log::warn(kLogTarget, "regenerate: recording the preview of asset {}: {}", job.asset_id,
              e.what());
  }
}

void process_job(RegenerateShared& s, const AssetPreviewJob& job) {
  db::DbPool& pool = *s.app->db;
  const string name = preview_file_name(job.content_hash);
  // Skipping takes all three: no force, the recorded pair equal to the settings, and the file in
  // place. A preview recorded as 2048 at 85 is rendered again when the settings say 2048 at 90,
  // and so is a matching one whose file was deleted.
  if (!s.force && job.generated &&
      *job.generated == std::pair<int64_t, int64_t>{s.settings.dim, s.settings.quality}) {
    try {
      if (regular_file_at(derivative_shard_dir(pool, job.content_hash) / name)) {
        s.skipped_current.fetch_add(1);
        return;
      }
    } catch (const std::exception&) {
      // Rendered again below, where the folder's failure is counted.
    }
  }
  // The first role with a reachable file wins and later roles are not tried, so a raw is used only
  // when neither a jpeg nor an original can be read.
  optional<fs::path> source;
  for (std::string_view role : {"jpeg", "original", "raw"})
    if (!source) source = pick_source_instance(job.instances, role, s.drives);
  // Also reached when the drive is online but the file is not there.
  if (!source) {
    s.skipped_offline.fetch_add(1);
    return;
  }
  // Judged by the chosen file's path, not by its role; for other classes the renderer gets no
  // ExifTool path.
  const bool raw = db::photo_file_class(path_text(*source)) == db::PhotoFileClass::Raw;
  const optional<fs::path> tool = raw ? s.exiftool : std::nullopt;
  fs::path folder;
  try {
    folder = derivative_shard_dir(pool, job.content_hash);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "regenerate dir: {}", error_chain_text(e));
    s.errors.fetch_add(1);
    return;
  }
  const fs::path target = folder / name;
  // Placed after the skips, so the hook runs only for assets about to be rendered.
  before_render(job.asset_id);
  try {
    imaging::render_preview_file(*source, target, tool, s.settings.dim, s.settings.quality);
  } catch (const std::exception& e) {
    // fetch_add returns the count before this error, so 0 to 24 are logged and later ones only
    // counted. Folder failures raise the same counter and use up part of the allowance.
    if (s.errors.fetch_add(1) < kLoggedRenderErrors)
      log::warn(kLogTarget, "regenerate {}: {}", path_text(*source), e.what());
    return;
  }
  // Recorded only after a successful render; a failed one leaves the row with its old values.
  record_preview(s, job, target);
  s.regenerated.fetch_add(1);
}

void worker(RegenerateShared& s) {
  pthread_setname_np(pthread_self(), "catalog-regen");
  if (catalog_cancel_requested()) return;
  const std::uint64_t total = s.jobs.size();
  for (;;) {
    const std::size_t index = s.next.fetch_add(1);
    if (index >= s.jobs.size()) return;
    // Counts jobs taken, not finished. With 60 jobs the events come at 25 and 50, and regenerate
    // sends the closing one at 60.
    const std::uint64_t started = s.started.fetch_add(1) + 1;
    if (started % kProgressEvery == 0) emit_catalog_ingest_progress(*s.app, kPhase, started, total);
    // Keeps an exception from leaving the thread, which would end the process; the other jobs go
    // on.
    try {
      process_job(s, s.jobs[index]);
    } catch (const std::exception& e) {
      s.errors.fetch_add(1);
      log::warn(kLogTarget, "regenerate asset {}: {}", s.jobs[index].asset_id, e.what());
    }
    // Looked at between jobs only: a render under way is finished and recorded, so each worker may
    // complete one more job after a cancel.
    if (catalog_cancel_requested()) return;
  }
}

RegenerateResult regenerate(AppState& app, bool force) {
  if (!app.db) throw std::logic_error("regeneration before the database was opened");
  RegenerateShared s;
  s.app = &app;
  s.force = force;
  // Read once, so all previews of a run share the same size and quality even if the settings
  // change meanwhile.
  s.settings = catalog_preview_settings(*app.db);
  s.exiftool = exif::exiftool_path();
  ends_run([&] {
    const auto volumes =
        app.db->with_reader([](db::Connection& c) { return catalog_volumes_list(c); });
    // The online state is also fixed here. A drive pulled during the run shows up as files that
    // pick_source_instance no longer finds.
    for (const db::CatalogVolume& v : volumes)
      s.drives[v.id] = DriveEntry{v.mount_path.value_or(string()), v.is_online};
  });
  s.jobs = read_jobs(*app.db);

  const unsigned count = catalog_worker_count(std::thread::hardware_concurrency());
  {
    // Leaving this block joins the workers; the counters below are final only after that.
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < count; ++i)
      workers.emplace_back([&s] { worker(s); });
  }
  RegenerateResult r;
  // Includes jobs never begun after a cancel, so the four counters can add up to less.
  r.total = s.jobs.size();
  r.regenerated = s.regenerated.load();
  r.skipped_offline = s.skipped_offline.load();
  r.skipped_current = s.skipped_current.load();
  r.errors = s.errors.load();
  r.cancelled = catalog_cancel_requested();
  r.preview_dim = s.settings.dim;
  r.preview_quality = s.settings.quality;
  emit_catalog_ingest_progress(app, kPhase, r.total, r.total);
  return r;
}

} // namespace

optional<fs::path> pick_source_instance(const std::vector<JobInstance>& instances,
                                        std::string_view role, const DriveMap& drives) {
  for (const JobInstance& i : instances) {
    if (i.role != role) continue;
    const auto drive = drives.find(i.volume_id);
    if (drive == drives.end() || !drive->second.online) continue;
    string mount = drive->second.mount_path;
    // All slashes go, even for the root: "/" becomes empty and the path "/" plus rel_path.
    // "/mnt/a/" with "x.jpg" gives "/mnt/a/x.jpg".
    while (mount.ends_with('/'))
      mount.pop_back();
    const fs::path path(mount + "/" + i.rel_path);
    if (regular_file_at(path)) return path;
  }
  return std::nullopt;
}

json to_json(const PreviewStatsResult& r) {
  json j = json::object();
  j["total"] = r.total;
  j["matching"] = r.matching;
  j["preview_dim"] = r.preview_dim;
  j["preview_quality"] = r.preview_quality;
  return j;
}

json to_json(const RegenerateResult& r) {
  json j = json::object();
  j["total"] = r.total;
  j["regenerated"] = r.regenerated;
  j["skipped_offline"] = r.skipped_offline;
  j["skipped_current"] = r.skipped_current;
  j["errors"] = r.errors;
  j["cancelled"] = r.cancelled;
  j["preview_dim"] = r.preview_dim;
  j["preview_quality"] = r.preview_quality;
  return j;
}

void set_catalog_regenerate_hook(std::function<void(int64_t)> hook) {
  std::lock_guard hold(g_render_hook_lock);
  // An empty function switches the hook off. A worker that has already copied the old one may
  // still call it after this returns.
  g_render_hook = std::move(hook);
}

PreviewStatsResult catalog_preview_stats(db::DbPool& pool) {
  const PreviewSettings settings = catalog_preview_settings(pool);
  PreviewStatsResult r;
  r.preview_dim = settings.dim;
  r.preview_quality = settings.quality;
  ends_run([&] {
    pool.with_reader([&](db::Connection& c) {
      r.total = db::query_scalar<int64_t>(
          c, "SELECT COUNT(*) FROM cat_derivatives WHERE kind = 'preview'");
      // A null size or quality equals nothing in SQL, so such rows count in total only. The files
      // are not looked at: a matching row whose file is gone is counted here, yet a run would
      // render it.
      r.matching = db::query_scalar<int64_t>(c,
                                             "SELECT COUNT(*) FROM cat_derivatives WHERE kind = "
                                             "'preview' AND gen_dim = ?1 AND gen_quality = ?2",
                                             {int64_t(settings.dim), int64_t(settings.quality)});
    });
  });
  return r;
}

RegenerateResult catalog_regenerate_previews(AppState& app, bool force) {
  // Lives in this outer function so that the claim is held until blocking_step has returned or
  // thrown. The cancel flag is reset only after the claim succeeds, so a refused call leaves the
  // running task's flag alone.
  CatalogTaskClaim claim;
  if (!claim.taken()) throw CommandError(string(kCatalogBusyText));
  catalog_cancel.store(false, std::memory_order_release);
  return blocking_step(kRegenerateJoinPrefix, [&] { return regenerate(app, force); });
}

} // namespace lumora::processing::catalog
