// What leaves the card with a photo at ingest: its sidecar whatever the case
// of its name, its rating, and the card file's dates on every copy.
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "command_test.hpp"
#include "commands/ingest/ingest.hpp"
#include "commands/metadata/metadata.hpp"
#include "ingest_support.hpp"
#include "scoped_env.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using processing::testing::camera_jpeg;
using processing::testing::read_bytes;
using processing::testing::write_bytes;

// The pair of braces marks the place of the rating and must occur only once, since
// sidecar_with_rating replaces the first pair it finds.
constexpr std::string_view kSidecar =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
    "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='{}'/></rdf:RDF></x:xmpmeta>";

std::string sidecar_with_rating(int rating) {
  std::string text(kSidecar);
  // Swaps the two characters "{}" for the number, so 4 gives xmp:Rating='4'. Without the braces
  // find would return npos and replace would throw.
  text.replace(text.find("{}"), 2, std::to_string(rating));
  return text;
}

// A moment well before the test ran, with a fraction a copy would lose.
constexpr timespec kCardTime{1714979289, 123456789};

// Sets the access and the modification time alike. The ASSERT inside leaves only this function, so
// a caller goes on after a failure.
void date_card_file(const fs::path& p) {
  const timespec times[2] = {kCardTime, kCardTime};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Uses EXPECT because ASSERT is not allowed in a function that returns a value. If stat fails, the
// zeroed time is returned and the date comparison fails as well.
timespec mtime_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mtim;
}

// A macro, so that a failure is reported at the line of the caller. The do-while makes it a single
// statement that can be a loop body without braces. Nanoseconds are compared too, so a copy that
// keeps only whole seconds does not pass.
#define EXPECT_CARD_DATE(path)                                                                     \
  do {                                                                                             \
    const timespec got = mtime_of(path);                                                           \
    EXPECT_EQ(got.tv_sec, kCardTime.tv_sec) << (path);                                             \
    EXPECT_EQ(got.tv_nsec, kCardTime.tv_nsec) << (path);                                           \
  } while (0)

// Registers the rating commands next to ingest because one test imports the ratings from the
// copies that ingest has made.
class CardSidecars : public testing::CommandDbTest {
protected:
  CardSidecars()
      : CommandDbTest([](CommandTable& t) {
          register_ingest(t);
          register_metadata_ratings(t);
        }) {}

  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all.
    if (!fs::exists("/usr/bin/exiftool")) GTEST_SKIP() << "sidecars travel through ExifTool";
  }

  // A card file dated kCardTime.
  fs::path card(const fs::path& folder, const std::string& name, const std::string& bytes) {
    const fs::path p = folder / name;
    write_bytes(p, bytes);
    // Has to come after the write, which would otherwise set the modification time to now.
    date_card_file(p);
    return p;
  }
  // Builds the arguments of one ingest call. Sources and target names are paired by position, so
  // both lists need the same length and order.
  json chunk(const std::vector<fs::path>& sources, const std::vector<std::string>& targets,
             const std::string& mode) {
    json paths = json::array();
    for (const fs::path& s : sources)
      paths.push_back(s.string());
    return {{"paths", paths},   {"targetNames", targets}, {"dest", dest.string()}, {"mode", mode},
            {"applyXmp", true}, {"runId", "run-" + mode}, {"xmpOverwrite", false}};
  }

  // Points the program at the same binary that SetUp looks for, for as long as the fixture lives.
  testing::ScopedEnv tool{"LUMORA_EXIFTOOL", "/usr/bin/exiftool"};
  fs::path dest = dir / "shoot";
};

TEST_F(CardSidecars, ARawLeavesTheCardWithItsSidecarWhateverTheCaseOfItsName) {
  for (const std::string mode : {"copy", "move"}) {
    // The last name differs from the photo in its stem as well as its extension, so matching has
    // to ignore case in both.
    for (const std::string sidecar :
         {"IMG_0001.XMP", "IMG_0001.xmp", "IMG_0001.Xmp", "img_0001.xmp"}) {
      SCOPED_TRACE(mode + " " + sidecar);
      // Each combination gets its own card folder and, through the target below, its own
      // destination folder. No round can find a sidecar or a copy left by another.
      const fs::path folder = dir / "card" / mode / sidecar;
      const fs::path raw = card(folder, "IMG_0001.CR2", "raw bytes");
      card(folder, sidecar, sidecar_with_rating(2));
      const std::string target = mode + "/" + sidecar + "/GAME_0001.CR2";
      const json out = ok("files_ingest", chunk({raw}, {target}, mode));
      EXPECT_EQ(out["succeeded"], 1);
      const fs::path landed = dest / target;
      EXPECT_EQ(read_bytes(landed), "raw bytes");
      // The sidecar lands under the copy's stem as "<stem>.xmp".
      EXPECT_EQ(read_bytes(landed.parent_path() / "GAME_0001.xmp"), sidecar_with_rating(2));
      EXPECT_CARD_DATE(landed.parent_path() / "GAME_0001.xmp");
      // Moved, nothing of the frame stays on the card; copied, the card is as it was.
      EXPECT_EQ(fs::exists(raw), mode == "copy");
      EXPECT_EQ(fs::exists(folder / sidecar), mode == "copy");
    }
  }
}

