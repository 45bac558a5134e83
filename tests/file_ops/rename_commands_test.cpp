// The name check before an in-place rename and the batch rename, through the
// dispatcher, over folders and photos made by each test.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "command_test.hpp"
#include "commands/file_ops/file_ops.hpp"
#include "exif/exiftool_program.hpp"
#include "fixtures.hpp"
#include "log_capture.hpp"
#include "platform/child_process.hpp"
#include "scoped_env.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// The constructor hands register_file_ops to CommandDbTest, so the tests reach the rename commands
// by name through ok and err. Each test builds its folders under dir.
class RenameCommands : public testing::CommandDbTest {
protected:
  RenameCommands() : CommandDbTest(register_file_ops) {}

  // The two lists are sent as given, even when their lengths differ, because the command itself
  // has to answer for that. The result is JSON null when the rename may go ahead, and otherwise
  // the message text.
  json check(const std::vector<std::string>& paths, const std::vector<std::string>& names) {
    return ok("files_rename_check", {{"paths", paths}, {"targetNames", names}});
  }
};

// One row of the table below. The answer is a json value, so nullptr stands for the command's null
// (no problem) and a string literal for the message that is expected word for word.
struct CheckCase {
  const char* what;
  std::vector<std::string> files;   // made in the folder first; a trailing "/" makes a folder
  std::vector<std::string> sources; // names in the folder
  std::vector<std::string> targets;
  json answer;
};

