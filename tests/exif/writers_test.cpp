// The metadata writers against the real ExifTool, on photos made here.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/sync_batch.hpp"
#include "dng_fixture.hpp"
#include "exif/capture_date.hpp"
#include "exif/exiftool.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/metadata_write.hpp"
#include "exif/native_write.hpp"
#include "exif/stand_in.hpp"
#include "exif/write_target.hpp"
#include "fixtures.hpp"
#include "log_capture.hpp"
#include "platform/locked_flag.hpp"
#include "preview_fixtures.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "vyn/merge.hpp"
#include "write_support.hpp"

namespace lumora::exif {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;
using lumora::testing::TempHome;
using testing::field;
using testing::read_tags;
namespace fx = imaging::fixtures;
namespace pf = imaging::preview_fixtures;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  // If stat fails, the test is marked as failed and the zeroed st makes the answer 0.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out.insert(e.path().filename().native());
  return out;
}

// Reads the file in one go. A missing file gives an empty text and no error.
std::string read_text(const fs::path& path) {
  std::ostringstream out;
  out << std::ifstream(path).rdbuf();
  return out.str();
}

// The pid of a process that has ended and been reaped.
pid_t dead_pid() {
  // The child has to be reaped as well as ended: until waitpid collects it, the pid still exists
  // and would pass for a live process.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The three ways a photo reaches ExifTool: alone, in an argument-file batch with
// its own fields, and with others under one field list.
using Writer = std::function<WriteOutcome(const fs::path& program, const fs::path& photo,
                                          const std::vector<vyn::WriteField>& fields)>;
// Gives the three ExifTool entry points one signature, so a test can loop over them and demand the
// same result. The name in each pair also goes into folder names and failure traces.
const std::vector<std::pair<std::string, Writer>>& exiftool_writers() {
  static const std::vector<std::pair<std::string, Writer>> writers = {
      {"one", [](auto& program, auto& photo,
                 auto& fields) { return exiftool_write_one(program, photo, fields); }},
      {"batch",
       [](auto& program, auto& photo, auto& fields) {
         // The batch function reports through a vector it is given, so the adapter makes a new one
         // and takes its single outcome.
         std::vector<WriteOutcome> out;
         exiftool_write_batch(program, {{photo, fields}}, ", ", out);
         return out.at(0);
       }},
      {"many", [](auto& program, auto& photo, auto& fields) {
         return exiftool_write_many(program, {photo}, fields).at(0);
       }}};
  return writers;
}

// gtest builds a new fixture for each test, so no test sees the files of another in its home
// folder.
class Writers : public ::testing::Test {
protected:
  TempHome home; // the private temporary folder lives under it
  fs::path program = testing::exiftool();
};

// Gives each file its own title and keywords, so a value that lands in the wrong section of the
// argument file shows up as a mismatch.
TEST_F(Writers, FiftyFilesThroughOneArgumentFile) {
  std::vector<WriteItem> items;
  for (int i = 0; i < 50; ++i) {
    fs::path p = home / fmt::format("img{:02}.tif", i);
    testing::write_small_tiff(p);
    // The last argument marks a list field, whose value is split at the separator passed to the
    // writer: for file 7, "k7, shared" becomes the two keywords k7 and shared.
    items.push_back({p,
                     {field("XMP-dc:Title", fmt::format("title {}", i)),
                      field("XMP-dc:Subject", fmt::format("k{}, shared", i), true)}});
  }
  std::vector<WriteOutcome> out;
  exiftool_write_batch(program, items, ", ", out);
  ASSERT_EQ(out.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(out[i].ok) << out[i].error.value_or("");
    EXPECT_EQ(out[i].path, items[i].path);
    auto tags = read_tags(items[i].path, {"XMP-dc:Title", "XMP-dc:Subject", "IPTC:ObjectName"});
    EXPECT_EQ(tags["XMP-dc:Title"], fmt::format("title {}", i));
    // No IPTC field was asked for: the writer carries the title over to the matching IPTC tag.
    EXPECT_EQ(tags["IPTC:ObjectName"], fmt::format("title {}", i));
    EXPECT_EQ(tags["XMP-dc:Subject"], nlohmann::json({fmt::format("k{}", i), "shared"}));
  }
}

// The three files share one ExifTool run, so this checks that the run's error text is traced back
// to the photo it names.
TEST_F(Writers, ACorruptPhotoFailsAloneWithItsOwnError) {
  std::vector<WriteItem> items;
  for (const char* name : {"a.tif", "bad.tif", "c.tif"}) {
    fs::path p = home / name;
    if (std::string(name) == "bad.tif")
      lumora::testing::write_file(p, "II*\0 this is not a tiff at all, only its start");
    else
      testing::write_small_tiff(p);
    items.push_back({p, {field("XMP-dc:Title", "x")}});
  }
  std::vector<WriteOutcome> out;
  exiftool_write_batch(program, items, ", ", out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].ok);
  EXPECT_FALSE(out[1].ok);
  ASSERT_TRUE(out[1].error);
  EXPECT_TRUE(out[1].error->starts_with("Error")) << *out[1].error;
  EXPECT_NE(out[1].error->find("bad.tif"), std::string::npos) << *out[1].error;
  EXPECT_TRUE(out[2].ok);
}

// A JPEG of the given APPn segments, then a table marker and size bytes of
// image data that never look like a marker to the segment walk.
std::string jpeg_with(const std::vector<std::pair<unsigned char, std::size_t>>& segments,
                      std::size_t image_bytes) {
  // Starts with the JPEG start marker. The caller's size is the payload of a segment, without its
  // marker and length bytes.
  std::string out = "\xFF\xD8";
  for (const auto& [marker, size] : segments) {
    out += '\xFF';
    out += static_cast<char>(marker);
    // A segment's length is stored high byte first and counts its own two bytes, so 64 is stored
    // as 66 and 65000 as 65002. A size above 65533 would not fit.
    out += static_cast<char>((size + 2) >> 8);
    out += static_cast<char>((size + 2) & 0xFF);
    // The lengths 18 and 12 are given because the literals hold NUL bytes, at which a plain
    // conversion would stop.
    out += marker == 0xE1 ? std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0", 18)
                          : std::string("ICC_PROFILE\0", 12);
    // Fills the segment up to its size. The size must be at least the 18 or 12 bytes already
    // written, or the resize would cut into them.
    out.resize(out.size() + size - (marker == 0xE1 ? 18 : 12), '\x11');
  }
  out += "\xFF\xDB";
  // A fixed seed makes the same image bytes on each call, so a failure can be repeated.
  std::mt19937 random(7);
  for (std::size_t i = 0; i < image_bytes; ++i)
    out += static_cast<char>(random() & 0xFF);
  return out + "\xFF\xD9";
}