TEST_F(CardSidecars, TheRatingOfAnUpperCaseSidecarArrivesInTheDatabase) {
  const fs::path folder = dir / "card" / "DCIM" / "100CANON";
  // A raw and a JPEG are both needed: the raw's sidecar lands beside the copy, while the JPEG's is
  // written into the copy itself. The import has to find the rating in either place.
  const fs::path raw = card(folder, "IMG_0001.CR2", "raw bytes");
  card(folder, "IMG_0001.XMP", sidecar_with_rating(4));
  const fs::path jpeg = card(folder, "IMG_0002.JPG", camera_jpeg(2));
  card(folder, "IMG_0002.XMP", sidecar_with_rating(3));
  const json out =
      ok("files_ingest", chunk({raw, jpeg}, {"GAME_0001.CR2", "GAME_0002.JPG"}, "copy"));
  ASSERT_EQ(out["succeeded"], 2);
  const std::string raw_copy = (dest / "GAME_0001.CR2").string();
  const std::string jpeg_copy = (dest / "GAME_0002.JPG").string();
  // Asks for the copies and not the card files, so the ratings can only come from what ingest
  // brought along.
  const json rows = ok("ratings_import_from_xmp", {{"paths", {raw_copy, jpeg_copy}}});
  EXPECT_EQ(count("SELECT rating FROM photo_ratings WHERE file_path = ?1", {raw_copy}), 4)
      << rows.dump();
  EXPECT_EQ(count("SELECT rating FROM photo_ratings WHERE file_path = ?1", {jpeg_copy}), 3)
      << rows.dump();
}

TEST_F(CardSidecars, CopiesKeepTheCardDatesAndTheAnswerNamesTheChangedOnes) {
  const fs::path folder = dir / "card" / "DCIM" / "100CANON";
  // Five frames, one for each way a copy can turn out: A has nothing extra, B is given an original
  // name, C is a raw with a sidecar, D is a JPEG with a sidecar and E has a sound file.
  const fs::path plain = card(folder, "A.JPG", camera_jpeg(1));
  const fs::path stamped = card(folder, "B.JPG", camera_jpeg(2));
  const fs::path raw = card(folder, "C.CR2", "raw bytes");
  card(folder, "C.xmp", sidecar_with_rating(1));
  const fs::path tagged = card(folder, "D.JPG", camera_jpeg(4));
  card(folder, "D.XMP", sidecar_with_rating(5));
  const fs::path voiced = card(folder, "E.JPG", camera_jpeg(5));
  card(folder, "E.WAV", "RIFF memo");
  json args = chunk({plain, stamped, raw, tagged, voiced},
                    {"G_A.JPG", "G_B.JPG", "G_C.CR2", "G_D.JPG", "G_E.JPG"}, "copy");
  // Matches the sources by position. An empty string leaves the copy unstamped, so only B is named
  // in stamped_paths.
  args["originalNames"] = {"", "B.JPG", "", "", ""};
  const json out = ok("files_ingest", args);
  ASSERT_EQ(out["succeeded"], 5) << out.dump();
  const auto at = [&](const std::string& name) { return (dest / name).string(); };
  EXPECT_EQ(out["stamped_paths"], json({at("G_B.JPG")}));
  // B changes through its stamp and D through the rating written into it. C is not listed, because
  // its sidecar stays a separate file and the raw keeps its bytes.
  EXPECT_EQ(out["changed_paths"], json({at("G_B.JPG"), at("G_D.JPG")}));
  // Covers the files that travel along, G_C.xmp and G_E.WAV, as well as the photos. For B and D
  // the date must be put back after the copy was written to, since writing moves it to now.
  for (const char* name :
       {"G_A.JPG", "G_B.JPG", "G_C.CR2", "G_C.xmp", "G_D.JPG", "G_E.JPG", "G_E.WAV"})
    EXPECT_CARD_DATE(dest / name);
  // What the answer does not name is the card's file byte for byte.
  EXPECT_EQ(read_bytes(dest / "G_A.JPG"), read_bytes(plain));
  EXPECT_EQ(read_bytes(dest / "G_C.CR2"), read_bytes(raw));
  EXPECT_EQ(read_bytes(dest / "G_E.JPG"), read_bytes(voiced));
  EXPECT_NE(read_bytes(dest / "G_B.JPG"), read_bytes(stamped));
  EXPECT_NE(read_bytes(dest / "G_D.JPG"), read_bytes(tagged));

  // Moved, a file keeps its dates too, also when the card sidecar is written into it.
  const fs::path moved = card(folder, "F.JPG", camera_jpeg(6));
  const fs::path moved_tagged = card(folder, "H.JPG", camera_jpeg(7));
  card(folder, "H.XMP", sidecar_with_rating(2));
  const json second =
      ok("files_ingest", chunk({moved, moved_tagged}, {"G_F.JPG", "G_H.JPG"}, "move"));
  ASSERT_EQ(second["succeeded"], 2) << second.dump();
  EXPECT_EQ(second["changed_paths"], json({at("G_H.JPG")}));
  EXPECT_CARD_DATE(dest / "G_F.JPG");
  EXPECT_CARD_DATE(dest / "G_H.JPG");
  // The source is gone after the move, so the expected bytes are made again from the same number.
  EXPECT_EQ(read_bytes(dest / "G_F.JPG"), camera_jpeg(6));
  // Its rating now sits inside the moved photo, and the sidecar has to leave the card with it.
  EXPECT_FALSE(fs::exists(folder / "H.XMP"));
}

} // namespace
} // namespace lumora
