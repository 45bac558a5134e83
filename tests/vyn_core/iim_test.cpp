/*
 * Takes IPTC data through building, sorting, parsing and merging as bare APP13 payloads, with no
 * JPEG around them. Expected bytes are spelled out by hand for the builder and the parsers; the
 * other tests read a result back through the parsers and compare datasets or resources. The merge
 * tests make their old payload with the library's own writers, merge fields into it, check which
 * kind of answer came back, and look at the payload only when there is a new one. Failures are
 * compared by their short error code, which is empty on success.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "vyn/iim.hpp"
#include "vyn/merge.hpp"
#include "vyn/stamp.hpp"

namespace vyn {
namespace {

using namespace vyn::testing;

// Reads the datasets of the first resource, so it fits blocks that open with the IPTC resource, as
// those from build_iim_block do. A parse failure is recorded and gives an empty list, which the
// callers' size assertion then stops on.
std::vector<IimDataset> datasets_of_block(const Bytes& block) {
  auto res = parse_photoshop_irb(as_text(block));
  EXPECT_TRUE(res.ok()) << res.error();
  if (!res) return {};
  EXPECT_GE(res->size(), 1u);
  auto d = parse_iim_datasets(as_text(res->front().data));
  EXPECT_TRUE(d.ok()) << d.error();
  return d ? *d : std::vector<IimDataset>{};
}

// A tag with no IIM counterpart and a blank value both count as nothing to write. The answer is
// then no block at all, not a block holding just the charset and version datasets.
TEST(IimBlock, FieldsWithoutIimTwinGiveNoBlock) {
  EXPECT_EQ(build_iim_block({{"XMP-Lumora:CardFolder", "DCIM/100", false}}), std::nullopt);
  EXPECT_EQ(build_iim_block({{"XMP-dc:Title", "", false}}), std::nullopt);
}

// The fields go in as caption, keywords, city but come out by dataset number, 25, 90, 120, behind
// the charset declaration and the record version. The list flag is what splits the keywords into
// three datasets.
TEST(IimBlock, ExactBytesOfAKeywordList) {
  auto block = build_iim_block({{"XMP-dc:Description", "Cap", false},
                                {"XMP-dc:Subject", "Ann, Bob, Cy", true},
                                {"XMP-photoshop:City", "Oslo", false}});
  ASSERT_TRUE(block);
  std::string iim_bytes =
      iim({ds(1, 90, "\x1B%G"), ds(2, 0, std::string("\0\x04", 2)), ds(2, 25, "Ann"),
           ds(2, 25, "Bob"), ds(2, 25, "Cy"), ds(2, 90, "Oslo"), ds(2, 120, "Cap")});
  Bytes digest = md5_digest(iim_bytes);
  std::string expected = std::string("Photoshop 3.0\0", 14);
  // Writes one resource by hand so that the expected bytes don't depend on the writer under test.
  // The length field counts the data without its padding: the IIM here is 55 bytes, so the field
  // says 55 and one zero byte follows, while the 16-byte digest needs none.
  auto resource = [&](int id, const std::string& data) {
    std::string r = "8BIM";
    r += char(id >> 8);
    r += char(id & 0xFF);
    r += std::string("\0\0", 2); // empty name, padded to even
    std::size_t n = data.size();
    r += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    r += data;
    if (n % 2) r += '\0';
    return r;
  };
  expected += resource(0x0404, iim_bytes) + resource(0x0425, str(digest));
  EXPECT_EQ(str(*block), expected);
  // The digest resource holds the MD5 of the IIM bytes: RFC 1321's value for "abc".
  EXPECT_EQ(str(md5_digest("abc")),
            std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16));
}

// A title may take 64 bytes in IIM. The cut falls back to the last whole character that fits, so a
// value can end up shorter than the limit but never ends in half a UTF-8 sequence.
TEST(IimBlock, CutsOnCharacterBoundaries) {
  struct Case {
    std::string value;
    std::size_t expected_length;
  };
  const Case cases[] = {
      {std::string(70, 'a'), 64},
      {std::string(63, 'a') + "\xC3\xA9" + "zz", 63}, // é would occupy bytes 64 and 65
      {std::string(62, 'a') + "\xC3\xA9" + "zz", 64}, // é ends exactly at byte 64
      {std::string(62, 'a') + "\xE2\x82\xAC", 62},    // € would straddle the cut
  };
  for (const auto& c : cases) {
    auto d = datasets_of_block(*build_iim_block({{"XMP-dc:Title", c.value, false}}));
    // The charset and version datasets come first, which puts the title at index 2.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[2].dataset, 5);
    EXPECT_EQ(d[2].data.size(), c.expected_length);
  }
}

// The list flag alone doesn't split a value: the title dataset isn't repeatable, so "a, b" stays
// whole. The urgency "12" is cut to its one-byte limit, and the date loses its separators and its
// time.
TEST(IimBlock, DatesAndNonRepeatableLists) {
  auto d = datasets_of_block(
      *build_iim_block({{"XMP-photoshop:DateCreated", "2023:07:15 18:30:00", false},
                        {"XMP-dc:Title", "a, b", true},
                        {"XMP-photoshop:Urgency", "12", false}}));
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[2], ds(2, 5, "a, b"));
  EXPECT_EQ(d[3], ds(2, 10, "1"));
  EXPECT_EQ(d[4], ds(2, 55, "20230715"));
  // A date that can't be read is left out like a blank value, and with no other field that leaves
  // no block.
  EXPECT_EQ(build_iim_block({{"XMP-photoshop:DateCreated", "not a date", false}}), std::nullopt);
}

// Dataset 1:90 comes ahead of 1:20 despite its higher number, since it declares how the text after
// it is encoded. Equal numbers keep their order, "b" before "a", because the order of keywords
// belongs to the user.
TEST(IimSort, RecordThenCharsetThenNumberStable) {
  std::vector<IimDataset> d = {ds(2, 25, "b"), ds(1, 20, ""), ds(2, 0, ""), ds(2, 25, "a"),
                               ds(1, 90, ""),  ds(2, 5, ""),  ds(3, 1, "")};
  sort_iim_datasets(d);
  std::vector<IimDataset> want = {ds(1, 90, ""),  ds(1, 20, ""),  ds(2, 0, ""), ds(2, 5, ""),
                                  ds(2, 25, "b"), ds(2, 25, "a"), ds(3, 1, "")};
  EXPECT_EQ(d, want);
}

TEST(IimParse, Errors) {
  const std::string psir = std::string("Photoshop 3.0\0", 14);
  const std::string good = psir + std::string("8BIM\x04\x04\0\0\0\0\0\x01X", 13);
  struct Case {
    std::string bytes;
    std::string code; // empty: parses
  };
  // Lengths are given explicitly because the data holds NUL bytes. The name case declares 9
  // characters where 6 bytes are left; its literal is split after \x09 since "ab" would otherwise
  // be read as more hex digits. The last case declares 5 data bytes and has 2. A header with no
  // resources behind it is valid, but an empty payload is not.
  const Case resource_cases[] = {
      {"", "psir-header"},
      {"Photoshop 3.0", "psir-header"},
      {std::string("Photoshop 3.1\0", 14), "psir-header"},
      {psir, ""},
      {good, ""}, // final odd-size padding missing
      {good + '\0', ""},
      {psir + std::string("8BIX\x04\x04\0\0\0\0\0\0", 12), "psir-parse"},
      {psir + std::string("8BIM\x04\x04\0\0\0\0\0", 11), "psir-parse"},
      {psir + std::string("8BIM\x04\x04\x09"
                          "ab\0\0\0\0",
                          13),
       "psir-parse"},
      {psir + std::string("8BIM\x04\x04\0\0\0\0\0\x05XX", 14), "psir-parse"},
  };
  for (const auto& c : resource_cases) {
    auto r = parse_photoshop_irb(c.bytes);
    EXPECT_EQ(r.error(), c.code) << ::testing::PrintToString(c.bytes);
  }
  // The length bytes 0x80 0x04 have the top bit set: the low bits then say that the real length
  // sits in the next 4 bytes, here 1. That form is refused with a code of its own, apart from
  // damaged data.
  const Case iim_cases[] = {
      {"", ""},
      {std::string("\x1C\x02\x05\0\x02OK", 7), ""},
      {std::string("\x1C\x02\x05\0", 4), "iim-parse"},
      {std::string("\x1D\x02\x05\0\0", 5), "iim-parse"},
      {std::string("\x1C\x02\x05\0\x03OK", 7), "iim-parse"},
      {std::string("\x1C\x02\x05\x80\x04\0\0\0\x01X", 10), "iim-extended"},
  };
  for (const auto& c : iim_cases) {
    auto r = parse_iim_datasets(c.bytes);
    EXPECT_EQ(r.error(), c.code) << ::testing::PrintToString(c.bytes);
  }
}

// The sizes mix padded and unpadded parts: "ab" and "xyz" each need a pad byte, "n" with its
// length byte doesn't. Equality shows that padding never leaks into a name or its data.
TEST(IimParse, RoundTripKeepsNamesAndOrder) {
  std::vector<ImageResource> res = {{0x03ED, bytes("ab"), bytes("xyz")},
                                    {0x0404, {}, bytes(iim({ds(2, 5, "T")}))},
                                    {0x040C, bytes("n"), bytes("1234")}};
  Bytes block = write_photoshop_irb(res);
  auto back = parse_photoshop_irb(as_text(block));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, res);
}

// ---- merge into an existing APP13 payload ----

const Bytes kUtf8 = bytes("\x1B%G");
const Bytes kVersion = {0x00, 0x04};

// Builds the payload a merge starts from: other resources first, then the IIM, then the digest of
// exactly those IIM bytes. Without the digest it is a file whose writer never recorded one.
std::string block_of(const std::vector<IimDataset>& d, bool with_digest = true,
                     std::vector<ImageResource> others = {}) {
  Bytes data = write_iim_datasets(d);
  std::vector<ImageResource> res = others;
  res.push_back({kIptcResourceId, {}, data});
  if (with_digest) res.push_back({kIptcDigestResourceId, {}, md5_digest(as_text(data))});
  return str(write_photoshop_irb(res));
}

// Meant for an answer of kind NewPayload, which callers assert first.
std::vector<ImageResource> resources_of(const IimMerge& m) {
  auto r = parse_photoshop_irb(as_text(m.payload));
  EXPECT_TRUE(r.ok());
  return r ? *r : std::vector<ImageResource>{};
}

// The new keywords take the place of the old ones, while the caption, the record 3 dataset and the
// unrelated resource survive unchanged. The digest has to be computed again over the new bytes.
TEST(IimMerge, ReplacesTouchedDatasetsAndKeepsTheRest) {
  const std::string old = block_of({{1, 90, kUtf8},
                                    {2, 0, kVersion},
                                    ds(2, 25, "old1"),
                                    ds(2, 25, "old2"),
                                    ds(2, 120, "Caption"),
                                    ds(3, 10, "x")},
                                   true, {{0x03ED, {}, bytes("resolution")}});
  auto m = merge_iim_into_app13(old, {{"XMP-dc:Subject", "Ann, Bob", true}});
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m->kind, IimMerge::Kind::NewPayload);
  auto res = resources_of(*m);
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0], (ImageResource{0x03ED, {}, bytes("resolution")}));
  std::string iim_bytes = iim({{1, 90, kUtf8},
                               {2, 0, kVersion},
                               ds(2, 25, "Ann"),
                               ds(2, 25, "Bob"),
                               ds(2, 120, "Caption"),
                               ds(3, 10, "x")});
  EXPECT_EQ(res[1], (ImageResource{kIptcResourceId, {}, bytes(iim_bytes)}));
  EXPECT_EQ(res[2], (ImageResource{kIptcDigestResourceId, {}, md5_digest(iim_bytes)}));
}

TEST(IimMerge, Answers) {
  const std::vector<IimDataset> titled = {{1, 90, kUtf8}, {2, 0, kVersion}, ds(2, 5, "T")};
  const std::vector<WriteField> title = {{"XMP-dc:Title", "T", false}};
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::vector<WriteField> fields;
    IimMerge::Kind kind;
  };
  using K = IimMerge::Kind;
  // Equal values are not enough for Unchanged: a missing or stale digest still calls for a new
  // payload, since readers use it to judge whether IIM and XMP agree. Once the title is blanked,
  // only the charset and version are left; they carry no content, and with no other resource the
  // whole segment goes.
  const Case cases[] = {
      {"no iim field", block_of(titled), {{"XMP-Lumora:CardFolder", "x", false}}, K::Unchanged},
      {"same values, digest right", block_of(titled), title, K::Unchanged},
      {"same values, no digest", block_of(titled, false), title, K::NewPayload},
      {"same values, stale digest",
       str(write_photoshop_irb(
           {{kIptcResourceId, {}, bytes(iim(titled))}, {kIptcDigestResourceId, {}, Bytes(16, 0)}})),
       title, K::NewPayload},
      {"new value", block_of(titled), {{"XMP-dc:Title", "U", false}}, K::NewPayload},
      {"blank removes the last dataset",
       block_of(titled),
       {{"XMP-dc:Title", "", false}},
       K::RemoveApp13},
      {"no block, value", std::nullopt, title, K::NewPayload},
      {"no block, blank", std::nullopt, {{"XMP-dc:Title", "", false}}, K::Unchanged},
      {"block without iim, blank",
       str(write_photoshop_irb({{0x03ED, {}, bytes("r")}})),
       {{"XMP-dc:Title", "", false}},
       K::Unchanged},
  };
  for (const auto& c : cases) {
    auto m = c.existing ? merge_iim_into_app13(std::string_view(*c.existing), c.fields)
                        : merge_iim_into_app13(std::nullopt, c.fields);
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error();
    EXPECT_EQ(m->kind, c.kind) << c.name;
  }
}

// The title already matches, so the missing digest alone would force a write. It goes between the
// IPTC resource and the thumbnail, not at the end.
TEST(IimMerge, DigestAddedRightAfterTheIptcResource) {
  const std::string old =
      str(write_photoshop_irb({{0x03ED, {}, bytes("a")},
                               {kIptcResourceId, {}, bytes(iim({ds(2, 5, "T")}))},
                               {0x040C, {}, bytes("thumb")}}));
  auto m = merge_iim_into_app13(old, {{"XMP-dc:Title", "T", false}});
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->kind, IimMerge::Kind::NewPayload);
  auto res = resources_of(*m);
  ASSERT_EQ(res.size(), 4u);
  EXPECT_EQ(res[1].id, kIptcResourceId);
  // ASCII without a declaration is accepted and gains one, plus the record version.
  EXPECT_EQ(as_text(res[1].data), iim({{1, 90, kUtf8}, {2, 0, kVersion}, ds(2, 5, "T")}));
  EXPECT_EQ(res[2].id, kIptcDigestResourceId);
  EXPECT_EQ(res[3].id, 0x040C);
}

// An unreadable date removes the old one just as a blank does. With both gone no record 2 content
// is left, so the IPTC resource and its digest are dropped, including the record 1 dataset "env".
// The unrelated resource remains, which makes this a new payload and not RemoveApp13.
TEST(IimMerge, BlanksRemoveOnlyTheIptcResources) {
  const std::string old = block_of(
      {{1, 90, kUtf8}, {2, 0, kVersion}, ds(2, 55, "20200101"), ds(2, 5, "T"), ds(1, 20, "env")},
      true, {{0x03ED, {}, bytes("r")}});
  auto m = merge_iim_into_app13(
      old, {{"XMP-dc:Title", "", false}, {"XMP-photoshop:DateCreated", "no date", false}});
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->kind, IimMerge::Kind::NewPayload);
  EXPECT_EQ(resources_of(*m), (std::vector<ImageResource>{{0x03ED, {}, bytes("r")}}));
}

TEST(IimMerge, Errors) {
  // Text that can't be taken as UTF-8 stops the merge: a lone 0xE9 with no declaration, a
  // declaration of another character set, or two declarations that disagree. The remaining cases
  // show that the parsers' own codes come through the merge unchanged.
  const std::pair<std::string, const char*> cases[] = {
      {block_of({ds(2, 5, "caf\xE9")}), "iim-charset"},
      {block_of({ds(1, 90, "\x1B%@"), ds(2, 5, "T")}), "iim-charset"},
      {block_of({{1, 90, kUtf8}, ds(1, 90, "x"), ds(2, 5, "T")}), "iim-charset"},
      {"Photoshop", "psir-header"},
      {std::string("Photoshop 3.0\0"
                   "8BIN",
                   18),
       "psir-parse"},
      {str(write_photoshop_irb({{kIptcResourceId, {}, bytes("\x1C\x02")}})), "iim-parse"},
      {str(write_photoshop_irb(
           {{kIptcResourceId, {}, bytes(std::string_view("\x1C\x02\x05\x80\x00", 5))}})),
       "iim-extended"},
  };
  for (const auto& [block, code] : cases) {
    auto m = merge_iim_into_app13(std::string_view(block), {{"XMP-dc:Title", "T", false}});
    EXPECT_EQ(m.error(), code) << ::testing::PrintToString(block);
  }
  // UTF-8 text under the UTF-8 declaration is fine.
  auto ok =
      merge_iim_into_app13(std::string_view(block_of({{1, 90, kUtf8}, ds(2, 120, "caf\xC3\xA9")})),
                           {{"XMP-dc:Title", "T", false}});
  EXPECT_TRUE(ok.ok()) << ok.error();
}

} // namespace
} // namespace vyn