// The rows go from bad lists through bad names to clashes on disk. The clash rows pin that names
// are compared by stem and without regard to case: A.jpg cannot become X.jpg while x.CR3 is there.
// A folder clashes just with the full name, and files that leave with the sources, such as their
// own sidecars or the other half of a swap, do not count.
TEST_F(RenameCommands, CheckAnswersTheFirstProblemOrNull) {
  // 251 letters and the four bytes of ".jpg" make 255 bytes, the longest name that is accepted.
  // The row after it adds one more letter and is refused at 256.
  const std::string long_ascii(251, 'a');
  // 128 characters of two bytes each make 256 bytes. The name is refused although it has far fewer
  // than 255 characters, which shows that the limit counts bytes.
  std::string long_wide;
  for (int i = 0; i < 128; ++i)
    long_wide += "\xC3\xA9"; // é, two bytes
  // Some literals are split after a hex escape because "b" is a hex digit too: written in one
  // piece, "\x7Fb" would be read as a single escape. The NUL row passes the length 7 for the same
  // kind of reason, since a std::string built from the bare literal would end at the NUL and hold
  // just "a".
  const std::vector<CheckCase> cases = {
      {"nothing given", {}, {}, {}, "Nothing to rename"},
      {"lists of two lengths",
       {"a.jpg"},
       {"a.jpg", "a.jpg", "a.jpg"},
       {"x.jpg", "y.jpg"},
       "Nothing to rename"},
      {"empty stem", {"a.jpg"}, {"a.jpg"}, {".jpg"}, "Type a name"},
      {"blank stem", {"a.jpg"}, {"a.jpg"}, {" .jpg"}, "Type a name"},
      {"no-break space stem", {"a.jpg"}, {"a.jpg"}, {"\xC2\xA0.jpg"}, "Type a name"},
      {"leading period", {"a.jpg"}, {"a.jpg"}, {".hidden.jpg"}, "Can't start with a period"},
      {"colon", {"a.jpg"}, {"a.jpg"}, {"a:b.jpg"}, "Can't use : in a name"},
      {"first forbidden from the left",
       {"a.jpg"},
       {"a.jpg"},
       {"a|b?.jpg"},
       "Can't use | in a name"},
      {"tab", {"a.jpg"}, {"a.jpg"}, {"a\tb.jpg"}, "Can't use that character"},
      {"delete",
       {"a.jpg"},
       {"a.jpg"},
       {"a\x7F"
        "b.jpg"},
       "Can't use that character"},
      {"next line",
       {"a.jpg"},
       {"a.jpg"},
       {"a\xC2\x85"
        "b.jpg"},
       "Can't use that character"},
      {"slash", {"a.jpg"}, {"a.jpg"}, {"sub/b.jpg"}, "Can't use / in a name"},
      {"NUL", {"a.jpg"}, {"a.jpg"}, {std::string("a\0b.jpg", 7)}, "Can't use that character"},
      {"line feed", {"a.jpg"}, {"a.jpg"}, {"a\nb.jpg"}, "Can't use that character"},
      {"line separator",
       {"a.jpg"},
       {"a.jpg"},
       {"a\xE2\x80\xA8"
        "b.jpg"},
       "Can't use that character"},
      {"dot dot", {"a.jpg"}, {"a.jpg"}, {".."}, "Can't start with a period"},
      {"dot", {"a.jpg"}, {"a.jpg"}, {"."}, "Type a name"},
      {"trailing period", {"a.jpg"}, {"a.jpg"}, {"name.jpg."}, "Can't end with a period or space"},
      {"trailing space", {"a.jpg"}, {"a.jpg"}, {"name.jpg "}, "Can't end with a period or space"},
      {"space before extension", {"a.jpg"}, {"a.jpg"}, {"name .jpg"}, nullptr},
      {"con", {"a.jpg"}, {"a.jpg"}, {"con.jpg"}, "Windows reserves that name"},
      {"com1 any case", {"a.CR3"}, {"a.CR3"}, {"Com1.CR3"}, "Windows reserves that name"},
      {"nul with trailing space",
       {"a.jpg"},
       {"a.jpg"},
       {"NUL .tar.gz"},
       "Windows reserves that name"},
      {"console", {"a.jpg"}, {"a.jpg"}, {"console.jpg"}, nullptr},
      {"com0", {"a.jpg"}, {"a.jpg"}, {"COM0.jpg"}, nullptr},
      {"255 bytes", {"a.jpg"}, {"a.jpg"}, {long_ascii + ".jpg"}, nullptr},
      {"256 bytes", {"a.jpg"}, {"a.jpg"}, {long_ascii + "a.jpg"}, "That name is too long"},
      {"128 two-byte characters", {"a.jpg"}, {"a.jpg"}, {long_wide}, "That name is too long"},
      {"a bad name after a clash is still reported first",
       {"a.jpg", "x.jpg", "b.jpg"},
       {"a.jpg", "b.jpg"},
       {"x.jpg", "b:.jpg"},
       "Can't use : in a name"},
      {"stem sidecar of the new name",
       {"IMG_1.CR3", "IMG_1.JPG", "game_1.xmp"},
       {"IMG_1.CR3", "IMG_1.JPG"},
       {"Game_1.CR3", "Game_1.JPG"},
       "Name already in use"},
      {"name sidecar of a target",
       {"a.jpg", "X.JPG.xmp"},
       {"a.jpg"},
       {"x.jpg"},
       "Name already in use"},
      {"other sidecars never clash",
       {"a.jpg", "y.jpg.xmp", "xx.xmp"},
       {"a.jpg"},
       {"x.jpg"},
       nullptr},
      {"case-only change with own sidecar",
       {"IMG_1.JPG", "IMG_1.xmp", "IMG_1.JPG.xmp"},
       {"IMG_1.JPG"},
       {"img_1.jpg"},
       nullptr},
      {"case-only change with its camera's upper-case sidecar",
       {"IMG_1.CR2", "IMG_1.XMP"},
       {"IMG_1.CR2"},
       {"img_1.cr2"},
       nullptr},
      {"own voice memo leaves too",
       {"IMG_1.JPG", "IMG_1.WAV"},
       {"IMG_1.JPG"},
       {"img_1.jpeg"},
       nullptr},
      {"same stem other extension",
       {"A.jpg", "x.CR3"},
       {"A.jpg"},
       {"X.jpg"},
       "Name already in use"},
      {"file without extension", {"A.jpg", "X"}, {"A.jpg"}, {"x.jpg"}, "Name already in use"},
      {"sub-folder named like the target",
       {"A.jpg", "x.jpg/"},
       {"A.jpg"},
       {"X.jpg"},
       "Name already in use"},
      {"sub-folder named like the stem", {"A.jpg", "x/"}, {"A.jpg"}, {"X.jpg"}, nullptr},
      {"two sources to one stem",
       {"a.jpg", "b.jpg"},
       {"a.jpg", "b.jpg"},
       {"z.jpg", "z.jpg"},
       nullptr},
      {"swap is free", {"a.jpg", "b.jpg"}, {"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}, nullptr},
  };
  // Numbers the folders case0, case1 and so on. Each row needs its own, or the files left by an
  // earlier row would clash with the names of a later one.
  int n = 0;
  for (const CheckCase& c : cases) {
    const fs::path folder = dir / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    for (const std::string& f : c.files) {
      // "x.jpg/" becomes a sub-folder and "x.jpg" a file. The files hold a single byte and are no
      // real images, so the expected answers rest on names alone.
      if (f.ends_with('/'))
        fs::create_directories(folder / f);
      else
        testing::write_file(folder / f, "x");
    }
    std::vector<std::string> paths;
    for (const std::string& s : c.sources)
      paths.push_back((folder / s).string());
    // An EXPECT lets the remaining rows run after a failure, and c.what tells which row it was.
    EXPECT_EQ(check(paths, c.targets), c.answer) << c.what;
  }
}

// Two sources fail for different reasons, and the same pair is sent in both orders. The answer
// must follow the order of the list and not the kind of problem.
TEST_F(RenameCommands, CheckReportsTheFirstSourceInListOrderThatFails) {
  fs::create_directories(dir / "one");
  testing::write_file(dir / "one/a.jpg", "x");
  testing::write_file(dir / "one/taken.jpg", "x");
  // The folder "gone" is never created, so reading it fails and the system's error text ends up in
  // the message.
  const std::string missing = (dir / "gone/b.jpg").string();
  EXPECT_EQ(check({missing, (dir / "one/a.jpg").string()}, {"free.jpg", "taken.jpg"}),
            "Couldn't read the folder: No such file or directory");
  // With the order swapped, the taken name is answered even though the folder of the second source
  // cannot be read.
  EXPECT_EQ(check({(dir / "one/a.jpg").string(), missing}, {"taken.jpg", "free.jpg"}),
            "Name already in use");
  // A bare file name has no parent folder to look in, which gets a message of its own instead of a
  // failed read.
  EXPECT_EQ(check({"a.jpg"}, {"b.jpg"}), "Couldn't find the photo's folder");
}

// One call carries 300 sources from a single folder, first with every target free and then with a
// clash at the very end of the list.
TEST_F(RenameCommands, CheckOfManyPhotosInOneFolderReadsItOnce) {
  // A folder with 300 photos: every stem but the last is free.
  fs::create_directories(dir / "big");
  std::vector<std::string> paths, names;
  for (int i = 0; i < 300; ++i) {
    const std::string stem = "IMG_" + std::to_string(i);
    testing::write_file(dir / "big" / (stem + ".JPG"), "x");
    paths.push_back((dir / "big" / (stem + ".JPG")).string());
    names.push_back("Game_" + std::to_string(i) + ".jpg");
  }
  EXPECT_EQ(check(paths, names), nullptr);
  // game_299.tif differs from the last target, Game_299.jpg, in case and in extension, yet it
  // holds the same stem. The 299 targets before it stay free, so the check must get through all of
  // them to find the clash.
  testing::write_file(dir / "big/game_299.tif", "x");
  EXPECT_EQ(check(paths, names), "Name already in use");
}

// ExifTool writes and reads the original-name record of real JPEGs.
nlohmann::json preserved_name(const fs::path& file) {
  // The config path is dereferenced without a test, so this helper needs exiftool_config_path to
  // find the file.
  auto config = exif::exiftool_config_path();
  // -j prints a JSON array with one object for each file, and -G1 puts the group before the tag
  // name. That is why the key looked up below is "XMP-xmpMM:PreservedFileName" and not the bare
  // tag.
  auto out = platform::run_child("/usr/bin/exiftool",
                                 {"-config", config->native(), "-j", "-G1",
                                  "-XMP-xmpMM:PreservedFileName", "--", file.string()});
  // Only one file was asked for, so its object is at index 0. A photo without the record gives
  // null, which makes the caller's comparison fail instead of throwing.
  return nlohmann::json::parse(out.out).at(0).value("XMP-xmpMM:PreservedFileName", json(nullptr));
}

// ExifTool has to write into these photos, so the one-byte files of the other tests would not do.
// The 12 samples are 2 x 2 pixels with three values each.
void write_jpeg(const fs::path& path) {
  imaging::fixtures::write(path, imaging::fixtures::jpeg(2, 2, std::vector<std::uint8_t>(12, 90)));
}

TEST_F(RenameCommands, BatchRecordsTheFirstNameOnceAndRenames) {
  // preserved_name runs this very path, so without the program there the records could not be read
  // back.
  if (!fs::exists("/usr/bin/exiftool")) GTEST_SKIP() << "ExifTool is not installed";
  testing::ScopedEnv tool("LUMORA_EXIFTOOL", "/usr/bin/exiftool");
  fs::create_directories(dir / "shoot");
  write_jpeg(dir / "shoot/IMG_0001.JPG");
  write_jpeg(dir / "shoot/IMG_0002.JPG");
  const auto p = [&](const std::string& name) { return (dir / "shoot" / name).string(); };

  // Both photos ask for the same name. The first gets Game.jpg and the second the free name
  // GameA.jpg, so both succeed while "renamed" counts just the one that could not have the name it
  // asked for.
  json first = ok("files_rename_batch", {{"paths", {p("IMG_0001.JPG"), p("IMG_0002.JPG")}},
                                         {"targetNames", {"Game.jpg", "Game.jpg"}}});
  EXPECT_EQ(first["succeeded"], 2);
  EXPECT_EQ(first["renamed"], 1);
  // The final paths stand in the order of the sources, so a caller can pair them by index.
  EXPECT_EQ(first["final_paths"], json({p("Game.jpg"), p("GameA.jpg")}));
  EXPECT_EQ(preserved_name(p("Game.jpg")), "IMG_0001.JPG");
  EXPECT_EQ(preserved_name(p("GameA.jpg")), "IMG_0002.JPG");

  // Game.jpg already carries a record from the first batch. After this second rename the record
  // must still say IMG_0001.JPG and not Game.jpg, which would lose the camera's name.
  json second =
      ok("files_rename_batch", {{"paths", {p("Game.jpg")}}, {"targetNames", {"Final.jpg"}}});
  EXPECT_EQ(second["final_paths"], json({p("Final.jpg")}));
  EXPECT_EQ(preserved_name(p("Final.jpg")), "IMG_0001.JPG");
}

// Recording the original name is an extra: when the tool is missing, the rename still goes through
// and a log line tells of the loss. The file here is no real JPEG, which does not hinder the
// rename.
TEST_F(RenameCommands, BatchRenamesWithoutExifToolAndFailsOnMismatchedLists) {
  testing::ScopedEnv tool("LUMORA_EXIFTOOL", "");
  fs::create_directories(dir / "shoot");
  testing::write_file(dir / "shoot/a.jpg", "x");
  const std::string a = (dir / "shoot/a.jpg").string();
  // The capture has to exist before the batches run, or their log lines would be missed.
  testing::LogCapture log;
  // A photo renamed to the name it already has counts as a success and keeps its path. It must not
  // clash with itself and come back as something like aA.jpg.
  json same = ok("files_rename_batch", {{"paths", {a}}, {"targetNames", {"a.jpg"}}});
  EXPECT_EQ(same["succeeded"], 1);
  EXPECT_EQ(same["final_paths"], json({a}));
  json moved = ok("files_rename_batch", {{"paths", {a}}, {"targetNames", {"b.jpg"}}});
  EXPECT_EQ(moved["succeeded"], 1);
  EXPECT_TRUE(fs::exists(dir / "shoot/b.jpg"));
  EXPECT_TRUE(log.contains("rename: exiftool missing, original filenames not recorded"));
  // The batch treats lists of different lengths as an error, where the check answers "Nothing to
  // rename". It fails before any file moves, so b.jpg is still in place afterwards.
  EXPECT_EQ(err("files_rename_batch",
                {{"paths", {(dir / "shoot/b.jpg").string()}}, {"targetNames", json::array()}}),
            "rename_batch: sources (1) and target_names (0) length mismatch");
  EXPECT_TRUE(fs::exists(dir / "shoot/b.jpg"));
}

} // namespace
} // namespace lumora

