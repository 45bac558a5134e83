/*
 * Estimates the disk space a folder's previews and thumbnails would need by rendering a few of
 * them and scaling up the averages. The folder is walked into a map keyed by folder and stem, each
 * key becomes one group, and evenly stepped positions pick the groups to render. Worker threads
 * draw positions from a shared atomic counter, write into one scratch folder and add the sizes to
 * atomic sums. Those sums are read, and the scratch folder removed, only after the workers have
 * been joined.
 */
#include "processing/catalog/estimate.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/exiftool_program.hpp"
#include "logging/log.hpp"
#include "platform/temp_files.hpp"
#include "processing/catalog/derivatives.hpp"
#include "processing/catalog/ingest.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;
using std::string;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";
constexpr std::uint64_t kMaxLoggedUnreadable = 20;

// Guards g_sample_hook, which the setter may replace while workers are reading it.
std::mutex g_hook_lock;
std::function<void(const fs::path&)> g_sample_hook;

// Copies the hook under the lock and calls it after release, so a slow hook does not hold up the
// other workers and a hook may itself call the setter without a deadlock.
void sample_written(const fs::path& scratch) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(g_hook_lock);
    hook = g_sample_hook;
  }
  if (hook) hook(scratch);
}

bool is_raw(const fs::path& p) {
  return db::photo_file_class(path_text(p)) == db::PhotoFileClass::Raw;
}

// Cuts at the last dot only: "IMG_1.CR3" and "img_1.jpg" both give "img_1" and so share a group,
// while "a.b.jpg" gives "a.b". A name whose only dot comes first is kept whole, as its stem would
// be empty.
string stem_key(const string& name) {
  const auto dot = name.rfind('.');
  return ascii_lower(dot == string::npos || dot == 0 ? name : name.substr(0, dot));
}

struct Walk {
  // The ordered map makes groups come out by folder, then stem, whatever order the file system
  // lists entries in, so an unchanged folder yields the same sample positions.
  std::map<std::pair<string, string>, std::vector<fs::path>> keys;
  std::uint64_t files_seen = 0;
  std::uint64_t unreadable = 0;
};

void unreadable(Walk& w, const fs::path& p, const std::error_code& ec) {
  // The count goes on past the logging limit; only the messages stop.
  if (++w.unreadable <= kMaxLoggedUnreadable)
    log::warn(kLogTarget, "catalog walk could not read an entry: {}: {}", path_text(p),
              ec.message());
}

void walk(const fs::path& folder, Walk& w) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return unreadable(w, folder, ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // Does not follow links: a linked folder is neither a directory nor a regular file here, so it
    // is passed over and a link back to a parent cannot cause endless recursion.
    const fs::file_status st = it->symlink_status(sec);
    if (sec) {
      unreadable(w, it->path(), sec);
      continue;
    }
    if (fs::is_directory(st)) {
      if (!is_drive_system_folder(path_text(it->path().filename()))) walk(it->path(), w);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    const string name = path_text(it->path().filename());
    if (name.starts_with('.') || db::photo_file_class(name) == db::PhotoFileClass::Other) continue;
    ++w.files_seen;
    w.keys[{path_text(it->path().parent_path()), stem_key(name)}].push_back(it->path());
  }
  // A failed increment turns the iterator into the end value, which ends the loop as if the folder
  // were complete. This check is what reports it; entries gathered before the failure stay in the
  // walk.
  if (ec) unreadable(w, folder, ec);
}

