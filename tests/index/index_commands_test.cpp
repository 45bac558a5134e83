// The index commands, the start-up sweep and the searches over a real
// database, real folders and the real ExifTool.
#include <sys/stat.h>

#include <stop_token>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/indexer/indexer.hpp"
#include "db/photo_index.hpp"
#include "log_capture.hpp"
#include "platform/volumes.hpp"
#include "processing/index_sweep.hpp"
#include "read_support.hpp"
#include "scoped_env.hpp"

namespace lumora::browse {
namespace {

namespace fs = std::filesystem;
using lumora::testing::LogCapture;
using lumora::testing::write_file;

// The system's rules without the temporary folder the fixtures live in.
IndexableRules rules_for_fixtures() {
  IndexableRules rules = default_indexable_rules();
  // Left in, this tree would refuse every root the tests create under /tmp, as the default rules
  // do with /tmp/x further down.
  std::erase(rules.trees, "/tmp");
  return rules;
}

// Each test gets a fresh database with the indexer commands registered and a real folder to put
// files in. The helpers write rows and roots straight to the tables, so a test can set up states
// the commands themselves would not produce, and then looks at what the commands or the sweep make
// of them.
class IndexCommands : public lumora::testing::CommandDbTest {
protected:
  // The path is made canonical so that paths built from root compare equal, as text, to ones the
  // code under test has resolved through links.
  IndexCommands()
      : CommandDbTest([](CommandTable& t) { register_indexer(t); }),
        root(fs::canonical(dir.path()).native()) {}

  // A row as the index would hold it, for a file that need not exist.
  void row(const std::string& path, std::int64_t mtime = 1,
           std::optional<std::string> preserved = std::string(),
           std::optional<std::int64_t> capture = std::nullopt) {
    // preserved has three meaningful states: a name, an empty string and no value at all. The
    // sweep treats the empty string differently from the other two when it drops a root that is
    // too broad, so the default is the empty one and not null.
    db::IndexValues v;
    v.file_path = path;
    v.mtime = mtime;
    v.capture_at = capture;
    v.preserved_name_lc = std::move(preserved);
    auto w = h.app.db->writer();
    db::photo_index_upsert(w.conn(), v);
  }
  void sql_mtime_zero(const std::string& path) {
    // Stored directly, since no real file's time needs to be 0 for the test that a zero is always
    // read again.
    auto w = h.app.db->writer();
    db::execute(w.conn(), "UPDATE photo_index SET mtime = 0 WHERE file_path = ?1", {path});
  }
  bool has_row(const std::string& path) {
    return count("SELECT COUNT(*) FROM photo_index WHERE file_path = ?1", {path}) == 1;
  }
  void enrol(const std::string& root_path, std::int64_t photo_count = 0) {
    // Goes round the check on broad folders, which is how "/" can be enrolled at all. A count such
    // as 7, matching no real number of files, later shows whether the sweep rewrote the entry.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO photo_index_roots (root_path, last_indexed_at, photo_count) "
                "VALUES (?1, '1970-01-01 00:00:00', ?2)",
                {root_path, photo_count});
  }
  // Parent folders are made as needed. The default content is not a real picture, which is enough
  // where just the file's presence matters.
  std::string file(const std::string& rel, const std::string& data = "x") {
    const fs::path p = fs::path(root) / rel;
    fs::create_directories(p.parent_path());
    write_file(p, data);
    return p.native();
  }
  json paths_of(const json& answer) {
    json out = json::array();
    for (const auto& r : answer)
      out.push_back(r["file_path"]);
    return out;
  }

