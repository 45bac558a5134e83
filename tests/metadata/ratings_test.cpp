/*
 * Runs the rating and colour commands against a test database and compares what they leave in the
 * table, in the photo's XMP and in the event sent to the window. A set command changes the table,
 * while the file is written later by a queued mirror job. Tests therefore wait for the mirror's
 * event before reading a file, or import and expect the queued write to be seen. The last tests
 * put jobs on that queue directly to pin down refusal, failure and shut-down.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "command_test.hpp"
#include "commands/metadata/metadata.hpp"
#include "exif/exiftool_program.hpp"
#include "platform/child_process.hpp"
#include "processing/file_facts.hpp"
#include "processing/xmp_mirror.hpp"
#include "scoped_env.hpp"
#include "write_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
namespace xt = exif::testing;

class Ratings : public testing::CommandDbTest {
protected:
  Ratings() : CommandDbTest([](CommandTable& t) { register_metadata_ratings(t); }) {
    // Facts remembered from an earlier test could otherwise answer for this test's files.
    browse::clear_facts_cache();
  }

  // The mirror events once there are n of them (fails after 20 s).
  std::vector<json> events(std::size_t n) {
    // Polls, since the events come from a background writer. At the deadline the short list is
    // returned and no failure is raised, so callers assert the size before indexing.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      // Rebuilt on each pass because the sink hands back what it has gathered so far. The count
      // thus runs over the whole test: a second wait for two more events asks for 4, not 2.
      std::vector<json> out;
      for (auto& [name, payload] : h.sink->events())
        if (name == metadata::kXmpWrittenEvent) out.push_back(payload);
      if (out.size() >= n || std::chrono::steady_clock::now() > until) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Reads the file itself, not the table. A tag the file lacks is absent from the result, which is
  // why the tests use value() with a default or contains().
  json tags_of(const fs::path& p) {
    return xt::read_tags(p, {"XMP-xmp:Rating", "XMP-photomech:ColorClass", "XMP-xmp:Label"});
  }

  // An XMP packet with the given properties (attribute form), as another tool writes it.
  static std::string packet(const std::string& props) {
    // The properties land inside the Description start tag, so they must be attributes in single
    // quotes, such as xmp:Rating='2', and may use the xmp and photomechanic prefixes declared
    // here.
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
           "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
           "xmlns:photomechanic='http://ns.camerabits.com/photomechanic/1.0/' " +
           props + "/>\n</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
  }

  static void write_text(const fs::path& p, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the caller hands the path to another process.
    std::ofstream(p, std::ios::binary) << text;
  }
};

TEST_F(Ratings, MirrorWritesTheFileAndReportsEveryPathInOrder) {
  const fs::path a = dir / "a.jpg";
  xt::write_camera_jpeg(a);
  const std::string missing = (dir / "gone.jpg").string();

  // The second path is never created, so its file write must fail while the command still succeeds
  // and its table row is kept.
  ok("ratings_set_rating_batch", {{"paths", {a.string(), missing}}, {"rating", 4}});
  ok("ratings_set_color_batch", {{"paths", {a.string()}}, {"colorLabel", "trash"}});
  // One event per command, not per path. Waiting for both also makes it valid to read the tags
  // below.
  auto ev = events(2);
  ASSERT_EQ(ev.size(), 2u);
  std::vector<std::string> keys;
  // The expected order is not alphabetical (that would put "failed" first), so this holds only
  // while the json type keeps insertion order.
  for (auto it = ev[0].begin(); it != ev[0].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "paths", "failed"}));
  EXPECT_EQ(ev[0]["kind"], "rating");
  // A failed path stays in "paths" and is listed again under "failed", so the receiver sees
  // everything the command covered.
  EXPECT_EQ(ev[0]["paths"], json({a.string(), missing}));
  ASSERT_EQ(ev[0]["failed"].size(), 1u);
  EXPECT_EQ(ev[0]["failed"][0].begin().key(), "file_path");
  EXPECT_EQ(ev[0]["failed"][0]["file_path"], missing);
  EXPECT_FALSE(ev[0]["failed"][0]["error"].get<std::string>().empty());
  // Comparing the dumped text checks key order as well as values, and that "failed" is an empty
  // array and not left out.
  EXPECT_EQ(ev[1].dump(),
            json({{"kind", "color"}, {"paths", {a.string()}}, {"failed", json::array()}}).dump());

  json t = tags_of(a);
  EXPECT_EQ(t.value("XMP-xmp:Rating", json()), json(4));
  // ExifTool prints a name after the number, as in "3 (Superior)", so just the leading digit is
  // compared.
  EXPECT_EQ(t.value("XMP-photomech:ColorClass", json()).get<std::string>().substr(0, 1), "8");
  EXPECT_EQ(t.value("XMP-xmp:Label", json()), json("Trash"));
  // The missing file has its row too: the table does not wait for the mirror's outcome.
  EXPECT_EQ(ok("ratings_get_batch", {{"paths", {a.string(), missing}}}).size(), 2u);

  // Clearing removes the tags; a word outside the table clears as well.
  ok("ratings_set_rating_batch", {{"paths", {a.string()}}, {"rating", 0}});
  ok("ratings_set_color_batch", {{"paths", {a.string()}}, {"colorLabel", "Red"}});
  // The two earlier events plus these two.
  ASSERT_EQ(events(4).size(), 4u);
  t = tags_of(a);
  EXPECT_FALSE(t.contains("XMP-xmp:Rating")) << t.dump();
  EXPECT_FALSE(t.contains("XMP-photomech:ColorClass")) << t.dump();
  EXPECT_FALSE(t.contains("XMP-xmp:Label")) << t.dump();
  // The table keeps the word as given.
  EXPECT_EQ(
      ok("ratings_get_batch", {{"paths", {a.string()}}}),
      json::parse(R"([{"file_path":")" + a.string() + R"(","rating":0,"color_label":"Red"}])"));
}

// The set command succeeds because the table is changed regardless, and the missing tool shows up
// per path in the event. An import has nothing to read with, so there the command itself fails.
TEST_F(Ratings, WithoutExifToolTheTableChangesAndEveryPathFails) {
  testing::ScopedEnv none("LUMORA_EXIFTOOL", "");
  const std::vector<std::string> paths = {(dir / "a.jpg").string(), (dir / "b.jpg").string()};
  ok("ratings_set_rating_batch", {{"paths", paths}, {"rating", 2}});
  auto ev = events(1);
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_EQ(ev[0]["failed"].size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Failures come in the order of the given paths.
    EXPECT_EQ(ev[0]["failed"][i]["file_path"], paths[i]);
    EXPECT_EQ(ev[0]["failed"][i]["error"], std::string(exif::kExifToolMissing));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE rating = 2"), 2);
  EXPECT_EQ(err("ratings_import_from_xmp", {{"paths", paths}}), exif::kExifToolMissing);
  // An empty list needs no tool, so it gives an empty array where the call above is refused.
  EXPECT_EQ(ok("ratings_import_from_xmp", {{"paths", json::array()}}), json::array());
}

// There is deliberately no wait between set and import: the import has to see the write that may
// still be queued. The second round also catches a remembered value, as 5 must come back from a
// file that was just read as 3.
TEST_F(Ratings, AnImportRightAfterASetReadsTheMirroredValue) {
  const fs::path a = dir / "a.jpg";
  xt::write_camera_jpeg(a);
  for (int rating : {3, 5}) {
    ok("ratings_set_rating_batch", {{"paths", {a.string()}}, {"rating", rating}});
    json rows = ok("ratings_import_from_xmp", {{"paths", {a.string()}}});
    ASSERT_EQ(rows.size(), 1u) << rating;
    EXPECT_EQ(rows[0]["rating"], rating);
    EXPECT_EQ(tags_of(a).value("XMP-xmp:Rating", json()), json(rating));
  }
}

// Three rows start with ratings 4, 3 and 2. The video and the pipe are not read for tags, so they
// keep 4 and 2; the JPEG is read, carries no rating, and so loses its 3.
TEST_F(Ratings, AVideoOrAPipeKeepsItsRatingAndATableOnlyRatingIsCleared) {
  const fs::path clip = dir / "clip.mp4";
  const fs::path bare = dir / "bare.jpg";
  const fs::path pipe = dir / "pipe.jpg"; // no photo, and no reader may wait on it
  write_text(clip, "not really a video");
  xt::write_camera_jpeg(bare);
  // Opening a pipe for reading blocks until a writer appears, and none ever does, so an import
  // that opened it by its .jpg name would hang here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  {
    // The block gives the writer handle back before the import commands need to change the table.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES (?1, 4, 'red'), "
                "(?2, 3, NULL), (?3, 2, NULL)",
                {clip.string(), bare.string(), pipe.string()});
  }
  // The second round starts from the cleared table and must give the same answer.
  for (int round = 0; round < 2; ++round) {
    json rows =
        ok("ratings_import_from_xmp", {{"paths", {clip.string(), bare.string(), pipe.string()}}});
    // A map makes the order of the returned rows irrelevant; bare.jpg must be missing from it.
    std::map<std::string, int> ratings;
    for (const json& r : rows)
      ratings[r["file_path"].get<std::string>()] = r["rating"].get<int>();
    EXPECT_EQ(ratings, (std::map<std::string, int>{{clip.string(), 4}, {pipe.string(), 2}}))
        << rows.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE color_label = 'red'"), 1);
}

// Each case goes in twice, once as a RAW file's sidecar and once embedded in a TIFF, and both
// routes must give the same row.
TEST_F(Ratings, ReadingRulesAreTheSameNativelyAndThroughExifTool) {
  // Rating 0 with a null label means that no row at all is expected.
  struct Case {
    std::string props;
    int rating;
    json label;
  };
  // Ratings are rounded and held to 0..5: 4.6 gives 5, -1 gives 0, 7 gives 5, and a word gives 0.
  // A usable colour class beats the label, so class 3 gives orange despite 'Blue'. Classes 0 and
  // 12 give way to the label, which is trimmed and lower-cased, so ' Purple ' becomes "purple". An
  // unknown label such as 'Mauve' gives null.
  const std::vector<Case> cases = {
      {"xmp:Rating='4.6'", 5, nullptr},
      {"xmp:Rating='-1'", 0, nullptr},
      {"xmp:Rating='7'", 5, nullptr},
      {"xmp:Rating='many' xmp:Label='Green'", 0, "green"},
      {"photomechanic:ColorClass='3' xmp:Label='Blue'", 0, "orange"},
      {"photomechanic:ColorClass='0' xmp:Label='Cyan'", 0, "cyan"},
      {"photomechanic:ColorClass='12' xmp:Label=' Purple '", 0, "purple"},
      {"xmp:Rating='2' xmp:Label='Mauve'", 2, nullptr},
  };
  std::vector<std::string> paths;
  // Runs parallel to paths, two entries per case. The pointers stay valid because cases is const
  // and outlives them.
  std::vector<const Case*> expect;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Native: a RAW file's sidecar.
    const fs::path raw = dir / fmt::format("n{}.cr2", i);
    write_text(raw, "raw bytes");
    write_text(dir / fmt::format("n{}.xmp", i), packet(cases[i].props));
    paths.push_back(raw.string());
    expect.push_back(&cases[i]);
    // ExifTool: the packet inside a TIFF.
    const fs::path tif = dir / fmt::format("e{}.tif", i);
    const fs::path pkt = dir / fmt::format("e{}.xmp", i);
    xt::write_small_tiff(tif);
    write_text(pkt, packet(cases[i].props));
    // The "<=" form makes ExifTool load the whole packet from the file as one block, so odd values
    // such as 'many' go in without being checked tag by tag.
    auto r = platform::run_child(
        xt::exiftool(), {"-q", "-overwrite_original", "-XMP<=" + pkt.string(), tif.string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Left in place, e0.xmp beside e0.tif would look like a sidecar, and the case would no longer
    // test the embedded packet.
    fs::remove(pkt);
    paths.push_back(tif.string());
    expect.push_back(&cases[i]);
  }
  json rows = ok("ratings_import_from_xmp", {{"paths", paths}});
  std::map<std::string, json> by_path;
  for (const json& r : rows)
    by_path[r["file_path"].get<std::string>()] = r;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Case& c = *expect[i];
    auto it = by_path.find(paths[i]);
    // Nothing to store means the path is absent from the answer, not present with zeros.
    if (c.rating == 0 && c.label.is_null()) {
      EXPECT_EQ(it, by_path.end()) << paths[i] << " " << c.props;
      continue;
    }
    ASSERT_NE(it, by_path.end()) << paths[i] << " " << c.props;
    EXPECT_EQ(it->second["rating"], c.rating) << paths[i] << " " << c.props;
    EXPECT_EQ(it->second["color_label"], c.label) << paths[i] << " " << c.props;
  }
}

// Pins the printed form the other tests allow for, and that the same file still imports as class
// 3, orange.
TEST_F(Ratings, ExifToolPrintsTheColourClassWithItsName) {
  const fs::path a = dir / "a.tif";
  xt::write_small_tiff(a);
  auto r = platform::run_child(
      xt::exiftool(), {"-q", "-overwrite_original", "-XMP-photomech:ColorClass=3", a.string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(tags_of(a).value("XMP-photomech:ColorClass", json()), json("3 (Superior)"));
  json rows = ok("ratings_import_from_xmp", {{"paths", {a.string()}}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["color_label"], "orange");
}

TEST_F(Ratings, AJobPostedAfterShutDownIsRefused) {
  metadata::set_xmp_drain_limit(std::chrono::milliseconds(10'000));
  h.app.shutdown.request_stop();
  bool ran = false;
  // A refused job is not run later either, so the flush below has nothing to wait for and the flag
  // stays false.
  EXPECT_FALSE(metadata::xmp_mirror_enqueue(h.app, [&ran] { ran = true; }));
  metadata::xmp_mirror_flush(h.app); // returns at once
  EXPECT_FALSE(ran);
}

TEST_F(Ratings, AFailingJobDoesNotEndTheWriter) {
  std::atomic<int> ran{0};
  // An exception that left the writer's thread function would end the whole process, so it has to
  // be caught around each job for the next one to run.
  ASSERT_TRUE(metadata::xmp_mirror_enqueue(h.app, [] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(metadata::xmp_mirror_enqueue(h.app, [&ran] { ++ran; }));
  metadata::xmp_mirror_flush(h.app);
  EXPECT_EQ(ran.load(), 1);
}

// Timeline: the first job starts at about 0 ms and sleeps until 300. Shut-down begins at about 50
// with a 50 ms limit, so by the time the first job ends the limit has passed and the second is
// dropped, leaving the count at 1.
TEST_F(Ratings, ShutDownDrainsTheQueueWithinItsLimit) {
  metadata::set_xmp_drain_limit(std::chrono::milliseconds(50));
  // Declared outside the block because the jobs hold a reference to it and one is still running
  // while the AppState is destroyed.
  std::atomic<int> ran{0};
  auto started = std::chrono::steady_clock::now();
  {
    // A separate state, since its destruction at the end of the block is the shut-down under test.
    AppState app;
    ASSERT_TRUE(metadata::xmp_mirror_enqueue(app, [&ran] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ++ran;
    }));
    ASSERT_TRUE(metadata::xmp_mirror_enqueue(app, [&ran] { ++ran; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the first job runs
  } // shut-down: the running job ends, the one past the limit is dropped
  // The limit is not tied to the state destroyed above, so it is raised again for whatever runs
  // next in this process.
  metadata::set_xmp_drain_limit(std::chrono::milliseconds(10'000));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

} // namespace
} // namespace lumora
