// Capture times from every container the folder listing reads, checked
// against ExifTool's reading of the same files.
#include "exif/capture_time.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "exif/exif_block.hpp"
#include "fixtures.hpp"
#include "platform/child_process.hpp"
#include "temp_home.hpp"

namespace lumora::exif {
namespace {

namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
using fx::Bytes;
using lumora::testing::TempDir;

// Compares the capture-time reader with fixed expectations and with ExifTool run on the same
// files. The first tests pin the text parsers and the choice between date tags, and later ones go
// through whole containers and real camera photos. Both readings end in a CaptureTime and share
// parse_exif_date and subsec_millis, so the parsers need the literal values tested on their own.
const fs::path kCameraJpegs = "/usr/libexec/installed-tests/gdk-pixbuf";

// ExifTool's EXIF DateTimeOriginal (else CreateDate) as seconds, with its sub-second part.
std::optional<CaptureTime> exiftool_capture(const fs::path& file) {
  auto r = platform::run_child(
      "/usr/bin/exiftool", {"-j", "-n", "-EXIF:DateTimeOriginal", "-EXIF:SubSecTimeOriginal",
                            "-EXIF:CreateDate", "-EXIF:SubSecTimeDigitized", "--", file.string()});
  // Parsing without exceptions turns empty or broken output into a discarded value, which is not
  // an array and so ends as nullopt.
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  if (!j.is_array() || j.empty()) return std::nullopt;
  const auto& o = j[0];
  // The date and its sub-seconds must come from the same pair of tags. Presence alone decides: an
  // original date that is there but does not parse gives nullopt, not CreateDate.
  const char* date = o.contains("DateTimeOriginal") ? "DateTimeOriginal" : "CreateDate";
  const char* sub = o.contains("DateTimeOriginal") ? "SubSecTimeOriginal" : "SubSecTimeDigitized";
  if (!o.contains(date) || !o[date].is_string()) return std::nullopt;
  auto seconds = parse_exif_date(o[date].get<std::string>());
  if (!seconds) return std::nullopt;
  CaptureTime t{*seconds, std::nullopt};
  if (o.contains(sub)) {
    // ExifTool's JSON may give the digits as a bare number; dump turns 25 back into "25", which
    // reads as 250 ms.
    t.subsec_ms = subsec_millis(o[sub].is_string() ? o[sub].get<std::string>() : o[sub].dump());
  }
  return t;
}

TEST(CaptureTime, DatesAndSubSecondsFollowTheCameraClock) {
  EXPECT_EQ(parse_exif_date("1970:01:01 00:00:00"), 0);
  // The last second of a leap day, counted as if the camera's clock were UTC. The same day in 2023
  // is refused below.
  EXPECT_EQ(parse_exif_date("2024:02:29 23:59:59"), 1709251199);
  for (const char* bad :
       {"0000:00:00 00:00:00", "2023:02:29 10:00:00", "2024:13:01 00:00:00", "2024:01:01 24:00:00",
        "2024:01:01 10:00:00 ", "2024-01-01 10:00:00", "2024:01:01", ""}) {
    EXPECT_EQ(parse_exif_date(bad), std::nullopt) << bad;
  }
  struct Sub {
    const char* text;
    std::optional<std::uint32_t> ms;
  };
  // The digits are a decimal fraction, not a count of milliseconds: "07" is 0.07 s, so 70, and "5"
  // is 500. Digits past the third are cut, spaces are skipped, and text without digits has no
  // value rather than 0.
  for (const Sub& c : {Sub{"07", 70}, Sub{"5", 500}, Sub{"12", 120}, Sub{"123456", 123},
                       Sub{" 4 2", 420}, Sub{"", std::nullopt}, Sub{"   ", std::nullopt}}) {
    EXPECT_EQ(subsec_millis(c.text), c.ms) << '"' << c.text << '"';
  }
}

TEST(CaptureTime, TagOrderAndUsableFields) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<fx::ExifEntry> entries;
    DateOrder order;
    std::optional<CaptureTime> want;
  };
  // Two different moments, so a result shows which tag was read.
  const std::int64_t t1 = *parse_exif_date("2021:05:06 07:08:09");
  const std::int64_t t2 = *parse_exif_date("2022:01:02 03:04:05");
  // Sub-seconds follow the date that was chosen: when the zeroed original is passed over, its "11"
  // goes with it and the digitized "5" gives 500. A blank sub-second does not cost the date. The
  // last three entries have no second date to fall back on, so a wrong field type, a count of 300
  // (19 characters and 281 NULs) or a lone NUL leaves nothing.
  std::vector<Case> cases = {
      {"original", fx::date_entries("2021:05:06 07:08:09", "07"), DateOrder::OriginalFirst,
       CaptureTime{t1, 70}},
      {"zeros fall to digitized",
       fx::date_entries("0000:00:00 00:00:00", "11", "2022:01:02 03:04:05", "5"),
       DateOrder::OriginalFirst, CaptureTime{t2, 500}},
      {"digitized first", fx::date_entries("2021:05:06 07:08:09", "1", "2022:01:02 03:04:05", "2"),
       DateOrder::DigitizedFirst, CaptureTime{t2, 200}},
      {"blank sub-second", fx::date_entries("2021:05:06 07:08:09", "  "), DateOrder::OriginalFirst,
       CaptureTime{t1, std::nullopt}},
      {"not ASCII",
       {{0x9003, 7, 20, std::string("2021:05:06 07:08:09") + '\0'}},
       DateOrder::OriginalFirst,
       std::nullopt},
      {"over 256 bytes",
       {{0x9003, 2, 300, "2021:05:06 07:08:09" + std::string(281, '\0')}},
       DateOrder::OriginalFirst,
       std::nullopt},
      {"empty text",
       {{0x9003, 2, 1, std::string(1, '\0')}},
       DateOrder::OriginalFirst,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // An EXIF block is itself TIFF-structured, so it can stand alone as a file.
    fx::write(dir / "a.tif", fx::exif_block({.orientation = 1, .exif_entries = c.entries}));
    EXPECT_EQ(capture_time_of_file(dir / "a.tif", c.order), c.want) << c.name;
  }
}

TEST(CaptureTime, EveryContainerAgreesWithExifTool) {
  TempDir dir;
  const Bytes px(4 * 4 * 3, 120);
  const fx::ExifFields fields{.orientation = 1,
                              .exif_entries = fx::date_entries("2023:07:14 18:22:05", "07")};
  const Bytes block = fx::exif_block(fields);
  struct File {
    std::string name;
    Bytes bytes;
  };
  // The same fields go into each container, so a single expected value serves them all; big.nef
  // covers big-endian byte order.
  std::vector<File> files = {
      {"a.jpg", fx::jpeg(4, 4, px, block)},
      {"a.png", fx::png(4, 4, 3, 8, px, block)},
      {"a.webp", fx::webp_lossless(4, 4, Bytes(4 * 4 * 4, 200), block)},
      {"a.dng", fx::raw_container("dng", fields, 4096)},
      {"big.nef",
       fx::raw_container("nef", {.little_endian = false, .exif_entries = fields.exif_entries})},
      {"a.orf", fx::raw_container("orf", fields, 4096)},
      {"a.rw2", fx::raw_container("rw2", fields, 4096)},
      {"a.cr3", fx::raw_container("cr3", fields, 4096)},
      {"a.raf", fx::raw_container("raf", fields, 4096)},
  };
  // This helper writes its file itself, so the HEIC is not in files and the name list below has to
  // include it.
  fx::write_heic(dir / "a.heic", 8, 8, Bytes(8 * 8 * 3, 50), 1, block);
  for (const File& f : files)
    fx::write(dir / f.name, f.bytes);
  const CaptureTime want{*parse_exif_date("2023:07:14 18:22:05"), 70};
  for (const char* name : {"a.jpg", "a.png", "a.webp", "a.heic", "a.dng", "big.nef", "a.orf",
                           "a.rw2", "a.cr3", "a.raf"}) {
    EXPECT_EQ(capture_time_of_file(dir / name), want) << name;
    // Checking ExifTool against the same value also shows that the generated file is readable by
    // something other than our own code.
    EXPECT_EQ(exiftool_capture(dir / name), want) << name;
  }
}

TEST(CaptureTime, CameraJpegsAgreeWithExifTool) {
  std::vector<fs::path> photos;
  for (const auto& e : fs::directory_iterator(kCameraJpegs)) {
    if (e.path().extension() == ".jpg") photos.push_back(e.path());
  }
  const fs::path samples = LUMORA_EXIF_SAMPLES_DIR;
  std::error_code ec;
  // With the error code, a samples directory that cannot be opened yields the end iterator, so
  // these photos are optional.
  for (auto it = fs::recursive_directory_iterator(samples, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".jpg") photos.push_back(it->path());
  }
  // Too few photos must fail here, or the comparison below would pass with little to compare.
  ASSERT_GE(photos.size(), 5u) << "gdk-pixbuf-tests is missing (scripts/install-deps)";
  int dated = 0;
  for (const fs::path& p : photos) {
    auto ours = capture_time_of_file(p);
    EXPECT_EQ(ours, exiftool_capture(p)) << p;
    dated += ours.has_value();
  }
  // Two empty readings also count as agreement, so some photos must really carry a date.
  EXPECT_GE(dated, 3);
}

TEST(ExifScan, TellsIncompleteFromAbsent) {
  const Bytes px(4 * 4 * 3, 10);
  const Bytes jpg =
      fx::jpeg(4, 4, px, fx::exif_block({.exif_entries = fx::date_entries("2020:01:01 00:00:00")}));
  EXPECT_EQ(scan_exif_directories(jpg).status, ExifSearch::Found);
  // The cut falls after the JPEG has begun but before its EXIF data is complete. That must not
  // read as Absent, which is the answer for a whole file without EXIF.
  EXPECT_EQ(scan_exif_directories(std::span(jpg).first(40)).status, ExifSearch::Incomplete);
  EXPECT_EQ(scan_exif_directories(std::span(jpg).first(6)).status, ExifSearch::Incomplete);
  EXPECT_EQ(scan_exif_directories(fx::jpeg(4, 4, px)).status, ExifSearch::Absent);
}

} // namespace
} // namespace lumora::exif
