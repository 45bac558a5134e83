/*
 * Makes the small cached JPEGs of the browse grid and keeps the sharpness scores of photos up to
 * date alongside them. browse_thumbnail splits requests by media kind and looks for a cached file;
 * on a miss it decodes the source once for both the thumbnail and the score. On a hit it answers
 * at once and queues a rescore on the application's task pool. Videos get a poster frame instead,
 * grabbed here or handed in through browse_thumb_store. Writers of a thumbnail take the render
 * lock of its cache key and test again for the file before they store one.
 */
#include "processing/browse_thumbs.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stop_token>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/extension.hpp"
#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "db/photo_state.hpp"
#include "imaging/icc.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/preview.hpp"
#include "imaging/resize.hpp"
#include "imaging/video_poster.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/browse_cache.hpp"
#include "processing/browse_formats.hpp"
#include "processing/browse_previews.hpp"
#include "processing/folder_scan.hpp"

namespace lumora::browse {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::browse_thumbs";
constexpr int kRideAlongPermits = 4;

bool has_metadata(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// At most four ride-along rescores at a time per run, served in arrival order
// by that many drain jobs on the application's task pool. A hit only queues its
// job: a job waiting its turn holds no thread, so hits never contend with a
// crowd of waiters. Jobs not started by shut-down give up their place.
struct RideAlongJob {
  std::string photo;
  fs::path thumb;
  // The photo's modification time in milliseconds, taken from its cache key. The score is checked
  // and recorded against it.
  std::int64_t stamp = 0;
};

struct RideAlongQueue {
  std::deque<RideAlongJob> waiting;
  // Counts drain jobs from the moment they are given a place, before the pool starts them. running
  // below counts rescores actually under way, so the two can differ.
  int drainers = 0;
  std::size_t running = 0;
};

// Guards the map below and all fields of its queues. It is released during a rescore, which reads
// files and the database.
std::mutex g_ride_along_mutex;
// By run; an entry goes when its last drain job ends, so none outlives its run.
std::map<const AppState*, RideAlongQueue> g_ride_along_queues;

void drain_ride_alongs(AppState& app, std::stop_token stop) {
  std::unique_lock lock(g_ride_along_mutex);
  // The reference stays valid while the lock is dropped: a std::map does not move its entries on
  // insertion, and this entry is erased only when drainers reaches zero, which this job's own
  // place prevents.
  RideAlongQueue& q = g_ride_along_queues.at(&app);
  while (!q.waiting.empty() && !stop.stop_requested()) {
    RideAlongJob job = std::move(q.waiting.front());
    q.waiting.pop_front();
    ++q.running;
    lock.unlock();
    // An exception must not leave the loop, or the counts of running rescores and drain jobs would
    // never be taken back.
    try {
      blur_ride_along_rescore(app, job.photo, job.stamp, job.thumb);
    } catch (const std::exception& e) {
      log::warn(kTarget, "blur ride-along: {}: {}", job.photo, e.what());
    }
    lock.lock();
    --q.running;
  }
  if (stop.stop_requested()) q.waiting.clear();
  // The empty queue is seen and the place given up under one hold of the mutex. A job added later
  // therefore finds the lower count and posts a new drain job, so none is left waiting without a
  // drainer.
  if (--q.drainers == 0) g_ride_along_queues.erase(&app);
}

void schedule_ride_along(AppState& app, const std::string& photo, const fs::path& thumb,
                         std::int64_t stamp) {
  {
    std::lock_guard lock(g_ride_along_mutex);
    RideAlongQueue& q = g_ride_along_queues[&app];
    q.waiting.push_back(RideAlongJob{photo, thumb, stamp});
    // With four drain jobs in place, a fifth photo simply waits in the queue for one of them.
    if (q.drainers >= kRideAlongPermits) return;
    // The place is taken before the job is posted and under the same lock, so simultaneous hits
    // cannot exceed the limit.
    ++q.drainers;
  }
  std::stop_token stop = app.shutdown.get_token();
  try {
    // Posted after the lock is released, as the drain job takes the same mutex.
    app.tasks.post([&app, stop] { drain_ride_alongs(app, stop); });
  } catch (const std::exception& e) {
    std::lock_guard lock(g_ride_along_mutex);
    RideAlongQueue& q = g_ride_along_queues.at(&app);
    // Gives back the place taken above. If it was the last one, nothing would ever take the
    // waiting photos, so they are logged and the entry is removed.
    if (--q.drainers > 0) return; // a running drain job takes the queued ones too
    for (const RideAlongJob& job : q.waiting)
      log::warn(kTarget, "blur ride-along: could not start for {}: {}", job.photo, e.what());
    g_ride_along_queues.erase(&app);
  }
}

// The span borrows the profile's bytes, so the optional must outlive its use. Without a profile
// the span is empty.
std::span<const std::uint8_t> profile_bytes(const std::optional<imaging::IccProfile>& p) {
  return p ? std::span<const std::uint8_t>(*p) : std::span<const std::uint8_t>();
}

struct ThumbProbe {
  BrowseCacheKey key;
  fs::path path;
};

ThumbProbe thumb_probe(const fs::path& root, const std::string& file_path) {
  ThumbProbe p;
  p.key = cache_key_for_file(fs::path(file_path), kThumbDim);
  p.path = create_dir_logged(root, kThumbsDir) / p.key.cache_key;
  return p;
}

// Stores the thumbnail if it is still missing, then brings the score up to date. A score exists
// here only when this call did the rendering and the scoring worked; otherwise the ride-along path
// works one out.
void generate_browse_thumbnail(AppState& app, const std::string& file_path, const ThumbProbe& probe,
                               const std::optional<fs::path>& exiftool, bool view_only) {
  std::optional<sharpness::FrameScore> score;
  {
    // The inner block ends the lock before the scoring below, so requests waiting for this
    // thumbnail need not wait for that as well.
    RenderLock lock(probe.key.cache_key);
    if (!has_metadata(probe.path)) {
      try {
        score = blur_score_via_thumb(file_path, probe.path, exiftool).score;
      } catch (const std::exception& e) {
        // A file refused before was warned about then; the loaders ask again.
        if (imaging::refused_before(e))
          log::debug(kTarget, "browse thumb: {}: {}", file_path, e.what());
        else
          log::warn(kTarget, "browse thumb: {}: {}", file_path, e.what());
        throw LoggedCommandError(e.what());
      }
      record_browse_cache_entry(app, probe.key, kThumbsDir, file_path, kThumbDim);
    }
  }
  // View-only files get a thumbnail but no sharpness score.
  if (view_only) return;
  if (score)
    sharpness::blur_score_record(app, file_path, probe.key.mtime_ms, *score);
  else
    blur_ride_along_rescore(app, file_path, probe.key.mtime_ms, probe.path);
}

constexpr std::chrono::milliseconds kPosterBudget{10'000};

// Grabs a poster frame of the video and stores it as its thumbnail; false when
// the video gave none (no video stream, only black frames, or no decode).
bool make_poster(AppState& app, const std::string& file_path, const ThumbProbe& probe) {
  // frame_is_black is handed in as the judge of frames, which is what makes the Black outcome
  // below possible.
  const imaging::PosterGrab grab =
      imaging::grab_video_poster(file_path, kPosterBudget, frame_is_black);
  switch (grab.outcome) {
  case imaging::PosterGrab::Outcome::Frame: break;
  case imaging::PosterGrab::Outcome::NoVideo:
    log::info(kTarget, "browse thumb: {} has no video stream; file-type tile", file_path);
    return false;
  case imaging::PosterGrab::Outcome::Black:
    log::info(kTarget, "browse thumb: {}: only black frames; file-type tile", file_path);
    return false;
  case imaging::PosterGrab::Outcome::Failed:
    log::info(kTarget, "browse thumb: no poster for {}: {}", file_path, grab.error);
    return false;
  }
  imaging::Rgb8Image frame = grab.frame;
  // Frames already within the limit keep their size.
  if (std::max(frame.width, frame.height) > kThumbDim)
    frame = imaging::resize_rgb8(frame, kThumbDim, imaging::ResizeFilter::Lanczos3);
  const std::vector<std::uint8_t> jpeg = imaging::encode_jpeg_with_icc(frame, kThumbQuality, {});
  // Taken only now, so the slow grab does not hold up others. Two requests may both grab a frame;
  // the first to store wins and the second drops its own.
  RenderLock lock(probe.key.cache_key);
  if (has_metadata(probe.path)) return true; // another request stored one meanwhile
  write_file_atomic(probe.path, jpeg);
  record_browse_cache_entry(app, probe.key, kThumbsDir, file_path, kThumbDim);
  return true;
}

// A cached poster is tested again before use: one that turns out black is deleted and a new grab
// is tried. A poster that cannot be judged is kept.
std::string video_thumbnail(AppState& app, const std::string& file_path) {
  const fs::path root = app_cache_dir();
  ThumbProbe probe =
      blocking_step("poster probe task join", [&] { return thumb_probe(root, file_path); });
  if (has_metadata(probe.path)) {
    bool black = false;
    try {
      black = poster_is_black(probe.path);
    } catch (const std::exception&) {
      black = false;
    }
    if (!black) return answer_path(probe.path, "thumbnail path not UTF-8");
    ::unlink(probe.path.c_str());
    log::info(kTarget, "browse thumb: dropped black poster for {}", file_path);
  }
  // False means the video gave no usable frame; it becomes the fixed text for videos without a
  // thumbnail.
  if (!blocking_step("poster task join", [&] { return make_poster(app, file_path, probe); }))
    throw CommandError(std::string(kNoThumbVideo));
  return answer_path(probe.path, "thumbnail path not UTF-8");
}

} // namespace

namespace {

// Scores the picture as a thumbnail would show it: shrunk, put through JPEG at thumbnail quality
// and decoded again. That keeps scores from fresh decodes comparable with those read from stored
// thumbnails.
std::optional<sharpness::FrameScore> frame_score_of_rgb(const imaging::Rgb8Image& rgb) {
  try {
    std::vector<std::uint8_t> jpeg;
    if (std::max(rgb.width, rgb.height) > kThumbDim) {
      // Bilinear, unlike the stored thumbnail, because the sharper Lanczos filter would raise the
      // score.
      const imaging::Rgb8Image small =
          imaging::resize_rgb8(rgb, kThumbDim, imaging::ResizeFilter::Bilinear);
      jpeg = imaging::encode_jpeg_with_icc(small, kThumbQuality, {});
    } else {
      jpeg = imaging::encode_jpeg_with_icc(rgb, kThumbQuality, {});
    }
    return sharpness::frame_sharpness_score(imaging::decode_image_bytes(jpeg));
  } catch (const std::exception&) {
    // No score is an accepted result, so a failure here does not cost the photo its thumbnail.
    return std::nullopt;
  }
}

} // namespace

std::optional<sharpness::FrameScore> thumb_frame_score(const imaging::DecodedImage& image) {
  try {
    return frame_score_of_rgb(imaging::to_rgb8_plain(image));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ThumbResult blur_score_via_thumb(const fs::path& source, const fs::path& thumb_path,
                                 const std::optional<fs::path>& exiftool) {
  imaging::PreviewSource src = imaging::load_preview_source(source, exiftool, kThumbDim);
  // Orientations 5 to 8 include a quarter turn, which swaps the sides: 6000 by 4000 stored with
  // orientation 6 is reported as 4000 by 6000.
  const bool swaps = src.orientation >= 5 && src.orientation <= 8;
  ThumbResult out;
  out.width = swaps ? src.full_height : src.full_width;
  out.height = swaps ? src.full_width : src.full_height;
  imaging::DecodedImage upright =
      imaging::apply_exif_orientation(std::move(src.image), src.orientation);
  // Falls back to the decoded picture when the source gave no full size. It is already upright, so
  // no swap is needed.
  if (out.width == 0 || out.height == 0) {
    out.width = upright.width;
    out.height = upright.height;
  }
  // Transparency over white like every other rendition of a photo. Without
  // transparency that is the plain rendition the frame score reads too, so the
  // decoded pixels move into it instead of being copied once for each.
  imaging::Rgb8Image rgb;
  if (imaging::has_alpha(upright.layout)) {
    rgb = imaging::to_rgb8_over_white(upright);
    // The score reads the plain rendition, not the one over white, so a transparent picture needs
    // both conversions.
    out.score = thumb_frame_score(upright);
  } else {
    rgb = imaging::to_rgb8_over_white(std::move(upright));
    out.score = frame_score_of_rgb(rgb);
  }
  // Comes after the scoring, which must see the pixels before the Lanczos resize.
  if (std::max(rgb.width, rgb.height) > kThumbDim)
    rgb = imaging::resize_rgb8(rgb, kThumbDim, imaging::ResizeFilter::Lanczos3);
  const auto profile = imaging::output_icc_profile(source);
  // The marker tells blur_ride_along_rescore not to score these pixels and to go back to the
  // source instead.
  std::vector<std::uint8_t> jpeg = sharpness::insert_sharpness_marker(
      imaging::encode_jpeg_with_icc(rgb, kThumbQuality, profile_bytes(profile)));
  write_file_atomic(thumb_path, jpeg);
  return out;
}

// Works in three stages: leave if the stored score is still current for this stamp, look for the
// marker in the thumbnail, then score either the source (marked) or the thumbnail itself
// (unmarked). Failures on the way are logged or passed over, and the score already stored stays as
// it is.
void blur_ride_along_rescore(AppState& app, const std::string& photo_path, std::int64_t stamp,
                             const fs::path& thumb_path) {
  if (!app.db) return;
  try {
    if (!app.db->with_reader([&](db::Connection& c) {
          return db::photo_focus_scored_mtime(c, photo_path, stamp, db::FocusScore::Frame);
        }))
      return;
  } catch (const std::exception&) {
    // A score is due when its freshness cannot be told.
  }

  bool marked = false;
  {
    std::ifstream in(thumb_path, std::ios::binary);
    if (in) {
      std::vector<std::uint8_t> head(65536);
      in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
      // Trims the buffer to what was read, so a short file is not searched in its zero padding.
      head.resize(static_cast<std::size_t>(in.gcount()));
      marked = sharpness::has_sharpness_marker(head);
    }
  }

  if (marked) {
    // Lanczos pixels would flatter the frame: score a fresh decode of the source.
    std::optional<fs::path> exiftool;
    if (is_raw_ext(file_name_ext(photo_path))) {
      try {
        // A missing program is tolerated: the load below is tried without it, and a failure there
        // ends in the warning.
        exiftool = exiftool_program();
      } catch (const std::exception&) {
      }
    }
    std::optional<sharpness::FrameScore> score;
    try {
      imaging::PreviewSource src = imaging::load_preview_source(photo_path, exiftool, kThumbDim);
      score =
          thumb_frame_score(imaging::apply_exif_orientation(std::move(src.image), src.orientation));
    } catch (const std::exception&) {
    }
    if (score) {
      sharpness::blur_score_record(app, photo_path, stamp, *score);
    } else {
      log::warn(kTarget, "blur ride-along: could not rescore {} from source", photo_path);
    }
    return;
  }

  // An unmarked thumbnail is scored as it stands, which spares a decode of the source.
  sharpness::FrameScore score;
  try {
    score = sharpness::frame_sharpness_score(imaging::open_image_any(thumb_path));
  } catch (const std::exception& e) {
    log::warn(kTarget, "blur ride-along: decode {}: {}", path_text(thumb_path), e.what());
    return;
  }
  try {
    // The tier is read under the write's own hold, as blur_score_record does.
    auto w = app.db->writer();
    db::photo_focus_upsert_frame_score(w.conn(), photo_path, score.score, score.scored_w,
                                       score.scored_h, score.low_confidence, stamp,
                                       sharpness::blur_thresholds_for_tier(w.conn()));
  } catch (const std::exception& e) {
    log::warn(kTarget, "blur ride-along: record {}: {}", photo_path, e.what());
  }
}

// Samples 64 pixels, at the centres of an 8 by 8 grid, and calls the frame black when fewer than
// three are lit. A couple of bright specks therefore do not save a black frame.
bool frame_is_black(const imaging::Rgb8Image& rgb) {
  if (rgb.width == 0 || rgb.height == 0) return false;
  int lit = 0;
  for (std::uint64_t j = 0; j < 8; ++j)
    for (std::uint64_t i = 0; i < 8; ++i) {
      // At a width of 320 the columns are 20, 60 and so on up to 300. The largest factor is 15/16,
      // so the index stays inside the row at any width, even 1.
      const std::uint64_t x = (2 * i + 1) * rgb.width / 16;
      const std::uint64_t y = (2 * j + 1) * rgb.height / 16;
      const std::uint8_t* p = rgb.pixels.data() + (y * rgb.width + x) * 3;
      // The three channels are summed: 15, 15, 15 makes 45 and is still dark, while 16, 15, 15
      // makes 46 and is lit.
      if (unsigned(p[0]) + p[1] + p[2] > 45) ++lit;
    }
  return lit < 3;
}

bool poster_is_black(const fs::path& poster) {
  imaging::Rgb8Image rgb;
  try {
    rgb = imaging::to_rgb8_plain(imaging::open_image_any(poster));
  } catch (const std::exception&) {
    // A poster that cannot be decoded counts as not black, so the caller does not delete it.
    return false;
  }
  return frame_is_black(rgb);
}

std::string browse_thumbnail(AppState& app, const std::string& file_path) {
  require_photo_file(file_path);
  const std::string ext = file_name_ext(file_path);
  const bool raw = is_raw_ext(ext);
  // Audio and video leave here, so the checks below deal with pictures and other files only.
  switch (media_kind_of_path(file_path)) {
  case MediaKind::Audio: throw CommandError(std::string(kNoThumbAudio));
  case MediaKind::Video: return video_thumbnail(app, file_path);
  case MediaKind::Other: break;
  }
  const std::string path_ext = extension_lower(file_path);
  const bool design = imaging::is_design_document_ext(path_ext);
  const bool view_only = is_view_only_format(file_path);
  const bool decodable = !ext.empty() && imaging::is_decodable_image_ext(ext);
  // Nothing here can decode the file, so its own path is the answer and no cache entry is made.
  if (!decodable && !is_codec_view_ext(ext) && !raw && !design) return file_path;

  const fs::path root = app_cache_dir();
  ThumbProbe probe =
      blocking_step("thumbnail probe task join", [&] { return thumb_probe(root, file_path); });
  if (has_metadata(probe.path)) {
    // Queued and not run here, so a hit is answered without waiting for a score.
    if (!view_only) schedule_ride_along(app, file_path, probe.path, probe.key.mtime_ms);
    return answer_path(probe.path, "thumbnail path not UTF-8");
  }

  std::optional<fs::path> exiftool;
  // Stands outside the try below, so a missing ExifTool keeps its own message even for view-only
  // files.
  if (raw || design) exiftool = exiftool_program();
  const bool webview = is_webview_drawn_ext(path_ext);
  try {
    blocking_step("thumbnail task join",
                  [&] { generate_browse_thumbnail(app, file_path, probe, exiftool, view_only); });
  } catch (const CommandError& e) {
    // A failed render ends in one of three ways. View-only files the web view draws are answered
    // with the original path, other view-only files with the fixed text for a file-type tile, and
    // the rest pass on the render's own error.
    if (view_only && webview) {
      log::info(kTarget, "browse thumb: {}: {}; the WebView will draw the original", file_path,
                e.what());
      return file_path;
    }
    if (view_only) {
      log::info(kTarget, "browse thumb: {}: {}; file-type tile", file_path, e.what());
      throw CommandError(std::string(kNoThumbView));
    }
    throw;
  }
  return answer_path(probe.path, "thumbnail path not UTF-8");
}

std::string browse_thumb_store(AppState& app, const std::string& file_path,
                               std::span<const std::uint8_t> bytes) {
  // The size test comes first, so the two bytes read after it exist. FF D8 is how a JPEG starts.
  if (bytes.size() < 64 || bytes[0] != 0xFF || bytes[1] != 0xD8)
    throw CommandError("poster is not a JPEG");
  const fs::path root = app_cache_dir();
  ThumbProbe probe = blocking_step("poster store task join", [&] {
    ThumbProbe p = thumb_probe(root, file_path);
    RenderLock lock(p.key.cache_key);
    // A thumbnail already stored is kept and the new bytes are dropped; the caller gets the same
    // path either way.
    if (has_metadata(p.path)) return p;
    try {
      write_file_atomic(p.path, bytes);
    } catch (const FileWriteError& e) {
      // Tells a failed rename from a failed write, so the message names the step that went wrong.
      if (e.step() == FileWriteError::Step::Rename)
        throw CommandError(fmt::format("poster rename: {}", e.cause()));
      throw CommandError(fmt::format("poster write: {}", e.cause()));
    }
    record_browse_cache_entry(app, p.key, kThumbsDir, file_path, kThumbDim);
    return p;
  });
  return answer_path(probe.path, "thumbnail path not UTF-8");
}

// Adds up all runs: three jobs waiting and four running give 7. A job moves from waiting to
// running under one hold of the mutex, so it is neither missed nor counted twice.
std::size_t ride_along_in_flight() {
  std::lock_guard lock(g_ride_along_mutex);
  std::size_t n = 0;
  for (const auto& [app, q] : g_ride_along_queues)
    n += q.waiting.size() + q.running;
  return n;
}

} // namespace lumora::browse
