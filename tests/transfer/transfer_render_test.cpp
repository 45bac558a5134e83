/*
 * Runs transfer_batch on one small generated JPEG and checks the results with outside tools:
 * ImageMagick for format and size, ExifTool for the Artist tag, and stat for the modification
 * time. The fixture's constructor writes the photo, tags it and then stores a crop for it in a
 * temporary database. Each request names that same photo, so the stored crop can be found by its
 * path.
 */
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "db/photo_edits.hpp"
#include "exif/exiftool.hpp"
#include "exif/exiftool_program.hpp"
#include "imaging/jpeg_output.hpp"
#include "processing/transfer_engine.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace lumora::processing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ImageMagick's view of a file: "<format> <width>x<height>".
std::string identify(const fs::path& file, const fs::path& scratch) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the scratch file. O_TRUNC matters because the test passes
  // the same scratch path each time, and a longer earlier answer would otherwise leave its tail
  // behind.
  posix_spawn_file_actions_addopen(&fa, 1, scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {"identify", "-format", "%m %wx%h", file.string()};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete before this loop and unchanged
  // until the spawn.
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "identify", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // No child exists to wait for here; the returned text matches no expected value, so the caller's
  // comparison fails and shows it.
  if (rc != 0) return "identify did not start";
  int status = 0;
  waitpid(pid, &status, 0);
  return read_all(scratch);
}

fs::path exiftool() {
  const auto program = exif::exiftool_path();
  EXPECT_TRUE(program.has_value()) << "ExifTool is needed for these tests";
  // ASSERT_ macros can't be used in a function that returns a value, so a missing program is
  // recorded as a failure and the bare name stands in.
  return program.value_or("exiftool");
}

std::string tags_of(const fs::path& file, const std::vector<std::string>& tags) {
  // -s3 prints values without tag names, which is why the test expects just "Rink Side" and a
  // newline.
  std::vector<std::string> args = {"-n", "-s3"};
  args.insert(args.end(), tags.begin(), tags.end());
  args.push_back(exif::file_argument(file));
  return exif::shared_exiftool(exiftool()).run(args).out;
}

class TransferRender : public ::testing::Test {
protected:
  TransferRender() : pool(db::DbPool::open(dir / "lumora-local.db")) {
    fs::create_directories(shoot);
    std::mt19937 rng(3);
    imaging::Rgb8Image img{120, 80, std::vector<std::uint8_t>(120 * 80 * 3)};
    for (auto& v : img.pixels)
      v = static_cast<std::uint8_t>(rng() % 256);
    const auto bytes = imaging::encode_jpeg_with_icc(img, 90, {});
    // The temporary stream is flushed and closed at the end of this statement, before ExifTool
    // opens the photo.
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const auto r =
        exif::shared_exiftool(exiftool())
            .run({"-overwrite_original", "-Artist=Rink Side", exif::file_argument(photo)});
    EXPECT_EQ(r.status, 0) << r.err;
    // The left half of the frame.
    auto w = pool->writer();
    db::CropInput crop;
    // Half of the 120 pixel width gives 60; the height stays 80.
    crop.crop_w = 0.5f;
    db::crop_put(w.conn(), photo.string(), crop);
  }
  TransferRequest request(TransferFormat format) const {
    TransferRequest r;
    r.sources = {photo.string()};
    r.destination = (dir / "out").string();
    r.format = format;
    r.apply_crops = true;
    r.exiftool = exiftool();
    return r;
  }

  // Members are built in this order: pool, shoot and photo all need dir, and pool is destroyed
  // before it.
  TempDir dir;
  std::unique_ptr<db::DbPool> pool;
  fs::path shoot = dir / "shoot";
  fs::path photo = shoot / "IMG_1.JPG";
};

TEST_F(TransferRender, ConversionsHaveTheAskedFormatTheCropAndTheMetadata) {
  struct Case {
    TransferFormat format;
    std::string name, identified;
  };
  // PNG and TIFF take a new extension, while JPEG keeps the source's own upper-case one.
  const Case cases[] = {
      {TransferFormat::Png, "IMG_1.png", "PNG 60x80"},
      {TransferFormat::Tiff, "IMG_1.tif", "TIFF 60x80"},
      {TransferFormat::Jpeg, "IMG_1.JPG", "JPEG 60x80"},
  };
  for (const Case& c : cases) {
    const TransferResult out = transfer_batch(*pool, request(c.format));
    ASSERT_EQ(out.succeeded, 1) << (out.failed.empty() ? "" : out.failed[0].error);
    const fs::path landed = dir / "out" / c.name;
    ASSERT_EQ(out.final_paths, std::vector<std::string>{landed.string()});
    EXPECT_EQ(identify(landed, dir / "identify.txt"), c.identified);
    EXPECT_EQ(tags_of(landed, {"-Artist"}), "Rink Side\n") << c.name;
    struct stat src {
    }, dst{};
    ASSERT_EQ(::stat(photo.c_str(), &src), 0);
    ASSERT_EQ(::stat(landed.c_str(), &dst), 0);
    EXPECT_EQ(src.st_mtim.tv_sec, dst.st_mtim.tv_sec) << c.name;
    EXPECT_EQ(src.st_mtim.tv_nsec, dst.st_mtim.tv_nsec) << c.name;
  }
  // Without the crop asked for, the stored one stays out of the copy.
  TransferRequest whole = request(TransferFormat::Png);
  whole.apply_crops = false;
  // A separate folder keeps this copy apart from the cropped IMG_1.png of the loop.
  whole.destination = (dir / "whole").string();
  ASSERT_EQ(transfer_batch(*pool, whole).succeeded, 1);
  EXPECT_EQ(identify(dir / "whole" / "IMG_1.png", dir / "identify.txt"), "PNG 120x80");
}

} // namespace
} // namespace lumora::processing
