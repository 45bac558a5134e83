// The metadata package's pure stamping and merge over 1,000 camera-sized
// JPEGs held in memory (0.3 to 3 MB: EXIF with a maker note and thumbnail,
// an ICC profile, for half of them another tool's XMP and for a quarter an
// IPTC block). Files per second, in memory: no file is read or written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vyn/iim.hpp"
#include "vyn/merge.hpp"
#include "vyn/stamp.hpp"

namespace {

using vyn::JpegMergeOutcome;
using vyn::WriteField;

constexpr std::size_t kFiles = 1000;
// Smaller than any of the test files, whose scan data alone is at least 300,000 bytes, so a prefix
// never holds a whole file.
constexpr std::size_t kWriterPrefix = 256 * 1024;

// The flag is true on the two entries whose text is a comma-separated list. The description has a
// comma as well but carries false. The city holds a two-byte UTF-8 character.
const std::vector<WriteField> kFields = {
    {"XMP-iptcExt:PersonInImage", "Ann Lee, Bo Berg", true},
    {"XMP-dc:Description", "Ann Lee and Bo Berg at the net, women's final", false},
    {"XMP-dc:Subject", "volleyball, final, Ann Lee, Bo Berg", true},
    {"XMP-photoshop:City", "Malm\xC3\xB6", false},
    {"XMP-dc:Title", "Final", false},
};

// Low byte first, as the TIFF block needs: 0x1234 becomes 34 12. JPEG segment lengths are high
// byte first and go through put16be.
void put16(std::string& s, unsigned v) { s += char(v & 0xFF), s += char(v >> 8); }
void put32(std::string& s, std::uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }
void put16be(std::string& s, unsigned v) { s += char(v >> 8), s += char(v & 0xFF); }

std::string segment(unsigned char marker, const std::string& payload) {
  std::string s = {'\xFF', char(marker)};
  // The length counts its own two bytes but not the marker: a payload of 15 bytes gives 17. The
  // field has 16 bits, so a payload may have at most 65,533 bytes.
  put16be(s, unsigned(payload.size() + 2));
  return s + payload;
}

// Entropy-coded-looking bytes: random, with every FF stuffed as a real encoder does.
std::string scan_bytes(std::mt19937& rng, std::size_t n) {
  std::string s;
  s.reserve(n + n / 200);
  // The size includes the stuffed zeros, so the result has n bytes, or n + 1 when the last one
  // drawn is FF. Callers must take lengths from the string, not from n.
  while (s.size() < n) {
    char c = char(rng());
    s += c;
    if (c == '\xFF') s += '\0';
  }
  return s;
}

// A little-endian TIFF: IFD0 (make, model, orientation, Exif pointer), the Exif
// IFD (DateTimeOriginal, a maker note) and IFD1 with a JPEG thumbnail.
std::string exif_tiff(std::mt19937& rng) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string data; // inline when 4 bytes or fewer
  };
  const std::string thumb = "\xFF\xD8" + scan_bytes(rng, 9000 + rng() % 6000) + "\xFF\xD9";
  // The upper limits keep the whole block inside one segment: a maker note of at most 50,000 bytes
  // and a thumbnail of at most 15,004, with about 160 bytes of directories and short values.
  const std::string maker = scan_bytes(rng, 20000 + rng() % 30000);
  auto u32 = [](std::uint32_t v) {
    std::string s;
    put32(s, v);
    return s;
  };
  // A 16-bit value sits in the first two bytes of the four-byte value field, so the padding
  // follows it.
  auto u16 = [](unsigned v) {
    std::string s;
    put16(s, v);
    return s + std::string(2, '\0');
  };
  // The two entries with empty data are offsets not known yet. They are filled in by index below,
  // so their positions must not change, and the tags must stay in ascending order, as TIFF
  // requires.
  std::vector<std::vector<Entry>> ifds = {
      {{0x010F, 2, 6, std::string("Nikon\0", 6)},
       {0x0110, 2, 11, std::string("NIKON D850\0", 11)},
       {0x0112, 3, 1, u16(1)},
       {0x8769, 4, 1, ""}},
      {{0x9003, 2, 20, std::string("2023:07:15 18:30:00\0", 20)},
       {0x927C, 7, std::uint32_t(maker.size()), maker}},
      {{0x0201, 4, 1, ""}, {0x0202, 4, 1, u32(std::uint32_t(thumb.size()))}},
  };
  // Layout: header, the three IFDs one after another, then their out-of-line data.
  std::vector<std::uint32_t> at(3);
  std::uint32_t pos = 8;
  // A directory takes 2 bytes of count, 12 per entry and 4 for the next offset. With 4, 2 and 2
  // entries they start at 8, 62 and 92, and the data starts at 122.
  for (std::size_t i = 0; i < 3; ++i)
    at[i] = pos, pos += std::uint32_t(2 + 12 * ifds[i].size() + 4);
  std::string data;
  std::vector<std::vector<std::uint32_t>> where(3);
  for (std::size_t i = 0; i < 3; ++i)
    for (auto& e : ifds[i]) {
      where[i].push_back(pos + std::uint32_t(data.size()));
      // Odd lengths are padded so that each value starts at an even offset: the 11-byte model name
      // takes 12. Inline entries get a place in where too, which keeps its indexes in step with
      // the entries.
      if (e.data.size() > 4) data += e.data + std::string(e.data.size() % 2, '\0');
    }
  const std::uint32_t thumb_at = pos + std::uint32_t(data.size());
  // Filling these in moves nothing: four bytes still count as inline, just as the empty data did.
  ifds[0][3].data = u32(at[1]);
  ifds[2][0].data = u32(thumb_at);
  std::string t = "II*";
  // Added apart, since a string built from a plain literal ends at the first zero byte.
  t += '\0';
  put32(t, at[0]);
  for (std::size_t i = 0; i < 3; ++i) {
    put16(t, unsigned(ifds[i].size()));
    for (std::size_t k = 0; k < ifds[i].size(); ++k) {
      const Entry& e = ifds[i][k];
      put16(t, e.tag), put16(t, e.type), put32(t, e.count);
      // This limit must match the one used when the data was laid out, or an offset would point at
      // bytes that were never appended.
      if (e.data.size() > 4)
        put32(t, where[i][k]);
      else
        t += e.data + std::string(4 - e.data.size(), '\0');
    }
    // Only IFD0 has a successor, IFD1 at 92. The Exif directory is reached through its pointer
    // entry and not through this chain.
    put32(t, i == 0 ? at[2] : 0);
  }
  return t + data + thumb;
}

