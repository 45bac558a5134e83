#pragma once
// The small face pictures of subjects and of their reference faces: JPEGs
// within 256 × 256, quality 82, cut from a whole image or from a face box
// with a margin. Subject thumbnails are recorded in subjects.thumbnail_path;
// reference thumbnails are found by the face_embeddings id alone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "imaging/decode.hpp"

namespace lumora {
struct AppState;
namespace db {
class Connection;
class DbPool;
} // namespace db
} // namespace lumora

namespace lumora::thumbs {

// A failure with its context ("decoding {}") and, where there is one, the
// underlying error's text; what() is both, joined by ": ".
class ThumbError : public std::runtime_error {
public:
  ThumbError(std::string context, std::string cause = {});
  const std::string& context() const { return context_; }
  const std::string& cause() const { return cause_; }

private:
  std::string context_;
  std::string cause_;
};

inline constexpr std::uint32_t kThumbMax = 256;
inline constexpr int kThumbQuality = 82;

// The size a width × height image is fitted to.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Size fit_256_size(std::uint32_t width, std::uint32_t height);

// The rectangle cut for a face box (fractions of the upright photo): 1.3
// times the box, centred on it, shifted inside at the left and top edges and
// cut at the right and bottom ones.
struct Crop {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
};
Crop face_crop(std::uint32_t width, std::uint32_t height, double x, double y, double w, double h);

// Throws ThumbError.
std::filesystem::path subject_thumbnail_path(std::int64_t subject_id);
std::filesystem::path ref_thumb_path(std::int64_t embedding_id);

// Fits, composites over white, encodes and writes through a temporary file.
void write_thumbnail_jpeg(const imaging::DecodedImage& image, const std::filesystem::path& target);

// None when the source is not a decodable image; throws ThumbError or db::Error.
std::optional<std::string> write_subject_thumbnail(db::DbPool& pool, std::int64_t subject_id,
                                                   const std::filesystem::path& source);
std::optional<std::string> write_subject_thumbnail_from_face(db::DbPool& pool,
                                                             std::int64_t subject_id,
                                                             const std::filesystem::path& photo,
                                                             double x, double y, double w,
                                                             double h);
std::optional<std::filesystem::path>
write_ref_thumbnail_from_file(std::int64_t embedding_id, const std::filesystem::path& source);

struct SubjectReference {
  std::int64_t id = 0;
  std::int64_t subject_id = 0;
  std::optional<std::string> source_image_path;
  std::optional<double> quality_score;
  std::string created_at;
  std::optional<std::int64_t> alternate_detection_id;
  std::optional<std::string> photo_path;
  std::optional<double> bbox_x, bbox_y, bbox_w, bbox_h; // all present or all absent
  std::optional<std::string> thumb_path;                // filled by callers
};

// "alternate:detection_id=<signed decimal>" -> the detection id.
std::optional<std::int64_t> parse_alternate_detection_id(const std::string& source_image_path);

// Newest first; throws db::Error when the references cannot be read.
std::vector<SubjectReference> list_subject_references(db::Connection& conn,
                                                      std::int64_t subject_id);

// The reference's thumbnail, made when missing; none when it cannot be had.
std::optional<std::string> ensure_ref_thumbnail(const SubjectReference& ref);

// The start-up task that makes every missing reference thumbnail once.
struct BackfillCounts {
  std::uint64_t cached = 0;
  std::uint64_t source_missing = 0;
};
BackfillCounts backfill_ref_thumbs_work(db::DbPool& pool, std::stop_token stop = {});
void backfill_ref_thumbs(AppState& app, std::stop_token stop);

} // namespace lumora::thumbs
