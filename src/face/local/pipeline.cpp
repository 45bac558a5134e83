/*
 * Turns a photo's bytes into face records and jersey reads. The central run_local_detect decodes
 * and detects, reads the numbers of the whole photo once, then walks the faces one at a time:
 * align, score, embed, match a number. Reading comes before the walk because the matching searches
 * the finished reads. A failure in decoding or detection ends the call, an alignment or embedding
 * failure costs one face, and a failed number reading costs only the numbers. The file and
 * best-face entry points lead into the same path, so they share its errors and log lines.
 */
#include "face/local/pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "face/local/aligner.hpp"
#include "face/local/embedding.hpp"
#include "face/local/face_detail.hpp"
#include "face/local/jersey_detector.hpp"
#include "face/local/model_runs.hpp"
#include "face/local/vyn_align.hpp"
#include "logging/log.hpp"

namespace lumora::face {
namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Per-face times are summed as raw clock durations and cut to milliseconds once, at the end: three
// steps of 0.6 ms log as 1 ms, where cutting each one first would log 0.
long long whole_ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The flat list alternates x and y, so point i sits at 2i and 2i + 1: the nose tip, i = 2, comes
// from values 4 and 5.
Landmarks to_landmarks(const std::array<float, 10>& values) {
  Landmarks out;
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {values[2 * i], values[2 * i + 1]};
  return out;
}

// Past the decoders' own ceiling a photo is refused before it is read.
constexpr std::uint64_t kMaxPhotoBytes = 1ull << 30;

// Open, read and size failures all carry the same "reading" text, with the particular cause
// chained beneath it.
std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
  const std::string what = fmt::format("reading {}", path_text(path));
  auto fail = [&](int err) {
    return ChainedError(what, std::system_error(err, std::generic_category()));
  };
  struct stat st {};
  UniqueFd fd;
  try {
    fd = open_user_file(path, &st);
  } catch (const UserFileError& e) {
    // A folder gets the system's own "is a directory" error, so it reads like any other system
    // failure. An error with no number falls through to the plain "not a regular file".
    if (e.kind() == UserFileError::Kind::Folder) throw fail(EISDIR);
    if (e.error_number() != 0) throw fail(e.error_number());
    throw ChainedError(what, std::runtime_error("not a regular file"));
  }
  const auto too_large = [&] {
    return ChainedError(what, std::runtime_error("larger than " + size_text(kMaxPhotoBytes)));
  };
  // Tested before the reserve, so an oversized file costs no memory. A file of exactly 2^30 bytes
  // still passes.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPhotoBytes) throw too_large();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      // A signal that interrupts the call before any data arrived is no failure; the read is
      // repeated.
      if (errno == EINTR) continue;
      throw fail(errno);
    }
    if (got == 0) break;
    // The file can grow after its size was taken, so the limit is also held against the bytes that
    // really arrive; st_size only sizes the reservation.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxPhotoBytes) throw too_large();
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

// The two aligned crops of one face: the one the focus score reads and the
// recogniser's input. Logs and answers none when the face must be left out.
struct AlignedFace {
  std::vector<std::uint8_t> focus_face;
  std::vector<std::uint8_t> recogniser_face;
};

// Each crop pairs an image with landmarks in that image's own pixels: the photo with the full
// landmarks, the working image with working_landmarks. Swapping them would cut the wrong area,
// since the two scales differ. Both crops must succeed, or the face is left out.
std::optional<AlignedFace> align_face(const PhotoFaces& detected, std::size_t index,
                                      const imaging::Rgb8Image& image) {
  const Landmarks full = to_landmarks(detected.faces[index].landmarks);
  AlignedFace out;
  try {
    out.focus_face = detected.kind == DetectorKind::Scrfd
                         ? align_face_robust(image.pixels, image.width, image.height, full)
                         : align_face_similarity(image.pixels, image.width, image.height, full);
  } catch (const std::exception& e) {
    log::warn(kDetectorLogTarget, "alignment failed for face: {}", error_chain_text(e));
    return std::nullopt;
  }
  // The recogniser was trained on faces cut from the shrunk working image;
  // when the photo is its own working image the first crop is that crop.
  if (detected.kind == DetectorKind::Scrfd || !detected.downscaled) {
    out.recogniser_face = out.focus_face;
    return out;
  }
  try {
    const imaging::Rgb8Image& working = *detected.downscaled;
    // at() checks the index, so a landmark list shorter than the face list ends in the catch below
    // and drops the face instead of reading past the end.
    out.recogniser_face = align_face_similarity(working.pixels, working.width, working.height,
                                                to_landmarks(detected.working_landmarks.at(index)));
  } catch (const std::exception& e) {
    log::warn(kDetectorLogTarget, "recogniser alignment failed for face: {}", error_chain_text(e));
    return std::nullopt;
  }
  return out;
}