// Compares two routes to one result: the native writer working on the file, and the merge function
// given all the bytes in memory. They must agree byte for byte, whether or not the file is large
// enough to be read in parts.
TEST(NativeRewrite, ALargePhotoComesOutAsIfPlannedOnTheWholeFile) {
  struct Case {
    std::string name;
    std::vector<std::pair<unsigned char, std::size_t>> segments;
    std::size_t image_bytes;
  };
  // The third case puts 2 + 68 + 5 * 65004 = 325090 bytes before the table marker, so the segments
  // alone run past the part that is read first.
  const std::vector<Case> cases = {
      {"small", {{0xE1, 64}}, 100'000},   // read whole
      {"large", {{0xE1, 64}}, 3'000'000}, // head plus the rest copied
      {"segments-past-the-head",
       {{0xE1, 64}, {0xE2, 65000}, {0xE2, 65000}, {0xE2, 65000}, {0xE2, 65000}, {0xE2, 65000}},
       1'000'000},
  };
  const std::vector<vyn::WriteField> fields = {field("XMP-dc:Title", "rewritten"),
                                               field("XMP-dc:Description", "at the net")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path photo = dir / "IMG_0001.jpg";
    const std::string before = jpeg_with(c.segments, c.image_bytes);
    std::ofstream(photo, std::ios::binary) << before;
    // Planned from the bytes in memory, so the write to disk below has no influence on it.
    const vyn::JpegMergeOutcome whole = vyn::merge_fields_into_jpeg(before, fields);
    ASSERT_EQ(whole.kind, vyn::JpegMergeOutcome::Kind::Rewrite);
    NativeResult r = native_write_item({photo.native(), fields});
    ASSERT_EQ(r.kind, NativeResult::Kind::Written) << r.text;
    EXPECT_EQ(r.text, "rewrite");
    const std::string after = read_text(photo);
    const std::string expected(whole.bytes.begin(), whole.bytes.end());
    // Has to be an assertion: the comparison below walks expected by the length of after and would
    // run past its end if the sizes differed.
    ASSERT_EQ(after.size(), expected.size());
    // Compares inside EXPECT_TRUE, so a failure prints the first differing position and not
    // megabytes of image data.
    EXPECT_TRUE(after == expected)
        << "first difference at "
        << (std::mismatch(after.begin(), after.end(), expected.begin()).first - after.begin());
    // The temporary file of the rewrite must be gone.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"IMG_0001.jpg"});
  }
}

// One batch with four kinds of file: a JPEG, an unsupported text file, a RAW file that gets a
// sidecar, and a TIFF. The outcomes must keep the order of the items whichever writer took them.
TEST_F(Writers, MixedBatchNativeWhereItCanExifToolWhereItMust) {
  fs::path jpg = home / "a.jpg", dng = home / "b.dng", tif = home / "c.tif", txt = home / "d.txt";
  testing::write_camera_jpeg(jpg);
  lumora::testing::write_dng(dng, 8, 6, 1);
  testing::write_small_tiff(tif);
  lumora::testing::write_file(txt, "notes");
  const auto dng_before = imaging::fixtures::read(dng);
  std::vector<vyn::WriteField> fields = {field("XMP-dc:Title", "Final"),
                                         field("XMP-iptcExt:PersonInImage", "Ann, Bo", true)};
  std::vector<WriteItem> items = {{jpg, fields}, {txt, fields}, {dng, fields}, {tif, fields}};
  auto out = write_metadata_batch(program, items);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  // The text file fails by its extension alone, and the items after it are still written.
  EXPECT_EQ(out[1].error, "unsupported extension: " + txt.string());
  EXPECT_TRUE(out[2].ok) << out[2].error.value_or("");
  EXPECT_TRUE(out[3].ok) << out[3].error.value_or("");
  for (const fs::path& p : {jpg, home / "b.xmp", tif})
    EXPECT_EQ(read_tags(p, {"XMP-dc:Title"})["XMP-dc:Title"], "Final") << p;
  EXPECT_EQ(read_tags(tif, {"XMP-iptcExt:PersonInImage"})["XMP-iptcExt:PersonInImage"],
            nlohmann::json({"Ann", "Bo"}));
  EXPECT_EQ(imaging::fixtures::read(dng), dng_before); // a RAW file is never changed
  // The JPEG and the sidecar are the native writer's (the TIFF is not); the
  // same fields once more leave both files untouched.
  for (const fs::path& p : {jpg, dng})
    EXPECT_EQ(native_write_item({p, fields}).kind, NativeResult::Kind::Written) << p;
  // Taken after the repeated writes above, so the comparison below covers just the two noop calls.
  const auto jpg_now = imaging::fixtures::read(jpg);
  // The sidecar is checked by its time, because a rewrite with equal bytes would pass a comparison
  // of content.
  const auto mtime = fs::last_write_time(home / "b.xmp");
  EXPECT_EQ(native_write_item({jpg, fields}).text, "noop");
  EXPECT_EQ(native_write_item({dng, fields}).text, "noop");
  EXPECT_EQ(imaging::fixtures::read(jpg), jpg_now);
  EXPECT_EQ(fs::last_write_time(home / "b.xmp"), mtime);
  // The native writer answers Declined for a TIFF, which leaves the file to ExifTool.
  EXPECT_EQ(native_write_item({tif, fields}).kind, NativeResult::Kind::Declined);
}

// The rewrites of a batch are synced together before any of them takes its
// photo's or sidecar's name; one whose sync fails is that file's failure
// alone, its old file kept and no temporary file left, and the others land.
TEST_F(Writers, ABatchIsSyncedBeforeItsNamesAndAFailedSyncFailsOnlyItsFile) {
  const fs::path folder = home / "batch";
  fs::create_directories(folder);
  for (const char* name : {"a.jpg", "b.jpg"})
    testing::write_camera_jpeg(folder / name);
  for (const char* name : {"c.dng", "d.dng", "e.dng"})
    lumora::testing::write_dng(folder / name, 8, 6, 1);
  // A sidecar that is there already is replaced, not made.
  ASSERT_EQ(native_write_item({folder / "e.dng", {field("XMP-dc:Title", "Before")}}).text,
            "sidecar");
  // The snapshot is taken after the sidecar of e.dng is made, so it holds the five photos and the
  // old e.xmp.
  std::map<fs::path, imaging::fixtures::Bytes> before;
  for (const auto& e : fs::directory_iterator(folder))
    before[e.path()] = imaging::fixtures::read(e.path());
  // The fault hook is global and refers to local variables of this test. The guard clears it even
  // when an assertion leaves the test early.
  struct ResetFault {
    ~ResetFault() { set_sync_batch_fault(nullptr); }
  } reset;
  std::vector<std::string> synced, named_early;
  // The hook is called once per temporary file and returns 0 or the error to simulate. On each
  // call it also compares the folder with the snapshot, so a rename before the last sync is
  // caught.
  set_sync_batch_fault([&](const fs::path& temp) {
    synced.push_back(temp.filename().native());
    for (const auto& [path, bytes] : before)
      if (imaging::fixtures::read(path) != bytes) named_early.push_back(path.filename());
    for (const char* made : {"c.xmp", "d.xmp"})
      if (fs::exists(folder / made)) named_early.push_back(made);
    const std::string name = temp.filename().native();
    // A temporary name is a dot, the final name, a dot and more, so these prefixes pick the files
    // meant for b.jpg and d.xmp.
    return name.starts_with(".b.jpg.") || name.starts_with(".d.xmp.") ? EIO : 0;
  });
  const std::vector<vyn::WriteField> fields = {field("XMP-dc:Title", "Final")};
  std::vector<WriteItem> items;
  for (const char* name : {"a.jpg", "b.jpg", "c.dng", "d.dng", "e.dng"})
    items.push_back({folder / name, fields});
  const auto out = native_write_batch(items);
  set_sync_batch_fault(nullptr);

  EXPECT_EQ(synced.size(), 5u);
  // The streamed part is evaluated just when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(named_early.empty()) << named_early.front();
  ASSERT_EQ(out.size(), 5u);
  // Places 0, 2 and 4 are a.jpg, c.dng and e.dng; the files at 1 and 3 had their sync refused.
  for (std::size_t i : {0u, 2u, 4u}) {
    ASSERT_TRUE(out[i]) << i;
    EXPECT_TRUE(out[i]->ok) << out[i]->error.value_or("");
  }
  // Entries are optional, so both must be present before their errors are read.
  ASSERT_TRUE(out[1] && out[3]);
  EXPECT_EQ(out[1]->error, "rewrite: Input/output error");
  EXPECT_EQ(out[3]->error, "write sidecar: Input/output error");
  EXPECT_EQ(imaging::fixtures::read(folder / "b.jpg"), before[folder / "b.jpg"]);
  // There is no d.xmp, because its sync failed before it could take its name, and no temporary
  // file is left.
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"a.jpg", "b.jpg", "c.dng", "c.xmp", "d.dng", "e.dng", "e.xmp"}));
  for (const char* landed : {"a.jpg", "c.xmp", "e.xmp"})
    EXPECT_EQ(read_tags(folder / landed, {"XMP-dc:Title"})["XMP-dc:Title"], "Final") << landed;
}

