/*
 * Makes the JPEG thumbnails of subjects and of their reference faces. A source is decoded upright,
 * cut to a face box where there is one, fitted to the size limit and written under a name built
 * from the row's id. A subject's thumbnail path is also stored in its row, while a reference's is
 * found again by its id alone. References are listed from the database first, which resolves those
 * that point at a detected face, and the backfill then makes whichever thumbnails are not on disk
 * yet.
 */
#include "processing/subject_thumbs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "imaging/jpeg_output.hpp"
#include "imaging/resize.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"

namespace lumora::thumbs {
namespace fs = std::filesystem;
namespace {

// A reference's source_image_path holds either a file path or this prefix followed by the id of a
// face_detections row.
constexpr std::string_view kAlternatePrefix = "alternate:detection_id=";

// Converting a double outside the target's range is undefined, so it is bounded first. The negated
// test also sends NaN to 0.
std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// Creates the folder on demand, so merely asking for a thumbnail's path can touch the disk and can
// throw. The context only words a failure to create it.
fs::path thumb_dir(const char* sub, const char* context) {
  auto data = platform::data_dir();
  if (!data) throw ThumbError("resolving app data dir");
  fs::path dir = *data / sub;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A file in the way is not a folder the thumbnails can go to.
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) throw ThumbError(fmt::format("{} {}", context, path_text(dir)), ec.message());
  }
  return dir;
}

// An image already within the limit keeps its pixels; it is never enlarged.
imaging::Rgb8Image fitted_rgb(const imaging::DecodedImage& image) {
  imaging::Rgb8Image rgb = imaging::to_rgb8_over_white(image);
  Size s = fit_256_size(rgb.width, rgb.height);
  if (s.width == rgb.width && s.height == rgb.height) return rgb;
  return imaging::resample_rgb8(rgb, s.width, s.height, imaging::ResizeFilter::Lanczos3);
}

// The box is given in fractions of the upright image, so the caller must turn the photo before
// cutting. face_crop keeps the rectangle inside the image, which the row copy below relies on for
// its bounds.
imaging::DecodedImage cut(const imaging::DecodedImage& upright, double x, double y, double w,
                          double h) {
  Crop c = face_crop(upright.width, upright.height, x, y, w, h);
  // Composite first, so the cut works on one pixel layout.
  imaging::Rgb8Image rgb = imaging::to_rgb8_over_white(upright);
  imaging::DecodedImage out;
  out.width = c.width;
  out.height = c.height;
  out.layout = imaging::PixelLayout::Rgb8;
  out.samples8.reserve(static_cast<std::size_t>(c.width) * c.height * 3);
  for (std::uint32_t row = 0; row < c.height; ++row) {
    const std::uint8_t* from =
        rgb.pixels.data() + ((static_cast<std::size_t>(c.top) + row) * rgb.width + c.left) * 3;
    out.samples8.insert(out.samples8.end(), from, from + static_cast<std::size_t>(c.width) * 3);
  }
  return out;
}

// Gives every decoding failure the ThumbError form with the path in its context.
imaging::DecodedImage decode_upright(const fs::path& source) {
  try {
    return imaging::decode_image_upright(source);
  } catch (const std::exception& e) {
    throw ThumbError(fmt::format("decoding {}", path_text(source)), e.what());
  }
}

// Called after the file is written, so a failed decode or write leaves the row's earlier path in
// place. The UTF-8 check comes before the writer is taken, because the path is stored as text.
std::string record_subject_thumbnail(db::DbPool& pool, std::int64_t subject_id,
                                     const fs::path& thumb) {
  if (!is_valid_utf8(thumb.native())) throw ThumbError("thumbnail path not UTF-8");
  auto w = pool.writer();
  db::execute(w.conn(), "UPDATE subjects SET thumbnail_path = ?1 WHERE id = ?2",
              {thumb.native(), subject_id});
  return thumb.native();
}

