// The photo index writers over a real database, reading photos made here with
// the real ExifTool.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "db/photo_index.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "log_capture.hpp"
#include "processing/index_store.hpp"
#include "read_support.hpp"
#include "temp_home.hpp"
#include "write_support.hpp"

namespace lumora::browse {
namespace {

namespace fs = std::filesystem;
using lumora::testing::TempDir;
using lumora::testing::TempHome;
using Text = std::optional<std::string>;

// Five empty optionals. Comparing a whole array with this demands NULL in all five columns,
// because an empty string would be a value and make the comparison fail.
const std::array<Text, 5> kNoTexts{};
// Midnight UTC of that day is 1714953600, and 7 h 8 min 9 s add 25689 seconds.
constexpr std::int64_t kCameraCapture = 1714979289; // 2024:05:06 07:08:09 read as UTC

// Every stored column of a row, NULL kept apart from "".
struct Stored {
  std::int64_t mtime = 0;
  std::int64_t file_size = 0;
  std::optional<std::int64_t> capture_at;
  // Both arrays are indexed by Col, so slot 2 holds the title here and its lower-cased form in
  // texts_lc.
  std::array<Text, 5> texts;
  std::array<Text, 5> texts_lc;
  // Has three states that the tests tell apart: NULL when nothing is known about the name, "" when
  // the photo is known to have none, otherwise the trimmed, lower-cased name.
  Text preserved_name_lc;
};

class IndexStore : public ::testing::Test {
protected:
  IndexStore() : pool(db::DbPool::open(dir / "lumora-local.db")) {}

  // Reads one row back through the writer connection. The result is empty when the path has no
  // row, which differs from a row whose columns are NULL.
  std::optional<Stored> stored(const std::string& path) {
    auto w = pool->writer();
    return db::query_one(
        w.conn(),
        "SELECT mtime, file_size, capture_at, persons, keywords, title, headline, description, "
        "persons_lc, keywords_lc, title_lc, headline_lc, description_lc, preserved_name_lc "
        "FROM photo_index WHERE file_path = ?1",
        {path}, [](const db::Row& r) {
          Stored s;
          s.mtime = r.get<std::int64_t>(0);
          s.file_size = r.get<std::int64_t>(1);
          s.capture_at = r.get<std::optional<std::int64_t>>(2);
          // The SELECT lists the five texts as columns 3 to 7 and their lower-cased forms as 8 to
          // 12, both in Col order. For i = 2 this reads title from column 5 and title_lc from
          // column 10; a column added before them shifts these offsets.
          for (int i = 0; i < 5; ++i) {
            s.texts[static_cast<std::size_t>(i)] = r.get<Text>(3 + i);
            s.texts_lc[static_cast<std::size_t>(i)] = r.get<Text>(8 + i);
          }
          s.preserved_name_lc = r.get<Text>(13);
          return s;
        });
  }
  std::int64_t rows() {
    auto w = pool->writer();
    return db::query_scalar<std::int64_t>(w.conn(), "SELECT COUNT(*) FROM photo_index");
  }
  // Runs on the writer connection. That matters for a TEMP trigger, which SQLite keeps private to
  // the connection that created it: it fires only if the code under test writes through the same
  // one.
  void sql(const std::string& text, const db::Params& params = {}) {
    auto w = pool->writer();
    db::execute(w.conn(), text, params);
  }