std::string foreign_packet() {
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Other 2.1'>\n"
         " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
         "  <rdf:Description rdf:about=''\n"
         "    xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
         "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
         "    xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
         "    xmlns:aux='http://ns.adobe.com/exif/1.0/aux/'\n"
         "    tiff:Make='NIKON CORPORATION' tiff:Model='NIKON D850' xmp:Rating='3'\n"
         "    aux:SerialNumber='6012345' aux:LensModel='70.0-200.0 mm f/2.8'>\n"
         "   <xmp:Label>Red</xmp:Label>\n"
         "   <dc:subject><rdf:Bag><rdf:li>sport</rdf:li><rdf:li>indoor</rdf:li></rdf:Bag>"
         "</dc:subject>\n"
         "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n" +
         std::string(2047, ' ') + "\n<?xpacket end='w'?>";
}

// The digest is taken over the very bytes stored beside it, so the datasets must be written first
// and the two agree.
std::string iptc_block() {
  vyn::Bytes iim = vyn::write_iim_datasets({{1, 90, {0x1B, '%', 'G'}},
                                            {2, 0, {0, 4}},
                                            {2, 80, {'K', 'i', 'm'}},
                                            {2, 110, {'A', 'g', 'e', 'n', 'c', 'y'}}});
  auto block = vyn::write_photoshop_irb(
      {{vyn::kIptcResourceId, {}, iim},
       {vyn::kIptcDigestResourceId, {}, vyn::md5_digest(vyn::as_text(iim))}});
  return std::string(block.begin(), block.end());
}

const std::vector<std::string>& files() {
  static const std::vector<std::string> out = [] {
    std::mt19937 rng(1234);
    // One ICC-sized profile: the package copies it through untouched.
    std::string icc = std::string("ICC_PROFILE\0\x01\x01", 14) + scan_bytes(rng, 3144);
    // The strings with zero bytes carry an explicit length, without which they would be cut at the
    // first zero.
    const std::string tables =
        segment(0xDB, scan_bytes(rng, 130)) +
        segment(0xC0, std::string("\x08\x0F\xA0\x17\x70\x03\x01\x11\x00"
                                  "\x02\x11\x01\x03\x11\x01",
                                  15)) +
        segment(0xC4, scan_bytes(rng, 400)) +
        segment(0xDA, std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10));
    std::vector<std::string> v;
    v.reserve(kFiles);
    // The remainder picks the kind: even files have neither foreign block, 1 mod 4 has XMP only, 3
    // mod 4 has both. So each file with an IPTC block also has XMP. The average file is about 1.7
    // MB, which puts the set near 1.7 GB of memory.
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string f = "\xFF\xD8";
      f += segment(0xE1, std::string("Exif\0\0", 6) + exif_tiff(rng));
      f += segment(0xE2, icc);
      if (i % 2 == 1) f += segment(0xE1, std::string(vyn::kXmpSignature) + foreign_packet());
      if (i % 4 == 3) f += segment(0xED, iptc_block());
      f += tables + scan_bytes(rng, 300000 + rng() % 2700000) + "\xFF\xD9";
      v.push_back(std::move(f));
    }
    return v;
  }();
  return out;
}

