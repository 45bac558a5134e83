#pragma once
// Jersey numbers in one photo. The box detector finds number boxes on a
// 640 × 640 letterbox and the digit reader reads each box; when no read
// survives but a box the reader could not read lies on a player, the
// text-recognition helper (textsight) is asked for short digit texts that lie
// on a person. Log lines go to kJerseyLogTarget.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "face/local/engine.hpp"
#include "face/local/tensor.hpp"
#include "imaging/decode.hpp"

namespace lumora::face {

// One read: ASCII digits (1 or 2 from the reader, up to 3 from the helper), the
// reader's mean character probability or the helper's confidence, and the
// number's box as fractions of the image, origin top-left.
struct OcrRead {
  std::string text;
  float confidence = 0;
  float x = 0, y = 0, w = 0, h = 0;
};

struct JerseyReadOptions {
  float min_box_score;
  float edge_margin_px; // 0 or less: no edge band
  float min_read_confidence;
  bool centre_band_only; // box centre within the middle half of the width
};

inline constexpr JerseyReadOptions PIPELINE_READ_OPTIONS{0.3f, 18.0f, 0.85f, false};
inline constexpr JerseyReadOptions HEADSHOT_READ_OPTIONS{0.2f, 0.0f, 0.7f, true};

// Reads in box order. Needs the engine's jersey models (a call without them is
// a programming error). Errors of the box detector end the call: "creating
// YOLO input tensor", "YOLO session.run", "YOLO returned no outputs",
// "extracting YOLO output tensor", "unexpected YOLO output shape …"; a box
// the reader fails on is logged and skipped.
std::vector<OcrRead> detect_jersey_numbers(LocalEngine& engine, const imaging::Rgb8Image& image,
                                           const JerseyReadOptions& options);

// Most confident first (stable); a read is dropped when a kept one has the
// same text and both centres differ by less than 0.1 on each axis.
std::vector<OcrRead> dedupe_ocr_reads(std::vector<OcrRead> reads);

// detect_jersey_numbers with PIPELINE_READ_OPTIONS, then dedupe_ocr_reads.
std::vector<OcrRead> read_jersey_numbers(LocalEngine& engine, const imaging::Rgb8Image& image);

// Where a player is, seen from the front: a face and the band under it that
// reads are given to faces from, as fractions of the image, bounds inclusive.
struct PlayerRegion {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// read_jersey_numbers, and when it keeps nothing and the engine holds a helper
// path, the helper's digits on `photo` if a box the reader was given but could
// not read is centred in one of `players`, or is anywhere when there is no
// player (a player seen from behind shows no face). On every other photo the
// helper would cost a second or so to read no number a player wears.
// `orientation` is what the upright decode applied to the file's stored pixels
// (imaging::upright_orientation): the helper answers in the stored grid, the
// reads are given in the upright one. Every failure of the helper is logged
// and leaves the list empty.
std::vector<OcrRead> detect_jersey_numbers_with_fallback(LocalEngine& engine,
                                                         const imaging::Rgb8Image& image,
                                                         const std::filesystem::path& photo,
                                                         std::uint32_t orientation,
                                                         std::span<const PlayerRegion> players);

namespace local {

// The steps of the reader, for tests and benchmarks.

struct JerseyLetterbox {
  Tensor input; // [1, 3, 640, 640], values 0..1
  float scale = 1;
  std::uint32_t pad_x = 0, pad_y = 0;
  std::uint32_t resized_width = 0, resized_height = 0;
};
JerseyLetterbox jersey_letterbox(const imaging::Rgb8Image& image);

// A kept box in photo pixels, clamped to the photo.
struct JerseyBox {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  float score = 0;
};

// The detector's first output read into boxes: shape check, score threshold,
// the diagnostic line, suppression, mapping back and the size and edge filters.
std::vector<JerseyBox> jersey_boxes(const Tensor& output, const JerseyLetterbox& letterbox,
                                    std::uint32_t width, std::uint32_t height,
                                    const JerseyReadOptions& options);

// The box grown by a fifth of its size each way, in whole pixels of the photo;
// none when that crop is under 8 pixels on a side.
struct CropRect {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
};
std::optional<CropRect> jersey_crop(const JerseyBox& box, std::uint32_t width,
                                    std::uint32_t height);

// The crop resampled to 128 × 32: [1, 3, 32, 128], values −1..1.
Tensor jersey_reader_input(const imaging::Rgb8Image& image, const CropRect& crop);

struct DigitText {
  std::string text;
  float confidence = 0; // mean character probability; 0 for no text
};
// Greedy decoding of [1, L, V] class scores; a wrong shape throws
// "unexpected PARSeq output shape …".
DigitText decode_digit_scores(const Tensor& output);

bool accept_digit_text(const DigitText& read, const JerseyReadOptions& options);

// detect_jersey_numbers over the two models' seams. With `unread`, the boxes
// the reader was given whose read it did not accept (or failed on) are added
// to it, in box order.
std::vector<OcrRead> detect_jersey_numbers(const imaging::Rgb8Image& image,
                                           const JerseyReadOptions& options,
                                           const RunModel& detector, const RunModel& reader,
                                           std::vector<JerseyBox>* unread = nullptr);

// Whether some box's centre lies in some player region, or there is a box and
// no region (boxes in pixels of a photo of this size).
bool box_on_player(std::span<const JerseyBox> boxes, std::span<const PlayerRegion> players,
                   std::uint32_t width, std::uint32_t height);

// What the helper printed. Coordinates as it gives them: fractions, origin
// bottom-left, (x, y) the lower-left corner.
struct VisionTextObservation {
  std::string text;
  float confidence = 0;
  double x = 0, y = 0, width = 0, height = 0;
};
struct VisionPersonRect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct VisionResult {
  std::vector<VisionTextObservation> observations;
  std::vector<VisionPersonRect> persons;
};

// Exactly one document with only JSON white space around it; every field
// required and given once, other keys skipped; records as objects or as
// arrays of their fields. Throws std::runtime_error saying what is wrong.
VisionResult parse_vision_result(std::string_view text);

// The digit texts (1 to 3 ASCII digits once trimmed) that lie in a person
// rectangle grown by 0.05 on every side, or all of them when there are no
// persons; boxes turned to the top-left origin and then from the stored grid
// into the upright image by `orientation` (EXIF values; others leave them).
std::vector<OcrRead> select_vision_reads(const VisionResult& result, std::uint32_t orientation);

// A box of fractions of the stored grid (origin top-left) in the upright image.
struct UnitBox {
  double x = 0, y = 0, w = 0, h = 0;
};
UnitBox orient_unit_box(const UnitBox& stored, std::uint32_t orientation);

// Runs the helper on the photo and reads its answer. Throws ChainedError:
// "vision_ocr sidecar not found at {}", "spawning {}", "vision_ocr exit {}: {}"
// (Some(n), or None when a signal, the time limit or the output limit ended
// it), "parsing vision_ocr JSON".
VisionResult run_ocr_helper(const std::filesystem::path& helper, const std::filesystem::path& photo,
                            std::chrono::milliseconds timeout);

} // namespace local
} // namespace lumora::face