  TempHome home;
  TempDir dir;
  // Must stay declared after dir: the constructor builds the database path from dir, and members
  // are destroyed in reverse order, so the pool goes before its directory.
  std::unique_ptr<db::DbPool> pool;
  const fs::path exiftool = exif::testing::exiftool();
};

// The order must match the text columns in the SELECT of stored(). It is a plain enum so that its
// values convert to array indexes without a cast.
enum Col { kPersons, kKeywords, kTitle, kHeadline, kDescription };

TEST_F(IndexStore, RowsReadFromThePhotosFollowTheDerivationRules) {
  const std::string tagged = (dir / "tagged.jpg").native();
  // The two Subject arguments become two list entries, which the index stores joined as "Alpha,
  // Beta". The spaces around the title and the preserved name are there because the two are
  // treated differently: the title keeps them, the name loses them.
  exif::testing::write_tagged_jpeg(
      tagged, {"-XMP-iptcExt:PersonInImage=ÉLODIE MARTIN", "-XMP-dc:Subject=Alpha",
               "-XMP-dc:Subject=Beta", "-XMP-dc:Title= Big Game ", "-XMP-photoshop:Headline=Final",
               "-XMP-xmpMM:PreservedFileName=  IMG_0001.JPG "});
  const std::string bare = (dir / "bare.jpg").native();
  exif::testing::write_tagged_jpeg(bare, {});

  EXPECT_EQ(index_paths(*pool, exiftool, {}), 0u);
  // Three paths go in and two are counted: a file that does not exist is passed over without an
  // exception, unlike in index_files_upsert.
  EXPECT_EQ(index_paths(*pool, exiftool, {tagged, bare, (dir / "gone.jpg").native()}), 2u);
  auto t = stored(tagged);
  ASSERT_TRUE(t);
  struct stat st {};
  ASSERT_EQ(::stat(tagged.c_str(), &st), 0);
  // The index keeps whole seconds, so the nanoseconds of the file time play no part in the
  // comparison.
  EXPECT_EQ(t->mtime, st.st_mtim.tv_sec);
  EXPECT_EQ(t->file_size, st.st_size);
  EXPECT_EQ(t->capture_at, kCameraCapture);
  EXPECT_EQ(t->texts[kPersons], "ÉLODIE MARTIN");
  // The accented capital is folded too, which an ASCII-only conversion would leave as it is.
  EXPECT_EQ(t->texts_lc[kPersons], "élodie martin");
  EXPECT_EQ(t->texts[kKeywords], "Alpha, Beta");
  EXPECT_EQ(t->texts_lc[kKeywords], "alpha, beta");
  EXPECT_EQ(t->texts[kTitle], " Big Game ") << "read values stay untrimmed";
  EXPECT_EQ(t->texts_lc[kTitle], " big game ");
  EXPECT_EQ(t->texts[kDescription], std::nullopt);
  EXPECT_EQ(t->texts_lc[kDescription], std::nullopt);
  EXPECT_EQ(t->preserved_name_lc, "img_0001.jpg");
  auto b = stored(bare);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->preserved_name_lc, "") << "known to have no name";
  EXPECT_EQ(b->texts[kTitle], std::nullopt);

