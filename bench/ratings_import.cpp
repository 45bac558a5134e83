// ratings_import_from_xmp's work, in slices of 500 paths as the browse grid
// sends them, over a generated folder of 5,000 files (JPEGs with embedded XMP,
// and RAW files with sidecars): with a cold and then a warm facts cache, and
// the same files read through the ExifTool reader for comparison.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/photo_state.hpp"
#include "exif/batch_read.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "processing/file_facts.hpp"
#include "processing/xmp_mirror.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kFiles = 5'000;
// Must divide kFiles evenly: import_all steps by this amount and does not clamp its last slice.
// 5,000 / 500 gives ten full slices; with 5,200 files the eleventh would run past the end of the
// paths.
constexpr std::size_t kSlice = 500;

// Ratings cycle through 0 to 5 and every third label is Red, so neighbouring files differ: i = 4
// gives rating 4 and Blue, i = 6 gives rating 0 and Red.
std::string packet(std::size_t i) {
  return fmt::format("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                     "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                     "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='{}' "
                     "xmp:Label='{}'/></rdf:RDF></x:xmpmeta>",
                     i % 6, i % 3 == 0 ? "Red" : "Blue");
}

// A JPEG that is only its markers and the XMP segment: all the native reader looks at.
std::string jpeg_with_xmp(const std::string& xmp) {
  // The zero byte ends the segment's identifier and is appended as a char, since one inside the
  // literal would cut the string short there.
  std::string payload = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + xmp;
  // A JPEG segment's length counts its own two bytes but not the marker, high byte first. A
  // 300-byte packet makes a payload of 28 + 1 + 300 = 329, so len is 331 and the bytes are 01 4B.
  // It has to stay within 65,535.
  const std::size_t len = payload.size() + 2;
  std::string out = "\xFF\xD8\xFF\xE1";
  out += static_cast<char>(len >> 8);
  out += static_cast<char>(len & 0xFF);
  out += payload;
  out += "\xFF\xD9";
  return out;
}

struct Folder {
  fs::path dir;
  std::vector<std::string> paths;
  lumora::AppState app;

  Folder() {
    dir = fs::temp_directory_path() / fmt::format("lumora-bench-ratings-{}", ::getpid());
    fs::create_directories(dir);
    for (std::size_t i = 0; i < kFiles; ++i) {
      fs::path p;
      if (i % 2 == 0) {
        p = dir / fmt::format("IMG_{:05}.jpg", i);
        std::ofstream(p, std::ios::binary) << jpeg_with_xmp(packet(i));
      } else {
        p = dir / fmt::format("IMG_{:05}.cr2", i);
        // These three bytes carry no metadata, so the rating and label exist only in the sidecar
        // of the same stem.
        std::ofstream(p, std::ios::binary) << "raw";
        std::ofstream(dir / fmt::format("IMG_{:05}.xmp", i), std::ios::binary) << packet(i);
      }
      paths.push_back(p.string());
    }
    app.db = lumora::db::DbPool::open(dir / "lumora-local.db");
  }
  ~Folder() {
    // The pool is let go before its database file is deleted with the folder; the error_code
    // overload keeps a failed removal from throwing out of the destructor.
    app.db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Folder& folder() {
  // Built on the first call, ahead of the timed loops, and shared by the benchmarks here, so
  // database rows written by one are still there for the next.
  static Folder f;
  return f;
}

void import_all(Folder& f, const fs::path& program) {
  for (std::size_t start = 0; start < f.paths.size(); start += kSlice) {
    std::vector<std::string> slice(f.paths.begin() + static_cast<long>(start),
                                   f.paths.begin() + static_cast<long>(start + kSlice));
    auto results = lumora::metadata::read_xmp_ratings(f.app, program, slice);
    // Taken after the slice's files are read, so the writer is not held during that work, and
    // given back when the slice ends.
    auto w = f.app.db->writer();
    lumora::db::photo_ratings_apply_read(w.conn(), results);
    benchmark::DoNotOptimize(lumora::db::photo_ratings_for_paths(w.conn(), slice));
  }
}

void BM_RatingsImportCold(benchmark::State& state) {
  auto program = lumora::exif::exiftool_path();
  if (!program) return state.SkipWithError("ExifTool is not installed");
  Folder& f = folder();
  for (auto _ : state) {
    state.PauseTiming();
    // Only the facts cache is emptied; the rating rows stay, so later iterations apply their
    // results over existing ones.
    lumora::browse::clear_facts_cache();
    state.ResumeTiming();
    import_all(f, *program);
  }
  state.counters["files"] = static_cast<double>(kFiles);
}
BENCHMARK(BM_RatingsImportCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Goal: within the warm folder listing's 200 ms.
void BM_RatingsImportWarm(benchmark::State& state) {
  auto program = lumora::exif::exiftool_path();
  if (!program) return state.SkipWithError("ExifTool is not installed");
  Folder& f = folder();
  lumora::browse::clear_facts_cache();
  // An untimed pass fills the cache, so the result does not depend on whether the cold benchmark
  // ran before.
  import_all(f, *program);
  for (auto _ : state)
    import_all(f, *program);
}
BENCHMARK(BM_RatingsImportWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SameFilesThroughExifTool(benchmark::State& state) {
  auto program = lumora::exif::exiftool_path();
  if (!program) return state.SkipWithError("ExifTool is not installed");
  // Covers reading alone: the paths go in as one list, not in slices, and nothing is written to
  // the database.
  Folder& f = folder();
  lumora::exif::ReadOptions options;
  options.use_sidecar = true;
  for (auto _ : state)
    benchmark::DoNotOptimize(lumora::exif::run_chunks_parallel(
        *program, f.paths, {"XMP-xmp:Rating", "XMP-photomech:ColorClass", "XMP-xmp:Label"},
        options));
}
BENCHMARK(BM_SameFilesThroughExifTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
