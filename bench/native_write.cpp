// The native metadata writer on generated camera JPEGs (an EXIF block with the
// capture date), each figure against its anchor in the same run, the two taking
// turns at going first:
// - in place, a second write into 500 files of 1600 x 1200 already written once,
//   against ExifTool with -stay_open (one command per photo, as the one-file
//   writer sends them) writing the same fields into a folder of its own;
// - the first write into a fresh 24 MP JPEG, which rewrites and syncs the whole
//   file, against a synced copy of the same file (read, write, fsync).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/metadata_write.hpp"
#include "exif/native_write.hpp"
#include "imaging/jpeg_output.hpp"
#include "exif_app1.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::exif::WriteItem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 500;
constexpr int kInPlaceRounds = 4;
constexpr int kFirstWriteRounds = 40;

using bench_fixture::exif_app1;

// A camera JPEG of the given size; amplitude sets how much the pixels vary.
std::string camera_jpeg(std::uint32_t width, std::uint32_t height, unsigned amplitude) {
  std::mt19937 rng(5);
  lumora::imaging::Rgb8Image img{width, height,
                                 std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    const std::size_t x = (i / 3) % width;
    img.pixels[i] = static_cast<std::uint8_t>(64 + (x * 96) / width + rng() % amplitude);
  }
  auto jpeg = lumora::imaging::encode_jpeg_with_icc(img, 90, {});
  std::string bytes(jpeg.begin(), jpeg.end());
  bytes.insert(2, exif_app1());
  return bytes;
}

