// index_paths over generated camera JPEGs (640 x 480, an EXIF block with the
// capture date and the XMP of an ingested frame): reads through the pool of
// persistent ExifTool processes against one "exiftool -j" process per
// 100-file chunk, with the same chunking, upserts and database. Files per second,
// for a shoot of 5,000 files and for a call of 20, where start-up cost dominates.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "db/photo_index.hpp"
#include "db/pool.hpp"
#include "exif/batch_read.hpp"
#include "exif/exiftool_program.hpp"
#include "imaging/jpeg_output.hpp"
#include "platform/child_process.hpp"
#include "processing/index_store.hpp"
#include "exif_app1.hpp"

namespace {

namespace fs = std::filesystem;

// Two benchmarks index the same generated photos into the same database, one through index_paths
// and one through a local copy of its flow that starts a process for each chunk. In the second,
// outer workers take parts of 200 files, split them into chunks of 100 and collect the records in
// order; the calling thread then writes them one by one. Photos and database are built on first
// use and kept for the whole process. The photos must come first, since they create the folder
// that holds the database.
constexpr std::size_t kFiles = 5000;

using bench_fixture::exif_app1;
using bench_fixture::put16be;

// Returns a complete APP1 segment: marker, length, XMP identifier and packet. Only the preserved
// file name depends on i.
std::string xmp_app1(std::size_t i) {
  const std::string packet = fmt::format(
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
      "rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
      "xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' "
      "xmlns:Iptc4xmpExt='http://iptc.org/std/Iptc4xmpExt/2008-02-29/' "
      "xmpMM:PreservedFileName='DSC_{:04}.JPG'><dc:title><rdf:Alt><rdf:li "
      "xml:lang='x-default'>Final</rdf:li></rdf:Alt></dc:title><dc:subject><rdf:Bag>"
      "<rdf:li>Tennis</rdf:li><rdf:li>Finals</rdf:li></rdf:Bag></dc:subject>"
      "<Iptc4xmpExt:PersonInImage><rdf:Bag><rdf:li>Ann Lee</rdf:li></rdf:Bag>"
      "</Iptc4xmpExt:PersonInImage></rdf:Description></rdf:RDF></x:xmpmeta>"
      "<?xpacket end='w'?>",
      i);
  // The explicit length of 29 keeps the zero byte that ends the identifier; without it the string
  // would stop after 28 characters.
  std::string payload = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
  std::string seg = "\xFF\xE1";
  // A JPEG segment length counts its own two bytes but not the marker. It is a 16-bit field, so
  // the payload may not exceed 65,533 bytes.
  put16be(seg, unsigned(payload.size() + 2));
  return seg + payload;
}

// The image is encoded once and its bytes are reused for every file, so the files differ only in
// their XMP.
const std::vector<std::string>& photos() {
  static const std::vector<std::string> paths = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("lumora-bench-index-paths-{}", ::getpid());
    fs::create_directories(d);
    std::mt19937 rng(5);
    lumora::imaging::Rgb8Image img{640, 480, std::vector<std::uint8_t>(640 * 480 * 3)};
    // Keeps the low four bits and adds 96, so samples lie between 96 and 111: a flat grey with
    // slight noise.
    for (auto& p : img.pixels)
      p = static_cast<std::uint8_t>(rng() & 0x0F) + 96;
    auto jpeg = lumora::imaging::encode_jpeg_with_icc(img, 90, {});
    const std::string bytes(jpeg.begin(), jpeg.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string file = bytes;
      // Offset 2 is just after the start-of-image marker, where the application segments belong.
      // EXIF goes in ahead of XMP.
      file.insert(2, exif_app1() + xmp_app1(i));
      const fs::path p = d / fmt::format("IMG_{:04}.jpg", i);
      lumora::write_file_atomic(p, lumora::text_bytes(file));
      out.push_back(p.native());
    }
    return out;
  }();
  return paths;
}

// One pool stays open for all the benchmarks here, so rows written by one run are still there for
// the next.
std::unique_ptr<lumora::db::DbPool>& database() {
  static std::unique_ptr<lumora::db::DbPool> pool = lumora::db::DbPool::open(
      fs::temp_directory_path() / fmt::format("lumora-bench-index-paths-{}", ::getpid()) /
      "lumora-local.db");
  return pool;
}

// n may be at most kFiles, as the range is not clamped.
std::vector<std::string> first(std::size_t n) {
  return {photos().begin(), photos().begin() + static_cast<std::ptrdiff_t>(n)};
}