// Unlike record_subject_thumbnail, a path that is not UTF-8 gives none here instead of an error.
std::optional<std::string> text_of(const fs::path& p) {
  if (!is_valid_utf8(p.native())) return std::nullopt;
  return p.native();
}

} // namespace

// The base class is initialised before the members, so the message is built while both strings are
// still whole; only then are they moved.
ThumbError::ThumbError(std::string context, std::string cause)
    : std::runtime_error(cause.empty() ? context : context + ": " + cause),
      context_(std::move(context)), cause_(std::move(cause)) {}

// Works in two steps: the long side is set to the limit and the short one rounded, then both sides
// are scaled by the smaller of the two resulting ratios. The long side can therefore end just
// under the limit: with a limit of 256, 1000 × 333 first gives 256 × 85, the ratio becomes 85 /
// 333, and the result is 255 × 85.
Size fit_256_size(std::uint32_t width, std::uint32_t height) {
  if (std::max(width, height) <= kThumbMax || width == 0 || height == 0) return {width, height};
  const float k = static_cast<float>(kThumbMax);
  Size box = width < height
                 ? Size{static_cast<std::uint32_t>(std::round(float(width) / float(height) * k)),
                        kThumbMax}
                 : Size{kThumbMax,
                        static_cast<std::uint32_t>(std::round(float(height) / float(width) * k))};
  if (box.width == width && box.height == height) return box;
  const double ratio = std::min(double(box.width) / width, double(box.height) / height);
  return {std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(width * ratio))),
          std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(height * ratio)))};
}

// Widens the box by 15 % of its own size on each side and keeps it inside the image. In 1000 ×
// 800, the box x 0.4, y 0.25, w 0.2, h 0.25 is 200 × 200 at (400, 200); with margins of 30 it
// becomes 260 × 260 at (370, 170).
Crop face_crop(std::uint32_t width, std::uint32_t height, double x, double y, double w, double h) {
  const double W = width, H = height;
  const double bw = w * W, bh = h * H;
  const double mx = bw * 0.3 * 0.5, my = bh * 0.3 * 0.5;
  const double left = std::max(x * W - mx, 0.0);
  const double top = std::max(y * H - my, 0.0);
  // Only the far edge shortens the cut. A box at x = 0 keeps its full 260 pixels, so the margin
  // that does not fit on the left is added on the right.
  const double cw = std::max(std::min(bw + 2 * mx, W - left), 1.0);
  const double ch = std::max(std::min(bh + 2 * my, H - top), 1.0);
  Crop c{to_u32(left), to_u32(top), to_u32(cw), to_u32(ch)};
  // The corner is bounded before the size: the unsigned differences below would wrap around if
  // left or top were beyond the image. A box wholly to the right of the image ends with width 0.
  c.left = std::min(c.left, width);
  c.top = std::min(c.top, height);
  c.width = std::min(c.width, width - c.left);
  c.height = std::min(c.height, height - c.top);
  return c;
}

fs::path subject_thumbnail_path(std::int64_t subject_id) {
  return thumb_dir("thumbnails", "creating thumbnail dir") / fmt::format("{}.jpg", subject_id);
}

// Named by the embedding's id, in a folder apart from the subjects' thumbnails, so equal ids of
// the two kinds do not meet.
fs::path ref_thumb_path(std::int64_t embedding_id) {
  return thumb_dir("ref_thumbs", "creating ref thumb dir") / fmt::format("{}.jpg", embedding_id);
}

// Replaces any thumbnail already at the target. Only a failed write becomes a ThumbError here; an
// encoding error passes through as it was thrown.
void write_thumbnail_jpeg(const imaging::DecodedImage& image, const fs::path& target) {
  std::vector<std::uint8_t> jpeg =
      imaging::encode_jpeg_with_icc(fitted_rgb(image), kThumbQuality, {});
  try {
    // Through a temporary name: a reader never sees half a thumbnail, and
    // two writers of one thumbnail leave one whole file.
    write_file_atomic(target, jpeg);
  } catch (const std::exception& e) {
    throw ThumbError(fmt::format("writing {}", path_text(target)), e.what());
  }
}

