/*
 * Turns a photo into jersey-number reads by running a box detector, then a digit reader on its
 * boxes, with an external text helper as the fallback. Boxes pass from letterbox coordinates to
 * photo pixels to fractions of the photo, and each step expects the units the one before it
 * leaves. The scale and padding recorded by the letterbox map the detector's boxes back, so they
 * must travel with its output. Boxes that went to the reader without an accepted read are
 * collected on the side, and that list helps decide whether the fallback runs.
 */
#include "face/local/jersey_detector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "face/local/model_runs.hpp"
#include "face/local/pipeline.hpp"
#include "imaging/resize.hpp"
#include "logging/log.hpp"

namespace lumora::face {
namespace local {
namespace {

constexpr std::uint32_t kSide = 640;
constexpr std::uint8_t kPadGrey = 114;
constexpr std::uint32_t kCropWidth = 128, kCropHeight = 32;
// Serves twice: as the least side of a photo worth running the detector on, and of a crop worth
// handing to the reader.
constexpr std::uint32_t kMinSide = 8;
constexpr std::string_view kDigits = "0123456789";

// Orders by a number, highest first; a NaN counts as the lowest.
float order_key(float v) { return std::isnan(v) ? -std::numeric_limits<float>::infinity() : v; }

// Intersection over union. Two 10 × 10 boxes shifted by 3 along one axis give 70 / 130 ≈ 0.54, and
// shifted by 4 they give 60 / 140 ≈ 0.43, so suppression at 0.5 falls between the two. The tiny
// addend keeps two empty boxes from dividing zero by zero.
float overlap(const JerseyBox& a, const JerseyBox& b) {
  const float iw = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1));
  const float ih = std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
  const float inter = iw * ih;
  const float area_a = std::max(0.0f, a.x2 - a.x1) * std::max(0.0f, a.y2 - a.y1);
  const float area_b = std::max(0.0f, b.x2 - b.x1) * std::max(0.0f, b.y2 - b.y1);
  return inter / (area_a + area_b - inter + 1e-9f);
}

} // namespace

// Scales the longer side to 640 and centres the result. A 1280 × 720 photo gets scale 0.5, becomes
// 640 × 360 and lies at pad_x 0, pad_y 140. One scale serves both axes, which is what lets
// jersey_boxes undo it with a subtraction and a division.
JerseyLetterbox jersey_letterbox(const imaging::Rgb8Image& image) {
  JerseyLetterbox lb;
  const float scale = float(kSide) / float(std::max(image.width, image.height));
  lb.scale = scale;
  lb.resized_width = static_cast<std::uint32_t>(float(image.width) * scale);
  lb.resized_height = static_cast<std::uint32_t>(float(image.height) * scale);
  // Truncation can take the short side of a very narrow photo to 0: 8 × 10000 gives 8 × 0.064 =
  // 0.512. The lower bound keeps one pixel to resample to.
  lb.resized_width = std::clamp<std::uint32_t>(lb.resized_width, 1, kSide);
  lb.resized_height = std::clamp<std::uint32_t>(lb.resized_height, 1, kSide);
  lb.pad_x = (kSide - lb.resized_width) / 2;
  lb.pad_y = (kSide - lb.resized_height) / 2;
  const imaging::Rgb8Image resized = imaging::resample_rgb8(
      image, lb.resized_width, lb.resized_height, imaging::ResizeFilter::Bilinear);

  lb.input.shape = {1, 3, kSide, kSide};
  const std::size_t plane = std::size_t(kSide) * kSide;
  // The whole tensor starts as padding and the picture is then written over its middle, so the
  // bars need no loop of their own.
  lb.input.data.assign(3 * plane, float(kPadGrey) / 255.0f);
  for (std::uint32_t y = 0; y < resized.height; ++y) {
    const std::uint8_t* row = &resized.pixels[std::size_t(y) * resized.width * 3];
    // Offset of the row's first pixel within one colour plane; the tensor holds three whole planes
    // one after the other, while the source pixels are interleaved.
    const std::size_t at = std::size_t(y + lb.pad_y) * kSide + lb.pad_x;
    for (std::uint32_t x = 0; x < resized.width; ++x)
      for (std::size_t c = 0; c < 3; ++c)
        lb.input.data[c * plane + at + x] = float(row[x * 3 + c]) / 255.0f;
  }
  return lb;
}

std::vector<JerseyBox> jersey_boxes(const Tensor& output, const JerseyLetterbox& letterbox,
                                    std::uint32_t width, std::uint32_t height,
                                    const JerseyReadOptions& options) {
  const std::vector<std::int64_t>& shape = output.shape;
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != 5)
    throw DetectorError(
        fmt::format("unexpected YOLO output shape {} (want (1, 5, N))", shape_text(shape)));
  checked_size(output);
  const std::size_t n = static_cast<std::size_t>(shape[2]);
  // Each candidate is a column: rows 0 to 3 hold centre x, centre y, width and height, and row 4
  // the score. Values of one candidate therefore lie n apart in the data.
  auto at = [&](std::size_t row, std::size_t i) { return output.data[row * n + i]; };

  float max_score = -std::numeric_limits<float>::infinity();
  std::size_t above_50 = 0, above_30 = 0, above_10 = 0;
  std::vector<JerseyBox> kept;
  for (std::size_t i = 0; i < n; ++i) {
    const float score = at(4, i);
    // The maximum and the three counts take in every candidate, before the caller's threshold, so
    // the log line also shows how close a photo without kept boxes came. A NaN score leaves the
    // maximum unchanged.
    max_score = std::max(max_score, score);
    above_50 += score >= 0.5f;
    above_30 += score >= 0.3f;
    above_10 += score >= 0.1f;
    // Negated so that a NaN score is dropped as well.
    if (!(score >= options.min_box_score)) continue;
    const float cx = at(0, i), cy = at(1, i), w = at(2, i), h = at(3, i);
    kept.push_back({cx - w * 0.5f, cy - h * 0.5f, cx + w * 0.5f, cy + h * 0.5f, score});
  }
  log::info(kJerseyLogTarget,
            "yolo diag: shape={} n={} max_score={:.4f} above_50={} above_30={} above_10={} "
            "candidates_kept={}",
            shape_text(shape), n, max_score, above_50, above_30, above_10, kept.size());

  // Suppression below walks from the best box down and relies on this order: a box can only be
  // removed by one that scores at least as high.
  std::stable_sort(kept.begin(), kept.end(), [](const JerseyBox& a, const JerseyBox& b) {
    return order_key(a.score) > order_key(b.score);
  });
  std::vector<bool> suppressed(kept.size(), false);
  std::vector<JerseyBox> survivors;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // A suppressed box removes no others. If A overlaps B and B overlaps C, but A and C lie apart,
    // C survives although B is gone.
    if (suppressed[i]) continue;
    survivors.push_back(kept[i]);
    for (std::size_t j = i + 1; j < kept.size(); ++j)
      if (!suppressed[j] && overlap(kept[i], kept[j]) > 0.5f) suppressed[j] = true;
  }

  const float s = letterbox.scale;
  const float px = float(letterbox.pad_x), py = float(letterbox.pad_y);
  const float fw = float(width), fh = float(height);
  const float m = options.edge_margin_px;
  std::vector<JerseyBox> boxes;
  for (const JerseyBox& c : survivors) {
    JerseyBox b = c;
    // Undoes the letterbox: padding off first, then the scale. With scale 0.5 and pad_y 140, a y
    // of 240 becomes (240 − 140) / 0.5 = 200. A box lying wholly in the padding collapses to zero
    // width or height here and fails the size test that follows.
    b.x1 = std::clamp((c.x1 - px) / s, 0.0f, fw);
    b.x2 = std::clamp((c.x2 - px) / s, 0.0f, fw);
    b.y1 = std::clamp((c.y1 - py) / s, 0.0f, fh);
    b.y2 = std::clamp((c.y2 - py) / s, 0.0f, fh);
    // Written so that a NaN coordinate drops the box.
    if (!(b.x2 - b.x1 >= 4.0f) || !(b.y2 - b.y1 >= 4.0f)) continue;
    // Tested on the clamped box, so one that ran past the photo has a side at 0 or at the full
    // size and is dropped. Every side must clear the band strictly: with a margin of 18, an x1 of
    // 18 is out.
    if (m > 0 && !(b.x1 > m && b.y1 > m && b.x2 < fw - m && b.y2 < fh - m)) continue;
    boxes.push_back(b);
  }
  return boxes;
}

