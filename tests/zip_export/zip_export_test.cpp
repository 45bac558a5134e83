// The ZIP export: single entries written as a stream, and the export command
// through the dispatcher over a real database, checked with unzip.
#include <array>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "command_test.hpp"
#include "commands/zip_export.hpp"
#include "core/fd.hpp"
#include "core/user_file.hpp"
#include "db/query.hpp"
#include "dng_fixture.hpp"
#include "imaging/decode.hpp"
#include "imaging/image_encode.hpp"
#include "imaging/jpeg_output.hpp"
#include "odd_paths.hpp"
#include "temp_home.hpp"
#include "zip_export/zip_entry.hpp"
#include "zip_export/zip_export.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The status is what pclose returns, a wait status rather than a plain exit code, so only a
// comparison with 0 is meaningful. It stays -1 when the command could not be started.
struct Run {
  int status = -1;
  std::string out;
};

// Standard error is merged into the output, so a warning from the tool makes an exact comparison
// fail and shows up in the message.
Run run(const std::string& command) {
  Run r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  // fread returns 0 at the end of the output, which ends the loop; the bytes are appended by
  // length, so zero bytes in an unpacked entry survive.
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p))
    r.out.append(buf.data(), n);
  r.status = ::pclose(p);
  return r;
}

// Single quotes keep spaces and shell characters literal; the path itself must not contain a
// single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Entry names in archive order.
std::vector<std::string> entries(const fs::path& zip) {
  Run r = run("unzip -Z1 " + quoted(zip));
  std::vector<std::string> names;
  // For an archive without entries unzip prints this sentence, which would otherwise be taken for
  // the name of an entry.
  if (r.out == "Empty zipfile.\n") return names;
  std::size_t start = 0;
  while (start < r.out.size()) {
    auto end = r.out.find('\n', start);
    // A last line without a newline still counts: its end is then the end of the output, and the
    // next start lies past it, which stops the loop.
    if (end == std::string::npos) end = r.out.size();
    if (end > start) names.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Makes unzip unpack each entry in memory and compare its checksum; even a mere warning gives a
// status other than 0 and counts as a failure.
bool archive_tests_clean(const fs::path& zip) {
  return run("unzip -tqq " + quoted(zip)).status == 0;
}

std::string jpeg_bytes(std::uint32_t w, std::uint32_t h, std::uint8_t shade = 180) {
  // Widening w before multiplying keeps the byte count from wrapping in 32 bits.
  imaging::Rgb8Image image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3, shade)};
  // Every seventh byte gets a varying value, and as 7 is not a multiple of 3 the pattern reaches
  // all three colour channels. The image is therefore not flat, and byte 252, for example, becomes
  // 1.
  for (std::size_t i = 0; i < image.pixels.size(); i += 7)
    image.pixels[i] = static_cast<std::uint8_t>(i % 251);
  auto bytes = imaging::encode_jpeg_with_icc(image, 90, {});
  return std::string(bytes.begin(), bytes.end());
}