// None means the file name has no decodable image extension, and nothing was written. Every other
// failure is thrown.
std::optional<std::string> write_subject_thumbnail(db::DbPool& pool, std::int64_t subject_id,
                                                   const fs::path& source) {
  if (!imaging::is_decodable_image_ext(source.filename().native())) return std::nullopt;
  imaging::DecodedImage image = decode_upright(source);
  const fs::path thumb = subject_thumbnail_path(subject_id);
  write_thumbnail_jpeg(image, thumb);
  return record_subject_thumbnail(pool, subject_id, thumb);
}

std::optional<std::string> write_subject_thumbnail_from_face(db::DbPool& pool,
                                                             std::int64_t subject_id,
                                                             const fs::path& photo, double x,
                                                             double y, double w, double h) {
  if (!imaging::is_decodable_image_ext(photo.filename().native())) return std::nullopt;
  // The box counts on the upright photo, so decoding with the orientation applied has to come
  // before the cut.
  imaging::DecodedImage face = cut(decode_upright(photo), x, y, w, h);
  const fs::path thumb = subject_thumbnail_path(subject_id);
  write_thumbnail_jpeg(face, thumb);
  return record_subject_thumbnail(pool, subject_id, thumb);
}

// No row is updated: ensure_ref_thumbnail finds the file again from the embedding's id.
std::optional<fs::path> write_ref_thumbnail_from_file(std::int64_t embedding_id,
                                                      const fs::path& source) {
  if (!imaging::is_decodable_image_ext(source.filename().native())) return std::nullopt;
  imaging::DecodedImage image = decode_upright(source);
  const fs::path thumb = ref_thumb_path(embedding_id);
  write_thumbnail_jpeg(image, thumb);
  return thumb;
}

// Takes the whole rest of the text as one number: "alternate:detection_id=42" gives 42, while an
// empty rest, "42x" or a number too large for 64 bits gives none, and the text is then treated as
// a file path.
std::optional<std::int64_t> parse_alternate_detection_id(const std::string& text) {
  if (text.size() <= kAlternatePrefix.size() || text.rfind(kAlternatePrefix, 0) != 0)
    return std::nullopt;
  std::string_view rest = std::string_view(text).substr(kAlternatePrefix.size());
  // from_chars accepts a minus sign but no plus, so the plus is taken off here. A digit must
  // follow it, or "+-5" would pass as -5.
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return v;
}

// Newest first. The rows are read in full before the second pass looks up the faces that
// alternates point at, with one query for each.
std::vector<SubjectReference> list_subject_references(db::Connection& conn,
                                                      std::int64_t subject_id) {
  auto refs = db::query_list(
      conn,
      "SELECT id, subject_id, source_image_path, quality_score, created_at FROM face_embeddings "
      "WHERE subject_id = ?1 ORDER BY created_at DESC",
      {subject_id}, [](const db::Row& r) {
        SubjectReference ref;
        ref.id = r.get<std::int64_t>(0);
        ref.subject_id = r.get<std::int64_t>(1);
        ref.source_image_path = r.get<std::optional<std::string>>(2);
        ref.quality_score = r.get<std::optional<double>>(3);
        ref.created_at = r.get<std::string>(4);
        return ref;
      });
  for (SubjectReference& ref : refs) {
    if (!ref.source_image_path) continue;
    ref.alternate_detection_id = parse_alternate_detection_id(*ref.source_image_path);
    if (!ref.alternate_detection_id) continue;
    try {
      auto face = db::query_one(
          conn,
          "SELECT jp.file_path, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h FROM face_detections "
          "fd JOIN job_photos jp ON jp.id = fd.photo_id WHERE fd.id = ?1",
          {*ref.alternate_detection_id}, [](const db::Row& r) {
            return std::tuple{r.get<std::string>(0), r.get<double>(1), r.get<double>(2),
                              r.get<double>(3), r.get<double>(4)};
          });
      // Path and box are set together from one row, so they are normally all present or all none.
      // A detection that no longer joins to a photo leaves them none.
      if (face) std::tie(ref.photo_path, ref.bbox_x, ref.bbox_y, ref.bbox_w, ref.bbox_h) = *face;
    } catch (const std::exception&) {
      // The face of an alternate may be gone: the reference then has no box.
    }
  }
  return refs;
}

