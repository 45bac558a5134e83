#pragma once
// The focus check run's parts that stand on their own: the photo list of a
// folder, the face score of a photo's faces, the decode a scan starts from,
// and the rule of which workers go on while an ingest or a preview runs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "imaging/decode.hpp"

namespace lumora::blur_commands {

inline constexpr std::uint32_t kScanDim = 2560;

// Regular files below folder (one level unless recursive), hidden names and
// hidden folders left out, links not followed, unreadable entries skipped.
std::vector<std::filesystem::path> list_folder_files(const std::filesystem::path& folder,
                                                     bool recursive);

struct FaceCandidate {
  float focus = 0;
  float score = 0; // the detector's
  float area = 0;  // box width × height in pixels of the scanned rendition
};

struct FaceVerdict {
  std::optional<double> face_score;
  std::int64_t face_count = 0;
};

// The sharpest main face decides: faces under a quarter of the largest
// confident face never count.
FaceVerdict face_verdict(std::span<const FaceCandidate> faces);

// JPEG files at the smallest DCT scale that keeps kScanDim on the longer side,
// other files through the general decoders; upright and 8-bit RGB.
imaging::Rgb8Image decode_for_focus(const std::filesystem::path& path);

// Worker 0 never waits; 1 and 2 wait for a preview; 3 and up also for an ingest.
bool worker_must_wait(unsigned worker, bool ingest_throttle, std::uint64_t preview_holds);

// clamp(processors − 2, 2, 10), 4 when unknown, never more than the photos.
unsigned focus_worker_count(unsigned processors, std::size_t photos);
// clamp(processors, 2, 6), 4 when unknown, never more than the photos.
unsigned frame_worker_count(unsigned processors, std::size_t photos);

// Tests only: called on the run's thread just before the workers start, and
// by a worker each time it claims a photo.
struct ScanHooks {
  std::function<void()> before_workers;
  std::function<void(unsigned worker, std::size_t index)> on_claim;
};
void set_scan_hooks(ScanHooks hooks);

} // namespace lumora::blur_commands