// A file named twice in one batch, or one sidecar of two RAW files, gets
// both writes: the second is made on what the first named.
TEST_F(Writers, AFileTwiceInOneBatchKeepsBothWrites) {
  const fs::path jpg = home / "twice.jpg";
  testing::write_camera_jpeg(jpg);
  for (const char* raw : {"IMG_1.DNG", "IMG_1.NEF"})
    lumora::testing::write_dng(home / raw, 8, 6, 1);
  // Four items but two targets: both RAW files write to IMG_1.xmp. Planning the second write from
  // the original content would lose the title the first one added.
  const auto out =
      native_write_batch({{jpg, {field("XMP-dc:Title", "first")}},
                          {home / "IMG_1.DNG", {field("XMP-dc:Title", "first")}},
                          {jpg, {field("XMP-photoshop:Headline", "second")}},
                          {home / "IMG_1.NEF", {field("XMP-photoshop:Headline", "second")}}});
  ASSERT_EQ(out.size(), 4u);
  for (const auto& o : out) {
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->ok) << o->path << ": " << o->error.value_or("");
  }
  for (const fs::path& p : {jpg, home / "IMG_1.xmp"}) {
    auto tags = read_tags(p, {"XMP-dc:Title", "XMP-photoshop:Headline"});
    EXPECT_EQ(tags["XMP-dc:Title"], "first") << p;
    EXPECT_EQ(tags["XMP-photoshop:Headline"], "second") << p;
  }
}

// Covers the native writer with the JPEG and ExifTool with the TIFF. The file must be writable
// again just as far as the write needs, and its exact mode has to come back.
TEST_F(Writers, AProtectedPhotoIsWrittenAndStaysProtectedWithItsMode) {
  fs::path jpg = home / "p.jpg", tif = home / "p.tif";
  testing::write_camera_jpeg(jpg);
  testing::write_small_tiff(tif);
  // 0464 is an uncommon mode, read-only for the owner but writable for the group. It tells
  // restoring the old mode from setting a fixed read-only one.
  for (const auto& [path, mode] : {std::pair{jpg, mode_t(0444)}, std::pair{tif, mode_t(0464)}}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    auto out = write_metadata_batch(program, {{path, {field("XMP-dc:Title", "kept safe")}}});
    EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
    EXPECT_EQ(read_tags(path, {"XMP-dc:Title"})["XMP-dc:Title"], "kept safe") << path;
    EXPECT_EQ(mode_of(path), mode) << path;
  }
  // Through the one-file writer too.
  auto one = exiftool_write_one(program, tif, {field("XMP-dc:Title", "again")});
  EXPECT_TRUE(one.ok) << one.error.value_or("");
  EXPECT_EQ(mode_of(tif), 0464u);
}

// Each value holds something an argument file treats in its own way: a leading blank, a hash, a
// line break, a backslash or a dollar sign. Batch and single writes must both store it unchanged,
// in the XMP tag and in the IPTC caption that follows it.
TEST_F(Writers, AwkwardValuesArriveByteForByte) {
  // The last value has a line break together with a dollar and an at sign, the mix that
  // argument_line refuses in a file name. In a value it still has to arrive.
  const std::vector<std::string> values = {" leading blank",    "costs $5 @ the gate",
                                           "two\nlines",        "#not a comment",
                                           "tab\tand \\ slash", " $ and\n@ together"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    fs::path batch = home / fmt::format("b{}.tif", i), one = home / fmt::format("o{}.tif", i);
    testing::write_small_tiff(batch);
    testing::write_small_tiff(one);
    auto out = write_metadata_batch(program, {{batch, {field("XMP-dc:Description", values[i])}}});
    EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
    auto single = exiftool_write_one(program, one, {field("XMP-dc:Description", values[i])});
    EXPECT_TRUE(single.ok) << single.error.value_or("");
    for (const fs::path& p : {batch, one}) {
      auto tags = read_tags(p, {"XMP-dc:Description", "IPTC:Caption-Abstract"});
      EXPECT_EQ(tags["XMP-dc:Description"], values[i]) << p;
      EXPECT_EQ(tags["IPTC:Caption-Abstract"], values[i]) << p;
    }
  }
}