void BM_IndexPathsPersistentPool(benchmark::State& state) {
  auto program = lumora::exif::exiftool_path();
  if (!program) return state.SkipWithError("exiftool not found");
  const auto paths = first(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(lumora::browse::index_paths(*database(), *program, paths));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}

// The same reads with a process of its own per chunk of 100.
std::vector<lumora::exif::TagRecord> read_one_process(const fs::path& program,
                                                      const std::vector<std::string>& paths,
                                                      const std::vector<std::string>& tags) {
  std::vector<std::string> args = lumora::exif::exiftool_config_args();
  for (const char* a : {"-j", "-charset", "filename=utf8", "-sep", ", ", "-G1"})
    args.emplace_back(a);
  for (const auto& t : tags)
    args.push_back("-" + t);
  // Ends the options, so a path that starts with a dash is still taken as a file.
  args.emplace_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  auto r = lumora::platform::run_child(program, args);
  // With exceptions off, output that is not JSON gives a discarded value. It fails the is_array
  // test, and the paths then get empty records.
  auto parsed = lumora::json::parse(lumora::lossy_utf8(r.out), nullptr, false);
  std::map<std::string, lumora::exif::TagRecord> by_source;
  if (parsed.is_array()) {
    for (const auto& e : parsed) {
      lumora::exif::TagRecord rec;
      rec.reported = true;
      for (auto it = e.begin(); it != e.end(); ++it) {
        if (it.key() == "SourceFile") continue;
        // Only strings and arrays are kept; a plain number or boolean leaves no field. An array is
        // joined with the separator also given to -sep, so ["Tennis","Finals"] becomes "Tennis,
        // Finals".
        if (it->is_string()) rec.fields[it.key()] = it->get<std::string>();
        if (it->is_array()) {
          std::string joined;
          for (const auto& item : *it)
            joined += (joined.empty() ? "" : ", ") + item.get<std::string>();
          rec.fields[it.key()] = joined;
        }
      }
      by_source[e.value("SourceFile", "")] = std::move(rec);
    }
  }
  std::vector<lumora::exif::TagRecord> out;
  // Walks the request rather than the reply, so the result has one record per path in the order
  // asked for. A path that ExifTool left out gets a default record, without reported being set
  // here.
  for (const auto& p : paths) {
    auto rec = by_source[p];
    rec.path = p;
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<lumora::exif::TagRecord> chunks_in_processes(const fs::path& program,
                                                         const std::vector<std::string>& paths,
                                                         const std::vector<std::string>& tags) {
  // Rounds up: 200 files make 2 chunks, 20 files make 1.
  const std::size_t chunks = (paths.size() + 99) / 100;
  const std::size_t workers = lumora::exif::read_worker_count(chunks, 0);
  std::vector<std::vector<lumora::exif::TagRecord>> slots(chunks);
  std::atomic<std::size_t> next{0};
  {
    // The jthreads join at the end of this block, so the slots are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        // fetch_add hands each index to one worker, and slots already has its full size, so the
        // workers write to separate elements without a lock.
        for (std::size_t c; (c = next.fetch_add(1)) < chunks;) {
          std::vector<std::string> part(
              paths.begin() + static_cast<std::ptrdiff_t>(c * 100),
              paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), c * 100 + 100)));
          slots[c] = read_one_process(program, part, tags);
        }
      });
  }
  std::vector<lumora::exif::TagRecord> out;
  for (auto& s : slots)
    for (auto& r : s)
      out.push_back(std::move(r));
  return out;
}

// For 5,000 files there are 25 parts of 200, read by at most four workers. Each part is split
// again into two chunks of 100, which makes 50 ExifTool processes in all. Returns the number of
// records written.
std::size_t index_paths_process_per_chunk(lumora::db::DbPool& pool, const fs::path& program,
                                          const std::vector<std::string>& paths) {
  const auto tags = lumora::browse::index_tags();
  const std::size_t chunks = (paths.size() + 199) / 200;
  const std::size_t workers = std::min<std::size_t>(4, chunks);
  std::vector<std::vector<lumora::exif::TagRecord>> results(chunks);
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        for (std::size_t c; (c = next.fetch_add(1)) < chunks;) {
          std::vector<std::string> part(
              paths.begin() + static_cast<std::ptrdiff_t>(c * 200),
              paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), c * 200 + 200)));
          results[c] = chunks_in_processes(program, part, tags);
        }
      });
  }
  // Writing starts only after all the reads have joined, on this thread and in the order of the
  // paths.
  std::size_t written = 0;
  for (const auto& chunk : results)
    for (const auto& record : chunk) {
      auto facts = lumora::browse::index_file_facts(record.path);
      // A file whose facts cannot be had is skipped and not counted.
      if (!facts) continue;
      auto values = lumora::browse::index_values_from_read(record.path, *facts, record);
      // The writer is taken anew for each record, not once for the batch.
      pool.with_writer(
          [&](lumora::db::Connection& c) { lumora::db::photo_index_upsert(c, values); });
      ++written;
    }
  return written;
}

void BM_IndexPathsProcessPerChunk(benchmark::State& state) {
  auto program = lumora::exif::exiftool_path();
  if (!program) return state.SkipWithError("exiftool not found");
  const auto paths = first(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(index_paths_process_per_chunk(*database(), *program, paths));
  // Counts files, so the reported items per second are files per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}

BENCHMARK(BM_IndexPathsPersistentPool)
    ->Arg(kFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_IndexPathsProcessPerChunk)
    ->Arg(kFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_IndexPathsPersistentPool)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
// Twenty files fit one chunk, so each iteration starts a single ExifTool process and its start-up
// is spread over just 20 files.
BENCHMARK(BM_IndexPathsProcessPerChunk)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace
