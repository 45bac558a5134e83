// The rules of the writers that need no ExifTool: argument lines, error
// attribution, write targets, and what a killed rewrite leaves behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "exif/exiftool.hpp"
#include "exif/exiftool_write.hpp"
#include "exif/stand_in.hpp"
#include "exif/write_target.hpp"
#include "temp_home.hpp"

namespace lumora::exif {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;

// Checks how one argument becomes one line of an ExifTool argument file. A line break inside an
// argument would otherwise split it into two arguments.
TEST(ArgumentLines, PlainWhereExifToolKeepsItEscapedOrRefusedOtherwise) {
  struct Case {
    std::string arg;
    std::string line; // empty: refused
  };
  // Plain text passes unchanged. Text with a blank at its start or around the equals sign, a
  // leading hash, a line break or no content goes behind #[CSTR], with C escapes: a, newline, b,
  // backslash, c becomes a\nb\\c. The last two cases combine a line break with a dollar or at sign
  // and are refused, though the first case shows both signs passing in a plain line.
  const std::vector<Case> cases = {
      {"-XMP-dc:Title=costs $5 @ gate", "-XMP-dc:Title=costs $5 @ gate\n"},
      {"-XMP-dc:Title= lead", "#[CSTR]-XMP-dc:Title= lead\n"},
      {"-XMP-dc:Title =x", "#[CSTR]-XMP-dc:Title =x\n"},
      {" lead", "#[CSTR] lead\n"},
      {"#hash", "#[CSTR]#hash\n"},
      {"a\nb\\c", "#[CSTR]a\\nb\\\\c\n"},
      {"", "#[CSTR]\n"},
      {"/x/new\nline $1.jpg", ""},
      {"/x/new\nline @.jpg", ""},
  };
  for (const auto& c : cases) {
    if (c.line.empty()) {
      EXPECT_THROW(argument_line(c.arg), ExifToolError) << c.arg;
    } else {
      EXPECT_EQ(argument_line(c.arg), c.line) << c.arg;
    }
  }
}

// Checks how the error text of one ExifTool run is shared out among the files it was given. The
// result has one entry per section, empty where that section is taken as written.
TEST(ExifToolErrors, AttributedToTheSectionsTheyName) {
  // The third section holds a RAW file and its sidecar, so an error that names either path belongs
  // to it.
  const std::vector<std::vector<std::string>> sections = {
      {"/p/a.tif"}, {"/p/b.tif"}, {"/p/c.nef", "/p/c.xmp"}};
  using Errors = std::vector<std::optional<std::string>>;
  struct Case {
    std::string err;
    bool normal;
    int code;
    Errors expected;
  };
  const std::string none = "ExifTool exited with an error and printed nothing";
  // With a normal exit and code 1, an error goes to the section it names, so /p/b.tif fails alone.
  // If one error names no known path, as /q/z.tif does, each section gets all the errors joined
  // with a bar. Exit code 2 or an abnormal end also fails each section, even when the error names
  // one file.
  const std::vector<Case> cases = {
      {"", true, 1, {none, none, none}},
      {"Error: bad - /p/b.tif\n", true, 1, {std::nullopt, "Error: bad - /p/b.tif", std::nullopt}},
      {"Error: x - /p/c.xmp\r\nWarning: w\n",
       true,
       1,
       {std::nullopt, std::nullopt, "Error: x - /p/c.xmp"}},
      {"Error: lost - /q/z.tif\nError: bad - /p/a.tif\n",
       true,
       1,
       {"Error: lost - /q/z.tif | Error: bad - /p/a.tif",
        "Error: lost - /q/z.tif | Error: bad - /p/a.tif",
        "Error: lost - /q/z.tif | Error: bad - /p/a.tif"}},
      {"Error: bad - /p/a.tif\n",
       true,
       2,
       {"Error: bad - /p/a.tif", "Error: bad - /p/a.tif", "Error: bad - /p/a.tif"}},
      {"Warning: only\n", false, -1, {"Warning: only", "Warning: only", "Warning: only"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attribute_exiftool_errors(c.err, sections, c.normal, c.code), c.expected) << c.err;
}

TEST(ExifToolErrors, SummaryAndTheRdfAboutTest) {
  // The second argument is the total count: three failures are shown, trimmed of blanks, and 5 - 3
  // = 2 are counted as more.
  EXPECT_EQ(summarize_failures({"a", " b ", "c", "d", "e"}, 5), "a | b | c (+2 more)");
  // A summary is cut after 400 characters and marked with an ellipsis, so 500 become 400 plus the
  // mark.
  const std::string long_text = summarize_failures({std::string(500, 'x')}, 1);
  EXPECT_EQ(long_text, std::string(400, 'x') + "…");
  const std::string rdf = "Error: Different 'rdf:about' attributes not handled - /p/a.jpg";
  struct Case {
    std::string text;
    bool expected;
  };
  // The answer is true when each part of the text is this one error. A second kind of error, a
  // shortened list whose hidden entries are unknown, or the same words as a warning all make it
  // false.
  const std::vector<Case> cases = {
      {rdf, true},
      {rdf + " | " + rdf, true},
      {rdf + "\nError: Not a valid JPG - /p/a.jpg", false},
      {rdf + " (+2 more)", false},
      {"Warning: Different 'rdf:about' attributes not handled", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_rdf_about_mismatch(c.text), c.expected) << c.text;
}

TEST(WriteTargets, SidecarNamesAndTargets) {
  struct Case {
    std::string photo;
    std::optional<std::string> sidecar;
  };
  // Just the last extension is replaced, so archive.tar.gz gives archive.tar.xmp. A leading dot
  // does not start an extension, so .hidden gains .xmp at its end. A path without a file name, or
  // one that is not UTF-8, has no sidecar.
  const std::vector<Case> cases = {
      {"/a/IMG_1.NEF", "/a/IMG_1.xmp"},
      {"/a/.hidden", "/a/.hidden.xmp"},
      {"/a/archive.tar.gz", "/a/archive.tar.xmp"},
      {"/a/..", std::nullopt},
      {"/a/README", "/a/README.xmp"},
      {"/a/bad\xff.NEF", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = xmp_sidecar_path(c.photo);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.sidecar) << c.photo;
  }
  TempDir dir;
  const fs::path raw = dir / "IMG_1.CR3";
  lumora::testing::write_file(raw, "raw");
  // Without a sidecar the target is the RAW path itself. The next steps add sidecars one at a time
  // to show which one wins.
  EXPECT_EQ(write_target_path(raw), raw);
  lumora::testing::write_file(dir / "IMG_1.CR3.xmp", "<x:xmpmeta/>");
  EXPECT_EQ(write_target_path(raw), dir / "IMG_1.CR3.xmp");
  lumora::testing::write_file(dir / "IMG_1.xmp", "<x:xmpmeta/>");
  // Both sidecars exist now, and the one named after the stem is preferred to the one that keeps
  // the RAW extension.
  EXPECT_EQ(write_target_path(raw), dir / "IMG_1.xmp");
  // A JPEG is its own target even with IMG_1.xmp beside it. The JPEG was never created, so the
  // answer does not depend on the file being there.
  EXPECT_EQ(write_target_path(dir / "IMG_1.jpg"), dir / "IMG_1.jpg");
  // Two RAW files of one stem share the sidecar, so they share one write lock.
  EXPECT_EQ(write_lock_key(dir / "IMG_1.CR3"), write_lock_key(dir / "IMG_1.NEF"));
}

// A rewriter killed at random moments leaves the old photo or the whole new one.
TEST(Rewrite, AKillAtAnyPointLeavesOneWholeFile) {
  TempDir dir;
  const fs::path photo = dir / "photo.jpg";
  // The two contents differ in both letter and length, so a cut or mixed file equals neither.
  const std::string a(300'000, 'a'), b(200'000, 'b');
  lumora::testing::write_file(photo, a);
  // The fixed seed repeats the same waits on each run, though the exact point of the kill still
  // depends on scheduling.
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The loop has no end, so the child stops by being killed. Its first write is b, since i
      // starts at 0 and the photo holds a in the first round.
      for (int i = 0;; ++i)
        write_temp_then_rename(photo, text_bytes(i % 2 ? a : b));
    }
    usleep(std::uniform_int_distribution<int>(100, 5000)(random));
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting for the child before reading makes sure that no write is still under way.
    waitpid(pid, &status, 0);
    const std::string now = lumora::testing::read_file(photo);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

// With false as the last argument, the rename must not replace an existing file. It fails with
// EEXIST, the first content stays, and the second temporary file is removed.
TEST(Rewrite, ANewFileIsNeverPutOverOneThatAppeared) {
  TempDir dir;
  const fs::path sidecar = dir / "IMG.xmp";
  write_temp_then_rename(sidecar, text_bytes("first"), false);
  EXPECT_EQ(lumora::testing::read_file(sidecar), "first");
  try {
    write_temp_then_rename(sidecar, text_bytes("second"), false);
    FAIL();
  } catch (const FileWriteError& e) {
    EXPECT_EQ(e.error_number(), EEXIST);
  }
  EXPECT_EQ(lumora::testing::read_file(sidecar), "first");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
    ++files;
  EXPECT_EQ(files, 1u); // no temporary file left behind
}

// A temporary name built as a dot, the full name and .vyn-tmp would need 1 + 250 + 8 = 259 bytes
// before any pid or counter, over the usual limit of 255. The name therefore has to be shortened
// for the temporary file.
TEST(Rewrite, ANameOf250BytesIsRewrittenThroughAShorterTemporaryName) {
  TempDir dir;
  const std::string stem(246, 'n');
  const fs::path photo = dir / (stem + ".jpg");
  lumora::testing::write_file(photo, "old");
  write_temp_then_rename(photo, text_bytes("new"));
  EXPECT_EQ(lumora::testing::read_file(photo), "new");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
    ++files;
  EXPECT_EQ(files, 1u);
}

// Checks the parser that tells which process made a temporary file, the basis for sweeping those
// of dead writers. A wrong pid could remove a live writer's file, so a name that does not match
// exactly gives no pid.
TEST(WriterTemps, ThePidOfEachWritersTemporaryName) {
  struct Case {
    std::string name;
    std::optional<pid_t> pid;
  };
  // Two forms count. One is .vyn-et, pid and counter, with an optional extension and ExifTool's
  // own suffix. The other is a hidden photo name, pid, counter and .vyn-tmp, where the pid is
  // found from the end: .a.b.c.jpg.17.0.vyn-tmp gives 17.
  const Case cases[] = {
      {".vyn-et.4242.7.tif", 4242},
      {".vyn-et.4242.7.tif_exiftool_tmp", 4242},
      {".vyn-et.4242.7", 4242},
      {".vyn-et.4242.7_exiftool_tmp", 4242},
      {".IMG_0001.JPG.4242.3.vyn-tmp", 4242},
      {".a.b.c.jpg.17.0.vyn-tmp", 17},
      {".vyn-et.4242.tif", std::nullopt},          // no counter
      {".vyn-et.x.7.tif", std::nullopt},           // no pid
      {".vyn-et.0.7.tif", std::nullopt},           // no process has pid 0
      {".vyn-et.4242.7tif", std::nullopt},         // what follows the counter is no extension
      {"IMG_0001.JPG_exiftool_tmp", std::nullopt}, // ExifTool's own name tells no pid
      {".IMG_0001.JPG.4242.3.part", std::nullopt}, // the ingest's, swept by the ingest
      {".4242.3.vyn-tmp", std::nullopt},           // no name before the pid
      {"IMG.4242.3.vyn-tmp", std::nullopt},        // not hidden
      {".IMG.JPG.-5.3.vyn-tmp", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writer_temp_pid(c.name), c.pid) << c.name;
}

} // namespace
} // namespace lumora::exif
