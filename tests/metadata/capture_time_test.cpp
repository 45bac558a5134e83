// Capture-time shifts, sets and restores on real JPEGs and DNGs through ExifTool.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metadata_support.hpp"

namespace lumora::metadata::testing {
namespace {

namespace fs = std::filesystem;

// Each case drives the real command through adjust() and then reads the files back with ExifTool,
// so the reply and what landed on disk are checked separately. Replies are compared as whole JSON
// arrays: an extra, missing or reordered entry fails the test.
class CaptureTime : public MetadataCommandTest {
protected:
  json adjust(const std::vector<std::string>& paths, const std::string& mode,
              const std::string& direction, const std::string& value) {
    return ok("metadata_adjust_datetime",
              {{"filePaths", paths}, {"mode", mode}, {"direction", direction}, {"value", value}});
  }
  // The entry for a path whose time was really written. The null error matters: a restore with
  // nothing to do also answers ok true, but with a text there, so comparing against this value
  // tells a write from a skip.
  static json written(const std::string& path) {
    return {{"file_path", path}, {"ok", true}, {"error", nullptr}};
  }
};

TEST_F(CaptureTime, ShiftAndSetMoveTheCaptureTimeAndKeepTheCameraRecord) {
  struct Case {
    const char* start;
    const char* mode;
    const char* direction;
    const char* value;
    const char* expected;
  };
  // The rows cross calendar borders. In the third, one day back from 2024:03:01 00:10:00 is the
  // leap day, 02:29 00:10:00, and twenty minutes more give 02:28 23:50:00. The last row passes a
  // direction that is neither add nor subtract and expects the time to move forward: 23:59:30 plus
  // 45 seconds is 00:00:15 of the next year.
  const std::vector<Case> cases = {
      {"2024:05:06 07:08:09", "set", "add", "2024:01:31 23:30:00", "2024:01:31 23:30:00"},
      {"2024:01:31 23:30:00", "shift", "add", "0 01:00:00", "2024:02:01 00:30:00"},
      {"2024:03:01 00:10:00", "shift", "subtract", "1 00:20:00", "2024:02:28 23:50:00"},
      {"2023:12:31 23:59:30", "shift", "backwards", "0 00:00:45", "2024:01:01 00:00:15"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.direction + " " + c.value);
    // A fresh name per row keeps one row's tags from reaching the next, as all rows share the
    // test's folder.
    const std::string p = jpeg(fmt::format("t{}.jpg", n++));
    // Create Date gets a day that no row uses, so the check at the end of the loop would notice a
    // change to it.
    set_tags(p, {std::string("-ExifIFD:DateTimeOriginal=") + c.start,
                 "-ExifIFD:CreateDate=2020:01:01 00:00:00"});
    EXPECT_EQ(adjust({p}, c.mode, c.direction, c.value), json::array({written(p)}));
    EXPECT_EQ(read_one(p, "ExifIFD:DateTimeOriginal"), c.expected);
    // A set writes Modify Date along with the capture time, while a shift leaves it absent.
    EXPECT_EQ(read_one(p, "IFD0:ModifyDate"),
              std::string(c.mode) == "set" ? c.expected : "<absent>");
    EXPECT_EQ(read_one(p, "ExifIFD:CreateDate"), "2020:01:01 00:00:00");
  }
}

TEST_F(CaptureTime, ARawWithoutSidecarGetsTheNewTimeInASidecarAndRestoreBringsTheCameraTimeBack) {
  for (const char* mode : {"shift", "set"}) {
    SCOPED_TRACE(mode);
    // The mode is part of the name, so the second round does not start with the sidecar of the
    // first.
    const std::string raw = dng(std::string("R_") + mode + ".dng", "2024:05:06 07:08:09");
    const std::string sidecar = (dir / (std::string("R_") + mode + ".xmp")).string();
    const std::string before = file_bytes(raw);
    const bool shift = std::string(mode) == "shift";
    EXPECT_EQ(adjust({raw}, mode, "add", shift ? "0 01:30:00" : "2025:07:08 09:10:11"),
              json::array({written(raw)}));
    ASSERT_TRUE(fs::is_regular_file(sidecar));
    EXPECT_EQ(read_one(sidecar, "XMP-exif:DateTimeOriginal"),
              shift ? "2024:05:06 08:38:09" : "2025:07:08 09:10:11");
    EXPECT_EQ(file_bytes(raw), before);

    // Restore can take the camera time from the RAW itself, because the earlier adjustment left
    // its bytes alone. The value is empty as this mode needs none.
    EXPECT_EQ(adjust({raw}, "restore", "add", ""), json::array({written(raw)}));
    EXPECT_EQ(read_one(sidecar, "XMP-exif:DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(file_bytes(raw), before);
    EXPECT_EQ(
        adjust({raw}, "restore", "add", ""),
        json::array(
            {{{"file_path", raw}, {"ok", true}, {"error", "already matches the camera's time"}}}));
  }
}

TEST_F(CaptureTime, ASidecarWithoutATimeIsSeededBeforeItIsShifted) {
  const std::string raw = dng("S.dng", "2024:02:03 04:05:06");
  const std::string sidecar = (dir / "S.xmp").string();
  lumora::testing::write_file(sidecar, "");
  set_tags(sidecar, {"-XMP-dc:Title=Kept"});
  // Guards the premise: with a time already in the sidecar, the shift would have no need of the
  // RAW's. The 04:05:16 expected below is the RAW's 04:05:06 plus ten seconds.
  ASSERT_EQ(read_one(sidecar, "XMP-exif:DateTimeOriginal"), "<absent>");
  EXPECT_EQ(adjust({raw}, "shift", "add", "0 00:00:10"), json::array({written(raw)}));
  EXPECT_EQ(read_one(sidecar, "XMP-exif:DateTimeOriginal"), "2024:02:03 04:05:16");
  EXPECT_EQ(read_one(sidecar, "XMP-dc:Title"), "Kept");
}

TEST_F(CaptureTime, APairPassedAsTwoFilesChangesTheJpegAndTheRawsSidecar) {
  const std::string j = jpeg("P.jpg");
  const std::string raw = dng("P.dng");
  const std::string before = file_bytes(raw);
  // The reply names the JPEG and the RAW, not the sidecar that was written for the RAW.
  EXPECT_EQ(adjust({j, raw}, "shift", "add", "0 02:00:00"),
            json::array({written(j), written(raw)}));
  EXPECT_EQ(read_one(j, "ExifIFD:DateTimeOriginal"), "2024:05:06 09:08:09");
  EXPECT_EQ(read_one((dir / "P.xmp").string(), "XMP-exif:DateTimeOriginal"), "2024:05:06 09:08:09");
  EXPECT_EQ(file_bytes(raw), before);
}

TEST_F(CaptureTime, RestoreOutcomesAndRefusals) {
  const std::string no_create = jpeg("n.jpg");
  const std::string same = jpeg("s.jpg");
  // Equal to the capture time jpeg() gives, so restore finds nothing to change.
  set_tags(same, {"-ExifIFD:CreateDate=2024:05:06 07:08:09"});
  const std::string shifted = jpeg("h.jpg");
  set_tags(shifted, {"-ExifIFD:CreateDate=2024:05:06 07:08:09"});
  // The reply is not checked here. The null error expected for this file below covers it, since
  // without the shift restore would answer that the time already matches.
  adjust({shifted}, "shift", "add", "0 05:00:00");
  const std::string raw_alone = dng("alone.dng");
  const std::string mov = (dir / "clip.mov").string();
  lumora::testing::write_file(mov, "x");

  // One call mixes failures, skips and a real write: a refused file must not stop the ones after
  // it, and entries keep the request's order.
  json r = adjust({no_create, same, shifted, raw_alone, mov}, "restore", "add", "");
  EXPECT_EQ(
      r,
      json::array({
          {{"file_path", no_create},
           {"ok", false},
           {"error", "This file has no camera Create Date to restore from."}},
          {{"file_path", same}, {"ok", true}, {"error", "already matches the camera's time"}},
          written(shifted),
          {{"file_path", raw_alone}, {"ok", true}, {"error", "already matches the camera's time"}},
          {{"file_path", mov}, {"ok", false}, {"error", "unsupported extension: " + mov}},
      }));
  EXPECT_EQ(read_one(shifted, "ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
  EXPECT_EQ(read_one(shifted, "IFD0:ModifyDate"), "<absent>");
  // A RAW that already shows its camera time gets no sidecar from a restore.
  EXPECT_FALSE(fs::exists(dir / "alone.xmp"));

  // An unknown mode fails the whole command with one message instead of giving an entry per file.
  EXPECT_EQ(err("metadata_adjust_datetime",
                {{"filePaths", {same}}, {"mode", "rotate"}, {"direction", ""}, {"value", ""}}),
            "invalid mode: rotate");
  // An empty selection is a success with an empty reply.
  EXPECT_EQ(adjust({}, "shift", "add", "0 00:00:01"), json::array());
}

} // namespace
} // namespace lumora::metadata::testing