// The tag name becomes part of an ExifTool argument, where extra signs change its meaning: with <
// before the equals sign, ExifTool takes the value from the named file. The value here is the path
// of such a file, so a name that slipped through would store its text in the photo.
TEST_F(Writers, TagNamesExifToolWouldReadAsInstructionsAreRefused) {
  fs::path secret = home / "secret.txt";
  lumora::testing::write_file(secret, "private");
  fs::path tif = home / "t.tif", jpg = home / "t.jpg";
  testing::write_small_tiff(tif);
  testing::write_camera_jpeg(jpg);
  for (const std::string tag : {"XMP-dc:Title<", "XMP-dc:Title#", "-XMP-dc:Title", "XMP dc:Title",
                                "Title", "XMP-dc:Title=x", "XMP-dc:*", "XMP-dc:-Title"}) {
    std::vector<vyn::WriteField> fields = {field(tag, secret.string())};
    // A TIFF and a JPEG together show that the refusal does not depend on which writer would take
    // the file.
    auto out = write_metadata_batch(program, {{tif, fields}, {jpg, fields}});
    for (const auto& o : out) {
      EXPECT_FALSE(o.ok) << tag;
      EXPECT_TRUE(o.error && o.error->starts_with("invalid tag name")) << tag;
    }
    EXPECT_FALSE(exiftool_write_one(program, tif, fields).ok) << tag;
    std::vector<WriteOutcome> same;
    exiftool_write_same_fields(program, {tif}, fields, false, same);
    EXPECT_FALSE(same[0].ok) << tag;
  }
  // Checked once at the end, after the refused names have gone through all three ways of writing.
  EXPECT_FALSE(read_tags(tif, {"XMP-dc:Title"}).contains("XMP-dc:Title"));
}

