/*
 * Checks when a date is carried from Exif into XMP-photoshop:DateCreated, how that date is read,
 * and how embedded IPTC is detected. The tests build TIFF and JPEG bytes with the fixture helpers,
 * then cut or patch them at known offsets to reach the damaged forms.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "vyn/carry.hpp"

namespace vyn {
namespace {

using namespace vyn::testing;
namespace fx = lumora::imaging::fixtures;

// The closing NUL is part of the value and of the count: the 19 characters of a full date give a
// count of 20. Passing another type makes an entry with the right text that must be ignored.
fx::ExifEntry ascii(std::uint16_t tag, std::string text, std::uint16_t type = 2) {
  text.push_back('\0');
  return {tag, type, static_cast<std::uint32_t>(text.size()), text};
}

std::string tiff(std::vector<fx::ExifEntry> exif, bool le = true) {
  return str(fx::exif_block({.orientation = 1, .little_endian = le, .exif_entries = exif}));
}

const std::vector<WriteField> kCaption = {{"XMP-dc:Description", "Cap", false}};

// A carry needs at least one field that is neither blank nor an XMP-Lumora one, and no DateCreated
// among the fields. Even a blank DateCreated prevents it, as the fourth case shows.
TEST(Carry, WhenACarryIsWanted) {
  struct Case {
    std::vector<WriteField> fields;
    bool wanted;
  };
  const Case cases[] = {
      {kCaption, true},
      {{{"XMP-dc:Description", " ", false}}, false},
      {{{"XMP-Lumora:CardFolder", "A", false}}, false},
      {{{"XMP-dc:Subject", "A", true}, {"XMP-photoshop:DateCreated", "", false}}, false},
      {{{"XMP-Lumora:CardFolder", "A", false}, {"XMP-photoshop:City", "Oslo", false}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_date_created_carry(c.fields), c.wanted);
}

TEST(Carry, ReadsTheExifDate) {
  struct Case {
    std::vector<fx::ExifEntry> entries;
    std::optional<std::string> date;
  };
  // Tag 0x9003 is tried first and 0x9004 takes over when the first is zero, cut short or of the
  // wrong type. Month 13 and day 32 are refused, but 31 February passes, as the day is not checked
  // against the month.
  const Case cases[] = {
      {{ascii(0x9003, "2023:07:15 18:30:00")}, "2023:07:15 18:30:00"},
      {{ascii(0x9003, "0000:00:00 00:00:00"), ascii(0x9004, "2022:01:02 03:04:05")},
       "2022:01:02 03:04:05"},
      {{ascii(0x9003, "2023:07:1"), ascii(0x9004, "2022:01:02 03:04:05")}, "2022:01:02 03:04:05"},
      {{ascii(0x9003, "2023:07:15 18:30:00", 7), ascii(0x9004, "2022:01:02")}, "2022:01:02"},
      {{ascii(0x9003, "2023:13:15 18:30:00")}, std::nullopt},
      {{ascii(0x9003, "2023:07:32 18:30:00")}, std::nullopt},
      {{ascii(0x9003, "2023:02:31 18:30:00")}, "2023:02:31 18:30:00"},
      // A time of day the camera did not set, or one out of range, leaves the date alone.
      {{ascii(0x9003, "2023:07:15   :  :  ")}, "2023:07:15"},
      {{ascii(0x9003, "2023:07:15 24:00:00")}, "2023:07:15"},
      {{ascii(0x9003, "2023:07:15T18:30:00")}, "2023:07:15"},
      {{ascii(0x9003, "2023-07-15 18:30:00")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_exif_date_time_original(tiff(c.entries)), c.date);
    EXPECT_EQ(read_exif_date_time_original(tiff(c.entries, false)), c.date) << "big-endian";
  }
  // No Exif IFD at all, an IFD0 offset of 4, and truncations give no date.
  EXPECT_EQ(read_exif_date_time_original(str(fx::exif_block({.orientation = 1}))), std::nullopt);
  std::string t = tiff({ascii(0x9003, "2023:07:15 18:30:00")});
  std::string bad_offset = t;
  // Byte 4 is the low byte of the little-endian offset to IFD0. The value 4 points back into the
  // eight-byte header.
  bad_offset[4] = 4;
  EXPECT_EQ(read_exif_date_time_original(bad_offset), std::nullopt);
  // Stops one short of the full size, so each string tried is a true prefix; losing even the last
  // byte must give no date.
  for (std::size_t n = 0; n < t.size(); ++n)
    EXPECT_EQ(read_exif_date_time_original(t.substr(0, n)), std::nullopt) << n;
}

TEST(Carry, TakesOnlyTheFirstExifSegment) {
  std::string dated =
      exif_segment(fx::exif_block({.exif_entries = {ascii(0x9003, "2023:07:15 18:30:00")}}));
  std::string undated = exif_segment(fx::exif_block({.orientation = 1}));
  auto carried = carry_date_created(jpeg_with({app0(), dated}), kCaption);
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, (WriteField{"XMP-photoshop:DateCreated", "2023:07:15 18:30:00", false}));
  // The first Exif segment decides even when it has no date; the dated one behind it must not be
  // used.
  EXPECT_EQ(carry_date_created(jpeg_with({undated, dated}), kCaption), std::nullopt);
  EXPECT_EQ(carry_date_created(jpeg_with({dated}), {{"XMP-Lumora:CardFolder", "A", false}}),
            std::nullopt);
  EXPECT_EQ(carry_date_created("not a jpeg", kCaption), std::nullopt);
}

TEST(Carry, EmbeddedIptcTest) {
  // Four bytes fit in the entry's own value field, so no data offset is involved.
  auto entry = [](std::uint16_t tag) { return fx::ExifEntry{tag, 7, 4, "abcd"}; };
  EXPECT_EQ(tiff_has_embedded_iptc(str(fx::exif_block({.orientation = 1}))), EmbeddedIptc::No);
  EXPECT_EQ(tiff_has_embedded_iptc(str(fx::exif_block({.ifd0_entries = {entry(0x83BB)}}))),
            EmbeddedIptc::Yes);
  EXPECT_EQ(tiff_has_embedded_iptc(str(fx::exif_block({.exif_entries = {entry(0x8649)}}))),
            EmbeddedIptc::Yes);
  EXPECT_EQ(tiff_has_embedded_iptc("MM\0*"), EmbeddedIptc::Unreadable);
  // IFD1 (the thumbnail IFD) holding an IPTC entry counts too.
  std::string t = str(fx::exif_block({.orientation = 1}));
  // Header 8, entry count 2 and one entry of 12 put the link to the next IFD at byte 22.
  const std::size_t next_at = 8 + 2 + 12;
  const auto ifd1_at = static_cast<char>(t.size());
  // Sets the low byte of the link to the old end of the block, where the new IFD is appended next.
  t[next_at] = ifd1_at;
  // A count of 2 bytes, an entry of 12 and a next link of 4 make 18. The length is given because
  // the literal contains NULs.
  t += std::string("\x01\0\xBB\x83\x07\0\x04\0\0\0abcd\0\0\0\0", 18);
  EXPECT_EQ(tiff_has_embedded_iptc(t), EmbeddedIptc::Yes);
  t[next_at] = 100; // past the end
  // A broken link must be told apart from No, since an IPTC entry could lie behind it.
  EXPECT_EQ(tiff_has_embedded_iptc(t), EmbeddedIptc::Unreadable);
}

} // namespace
} // namespace vyn