  // Held as a member so the altered rules stay in force for the whole test.
  ScopedIndexableRules rules{rules_for_fixtures()};
  std::string root;
};

TEST(RootIsIndexable, RefusesSystemFoldersDriveParentsAndTheHomesOwnData) {
  lumora::testing::TempDir tmp;
  const std::string home = fs::canonical(tmp.path()).native() + "/me";
  fs::create_directories(home + "/Pictures");
  // A link to the home must be refused like the home itself, which needs the link resolved before
  // comparing. The folder Pictures reached through the same link is still fine.
  fs::create_symlink(home, fs::path(tmp.path()) / "home-link");
  IndexableRules rules = rules_for_fixtures();
  // An exact entry refuses that one folder and not what is below it: /media/ann is refused while
  // /media/ann/CARD is accepted. A tree entry such as /usr refuses everything underneath as well.
  // Both match whole path components, so /usr2 and /libx pass.
  rules.exact.push_back("/media/ann");
  struct Case {
    std::string path;
    bool indexable;
  };
  const std::vector<Case> cases = {
      {"/", false},
      {"//", false},
      {"/home", false},
      {"/home/", false},
      {"/home/ann/Photos", true},
      {"/media", false},
      {"/media/ann", false},
      {"/media/ann/CARD", true},
      {"/run/media", false},
      {"/run/media/ann/CARD", true},
      {"/run", false},
      {"/run/user/1000", false},
      {"/mnt", false},
      {"/mnt/drive", true},
      {"/usr", false},
      {"/usr/share/pics", false},
      {"/var/lib/x", false},
      {"/etc", false},
      {"/proc/1", false},
      {"/snap/app", false},
      {"/libx", true},
      {"/Users", true},
      {"/usr2", true},
      {home, false},
      {home + "/", false},
      {(fs::path(tmp.path()) / "home-link").native(), false},
      {(fs::path(tmp.path()) / "home-link" / "Pictures").native(), true},
      {home + "/Pictures", true},
      {home + "/.cache", false},
      {home + "/.local/share/lumora", false},
      {home + "/.config", false},
      {home + "/.localx", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(root_is_indexable(c.path, home, rules), c.indexable) << c.path;
  EXPECT_FALSE(root_is_indexable("/tmp/x", std::nullopt, default_indexable_rules()));
  // The same folder is refused in the table above because it is the home. With no home to compare
  // against, nothing else in the rules refuses it.
  EXPECT_TRUE(root_is_indexable(home, std::nullopt, rules)) << "no home given";
}

TEST_F(IndexCommands, FoldersWithWildcardCharactersOrBackslashesStayApart) {
  // Each name is a trap for a loose folder match. In an SQL LIKE pattern the underscore of a_b
  // also matches axb, a comparison that ignores case takes in A_B, and treating a backslash as a
  // separator would put Game1\x inside Game1.
  const std::string ab = file("a_b/one.jpg");
  const std::string axb = file("axb/two.jpg");
  const std::string upper = file("A_B/three.jpg");
  const std::string game = file("Game1/four.jpg");
  const std::string game_x = file("Game1\\x/five.jpg");
  for (const auto& p : {ab, axb, upper, game, game_x})
    row(p);

  json answer = ok("search_index", {{"query", {{"folder", root + "/a_b/"}}}});
  EXPECT_EQ(paths_of(answer), json::array({ab}));
  answer = ok("search_index", {{"query", {{"folder", root + "/Game1"}}}});
  EXPECT_EQ(paths_of(answer), json::array({game}));
  // The root folder already ends in its separator, so adding another one would match nothing. All
  // five rows must come back.
  answer = ok("search_index", {{"query", {{"folder", "/"}, {"limit", 10}}}});
  EXPECT_EQ(answer.size(), 5u);

  // The recorded count of a folder uses the same range.
  {
    auto w = h.app.db->writer();
    EXPECT_EQ(index_rows_below(w.conn(), root + "/a_b"), 1);
    EXPECT_EQ(index_rows_below(w.conn(), root + "/Game1"), 1);
  }
}

TEST_F(IndexCommands, SearchIndexReadsItsQueryStrictly) {
  // Passed as raw text because a json object cannot hold the same key twice.
  EXPECT_EQ(err_text("search_index", R"({"query":{"anywhere":"a","anywhere":"b"}})"),
            "invalid args `query` for command `search_index`: duplicate field `anywhere`");
  const std::string there = file("a.jpg");
  row(there, 10, "", 100);
  // Given the later capture time, so this missing file would come first if its row were answered.
  row(root + "/gone.jpg", 10, "", 200);
  // A limit of 0 means no rows and is not taken as a missing limit.
  EXPECT_EQ(ok("search_index", {{"query", {{"limit", 0}}}}), json::array());
  EXPECT_EQ(paths_of(ok("search_index", {{"query", json::object()}})), json::array({there}))
      << "a deleted file's row is not answered";
  EXPECT_TRUE(has_row(root + "/gone.jpg")) << "but stays in the index";

  // A long answer, its files tested a part at a time on several threads: the
  // rows of files deleted anywhere in it are left out, the rest in order.
  json want = json::array();
  {
    auto w = h.app.db->writer();
    db::transaction(w.conn(), [&] {
      // Captures rise with i, so counting down builds want in the newest-first order of the
      // answer. Removing every i with i % 7 == 3 takes 143 files spread through it, and 999 and 0
      // are the first and last rows, which leaves 855.
      for (int i = 999; i >= 0; --i) {
        db::IndexValues v;
        v.file_path = file(fmt::format("many/{}.jpg", i));
        v.mtime = 10;
        v.capture_at = 1000 + i;
        db::photo_index_upsert(w.conn(), v);
        if (i % 7 == 3 || i == 999 || i == 0)
          fs::remove(v.file_path);
        else
          want.push_back(v.file_path);
      }
    });
  }
  EXPECT_EQ(paths_of(ok("search_index", {{"query", {{"folder", root + "/many"}}}})), want);
  // Times are whole numbers, so a fraction is refused and not rounded.
  EXPECT_NE(err("search_index", {{"query", {{"date_from", 1.5}}}}), "");
}

TEST_F(IndexCommands, SearchIndexMatchesTermsAndCapsTheAnswer) {
  const std::string a = file("a.jpg");
  const std::string b = file("b.jpg");
  {
    auto w = h.app.db->writer();
    db::IndexValues v;
    v.file_path = a;
    v.mtime = 5;
    v.capture_at = 300;
    v.texts[1] = "Finals, Team";
    v.texts_lc[1] = "finals, team";
    v.texts[0] = "Élodie";
    v.texts_lc[0] = "élodie";
    db::photo_index_upsert(w.conn(), v);
    // v is reused, so b keeps the "Finals, Team" text of a and both rows match "finals". With its
    // capture time cleared, b is placed by its file time 400, ahead of a at 300.
    v.file_path = b;
    v.capture_at.reset();
    v.mtime = 400;
    v.texts[0] = "Ann";
    v.texts_lc[0] = "ann";
    db::photo_index_upsert(w.conn(), v);
  }
  EXPECT_EQ(paths_of(ok("search_index", {{"query", {{"anywhere", "  FINALS "}}}})),
            json::array({b, a}))
      << "newest first, by capture time else file time";
  // Both terms must match, and the persons term has to fold the accented É as well as plain
  // letters.
  EXPECT_EQ(paths_of(ok("search_index", {{"query", {{"anywhere", "finals"}, {"persons", "ÉLO"}}}})),
            json::array({a}));
  // Both ends are inclusive: a sits exactly on 300, and b at 400 is just outside.
  EXPECT_EQ(paths_of(ok("search_index", {{"query", {{"date_from", 300}, {"date_to", 399}}}})),
            json::array({a}));
  // A term of nothing but spaces does not filter.
  EXPECT_EQ(paths_of(ok("search_index", {{"query", {{"anywhere", "   "}}}})).size(), 2u);

  // At most 10,000 rows, whatever the limit asked.
  const fs::path many = fs::path(root) / "many";
  // With a and b there are 10,007 rows, enough to pass both the cap of 10,000 and the default
  // limit of 2000. The files really are written, since rows of missing files would be left out of
  // the answer and the counts would fall short.
  fs::create_directories(many);
  {
    auto w = h.app.db->writer();
    db::transaction(w.conn(), [&] {
      for (int i = 0; i < 10005; ++i) {
        const std::string p = (many / fmt::format("{}.jpg", i)).native();
        write_file(p, "");
        db::IndexValues v;
        v.file_path = p;
        v.mtime = 1000 + i;
        db::photo_index_upsert(w.conn(), v);
      }
    });
  }
  EXPECT_EQ(ok("search_index", {{"query", {{"limit", 50000}}}}).size(), 10000u);
  EXPECT_EQ(ok("search_index", {{"query", json::object()}}).size(), 2000u);
}

TEST_F(IndexCommands, SearchPhotosNeedsItsTwoRequiredFields) {
  EXPECT_EQ(err("search_photos",
                {{"roots", json::array()}, {"query", {{"include_unrated_only", false}}}}),
            "invalid args `query` for command `search_photos`: missing field `colors`");
  EXPECT_EQ(
      err("search_photos", {{"roots", json::array()}, {"query", {{"colors", json::array()}}}}),
      "invalid args `query` for command `search_photos`: missing field `include_unrated_only`");
}

TEST_F(IndexCommands, SearchPhotosFiltersByNameRatingAndMetadata) {
  const std::string finals = root + "/shoot/finals.jpg";
  const std::string warmup = root + "/shoot/warmup.jpg";
  fs::create_directories(root + "/shoot");
  exif::testing::write_tagged_jpeg(
      finals, {"-XMP-iptcExt:PersonInImage=Ann Lee", "-XMP-iptcExt:PersonInImage=Bo Chan"});
  exif::testing::write_tagged_jpeg(warmup, {});
  {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES (?1, 3, 'red')",
                {finals});
  }
  // Fills in the two required fields so each check names just what it varies. The roots overlap
  // and include a blank one, so every search also tests that a photo is not answered twice.
  auto search = [&](json query) {
    query["colors"] = query.value("colors", json::array());
    query["include_unrated_only"] = query.value("include_unrated_only", false);
    return paths_of(
        ok("search_photos", {{"roots", {root, root + "/shoot", "  "}}, {"query", query}}));
  };
  EXPECT_EQ(search(json::object()).size(), 2u) << "nested roots answer each photo once";
  EXPECT_EQ(search({{"text", "FIN"}}), json::array({finals}));
  EXPECT_EQ(search({{"min_rating", 1}}), json::array({finals}));
  EXPECT_EQ(search({{"include_unrated_only", true}}), json::array({warmup}));
  // Colour labels are compared with their case, unlike the name text above.
  EXPECT_EQ(search({{"colors", {"Red"}}}), json::array());
  EXPECT_EQ(search({{"colors", {"red"}}}), json::array({finals}));
  // The term spans the end of one name and the start of the next: it is found in "Ann Lee, Bo
  // Chan" but in neither name alone.
  EXPECT_EQ(search({{"persons", "lee, bo"}}), json::array({finals})) << "names joined";
  // 30 February is not a real date, yet the query raises no error and still answers the photo.
  EXPECT_EQ(search({{"date_from", "2024-02-30"}, {"persons", "ann"}}), json::array({finals}));
  EXPECT_EQ(search({{"date_from", "2999-01-01"}}), json::array());
}

TEST_F(IndexCommands, IndexFolderIndexesChangedFilesAndRecordsTheRoot) {
  const std::string shoot = root + "/shoot";
  fs::create_directories(shoot);
  exif::testing::write_tagged_jpeg(shoot + "/a.jpg", {"-XMP-dc:Title=Final"});
  exif::testing::write_tagged_jpeg(shoot + "/b.jpg", {});
  EXPECT_EQ(ok("index_status"), json({{"roots", json::array()}, {"total_photos", 0}}));
  json first = ok("index_folder", {{"root", shoot}, {"recursive", true}});
  EXPECT_EQ(first, json({{"root", shoot},
                         {"scanned", 2},
                         {"indexed", 2},
                         {"skipped_unchanged", 0},
                         {"failed", 0},
                         {"done", true}}));
  // Nothing changed on disk, so both files are skipped by their stored times.
  json again = ok("index_folder", {{"root", shoot}, {"recursive", true}});
  EXPECT_EQ(again["indexed"], 0);
  EXPECT_EQ(again["skipped_unchanged"], 2);
  // A row whose stored time is 0 is read again on every run.
  sql_mtime_zero(shoot + "/b.jpg");
  // Just b.jpg, whose time was zeroed, is read again. a.jpg still counts as unchanged.
  again = ok("index_folder", {{"root", shoot}, {"recursive", true}});
  EXPECT_EQ(again["indexed"], 1);
  EXPECT_EQ(again["skipped_unchanged"], 1);
  json status = ok("index_status");
  ASSERT_EQ(status["roots"].size(), 1u);
  EXPECT_EQ(status["roots"][0]["root_path"], shoot);
  EXPECT_EQ(status["roots"][0]["photo_count"], 2);
  EXPECT_EQ(status["total_photos"], 2);
  EXPECT_EQ(paths_of(ok("search_index", {{"query", {{"anywhere", "final"}}}})),
            json::array({shoot + "/a.jpg"}));

  EXPECT_EQ(err("index_folder", {{"root", "/usr"}, {"recursive", true}}),
            "That folder is too broad to index. Pick the folder your photos are in.");
  // Promoting a broad folder is passed over with a null answer, where index_folder above gives an
  // error. Promoting a root that is already enrolled is equally quiet, and the count below shows
  // that neither call added an entry.
  EXPECT_EQ(ok("index_promote_root", {{"rootPath", "/"}}), nullptr);
  EXPECT_EQ(ok("index_promote_root", {{"rootPath", shoot}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index_roots"), 1)
      << "nothing enrolled twice or too broad";
  // This removes the row and not the file, which is why index_one can index the same path again
  // right after.
  EXPECT_EQ(ok("index_remove_path", {{"filePath", shoot + "/b.jpg"}}), nullptr);
  EXPECT_FALSE(has_row(shoot + "/b.jpg"));
  EXPECT_EQ(ok("index_one", {{"filePath", shoot + "/b.jpg"}})["file_name"], "b.jpg");
  EXPECT_EQ(err("index_one", {{"filePath", shoot + "/none.jpg"}}),
            "stat " + shoot + "/none.jpg: No such file or directory");
}

// A removable-drive folder in the fixture, with an empty mount table: the
// drive's mount-point folder is there but nothing is mounted on it.
struct UnpluggedDrive {
  // Keep an instance in scope for as long as the drive should look unplugged, since the override
  // belongs to it. The folder exists on disk, so a plain existence test on the mount point would
  // wrongly take the drive for present.
  explicit UnpluggedDrive(const std::string& root)
      : media(root + "/media"), card(media + "/CARD"),
        override_({platform::MountTable{}, {media}, root + "/no-links", false}) {
    fs::create_directories(card);
  }
  // Members are built in the order declared here: card and override_ both use media, so it has to
  // come first.
  std::string media;
  std::string card;
  platform::ScopedVolumeOverride override_;
};

TEST_F(IndexCommands, VerifyPathsKeepsTheRowsOfAnUnpluggedDrive) {
  UnpluggedDrive drive(root);
  const std::string on_card = drive.card + "/DCIM/a.jpg";
  const std::string there = file("there.jpg");
  const std::string gone = root + "/gone.jpg";
  for (const auto& p : {on_card, there, gone})
    row(p);
  // Three outcomes in one call: the file that exists is answered, the deleted one loses its row,
  // and the one on the absent drive is not answered but keeps its row, because its absence proves
  // nothing.
  EXPECT_EQ(ok("index_verify_paths", {{"paths", {on_card, there, gone}}}), json::array({there}));
  EXPECT_TRUE(has_row(on_card));
  EXPECT_TRUE(has_row(there));
  EXPECT_FALSE(has_row(gone));
}

TEST_F(IndexCommands, SweepPrunesOnlyFilesThatAreReallyGone) {
  UnpluggedDrive drive(root);
  const std::string photos = root + "/photos";
  fs::create_directories(photos);
  // Has no row yet, so the sweep has to add one as well as prune.
  exif::testing::write_tagged_jpeg(photos + "/kept.jpg", {"-XMP-dc:Title=Kept"});
  const std::string notes = file("photos/notes.txt"); // not listed by the scan, but there
  const std::string card_row = drive.card + "/DCIM/a.jpg";
  row(card_row);
  row(photos + "/deleted.jpg");
  row(notes);
  // A row of a name that is not text (an older index took such names) would be
  // shown under a lossy path: it goes, the file stays.
  const std::string unnamed = file("photos/bad\xff.jpg");
  row(unnamed);
  // Three roots are enrolled but one is swept: the card is unplugged and the sub folder lies
  // inside photos. That is the "1 root(s) (from 3 promoted)" in the log, and the counts 1 and 7 of
  // the other two stay as they were.
  enrol(drive.card, 1);
  enrol(photos);
  enrol(photos + "/sub", 7);
  fs::create_directories(photos + "/sub");
  // Started before the sweep so that its opening line is caught too.
  LogCapture log;
  launch_sweep(h.app, {});
  EXPECT_TRUE(has_row(card_row)) << "an unplugged drive keeps its rows";
  EXPECT_FALSE(has_row(photos + "/deleted.jpg"));
  EXPECT_TRUE(has_row(notes));
  EXPECT_TRUE(has_row(photos + "/kept.jpg"));
  EXPECT_FALSE(has_row(unnamed));
  EXPECT_TRUE(fs::exists(unnamed));
  EXPECT_TRUE(log.contains("launch_sweep: starting over 1 root(s) (from 3 promoted)"))
      << log.text();
  EXPECT_TRUE(log.contains("missing from the walk but not gone"));
  // kept.jpg and notes.txt remain, while the deleted file and the unreadable name are gone. The
  // count covers all rows below the root, not just the photos listed by the scan.
  EXPECT_EQ(count("SELECT photo_count FROM photo_index_roots WHERE root_path = ?1", {photos}), 2);
  EXPECT_EQ(
      count("SELECT photo_count FROM photo_index_roots WHERE root_path = ?1", {photos + "/sub"}), 7)
      << "a nested root is swept with its parent, not on its own";
  EXPECT_EQ(count("SELECT photo_count FROM photo_index_roots WHERE root_path = ?1", {drive.card}),
            1);
}

TEST_F(IndexCommands, SweepDropsATooBroadRootWithTheRowsOnlyItCovered) {
  const std::string photos = root + "/photos";
  fs::create_directories(photos);
  enrol("/");
  enrol(photos);
  // Lies under the root that stays, so it must not be counted among the dropped rows. The file
  // does not exist and the sweep of photos may prune its row anyway, so the proof is the log's
  // count of 1.
  row(photos + "/covered.jpg");
  // Of the three rows that just "/" covered, this one goes because its preserved name is empty. A
  // row with a preserved name, or with none recorded, is kept.
  row(root + "/elsewhere/plain.jpg");
  row(root + "/elsewhere/named.jpg", 1, "img_0001.jpg");
  row(root + "/elsewhere/unknown.jpg", 1, std::nullopt);
  LogCapture log;
  launch_sweep(h.app, {});
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index_roots WHERE root_path = '/'"), 0);
  EXPECT_FALSE(has_row(root + "/elsewhere/plain.jpg"));
  EXPECT_TRUE(has_row(root + "/elsewhere/named.jpg"));
  EXPECT_TRUE(has_row(root + "/elsewhere/unknown.jpg"));
  EXPECT_TRUE(log.contains("photo index: dropped 1 root(s) too broad to index (/) and 1 row(s) "
                           "only they covered"))
      << log.text();
}

TEST_F(IndexCommands, AStopEndsTheSweepBetweenChunksWithoutAnError) {
  const std::string photos = root + "/photos";
  fs::create_directories(photos);
  for (int i = 0; i < 3; ++i)
    file(fmt::format("photos/{}.jpg", i));
  row(photos + "/gone.jpg");
  enrol(photos);
  std::stop_source stop;
  // Requested before the sweep starts, so the outcome does not depend on timing.
  stop.request_stop();
  LogCapture log;
  // /bin/false takes the place of ExifTool and would fail if it were run. Zero indexed and zero
  // failed therefore shows that no chunk was begun, although three files were waiting.
  const IndexTally t = sweep_one_root(*h.app.db, "/bin/false", photos, stop.get_token());
  EXPECT_TRUE(t.stopped);
  EXPECT_EQ(t.indexed + t.failed, 0u);
  // A walk that was cut short cannot tell a deleted file from one it has not reached, so missing
  // files must not lose their rows here.
  EXPECT_TRUE(has_row(photos + "/gone.jpg")) << "a stopped sweep prunes nothing";
  // The same stopped token goes through the whole start-up sweep, which must treat it as a normal
  // end and log no failure.
  launch_sweep(h.app, stop.get_token());
  EXPECT_EQ(log.text().find("failed"), std::string::npos) << log.text();
}

} // namespace
} // namespace lumora::browse
