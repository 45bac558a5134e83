/*
 * Checks how capture date, rating, colour label and tagged flag are read: first from XMP text
 * alone, then from whole files, then through the in-memory cache. The file tests write their
 * fixtures into a TempDir and pass in the kind and extension that steer the reader. Cached facts
 * outlive a single call and are shared by the whole process, so the cache tests clear them before
 * their first read.
 */
#include "processing/file_facts.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "exif/capture_time.hpp"
#include "support.hpp"
#include "temp_home.hpp"

namespace lumora::scan_test {
namespace {

using browse::FileFacts;
using browse::ScanKind;
using exif::RatingLabel;
using lumora::testing::TempDir;

// The optional is dereferenced unchecked, so the literal must be a date the parser accepts, such
// as 2024:03:01 10:20:30.
std::int64_t at(const char* date) { return *exif::parse_exif_date(date); }

TEST(XmpRatingLabel, RatingsLabelsAndTaggedFromEitherForm) {
  struct Case {
    std::string packet;
    // Filled in the order rating, colour label, tagged. A missing rating is 0, while a missing
    // label is nullopt, because 0 is not used for it here.
    RatingLabel want;
  };
  // Ratings are rounded and clamped to 0 through 5: 2.5 gives 3, 9 gives 5, -1 gives 0, and text
  // gives 0. A usable ColorClass sets the label directly. With 0 or 12 it does not, and the Label
  // text decides instead: Red gives 2, trash gives 8. An unknown text such as Select leaves the
  // label empty.
  const std::vector<Case> cases = {
      {xmp_packet("xmp:Rating=\"-1\""), {0, std::nullopt, false}},
      {xmp_packet("xmp:Rating='2.5'"), {3, std::nullopt, false}},
      {xmp_packet("", "<xmp:Rating>4</xmp:Rating>"), {4, std::nullopt, false}},
      {xmp_packet("", "<xmp:Rating rdf:parseType=\"Literal\">2</xmp:Rating>"),
       {2, std::nullopt, false}},
      {xmp_packet("xap:Rating=\"9\""), {5, std::nullopt, false}},
      {xmp_packet("xmp:Rating=\"many\""), {0, std::nullopt, false}},
      {xmp_packet("photomechanic:ColorClass=\"5\""), {0, 5, false}},
      {xmp_packet("photomechanic:ColorClass=\"0\" xmp:Label=\"Red\""), {0, 2, false}},
      {xmp_packet("photomechanic:ColorClass=\"12\" xmp:Label=\"trash\""), {0, 8, false}},
      {xmp_packet("xmp:Label=\"Select\""), {0, std::nullopt, false}},
      {xmp_packet("", "<xap:Label>Blue</xap:Label>"), {0, 7, false}},
      {xmp_packet("photomechanic:Tagged=\"True\" xmp:Rating=\"1\""), {1, std::nullopt, true}},
      {xmp_packet("photomechanic:Tagged=\"no\""), {0, std::nullopt, false}},
      {xmp_packet("xmp:Rating=\"3"), {0, std::nullopt, false}}, // unterminated
      {"", {0, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exif::parse_xmp_rating_label(c.packet), c.want) << c.packet;
  }
}

TEST(FileFacts, CameraJpegGetsDateAndEmbeddedXmp) {
  // The sub-second text is a decimal fraction, not a count of milliseconds: "45" means 0.45 s and
  // so 450 ms.
  TempDir dir;
  fx::write(dir / "a.jpg", camera_jpeg("2024:03:01 10:20:30", "45",
                                       xmp_packet("xmp:Rating=\"4\" xmp:Label=\"Green\"")));
  FileFacts f = browse::read_file_facts(dir / "a.jpg", ScanKind::Direct, "jpg");
  EXPECT_EQ(f, (FileFacts{at("2024:03:01 10:20:30"), 450, 4, 1, false}));
  // Without XMP the JPEG is known untagged; a PNG is not looked at for XMP.
  fx::write(dir / "b.jpg", camera_jpeg("2024:03:01 10:20:30"));
  // The flag has three states: false means the file was checked and is not tagged, nullopt means
  // that nothing was looked up.
  EXPECT_EQ(browse::read_file_facts(dir / "b.jpg", ScanKind::Direct, "jpg").tagged, false);
  fx::write(dir / "c.png", fx::png(2, 2, 3, 8, Bytes(12, 1)));
  EXPECT_EQ(browse::read_file_facts(dir / "c.png", ScanKind::Direct, "png").tagged, std::nullopt);
}

TEST(FileFacts, MetadataPastTheFirstReadsIsStillFound) {
  TempDir dir;
  // Filler before the EXIF pushes it past 64 KiB, past 192 KiB, or keeps it inside.
  for (std::size_t filler :
       {std::size_t(0), std::size_t(70'000), std::size_t(150'000), std::size_t(260'000)}) {
    // The filler size goes into the name, so the four variants are separate files.
    const fs::path p = dir / ("f" + std::to_string(filler) + ".jpg");
    fx::write(p, camera_jpeg("2019:12:31 23:59:58", "5", xmp_packet("xmp:Rating=\"2\""), filler));
    FileFacts f = browse::read_file_facts(p, ScanKind::Direct, "jpeg");
    EXPECT_EQ(f.capture_at, at("2019:12:31 23:59:58")) << filler;
    EXPECT_EQ(f.capture_subsec_ms, 500u) << filler;
    EXPECT_EQ(f.rating, 2u) << filler;
  }
  // A file cut inside its EXIF segment has no date, and no read past its end.
  Bytes cut = camera_jpeg("2019:12:31 23:59:58", "", "", 70'000);
  // With 70,000 bytes of filler in front, this length leaves at most 30 bytes for everything else,
  // so the EXIF segment claims more data than the file holds.
  cut.resize(70'030);
  fx::write(dir / "cut.jpg", cut);
  EXPECT_EQ(browse::read_file_facts(dir / "cut.jpg", ScanKind::Direct, "jpg").capture_at,
            std::nullopt);
}

// Walks through the sidecar choice by changing the files between reads: A.xmp is preferred,
// A.CR3.xmp is the fallback, and with neither usable the answer is unrated.
TEST(FileFacts, RawReadsItsSidecarInOrder) {
  TempDir dir;
  fx::write(
      dir / "A.CR3",
      fx::raw_container("cr3", {.exif_entries = fx::date_entries("2022:06:01 08:00:00", "250")}));
  auto write_text = [&](const char* name, const std::string& text) {
    fx::write(dir / name, Bytes(text.begin(), text.end()));
  };
  write_text("A.xmp", xmp_packet("xmp:Rating=\"3\""));
  write_text("A.CR3.xmp", xmp_packet("xmp:Rating=\"5\" photomechanic:Tagged=\"true\""));
  FileFacts f = browse::read_file_facts(dir / "A.CR3", ScanKind::Raw, "cr3");
  // The first sidecar wins as a whole. The rating is 3 and tagged is false, although A.CR3.xmp
  // says 5 and true, so the two are not merged.
  EXPECT_EQ(f, (FileFacts{at("2022:06:01 08:00:00"), 250, 3, std::nullopt, false}));
  // An empty A.xmp does not count as an answer, so the read moves on to A.CR3.xmp.
  write_text("A.xmp", "");
  f = browse::read_file_facts(dir / "A.CR3", ScanKind::Raw, "cr3");
  EXPECT_EQ(f.rating, 5u);
  EXPECT_EQ(f.tagged, true);
  fs::remove(dir / "A.CR3.xmp");
  EXPECT_EQ(browse::read_xmp_rating_label(dir / "A.CR3", ScanKind::Raw, "cr3"),
            (RatingLabel{0, std::nullopt, false}));
  // A FIFO where the sidecar should be is passed over, never waited on.
  fs::remove(dir / "A.xmp");
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // the test here. The old A.xmp has to be removed first because mkfifo fails on an existing path.
  ASSERT_EQ(::mkfifo((dir / "A.xmp").c_str(), 0644), 0);
  write_text("A.CR3.xmp", xmp_packet("xmp:Rating=\"1\""));
  EXPECT_EQ(browse::read_xmp_rating_label(dir / "A.CR3", ScanKind::Raw, "cr3").rating, 1u);
  // So is a FIFO named like a photo.
  for (const char* name : {"pipe.jpg", "pipe.nef", "pipe.png"}) {
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
    const auto kind = std::string(name) == "pipe.nef" ? ScanKind::Raw : ScanKind::Direct;
    // The + 1 skips the dot, giving "jpg" from ".jpg". The pointer belongs to a temporary path
    // that lives until the end of this full expression, so it may be used in the call but not
    // stored.
    EXPECT_EQ(browse::read_file_facts(dir / name, kind, fs::path(name).extension().c_str() + 1)
                  .capture_at,
              std::nullopt);
  }
}

TEST(FactsCache, HitsNeedTheSameSizeAndTimeAndRawSidecarsAreReadAgain) {
  TempDir dir;
  browse::clear_facts_cache();
  const fs::path jpg = dir / "a.jpg", raw = dir / "a.nef";
  fx::write(jpg, camera_jpeg("2020:01:01 00:00:00", "", xmp_packet("xmp:Rating=\"1\"")));
  fx::write(raw,
            fx::raw_container("nef", {.exif_entries = fx::date_entries("2020:01:01 00:00:00")}));
  auto write_sidecar = [&](const char* rating) {
    std::string text = xmp_packet(std::string("xmp:Rating=\"") + rating + "\"");
    fx::write(dir / "a.xmp", Bytes(text.begin(), text.end()));
  };
  write_sidecar("2");
  // The 100 and 7 are a made-up size and time, not those of the file. The cache compares what the
  // caller passes, so the test can fake an unchanged file.
  EXPECT_EQ(browse::read_rating_cached(jpg, ScanKind::Direct, "jpg", 100, 7).rating, 1u);
  EXPECT_EQ(browse::read_rating_cached(raw, ScanKind::Raw, "nef", 100, 7).rating, 2u);
  // Same size and time: the JPEG's change is not seen, the RAW's sidecar is.
  fx::write(jpg, camera_jpeg("2020:01:01 00:00:00", "", xmp_packet("xmp:Rating=\"5\"")));
  write_sidecar("4");
  EXPECT_EQ(browse::read_rating_cached(jpg, ScanKind::Direct, "jpg", 100, 7).rating, 1u);
  EXPECT_EQ(browse::read_rating_cached(raw, ScanKind::Raw, "nef", 100, 7).rating, 4u);
  // Moving the time from 7 to 8 is enough to miss the old entry, and the new rating 5 is read.
  EXPECT_EQ(browse::read_rating_cached(jpg, ScanKind::Direct, "jpg", 100, 8).rating, 5u);
  EXPECT_EQ(browse::read_rating_cached(jpg, ScanKind::Direct, "jpg", 100, std::nullopt).rating, 5u);
  // View, video and audio files are neither read nor cached.
  const std::size_t before = browse::facts_cache_entries();
  // x.mp4 was never created. The default facts and the unchanged entry count together show that
  // the kind alone ends the lookup.
  EXPECT_EQ(browse::read_rating_cached(dir / "x.mp4", ScanKind::Video, "mp4", 1, 1), FileFacts{});
  EXPECT_EQ(browse::facts_cache_entries(), before);
}

TEST(FactsCache, EmptiesItselfAtItsLimit) {
  browse::clear_facts_cache();
  // The files do not exist, yet each distinct path takes an entry, so the cache can be filled
  // without writing any photos.
  for (std::size_t i = 0; i < browse::kFactsCacheLimit; ++i) {
    browse::read_rating_cached("/nonexistent/f" + std::to_string(i) + ".png", ScanKind::Direct,
                               "png", 1, 1);
  }
  EXPECT_EQ(browse::facts_cache_entries(), browse::kFactsCacheLimit);
  // Being exactly at the limit is allowed. The next new path drops the old entries together and is
  // then stored itself, which leaves 1.
  browse::read_rating_cached("/nonexistent/last.png", ScanKind::Direct, "png", 1, 1);
  EXPECT_EQ(browse::facts_cache_entries(), 1u);
}

} // namespace
} // namespace lumora::scan_test
