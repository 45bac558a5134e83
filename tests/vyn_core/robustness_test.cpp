// Hostile input: truncations and seeded byte mutations of JPEGs, XMP packets,
// resource blocks and IIM data. Every input must give an answer or an error
// code, quickly and in bounded memory; the calls run in a child process so a
// crash or hang is reported with the input that caused it.
#include <chrono>
#include <random>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "child_run.hpp"
#include "helpers.hpp"
#include "vyn/carry.hpp"
#include "vyn/merge.hpp"
#include "vyn/stamp.hpp"
#include "vyn/text.hpp"

namespace vyn {
namespace {

using namespace vyn::testing;
namespace fx = lumora::imaging::fixtures;
using Kind = JpegMergeOutcome::Kind;

constexpr auto kPerInput = std::chrono::seconds(2);
// 4 GiB. The cast comes before the shift because 4 << 30 does not fit in a 32-bit int.
constexpr rlim_t kMaxAddressSpace = rlim_t(4) << 30;

// A mix of cases: lists, a value that needs XML escaping, a contact field that lives inside a
// structure, and a blank date that only removes.
const std::vector<WriteField> kFields = {
    {"XMP-iptcExt:PersonInImage", "Ann Lee, Bo Berg", true},
    {"XMP-dc:Description", "Caption & <more>", false},
    {"XMP-dc:Subject", "a, b", true},
    {"XMP-iptcCore:CreatorCity", "Oslo", false},
    {"XMP-photoshop:DateCreated", "", false},
};
const std::vector<WriteField> kStampFields = {{"XMP-iptcExt:PersonInImage", "Ann Lee", true},
                                              {"XMP-photoshop:City", "Oslo", false}};

// Holds values that kFields replaces, such as dc:subject and the city in the contact structure,
// plus 200 spaces before the trailer that give the merge some padding to use.
std::string foreign_packet() {
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
         " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
         "   xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/' dc:format='x'>\n"
         "  <dc:subject><rdf:Bag><rdf:li>k</rdf:li></rdf:Bag></dc:subject>\n"
         "  <Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'>\n"
         "   <Iptc4xmpCore:CiAdrCity>Bergen</Iptc4xmpCore:CiAdrCity>\n"
         "  </Iptc4xmpCore:CreatorContactInfo>\n"
         " </rdf:Description>\n"
         " <rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
         "tiff:Make='A'/>\n"
         "</rdf:RDF>\n</x:xmpmeta>\n" +
         std::string(200, ' ') + "\n<?xpacket end='w'?>";
}

// seeds() takes the IIM data from index 1, so the IPTC resource must stay second. The digest is
// computed from the same bytes and so matches until a mutation changes either.
std::string iim_block() {
  Bytes iim = write_iim_datasets({{1, 90, bytes("\x1B%G")},
                                  ds(2, 0, std::string("\0\x04", 2)),
                                  ds(2, 25, "k"),
                                  ds(2, 55, "20200101"),
                                  ds(2, 120, "Caption")});
  return str(write_photoshop_irb({{0x03ED, bytes("n"), bytes("res")},
                                  {kIptcResourceId, {}, iim},
                                  {kIptcDigestResourceId, {}, md5_digest(as_text(iim))}}));
}

// `kind` picks the branch in exercise(); a kind with no branch there would run nothing and count
// as no problem.
struct Seed {
  std::string kind; // jpeg, xmp, irb, iim, tiff
  std::string bytes;
};

// A seed's position goes into its random numbers and labels, so adding new ones at the end keeps
// the existing mutations the same.
std::vector<Seed> seeds() {
  const fx::Bytes tiff =
      fx::exif_block({.orientation = 6,
                      .interop_index = "R98",
                      .ifd0_entries = {{0x83BB, 7, 6, "iptc!!"}},
                      .exif_entries = {{0x9003, 2, 20, std::string("2023:07:15 18:30:00\0", 20)},
                                       {0x9004, 2, 20, std::string("2023:07:15 18:30:00\0", 20)}}});
  const std::string exif = exif_segment(tiff);
  const std::string camera = jpeg_with({app0(), exif});
  const std::string stamped = str(stamp_xmp_into_jpeg(camera, kStampFields)->bytes);
  const std::string merged = str(merge_fields_into_jpeg(camera, kFields).bytes);
  return {
      {"jpeg", camera},
      {"jpeg", stamped},
      {"jpeg", merged},
      {"jpeg", jpeg_with({exif, xmp_segment(foreign_packet()), segment(0xED, iim_block()),
                          segment(0xE2, "ICC_PROFILE\0\x01\x01")})},
      {"xmp", foreign_packet()},
      {"xmp", *build_new_xmp_packet(kStampFields)},
      {"irb", iim_block()},
      {"iim", str(parse_photoshop_irb(iim_block())->at(1).data)},
      {"tiff", str(tiff)},
  };
}

// A successful answer must itself be a JPEG whose headers walk cleanly.
bool walks(std::string_view jpeg) {
  return jpeg.size() >= 4 && jpeg.starts_with("\xFF\xD8") && !walk_jpeg_segments(jpeg).failed;
}

// Runs every entry point that takes these bytes; returns a problem or "".
std::string exercise(const Seed& seed, const std::string& b) {
  if (seed.kind == "jpeg") {
    // Taken before stamping, because a stamp may succeed only on a JPEG that already walks.
    const bool input_walks = walks(b);
    auto s = stamp_xmp_into_jpeg(b, kStampFields);
    if (s.ok() && !walks(str(s->bytes))) return "stamp made an unwalkable JPEG";
    if (s.ok() && !input_walks) return "stamp accepted an unwalkable JPEG";
    // The 300-byte view acts as a caller that has read just the start of the file. The checks
    // below use input.size(), so a patch reaching past that prefix is a problem too.
    for (std::string_view input : {std::string_view(b), std::string_view(b).substr(0, 300)}) {
      JpegMergeOutcome o = merge_fields_into_jpeg(input, kFields);
      if (o.kind == Kind::Failed && o.error.empty()) return "failure without a code";
      if (o.kind == Kind::Rewrite && !walks(str(o.bytes))) return "merge made an unwalkable JPEG";
      if (o.kind == Kind::InPlace) {
        if (o.patches.size() != 1 || o.patches[0].offset + o.patches[0].bytes.size() > input.size())
          return "patch outside the file";
        std::string patched(input);
        patched.replace(o.patches[0].offset, o.patches[0].bytes.size(), str(o.patches[0].bytes));
        if (!walks(patched)) return "patch made an unwalkable JPEG";
      }
    }
    (void)carry_date_created(b, kFields);
  } else if (seed.kind == "xmp") {
    // An empty optional is an answer without a new packet. Invalid UTF-8 in the output is a
    // problem only if the mutated input was still valid.
    auto m = merge_xmp_packet(b, kFields);
    if (m.ok() && m->has_value() && !is_valid_utf8(**m) && is_valid_utf8(b))
      return "merge made invalid UTF-8";
    (void)strip_packet_padding(b);
    (void)set_packet_padding(b, 333);
    std::string jpeg = jpeg_with({xmp_segment(b)});
    (void)stamp_xmp_into_jpeg(jpeg, kStampFields);
  } else if (seed.kind == "irb") {
    (void)parse_photoshop_irb(b);
    auto m = merge_iim_into_app13(std::string_view(b), kFields);
    if (m.ok() && m->kind == IimMerge::Kind::NewPayload &&
        !parse_photoshop_irb(as_text(m->payload)))
      return "IIM merge made an unreadable block";
  } else if (seed.kind == "iim") {
    (void)parse_iim_datasets(b);
    // The damaged IIM is wrapped in an intact resource block, so that the merge gets past the
    // block parser to the datasets.
    std::string block = str(write_photoshop_irb({{kIptcResourceId, {}, bytes(b)}}));
    (void)merge_iim_into_app13(std::string_view(block), kFields);
  } else if (seed.kind == "tiff") {
    (void)read_exif_date_time_original(b);
    (void)tiff_has_embedded_iptc(b);
    (void)merge_fields_into_jpeg(jpeg_with({segment(0xE1, std::string("Exif\0\0", 6) + b)}),
                                 kFields);
  }
  return "";
}

TEST(Robustness, TruncatedAndMutatedInputsGiveErrorsNotCrashes) {
  const std::vector<Seed> inputs = seeds();
  const auto report = lumora::testing::run_in_child([&](lumora::testing::ChildReporter& out) {
#ifndef __SANITIZE_ADDRESS__ // the sanitizer reserves far more address space
    // Set inside the child, since the limit lasts for the life of a process and would otherwise
    // bind the test runner too.
    rlimit limit{kMaxAddressSpace, kMaxAddressSpace};
    setrlimit(RLIMIT_AS, &limit);
#endif
    auto try_one = [&](const Seed& seed, const std::string& b, const std::string& label) {
      out.run(label, kPerInput, [&] {
        const std::string problem = exercise(seed, b);
        if (!problem.empty()) out.problem(label + ": " + problem);
      });
    };
    // Bytes with a meaning in these formats, such as XML delimiters and JPEG marker codes, which
    // purely random values would seldom hit.
    static const char kSpecial[] = {'\0', '\xFF', '<',    '>',    '"',    '\'',   '/',   '=',
                                    ':',  ' ',    '\x1C', '\x80', '\xD8', '\xE1', '\xED'};
    for (std::size_t s = 0; s < inputs.size(); ++s) {
      const Seed& seed = inputs[s];
      // Every truncation of the headers (the image data adds nothing).
      std::size_t cut_limit = std::min<std::size_t>(seed.bytes.size(), 6000);
      // Cuts go one byte at a time below 600 and then in steps of 7: a 6,000-byte seed gives 600 +
      // 772 = 1,372 of them.
      for (std::size_t n = 0; n < cut_limit; n += (n < 600 ? 1 : 7))
        try_one(seed, seed.bytes.substr(0, n),
                seed.kind + " seed " + std::to_string(s) + " cut " + std::to_string(n));
      for (int k = 0; k < 1500; ++k) {
        // A fresh generator per round lets one failing round be repeated from its label: seed 3
        // round 7 uses 30007. With 1,500 rounds per seed the numbers never overlap.
        std::mt19937 rng(static_cast<std::uint32_t>(s * 10000 + k));
        std::string b = seed.bytes;
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
          // About half of the values come from kSpecial. The order of the draws fixes the inputs,
          // so moving one changes the mutations that follow in the round.
          char v = rng() % 2 ? kSpecial[rng() % sizeof kSpecial] : static_cast<char>(rng());
          std::size_t at = rng() % b.size();
          // Roughly a quarter of the edits insert, a quarter delete 1 to 8 bytes and half
          // overwrite. erase() stops at the end of the string by itself.
          switch (rng() % 4) {
          case 0: b.insert(b.begin() + at, v); break;
          case 1: b.erase(at, 1 + rng() % 8); break;
          default: b[at] = v;
          }
          // The next edit takes its position modulo the size, so the string must not be empty.
          if (b.empty()) b = "x";
        }
        try_one(seed, b, seed.kind + " seed " + std::to_string(s) + " round " + std::to_string(k));
      }
    }
  });
  lumora::testing::expect_no_failures(report);
  // Nine seeds with 1,500 rounds make 13,500, so more than 1,500 truncations must have started as
  // well; a run that ended early fails here.
  EXPECT_GT(report.begun, 15000) << "inputs tried";
}

} // namespace
} // namespace vyn
