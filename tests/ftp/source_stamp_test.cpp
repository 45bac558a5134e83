// Whether a sent photo has changed since: metadata edits do not count, another
// picture does.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "ftp/send/source_stamp.hpp"
#include "odd_paths.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {

namespace fs = std::filesystem;
namespace fx = imaging::fixtures;
using testing::TempDir;

constexpr std::int64_t kJune1At10 = 1'748'772'000; // 2025-06-01 10:00:00 as UTC
constexpr std::int64_t kJune1At11 = kJune1At10 + 3'600;

fx::ExifEntry ascii(std::uint16_t tag, const std::string& text) {
  return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + std::string(1, '\0')};
}

struct Dates {
  std::optional<std::string> original{}, digitized{}, subsec_original{}, subsec_digitized{};
};

fx::Bytes exif_with(const Dates& d) {
  fx::ExifFields fields;
  fields.orientation = 1;
  // Entries of a directory go in ascending tag order.
  if (d.original) fields.exif_entries.push_back(ascii(36867, *d.original));
  if (d.digitized) fields.exif_entries.push_back(ascii(36868, *d.digitized));
  if (d.subsec_original) fields.exif_entries.push_back(ascii(37521, *d.subsec_original));
  if (d.subsec_digitized) fields.exif_entries.push_back(ascii(37522, *d.subsec_digitized));
  return fx::exif_block(fields);
}

// A small JPEG; padding grows it the way a rewritten caption does.
fs::path jpeg_at(const fs::path& path, const Dates& d, std::size_t padding = 0) {
  fx::Bytes bytes = fx::jpeg(2, 2, fx::Bytes(12, 128), exif_with(d));
  bytes.insert(bytes.end(), padding, 0);
  fx::write(path, bytes);
  return path;
}

// A TIFF-structured file (TIFF and most RAW formats), read straight.
fs::path tiff_at(const fs::path& path, const Dates& d) {
  fx::write(path, exif_with(d));
  return path;
}