// These tags have the form of ordinary ones, but ExifTool would move, link or re-date the file, or
// read another file, instead of storing a value. Their names are matched without regard to case,
// as system:directory shows.
TEST_F(Writers, TagsThatActOnTheFileItselfAreRefused) {
  fs::path elsewhere = home / "elsewhere";
  fs::create_directories(elsewhere);
  fs::path jpg = home / "keep.jpg";
  testing::write_camera_jpeg(jpg);
  for (const std::string tag :
       {"System:Directory", "System:FileName", "File:FileName", "system:directory",
        "FILE:Directory", "System:HardLink", "System:SymLink", "System:TestName",
        "System:FileModifyDate", "System:FilePermissions", "Composite:Geotag", "XMP:Geosync"}) {
    // Tags that take a file name get a path inside elsewhere, the others the folder itself. A tag
    // that was let through could then leave something in that folder.
    const std::string value = tag.ends_with("Name") || tag.ends_with("Link")
                                  ? (elsewhere / "moved.jpg").string()
                                  : elsewhere.string();
    std::vector<vyn::WriteField> fields = {field(tag, value)};
    auto out = write_metadata_batch(program, {{jpg, fields}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].ok) << tag;
    EXPECT_TRUE(out[0].error && out[0].error->starts_with("invalid tag name")) << tag;
    EXPECT_FALSE(exiftool_write_one(program, jpg, fields).ok) << tag;
    std::vector<WriteOutcome> same;
    exiftool_write_same_fields(program, {jpg}, fields, false, same);
    EXPECT_FALSE(same[0].ok) << tag;
  }
  // The photo is still in its place, and nothing was moved or linked into the other folder.
  EXPECT_TRUE(fs::is_regular_file(jpg));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Shows that a field can be given by a name or value that differs from ExifTool's own:
// AddlModelInfo is stored as AdditionalModelInformation, and True reads back as Yes.
TEST_F(Writers, NamesAndValuesExifToolSpellsItsOwnWay) {
  fs::path tif = home / "n.tif";
  testing::write_small_tiff(tif);
  auto out = write_metadata_batch(
      program, {{tif,
                 {field("XMP-iptcExt:AddlModelInfo", "tall"), field("XMP-photomech:Tagged", "True"),
                  field("XMP-plus:ModelReleaseStatus", "MR-NON")}}});
  ASSERT_TRUE(out[0].ok) << out[0].error.value_or("");
  // A hash after a tag name asks ExifTool for the stored value and not its readable form. The
  // answer's key comes without the hash.
  auto tags = read_tags(tif, {"XMP-iptcExt:AdditionalModelInformation", "XMP-photomech:Tagged",
                              "XMP-plus:ModelReleaseStatus#"});
  EXPECT_EQ(tags["XMP-iptcExt:AdditionalModelInformation"], "tall");
  EXPECT_EQ(tags["XMP-photomech:Tagged"], "Yes");
  EXPECT_EQ(tags["XMP-plus:ModelReleaseStatus"], "MR-NON");
}

// Each write reads the file, merges one field and replaces the file. Without a lock held across
// those steps, the later replacement would drop the other thread's field. The TIFF and the JPEG
// take this through both writers.
TEST_F(Writers, TwoThreadsWritingOneFileBothLand) {
  for (const char* name : {"two.tif", "two.jpg"}) {
    fs::path p = home / name;
    if (fs::path(name).extension() == ".tif")
      testing::write_small_tiff(p);
    else
      testing::write_camera_jpeg(p);
    std::thread a([&] { write_metadata_batch(program, {{p, {field("XMP-dc:Title", "from a")}}}); });
    std::thread b([&] {
      write_metadata_batch(program, {{p, {field("XMP-photoshop:Headline", "from b")}}});
    });
    // Both threads refer to p in this pass of the loop, so they must end before it does.
    a.join();
    b.join();
    auto tags = read_tags(p, {"XMP-dc:Title", "XMP-photoshop:Headline"});
    EXPECT_EQ(tags["XMP-dc:Title"], "from a") << name;
    EXPECT_EQ(tags["XMP-photoshop:Headline"], "from b") << name;
  }
}

// Writing Tagged as False is also an unlock: the photo becomes writable and stays so. Other
// writes, such as Tagged as True, put the lock back.
TEST_F(Writers, UntaggingUnlocksForGoodAndAFailedUnlockIsReported) {
  fs::path jpg = home / "u.jpg";
  testing::write_camera_jpeg(jpg);
  ASSERT_EQ(::chmod(jpg.c_str(), 0444), 0);
  auto kept = write_metadata_batch(program, {{jpg, {field("XMP-photomech:Tagged", "True")}}});
  EXPECT_TRUE(kept[0].ok);
  EXPECT_EQ(mode_of(jpg), 0444u);
  auto out = write_metadata_batch(program, {{jpg, {field("XMP-photomech:Tagged", "False")}}});
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  // 0444 has become 0644: the owner may write again, and the other bits are as before.
  EXPECT_EQ(mode_of(jpg), 0644u);

  // A lock that cannot be cleared: the metadata is in, the outcome says what failed.
  ASSERT_EQ(::chmod(jpg.c_str(), 0444), 0);
  // The first two mode changes go through to the system and later ones fail. The metadata is thus
  // written, and the step that fails is the final clearing of the lock.
  int calls = 0;
  platform::set_chmod_hook_for_tests([&](const char* p, mode_t m) {
    if (++calls > 2) {
      errno = EROFS;
      return -1;
    }
    return ::chmod(p, m);
  });
  auto refused = write_metadata_batch(
      program, {{jpg, {field("XMP-photomech:Tagged", "no"), field("XMP-dc:Title", "in")}}});
  // The hook refers to the local counter, so it is removed before the test ends.
  platform::set_chmod_hook_for_tests({});
  // The outcome is a failure although the title is in the file, so a failed outcome does not prove
  // that nothing was written.
  EXPECT_FALSE(refused[0].ok);
  EXPECT_EQ(refused[0].error, "clear the lock: Read-only file system");
  EXPECT_EQ(read_tags(jpg, {"XMP-dc:Title"})["XMP-dc:Title"], "in");
  EXPECT_EQ(mode_of(jpg), 0444u);
}

// Making the file writable for the attempt must be undone on the error path too. 0400 also shows
// that the old mode comes back and not a general read-only one.
TEST_F(Writers, AFailedWriteLeavesALockedPhotoLocked) {
  fs::path bad = home / "bad.tif";
  lumora::testing::write_file(bad, "II*\0 broken");
  ASSERT_EQ(::chmod(bad.c_str(), 0400), 0);
  auto out = write_metadata_batch(program, {{bad, {field("XMP-dc:Title", "x")}}});
  EXPECT_FALSE(out[0].ok);
  EXPECT_EQ(mode_of(bad), 0400u);
}

TEST_F(Writers, ARawFileWithoutSidecarGetsANewOneThroughExifTool) {
  fs::path nef = home / "IMG_1.NEF";
  // The file has the name of a NEF but the content of a DNG.
  lumora::testing::write_dng(nef, 8, 6, 1);
  const auto before = imaging::fixtures::read(nef);
  auto out = exiftool_write_one(
      program, nef, {field("XMP-dc:Title", "raw"), field("XMP-Lumora:CardFolder", "103EOS_D")});
  EXPECT_TRUE(out.ok) << out.error.value_or("");
  auto tags = read_tags(home / "IMG_1.xmp", {"XMP-dc:Title", "XMP-Lumora:CardFolder"});
  EXPECT_EQ(tags["XMP-dc:Title"], "raw");
  EXPECT_EQ(imaging::fixtures::read(nef), before);
  // The new sidecar is now the write target, so a later write would go there too.
  EXPECT_EQ(write_target_path(nef), home / "IMG_1.xmp");
}

// The Lumora tags are unknown to ExifTool without this configuration file. The path is worked out
// once here, then the file is removed, and the next write must put it back at the same path.
TEST_F(Writers, TheConfigurationIsWrittenAgainWhenACleanerRemovedIt) {
  auto config = exiftool_config_path();
  ASSERT_TRUE(config);
  EXPECT_EQ(mode_of(*config), 0600u);
  fs::remove(*config);
  fs::path tif = home / "c.tif";
  testing::write_small_tiff(tif);
  auto out = write_metadata_batch(program, {{tif, {field("XMP-Lumora:CardFolder", "101NIKON")}}});
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  EXPECT_TRUE(fs::exists(*config));
  // Runs ExifTool directly because read_tags passes no configuration, and -s3 prints the bare
  // value without a tag name.
  auto tags = platform::run_child(
      program, {"-config", config->native(), "-s3", "-XMP-Lumora:CardFolder", tif.native()});
  EXPECT_EQ(tags.out, "101NIKON\n");
}

// The camera JPEG carries an EXIF date. After a title write, the IPTC and XMP date tags must hold
// it too; the IPTC tag takes just the day.
TEST_F(Writers, CaptureDateFollowsAnExifToolWriteOfIptcFields) {
  fs::path jpg = home / "d.jpg";
  testing::write_camera_jpeg(jpg);
  std::vector<WriteOutcome> out;
  exiftool_write_same_fields(program, {jpg}, {field("XMP-dc:Title", "dated")}, false, out);
  ASSERT_TRUE(out[0].ok) << out[0].error.value_or("");
  auto tags = read_tags(jpg, {"IPTC:DateCreated", "XMP-photoshop:DateCreated"});
  EXPECT_EQ(tags["IPTC:DateCreated"], "2024:05:06");
  EXPECT_EQ(tags["XMP-photoshop:DateCreated"], "2024:05:06 07:08:09");
  // Now the photo carries one plain IPTC date: no further ExifTool run is needed.
  EXPECT_TRUE(needs_capture_date_pass({jpg}).empty());
  // This file does not exist, so nothing shows that it has its date, and it stays on the list.
  EXPECT_EQ(needs_capture_date_pass({home / "-x.tif"}).size(), 1u);
}

// ExifTool as the writers run it, with every command it is handed logged: its
// arguments, the argument file it reads, and what a persistent runner sends.
fs::path counting_exiftool(const fs::path& folder, const fs::path& log) {
  // One program per log: a persistent runner stays with the program it started.
  const fs::path script = folder / ("exiftool-" + log.stem().native());
  // The script goes through fmt::format, so its one pair of braces is the log path, and a literal
  // brace added to it would have to be doubled. With -stay_open the commands arrive on standard
  // input, so tee copies them to the log. exec replaces the shell, so the process the caller
  // started becomes ExifTool itself.
  std::ofstream(script) << fmt::format(R"(#!/bin/bash
log='{}'
printf '%s\n' "$@" >> "$log"
prev=
for a in "$@"; do
  if [ "$prev" = -@ ] && [ "$a" != - ]; then cat -- "$a" >> "$log"; fi
  prev=$a
done
case " $* " in
  *" -stay_open True "*) exec /usr/bin/exiftool "$@" < <(tee -a "$log") ;;
  *) exec /usr/bin/exiftool "$@" ;;
esac
)",
                                       log.native());
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// How many ExifTool commands named a photo: each names its stand-in once.
std::size_t commands_naming_a_photo(const fs::path& log) {
  std::size_t n = 0;
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);)
    if (line.find(".vyn-et.") != std::string::npos) ++n;
  return n;
}

