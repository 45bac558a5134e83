// The catalog's metadata refresh over 100,000 assets on a connected drive: the
// check phase with nothing changed (a stat per file, no ExifTool), then the
// re-read of 5,000 changed small JPEGs in files per second, against one
// "exiftool -j" process per 400 files over the same files in the same run.
// The unchanged assets are hard links of one photo per folder, so the catalog is quick
// to build; the changed ones are copies of their own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/catalog.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/read.hpp"
#include "imaging/decode.hpp"
#include "imaging/jpeg_output.hpp"
#include "lib/app_state.hpp"
#include "platform/child_process.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/metadata_refresh.hpp"
#include "processing/catalog/volume_identity.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace cat = lumora::processing::catalog;
using Clock = std::chrono::steady_clock;

// Indices below kChanged go to the changed folder. The other 95,000 fall into runs of kPerFolder,
// folders f005 to f099.
constexpr std::size_t kAssets = 100'000;
constexpr std::size_t kChanged = 5'000;
constexpr std::size_t kPerFolder = 1'000;
// 5,000 changed files make 13 tool processes: twelve of 400 files and a last one of 200.
constexpr std::size_t kToolBatch = 400;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// When the metadata phase began, from the progress events.
class PhaseClock final : public lumora::EventSink {
public:
  // Keeps the time of the first matching event after a reset and lets later ones pass, since a
  // phase may report progress many times. An event without a phase reads as an empty string and is
  // ignored. The lock lets events arrive on another thread than the one that reads the time.
  void emit(std::string_view, const lumora::json& payload) override {
    if (payload.value("phase", "") != "metadata-refresh") return;
    std::lock_guard lock(mutex_);
    if (!seen_) metadata_start_ = Clock::now();
    seen_ = true;
  }
  // Clears the flag but leaves the old time in place, so metadata_start() speaks for the current
  // run once that run has emitted its first metadata event.
  void reset() {
    std::lock_guard lock(mutex_);
    seen_ = false;
  }
  Clock::time_point metadata_start() {
    std::lock_guard lock(mutex_);
    return metadata_start_;
  }

private:
  std::mutex mutex_;
  bool seen_ = false;
  Clock::time_point metadata_start_;
};