// n and bytes are for one iteration. Zero bytes means that no byte rate is reported.
void report(benchmark::State& state, std::size_t n, std::size_t bytes) {
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
  // Bytes only where whole files are handed over.
  if (bytes) state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
  state.counters["files"] = double(n);
  // The library multiplies this kind of counter by the iterations itself, so n goes in alone: 1000
  // files, 10 iterations and 5 s give 2000 files/s.
  state.counters["files/s"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}

std::size_t total_bytes() {
  std::size_t n = 0;
  for (const auto& f : files())
    n += f.size();
  return n;
}

// Ingest's add-only stamp, over the files it accepts: those without another
// tool's XMP (that packet holds dc:subject already) and without an IPTC block.
void BM_StampXmpIntoJpeg(benchmark::State& state) {
  // Pointers into the static list, which stays in place for the whole process. The trial stamp
  // that chooses them runs before timing starts.
  std::vector<const std::string*> accepted;
  std::size_t bytes = 0;
  for (const auto& f : files())
    if (vyn::stamp_xmp_into_jpeg(f, kFields).ok()) accepted.push_back(&f), bytes += f.size();
  for (auto _ : state)
    for (const std::string* f : accepted) {
      auto r = vyn::stamp_xmp_into_jpeg(*f, kFields);
      benchmark::DoNotOptimize(r);
    }
  report(state, accepted.size(), bytes);
}

// The writer's call pattern: the first 256 KiB, then the whole file when the
// answer is a rewrite or the headers run past the prefix.
void BM_MergeAsTheWriterCallsIt(benchmark::State& state) {
  const auto& fs = files();
  std::size_t in_place = 0, rewrites = 0;
  for (auto _ : state) {
    // Set back in each iteration, so the counters describe one pass over the files and not the sum
    // of all passes.
    in_place = rewrites = 0;
    for (const auto& f : fs) {
      std::string_view whole(f);
      JpegMergeOutcome o = vyn::merge_fields_into_jpeg(whole.substr(0, kWriterPrefix), kFields);
      // Other failures are not tried again and land in neither counter, so in_place and rewrites
      // may add up to less than the number of files.
      if (o.kind == JpegMergeOutcome::Kind::Rewrite ||
          (o.kind == JpegMergeOutcome::Kind::Failed && o.error == "walk-error"))
        o = vyn::merge_fields_into_jpeg(whole, kFields);
      in_place += o.kind == JpegMergeOutcome::Kind::InPlace;
      rewrites += o.kind == JpegMergeOutcome::Kind::Rewrite;
      benchmark::DoNotOptimize(o);
    }
  }
  report(state, fs.size(), total_bytes());
  state.counters["in_place"] = double(in_place);
  state.counters["rewrites"] = double(rewrites);
}

// A second write of the same fields: every file takes the in-place path.
void BM_MergeSecondWrite(benchmark::State& state) {
  // The first write is done once, outside the timed loop, and its results are kept for later calls
  // of this function.
  static const std::vector<std::string> written = [] {
    std::vector<std::string> v;
    v.reserve(kFiles);
    for (const auto& f : files()) {
      JpegMergeOutcome o = vyn::merge_fields_into_jpeg(f, kFields);
      std::string out = f;
      if (o.kind == JpegMergeOutcome::Kind::Rewrite) out.assign(o.bytes.begin(), o.bytes.end());
      // Each patch replaces as many bytes as it brings, so the file keeps its length and the
      // offsets of the later patches stay right.
      for (const auto& p : o.patches)
        out.replace(p.offset, p.bytes.size(), std::string(p.bytes.begin(), p.bytes.end()));
      v.push_back(std::move(out));
    }
    return v;
  }();
  std::size_t in_place = 0;
  for (auto _ : state) {
    in_place = 0;
    for (const auto& f : written) {
      JpegMergeOutcome o =
          vyn::merge_fields_into_jpeg(std::string_view(f).substr(0, kWriterPrefix), kFields);
      in_place += o.kind == JpegMergeOutcome::Kind::InPlace;
      benchmark::DoNotOptimize(o);
    }
  }
  // Zero, because only the prefix of each file was handed over and a rate over whole files would
  // be too high.
  report(state, written.size(), 0);
  state.counters["in_place"] = double(in_place);
}

BENCHMARK(BM_StampXmpIntoJpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MergeAsTheWriterCallsIt)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MergeSecondWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