// Each writer must add the date in the same ExifTool command as the title, because a second
// command would mean rewriting the photo twice. A photo that already has either date tag keeps it,
// and the other tag is not filled in.
TEST_F(Writers, TheCaptureDateKeepsItsTimeAndComesInTheSameCommandAsTheFields) {
  auto camera = [](std::uint16_t tag, const std::string& date) {
    fx::ExifFields exif;
    exif.orientation = 1;
    exif.exif_entries.push_back({tag, 2, static_cast<std::uint32_t>(date.size() + 1), date + '\0'});
    return fx::jpeg(16, 12, pf::solid_rgb(16, 12, 10, 200, 30), fx::exif_block(exif));
  };
  struct Case {
    std::string name;
    std::uint16_t exif_tag; // DateTimeOriginal or CreateDate
    std::string held;       // a date tag the photo already has
    std::string iptc, xmp;  // expected; empty: absent
  };
  // With no date tag held, 2023:06:17 14:05:33 goes whole into XMP and as 2023:06:17 into IPTC. In
  // the held cases the old 2020:01:02 stays and the other tag remains absent.
  const std::vector<Case> cases = {
      {"original", 0x9003, "", "2023:06:17", "2023:06:17 14:05:33"},
      {"created", 0x9004, "", "2023:06:17", "2023:06:17 14:05:33"},
      {"xmp-held", 0x9003, "XMP-photoshop:DateCreated", "", "2020:01:02"},
      {"iptc-held", 0x9003, "IPTC:DateCreated", "2020:01:02", ""},
  };
  for (const auto& [writer, write] : exiftool_writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(writer + " " + c.name);
      const fs::path photo = home / fmt::format("{}-{}.jpg", writer, c.name);
      fx::write(photo, camera(c.exif_tag, "2023:06:17 14:05:33"));
      // The earlier date is planted with the real program and not the counting one, so that
      // command does not appear in the log.
      if (!c.held.empty()) {
        ASSERT_EQ(platform::run_child(program, {"-q", "-overwrite_original",
                                                "-" + c.held + "=2020:01:02", photo.native()})
                      .exit_status,
                  0);
      }
      // Each combination has its own log and therefore its own program, so a runner from an
      // earlier case cannot be reused and write to the wrong log.
      const fs::path log = home / fmt::format("{}-{}.log", writer, c.name);
      const fs::path counting = counting_exiftool(home.path(), log);
      WriteOutcome o = write(counting, photo, {field("XMP-dc:Title", "dated")});
      ASSERT_TRUE(o.ok) << o.error.value_or("");
      // One command named the photo; a separate pass for the date would make it two.
      EXPECT_EQ(commands_naming_a_photo(log), 1u) << read_text(log);
      auto tags = read_tags(
          photo, {"IPTC:DateCreated", "XMP-photoshop:DateCreated", "XMP-dc:Title", "ExifIFD:all"});
      // value() with a default answers the empty text for an absent key, which is how the table
      // marks a tag that must not be there.
      EXPECT_EQ(tags.value("IPTC:DateCreated", ""), c.iptc);
      EXPECT_EQ(tags.value("XMP-photoshop:DateCreated", ""), c.xmp);
      EXPECT_EQ(tags.value("XMP-dc:Title", ""), "dated");
      // The camera's own date is untouched.
      EXPECT_EQ(
          tags.value(c.exif_tag == 0x9003 ? "ExifIFD:DateTimeOriginal" : "ExifIFD:CreateDate", ""),
          "2023:06:17 14:05:33");
    }
  }
}

TEST_F(Writers, TheNativeWriterAndExifToolCarryTheSameCaptureDate) {
  // Each writer names the photo's capture date in its own code; a photo must
  // read the same whichever of them wrote its caption.
  fx::ExifFields exif;
  exif.orientation = 1;
  const std::string taken = "2024:05:06 07:08:09";
  exif.exif_entries.push_back(
      {0x9003, 2, static_cast<std::uint32_t>(taken.size() + 1), taken + '\0'});
  const auto camera = fx::jpeg(16, 12, pf::solid_rgb(16, 12, 10, 200, 30), fx::exif_block(exif));
  const std::vector<vyn::WriteField> fields = {field("XMP-dc:Description", "dated")};
  const fs::path native = home / "native.jpg", tool = home / "tool.jpg";
  // Both files start from the same bytes, so a difference afterwards comes from the writers.
  fx::write(native, camera);
  fx::write(tool, camera);
  const NativeResult written = native_write_item({native.native(), fields});
  ASSERT_EQ(written.kind, NativeResult::Kind::Written) << written.text;
  WriteOutcome o = exiftool_write_one(program, tool.native(), fields);
  ASSERT_TRUE(o.ok) << o.error.value_or("");
  const std::vector<std::string> dates = {"IPTC:DateCreated", "XMP-photoshop:DateCreated"};
  auto a = read_tags(native, dates), b = read_tags(tool, dates);
  // The first file is also checked against the known date; comparing the two alone would pass if
  // neither writer had added one.
  EXPECT_EQ(a["XMP-photoshop:DateCreated"], taken);
  EXPECT_EQ(a["IPTC:DateCreated"], "2024:05:06");
  for (const std::string& tag : dates)
    EXPECT_EQ(a.value(tag, ""), b.value(tag, "")) << tag;
}

// Copies the metadata of a source photo into a newly made smaller JPEG. When that cannot be done,
// the caller gets the derivative's bytes back unchanged along with a flag, so it still has a
// usable image.
TEST_F(Writers, DerivativeCopyCarriesMetadataAndSaysWhenItCouldNot) {
  fs::path src = home / "s.jpg";
  testing::write_camera_jpeg(src);
  ASSERT_TRUE(
      write_metadata_batch(program, {{src, {field("XMP-dc:Subject", "goal, save", true)}}})[0].ok);
  auto derivative =
      imaging::fixtures::jpeg(4, 3, imaging::preview_fixtures::solid_rgb(4, 3, 9, 9, 9));
  auto copied = copy_metadata_to_derivative(program, {1u, src.string(), std::nullopt}, derivative,
                                            4, 3, "jpg");
  ASSERT_TRUE(copied.metadata_copied);
  fs::path out = home / "out.jpg";
  imaging::fixtures::write(out, copied.bytes);
  auto tags = read_tags(out, {"XMP-dc:Subject", "ExifIFD:ExifImageWidth", "IFD0:Orientation#"});
  EXPECT_EQ(tags["XMP-dc:Subject"], nlohmann::json({"goal", "save"}));
  // The width is that of the derivative, 4, and not the 16 of the source photo.
  EXPECT_EQ(tags["ExifIFD:ExifImageWidth"], 4);

  lumora::testing::LogCapture logs;
  // Two ways to fail: no ExifTool program here, and a source file that does not exist below.
  auto missing = copy_metadata_to_derivative(
      std::nullopt, {std::nullopt, src.string(), std::nullopt}, derivative, 4, 3, "jpg");
  EXPECT_FALSE(missing.metadata_copied);
  EXPECT_EQ(missing.bytes, derivative);
  auto broken = copy_metadata_to_derivative(
      program, {std::nullopt, (home / "gone.jpg").string(), std::nullopt}, derivative, 4, 3, "jpg");
  EXPECT_FALSE(broken.metadata_copied);
  EXPECT_EQ(broken.bytes, derivative);
}

