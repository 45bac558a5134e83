#pragma once
// One photo through the engine: decode once, detect faces, align, score focus
// and embed each face, and give each face the jersey number read below it.
// Callers hold no lock; every model run takes its session's lock itself.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "face/local/engine.hpp"
#include "face/local/jersey_detector.hpp"
#include "imaging/decode.hpp"

namespace lumora::face {

// The pipeline's detector lines; the jersey reader logs under its own module.
inline constexpr std::string_view kDetectorLogTarget = "lumora_local_lib::face::local::detector";
inline constexpr std::string_view kJerseyLogTarget =
    "lumora_local_lib::face::local::jersey_detector";

// One jersey-number read of the photo; the box as fractions of the upright image.
struct DetectRead {
  std::string text;
  float confidence = 0;
  double x = 0, y = 0, w = 0, h = 0;
};

struct FaceRecord {
  double x = 0, y = 0, w = 0, h = 0; // fractions of the upright image, each clamped to 0..1
  double score = 0;                  // the detector's
  // Five x, y pairs in pixels of the upright image: two eyes, nose tip, two mouth corners.
  std::array<float, 10> landmarks{};
  std::optional<double> focus;  // always set by this pipeline
  std::optional<double> detail; // face_detail_score; none when it could not be taken
  std::vector<float> embedding; // 512 values, L2-normalised
  std::optional<std::string> jersey;
};

struct LocalDetectOutput {
  std::vector<FaceRecord>
      faces; // detector order; faces that failed alignment or embedding left out
  std::vector<DetectRead> reads; // most confident first; empty when jersey reading did not run
};

// The photo's jersey reads, most confident first; path is the photo's when known,
// players those of the photo's faces (player_region).
using ReadJerseys = std::function<std::vector<DetectRead>(
    const imaging::Rgb8Image& image, const std::optional<std::filesystem::path>& path,
    std::span<const PlayerRegion> players)>;

// With a path, bytes are the file's content and are decoded upright (EXIF
// orientation, HEIC's own rotation); without one, by content alone and never
// turned. Errors: "decoding image" (ChainedError, the decoder's error as cause)
// and the detector's own. Jersey numbers come from the engine's reader, and
// with a path and a located helper from the text-recognition fallback too.
LocalDetectOutput run_local_detect(LocalEngine& engine, std::span<const std::uint8_t> bytes,
                                   bool skip_ocr, const std::optional<std::filesystem::path>& path);

// As above with the jersey step given: it runs unless skip_ocr is set or the
// engine lacks the jersey models; its failure is logged and leaves no reads.
// An empty read_jerseys reads no numbers.
LocalDetectOutput run_local_detect(LocalEngine& engine, std::span<const std::uint8_t> bytes,
                                   bool skip_ocr, const std::optional<std::filesystem::path>& path,
                                   const ReadJerseys& read_jerseys);

// The engine's own jersey step for a photo of these bytes: read_jersey_numbers,
// or with a path and a located helper detect_jersey_numbers_with_fallback. It
// reads the bytes when it runs, so it must not outlive them.
ReadJerseys engine_jersey_reader(LocalEngine& engine, std::span<const std::uint8_t> bytes);

// Reads the file once, then run_local_detect with its path. An unreadable file
// is "reading {}" (the path) with the system's error as cause.
LocalDetectOutput run_local_detect_on_file(LocalEngine& engine, const std::filesystem::path& path,
                                           bool skip_ocr);

// The text of the first read (most confident first) centred in the band below
// the face: x − 0.75·w ≤ cx ≤ x + 1.75·w and y + h ≤ cy ≤ y + k·h, k 6.0 for
// SCRFD and 6.3 for the own detector, bounds inclusive.
std::optional<std::string> jersey_for_face(double x, double y, double w, double h,
                                           std::span<const DetectRead> reads, DetectorKind kind);

// The face and the band of jersey_for_face under it, clipped to the image;
// none when less than the face's own height of the band is in the frame, too
// little of a chest to hold a number.
std::optional<PlayerRegion> player_region(double x, double y, double w, double h,
                                          DetectorKind kind);

struct BestFaceEmbedding {
  std::vector<std::uint8_t> blob; // embedding_to_blob
  double score = 0;
};

// The highest-scoring face of the file (the later one on a tie) at or above
// 0.8 for the own detector, 0 for SCRFD; none when no face qualifies. Jersey
// reading is skipped; the pipeline's errors pass through.
std::optional<BestFaceEmbedding> embed_best_face(LocalEngine& engine,
                                                 const std::filesystem::path& path);

} // namespace lumora::face
