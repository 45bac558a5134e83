// The persistent ExifTool answers as one process per command would.
#include <signal.h>

#include <gtest/gtest.h>

#include "exif/exiftool.hpp"
#include "platform/child_process.hpp"
#include "preview_fixtures.hpp"
#include "temp_home.hpp"

namespace lumora::exif {
namespace {

namespace pf = imaging::preview_fixtures;
namespace fixtures = imaging::fixtures;
using lumora::testing::TempDir;

TEST(ExifToolRunner, SameAnswersAsAProcessPerCommand) {
  TempDir dir;
  // Spaces, a dollar sign, an at sign, quotes and a dash in one name: each could be misread if the
  // name were not passed on literally.
  const auto photo = dir / "odd $name@ 'x' -y.jpg";
  fixtures::write(photo, fixtures::jpeg(8, 6, pf::solid_rgb(8, 6, 1, 2, 3),
                                        fixtures::exif_block({.orientation = 6})));
  // Covers a plain value, a tag the file does not have, a file that does not exist and a binary
  // request, so that output, error text and exit status are all compared.
  const std::vector<std::vector<std::string>> commands = {
      {"-n", "-s3", "-Orientation", file_argument(photo)},
      {"-b", "-JpgFromRaw", file_argument(photo)},
      {"-s3", "-ImageSize", file_argument(dir / "missing.jpg")},
      {"-b", "-ThumbnailImage", file_argument(photo)},
  };
  ExifTool tool("exiftool");
  for (const auto& args : commands) {
    const ExifToolOutput kept = tool.run(args);
    const platform::ChildResult once = platform::run_child("exiftool", args);
    EXPECT_EQ(kept.status, once.exit_status) << args[1];
    EXPECT_EQ(kept.out, once.out) << args[1];
    EXPECT_EQ(kept.err, once.err) << args[1];
  }
  // Fixes one real value, as two runs that failed alike would also compare equal.
  EXPECT_EQ(tool.run(commands[0]).out, "6\n");
}

TEST(ExifToolRunner, StartsAgainAfterItDied) {
  TempDir dir;
  fixtures::write(dir / "a.jpg", fixtures::jpeg(8, 6, pf::solid_rgb(8, 6, 1, 2, 3),
                                                fixtures::exif_block({.orientation = 3})));
  ExifTool tool("exiftool");
  EXPECT_EQ(tool.run({"-n", "-s3", "-Orientation", file_argument(dir / "a.jpg")}).out, "3\n");
  const int first = tool.pid();
  ASSERT_GT(first, 0);
  // The process is killed behind the runner's back; the next run must notice and start another,
  // without an error for the caller.
  kill(first, SIGKILL);
  EXPECT_EQ(tool.run({"-n", "-s3", "-Orientation", file_argument(dir / "a.jpg")}).out, "3\n");
  EXPECT_NE(tool.pid(), first);
}

TEST(ExifToolRunner, ArgumentsThatNeedEscapingAndThoseThatCannotBePassed) {
  TempDir dir;
  // Arguments reach the kept process as lines of text, so a bare line break would cut this name in
  // two.
  const auto photo = dir / "new\nline.jpg";
  fixtures::write(photo, fixtures::jpeg(8, 6, pf::solid_rgb(8, 6, 1, 2, 3),
                                        fixtures::exif_block({.orientation = 8})));
  ExifTool tool("exiftool");
  EXPECT_EQ(tool.run({"-n", "-s3", "-Orientation", file_argument(photo)}).out, "8\n");
  // A line break together with a dollar sign is refused with an exception instead of being passed
  // on changed.
  EXPECT_THROW(tool.run({"-s3", "-FileName", file_argument(dir / "a\n$b.jpg")}), ExifToolError);
  // A relative name that starts with a dash becomes an absolute path, so it cannot be read as an
  // option.
  EXPECT_EQ(file_argument("-rf.jpg").front(), '/');
  // "--" would make ExifTool read the end of the command as file names: refused
  // at once, and the runner still answers afterwards.
  EXPECT_THROW(tool.run({"-s3", "-FileName", "--", file_argument(photo)}), ExifToolError);
  EXPECT_EQ(tool.run({"-n", "-s3", "-Orientation", file_argument(photo)}).out, "8\n");
}

TEST(ExifToolRunner, MissingProgramAndTimeOut) {
  // Constructing the runner starts nothing: the failure shows only at the first run, inside the
  // try block.
  ExifTool missing("/nonexistent/exiftool");
  try {
    missing.run({"-ver"});
    FAIL();
  } catch (const ExifToolError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("exiftool spawn: ")) << e.what();
  }
  // A program that never answers is killed at the time limit.
  TempDir dir;
  // exec replaces the shell with sleep, so the process that gets killed is the one that sleeps,
  // and no child is left behind.
  lumora::testing::write_file(dir / "mute", "#!/bin/sh\nexec sleep 30\n");
  std::filesystem::permissions(dir / "mute", std::filesystem::perms::owner_all);
  ExifTool silent(dir / "mute", std::chrono::milliseconds(300));
  EXPECT_THROW(silent.run({"-ver"}), ExifToolError);
  // After a time-out no process is held; the pid reads -1.
  EXPECT_EQ(silent.pid(), -1);
}

} // namespace
} // namespace lumora::exif