// Rounds outward after limiting to the photo, so the crop never cuts into the box. A box spanning
// 100–150 by 200–240 grows by 10 and 8 pixels to 90–160 by 192–248. Right and bottom are
// exclusive.
std::optional<CropRect> jersey_crop(const JerseyBox& box, std::uint32_t width,
                                    std::uint32_t height) {
  const float bw = box.x2 - box.x1, bh = box.y2 - box.y1;
  const float left = std::floor(std::max(box.x1 - 0.2f * bw, 0.0f));
  const float top = std::floor(std::max(box.y1 - 0.2f * bh, 0.0f));
  const float right = std::ceil(std::min(box.x2 + 0.2f * bw, float(width)));
  const float bottom = std::ceil(std::min(box.y2 + 0.2f * bh, float(height)));
  // Must come before the casts: converting a NaN or negative float to an unsigned integer is
  // undefined. Since left and top are at least 0, passing this test also proves right and bottom
  // positive.
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  CropRect crop{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                static_cast<std::uint32_t>(right), static_cast<std::uint32_t>(bottom)};
  if (crop.right - crop.left < kMinSide || crop.bottom - crop.top < kMinSide) return std::nullopt;
  return crop;
}

// Copies the crop row by row into an image of its own, then stretches it to the reader's size
// without keeping its proportions. The crop must lie inside the image, as jersey_crop leaves it;
// nothing is checked here.
Tensor jersey_reader_input(const imaging::Rgb8Image& image, const CropRect& crop) {
  imaging::Rgb8Image cut;
  cut.width = crop.right - crop.left;
  cut.height = crop.bottom - crop.top;
  cut.pixels.resize(std::size_t(cut.width) * cut.height * 3);
  for (std::uint32_t y = 0; y < cut.height; ++y)
    std::copy_n(&image.pixels[(std::size_t(crop.top + y) * image.width + crop.left) * 3],
                std::size_t(cut.width) * 3, &cut.pixels[std::size_t(y) * cut.width * 3]);
  const imaging::Rgb8Image small =
      cut.width == kCropWidth && cut.height == kCropHeight
          ? std::move(cut)
          : imaging::resample_rgb8(cut, kCropWidth, kCropHeight, imaging::ResizeFilter::Bilinear);

  Tensor t;
  t.shape = {1, 3, kCropHeight, kCropWidth};
  const std::size_t plane = std::size_t(kCropWidth) * kCropHeight;
  t.data.resize(3 * plane);
  // Interleaved bytes become separate planes, with 0 mapped to −1 and 255 to 1.
  for (std::size_t i = 0; i < plane; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      t.data[c * plane + i] = float(small.pixels[i * 3 + c]) / 127.5f - 1.0f;
  return t;
}

// Takes the best class at each position until one that is no digit. Class 0 ends the text and
// classes 1 to 10 stand for 0 to 9, so class 8 yields '7'. The confidence is the mean over the
// emitted digits only; the position that ends the text does not count.
DigitText decode_digit_scores(const Tensor& output) {
  const std::vector<std::int64_t>& shape = output.shape;
  if (shape.size() != 3 || shape[0] != 1)
    throw DetectorError(
        fmt::format("unexpected PARSeq output shape {} (want (1, L, V))", shape_text(shape)));
  checked_size(output);
  const std::size_t positions = static_cast<std::size_t>(shape[1]);
  const std::size_t classes = static_cast<std::size_t>(shape[2]);
  DigitText out;
  float sum_p = 0;
  std::size_t count = 0;
  for (std::size_t t = 0; t < positions && classes > 0; ++t) {
    const float* scores = &output.data[t * classes];
    // Subtracting the maximum before exp keeps the largest term at 1, so large scores cannot
    // overflow. Scores 1, 3, 1 give a sum of 0.135 + 1 + 0.135 ≈ 1.27, and the middle class a
    // probability of about 0.79.
    const float m = *std::max_element(scores, scores + classes);
    float sum = 0;
    std::size_t k = classes;
    for (std::size_t v = 0; v < classes; ++v) {
      sum += std::exp(scores[v] - m);
      if (k == classes && scores[v] == m) k = v;
    }
    // k still equals classes when no score matched the maximum, which happens when that maximum is
    // NaN. Testing it also keeps scores[k] in bounds for outputs with fewer than 11 classes.
    if (k == 0 || k > 10 || k == classes) break;
    out.text.push_back(kDigits[k - 1]);
    sum_p += std::exp(scores[k] - m) / std::max(sum, 1e-12f);
    ++count;
  }
  out.confidence = count == 0 ? 0.0f : sum_p / float(count);
  return out;
}

// A text of three or more digits is refused whole, not shortened. A NaN confidence fails the
// comparison and is refused too.
bool accept_digit_text(const DigitText& read, const JerseyReadOptions& options) {
  return !read.text.empty() && read.text.size() <= 2 &&
         read.confidence >= options.min_read_confidence;
}

std::vector<OcrRead> detect_jersey_numbers(const imaging::Rgb8Image& image,
                                           const JerseyReadOptions& options,
                                           const RunModel& detector, const RunModel& reader,
                                           std::vector<JerseyBox>* unread) {
  if (image.width < kMinSide || image.height < kMinSide) return {};
  const JerseyLetterbox letterbox = jersey_letterbox(image);
  std::vector<Tensor> outputs = detector(letterbox.input);
  if (outputs.empty()) throw ChainedError("YOLO returned no outputs");
  const std::vector<JerseyBox> boxes =
      jersey_boxes(outputs.front(), letterbox, image.width, image.height, options);

  const float fw = float(image.width), fh = float(image.height);
  std::vector<OcrRead> reads;
  for (const JerseyBox& box : boxes) {
    // Boxes skipped here, or for too small a crop below, never reach the reader and so stay out of
    // unread; the fallback is not started on their account.
    if (options.centre_band_only) {
      const float centre = (box.x1 + box.x2) * 0.5f;
      if (!(centre >= 0.25f * fw && centre <= 0.75f * fw)) continue;
    }
    const std::optional<CropRect> crop = jersey_crop(box, image.width, image.height);
    if (!crop) continue;
    DigitText read;
    // Covers building the input, the run and the decoding, so a failure on one box costs that box
    // alone and keeps the reads already gathered. Detector errors above are outside it and end the
    // call.
    try {
      std::vector<Tensor> scores = reader(jersey_reader_input(image, *crop));
      if (scores.empty()) throw ChainedError("PARSeq returned no outputs");
      read = decode_digit_scores(scores.front());
    } catch (const std::exception& e) {
      log::warn(kJerseyLogTarget, "parseq inference failed on jersey crop: {}",
                error_chain_text(e));
      if (unread) unread->push_back(box);
      continue;
    }
    if (!accept_digit_text(read, options)) {
      if (unread) unread->push_back(box);
      continue;
    }
    // Reports the detector's box, not the enlarged crop that was read.
    reads.push_back({std::move(read.text), read.confidence, box.x1 / fw, box.y1 / fh,
                     (box.x2 - box.x1) / fw, (box.y2 - box.y1) / fh});
  }
  return reads;
}

bool box_on_player(std::span<const JerseyBox> boxes, std::span<const PlayerRegion> players,
                   std::uint32_t width, std::uint32_t height) {
  if (players.empty()) return !boxes.empty();
  return std::any_of(boxes.begin(), boxes.end(), [&](const JerseyBox& b) {
    // The centre is turned into fractions because the player regions are given that way.
    const double cx = (double(b.x1) + b.x2) / 2 / width, cy = (double(b.y1) + b.y2) / 2 / height;
    return std::any_of(players.begin(), players.end(), [&](const PlayerRegion& p) {
      return cx >= p.x0 && cx <= p.x1 && cy >= p.y0 && cy <= p.y1;
    });
  });
}

// Orientations 5 to 8 swap the axes, so width and height trade places. For 6, a stored box at
// (0.1, 0.2) sized 0.3 × 0.4 lands at x = 1 − 0.2 − 0.4 = 0.4, y = 0.1, sized 0.4 × 0.3.
UnitBox orient_unit_box(const UnitBox& b, std::uint32_t orientation) {
  // Where the stored box lands once the pixels stand upright, for each EXIF
  // orientation (see imaging::apply_exif_orientation).
  switch (orientation) {
  case 2: return {1 - b.x - b.w, b.y, b.w, b.h};
  case 3: return {1 - b.x - b.w, 1 - b.y - b.h, b.w, b.h};
  case 4: return {b.x, 1 - b.y - b.h, b.w, b.h};
  case 5: return {b.y, b.x, b.h, b.w};
  case 6: return {1 - b.y - b.h, b.x, b.h, b.w};
  case 7: return {1 - b.y - b.h, 1 - b.x - b.w, b.h, b.w};
  case 8: return {b.y, 1 - b.x - b.w, b.h, b.w};
  default: return b;
  }
}

std::vector<OcrRead> select_vision_reads(const VisionResult& result, std::uint32_t orientation) {
  auto upright = [&](double x, double y, double w, double h) {
    // The helper measures y upward from the bottom, so a box at y 0.1 with height 0.2 has its top
    // at 0.7. This flip must come before the turn, as orient_unit_box takes a top-left origin.
    const double y_top = std::clamp(1 - y - h, 0.0, 1.0);
    return orient_unit_box({x, y_top, w, h}, orientation);
  };
  std::vector<UnitBox> persons;
  for (const VisionPersonRect& p : result.persons)
    persons.push_back(upright(p.x, p.y, p.width, p.height));

  std::vector<OcrRead> accepted;
  for (const VisionTextObservation& o : result.observations) {
    // A view into the observation's own text; an accepted read copies it, so the reads do not
    // depend on result staying alive.
    const std::string_view t = trim_unicode_white_space(o.text);
    if (t.empty() || t.size() > 3 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const UnitBox box = upright(o.x, o.y, o.width, o.height);
    // Only the text's centre has to lie on a person, so a number that sticks out over the edge of
    // the rectangle still counts.
    if (!persons.empty()) {
      const double cx = (box.x + (box.x + box.w)) * 0.5;
      const double cy = (box.y + (box.y + box.h)) * 0.5;
      const bool on_person = std::any_of(persons.begin(), persons.end(), [&](const UnitBox& p) {
        return std::max(p.x - 0.05, 0.0) <= cx && cx <= std::min(p.x + p.w + 0.05, 1.0) &&
               std::max(p.y - 0.05, 0.0) <= cy && cy <= std::min(p.y + p.h + 0.05, 1.0);
      });
      if (!on_person) continue;
    }
    accepted.push_back(
        {std::string(t), o.confidence, float(box.x), float(box.y), float(box.w), float(box.h)});
  }
  log::info(kJerseyLogTarget, "vision_ocr fallback: persons={} text_obs={} accepted={}",
            result.persons.size(), result.observations.size(), accepted.size());
  return accepted;
}

} // namespace local

std::vector<OcrRead> detect_jersey_numbers(LocalEngine& engine, const imaging::Rgb8Image& image,
                                           const JerseyReadOptions& options) {
  return local::detect_jersey_numbers(image, options, jersey_detector_run(engine),
                                      jersey_reader_run(engine));
}

std::vector<OcrRead> dedupe_ocr_reads(std::vector<OcrRead> reads) {
  // Sorting first makes the kept read of each group its most confident one. Comparing through
  // order_key gives NaN a fixed place; with NaN in a bare comparison the order would not be a
  // valid one for the sort.
  std::stable_sort(reads.begin(), reads.end(), [](const OcrRead& a, const OcrRead& b) {
    return local::order_key(a.confidence) > local::order_key(b.confidence);
  });
  std::vector<OcrRead> kept;
  for (OcrRead& read : reads) {
    const float cx = read.x + read.w * 0.5f, cy = read.y + read.h * 0.5f;
    // Compares with kept reads only, so closeness does not chain. With the same text and height at
    // centres 0.50, 0.58 and 0.66, best first, the second is dropped but the third stays, being
    // 0.16 from the first.
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const OcrRead& k) {
      return k.text == read.text && std::abs(k.x + k.w * 0.5f - cx) < 0.1f &&
             std::abs(k.y + k.h * 0.5f - cy) < 0.1f;
    });
    if (!duplicate) kept.push_back(std::move(read));
  }
  return kept;
}