  // A title removed from the file goes back to NULL on the next read.
  exif::testing::tag_files({tagged}, {"-XMP-dc:Title="});
  // The single-file call returns the row it stored, so the same facts are checked on the returned
  // value and again on the database.
  db::IndexRow row = index_files_upsert(*pool, exiftool, tagged);
  EXPECT_EQ(row.texts[kTitle], std::nullopt);
  EXPECT_EQ(row.texts[kPersons], "ÉLODIE MARTIN");
  EXPECT_EQ(row.capture_at, kCameraCapture);
  t = stored(tagged);
  EXPECT_EQ(t->texts[kTitle], std::nullopt);
  EXPECT_EQ(t->texts_lc[kTitle], std::nullopt);
  EXPECT_EQ(t->preserved_name_lc, "img_0001.jpg");
  json j = to_json(row);
  // Comparing the dumped text pins the keys present as well as the values: absent texts appear as
  // null, and neither the lower-cased forms nor the preserved name are part of the answer.
  EXPECT_EQ(j.dump(), json({{"file_path", tagged},
                            {"file_name", "tagged.jpg"},
                            {"mtime", row.mtime},
                            {"file_size", row.file_size},
                            {"capture_at", kCameraCapture},
                            {"persons", "ÉLODIE MARTIN"},
                            {"keywords", "Alpha, Beta"},
                            {"title", nullptr},
                            {"headline", "Final"},
                            {"description", nullptr}})
                          .dump());
}

TEST_F(IndexStore, OneFileAtOnceNamesWhatFailed) {
  const std::string gone = (dir / "gone.jpg").native();
  try {
    index_files_upsert(*pool, exiftool, gone);
    // Reached only when nothing was thrown. FAIL also returns from the test, so the later checks
    // are not run.
    FAIL();
  } catch (const IndexError& e) {
    EXPECT_EQ(std::string(e.what()), "stat " + gone + ": No such file or directory");
  }
  const std::string photo = (dir / "p.jpg").native();
  exif::testing::write_tagged_jpeg(photo, {});
  try {
    // The photo exists, so the stat step passes and the failure comes from reading the tags. The
    // message then names that step and the path.
    index_files_upsert(*pool, "/nonexistent/exiftool", photo);
    FAIL();
  } catch (const IndexError& e) {
    EXPECT_EQ(std::string(e.what()), "read tags " + photo);
  }
  // Neither failure may leave a row behind, not even one with just the file's size and time.
  EXPECT_EQ(rows(), 0);
}

// An unreadable frame among many: the others are right, and its row says
// nothing about its name (NULL, not "no name").
TEST_F(IndexStore, AnEmptyFileAmongAThousand) {
  const fs::path seed = dir / "seed.jpg";
  exif::testing::write_tagged_jpeg(
      seed, {"-XMP-dc:Title=Derby", "-XMP-xmpMM:PreservedFileName=DSC_0042.JPG"});
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    const fs::path p = dir / fmt::format("p{:04}.jpg", i);
    // The empty file sits in the middle of the list, so a result that slipped by one place would
    // show up in its neighbours.
    if (i == 517)
      lumora::testing::write_file(p, "");
    else
      fs::copy_file(seed, p);
    paths.push_back(p.native());
  }
  lumora::testing::LogCapture log;
  // The unreadable file counts as well: it still gets a row, filled with what stat alone can tell.
  EXPECT_EQ(index_paths(*pool, exiftool, paths), 1000u);
  for (int i = 0; i < 1000; ++i) {
    auto s = stored(paths[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(s) << i;
    if (i == 517) {
      EXPECT_EQ(s->file_size, 0);
      EXPECT_EQ(s->capture_at, std::nullopt);
      EXPECT_EQ(s->texts, kNoTexts);
      EXPECT_EQ(s->texts_lc, kNoTexts);
      EXPECT_EQ(s->preserved_name_lc, std::nullopt);
    } else {
      // ASSERT instead of EXPECT stops at the first wrong row, so one fault does not print
      // hundreds of failures.
      ASSERT_EQ(s->texts[kTitle], "Derby") << i;
      ASSERT_EQ(s->texts_lc[kTitle], "derby") << i;
      ASSERT_EQ(s->preserved_name_lc, "dsc_0042.jpg") << i;
      ASSERT_EQ(s->capture_at, kCameraCapture) << i;
    }
  }
  const std::string text = log.text();
  std::size_t warnings = 0;
  // Each search starts one character past the last hit, so the loop counts every occurrence and
  // ends when find returns npos.
  for (std::size_t at = text.find("paths failed"); at != std::string::npos;
       at = text.find("paths failed", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << text;
  // The 999 readable files are read natively: ExifTool gets the empty one alone.
  EXPECT_NE(text.find("1 of 1 paths failed"), std::string::npos) << text;
  EXPECT_NE(text.find("File is empty"), std::string::npos) << text;
}

TEST_F(IndexStore, WrittenValuesRefreshRowsOrMakeProvisionalOnes) {
  const std::string had = (dir / "had.jpg").native();
  const std::string fresh = (dir / "fresh.jpg").native();
  const std::string nameless = (dir / "nameless.jpg").native();
  for (const auto& p : {had, fresh, nameless})
    exif::testing::write_tagged_jpeg(p, {});
  ASSERT_EQ(index_paths(*pool, exiftool, {had}), 1u);
  // Plants values the photo itself would not give, so the checks below can tell which columns the
  // update rewrites (mtime) and which it leaves alone (description, capture_at,
  // preserved_name_lc).
  sql("UPDATE photo_index SET description = 'Kept', description_lc = 'kept', mtime = 1, "
      "capture_at = 5, preserved_name_lc = 'old.jpg' WHERE file_path = ?1",
      {had});
  auto f = [](std::string tag, std::string value) { return ApplyFieldInput{tag, value, false}; };

  // The title comes twice in both of the first two items, in opposite order, because the two
  // writers choose differently: the update takes the last one and the insert takes the first.
  // Rights has no column in the index, and the last path has no file.
  const std::vector<PerFileApply> items = {
      {had,
       {f("XMP-dc:Title", "First"), f("XMP-dc:Title", " Élan Vital "),
        f("XMP-photoshop:Headline", " \t "), f("XMP-iptcExt:PersonInImage", "ÉLODIE MARTIN"),
        f("XMP-dc:Rights", "ignored"), f("XMP-xmpMM:PreservedFileName", "IGNORED.JPG")}},
      {fresh,
       {f("XMP-dc:Title", " Élan Vital "), f("XMP-dc:Title", "Second"),
        f("XMP-dc:Subject", "Alpha, Beta"), f("XMP-photoshop:Headline", "  "),
        f("XMP-xmpMM:PreservedFileName", " DSC_1.NEF ")}},
      {nameless, {f("XMP-dc:Description", "Plain")}},
      {(dir / "gone.jpg").native(), {f("XMP-dc:Title", "x")}},
  };
  EXPECT_EQ(photo_index_update_fields(*pool, {}).updated, 0);
  EXPECT_EQ(photo_index_insert_missing(*pool, {}), 0);

  // Of the four items one is updated and two are reported missing. The path without a file is in
  // neither result.
  UpdatedFields updated = photo_index_update_fields(*pool, items);
  EXPECT_EQ(updated.updated, 1);
  EXPECT_EQ(updated.missing, (std::vector<std::string>{fresh, nameless}));
  EXPECT_EQ(rows(), 1) << "nothing is inserted by an update";
  auto h = stored(had);
  EXPECT_EQ(h->texts[kTitle], " Élan Vital ") << "the later field, untrimmed";
  EXPECT_EQ(h->texts_lc[kTitle], " élan vital ");
  // A value of nothing but white space is stored as NULL in both columns, not as an empty string.
  EXPECT_EQ(h->texts[kHeadline], std::nullopt);
  EXPECT_EQ(h->texts_lc[kHeadline], std::nullopt);
  EXPECT_EQ(h->texts_lc[kPersons], "élodie martin");
  EXPECT_EQ(h->texts[kDescription], "Kept") << "fields not written stay";
  EXPECT_EQ(h->capture_at, 5) << "capture time is not touched";
  EXPECT_EQ(h->preserved_name_lc, "old.jpg");
  EXPECT_NE(h->mtime, 1) << "mtime follows the file";

  // The update's missing paths get provisional rows; the existing row stays as it is.
  EXPECT_EQ(photo_index_insert_missing(*pool, items), 2);
  EXPECT_EQ(stored(had)->texts[kTitle], " Élan Vital ");
  auto n = stored(fresh);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->texts[kTitle], "Élan Vital") << "the first field, trimmed";
  EXPECT_EQ(n->texts_lc[kTitle], "élan vital");
  EXPECT_EQ(n->texts[kKeywords], "Alpha, Beta");
  EXPECT_EQ(n->texts[kHeadline], std::nullopt);
  EXPECT_EQ(n->preserved_name_lc, "dsc_1.nef");
  // No field carries a capture time, so a provisional row has to take it from the photo.
  EXPECT_EQ(n->capture_at, kCameraCapture);
  // Without a preserved-name field the column stays NULL, since "" would claim that the photo is
  // known to have no name.
  EXPECT_EQ(stored(nameless)->preserved_name_lc, std::nullopt);
  EXPECT_EQ(stored(nameless)->texts[kDescription], "Plain");
  EXPECT_FALSE(stored((dir / "gone.jpg").native()));
}

TEST_F(IndexStore, AFailingStatementUndoesTheWholeBatch) {
  const std::string a = (dir / "a.jpg").native();
  const std::string b = (dir / "b.jpg").native();
  for (const auto& p : {a, b})
    exif::testing::write_tagged_jpeg(p, {});
  ASSERT_EQ(index_paths(*pool, exiftool, {a, b}), 2u);
  // The path is joined into the text because SQLite does not accept bound parameters inside a
  // trigger. RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so
  // the change to the first photo disappears only if the writer rolls back.
  sql("CREATE TEMP TRIGGER refuse_b BEFORE UPDATE ON photo_index WHEN NEW.file_path = '" + b +
      "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The order matters: a must be updated before b is refused, or there would be nothing to undo.
  const std::vector<PerFileApply> items = {{a, {{"XMP-dc:Title", "A", false}}},
                                           {b, {{"XMP-dc:Title", "B", false}}}};
  EXPECT_THROW(photo_index_update_fields(*pool, items), std::exception);
  EXPECT_EQ(stored(a)->texts[kTitle], std::nullopt);
  // A transaction left open here would stay on the pooled connection and swallow the writes of its
  // next user.
  pool->with_writer([](db::Connection& c) { EXPECT_FALSE(c.in_transaction()); });
}

} // namespace
} // namespace lumora::browse