fs::path bench_root() {
  static const fs::path dir = [] {
    fs::path d =
        fs::temp_directory_path() / fmt::format("lumora-bench-native-write-{}", ::getpid());
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::vector<WriteItem> items(const fs::path& folder, std::size_t round) {
  std::vector<WriteItem> out;
  for (std::size_t i = 0; i < kFiles; ++i)
    out.push_back({(folder / fmt::format("IMG_{:04}.jpg", i)).string(),
                   {{"XMP-iptcExt:PersonInImage", "Ann Lee, Bo Berg", true},
                    {"XMP-dc:Description", fmt::format("Ann Lee at the net, round {}", round)},
                    {"XMP-dc:Title", "Final"}}});
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void require_written(const std::vector<std::optional<lumora::exif::WriteOutcome>>& outcomes,
                     benchmark::State& state) {
  for (const auto& o : outcomes)
    if (!o || !o->ok) state.SkipWithError("the native writer did not write every photo");
}

void BM_SecondWriteNativeVsExifTool(benchmark::State& state) {
  auto program = lumora::exif::exiftool_path();
  if (!program) {
    state.SkipWithError("exiftool not found");
    return;
  }
  const std::string bytes = camera_jpeg(1600, 1200, 64);
  const fs::path native_dir = bench_root() / "in-place-native";
  const fs::path tool_dir = bench_root() / "in-place-exiftool";
  for (const auto& d : {native_dir, tool_dir}) {
    fs::create_directories(d);
    for (std::size_t i = 0; i < kFiles; ++i)
      lumora::write_file_atomic(d / fmt::format("IMG_{:04}.jpg", i), lumora::text_bytes(bytes));
    // The first write, so that what is timed is the second.
    require_written(lumora::exif::native_write_batch(items(d, 0)), state);
  }
  lumora::exif::wait_until_replaced_files_are_released();
  // On disk before timing, as a shoot's photos are: each writer's sync then
  // carries only its own change.
  ::sync();
  std::vector<double> ratios;
  double native_s = 0, tool_s = 0;
  std::size_t round = 1;
  for (auto _ : state) {
    for (int r = 0; r < kInPlaceRounds; ++r, ++round) {
      auto native_batch = items(native_dir, round);
      auto tool_batch = items(tool_dir, round);
      double n = 0, t = 0;
      auto native = [&] {
        const auto start = Clock::now();
        auto outcomes = lumora::exif::native_write_batch(native_batch);
        n = seconds_since(start);
        require_written(outcomes, state);
      };
      auto tool = [&] {
        const auto start = Clock::now();
        for (const auto& item : tool_batch)
          if (!lumora::exif::exiftool_write_one(*program, item.path, item.fields).ok)
            state.SkipWithError("ExifTool did not write every photo");
        t = seconds_since(start);
      };
      if (r % 2 == 0) {
        native();
        tool();
      } else {
        tool();
        native();
      }
      native_s += n;
      tool_s += t;
      ratios.push_back(t / n);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  const double files = double(kFiles) * double(ratios.size());
  state.counters["native_files_s"] = files / native_s;
  state.counters["exiftool_files_s"] = files / tool_s;
  state.counters["ratio"] = tool_s / native_s;
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_SecondWriteNativeVsExifTool)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Reads the file and writes its bytes to a new file beside it, synced: what
// any safe rewrite of the photo must at least cost.
void synced_copy(const fs::path& from, const fs::path& to) {
  lumora::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in || ::fstat(in.get(), &st) != 0) throw std::runtime_error("open " + from.native());
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  for (std::size_t got = 0; got < data.size();) {
    const ssize_t n = ::read(in.get(), data.data() + got, data.size() - got);
    if (n <= 0) throw std::runtime_error("read " + from.native());
    got += static_cast<std::size_t>(n);
  }
  lumora::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out || !lumora::write_all(out.get(), data) || ::fsync(out.get()) != 0)
    throw std::runtime_error("write " + to.native());
}

void BM_FirstWrite24MpNativeVsSyncedCopy(benchmark::State& state) {
  const std::string bytes = camera_jpeg(6000, 4000, 32);
  const fs::path dir = bench_root() / "first-write";
  fs::create_directories(dir);
  std::vector<double> native_ms, copy_ms, shares;
  int round = 0;
  for (auto _ : state) {
    for (int r = 0; r < kFirstWriteRounds; ++r, ++round) {
      const fs::path photo = dir / fmt::format("NATIVE_{:02}.jpg", round);
      const fs::path source = dir / fmt::format("SOURCE_{:02}.jpg", round);
      const fs::path copy = dir / fmt::format("COPY_{:02}.jpg", round);
      for (const auto& p : {photo, source})
        lumora::write_file_atomic(p, lumora::text_bytes(bytes));
      ::sync();
      std::vector<WriteItem> one = {
          {photo.string(),
           {{"XMP-iptcExt:PersonInImage", "Ann Lee, Bo Berg", true},
            {"XMP-dc:Description", fmt::format("Ann Lee at the net, round {}", round)},
            {"XMP-dc:Title", "Final"}}}};
      double n = 0, c = 0;
      auto native = [&] {
        const auto start = Clock::now();
        auto outcomes = lumora::exif::native_write_batch(one);
        n = seconds_since(start);
        require_written(outcomes, state);
        // The replaced photo is freed after the answer; not while the copy is timed.
        lumora::exif::wait_until_replaced_files_are_released();
        ::syncfs(lumora::UniqueFd(::open(dir.c_str(), O_RDONLY | O_CLOEXEC)).get());
      };
      auto copied = [&] {
        const auto start = Clock::now();
        synced_copy(source, copy);
        c = seconds_since(start);
      };
      if (r % 2 == 0) {
        native();
        copied();
      } else {
        copied();
        native();
      }
      native_ms.push_back(n * 1e3);
      copy_ms.push_back(c * 1e3);
      shares.push_back(c / n);
      for (const auto& p : {photo, source, copy})
        fs::remove(p);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  state.counters["file_MB"] = double(bytes.size()) / 1e6;
  state.counters["native_ms"] = median(native_ms);
  state.counters["copy_ms"] = median(copy_ms);
  state.counters["share"] = median(shares);
  state.counters["share_min"] = *std::min_element(shares.begin(), shares.end());
  state.counters["share_max"] = *std::max_element(shares.begin(), shares.end());
}
BENCHMARK(BM_FirstWrite24MpNativeVsSyncedCopy)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