// Each override ends with its block, so the lookup after them sees the variable as it was before
// the test.
TEST_F(Writers, ProgramAndVersion) {
  {
    lumora::testing::ScopedEnv none("LUMORA_EXIFTOOL", "");
    EXPECT_FALSE(exiftool_path());
  }
  {
    lumora::testing::ScopedEnv relative("LUMORA_EXIFTOOL", "exiftool");
    EXPECT_FALSE(exiftool_path()); // never looked up relative to the working folder
  }
  auto found = exiftool_path();
  ASSERT_TRUE(found);
  const std::string version = exiftool_version(*found);
  EXPECT_FALSE(version.empty());
  // The version must come without the line break that ends the program's output.
  EXPECT_EQ(version.find('\n'), std::string::npos);
  EXPECT_THROW(exiftool_version(home / "nothing"), std::runtime_error);
}

} // namespace
} // namespace lumora::exif

namespace lumora::exif {
namespace {

// A photo whose XMP has two descriptions about different things: ExifTool
// refuses it unless told to ignore minor errors.
void plant_two_abouts(const fs::path& photo, const fs::path& scratch) {
  // The XMP is written to a scratch file first, because ExifTool can load a whole XMP block from a
  // file. Setting the tags one by one would not produce two descriptions with different rdf:about
  // values.
  lumora::testing::write_file(
      scratch,
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      " <rdf:Description rdf:about='uuid:one' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
      "  <dc:format>image/tiff</dc:format>\n </rdf:Description>\n"
      " <rdf:Description rdf:about='uuid:two' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
      "  <xmp:Rating>3</xmp:Rating>\n </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n"
      "<?xpacket end='w'?>\n");
  auto r = platform::run_child(
      testing::exiftool(), {"-overwrite_original", "-XMP<=" + scratch.string(), photo.string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

// ExifTool rejects such a photo at first, and the writer must try again with -m. This is checked
// for the batch, the single write and the shared field list.
TEST_F(Writers, MismatchedRdfAboutIsWrittenAgainWithMinorErrorsIgnored) {
  fs::path odd = home / "odd.tif", plain = home / "plain.tif", one = home / "one.tif",
           many = home / "many.tif";
  for (const auto& p : {odd, plain, one, many})
    testing::write_small_tiff(p);
  for (const auto& p : {odd, one, many})
    plant_two_abouts(p, home / "two.xmp");
  // Starts before the write so that the message about the second run is captured.
  lumora::testing::LogCapture logs;
  std::vector<WriteOutcome> out;
  exiftool_write_batch(program,
                       {{odd, {field("XMP-dc:Title", "x")}}, {plain, {field("XMP-dc:Title", "y")}}},
                       ", ", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  EXPECT_TRUE(out[1].ok);
  // The count is 1: just the rejected photo is written again, and not the plain one from the same
  // batch.
  EXPECT_TRUE(
      logs.contains("ExifTool: writing 1 file(s) again with -m (mismatched rdf:about IDs)"));
  EXPECT_EQ(read_tags(odd, {"XMP-dc:Title"})["XMP-dc:Title"], "x");
  EXPECT_TRUE(exiftool_write_one(program, one, {field("XMP-dc:Title", "z")}).ok);
  EXPECT_EQ(read_tags(one, {"XMP-dc:Title"})["XMP-dc:Title"], "z");
  auto several = exiftool_write_many(program, {many, plain}, {field("XMP-dc:Title", "w")});
  EXPECT_TRUE(several[0].ok && several[1].ok);
  EXPECT_EQ(read_tags(many, {"XMP-dc:Title"})["XMP-dc:Title"], "w");
}

// Shows that outcomes come back regrouped: a, nef, txt, b go in, and nef, txt, a, b come out.
// Callers must match by path and not by position.
TEST_F(Writers, ManyFilesOneFieldListRawFirstThenTheRest) {
  fs::path a = home / "a.tif", nef = home / "n.NEF", b = home / "b.tif", txt = home / "t.txt";
  testing::write_small_tiff(a);
  testing::write_small_tiff(b);
  lumora::testing::write_dng(nef, 8, 6, 1);
  lumora::testing::write_file(txt, "x");
  auto out = exiftool_write_many(program, {a, nef, txt, b}, {field("XMP-dc:Title", "m")});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].path, nef.string());
  EXPECT_TRUE(out[0].ok) << out[0].error.value_or("");
  EXPECT_EQ(out[1].path, txt.string());
  EXPECT_EQ(out[1].error, "unsupported extension: " + txt.string());
  EXPECT_EQ(out[2].path, a.string());
  EXPECT_EQ(out[3].path, b.string());
  EXPECT_TRUE(out[2].ok && out[3].ok);
  auto failures = write_failures(out);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].file_path, txt.string());
  // With no fields there is still one outcome per path, so callers can count on the size.
  EXPECT_EQ(exiftool_write_many(program, {a, txt}, {}).size(), 2u); // no fields: nothing to run

  // The position is advanced by the call itself. The first call passes over the missing file and
  // answers for a.tif; the second finds the list used up and answers nothing.
  std::size_t at = 0;
  std::vector<std::string> paths = {(home / "gone.tif").string(), a.string()};
  auto key = next_file_key(paths, at);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->path, a.string());
  EXPECT_EQ(key->file_size, fs::file_size(a));
  EXPECT_FALSE(next_file_key(paths, at));
}

TEST_F(Writers, ATemporaryFileExifToolLeftBesideAPhotoNoLongerBlocksAWrite) {
  for (const auto& [name, write] : exiftool_writers()) {
    SCOPED_TRACE(name);
    const fs::path folder = home / ("stale-" + name);
    fs::create_directories(folder);
    const fs::path photo = folder / "IMG_0001.tif";
    testing::write_small_tiff(photo);
    // What a kill during a write of an earlier version left.
    lumora::testing::write_file(folder / "IMG_0001.tif_exiftool_tmp", "half a photo");
    const WriteOutcome out = write(program, photo, {field("XMP-dc:Title", "after the kill")});
    EXPECT_TRUE(out.ok) << out.error.value_or("");
    EXPECT_EQ(read_tags(photo, {"XMP-dc:Title"})["XMP-dc:Title"], "after the kill");
    EXPECT_EQ(names_in(folder),
              (std::set<std::string>{"IMG_0001.tif", "IMG_0001.tif_exiftool_tmp"}));
  }
}

// A write also clears temporary files in the photo's folder whose writer has ended. What decides
// is the pid in the name: a dead one is swept, while a live one, this process's own, or a name of
// another form is left alone.
TEST_F(Writers, DeadWritersTemporaryFilesAreSweptAndLiveOnesLeft) {
  const std::string dead = std::to_string(dead_pid());
  const std::string self = std::to_string(::getpid());
  const std::string live = "1"; // init runs as long as the machine does
  struct Case {
    std::string name;
    bool kept;
  };
  // The first three names carry a dead pid and go; the other five stay. The high counter on this
  // process's own file keeps it apart from the names the write itself makes.
  const std::vector<Case> cases = {
      {".vyn-et." + dead + ".3.tif", false},
      {".vyn-et." + dead + ".4.tif_exiftool_tmp", false},
      {".IMG_0001.tif." + dead + ".5.vyn-tmp", false},
      {".vyn-et." + live + ".6.tif_exiftool_tmp", true},
      {".IMG_0001.tif." + live + ".7.vyn-tmp", true},
      {".vyn-et." + self + ".999999.tif", true},
      {".IMG_0001.tif." + dead + ".8.part", true}, // the ingest's own
      {"notes.txt_exiftool_tmp", true},
  };
  // The TIFF goes through ExifTool and the JPEG through the native writer, and both must sweep
  // both kinds of name.
  for (const char* kind : {"exiftool", "native"}) {
    SCOPED_TRACE(kind);
    const bool native = std::string(kind) == "native";
    const fs::path folder = home / kind;
    fs::create_directories(folder);
    const fs::path photo = folder / (native ? "IMG_0001.jpg" : "IMG_0001.tif");
    native ? testing::write_camera_jpeg(photo) : testing::write_small_tiff(photo);
    for (const auto& c : cases)
      lumora::testing::write_file(folder / c.name, "debris");
    const auto out = write_metadata_batch(program, {{photo, {field("XMP-dc:Title", "swept")}}});
    ASSERT_TRUE(out[0].ok) << out[0].error.value_or("");
    EXPECT_EQ(read_tags(photo, {"XMP-dc:Title"})["XMP-dc:Title"], "swept");
    const std::set<std::string> left = names_in(folder);
    for (const auto& c : cases)
      EXPECT_EQ(left.count(c.name), c.kept ? 1u : 0u) << c.name;
    // The photo and the five kept files make six names, so the write's own temporary files are
    // gone as well.
    EXPECT_EQ(left.size(),
              1 + std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.kept; }));
  }
}