// Encodes a generated 48 by 32 picture, then has ExifTool write a title, a city and a keyword into
// it, so that every later copy carries tags for the refresh to read.
void write_small_jpeg(const fs::path& path, const fs::path& exiftool) {
  lumora::imaging::DecodedImage image;
  image.width = 48;
  image.height = 32;
  image.layout = lumora::imaging::PixelLayout::Rgb8;
  image.samples8.resize(48 * 32 * 3);
  // A repeating pattern that stays below 251, so the cast to a byte loses nothing: i = 36 gives
  // 252 % 251 = 1.
  for (std::size_t i = 0; i < image.samples8.size(); ++i)
    image.samples8[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const std::vector<std::uint8_t> bytes = lumora::imaging::encode_jpeg_with_icc(image, 85, {});
  lumora::testing::write_file(path, std::string(bytes.begin(), bytes.end()));
  // -overwrite_original keeps ExifTool from leaving a backup beside the photo, and "--" ends the
  // options, so the path can't be read as one.
  lumora::platform::run_child(exiftool, {"-overwrite_original", "-XMP-dc:Title=Bench",
                                         "-XMP-photoshop:City=Bern", "-IPTC:Keywords=one", "--",
                                         path.string()});
}

void BM_CatalogRefreshMetadata(benchmark::State& state) {
  const auto tool = lumora::exif::exiftool_path();
  // ExifTool is needed both to tag the original and for the comparison, so its absence ends the
  // benchmark before the long build.
  if (!tool) {
    state.SkipWithError("no exiftool");
    return;
  }
  lumora::testing::TempHome home;
  const fs::path photos = home / "photos";
  fs::create_directories(photos / "changed");
  const fs::path original = photos / "original.jpg";
  write_small_jpeg(original, *tool);

  // The drive is the real mount that holds the temporary folder.
  const std::string mount = cat::catalog_volume_root(photos);
  const cat::VolumeInfo volume = cat::catalog_volume_info(mount);
  // Strips the mount and the slash after it; p must lie below the mount. With "/mnt/d",
  // "/mnt/d/a.jpg" loses 7 characters and becomes "a.jpg". The root mount is itself the slash, so
  // there one character goes: "/tmp/a.jpg" becomes "tmp/a.jpg".
  auto rel_of = [&](const fs::path& p) {
    const std::string s = p.string();
    return mount == "/" ? s.substr(1) : s.substr(mount.size() + 1);
  };

  // Held here as well as by the app, because the timing below reads the phase start from it.
  auto sink = std::make_shared<PhaseClock>();
  lumora::AppState app{sink};
  app.db = lumora::db::DbPool::open(home / "lumora-local.db");

  const auto build_start = Clock::now();
  std::vector<std::string> changed_paths;
  fs::path folder_first;
  {
    auto w = app.db->writer();
    // All rows go in under one transaction, which saves a commit per asset. The enclosing block
    // gives the writer back before the refresh starts.
    lumora::db::immediate_transaction(w.conn(), [&] {
      const std::int64_t vid = lumora::db::cat_volume_upsert(w.conn(), volume.volume_uuid,
                                                             volume.label, mount, std::nullopt);
      for (std::size_t i = 0; i < kAssets; ++i) {
        fs::path p;
        if (i < kChanged) {
          p = photos / "changed" / fmt::format("{:05}.jpg", i);
          fs::copy_file(original, p);
          changed_paths.push_back(p.string());
        } else {
          p = photos / fmt::format("f{:03}", i / kPerFolder) / fmt::format("{:06}.jpg", i);
          // One copy per folder and links to it: a file takes at most 65,000 links.
          if (i % kPerFolder == 0 || i == kChanged) {
            // The i == kChanged test matters if kChanged is ever not a multiple of kPerFolder.
            // With 5,500, the first linked asset would sit in the middle of f005, with no earlier
            // file there to link to.
            fs::create_directories(p.parent_path());
            fs::copy_file(original, p);
            folder_first = p;
          } else {
            fs::create_hard_link(folder_first, p);
          }
        }
        // The files share their bytes, so real content hashes would be equal. Numbering them from
        // 1 as 64 hex digits gives each asset its own.
        const std::int64_t a =
            lumora::db::cat_asset_insert(w.conn(), fmt::format("{:064x}", i + 1), std::nullopt);
        lumora::db::cat_instance_upsert(w.conn(), a, vid, rel_of(p), p.filename().string(), 1,
                                        "jpeg");
        // Storing the file's present modification time marks the asset as up to date, which is
        // what makes the first refresh a pure check. The dereference needs a readable file, and p
        // was created just above.
        lumora::db::execute(w.conn(), "UPDATE cat_assets SET meta_mtime = ?1 WHERE id = ?2",
                            {*cat::file_mtime_secs(p), a});
      }
    });
  }
  const double build_s = seconds_since(build_start);

  double check_s = 0, changed_total_s = 0, metadata_s = 0, tool_s = 0;
  std::uint64_t skipped_current = 0, reread = 0, errors = 0;
  for (auto _ : state) {
    sink->reset();
    auto t = Clock::now();
    const cat::MetadataRefreshResult quiet = cat::catalog_refresh_metadata(app, false);
    check_s = seconds_since(t);
    skipped_current = quiet.skipped_current;

    {
      auto w = app.db->writer();
      // Makes the first 5,000 rows stale by clearing their stored time, and gives them a caption
      // that the files don't carry. It counts on ids running from 1 in insertion order, so that
      // these rows are the files in changed_paths.
      lumora::db::execute(w.conn(),
                          "UPDATE cat_assets SET meta_mtime = NULL, caption = 'old' "
                          "WHERE id <= ?1",
                          {static_cast<std::int64_t>(kChanged)});
    }
    // Without this reset, an event from the quiet pass could supply the start time for the changed
    // one.
    sink->reset();
    t = Clock::now();
    const cat::MetadataRefreshResult changed = cat::catalog_refresh_metadata(app, false);
    changed_total_s = seconds_since(t);
    // Runs from the first metadata event to the end of the refresh; the rest of changed_total_s
    // was spent before that event.
    metadata_s = std::chrono::duration<double>(Clock::now() - sink->metadata_start()).count();
    // A file whose values turned out the same was still read, so both results count as re-read.
    reread = changed.refreshed + changed.unchanged;
    errors = changed.errors;

    // The same files, one ExifTool process per 400 of them.
    t = Clock::now();
    for (std::size_t s = 0; s < changed_paths.size(); s += kToolBatch) {
      std::vector<std::string> args = {"-j", "-G1"};
      // Asks for the tags the catalog itself lists, so that the tool is timed on the same fields.
      for (const std::string& tag : lumora::exif::catalog_field_tags())
        args.push_back("-" + tag);
      args.push_back("--");
      for (std::size_t k = s; k < std::min(changed_paths.size(), s + kToolBatch); ++k)
        args.push_back(changed_paths[k]);
      lumora::platform::run_child(*tool, args);
    }
    tool_s = seconds_since(t);
  }
  state.counters["assets"] = kAssets;
  state.counters["changed"] = kChanged;
  state.counters["build_s"] = build_s;
  state.counters["check_s"] = check_s;
  state.counters["check_assets_s"] = kAssets / check_s;
  state.counters["skipped_current"] = static_cast<double>(skipped_current);
  state.counters["changed_total_s"] = changed_total_s;
  state.counters["metadata_s"] = metadata_s;
  // The rate divides the planned 5,000 files, not the number handled, so read it together with the
  // reread and errors counters. At 2.5 s it would show 2,000 files per second.
  state.counters["metadata_files_s"] = kChanged / metadata_s;
  state.counters["reread"] = static_cast<double>(reread);
  state.counters["errors"] = static_cast<double>(errors);
  state.counters["tool_s"] = tool_s;
  state.counters["tool_files_s"] = kChanged / tool_s;
}

// With one iteration, the values assigned in the loop describe a single run instead of the last of
// several.
BENCHMARK(BM_CatalogRefreshMetadata)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