void set_mtime(const fs::path& p, std::time_t when) {
  // The first value is the access time and the second the modification time; both are set to the
  // same whole second.
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

// --- single entries -------------------------------------------------------

class ZipEntry : public ::testing::Test {
protected:
  // The archive is given the bare descriptor while fd_ keeps ownership, so fd_ must stay open as
  // long as the archive is in use. Opening with O_TRUNC starts from an empty file.
  void open_archive() {
    fd_ = UniqueFd(::open(zip_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    ASSERT_GE(fd_.get(), 0);
    archive_ = std::make_unique<zip_export::ZipArchive>(fd_.get());
  }
  // Must run before unzip looks at the file, since a ZIP's directory is written at its end.
  // Afterwards archive_ is null, so no entry can be added until open_archive is called again.
  void finish() {
    archive_->finish();
    archive_.reset();
  }
  // The order of these members matters: zip_ is built from dir, and archive_ is destroyed before
  // the descriptor it writes to and before the folder is removed.
  testing::TempDir dir;
  fs::path zip_ = dir / "out.zip";
  UniqueFd fd_;
  std::unique_ptr<zip_export::ZipArchive> archive_;
  zip_export::ZipEntryOptions options_;
};

TEST_F(ZipEntry, CopiesWholeFilesAndCountsTheirBytes) {
  write_file(dir / "empty.bin", "");
  std::string block(65536, 'x');
  // As 31 is odd, each run of 256 bytes holds every byte value once, so a byte altered or shifted
  // in the copy shows up. At i = 9 the value is 279 % 256 = 23.
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 31 % 256);
  write_file(dir / "block.bin", block);
  // Four bytes more than 64 KiB, so the file does not end on a round block: 65536 + 4 = 65540.
  write_file(dir / "odd.bin", block + "tail");
  set_mtime(dir / "empty.bin", 0); // before the first time a ZIP can hold
  open_archive();
  EXPECT_EQ(zip_export::zip_add_file_entry(*archive_, dir / "empty.bin", "empty.bin", options_),
            0u);
  EXPECT_EQ(zip_export::zip_add_file_entry(*archive_, dir / "block.bin", "block.bin", options_),
            65536u);
  EXPECT_EQ(zip_export::zip_add_file_entry(*archive_, dir / "odd.bin", "odd.bin", options_),
            65540u);
  finish();
  ASSERT_TRUE(archive_tests_clean(zip_));
  EXPECT_EQ(entries(zip_), (std::vector<std::string>{"empty.bin", "block.bin", "odd.bin"}));
  EXPECT_EQ(run("unzip -p " + quoted(zip_) + " odd.bin").out, block + "tail");
  // A regular file with mode 0644, made on Unix, deflated.
  const std::string listing = run("unzip -Z " + quoted(zip_) + " odd.bin").out;
  EXPECT_NE(listing.find("-rw-r--r--"), std::string::npos) << listing;
  EXPECT_NE(listing.find("unx"), std::string::npos) << listing;
  EXPECT_NE(listing.find("defN"), std::string::npos) << listing;
  // The file's time is in 1970, but ZIP dates start in 1980, so the entry must show the earliest
  // date the format can hold.
  const std::string early = run("unzip -Z " + quoted(zip_) + " empty.bin").out;
  EXPECT_NE(early.find("80-Jan-01 00:00"), std::string::npos) << early;
}

TEST_F(ZipEntry, FailuresNameTheirStepAndLeaveTheArchiveUsable) {
  write_file(dir / "a.txt", "first");
  open_archive();
  zip_export::zip_add_file_entry(*archive_, dir / "a.txt", "a.txt", options_);
  try {
    zip_export::zip_add_file_entry(*archive_, dir / "missing.txt", "missing.txt", options_);
    ADD_FAILURE() << "a missing source was archived";
  } catch (const std::exception& e) {
    // The whole text is compared, so the message must name the step and the path and nothing else.
    EXPECT_EQ(std::string(e.what()), "opening " + (dir / "missing.txt").string());
  }
  try {
    // The source is readable here; it is the entry name, already in the archive, that makes the
    // call fail.
    zip_export::zip_add_file_entry(*archive_, dir / "a.txt", "a.txt", options_);
    ADD_FAILURE() << "a second entry of one name was started";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "starting zip entry");
  }
  for (const auto& odd : testing::make_odd_paths(dir.path(), ".jpg", false)) {
    EXPECT_THROW(zip_export::zip_add_file_entry(*archive_, odd.path, odd.name, options_),
                 std::exception)
        << odd.name;
    // A refused source must not leave its name behind in the archive, or a later entry of that
    // name would be turned away.
    EXPECT_FALSE(archive_->holds(odd.name)) << odd.name;
  }
  finish();
  ASSERT_TRUE(archive_tests_clean(zip_));
  // After all the failures the archive still closes properly and lists only the first entry.
  EXPECT_EQ(entries(zip_), std::vector<std::string>{"a.txt"});
}

TEST(ZipEntryTime, DosTimesKeepTheirRangeAndFloor) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 19;
  local.tm_hour = 14;
  local.tm_min = 30;
  local.tm_sec = 41;
  // A negative value lets mktime work out whether daylight saving applies, so the hour stays 14 in
  // any time zone the test runs in.
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const std::uint32_t dos = zip_export::zip_entry_time(when);
  // The packed value holds, from the top, the year since 1980 in 7 bits, then month, day, hour,
  // minute and half seconds. 2026 is stored as 46.
  EXPECT_EQ(dos >> 25, 2026u - 1980u);
  EXPECT_EQ((dos >> 21) & 0xF, 12u);
  EXPECT_EQ((dos >> 16) & 0x1F, 19u);
  EXPECT_EQ((dos >> 11) & 0x1F, 14u);
  EXPECT_EQ((dos >> 5) & 0x3F, 30u);
  // Seconds are stored in steps of two: 41 becomes 20, which reads back as 40.
  EXPECT_EQ((dos & 0x1F) * 2, 40u);
  // Year 0, month 1, day 1 and midnight, that is 1 January 1980. Seven bits of year end at 2107,
  // so a date in 2112 falls back to this floor as well, not to the latest date.
  const std::uint32_t floor = (1u << 21) | (1u << 16);
  EXPECT_EQ(zip_export::zip_entry_time(std::nullopt), floor);
  EXPECT_EQ(zip_export::zip_entry_time(std::time_t{0}), floor);             // 1970
  EXPECT_EQ(zip_export::zip_entry_time(std::time_t{4'500'000'000}), floor); // 2112
}

// The number goes before the last dot only, so "a.tar.gz" becomes "a.tar_1.gz", and the first free
// number from 1 is taken.
TEST(ZipEntryNames, TakenNamesAreNumberedBeforeTheSuffix) {
  struct Case {
    std::string name;
    std::set<std::string> used;
    std::string expected;
  } cases[] = {
      {"IMG_0001.JPG", {}, "IMG_0001.JPG"},
      {"IMG_0001.JPG", {"IMG_0001.JPG"}, "IMG_0001_1.JPG"},
      {"IMG_0001.JPG", {"IMG_0001.JPG", "IMG_0001_1.JPG"}, "IMG_0001_2.JPG"},
      {"scan", {"scan"}, "scan_1"},
      {"a.tar.gz", {"a.tar.gz"}, "a.tar_1.gz"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zip_export::zip_unique_entry_name(c.name, c.used), c.expected) << c.name;
  std::set<std::string> full{"x.jpg"};
  // With x.jpg and all of x_1.jpg to x_9999.jpg taken the numbering gives up, and the "_dup" name
  // is returned instead of searching on.
  for (int n = 1; n <= 9999; ++n)
    full.insert("x_" + std::to_string(n) + ".jpg");
  EXPECT_EQ(zip_export::zip_unique_entry_name("x.jpg", full), "x_dup.jpg");
}

TEST(ZipEntryNames, UnrenderableFilesSayWhyAndWhatType) {
  // The first flag selects the resize wording and the second the watermark wording; with neither
  // set the message speaks of sharpening. The type is the extension in capitals, and a name with
  // no extension, or only a leading dot, gives "THIS FORMAT".
  EXPECT_EQ(zip_export::zip_unrenderable_message("notes.txt", true, false),
            "cannot render this file type for a resized archive — TXT can only be archived at "
            "its original size");
  EXPECT_EQ(zip_export::zip_unrenderable_message("clip.mov", false, true),
            "cannot render this file type to composite a watermark onto — MOV can only be "
            "archived at its original size");
  EXPECT_EQ(zip_export::zip_unrenderable_message("README", false, false),
            "cannot render this file type to sharpen — THIS FORMAT can only be archived at its "
            "original size");
  EXPECT_EQ(zip_export::zip_unrenderable_message(".hidden", false, false),
            "cannot render this file type to sharpen — THIS FORMAT can only be archived at its "
            "original size");
}

// --- the command ------------------------------------------------------------

class ZipExportCommand : public testing::CommandDbTest {
protected:
  // Only the source folder is created here. The folder of the output is left out, so a successful
  // export has to create it itself.
  ZipExportCommand() : CommandDbTest(register_zip_export) { fs::create_directories(shoot); }

  // Writes the bytes under the given name, in the shoot folder unless another is passed, and
  // returns the path as the text the command expects.
  std::string photo(const std::string& name, const std::string& bytes, const fs::path& in = {}) {
    const fs::path folder = in.empty() ? shoot : in;
    fs::create_directories(folder);
    write_file(folder / name, bytes);
    return (folder / name).string();
  }
  json run_export(const std::vector<std::string>& paths, json extra = json::object()) {
    // These are the defaults of a plain copy; a key in extra replaces the one of the same name or
    // adds a new option.
    json a = {{"filePaths", paths}, {"outputPath", out.string()}, {"embedMetadata", true}};
    for (auto& [k, v] : extra.items())
      a[k] = v;
    return ok("zip_export_run", a);
  }
  fs::path shoot = dir / "shoot";
  fs::path out = dir / "delivery" / "set.zip";
};

TEST_F(ZipExportCommand, FiftyPhotosCopiedAsTheyAreMakeASoundArchive) {
  std::vector<std::string> paths;
  const std::string first = jpeg_bytes(64, 48);
  for (int i = 0; i < 48; ++i)
    paths.push_back(photo("IMG_" + std::to_string(1000 + i) + ".JPG", jpeg_bytes(64, 48, i)));
  // Same name in two other folders.
  paths.push_back(photo("IMG_1000.JPG", first, shoot / "b"));
  // Both files share their name with the first photo, so entries 48 and 49 must become
  // IMG_1000_1.JPG and IMG_1000_2.JPG, in the order of the paths.
  paths.push_back(photo("IMG_1000.JPG", first, shoot / "c"));
  const json result = run_export(paths);
  EXPECT_EQ(result["status"], "success");
  EXPECT_EQ(result["success_count"], 50);
  EXPECT_EQ(result["failure_count"], 0);
  EXPECT_EQ(result["output_path"], out.string());
  ASSERT_EQ(result["outcomes"].size(), 50u);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Outcomes follow the order of the request, so index i in the result belongs to paths[i].
    EXPECT_EQ(result["outcomes"][i]["source_path"], paths[i]);
    EXPECT_EQ(result["outcomes"][i]["bytes"], fs::file_size(paths[i]));
    EXPECT_TRUE(result["outcomes"][i]["error"].is_null());
    total += fs::file_size(paths[i]);
  }
  EXPECT_EQ(result["total_bytes"], total);
  ASSERT_TRUE(archive_tests_clean(out));
  const auto names = entries(out);
  ASSERT_EQ(names.size(), 50u);
  EXPECT_EQ(names[48], "IMG_1000_1.JPG");
  EXPECT_EQ(names[49], "IMG_1000_2.JPG");
  // Byte for byte.
  EXPECT_EQ(run("unzip -p " + quoted(out) + " IMG_1010.JPG").out, read_file(paths[10]));
  // Nothing beside the archive but the archive.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ZipExportCommand, ARawCopiedAsItIsTakesItsSidecar) {
  const fs::path raw = shoot / "X.DNG";
  testing::write_dng(raw, 32, 24);
  write_file(shoot / "X.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  const std::string jpeg = photo("X.JPG", jpeg_bytes(32, 24));
  // The JPEG has the same stem as the raw, yet X.xmp appears once, directly after the raw it
  // belongs to.
  json result = run_export({raw.string(), jpeg});
  EXPECT_EQ(result["status"], "success");
  EXPECT_EQ(entries(out), (std::vector<std::string>{"X.DNG", "X.xmp", "X.JPG"}));
  EXPECT_EQ(run("unzip -p " + quoted(out) + " X.xmp").out, read_file(shoot / "X.xmp"));

  // The second run writes to the same output path and replaces the first archive, so the list
  // shows this run alone: without embedded metadata the sidecar stays out.
  result = run_export({raw.string(), jpeg}, {{"embedMetadata", false}});
  EXPECT_EQ(entries(out), (std::vector<std::string>{"X.DNG", "X.JPG"}));
}

TEST_F(ZipExportCommand, ARawTakesItsSidecarWhateverTheCaseOfItsName) {
  for (const std::string sidecar :
       {"IMG_0001.XMP", "IMG_0001.xmp", "IMG_0001.Xmp", "img_0001.xmp"}) {
    SCOPED_TRACE(sidecar);
    const fs::path folder = shoot / sidecar; // one card folder per spelling
    const std::string raw = photo("IMG_0001.CR2", "raw bytes", folder);
    write_file(folder / sidecar, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    const json result = run_export({raw});
    EXPECT_EQ(result["status"], "success");
    // The sidecar's entry takes the stem of the raw and a lower-case suffix, however the file on
    // disk is spelled: img_0001.xmp goes in as IMG_0001.xmp.
    EXPECT_EQ(entries(out), (std::vector<std::string>{"IMG_0001.CR2", "IMG_0001.xmp"}));
    EXPECT_EQ(run("unzip -p " + quoted(out) + " IMG_0001.xmp").out, read_file(folder / sidecar));
  }
}

TEST_F(ZipExportCommand, RenderedEntriesAreResizedAndRenamed) {
  const std::string wide = photo("wide.jpg", jpeg_bytes(300, 200));
  imaging::DecodedImage flat{
      200, 200, imaging::PixelLayout::Rgb8, std::vector<std::uint8_t>(200 * 200 * 3, 90), {}};
  const auto png = imaging::encode_png(flat);
  const std::string square = photo("wide.png", std::string(png.begin(), png.end()));
  const std::string notes = photo("notes.txt", "not a photo");
  // A size limit forces rendering, so the text file, which a plain copy would accept, fails here
  // while the two pictures go through, and the status is "partial".
  const json result = run_export({wide, square, notes}, {{"maxLongEdge", 100}});
  EXPECT_EQ(result["status"], "partial");
  EXPECT_EQ(result["success_count"], 2);
  EXPECT_EQ(result["outcomes"][2]["error"],
            "cannot render this file type for a resized archive — TXT can only be archived at "
            "its original size");
  EXPECT_EQ(result["outcomes"][2]["bytes"], 0);
  // wide.png renders to wide.jpg, which the first photo holds already.
  EXPECT_EQ(entries(out), (std::vector<std::string>{"wide.jpg", "wide_1.jpg"}));
  const fs::path unpacked = dir / "unpacked";
  ASSERT_EQ(run("unzip -qo " + quoted(out) + " -d " + quoted(unpacked)).status, 0);
  const imaging::DecodedImage a = imaging::open_image_any(unpacked / "wide.jpg");
  EXPECT_EQ(a.width, 100u);
  // The long edge goes from 300 to 100, so the height is 200 / 3 = 66.7, rounded to 67.
  EXPECT_EQ(a.height, 67u);
  const imaging::DecodedImage b = imaging::open_image_any(unpacked / "wide_1.jpg");
  EXPECT_EQ(b.width, 100u);
  EXPECT_EQ(b.height, 100u);
}

// The dialog sends its quality once any photo has an edit: that quality is
// the edited photo's, and the untouched ones still go in as they are.
TEST_F(ZipExportCommand, OnlyTheEditedPhotoIsRenderedWhateverTheQuality) {
  const std::string a = photo("a.jpg", jpeg_bytes(160, 120, 60));
  const std::string edited = photo("b.JPG", jpeg_bytes(160, 120, 120));
  const std::string c = photo("c.jpeg", jpeg_bytes(160, 120, 200));
  {
    auto w = h.app.db->writer();
    // The row is keyed by the same path text that the export receives; this is what marks b.JPG
    // alone as edited. The writer goes out of scope before the export starts.
    db::execute(w.conn(), "INSERT INTO photo_adjustments (file_path, exposure) VALUES (?1, 0.8)",
                {edited});
  }
  std::map<int, std::size_t> rendered_size;
  for (int quality : {0, 60, 92, 100}) {
    SCOPED_TRACE(quality);
    const json result = run_export({a, edited, c}, {{"jpegQuality", quality}});
    ASSERT_EQ(result["status"], "success");
    EXPECT_EQ(entries(out), (std::vector<std::string>{"a.jpg", "b.JPG", "c.jpeg"}));
    // The two untouched photos sit at positions 0 and 2 of the request, so the edited one at 1 is
    // left out of this comparison.
    for (const auto& [path, entry] : {std::pair{a, "a.jpg"}, std::pair{c, "c.jpeg"}}) {
      EXPECT_EQ(run("unzip -p " + quoted(out) + " " + entry).out, read_file(path)) << entry;
      EXPECT_EQ(result["outcomes"][path == a ? 0 : 2]["bytes"], fs::file_size(path)) << entry;
    }
    const std::string b = run("unzip -p " + quoted(out) + " b.JPG").out;
    EXPECT_NE(b, read_file(edited));
    // The reported size is that of the rendered picture, not of the source file on disk.
    EXPECT_EQ(result["outcomes"][1]["bytes"], b.size());
    const fs::path unpacked = dir / "b_out.jpg";
    write_file(unpacked, b);
    const imaging::DecodedImage img = imaging::open_image_any(unpacked);
    EXPECT_EQ(img.width, 160u);
    EXPECT_EQ(img.height, 120u);
    rendered_size[quality] = b.size();
  }
  // 0 is the default of 92; the quality still reaches the edited photo.
  EXPECT_EQ(rendered_size[0], rendered_size[92]);
  EXPECT_LT(rendered_size[60], rendered_size[92]);
  EXPECT_LT(rendered_size[92], rendered_size[100]);
}

TEST_F(ZipExportCommand, OneBadSourceFailsOnlyItsOwnEntry) {
  const std::string good = photo("good.jpg", jpeg_bytes(16, 16));
  const std::string gone = (shoot / "gone.jpg").string();
  std::vector<std::string> paths{good, gone};
  // The odd files get a folder of their own, apart from the good photo; each of them must fail
  // alone, so every path but the first counts as a failure.
  fs::create_directories(shoot / "odd");
  for (const auto& odd : testing::make_odd_paths(shoot / "odd", ".jpg", false))
    paths.push_back(odd.path.string());
  const json result = run_export(paths);
  EXPECT_EQ(result["status"], "partial");
  EXPECT_EQ(result["success_count"], 1);
  EXPECT_EQ(result["failure_count"], paths.size() - 1);
  // rfind with position 0 tests only the beginning, because more text may follow the path.
  EXPECT_EQ(result["outcomes"][1]["error"].get<std::string>().rfind("opening " + gone, 0), 0u)
      << result["outcomes"][1]["error"];
  EXPECT_EQ(entries(out), std::vector<std::string>{"good.jpg"});
  EXPECT_TRUE(archive_tests_clean(out));
}

TEST_F(ZipExportCommand, EveryFileFailingStillWritesAnEmptyArchive) {
  // Neither file exists. The status is "failed", yet the command itself succeeds and leaves a
  // valid archive with no entries.
  const json result = run_export({(shoot / "a.jpg").string(), (shoot / "b.jpg").string()});
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(result["failure_count"], 2);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_TRUE(entries(out).empty());
}

TEST_F(ZipExportCommand, AMissingWatermarkPresetFailsTheFilesInsteadOfShippingThemUnmarked) {
  const std::string a = photo("a.jpg", jpeg_bytes(40, 30));
  const json result = run_export({a}, {{"watermarkPresetId", 999}});
  EXPECT_EQ(result["status"], "failed");
  // The file must fail with a message about the watermark; an unmarked copy in the archive would
  // be worse than none.
  EXPECT_NE(result["outcomes"][0]["error"].get<std::string>().find("watermark"), std::string::npos)
      << result["outcomes"][0]["error"];
}

TEST_F(ZipExportCommand, CommandErrorsComeInOrderAndLeaveNoArchive) {
  const std::string a = photo("a.jpg", jpeg_bytes(8, 8));
  const std::string before = read_file(a);
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"filePaths", json::array()}, {"outputPath", out.string()}, {"embedMetadata", true}},
       "no files selected"},
      {{{"filePaths", {a}}, {"outputPath", "  "}, {"embedMetadata", true}}, "output path is empty"},
      {{{"filePaths", {a}},
        {"outputPath", out.string()},
        {"embedMetadata", true},
        {"sharpen", "extreme"}},
       "invalid sharpen: extreme"},
      {{{"filePaths", {a}}, {"outputPath", a}, {"embedMetadata", true}},
       "the archive " + a +
           " would replace one of the photos being exported — choose another "
           "name"},
      {{{"filePaths", {a}}, {"outputPath", shoot.string()}, {"embedMetadata", true}},
       "creating zip " + shoot.string() + ": Is a directory"},
  };
  // Each case is a command error, not an outcome per file. An output path of blanks counts as
  // empty, and an output equal to a source is refused before that photo can be overwritten.
  for (const Case& c : cases)
    EXPECT_EQ(err("zip_export_run", c.args), c.error) << c.args.dump();
  // None of the cases may even create the delivery folder, so the arguments are checked before
  // anything is made on disk.
  EXPECT_FALSE(fs::exists(out.parent_path()));
  EXPECT_EQ(read_file(a), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(shoot), fs::directory_iterator()), 1);
}