// Written through a hard link, and through a copy as on a FAT card.
class StandIns : public Writers, public ::testing::WithParamInterface<bool> {
protected:
  // The switch holds for the whole process, so the destructor sets it back and later tests use
  // links again.
  StandIns() { set_stand_in_copies_for_tests(GetParam()); }
  ~StandIns() override { set_stand_in_copies_for_tests(false); }
};
INSTANTIATE_TEST_SUITE_P(LinkOrCopy, StandIns, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Copy" : "Link"; });

TEST_P(StandIns, ANameOf250BytesIsWrittenKeepingItsModeAndLock) {
  const std::string stem(246, 'x');
  for (const auto& [name, write] : exiftool_writers()) {
    SCOPED_TRACE(name);
    const fs::path folder = home / ("long-" + name);
    fs::create_directories(folder);
    const fs::path photo = folder / (stem + ".tif");
    ASSERT_EQ(photo.filename().native().size(), 250u);
    testing::write_small_tiff(photo);
    ASSERT_EQ(::chmod(photo.c_str(), 0444), 0); // Locked
    const WriteOutcome out = write(program, photo, {field("XMP-dc:Title", "long")});
    EXPECT_TRUE(out.ok) << out.error.value_or("");
    EXPECT_EQ(out.path, photo.native());
    EXPECT_EQ(read_tags(photo, {"XMP-dc:Title"})["XMP-dc:Title"], "long");
    EXPECT_EQ(mode_of(photo), 0444u);
    EXPECT_EQ(names_in(folder), std::set<std::string>{photo.filename().native()});
  }
}

TEST_P(StandIns, AFailedWriteLeavesNoTemporaryFileAndNamesThePhoto) {
  for (const auto& [name, write] : exiftool_writers()) {
    SCOPED_TRACE(name);
    const fs::path folder = home / ("bad-" + name);
    fs::create_directories(folder);
    const fs::path bad = folder / "bad.tif";
    // The length 23 is given so that the NUL after the first three bytes is kept and does not end
    // the text.
    lumora::testing::write_file(bad, std::string("II*\0 broken, not a tiff", 23));
    const std::string before = lumora::testing::read_file(bad);
    const WriteOutcome out = write(program, bad, {field("XMP-dc:Title", "x")});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error.value_or("").find(".vyn-et."), std::string::npos) << *out.error;
    EXPECT_NE(out.error.value_or("").find("bad.tif"), std::string::npos) << *out.error;
    EXPECT_EQ(names_in(folder), std::set<std::string>{"bad.tif"});
    EXPECT_EQ(lumora::testing::read_file(bad), before);
  }
}

// Renaming a finished file over the link's path would replace the link with a regular file. The
// writer has to follow the link first and replace the file it points to.
TEST_F(Writers, AWriteThroughALinkChangesTheFileItNamesAndKeepsTheLink) {
  const fs::path real = home / "real.tif", link = home / "link.tif";
  testing::write_small_tiff(real);
  fs::create_symlink(real, link);
  const WriteOutcome out = exiftool_write_one(program, link, {field("XMP-dc:Title", "through")});
  EXPECT_TRUE(out.ok) << out.error.value_or("");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_tags(real, {"XMP-dc:Title"})["XMP-dc:Title"], "through");
}

TEST_F(Writers, AnIdleRunnerEndsAndALaterWriteStartsANewOne) {
  // Shortens the idle limit so that the test need not wait for the normal one. The guard below
  // restores it even when an assertion ends the test early.
  set_runner_idle_limit_for_tests(std::chrono::milliseconds(200));
  struct Restore {
    ~Restore() { set_runner_idle_limit_for_tests(kRunnerIdleLimit); }
  } restore;
  const fs::path photo = home / "idle.tif";
  testing::write_small_tiff(photo);
  int first = -1;
  {
    // The block gives the lease back at its end. The runner counts as idle from then on, so its
    // pid is noted while the lease is held.
    ExifToolLease lease(program);
    ASSERT_EQ(lease.tool().run({"-ver"}).status, 0);
    first = lease.tool().pid();
  }
  ASSERT_GT(first, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Signal 0 sends nothing and just tells whether the pid exists. A process that has ended but was
  // not reaped still exists, so the loop ends early just when the runner has been collected too.
  // After ten seconds it gives up, and the next check fails.
  while (::kill(first, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::kill(first, 0), 0) << "the idle ExifTool " << first << " still runs";

  // The old runner is gone, so this write works just when a new one is started in its place.
  const WriteOutcome out = exiftool_write_one(program, photo, {field("XMP-dc:Title", "later")});
  EXPECT_TRUE(out.ok) << out.error.value_or("");
  EXPECT_EQ(read_tags(photo, {"XMP-dc:Title"})["XMP-dc:Title"], "later");
}

} // namespace
} // namespace lumora::exif