std::vector<OcrRead> read_jersey_numbers(LocalEngine& engine, const imaging::Rgb8Image& image) {
  return dedupe_ocr_reads(detect_jersey_numbers(engine, image, PIPELINE_READ_OPTIONS));
}

std::vector<OcrRead> detect_jersey_numbers_with_fallback(LocalEngine& engine,
                                                         const imaging::Rgb8Image& image,
                                                         const std::filesystem::path& photo,
                                                         std::uint32_t orientation,
                                                         std::span<const PlayerRegion> players) {
  // Filled through the overload that takes the two model runs, as the one taking the engine offers
  // no way to get this list.
  std::vector<local::JerseyBox> unread;
  std::vector<OcrRead> reads = dedupe_ocr_reads(
      local::detect_jersey_numbers(image, PIPELINE_READ_OPTIONS, jersey_detector_run(engine),
                                   jersey_reader_run(engine), &unread));
  // With no unread box at all box_on_player is false, so a photo where the detector found nothing
  // does not start the helper either.
  if (reads.empty() && engine.ocr_helper_path() &&
      !local::box_on_player(unread, players, image.width, image.height)) {
    log::info(kJerseyLogTarget,
              "no unread number box on a player — vision_ocr fallback skipped for {}",
              path_text(photo));
  } else if (reads.empty() && engine.ocr_helper_path()) {
    log::info(kJerseyLogTarget, "yolo returned 0 candidates — trying vision_ocr fallback for {}",
              path_text(photo));
    // The helper is optional, so whatever goes wrong in starting it, running it or parsing its
    // answer ends as a warning and an empty result, not as a failure of the photo.
    try {
      const local::VisionResult result =
          local::run_ocr_helper(*engine.ocr_helper_path(), photo, engine.ocr_helper_timeout());
      reads = dedupe_ocr_reads(local::select_vision_reads(result, orientation));
    } catch (const std::exception& e) {
      log::warn(kJerseyLogTarget, "vision_ocr fallback failed for {}: {}", path_text(photo),
                e.what());
      reads.clear();
    }
  }
  std::stable_sort(reads.begin(), reads.end(), [](const OcrRead& a, const OcrRead& b) {
    return local::order_key(a.confidence) > local::order_key(b.confidence);
  });
  return reads;
}

} // namespace lumora::face