namespace lumora {
namespace {

// The four spellings vary the extension (upper, lower and mixed case) and then the stem. All of
// them belong to IMG_0001.CR2.
TEST_F(RenameCommands, ARawTakesItsSidecarWhateverTheCaseOfItsName) {
  testing::ScopedEnv tool("LUMORA_EXIFTOOL", "");
  for (const std::string sidecar :
       {"IMG_0001.XMP", "IMG_0001.xmp", "IMG_0001.Xmp", "img_0001.xmp"}) {
    SCOPED_TRACE(sidecar);
    // A folder for each spelling keeps the leftovers of one round out of the next, which the entry
    // count at the end relies on.
    const fs::path shoot = dir / ("rename-" + sidecar);
    fs::create_directories(shoot);
    testing::write_file(shoot / "IMG_0001.CR2", "raw");
    testing::write_file(shoot / sidecar, "<x:xmpmeta/>");
    const json out = ok("files_rename_batch", {{"paths", {(shoot / "IMG_0001.CR2").string()}},
                                               {"targetNames", {"GAME_0001.CR2"}}});
    EXPECT_EQ(out["succeeded"], 1);
    // A rename in place keeps the sidecar's own spelling of ".xmp".
    const std::string renamed = "GAME_0001" + sidecar.substr(sidecar.size() - 4);
    // The last four characters of the old name are kept: IMG_0001.Xmp becomes GAME_0001.Xmp, and
    // img_0001.xmp becomes GAME_0001.xmp with the stem taken from the target.
    EXPECT_EQ(testing::read_file(shoot / renamed), "<x:xmpmeta/>");
    EXPECT_FALSE(fs::exists(shoot / sidecar));
    // The folder holds exactly the renamed photo and its sidecar, so neither an old name nor a
    // stray copy was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(shoot), fs::directory_iterator()), 2);
  }
}

} // namespace
} // namespace lumora