std::string focus_list(const std::vector<FaceRecord>& faces) {
  std::vector<std::string> parts;
  for (const FaceRecord& f : faces)
    parts.push_back(f.focus ? fmt::format("{:.1f}", *f.focus) : std::string("?"));
  return fmt::format("{}", fmt::join(parts, ", "));
}

} // namespace

namespace {

// How many face heights below the top of a face its jersey band reaches.
double body_depth(DetectorKind kind) { return kind == DetectorKind::Scrfd ? 6.0 : 6.3; }

} // namespace

std::optional<std::string> jersey_for_face(double x, double y, double w, double h,
                                           std::span<const DetectRead> reads, DetectorKind kind) {
  const double k = body_depth(kind);
  for (const DetectRead& read : reads) {
    const double cx = read.x + read.w / 2;
    const double cy = read.y + read.h / 2;
    // Written so that a NaN centre fails every bound.
    if (cx >= x - 0.75 * w && cx <= x + 1.75 * w && cy >= y + h && cy <= y + k * h)
      return read.text;
  }
  return std::nullopt;
}

// With h 0.2, a face at y 0.7 has its band cut off at 1.0, which leaves 0.1 below the chin line at
// 0.9: less than h, so none. At y 0.5 the band keeps 0.3 below 0.7 and the region is returned.
std::optional<PlayerRegion> player_region(double x, double y, double w, double h,
                                          DetectorKind kind) {
  const PlayerRegion player{std::max(x - 0.75 * w, 0.0), y, std::min(x + 1.75 * w, 1.0),
                            std::min(y + body_depth(kind) * h, 1.0)};
  // Written so that a NaN box is no player.
  if (!(player.y1 - (y + h) >= h && h > 0)) return std::nullopt;
  return player;
}

// The engine is held by reference and must outlive the reader as well. Whether a helper is located
// is asked when the reader runs, not when it is made, and the orientation is worked out only for
// the fallback.
ReadJerseys engine_jersey_reader(LocalEngine& engine, std::span<const std::uint8_t> bytes) {
  return [&engine, bytes](const imaging::Rgb8Image& image,
                          const std::optional<std::filesystem::path>& path,
                          std::span<const PlayerRegion> players) {
    const std::vector<OcrRead> reads =
        path && engine.ocr_helper_path()
            ? detect_jersey_numbers_with_fallback(
                  engine, image, *path, imaging::upright_orientation(bytes, *path), players)
            : read_jersey_numbers(engine, image);
    std::vector<DetectRead> out;
    out.reserve(reads.size());
    for (const OcrRead& r : reads)
      out.push_back({r.text, r.confidence, r.x, r.y, r.w, r.h});
    return out;
  };
}

// Making the reader does no reading, so it is made even when skip_ocr leaves it uncalled.
LocalDetectOutput run_local_detect(LocalEngine& engine, std::span<const std::uint8_t> bytes,
                                   bool skip_ocr,
                                   const std::optional<std::filesystem::path>& path) {
  return run_local_detect(engine, bytes, skip_ocr, path, engine_jersey_reader(engine, bytes));
}

