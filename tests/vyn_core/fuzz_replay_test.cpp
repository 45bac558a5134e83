// The fuzz target's corpus, replayed in the ordinary build: valid files with
// XMP, IIM and EXIF from the fixture writers, every short truncation and
// seeded mutations, each through the same entry as the fuzzer.
// LUMORA_FUZZ_CORPUS_DIR, when set, receives the valid seeds for a fuzz run.
#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "fuzz_entry.hpp"
#include "helpers.hpp"
#include "temp_home.hpp"
#include "vyn/merge.hpp"

namespace vyn {
namespace {

using namespace vyn::testing;
using fuzzing::InputKind;
using fuzzing::make_input;
namespace fx = lumora::imaging::fixtures;

// Packs the shapes an XMP reader has to tell apart into one packet: a property as an attribute, a
// bag, a struct written as attributes, and a second Description with no properties. The 100 spaces
// before the trailer are the usual padding that lets a packet be edited without growing.
std::string packet() {
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
         " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
         "   xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/' dc:format='x'>\n"
         "  <dc:subject><rdf:Bag><rdf:li>k</rdf:li></rdf:Bag></dc:subject>\n"
         "  <Iptc4xmpCore:CreatorContactInfo Iptc4xmpCore:CiAdrCity='Bergen'/>\n"
         " </rdf:Description>\n"
         " <rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'/>\n"
         "</rdf:RDF>\n</x:xmpmeta>\n" +
         std::string(100, ' ') + "\n<?xpacket end='w'?>";
}

std::vector<std::string> seeds() {
  // The third field is a member of the creator contact struct and goes only through the merge; the
  // stamp and new-packet calls below take the first two.
  const std::vector<WriteField> fields = {{"XMP-dc:Subject", "a, b", true},
                                          {"XMP-dc:Title", "T", false},
                                          {"XMP-iptcCore:CreatorCity", "Oslo", false}};
  const Bytes iim = write_iim_datasets(
      {{1, 90, bytes("\x1B%G")}, ds(2, 25, "k"), ds(2, 55, "20200101"), ds(2, 120, "Caption")});
  // Both parts of the first resource have awkward sizes: the name "nm" with its length byte takes
  // 3 bytes and "odd" is 3 bytes, so each needs a pad byte.
  const std::string irb =
      str(write_photoshop_irb({{0x03ED, bytes("nm"), bytes("odd")},
                               {kIptcResourceId, {}, iim},
                               {kIptcDigestResourceId, {}, md5_digest(as_text(iim))}}));
  std::vector<std::string> out;
  for (bool little : {true, false}) {
    // An EXIF date is 19 characters plus a NUL, hence count 20. The explicit string length keeps
    // that NUL, which a plain literal conversion would drop.
    const fx::Bytes tiff = fx::exif_block(
        {.orientation = 6,
         .little_endian = little,
         .ifd0_entries = {{0x83BB, 7, 6, "iptc!!"}},
         .exif_entries = {{0x9003, 2, 20, std::string("2023:07:15 18:30:00\0", 20)},
                          {0x9004, 2, 20, std::string("2021:01:02 03:04:05\0", 20)}}});
    out.push_back(make_input(InputKind::Tiff, str(tiff)));
    fx::Bytes rgb(16 * 8 * 3, 77);
    const std::string camera = str(fx::jpeg(16, 8, rgb, tiff));
    out.push_back(make_input(InputKind::Jpeg, camera));
    JpegMergeOutcome merged = merge_fields_into_jpeg(camera, fields);
    out.push_back(make_input(InputKind::Jpeg, str(merged.bytes)));
  }
  const std::string camera = jpeg_with({app0(), exif_segment(fx::exif_block({.orientation = 1}))});
  out.push_back(
      make_input(InputKind::Jpeg, str(stamp_xmp_into_jpeg(camera, {fields[0], fields[1]})->bytes)));
  // The ICC segment holds just its 14-byte header, chunk 1 of 1, with no profile data after it.
  out.push_back(make_input(InputKind::Jpeg,
                           jpeg_with({xmp_segment(packet()), segment(0xED, irb),
                                      segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14)),
                                      segment(0xFE, "comment")})));
  out.push_back(make_input(InputKind::Xmp, packet()));
  out.push_back(make_input(InputKind::Xmp, *build_new_xmp_packet({fields[0], fields[1]})));
  out.push_back(make_input(InputKind::Irb, irb));
  out.push_back(make_input(InputKind::Iim, str(iim)));
  return out;
}

TEST(FuzzReplay, CorpusGivesSoundAnswers) {
  const std::vector<std::string> corpus = seeds();
  // The files keep their leading kind byte, so a fuzz run can take them as they are.
  if (const char* dir = std::getenv("LUMORA_FUZZ_CORPUS_DIR"))
    for (std::size_t i = 0; i < corpus.size(); ++i)
      lumora::testing::write_file(std::filesystem::path(dir) / ("seed-" + std::to_string(i)),
                                  corpus[i]);
  // Bytes that carry structure in these formats: markup delimiters, JPEG marker bytes and the 0x1C
  // that opens an IIM dataset.
  static const char kSpecial[] = {'\0', '\xFF', '<',    '>',    '"',    '\'',   '/',   '=',
                                  ':',  ' ',    '\x1C', '\x80', '\xD8', '\xE1', '\xED'};
  int runs = 0;
  auto run = [&](const std::string& input, const std::string& label) {
    ++runs;
    std::string problem = fuzzing::run_input(input);
    EXPECT_EQ(problem, "") << label;
  };
  for (std::size_t s = 0; s < corpus.size(); ++s) {
    const std::string& seed = corpus[s];
    run(seed, "seed " + std::to_string(s));
    // The first cut leaves the kind byte alone, an empty input. A seed over 2000 bytes gives 545
    // cuts: lengths 1 to 399 one by one, then 400, 411 and so on up to 1995.
    for (std::size_t n = 1; n < std::min<std::size_t>(seed.size(), 2000); n += (n < 400 ? 1 : 11))
      run(seed.substr(0, n), "seed " + std::to_string(s) + " cut " + std::to_string(n));
    for (int k = 0; k < 400; ++k) {
      // Each pair of seed and k has its own generator, so a label is enough to repeat a failure:
      // seed 3, mutation 17 starts from 3017. Plain remainders are used because the standard fixes
      // mt19937's output but not that of its distributions.
      std::mt19937 rng(static_cast<std::uint32_t>(s * 1000 + k));
      std::string b = seed;
      for (int e = 1 + int(rng() % 5); e > 0; --e) {
        char v = rng() % 2 ? kSpecial[rng() % sizeof kSpecial] : static_cast<char>(rng());
        std::size_t at = 1 + rng() % (b.size() - 1); // the kind byte stays
        switch (rng() % 4) {
        case 0: b.insert(b.begin() + at, v); break;
        case 1: b.erase(at, std::min<std::size_t>(1 + rng() % 8, b.size() - at)); break;
        default: b[at] = v;
        }
        // An erase can leave just the kind byte; the next edit would then compute a remainder by
        // zero when it picks a position.
        if (b.size() < 2) b += 'x';
      }
      run(b, "seed " + std::to_string(s) + " mutation " + std::to_string(k));
    }
  }
  // The 12 seeds and their 4800 mutations make 4812 runs, so the cuts must supply at least 3189
  // more. Seeds that shrink to almost nothing fail here instead of passing quietly.
  EXPECT_GT(runs, 8000);
}

} // namespace
} // namespace vyn
