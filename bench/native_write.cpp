// The native file-to-file metadata writer against ExifTool with -stay_open
// writing the same fields, on 1,000 generated camera JPEGs (1600 x 1200, an
// EXIF block with the capture date) in a folder of their own. Files per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/metadata_write.hpp"
#include "exif/native_write.hpp"
#include "imaging/jpeg_output.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::exif::WriteItem;

constexpr std::size_t kFiles = 1000;

void put16be(std::string& s, unsigned v) { s += char(v >> 8), s += char(v & 0xFF); }

// APP1 with a little-endian TIFF: IFD0 pointing to an Exif IFD with DateTimeOriginal.
std::string exif_app1() {
  std::string t = "II*";
  t += '\0';
  auto u16 = [&](unsigned v) { t += char(v & 0xFF), t += char(v >> 8); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  u32(8);
  u16(1);
  u16(0x8769), u16(4), u32(1), u32(26);
  u32(0);
  u16(1);
  u16(0x9003), u16(2), u32(20), u32(44);
  u32(0);
  t += "2024:05:06 07:08:09";
  t += '\0';
  std::string payload = std::string("Exif\0\0", 6) + t;
  std::string seg = "\xFF\xE1";
  put16be(seg, unsigned(payload.size() + 2));
  return seg + payload;
}

const fs::path& photo_folder() {
  static const fs::path dir = [] {
    fs::path d =
        fs::temp_directory_path() / fmt::format("lumora-bench-native-write-{}", ::getpid());
    fs::create_directories(d);
    std::mt19937 rng(5);
    lumora::imaging::Rgb8Image img{1600, 1200, std::vector<std::uint8_t>(1600 * 1200 * 3)};
    for (auto& p : img.pixels)
      p = static_cast<std::uint8_t>(rng() & 0x3F) + 96;
    auto jpeg = lumora::imaging::encode_jpeg_with_icc(img, 90, {});
    std::string bytes(jpeg.begin(), jpeg.end());
    bytes.insert(2, exif_app1());
    for (std::size_t i = 0; i < kFiles; ++i)
      lumora::write_file_atomic(d / fmt::format("IMG_{:04}.jpg", i), lumora::text_bytes(bytes));
    // On disk before timing, as a shoot's photos are: the writer's sync then
    // carries only its own change.
    ::sync();
    return d;
  }();
  return dir;
}

std::vector<WriteItem> items(std::size_t round) {
  std::vector<WriteItem> out;
  for (std::size_t i = 0; i < kFiles; ++i)
    out.push_back({(photo_folder() / fmt::format("IMG_{:04}.jpg", i)).string(),
                   {{"XMP-iptcExt:PersonInImage", "Ann Lee, Bo Berg", true},
                    {"XMP-dc:Description", fmt::format("Ann Lee at the net, round {}", round)},
                    {"XMP-dc:Title", "Final"}}});
  return out;
}

void BM_NativeWriter(benchmark::State& state) {
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = items(round++);
    state.ResumeTiming();
    benchmark::DoNotOptimize(lumora::exif::native_write_batch(batch));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}
BENCHMARK(BM_NativeWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The persistent runner, one command per photo, as the one-file writer sends them.
void BM_ExifToolStayOpen(benchmark::State& state) {
  auto program = lumora::exif::exiftool_path();
  if (!program) {
    state.SkipWithError("exiftool not found");
    return;
  }
  std::size_t round = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = items(round++);
    state.ResumeTiming();
    for (const auto& item : batch)
      benchmark::DoNotOptimize(lumora::exif::exiftool_write_one(*program, item.path, item.fields));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}
BENCHMARK(BM_ExifToolStayOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