// The system's reason reaches the person: a write the file-size limit stops
// part-way fails as a full disk would, with its own text behind the headline.
TEST_F(ZipExportCommand, AFailedWriteKeepsTheSystemsReasonAndTheEarlierArchive) {
  std::mt19937 rng(7);
  // Random bytes hardly deflate, so 400 KiB of them stay well above the 256 KiB limit set below
  // and the first file alone runs into it. The fixed seed gives the same bytes on each run.
  std::string noise(400 << 10, '\0');
  for (char& c : noise)
    c = static_cast<char>(rng());
  const std::string a = photo("a.jpg", noise);
  const std::string b = photo("b.jpg", noise);
  fs::create_directories(out.parent_path());
  write_file(out, "the earlier archive");

  // By default this signal ends the process; when it is ignored, the write returns an error that
  // the export can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Only the soft limit is lowered. The hard one stays as it was, so the old value can be set
  // again without privileges.
  rlimit limit{256 << 10, old_limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string error =
      err("zip_export_run",
          {{"filePaths", {a, b}}, {"outputPath", out.string()}, {"embedMetadata", false}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and the signal handler hold for the whole process, so both are put back before the
  // results are checked and before other tests run.
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, "finalizing zip archive: File too large");
  EXPECT_EQ(read_file(out), "the earlier archive");
  // One item in the folder means that no half-written file was left next to the earlier archive,
  // whose content is unchanged.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace lumora