void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SourceStamp, CaptureTimeDigitizedFirst) {
  TempDir dir;
  struct Case {
    const char* name;
    fs::path path;
    std::optional<std::int64_t> seconds;
    std::optional<std::int32_t> subsec;
  };
  const std::vector<Case> cases = {
      {"digitized before original",
       jpeg_at(dir / "both.jpg", {"2025:06:01 11:00:00", "2025:06:01 10:00:00", "7", "25"}),
       kJune1At10, 250},
      {"original when no digitized",
       jpeg_at(dir / "original.jpg", {"2025:06:01 11:00:00", {}, "123456"}), kJune1At11, 123},
      {"unparseable digitized falls back",
       jpeg_at(dir / "zero.jpg", {"2025:06:01 11:00:00", "0000:00:00 00:00:00", "5", "9"}),
       kJune1At11, 500},
      {"sub-seconds without digits",
       jpeg_at(dir / "blank-subsec.jpg", {{}, "2025:06:01 10:00:00", {}, "  "}), kJune1At10,
       std::nullopt},
      {"TIFF read straight", tiff_at(dir / "frame.tif", {{}, "2025:06:01 10:00:00", {}, "040"}),
       kJune1At10, 40},
      {"RAW read straight", tiff_at(dir / "frame.nef", {"2025:06:01 11:00:00"}), kJune1At11,
       std::nullopt},
      {"no dates", jpeg_at(dir / "none.jpg", {}), std::nullopt, std::nullopt},
      {"no such file", dir / "missing.jpg", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = capture_time_for_stamp(c.path);
    ASSERT_EQ(found.has_value(), c.seconds.has_value());
    if (!found) continue;
    EXPECT_EQ(found->seconds, *c.seconds);
    EXPECT_EQ(found->subsec_ms, c.subsec);
  }
}

TEST(SourceStamp, StampNowReadsTheFileSystemOnly) {
  TempDir dir;
  const fs::path photo = jpeg_at(dir / "a.jpg", {"2025:06:01 10:00:00"});
  set_mtime(photo, 1'717'243'200, 123'456'789);
  const auto stamp = source_stamp_now(photo);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, fs::file_size(photo));
  EXPECT_EQ(stamp->mtime_ms, 1'717'243'200'123);
  EXPECT_FALSE(stamp->taken);
  EXPECT_FALSE(stamp->subsec_ms);

  set_mtime(photo, -5, 0);
  ASSERT_TRUE(source_stamp_now(photo));
  EXPECT_FALSE(source_stamp_now(photo)->mtime_ms) << "before 1970";

  EXPECT_FALSE(source_stamp_now(dir / "gone.jpg"));
  for (const auto& odd : testing::make_odd_paths(dir.path(), ".jpg", false))
    EXPECT_FALSE(source_stamp_now(odd.path)) << odd.name;
  // A link is followed to the file it names.
  fs::create_symlink(photo, dir / "link.jpg");
  EXPECT_EQ(source_stamp_now(dir / "link.jpg")->size, stamp->size);
}

TEST(SourceStamp, UnchangedDespiteMetadataEdits) {
  TempDir dir;
  const Dates at10{{}, "2025:06:01 10:00:00", {}, "250"};
  const Dates at10_no_subsec{{}, "2025:06:01 10:00:00"};
  const Dates at11{{}, "2025:06:01 11:00:00", {}, "250"};
  struct Case {
    const char* name;
    fs::path path;
    SourceStamp stored;
    bool unchanged;
  };
  auto stamp = [](std::uint64_t size, std::optional<std::int64_t> taken = {},
                  std::optional<std::int32_t> subsec = {}) {
    return SourceStamp{size, 1'000, taken, subsec};
  };
  const std::vector<Case> cases = {
      {"caption rewritten: new size and time, same moment", jpeg_at(dir / "caption.jpg", at10, 300),
       stamp(100, kJune1At10, 250), true},
      {"another frame", jpeg_at(dir / "other.jpg", at11), stamp(100, kJune1At10, 250), false},
      {"same moment, other sub-seconds",
       jpeg_at(dir / "burst.jpg", {{}, "2025:06:01 10:00:00", {}, "500"}),
       stamp(100, kJune1At10, 250), false},
      {"sub-seconds no longer readable", jpeg_at(dir / "lost-subsec.jpg", at10_no_subsec),
       stamp(100, kJune1At10, 250), true},
      {"moment recorded, none now, size differs", jpeg_at(dir / "stripped.jpg", {}),
       stamp(1, kJune1At10), false},
      {"no moment recorded, one now, size differs", jpeg_at(dir / "late.jpg", at10), stamp(1),
       false},
      {"RAW without moment, size differs", tiff_at(dir / "raw.cr2", {}), stamp(1), false},
      {"DNG without moment, size differs", tiff_at(dir / "raw.DNG", {}), stamp(1), true},
      {"JPEG without moment, size differs", jpeg_at(dir / "plain.jpg", {}), stamp(1), true},
      {"not a photo, size differs", tiff_at(dir / "notes.txt", at10), stamp(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto now = source_stamp_now(c.path);
    ASSERT_TRUE(now);
    EXPECT_EQ(source_unchanged(c.path, c.stored, *now), c.unchanged);
  }

  // Same size and time: decided without opening the file, which is gone.
  const SourceStamp same{42, 5'000, kJune1At10, 250};
  EXPECT_TRUE(source_unchanged(dir / "gone.jpg", same, SourceStamp{42, 5'000, {}, {}}));
}

// A camera that writes two different dates: the stamp written at send time and
// the one compared later read the same one, so an edit does not look like a new frame.
TEST(SourceStamp, TwoDifferentCameraDatesStayUnchanged) {
  TempDir dir;
  const Dates two{"2025:06:01 11:00:00", "2025:06:01 10:00:00", "100", "900"};
  const fs::path photo = jpeg_at(dir / "two-dates.jpg", two);
  set_mtime(photo, 1'748'800'000, 0);
  SourceStamp sent = *source_stamp_now(photo);
  const auto moment = capture_time_for_stamp(photo);
  ASSERT_TRUE(moment);
  sent.taken = moment->seconds;
  sent.subsec_ms = moment->subsec_ms;
  EXPECT_EQ(sent.taken, kJune1At10);
  EXPECT_EQ(sent.subsec_ms, 900);

  jpeg_at(photo, two, 512); // keywords written into the file after the send
  set_mtime(photo, 1'748'900'000, 0);
  EXPECT_TRUE(source_unchanged(photo, sent, *source_stamp_now(photo)));
}

// Capture times are kept between listings while the file stays the same version:
// a rewrite of the same size with its old modification time put back is still read anew.
TEST(SourceStamp, ACaptureTimeIsReadAgainOnceTheFileIsRewritten) {
  TempDir dir;
  const fs::path photo = jpeg_at(dir / "frame.jpg", Dates{"2025:06:01 10:00:00"});
  set_mtime(photo, 1'748'800'000, 0);
  // Wait for the kernel's coarse clock to pass the file's change time, so the
  // first read is one that may be kept.
  struct stat info {};
  ASSERT_EQ(::stat(photo.c_str(), &info), 0);
  timespec now{};
  for (int i = 0; i < 2000; ++i) {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > info.st_ctim.tv_sec ||
        (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
      break;
    ::usleep(1000);
  }
  ASSERT_EQ(capture_time_for_stamp(photo)->seconds, kJune1At10);
  ASSERT_EQ(capture_time_for_stamp(photo)->seconds, kJune1At10);

  jpeg_at(photo, Dates{"2025:06:01 11:00:00"});
  set_mtime(photo, 1'748'800'000, 0);
  EXPECT_EQ(capture_time_for_stamp(photo)->seconds, kJune1At11);
}

TEST(SourceStamp, MetadataInsideByFormat) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/p/a.jpg", true},  {"/p/a.TIF", true},  {"/p/a.png", true},
      {"/p/a.dng", true},  {"/p/a.DNG", true},  {"/p/a.cr3", false},
      {"/p/a.nef", false}, {"/p/a.mov", false}, {"/p/dng", false},
  };
  for (const auto& [path, inside] : cases)
    EXPECT_EQ(keeps_metadata_inside(path), inside) << path;
}

} // namespace
} // namespace lumora::ftp