// A folder of this run's own (mode 0700) in the private temporary folder, so
// overlapping estimates never share sample names or delete each other's.
class Scratch {
public:
  Scratch() {
    string pattern = path_text(platform::private_temp_dir() / "estimate-XXXXXX");
    // mkdtemp writes the chosen name back into pattern, which therefore has to be a mutable
    // string.
    if (!::mkdtemp(pattern.data())) throw CommandError(std::strerror(errno));
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

EstimateResult estimate(db::DbPool& pool, const string& root_text) {
  struct stat st {};
  if (root_text.empty() || ::stat(root_text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw CommandError(fmt::format("not a folder: {}", lossy_utf8(root_text)));
  const PreviewSettings settings = catalog_preview_settings(pool);
  EstimateResult r;
  r.preview_dim = settings.dim;
  r.preview_quality = settings.quality;
  const std::vector<EstimateGroup> groups = estimate_groups(fs::path(root_text), r.files_seen);
  r.groups = groups.size();
  if (groups.empty())
    throw CommandError(fmt::format("no supported photos found in {}", lossy_utf8(root_text)));
  const std::vector<std::size_t> samples = estimate_sample_positions(groups.size());
  const std::optional<fs::path> exiftool = exif::exiftool_path();

  // Held by pointer so that it can be made inside the try block yet outlive it, and be deleted
  // early by reset. On an exception the destructor still removes the folder.
  std::unique_ptr<Scratch> scratch;
  try {
    scratch = std::make_unique<Scratch>();
  } catch (const CommandError&) {
    throw;
  } catch (const std::system_error& e) {
    throw CommandError(e.code().message());
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> preview_sum{0}, thumb_sum{0}, sampled{0};
  auto work = [&] {
    pthread_setname_np(pthread_self(), "catalog-estim");
    for (;;) {
      // Each index goes to exactly one worker, and n is also part of the file names, so two
      // workers never write the same sample file.
      const std::size_t n = next.fetch_add(1);
      if (n >= samples.size()) return;
      const fs::path& source = groups[samples[n]].preview_source;
      const fs::path preview = scratch->path() / fmt::format("{}-p.jpg", n);
      const fs::path thumb = scratch->path() / fmt::format("{}-t.jpg", n);
      try {
        render_catalog_derivatives(source, is_raw(source) ? exiftool : std::nullopt,
                                   DerivativeRequest{preview, settings.dim, settings.quality},
                                   DerivativeRequest{thumb, kThumbDim, kThumbQuality},
                                   std::nullopt);
        sample_written(scratch->path());
        const std::uint64_t p = size_or_zero(preview);
        // A sample without a preview, or with an empty one, is left out of both sums and the
        // count, so it cannot pull the averages down.
        if (p > 0) {
          preview_sum.fetch_add(p);
          thumb_sum.fetch_add(size_or_zero(thumb));
          sampled.fetch_add(1);
        }
      } catch (const std::exception& e) {
        log::info(kLogTarget, "estimate sample {}: {}", path_text(source), e.what());
      }
      std::error_code ignored;
      // Deleting each pair at once, after failures too, keeps the scratch folder from growing with
      // the number of samples.
      fs::remove(preview, ignored);
      fs::remove(thumb, ignored);
    }
  };
  {
    const unsigned count = catalog_worker_count(std::thread::hardware_concurrency());
    // The jthread destructors join at the end of this block, so the sums are final and nobody
    // writes to the scratch folder when the code below runs.
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < count; ++i)
      workers.emplace_back(work);
  }
  scratch.reset();
  r.sampled = sampled.load();
  if (r.sampled == 0)
    throw CommandError(
        fmt::format("could not generate sample previews from {}", lossy_utf8(root_text)));
  r.avg_preview_bytes = preview_sum.load() / r.sampled;
  r.avg_thumb_bytes = thumb_sum.load() / r.sampled;
  // Scales by all groups, not just the sampled ones: 100 groups averaging 400000 and 20000 bytes
  // give 100 * 420000 = 42000000. The averages are whole-number divisions, rounded down.
  r.est_total_bytes = r.groups * (r.avg_preview_bytes + r.avg_thumb_bytes);
  return r;
}

} // namespace

json to_json(const EstimateResult& r) {
  json j = json::object();
  j["files_seen"] = r.files_seen;
  j["groups"] = r.groups;
  j["sampled"] = r.sampled;
  j["avg_preview_bytes"] = r.avg_preview_bytes;
  j["avg_thumb_bytes"] = r.avg_thumb_bytes;
  j["est_total_bytes"] = r.est_total_bytes;
  j["preview_dim"] = r.preview_dim;
  j["preview_quality"] = r.preview_quality;
  return j;
}

std::vector<std::size_t> estimate_sample_positions(std::size_t groups) {
  // With 100 groups the step is 100 / 24 = 4, giving 0, 4, ... 92; the size cap stops the 25th
  // position, 96. With 10 groups the step is raised from 0 to 1, without which the loop would not
  // advance, and all 10 are taken.
  const std::size_t step = std::max<std::size_t>(1, groups / kEstimateSamples);
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at < groups && out.size() < kEstimateSamples; at += step)
    out.push_back(at);
  return out;
}

std::vector<EstimateGroup> estimate_groups(const fs::path& root, std::uint64_t& files_seen) {
  Walk w;
  walk(root, w);
  files_seen = w.files_seen;
  std::vector<EstimateGroup> out;
  out.reserve(w.keys.size());
  for (auto& [key, paths] : w.keys) {
    std::sort(paths.begin(), paths.end());
    EstimateGroup g;
    // A key exists only once a path was pushed under it, so front() is always valid. It is copied
    // before the paths are moved into the group.
    g.preview_source = paths.front();
    for (const fs::path& p : paths)
      if (!is_raw(p)) {
        g.preview_source = p;
        break;
      }
    g.paths = std::move(paths);
    out.push_back(std::move(g));
  }
  return out;
}

EstimateResult catalog_estimate_previews(db::DbPool& pool, const string& root) {
  return blocking_step(kEstimateJoinPrefix, [&] { return estimate(pool, root); });
}

// An empty function turns the hook off. A worker that already copied the old hook may still call
// it after this returns.
void set_estimate_sample_hook(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(g_hook_lock);
  g_sample_hook = std::move(hook);
}

} // namespace lumora::processing::catalog
