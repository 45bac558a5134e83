// Hostile input for the facts readers: seeded byte mutations of camera-like
// files in every container the listing reads. Each read runs in a child
// process, so a crash or hang is reported with the input that caused it.
#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "child_run.hpp"
#include "exif/capture_time.hpp"
#include "exif/exif_block.hpp"
#include "processing/folder_scan.hpp"
#include "support.hpp"
#include "temp_home.hpp"

namespace lumora::scan_test {
namespace {

using lumora::testing::TempDir;

// One budget for a whole round: the four reads below share a single closure, so their times add up
// against these two seconds.
constexpr auto kPerInput = std::chrono::seconds(2);
// The ceiling is in KiB to match the reported figure: 512 * 1024 KiB is 512 MiB.
constexpr long kMaxRssKib = 512L * 1024;

// An undamaged file and the extension it is written under. The extension has no dot, because the
// test adds one for the path and passes the bare form to read_file_facts.
struct Seed {
  std::string ext;
  Bytes bytes;
};

// Builds nine seeds: two JPEGs, a PNG, a WebP and five RAW containers. The second JPEG carries
// 70,000 filler bytes, which camera_jpeg splits into segments of 65,000 and 5,000 and inserts
// right after the SOI marker, so its XMP and EXIF start beyond the first 64 KiB.
std::vector<Seed> seeds() {
  const fx::ExifFields fields{.orientation = 6,
                              .interop_index = "R98",
                              .exif_entries = fx::date_entries("2023:01:02 03:04:05", "123")};
  const std::string xmp = xmp_packet("xmp:Rating=\"3\" photomechanic:ColorClass=\"2\"");
  std::vector<Seed> out = {
      {"jpg", camera_jpeg("2023:01:02 03:04:05", "9", xmp)},
      {"jpg", camera_jpeg("2023:01:02 03:04:05", "", xmp, 70'000)},
      {"png", fx::png(4, 4, 3, 8, Bytes(48, 7), fx::exif_block(fields))},
      {"webp", fx::webp_lossless(4, 4, Bytes(64, 9), fx::exif_block(fields))},
  };
  // The same string picks the container to build and serves as the file extension, so a new RAW
  // type needs a name that works as both.
  for (const char* raw : {"dng", "orf", "rw2", "cr3", "raf"})
    out.push_back({raw, fx::raw_container(raw, fields, 64)});
  return out;
}

// Writes each mutant to disk and runs the readers over it. What they return is discarded, since
// damaged bytes have no right answer; only surviving within the time and memory limits counts.
TEST(FactsRobustness, MutatedFilesNeverCrashHangOrEscape) {
  TempDir dir;
  const std::vector<Seed> inputs = seeds();
  const auto report = lumora::testing::run_in_child([&](lumora::testing::ChildReporter& out) {
    for (std::size_t s = 0; s < inputs.size(); ++s) {
      const Seed& seed = inputs[s];
      for (int k = 0; k < 150; ++k) {
        // The generator is seeded from the loop counters alone, so a failing label is enough to
        // replay its input: seed 4 round 17 uses 4017. Rounds stay below 1000, so no two pairs
        // share a value.
        std::mt19937 rng(static_cast<std::uint32_t>(s * 1000 + k));
        const Bytes b = lumora::testing::mutate_bytes(seed.bytes, rng);
        // Each round reuses the name for its extension, and nothing is removed in between. By the
        // WebP rounds the folder also holds the last JPEG and PNG mutants, and scan_folder meets
        // those as well.
        const fs::path path = dir / ("mutant." + seed.ext);
        fx::write(path, b);
        fx::write(dir / "mutant.xmp", b); // a sidecar of garbage for the RAWs
        // The label carries both counters, which is what ties a reported failure back to its
        // generator seed.
        out.run(seed.ext + " seed " + std::to_string(s) + " round " + std::to_string(k), kPerInput,
                [&] {
                  // The kind depends on the path alone, not on the damaged content. It is
                  // dereferenced without a check below, so every extension in seeds() must be one
                  // that scan_kind_of_path recognises.
                  const auto kind = browse::scan_kind_of_path(path.native());
                  (void)browse::read_file_facts(path, *kind, seed.ext);
                  (void)exif::capture_time_of_file(path, exif::DateOrder::DigitizedFirst);
                  (void)exif::scan_exif_directories(b);
                  (void)browse::scan_folder(dir.path(), false);
                });
      }
    }
  });
  lumora::testing::expect_no_failures(report);
  // Nine seeds of 150 rounds make 1350. Without this count, a child that stopped early with no
  // recorded failure could pass.
  EXPECT_EQ(report.begun, long(inputs.size() * 150));
#ifndef __SANITIZE_ADDRESS__
  // A negative figure skips the ceiling. Builds with AddressSanitizer leave the check out
  // altogether, because its bookkeeping inflates memory use.
  if (report.max_rss_kib >= 0) {
    EXPECT_LT(report.max_rss_kib, kMaxRssKib) << "peak memory of the reads";
  }
#endif
}

} // namespace
} // namespace lumora::scan_test
