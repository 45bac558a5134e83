#pragma once
// The focus check run's parts that stand on their own: the photo list of a
// folder, the decode a scan starts from,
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