LocalDetectOutput run_local_detect(LocalEngine& engine, std::span<const std::uint8_t> bytes,
                                   bool skip_ocr, const std::optional<std::filesystem::path>& path,
                                   const ReadJerseys& read_jerseys) {
  const auto start = Clock::now();
  imaging::Rgb8Image image;
  try {
    image = imaging::to_rgb8_over_white(path ? imaging::decode_image_upright(bytes, *path)
                                             : imaging::decode_image_bytes(bytes));
  } catch (const std::exception& e) {
    throw ChainedError("decoding image", e);
  }
  const long long decode_ms = ms_since(start);

  const auto detect_start = Clock::now();
  const PhotoFaces detected = detect_photo_faces(engine, image);
  const long long detect_ms = ms_since(detect_start);

  LocalDetectOutput out;
  const auto ocr_start = Clock::now();
  // Runs even when no face was found: players is then empty, and the reads still go out with the
  // result.
  if (!skip_ocr && engine.has_jersey_models() && read_jerseys) {
    std::vector<PlayerRegion> players;
    // Faces too low in the frame add no player, so players can be shorter than faces and its
    // indexes do not match theirs. Such a face is still offered the reads later on.
    for (const local::FaceDetection& face : detected.faces)
      if (auto player = player_region(face.x, face.y, face.w, face.h, detected.kind))
        players.push_back(*player);
    try {
      out.reads = read_jerseys(image, path, players);
    } catch (const std::exception& e) {
      log::warn(kDetectorLogTarget, "local-detect: full-image OCR failed: {}", error_chain_text(e));
      out.reads.clear();
    }
  }
  const long long ocr_ms = ms_since(ocr_start);

  // Leaves before the recogniser is asked for, so a photo without faces needs none.
  if (detected.faces.empty()) {
    log::info(kDetectorLogTarget,
              "local-detect: {}x{} 0 faces — decode={}ms detect={}ms total={}ms ocr-reads={}",
              image.width, image.height, decode_ms, detect_ms, ms_since(start), out.reads.size());
    return out;
  }

  const RecognizerRun recognise = recognizer_run(engine);
  Clock::duration align_time{}, embed_time{};
  // The index matters as well as the face: align_face uses it to find the matching working-image
  // landmarks.
  for (std::size_t i = 0; i < detected.faces.size(); ++i) {
    const local::FaceDetection& face = detected.faces[i];
    const auto align_start = Clock::now();
    std::optional<AlignedFace> aligned = align_face(detected, i, image);
    align_time += Clock::now() - align_start;
    if (!aligned) continue;

    FaceRecord record;
    record.x = face.x;
    record.y = face.y;
    record.w = face.w;
    record.h = face.h;
    record.score = face.score;
    record.landmarks = face.landmarks;
    record.focus = focus_score(aligned->focus_face);
    // The detail score is optional: an AlignError leaves it empty and the face goes on to be
    // embedded. Other exceptions are not caught here and end the call.
    try {
      record.detail = face_detail_score(
          image.pixels, image.width, image.height, to_landmarks(face.landmarks),
          detected.kind == DetectorKind::Scrfd ? LandmarkFit::Robust : LandmarkFit::LeastSquares);
    } catch (const AlignError& e) {
      log::warn(kDetectorLogTarget, "face detail score failed for face: {}", e.what());
    }

    const auto embed_start = Clock::now();
    // A face without an embedding is dropped whole. The record joins out.faces only after this
    // step, so nothing has to be undone, and the time spent is counted on both ways out.
    try {
      record.embedding = embed_aligned_face(aligned->recogniser_face, recognise);
    } catch (const std::exception& e) {
      embed_time += Clock::now() - embed_start;
      log::warn(kDetectorLogTarget, "embedding failed for face: {}", error_chain_text(e));
      continue;
    }
    embed_time += Clock::now() - embed_start;

    record.jersey =
        jersey_for_face(record.x, record.y, record.w, record.h, out.reads, detected.kind);
    out.faces.push_back(std::move(record));
  }

  // The face count and focus list cover the faces kept, which can be fewer than were detected.
  log::info(kDetectorLogTarget,
            "local-detect: {}x{} {} faces — decode={}ms detect={}ms ocr={}ms align={}ms "
            "embed={}ms total={}ms ocr-reads={} focus=[{}]",
            image.width, image.height, out.faces.size(), decode_ms, detect_ms, ocr_ms,
            whole_ms(align_time), whole_ms(embed_time), ms_since(start), out.reads.size(),
            focus_list(out.faces));
  return out;
}

// bytes stays alive until the run has finished, which the jersey reader needs because it holds
// only a view of them.
LocalDetectOutput run_local_detect_on_file(LocalEngine& engine, const std::filesystem::path& path,
                                           bool skip_ocr) {
  const std::vector<std::uint8_t> bytes = read_whole_file(path);
  return run_local_detect(engine, bytes, skip_ocr, path);
}

// Using >= against the best so far moves a tie to the later face: scores 0.85, 0.9, 0.9 give the
// third. best points into detected.faces, so the embedding is turned into a blob before detected
// goes away.
std::optional<BestFaceEmbedding> embed_best_face(LocalEngine& engine,
                                                 const std::filesystem::path& path) {
  const double threshold = engine.detector_kind() == DetectorKind::Scrfd ? 0.0 : 0.8;
  const LocalDetectOutput detected = run_local_detect_on_file(engine, path, true);
  const FaceRecord* best = nullptr;
  for (const FaceRecord& face : detected.faces)
    if (face.score >= threshold && (best == nullptr || face.score >= best->score)) best = &face;
  if (best == nullptr) return std::nullopt;
  return BestFaceEmbedding{embedding_to_blob(best->embedding), best->score};
}

} // namespace lumora::face
