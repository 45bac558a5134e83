// Writes the system refuses: a read-only folder (a bind mount, since the tests
// run as root and root ignores permission bits), corrupt photos among good
// ones, file names ExifTool cannot be given, and the version probe's command.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/processing/review.hpp"
#include "exif/metadata_write.hpp"
#include "exif/native_write.hpp"
#include "fixtures.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "write_support.hpp"

namespace lumora::exif {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempHome;
using testing::field;
using testing::read_tags;

// Runs body in a child whose mount namespace sees dir read-only; the child's
// exit status is body's answer (0 = as expected). Skips where namespaces are
// not allowed.
int in_read_only_folder(const fs::path& dir, const std::function<int()>& body) {
  // The mounts are made in a forked child because changing the mount namespace here would change
  // what the rest of the test process sees.
  const pid_t pid = fork();
  if (pid == 0) {
    // 77 is the answer for "could not set up", so body must not return 77 for a result of its own.
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    // Private propagation must be set before the mounts below; with shared propagation they could
    // spread back to the parent's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    // Binding the folder onto itself makes it a mount point of its own, so it can become read-only
    // without touching the file system around it.
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
    // Linux ignores MS_RDONLY on the call that creates a bind mount, so a second call has to
    // remount it read-only.
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      _exit(77);
    // _exit ends the child here. Returning would let it run on through the test with its own copy
    // of TempHome.
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal answers 255, which the test reports as a failure and not as a skip.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Sends three photos through three kinds of write: a JPEG rewritten whole, a TIFF that needs a
// temporary file beside it, and a RAW file that needs a new sidecar. Each must fail with its own
// message, and the folder must end as it began.
TEST(Refusals, AReadOnlyFolderFailsTheWriteAndLeavesThePhotoWhole) {
  TempHome home;
  const fs::path photos = home / "card";
  fs::create_directories(photos);
  const fs::path jpg = photos / "a.jpg", tif = photos / "b.tif", nef = photos / "c.NEF";
  testing::write_camera_jpeg(jpg);
  testing::write_small_tiff(tif);
  lumora::testing::write_file(nef, "raw");
  const auto jpg_before = imaging::fixtures::read(jpg);
  const auto tif_before = imaging::fixtures::read(tif);
  // gtest failures recorded in the child would not reach the parent, so the body reports through
  // numbers: 1 for a wrong outcome count, and 2, 3 and 4 for the JPEG, TIFF and RAW file.
  const int status = in_read_only_folder(photos, [&] {
    // A long caption does not fit the JPEG's segments: a whole rewrite.
    auto out = write_metadata_batch(
        testing::exiftool(), {{jpg.string(), {field("XMP-dc:Description", std::string(5000, 'x'))}},
                              {tif.string(), {field("XMP-dc:Title", "t")}},
                              {nef.string(), {field("XMP-dc:Title", "t")}}});
    if (out.size() != 3) return 1;
    // The test of ok comes first, so error is dereferenced just for an outcome that failed.
    if (out[0].ok || !out[0].error->starts_with("rewrite: Read-only file system")) return 2;
    if (out[1].ok || *out[1].error != "cannot make a temporary file beside " + tif.string() +
                                          ": Read-only file system")
      return 3;
    if (out[2].ok || out[2].error != "write sidecar: Read-only file system") return 4;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(imaging::fixtures::read(jpg), jpg_before);
  EXPECT_EQ(imaging::fixtures::read(tif), tif_before);
  // The RAW file's title would have gone into c.xmp, so that file must not exist.
  EXPECT_FALSE(fs::exists(photos / "c.xmp"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(photos))
    ++files;
  // The three photos and nothing else: a leftover temporary file would make this four.
  EXPECT_EQ(files, 3u);
}

// Puts one broken photo in the middle of a batch, with good ones on both sides, to show that the
// failure neither stops later items nor spreads to earlier ones.
TEST(Refusals, ACorruptJpegAmongGoodOnesFailsAlone) {
  TempHome home;
  std::vector<WriteItem> items;
  for (int i = 0; i < 6; ++i) {
    fs::path p = home / fmt::format("p{}.jpg", i);
    // The first two bytes are a JPEG's start marker, so the file begins like a photo and fails
    // once its segments are read.
    if (i == 3)
      lumora::testing::write_file(p, "\xFF\xD8 this JPEG stops here");
    else
      testing::write_camera_jpeg(p);
    items.push_back({p.string(), {field("XMP-dc:Title", "ok")}});
  }
  auto out = write_metadata_batch(testing::exiftool(), items);
  ASSERT_EQ(out.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    // Outcomes come back in the order of the items, which is what lets i pick out the broken
    // photo.
    EXPECT_EQ(out[i].path, items[i].path);
    EXPECT_EQ(out[i].ok, i != 3) << i << ": " << out[i].error.value_or("");
  }
  ASSERT_TRUE(out[3].error);
  EXPECT_NE(out[3].error->find("p3.jpg"), std::string::npos) << *out[3].error;
}

// Checks the mixed batch writer and the one-field-list writer with the same three paths. Outcomes
// are matched by path and not by position, because exiftool_write_many may return them in another
// order.
TEST(Refusals, AFifoOrFolderInPlaceOfAPhotoFailsAloneInEveryWriter) {
  TempHome home;
  const fs::path good = home / "good.jpg", fifo = home / "fifo.jpg", folder = home / "folder.jpg";
  testing::write_camera_jpeg(good);
  // Opening a FIFO for reading can block until something opens the other end, so the file type has
  // to be known before the content is read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(folder);
  const std::vector<std::string> paths = {fifo.string(), good.string(), folder.string()};
  const std::vector<vyn::WriteField> fields = {field("XMP-dc:Title", "ok")};
  std::vector<WriteItem> items;
  for (const auto& p : paths)
    items.push_back({p, fields});
  for (const auto& out : {write_metadata_batch(testing::exiftool(), items),
                          exiftool_write_many(testing::exiftool(), paths, fields)}) {
    ASSERT_EQ(out.size(), 3u);
    for (const auto& o : out) {
      if (o.path == good.string()) {
        EXPECT_TRUE(o.ok) << o.error.value_or("");
      } else {
        ASSERT_TRUE(o.error) << o.path;
        EXPECT_NE(o.error->find(o.path == fifo.string() ? "is not a regular file" : "is a folder"),
                  std::string::npos)
            << *o.error;
      }
    }
  }
}

TEST(Refusals, FileNamesWithLineBreaks) {
  TempHome home;
  // A line break alone can be escaped in an argument file; a line break together with a dollar
  // sign cannot, and argument_line refuses it. So the first name passes and the second fails.
  const fs::path plain = home / "new\nline.tif", dollar = home / "new\nline $1.tif",
                 good = home / "good.tif";
  for (const auto& p : {plain, dollar, good})
    testing::write_small_tiff(p);
  std::vector<vyn::WriteField> fields = {field("XMP-dc:Title", "named")};
  auto out = write_metadata_batch(
      testing::exiftool(),
      {{plain.string(), fields}, {dollar.string(), fields}, {good.string(), fields}});
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  EXPECT_FALSE(out[1].ok);
  EXPECT_NE(out[1].error->find("holds a line break"), std::string::npos) << *out[1].error;
  EXPECT_TRUE(out[2].ok);
  EXPECT_EQ(read_tags(plain, {"XMP-dc:Title"})["XMP-dc:Title"], "named");
  // The one-file writer has the same limit on names as the batch.
  auto one = exiftool_write_one(testing::exiftool(), dollar.string(), fields);
  EXPECT_FALSE(one.ok);
  EXPECT_NE(one.error->find("holds a line break"), std::string::npos) << *one.error;
  // On a command line every byte of a name passes.
  std::vector<WriteOutcome> same;
  exiftool_write_same_fields(testing::exiftool(), {dollar.string()}, fields, false, same);
  EXPECT_TRUE(same[0].ok) << same[0].error.value_or("");
  // A name that is not UTF-8 is refused rather than turned into another name.
  const std::string latin1 = (home / "caf\xE9.tif").string();
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, and the dot after it cannot continue one,
  // so the name is invalid.
  testing::write_small_tiff(latin1);
  auto refused = write_metadata_batch(testing::exiftool(), {{latin1, fields}});
  EXPECT_FALSE(refused[0].ok);
  EXPECT_NE(refused[0].error->find("not valid UTF-8"), std::string::npos);
}

class VersionCommand : public lumora::testing::CommandDbTest {
protected:
  // Registers just the ExifTool commands in the table, so the test needs no other command set.
  VersionCommand() : CommandDbTest([](CommandTable& t) { processing::register_exiftool(t); }) {}
};

TEST_F(VersionCommand, AnswersTheVersionOrHowToInstall) {
  const json version = ok("processing_exiftool_version");
  ASSERT_TRUE(version.is_string());
  EXPECT_FALSE(version.get<std::string>().empty());
  // Holds from here to the end of the test, so the call that must find the program has to come
  // before it.
  lumora::testing::ScopedEnv none("LUMORA_EXIFTOOL", "");
  EXPECT_EQ(err("processing_exiftool_version", json::object()),
            "exiftool binary not found. Install it with: sudo apt install libimage-exiftool-perl");
}

} // namespace
} // namespace lumora::exif