// Returns the thumbnail's path, making the file if it is not there. Any standard exception, even a
// folder that cannot be created, ends as none, so one bad reference does not stop a caller's loop.
std::optional<std::string> ensure_ref_thumbnail(const SubjectReference& ref) {
  try {
    const fs::path thumb = ref_thumb_path(ref.id);
    struct stat st {};
    // Presence alone counts: a source changed later does not renew its thumbnail until the old
    // file is removed.
    if (::stat(thumb.c_str(), &st) == 0) return text_of(thumb);
    // A plain reference uses its whole source image; an alternate below is cut from the photo its
    // face was found in, and has no thumbnail without a complete box.
    if (!ref.alternate_detection_id && ref.source_image_path) {
      auto made = write_ref_thumbnail_from_file(ref.id, *ref.source_image_path);
      return made ? text_of(*made) : std::nullopt;
    }
    if (ref.alternate_detection_id && ref.photo_path && ref.bbox_x && ref.bbox_y && ref.bbox_w &&
        ref.bbox_h) {
      const fs::path photo(*ref.photo_path);
      if (!imaging::is_decodable_image_ext(photo.filename().native())) return std::nullopt;
      write_thumbnail_jpeg(cut(imaging::decode_image_upright(photo), *ref.bbox_x, *ref.bbox_y,
                               *ref.bbox_w, *ref.bbox_h),
                           thumb);
      return text_of(thumb);
    }
  } catch (const std::exception&) {
    // A reference whose source is gone simply has no thumbnail.
  }
  return std::nullopt;
}

// Each subject's references are fetched in their own short read, so no reader is held while images
// are decoded. The thumbnails themselves mark the progress: a run that was stopped goes on with
// the missing ones next time.
BackfillCounts backfill_ref_thumbs_work(db::DbPool& pool, std::stop_token stop) {
  BackfillCounts counts;
  std::vector<std::int64_t> subjects = pool.with_reader([](db::Connection& c) {
    return db::query_list(c, "SELECT DISTINCT subject_id FROM face_embeddings", {},
                          [](const db::Row& r) { return r.get<std::int64_t>(0); });
  });
  for (std::int64_t subject_id : subjects) {
    std::vector<SubjectReference> refs =
        pool.with_reader([&](db::Connection& c) { return list_subject_references(c, subject_id); });
    for (const SubjectReference& ref : refs) {
      // Checked between references, so a thumbnail already begun is finished and the counts so far
      // are returned.
      if (stop.stop_requested()) return counts;
      struct stat st {};
      // Thumbnails already there are counted in neither number. This path lookup is outside
      // ensure_ref_thumbnail's catch, so a folder that cannot be made ends the whole run instead
      // of counting every reference as missing.
      if (::stat(ref_thumb_path(ref.id).c_str(), &st) == 0) continue;
      if (ensure_ref_thumbnail(ref))
        ++counts.cached;
      else
        ++counts.source_missing;
    }
  }
  return counts;
}

// The start-up form of the work above: it does nothing without an open database and logs a failure
// instead of letting it reach the caller.
void backfill_ref_thumbs(AppState& app, std::stop_token stop) {
  constexpr std::string_view kTarget = log::target::kLib;
  if (!app.db) return;
  BackfillCounts counts;
  try {
    counts = backfill_ref_thumbs_work(*app.db, stop);
  } catch (const std::exception& e) {
    log::warn(kTarget, "ref-thumb backfill failed: {}", e.what());
    return;
  }
  // A run that found every thumbnail in place logs nothing.
  if (counts.cached > 0 || counts.source_missing > 0)
    log::info(kTarget, "ref-thumb backfill: {} cached, {} source-missing", counts.cached,
              counts.source_missing);
}

} // namespace lumora::thumbs
