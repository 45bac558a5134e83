/*
 * Scores the focus of a folder's photos with a group of worker threads and answers the totals. The
 * command claims the single run slot, builds the photo list and starts the workers, which take
 * photos from a shared index until it runs out or the run is stopped. Each photo is decoded once
 * at reduced size, and those pixels serve the browse thumbnail, the frame score and, with an
 * engine loaded, the face score. Cancel, preview hold and ingest throttle arrive through separate
 * commands that only change the shared focus_run state, which the workers read between photos.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/blur/blur.hpp"
#include "commands/blur/focus_failures.hpp"
#include "commands/blur/focus_scan.hpp"
#include "commands/command_table.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/extension.hpp"
#include "core/focus_run_state.hpp"
#include "core/fs.hpp"
#include "core/progress_count.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "db/photo_state.hpp"
#include "face/local/aligner.hpp"
#include "face/local/embedding.hpp"
#include "face/local/face_detail.hpp"
#include "face/local/loader.hpp"
#include "face/local/model_runs.hpp"
#include "face/local/vyn_align.hpp"
#include "imaging/icc.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/resize.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "processing/browse_cache.hpp"
#include "processing/browse_formats.hpp"
#include "processing/browse_thumbs.hpp"
#include "processing/engine_state.hpp"
#include "processing/match_thresholds.hpp"
#include "processing/sharpness.hpp"

namespace lumora::blur_commands {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::blur";
// A held worker rechecks at this interval, so it may notice a release or a cancel up to 250 ms
// late.
constexpr auto kThrottleStep = std::chrono::milliseconds(250);

std::mutex g_hooks_mutex;
ScanHooks g_hooks;

// Returns a copy, so a run keeps the hooks it started with while set_scan_hooks replaces them.
ScanHooks hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

// The comparison is exact: the extension has to come in lower case and without its dot.
bool is_fast_jpeg_ext(const std::string& ext) {
  return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif";
}

std::uint64_t us_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// What the workers of one run share. It refers to the app and the photo list without owning them,
// so both must outlive the workers. The atomics and failures change during the run; the plain
// fields are set before the first worker starts and only read afterwards, which is why they need
// no lock.
struct Run {
  AppState& app;
  const std::vector<fs::path>& photos;
  fs::path thumbs_dir;
  // Ends above photos.size(), since a worker that finds nothing left has already raised it;
  // compare with >=, not ==.
  std::atomic<std::size_t> next{0};
  ProgressCount done{};
  std::atomic<std::uint64_t> scanned{0}, already{0}, failed{0};
  RunFailures failures{};
  // The faces naming takes are the faces whose focus counts.
  float detection_gate = processing::kDefaultDetectionQualityThreshold;
  const sharpness::DetectorFocusProfile* focus_profile = &sharpness::detector_focus_profile({});
  // Microseconds; the answer and the log give milliseconds.
  std::atomic<std::uint64_t> decode_us{0}, resize_us{0}, piggy_us{0}, detect_us{0}, align_us{0},
      db_us{0};

  // Asked between photos and while waiting, so a photo already begun is finished before its worker
  // stops.
  bool stopping() const {
    return focus_run::state().cancel.load() || app.shutdown.get_token().stop_requested();
  }
};

void emit_focus_progress(AppState& app, std::uint64_t done, std::uint64_t total, bool stopped) {
  app.emit("blur-face-progress", json{{"done", done}, {"total", total}, {"stopped", stopped}});
}

// Its text starts with the step that failed (stat, decode, detect, align or record) and becomes
// the reason reported for the photo.
class PhotoError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The browse thumbnail the grid will ask for, and the frame score, from the
// pixels already decoded. Failures here never fail the photo; a frame score
// that could not be stored is answered, for a run that scores frames only.
std::optional<std::string> thumb_and_frame(Run& run, const std::string& path_text,
                                           const imaging::Rgb8Image& scan, std::int64_t stamp) {
  db::DbPool& pool = *run.app.db;
  bool rescore = false;
  try {
    rescore = pool.with_reader([&](db::Connection& c) {
      return db::photo_focus_scored_mtime(c, path_text, stamp, db::FocusScore::Frame);
    });
  } catch (const std::exception&) {
    rescore = false;
  }

  // Filled by whichever step needs it first, so a photo that gets both a thumbnail and a frame
  // score is resized for scoring once.
  std::optional<imaging::Rgb8Image> scoring;
  try {
    browse::BrowseCacheKey key = browse::cache_key_for_file(path_text, browse::kThumbDim);
    const fs::path thumb = run.thumbs_dir / key.cache_key;
    // Taken before the existence check and held until the cache entry is recorded, so check and
    // write belong together for this key.
    browse::RenderLock lock(key.cache_key);
    struct stat st {};
    if (::stat(thumb.c_str(), &st) != 0) {
      // The score is taken from the bilinear reduction, the stored thumbnail from the Lanczos one.
      // They are not interchangeable, because the filter changes the sharpness being measured.
      scoring = imaging::resize_rgb8(scan, browse::kThumbDim, imaging::ResizeFilter::Bilinear);
      imaging::Rgb8Image small =
          imaging::resize_rgb8(scan, browse::kThumbDim, imaging::ResizeFilter::Lanczos3);
      // The browse service's thumbnails carry the output profile: so must
      // these, since whichever writes first is what the grid shows.
      const auto profile = imaging::output_icc_profile(path_text);
      // Only a view into profile, which therefore has to live until the JPEG is encoded. It stays
      // empty when there is no profile.
      std::span<const std::uint8_t> icc;
      if (profile) icc = *profile;
      std::vector<std::uint8_t> jpeg = sharpness::insert_sharpness_marker(
          imaging::encode_jpeg_with_icc(small, browse::kThumbQuality, icc));
      write_file_atomic(thumb, jpeg);
      browse::record_browse_cache_entry(run.app, key, browse::kThumbsDir, path_text,
                                        browse::kThumbDim);
    }
  } catch (const std::exception& e) {
    log::info(kTarget, "focus check: thumbnail {}: {}", path_text, e.what());
  }

  if (!rescore) return std::nullopt;
  try {
    if (!scoring)
      scoring = imaging::resize_rgb8(scan, browse::kThumbDim, imaging::ResizeFilter::Bilinear);
    const sharpness::FrameScore score = sharpness::frame_sharpness_score(*scoring);
    // The blur thresholds are read through the same writer connection that stores the score.
    auto w = pool.writer();
    db::photo_focus_upsert_frame_score(w.conn(), path_text, score.score, score.scored_w,
                                       score.scored_h, score.low_confidence, stamp,
                                       sharpness::blur_thresholds_for_tier(w.conn()));
  } catch (const std::exception& e) {
    log::info(kTarget, "focus check: frame score {}: {}", path_text, e.what());
    return std::string(e.what());
  }
  return std::nullopt;
}

// Without an engine the photo's frame is scored and its faces are left
// unscanned, so a run with the models scans them later.
void focus_scan_photo(Run& run, LocalEngine* engine, const fs::path& path) {
  const std::string path_text = path.string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw PhotoError(fmt::format("stat: {}", std::generic_category().message(errno)));
  // Read before decoding: if the file is replaced during the scan, the score is stored under the
  // old time and the photo comes up as due again.
  const auto stamp =
      static_cast<std::int64_t>(browse::mtime_ms_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));

  db::DbPool& pool = *run.app.db;
  // The score this run is meant to produce decides whether the photo is due. After a run without
  // an engine the face score is still missing, so a run with one does not pass the photo over on
  // account of its frame score.
  const db::FocusScore fresh = engine ? db::FocusScore::Face : db::FocusScore::Frame;
  try {
    // True from photo_focus_scored_mtime means a score is due, so the negated case is the photo
    // that needs nothing.
    if (!pool.with_reader([&](db::Connection& c) {
          return db::photo_focus_scored_mtime(c, path_text, stamp, fresh);
        })) {
      ++run.already;
      return;
    }
  } catch (const std::exception&) {
    // A scan is due when its freshness cannot be told.
  }

  auto start = Clock::now();
  imaging::Rgb8Image image;
  try {
    image = decode_for_focus(path);
  } catch (const std::exception& e) {
    throw PhotoError(fmt::format("decode: {}", e.what()));
  }
  run.decode_us += us_since(start);

  start = Clock::now();
  // Only ever shrinks. A JPEG with a longer side of 6000 may arrive here at 3000, the half scale
  // that still covers 2560, and is then brought to 2560; a 2000 pixel image stays as it is.
  if (std::max(image.width, image.height) > kScanDim)
    image = imaging::resize_rgb8(image, kScanDim, imaging::ResizeFilter::Bilinear);
  run.resize_us += us_since(start);

  start = Clock::now();
  // Runs before detection, so the thumbnail and the frame score are kept even when a later face
  // step fails the photo.
  const std::optional<std::string> frame_error = thumb_and_frame(run, path_text, image, stamp);
  run.piggy_us += us_since(start);
  // With no engine the frame score is the whole result, so failing to store it fails the photo.
  // With an engine the same error has merely been logged.
  if (!engine) {
    if (frame_error) throw PhotoError(fmt::format("record: {}", *frame_error));
    ++run.scanned;
    clear_focus_failure(path_text);
    return;
  }

  start = Clock::now();
  std::vector<face::local::FaceDetection> faces;
  try {
    faces = face::detect_faces(*engine, image);
  } catch (const std::exception& e) {
    throw PhotoError(fmt::format("detect: {}", e.what()));
  }
  run.detect_us += us_since(start);

  start = Clock::now();
  std::vector<sharpness::FaceCandidate> candidates;
  const bool scrfd = engine->detector_kind() == face::DetectorKind::Scrfd;
  const bool detail = run.focus_profile->score == sharpness::FaceFocusScore::Detail;
  for (const face::local::FaceDetection& d : faces) {
    face::Landmarks marks;
    // Landmarks come as a flat list of x, y pairs: point 1 is entries 2 and 3.
    for (std::size_t i = 0; i < marks.size(); ++i)
      marks[i] = {d.landmarks[2 * i], d.landmarks[2 * i + 1]};
    double focus = 0;
    try {
      if (detail)
        focus = face::face_detail_score(image.pixels, image.width, image.height, marks,
                                        scrfd ? face::LandmarkFit::Robust
                                              : face::LandmarkFit::LeastSquares);
      else
        focus = face::focus_score(
            scrfd ? face::align_face_robust(image.pixels, image.width, image.height, marks)
                  : face::align_face_similarity(image.pixels, image.width, image.height, marks));
    } catch (const std::exception& e) {
      // One face that cannot be aligned fails the whole photo, and no face score is stored from
      // the others.
      throw PhotoError(fmt::format("align: {}", e.what()));
    }
    // The box sides are fractions of the image, so the last value is the face's area in scanned
    // pixels: 0.1 × 0.2 of a 2560 × 1700 image is 256 × 340 = 87,040.
    candidates.push_back(
        {focus, d.score,
         d.w * static_cast<float>(image.width) * d.h * static_cast<float>(image.height)});
  }
  run.align_us += us_since(start);

  // A photo without faces gets here with an empty list and is recorded too.
  const sharpness::FaceVerdict verdict =
      sharpness::face_verdict(candidates, run.detection_gate, *run.focus_profile);
  start = Clock::now();
  try {
    auto w = pool.writer();
    db::photo_focus_upsert_face_score(w.conn(), path_text, verdict.face_score, verdict.face_count,
                                      stamp, sharpness::blur_thresholds_for_tier(w.conn()));
  } catch (const std::exception& e) {
    throw PhotoError(fmt::format("record: {}", e.what()));
  }
  run.db_us += us_since(start);
  // Counted, and an earlier failure forgotten, only once the score is stored.
  ++run.scanned;
  clear_focus_failure(path_text);
}

// Sleeps while the throttle holds this worker; false when the worker is to stop.
bool wait_for_turn(Run& run, unsigned k) {
  focus_run::State& s = focus_run::state();
  // Both settings are read afresh each round, so a hold that begins or ends during the run takes
  // effect.
  while (worker_must_wait(k, s.ingest_throttle.load(), s.preview_holds.load())) {
    // Nothing left to claim: a held worker would otherwise keep the run from
    // answering until the ingest or the preview ends.
    if (run.next.load() >= run.photos.size()) return false;
    std::this_thread::sleep_for(kThrottleStep);
    if (run.stopping()) return false;
  }
  return true;
}

void focus_worker(Run& run, LocalEngine* engine, unsigned k, const ScanHooks& test_hooks) {
  const std::uint64_t total = run.photos.size();
  while (!run.stopping()) {
    if (!wait_for_turn(run, k)) return;
    // fetch_add gives each index to one worker, so no photo is scanned twice in a run.
    const std::size_t i = run.next.fetch_add(1);
    if (i >= run.photos.size()) return;
    if (test_hooks.on_claim) test_hooks.on_claim(k, i);
    // A failing photo is counted and noted here, and the worker goes on with the next one. An
    // exception that left the thread function would end the process.
    try {
      focus_scan_photo(run, engine, run.photos[i]);
    } catch (const std::exception& e) {
      ++run.failed;
      run.failures.add(run.photos[i].string(), e.what());
      log::warn(kTarget, "focus check: {}: {}", run.photos[i].string(), e.what());
    }
    // Failed and already scored photos count as done too. With 12 photos, events go out at 5, 10
    // and 12.
    const std::uint64_t done = run.done.step([&](std::uint64_t now) {
      if (now % 5 == 0 || now == total) emit_focus_progress(run.app, now, total, false);
    });
    // The times are summed over all workers, then averaged: 50,000,000 µs of decoding after 250
    // photos prints 200 ms. Photos that were already scored add to the count but not to the decode
    // time, so they lower the averages.
    if (done % 250 == 0) {
      log::info(kTarget,
                "focus scan [turbo1] {}/{}: per-photo ms decode={} resize={} piggy={} detect={} "
                "align={} db={} (throttled={})",
                done, total, run.decode_us / 1000 / done, run.resize_us / 1000 / done,
                run.piggy_us / 1000 / done, run.detect_us / 1000 / done, run.align_us / 1000 / done,
                run.db_us / 1000 / done, focus_run::state().ingest_throttle.load());
    }
  }
}

std::vector<fs::path> scan_list(const std::vector<fs::path>& candidates,
                                std::uint64_t& skipped_raw) {
  std::vector<fs::path> out;
  for (const fs::path& p : candidates) {
    // Classes go by name alone and no file is opened; a listed path that does not exist fails
    // later, at stat.
    const std::string name = p.filename().string();
    const db::PhotoFileClass cls = db::photo_file_class(name);
    if (cls == db::PhotoFileClass::Other) continue;
    if (cls == db::PhotoFileClass::Raw) {
      ++skipped_raw;
      continue;
    }
    // A photo whose extension cannot be decoded is dropped without being counted, unlike a RAW
    // file.
    if (imaging::is_decodable_image_ext(browse::file_name_ext(p))) out.push_back(p);
  }
  return out;
}

json blur_face_scan_folder(AppState& app, const Args& args) {
  const auto started = Clock::now();
  const auto folder = args.required<std::string>("folder");
  const bool recursive = args.required<bool>("recursive");
  (void)args.optional<bool>("lowPriority"); // accepted; the run's pace is the throttle's
  const auto given = args.optional<std::vector<std::string>>("paths");
  // Every path is checked before the run slot is claimed, so a refused request does not disturb a
  // run in progress.
  require_page_path(folder, PageUse::Folder);
  for (const std::string& path : given.value_or(std::vector<std::string>{}))
    require_page_path(path, PageUse::Photo);

  focus_run::State& s = focus_run::state();
  bool idle = false;
  // The exchange both tests and claims the slot, so of two simultaneous calls one gets the error.
  if (!s.running.compare_exchange_strong(idle, true))
    throw CommandError("A Focus check is already running.");
  // Frees the slot on every way out, exceptions included. It has to be declared after the claim
  // succeeded; otherwise a refused call would free the slot of the run in progress.
  struct Release {
    ~Release() { focus_run::state().running.store(false, std::memory_order_release); }
  } release;
  // Clears a cancel left from an earlier run. Doing this before the claim would let a refused call
  // undo the cancel of the running one.
  s.cancel.store(false);

  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw CommandError(fmt::format("Not a folder: {}", folder));
  // Frame scores need no models: without them the run scores the frames and
  // says why the faces were left out.
  LocalEngine* engine = app.local_engine();
  std::optional<std::string> faces_skipped;
  if (!engine) faces_skipped = processing::engine_unavailable_text(app);
  args.state(app.db, "pool");

  std::uint64_t skipped_raw = 0;
  std::vector<fs::path> photos;
  // Given paths keep their order and recursive has no effect on them. A folder listing is sorted,
  // as directory order is unspecified.
  if (given) {
    std::vector<fs::path> listed(given->begin(), given->end());
    photos = scan_list(listed, skipped_raw);
  } else {
    std::vector<fs::path> listed = list_folder_files(folder, recursive);
    std::sort(listed.begin(), listed.end());
    photos = scan_list(listed, skipped_raw);
  }
  if (photos.empty()) throw CommandError("No scannable (non-RAW) photos found in that folder.");

  const fs::path cache = browse::app_cache_dir();
  Run run{app, photos, {}};
  // Set while there is still a single thread; without an engine the defaults in Run stay and no
  // face step reads them.
  if (engine) {
    run.detection_gate = processing::read_detection_quality_threshold(*app.db);
    run.focus_profile = &sharpness::detector_focus_profile(face::loaded_detector_name(*engine));
  }
  blocking_step("focus check task join", [&] {
    run.thumbs_dir = browse::create_dir_logged(cache, browse::kThumbsDir);
    const ScanHooks test_hooks = hooks();
    if (test_hooks.before_workers) test_hooks.before_workers();
    // The workers keep the system's ordinary priority: Linux has no per-thread
    // class like the one the run would raise itself to elsewhere.
    const unsigned n = focus_worker_count(std::thread::hardware_concurrency(), photos.size());
    {
      // The jthreads join when this inner block closes, so nothing after it races with a worker.
      // They hold references to run and test_hooks, which are declared outside the block for that
      // reason.
      std::vector<std::jthread> workers;
      workers.reserve(n);
      for (unsigned k = 0; k < n; ++k)
        workers.emplace_back(
            [&run, engine, k, &test_hooks] { focus_worker(run, engine, k, test_hooks); });
    }
    // A cancel that arrives after the last photo was done sends no stopped event, since nothing
    // was left out.
    if (s.cancel.load() && run.done.done() < photos.size())
      emit_focus_progress(app, run.done.done(), photos.size(), true);
  });

  json out;
  out["total"] = photos.size();
  out["scanned"] = run.scanned.load();
  out["already_scanned"] = run.already.load();
  out["skipped_raw"] = skipped_raw;
  out["failed"] = run.failed.load();
  out["failures"] = run.failures.to_json();
  out["cancelled"] = s.cancel.load();
  out["elapsed_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  // Step times add up over the workers and can exceed elapsed_ms: eight workers decoding for one
  // second each give 8000.
  out["decode_ms"] = run.decode_us.load() / 1000;
  out["resize_ms"] = run.resize_us.load() / 1000;
  out["piggy_ms"] = run.piggy_us.load() / 1000;
  out["detect_ms"] = run.detect_us.load() / 1000;
  out["align_ms"] = run.align_us.load() / 1000;
  out["db_ms"] = run.db_us.load() / 1000;
  out["scan_rev"] = "turbo1";
  out["faces_skipped"] = faces_skipped ? json(*faces_skipped) : json(nullptr);
  if (faces_skipped)
    log::info(kTarget, "focus check of {}: frames only, faces not scored: {}", folder,
              *faces_skipped);
  return out;
}

// Only raises the flag and returns without waiting; the run itself answers once its workers have
// finished their current photos.
json blur_face_scan_cancel(AppState&, const Args&) {
  focus_run::state().cancel.store(true);
  return nullptr;
}

json blur_set_preview_hold(AppState&, const Args& args) {
  const bool active = args.required<bool>("active");
  auto& holds = focus_run::state().preview_holds;
  if (active) {
    ++holds;
  } else {
    // Holds are counted, so overlapping previews each need their own release. A surplus release
    // leaves 0: a plain decrement would wrap the unsigned count and hold the workers indefinitely.
    // A failed exchange reloads n for the next try.
    std::uint64_t n = holds.load();
    while (n > 0 && !holds.compare_exchange_weak(n, n - 1)) {
    }
  }
  return nullptr;
}

// A plain flag, unlike the counted preview holds: the last call wins.
json blur_set_ingest_throttle(AppState&, const Args& args) {
  focus_run::state().ingest_throttle.store(args.required<bool>("active"));
  return nullptr;
}

} // namespace

void set_scan_hooks(ScanHooks h) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(h);
}

std::vector<fs::path> list_folder_files(const fs::path& folder, bool recursive) {
  std::vector<fs::path> out;
  // Folders still to be read. The starting folder is not tested by name, so a hidden one is listed
  // when asked for directly.
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A folder that cannot be opened, or that fails partway, ends only its own loop; the files
    // already found are kept.
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      // A lossy path would name another file, or none.
      if (p.filename().native().starts_with('.') || !is_valid_utf8(p.filename().native())) continue;
      std::error_code sec;
      // symlink_status describes the link itself, so a link is neither file nor directory here and
      // a link back to a parent cannot cause an endless walk.
      const fs::file_status st = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_regular_file(st))
        out.push_back(p);
      else if (recursive && fs::is_directory(st))
        pending.push_back(p);
    }
  }
  return out;
}

imaging::Rgb8Image decode_for_focus(const fs::path& path) {
  if (is_fast_jpeg_ext(browse::file_name_ext(path))) {
    try {
      imaging::SizedDecode d = imaging::open_image_for_size(path, kScanDim);
      // The sized decode leaves the picture as stored, so the rotation is applied here;
      // orientation 1 is already upright and is passed through.
      const std::uint32_t orientation = imaging::read_exif_orientation(path);
      imaging::DecodedImage upright =
          orientation == 1 ? std::move(d.image)
                           : imaging::apply_exif_orientation(std::move(d.image), orientation);
      return imaging::to_rgb8_over_white(std::move(upright));
    } catch (const std::exception&) {
      // The general decoders may still read what the fast path refused.
    }
  }
  return imaging::to_rgb8_over_white(imaging::decode_image_upright(path));
}

bool worker_must_wait(unsigned worker, bool ingest_throttle, std::uint64_t preview_holds) {
  // Worker 0 keeps claiming under any hold, so the run still reaches its end. With one preview
  // hold it works alone; with only the ingest throttle, workers 0, 1 and 2 go on.
  if (worker == 0) return false;
  if (preview_holds > 0) return true;
  return worker >= 3 && ingest_throttle;
}

unsigned focus_worker_count(unsigned processors, std::size_t photos) {
  // 8 processors give 6 workers, 16 give 10, and 1 gives 2. The test for fewer than 2 is needed
  // because 1 − 2 wraps in unsigned arithmetic and would be clamped to 10.
  const unsigned n =
      processors == 0 ? 4u : std::clamp(processors < 2 ? 0u : processors - 2, 2u, 10u);
  return static_cast<unsigned>(std::min<std::size_t>(n, photos));
}

unsigned frame_worker_count(unsigned processors, std::size_t photos) {
  // No processors are held back here: 4 give 4 workers, 16 give 6.
  const unsigned n = processors == 0 ? 4u : std::clamp(processors, 2u, 6u);
  return static_cast<unsigned>(std::min<std::size_t>(n, photos));
}

void register_face_scan(CommandTable& table) {
  table.add("blur_face_scan_folder", blur_face_scan_folder);
  table.add("blur_face_scan_cancel", blur_face_scan_cancel);
  table.add("blur_set_preview_hold", blur_set_preview_hold);
  table.add("blur_set_ingest_throttle", blur_set_ingest_throttle);
}

} // namespace lumora::blur_commands
