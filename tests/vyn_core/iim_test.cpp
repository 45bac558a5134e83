#include <gtest/gtest.h>

#include "helpers.hpp"
#include "vyn/iim.hpp"
#include "vyn/stamp.hpp"

namespace vyn {
namespace {

using namespace vyn::testing;

std::vector<IimDataset> datasets_of_block(const Bytes& block) {
  auto res = parse_photoshop_irb(as_text(block));
  EXPECT_TRUE(res.ok()) << res.error();
  if (!res) return {};
  EXPECT_GE(res->size(), 1u);
  auto d = parse_iim_datasets(as_text(res->front().data));
  EXPECT_TRUE(d.ok()) << d.error();
  return d ? *d : std::vector<IimDataset>{};
}

TEST(IimBlock, FieldsWithoutIimTwinGiveNoBlock) {
  EXPECT_EQ(build_iim_block({{"XMP-Lumora:CardFolder", "DCIM/100", false}}), std::nullopt);
  EXPECT_EQ(build_iim_block({{"XMP-dc:Title", "", false}}), std::nullopt);
}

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
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[2].dataset, 5);
    EXPECT_EQ(d[2].data.size(), c.expected_length);
  }
}

TEST(IimBlock, DatesAndNonRepeatableLists) {
  auto d = datasets_of_block(
      *build_iim_block({{"XMP-photoshop:DateCreated", "2023:07:15 18:30:00", false},
                        {"XMP-dc:Title", "a, b", true},
                        {"XMP-photoshop:Urgency", "12", false}}));
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[2], ds(2, 5, "a, b"));
  EXPECT_EQ(d[3], ds(2, 10, "1"));
  EXPECT_EQ(d[4], ds(2, 55, "20230715"));
  EXPECT_EQ(build_iim_block({{"XMP-photoshop:DateCreated", "not a date", false}}), std::nullopt);
}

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

TEST(IimParse, RoundTripKeepsNamesAndOrder) {
  std::vector<ImageResource> res = {{0x03ED, bytes("ab"), bytes("xyz")},
                                    {0x0404, {}, bytes(iim({ds(2, 5, "T")}))},
                                    {0x040C, bytes("n"), bytes("1234")}};
  Bytes block = write_photoshop_irb(res);
  auto back = parse_photoshop_irb(as_text(block));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, res);
}

} // namespace
} // namespace vyn
