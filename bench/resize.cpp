// resample_rgb8 alone on a 24-megapixel image: the SCRFD letterbox shrink
// (6000 x 4000 to 640 x 427, bilinear) and a 512-px Lanczos3 thumbnail.
// Run: build-bench/bench/bench_resize
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imaging/resize.hpp"

namespace {

using lumora::imaging::ResizeFilter;
using lumora::imaging::Rgb8Image;

// Times two ways of shrinking one shared synthetic image: to an exact width and height, and to a
// single given size. The image is built on first use and then only read, so both benchmarks work
// on identical pixels.
const Rgb8Image& photo() {
  static const Rgb8Image image = [] {
    Rgb8Image im{6000, 4000, std::vector<std::uint8_t>(std::size_t(6000) * 4000 * 3)};
    std::uint32_t seed = 1;
    for (std::uint8_t& v : im.pixels) {
      // Unsigned overflow wraps, so the fixed seed yields the same noise in every run. The top
      // byte is taken because the low bits of such a generator repeat quickly; the first value is
      // 65.
      seed = seed * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(seed >> 24);
    }
    return im;
  }();
  return image;
}

void BM_ShrinkBilinear640(benchmark::State& state) {
  for (auto _ : state) {
    auto out = lumora::imaging::resample_rgb8(photo(), 640, 427, ResizeFilter::Bilinear);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_ShrinkBilinear640)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

void BM_ThumbLanczos512(benchmark::State& state) {
  for (auto _ : state) {
    auto out = lumora::imaging::resize_rgb8(photo(), 512, ResizeFilter::Lanczos3);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_ThumbLanczos512)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

} // namespace
