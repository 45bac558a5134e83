// The read and apply commands against real files, ExifTool and the photo index.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/metadata/apply_common.hpp"
#include "core/sync_batch.hpp"
#include "exif/metadata_write.hpp"
#include "metadata_support.hpp"

namespace lumora::metadata::testing {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class MetadataApply : public MetadataCommandTest {};

TEST_F(MetadataApply, ReadAnswersOneRecordPerPathAndReadsARawThroughItsSidecar) {
  const std::string a = jpeg("a.jpg");
  set_tags(a, {"-XMP-dc:Subject=one", "-XMP-dc:Subject=two", "-XMP-dc:Subject=three"});
  // The sidecar is r.xmp beside r.dng. Both get a title, with different texts, so the answer tells
  // which of the two was read.
  const std::string raw = dng("r.dng");
  set_tags(raw, {"-XMP-dc:Title=in the raw"});
  lumora::testing::write_file(dir / "r.xmp", empty_xmp_packet());
  set_tags((dir / "r.xmp").string(), {"-XMP-dc:Title=in the sidecar"});
  const std::string gone = (dir / "gone.jpg").string();

  // The path a is asked for twice and one path does not exist: the answer keeps the order and
  // length of the request, without merging repeats or skipping gaps.
  json r = ok("metadata_read_for_photos",
              {{"filePaths", {a, gone, a, raw}}, {"tags", {"XMP-dc:Subject", "XMP-dc:Title"}}});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]["file_path"], a);
  // A list tag comes back as one string joined with a comma and a space. The title that a.jpg
  // lacks is left out rather than returned empty.
  EXPECT_EQ(r[0]["tags"], (json{{"XMP-dc:Subject", "one, two, three"}}));
  EXPECT_EQ(r[1], (json{{"file_path", gone}, {"tags", json::object()}}));
  EXPECT_EQ(r[2], r[0]);
  EXPECT_EQ(r[3]["file_path"], raw);
  EXPECT_EQ(r[3]["tags"]["XMP-dc:Title"], "in the sidecar");

  // With fromOriginal the sidecar is bypassed, and the title stored in the RAW itself comes back.
  json own = ok(
      "metadata_read_for_photos",
      {{"filePaths", {raw}}, {"tags", {"XMP-dc:Title"}}, {"fromOriginal", true}, {"fast", true}});
  EXPECT_EQ(own[0]["tags"]["XMP-dc:Title"], "in the raw");

  json no_tags = ok("metadata_read_for_photos", {{"filePaths", {a}}, {"tags", json::array()}});
  EXPECT_EQ(no_tags, (json::array({{{"file_path", a}, {"tags", json::object()}}})));
  EXPECT_EQ(ok("metadata_read_for_photos", {{"filePaths", json::array()}, {"tags", {"X:Y"}}}),
            json::array());
}

TEST_F(MetadataApply, FieldArgumentsRefuseARepeatedFieldAndTakeTheArrayForm) {
  const std::string a = jpeg("a.jpg");
  // Written as raw text because a json object holds one value per key, so a repeated field would
  // vanish before the command saw it. The error must surface even with an empty path list, which
  // shows that arguments are decoded before any work.
  EXPECT_NE(
      err_text(
          "metadata_apply",
          R"({"filePaths":[],"fields":[{"tag":"XMP-dc:Title","tag":"x","value":"v","list":false}]})")
          .find("duplicate field `tag`"),
      std::string::npos);
  EXPECT_NE(
      err_text(
          "metadata_apply_per_file",
          R"({"items":[{"file_path":"/x.jpg","fields":[{"tag":"a:b","value":"v","value":"w","list":false}]}]})")
          .find("duplicate field `value`"),
      std::string::npos);
  EXPECT_NE(err_text("metadata_apply_resolved",
                     R"({"items":[{"file_path":"/x.jpg","file_path":"/y.jpg","fields":[]}]})")
                .find("duplicate field `file_path`"),
            std::string::npos);
  EXPECT_NE(
      err("metadata_apply", {{"filePaths", {a}}, {"fields", {{{"tag", "a:b"}, {"value", "v"}}}}})
          .find("missing field `list`"),
      std::string::npos);

  // The array form gives tag, value and list flag by position, and must act like the object form.
  json r = ok("metadata_apply",
              {{"filePaths", {a}}, {"fields", json::array({{"XMP-dc:Title", "By array", false}})}});
  EXPECT_EQ(r, (json::array({{{"file_path", a}, {"ok", true}, {"error", nullptr}}})));
  EXPECT_EQ(read_one(a, "XMP-dc:Title"), "By array");
}

TEST_F(MetadataApply, ApplyWritesARawTwinAndReportsAFailingOneAsASiblingFailure) {
  const std::string a = jpeg("IMG_1.jpg");
  const std::string raw = dng("IMG_1.dng");
  // The second pair is the failing one: its JPEG can be written, its RAW twin cannot.
  const std::string b = jpeg("IMG_2.jpg");
  dng("IMG_2.dng");
  fs::create_directory(dir / "IMG_2.xmp"); // the twin's sidecar cannot be made

  json r = ok("metadata_apply",
              {{"filePaths", {a, b}}, {"fields", list({field("XMP-dc:Title", "Final")})}});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (json{{"file_path", a}, {"ok", true}, {"error", nullptr}}));
  // The item stands for the JPEG that was named, so it stays ok; the trouble of its twin is listed
  // under sibling_failures with the path of the RAW, not of the sidecar.
  EXPECT_TRUE(r[1]["ok"]);
  ASSERT_EQ(r[1]["sibling_failures"].size(), 1u);
  EXPECT_EQ(r[1]["sibling_failures"][0]["file_path"], (dir / "IMG_2.dng").string());
  EXPECT_FALSE(r[1]["sibling_failures"][0]["ok"]);
  EXPECT_TRUE(r[1]["sibling_failures"][0]["error"].is_string());
  // The new title went into a sidecar made for the twin. The index then holds three such rows:
  // both JPEGs and IMG_1.dng, while IMG_2.dng failed and has none.
  EXPECT_EQ(read_one((dir / "IMG_1.xmp").string(), "XMP-dc:Title"), "Final");
  // Each written file was indexed at once.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE title = 'Final'"), 3);
  (void)raw;
}

TEST_F(MetadataApply, ApplySameTouchesSiblingsOnlyWhenAsked) {
  const std::string a = jpeg("P.jpg");
  const std::string raw = dng("P.dng");
  json r = ok("metadata_apply_same",
              {{"filePaths", {a}}, {"fields", list({field("XMP-dc:Title", "One")})}});
  EXPECT_EQ(r, (json::array({{{"file_path", a}, {"ok", true}, {"error", nullptr}}})));
  // Without expandPairs the RAW next to the photo is left alone, so no sidecar appears.
  EXPECT_FALSE(fs::exists(dir / "P.xmp"));
  r = ok("metadata_apply_same", {{"filePaths", {a}},
                                 {"fields", list({field("XMP-dc:Title", "Two")})},
                                 {"expandPairs", true}});
  // The twin is written too, but the answer still has one record for the one path asked for. The
  // index count of 2 below is what shows the second file.
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(read_one(raw, "XMP-dc:Title"), "<absent>"); // the RAW file itself is never written
  EXPECT_EQ(read_one((dir / "P.xmp").string(), "XMP-dc:Title"), "Two");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE title = 'Two'"), 2);
}

TEST_F(MetadataApply, PerFileWritesEachItsOwnAndNewFilesGetTheirFullRowInTheBackground) {
  const std::string a = jpeg("a.jpg");
  const std::string b = jpeg("b.jpg");
  // A field the command does not write. Finding it in the index later proves that the file was
  // read again, since the values written could not supply it.
  set_tags(b, {"-XMP-photoshop:Headline=Already there"});
  const std::string bad = (dir / "bad.jpg").string();
  lumora::testing::write_file(bad, "not a photo at all");
  json r = ok("metadata_apply_per_file",
              {{"items", list({item(a, {field("XMP-dc:Title", "Alpha")}),
                               item(b, {field("XMP-dc:Title", "Beta")}),
                               item(bad, {field("XMP-dc:Title", "Gamma")})})}});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[0]["ok"]);
  EXPECT_TRUE(r[1]["ok"]);
  // A file that cannot be written fails alone, and the two items before it keep their results.
  EXPECT_FALSE(r[2]["ok"]);
  EXPECT_TRUE(r[2]["error"].is_string());
  EXPECT_EQ(read_one(a, "XMP-dc:Title"), "Alpha");
  EXPECT_EQ(read_one(b, "XMP-dc:Title"), "Beta");
  // A provisional row at once, from the values written; the file's own other
  // fields arrive with the background re-read.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path = ?1 AND title = 'Beta'", {b}),
            1);
  // The full row is made in the background after the answer, so the count below would be a race
  // without this wait.
  wait_for_metadata_tails();
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path = ?1 AND headline = "
                  "'Already there' AND title = 'Beta'",
                  {b}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path = ?1", {bad}), 0);
}

// The written files are synced before the index records any of their values,
// and a file whose sync fails is reported alone and never indexed with them.
TEST_F(MetadataApply, PerFileSyncsTheBatchBeforeTheIndexAndAFailedSyncFailsOnlyItsFile) {
  const std::string a = jpeg("a.jpg");
  const std::string b = jpeg("b.jpg");
  const std::string raw = dng("C.DNG");
  // A failing ASSERT leaves the test early. The destructor clears the fault on that path too;
  // otherwise it would stay set while pointing at local variables that are gone.
  struct ResetFault {
    ~ResetFault() { set_sync_batch_fault(nullptr); }
  } reset;
  std::vector<std::int64_t> indexed_at_sync;
  set_sync_batch_fault([&](const fs::path& temp) {
    // Counts the index rows at the very moment of a sync. A row written too early would show up
    // here as a number above 0.
    indexed_at_sync.push_back(count("SELECT COUNT(*) FROM photo_index WHERE title = 'Synced'"));
    // The hook is given the temporary file, whose name is a dot, the target name and another dot
    // before the rest. Returning an errno value fails that one sync, and 0 lets it go on.
    return temp.filename().native().starts_with(".b.jpg.") ? EIO : 0;
  });
  json r = ok("metadata_apply_per_file",
              {{"items", list({item(a, {field("XMP-dc:Title", "Synced")}),
                               item(b, {field("XMP-dc:Title", "Synced")}),
                               item(raw, {field("XMP-dc:Title", "Synced")})})}});
  set_sync_batch_fault(nullptr);
  // Three entries, one per written file, with the sidecar standing for the RAW; all zero, so no
  // value was indexed before its file was synced.
  EXPECT_EQ(indexed_at_sync, (std::vector<std::int64_t>{0, 0, 0}));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[0]["ok"]) << r.dump();
  EXPECT_FALSE(r[1]["ok"]);
  EXPECT_EQ(r[1]["error"], "rewrite: Input/output error");
  EXPECT_TRUE(r[2]["ok"]) << r.dump();
  // The failed sync left the original photo in place, so the new title is not in it.
  EXPECT_EQ(read_one(b, "XMP-dc:Title"), "<absent>");
  EXPECT_EQ(read_one((dir / "C.xmp").string(), "XMP-dc:Title"), "Synced");
  // The RAW is indexed under its own path although the title was written into C.xmp.
  for (const auto& [path, rows] : {std::pair{a, 1}, std::pair{b, 0}, std::pair{raw, 1}})
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM photo_index WHERE file_path = ?1 AND title = 'Synced'", {path}),
        rows)
        << path;
  wait_for_metadata_tails();
}

TEST_F(MetadataApply, PerFileKeepsTheDatesOfWhatItWroteOnlyWhenAsked) {
  struct Case {
    const char* photo;
    const char* sidecar; // the file written, when not the photo
    bool keep;
  };
  // The first element is the access time, the second the modification time. The quarter second
  // matters: dates restored in whole seconds would not match.
  const timespec old[2] = {{1'600'000'000, 250'000'000}, {1'600'000'000, 250'000'000}};
  for (const Case& c : {Case{"kept.jpg", nullptr, true}, Case{"dated.jpg", nullptr, false},
                        Case{"kept.dng", "kept.xmp", true}}) {
    SCOPED_TRACE(c.photo);
    const std::string photo = fs::path(c.photo).extension() == ".dng" ? dng(c.photo) : jpeg(c.photo);
    // For the RAW case the dates in question are those of the sidecar, the file that really
    // changes. It is created first so that it has dates to keep.
    const fs::path written = c.sidecar ? dir / c.sidecar : fs::path(photo);
    if (c.sidecar) lumora::testing::write_file(written, empty_xmp_packet());
    // Must come after the file is made and before the command, as any later write would move the
    // time again.
    ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), old, 0), 0);
    json r = ok("metadata_apply_per_file",
                {{"items", list({item(photo, {field("XMP-dc:Title", "Dated")})})},
                 {"keepDates", c.keep}});
    ASSERT_TRUE(r[0]["ok"]) << r.dump();
    EXPECT_EQ(read_one(written.string(), "XMP-dc:Title"), "Dated");
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    // Compared with c.keep, so the check works both ways: with the option the time must be equal,
    // without it the time must have changed.
    EXPECT_EQ(st.st_mtim.tv_sec == old[1].tv_sec && st.st_mtim.tv_nsec == old[1].tv_nsec, c.keep);
  }
  wait_for_metadata_tails();
}

TEST_F(MetadataApply, ResolvedRunWritesEveryGoodFileAndReportsTheCorruptOne) {
  std::vector<std::string> paths;
  json items = json::array();
  // Enough items for two batches of 100 and one of 50, with the corrupt file in the middle of the
  // second, so good files stand on both sides of it.
  for (int i = 0; i < 250; ++i) {
    std::string p = i == 137 ? (dir / "corrupt.jpg").string() : jpeg(fmt::format("f{:03}.jpg", i));
    if (i == 137) lumora::testing::write_file(p, std::string(4096, '\x5a'));
    paths.push_back(p);
    items.push_back(item(
        p, {field("XMP-dc:Title", fmt::format("T{}", i)), field("XMP-dc:Subject", "x, y", true)}));
  }
  json r = ok("metadata_apply_resolved", {{"items", items}});
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["written"], 249);
  // A file that was tried and failed is not counted as not attempted: 249 written and 1 failed
  // make up the 250.
  EXPECT_EQ(r["not_attempted"], 0);
  ASSERT_EQ(r["results"].size(), 250u);
  EXPECT_FALSE(r["results"][137]["ok"]);
  EXPECT_EQ(r["results"][137]["file_path"], paths[137]);
  EXPECT_FALSE(r["results"][137]["error"].get<std::string>().empty());

  const auto tags = read(paths, {"XMP-dc:Title", "XMP-dc:Subject"});
  for (int i = 0; i < 250; ++i) {
    // The corrupt file has no tags to look up, and at() would throw.
    if (i == 137) continue;
    EXPECT_EQ(tags[i].at("XMP-dc:Title"), fmt::format("T{}", i)) << paths[i];
    EXPECT_EQ(tags[i].at("XMP-dc:Subject"), "x, y");
  }
  std::vector<json> progress = events_named("metadata-apply-progress");
  std::vector<std::pair<int, std::string>> steps;
  for (const json& p : progress) {
    EXPECT_EQ(p["total"], 250);
    steps.emplace_back(p["done"].get<int>(), p["phase"].get<std::string>());
  }
  // One event before the first batch and one after each: 0, 100, 200, 250. The count includes the
  // failed file, so it still reaches the total. Indexing is announced once, after the last batch.
  EXPECT_EQ(steps, (std::vector<std::pair<int, std::string>>{{0, "writing"},
                                                             {100, "writing"},
                                                             {200, "writing"},
                                                             {250, "writing"},
                                                             {250, "indexing"}}));
  wait_for_metadata_tails();
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 249);
  // The background events count the files written, so their total is 249 where the progress events
  // say 250.
  EXPECT_EQ(events_named("metadata-apply-background"),
            (std::vector<json>{{{"phase", "catalog"}, {"total", 249}},
                               {{"phase", "done"}, {"total", 249}}}));
}

TEST_F(MetadataApply, ACancelOnTheFirstBatchKeepsItsResultsAndStillIndexesThem) {
  json items = json::array();
  for (int i = 0; i < 250; ++i)
    items.push_back(item(jpeg(fmt::format("c{:03}.jpg", i)), {field("XMP-dc:Title", "Kept")}));
  // The hook fires while the run is under way, after the first batch is reported, so the cancel
  // falls between the first batch and the second. It calls the command function directly instead
  // of going through the harness.
  h.sink->set_hook([&](std::string_view name, const json& p) {
    if (name == "metadata-apply-progress" && p["done"] == 100 && p["phase"] == "writing")
      metadata_apply_cancel(h.app, Args("metadata_apply_cancel", ArgsBody::json_text("{}")));
  });
  json r = ok("metadata_apply_resolved", {{"items", items}});
  // Left in place, the hook would cancel the second run below at the same point.
  h.sink->set_hook(nullptr);
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_EQ(r["results"].size(), 100u);
  EXPECT_EQ(r["written"], 100);
  // Of 250 items, 100 have results and 150 were not started. The results are cut short rather than
  // filled up with failures.
  EXPECT_EQ(r["not_attempted"], 150);
  wait_for_metadata_tails(); // the files had no rows yet: the tail reads them
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE title = 'Kept'"), 100);
  EXPECT_EQ(events_named("metadata-apply-background").back(),
            (json{{"phase", "done"}, {"total", 100}}));

  // A cancel between runs never reaches the next run.
  ok("metadata_apply_cancel");
  // The cancel above came while nothing ran. A new run has to begin with a clear flag, or it would
  // stop early here.
  json again = ok("metadata_apply_resolved", {{"items", items}});
  EXPECT_EQ(again["cancelled"], false);
  EXPECT_EQ(again["written"], 250);
}

TEST_F(MetadataApply, ABatchThatFailsWholeEndsTheRunButKeepsWhatWasWritten) {
  json items = json::array();
  for (int i = 0; i < 250; ++i)
    items.push_back(item(jpeg(fmt::format("b{:03}.jpg", i)), {field("XMP-dc:Title", "Landed")}));
  int calls = 0;
  // Wraps the real writer: the first call goes through, the second throws before writing anything.
  // Throwing stands for a batch that fails as a whole, unlike a single bad file, which is reported
  // in its own result.
  set_resolved_batch_writer_for_tests(
      [&](const std::filesystem::path& program, const std::vector<exif::WriteItem>& batch) {
        if (++calls == 2) throw std::runtime_error("the writer's threads could not start");
        return exif::write_metadata_batch(program, batch);
      });
  json r = ok("metadata_apply_resolved", {{"items", items}});
  set_resolved_batch_writer_for_tests(nullptr);
  // The first 100 were written and the next 100 each carry the error of their batch. The last 50
  // count as not attempted, because the run ends instead of trying the third batch.
  ASSERT_EQ(r["results"].size(), 200u);
  EXPECT_TRUE(r["results"][99]["ok"]);
  EXPECT_EQ(r["results"][100], (json{{"file_path", items[100]["file_path"]},
                                     {"ok", false},
                                     {"error", "the writer's threads could not start"}}));
  EXPECT_EQ(r["written"], 100);
  // A run ended by an error is not a cancelled one, though both leave items behind.
  EXPECT_EQ(r["cancelled"], false);
  EXPECT_EQ(r["not_attempted"], 50);
  wait_for_metadata_tails(); // the first batch's files still reach the index
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE title = 'Landed'"), 100);
  EXPECT_EQ(events_named("metadata-apply-background").back(),
            (json{{"phase", "done"}, {"total", 100}}));
}

TEST_F(MetadataApply, ASecondResolvedRunIsRefusedWhileOneRuns) {
  const std::string a = jpeg("a.jpg");
  const json items = list({item(a, {field("XMP-dc:Title", "First")})});
  std::string second;
  h.sink->set_hook([&](std::string_view name, const json& p) {
    // The event with done 0 comes once the run has started and before anything is written, so the
    // second call is certain to meet a run in progress.
    if (name != "metadata-apply-progress" || p["done"] != 0) return;
    Answer ans = h.call("metadata_apply_resolved", json{{"items", items}}.dump());
    // The prefix keeps an unexpected success apart from the refusal, so the comparison below fails
    // with a readable text.
    second = ans.ok ? "answered " + ans.text : ans.text;
    // An empty run is answered even now.
    Answer empty = h.call("metadata_apply_resolved", R"({"items":[]})");
    EXPECT_EQ(empty.text, R"({"results":[],"cancelled":false,"written":0,"not_attempted":0})");
  });
  json r = ok("metadata_apply_resolved", {{"items", items}});
  h.sink->set_hook(nullptr);
  EXPECT_EQ(second, "An apply is already running.");
  EXPECT_EQ(r["written"], 1);
  // The same call succeeds once the first run is over, which shows that its claim was released.
  EXPECT_EQ(ok("metadata_apply_resolved", {{"items", items}})["written"], 1);
}

TEST_F(MetadataApply, AResolvedRunAndAnApplyOnTheSameFilesBothLand) {
  std::vector<std::string> paths;
  json items = json::array();
  for (int i = 0; i < 40; ++i) {
    paths.push_back(jpeg(fmt::format("o{:02}.jpg", i)));
    items.push_back(item(paths.back(), {field("XMP-dc:Title", "From the run")}));
  }
  // Lives outside the hook so that the answer can be fetched after the run. The hook just starts
  // the call and does not wait for it, as the run cannot move on until the hook returns.
  std::future<Answer> apply;
  h.sink->set_hook([&](std::string_view name, const json& p) {
    if (name == "metadata-apply-progress" && p["done"] == 0)
      apply =
          h.start("metadata_apply",
                  json{{"filePaths", paths},
                       {"fields", list({field("XMP-photoshop:Headline", "From the side panel")})}}
                      .dump());
  });
  json r = ok("metadata_apply_resolved", {{"items", items}});
  h.sink->set_hook(nullptr);
  // Fails here if the hook did not fire, since get() on an empty future is not allowed.
  ASSERT_TRUE(apply.valid());
  Answer a = apply.get();
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(r["written"], 40);
  // The two commands set different tags on the same files. If one had rewritten a file from a copy
  // read before the other's change, either the title or the headline would be missing.
  const auto tags = read(paths, {"XMP-dc:Title", "XMP-photoshop:Headline"});
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(tags[i].at("XMP-dc:Title"), "From the run") << paths[i];
    EXPECT_EQ(tags[i].at("XMP-photoshop:Headline"), "From the side panel") << paths[i];
  }
}

TEST_F(MetadataApply, AResolvedRunWritesTheRawTwinButAnswersOnlyForTheItem) {
  const std::string a = jpeg("IMG_5.jpg");
  dng("IMG_5.dng");
  const std::string b = jpeg("IMG_6.jpg");
  dng("IMG_6.dng");
  // A directory under the sidecar's name makes the write to the second twin fail, while the JPEG
  // beside it can still be written.
  fs::create_directory(dir / "IMG_6.xmp");
  json r =
      ok("metadata_apply_resolved", {{"items", list({item(a, {field("XMP-dc:Title", "Pair")}),
                                                     item(b, {field("XMP-dc:Title", "Pair")})})},
                                     {"expandSiblings", true}});
  ASSERT_EQ(r["results"].size(), 2u);
  EXPECT_EQ(r["results"][0]["file_path"], a);
  EXPECT_TRUE(r["results"][1]["ok"]); // the failed twin leaves its item ok
  // Counts items, not files: the sidecar of the first twin was written as well but does not raise
  // the number.
  EXPECT_EQ(r["written"], 2);
  EXPECT_EQ(read_one((dir / "IMG_5.xmp").string(), "XMP-dc:Title"), "Pair");

  // A null expandSiblings is accepted and means no expansion. The sidecar still holds "Pair" from
  // the run before, so the twin was not touched.
  json plain =
      ok("metadata_apply_resolved", {{"items", list({item(a, {field("XMP-dc:Title", "Alone")})})},
                                     {"expandSiblings", nullptr}});
  EXPECT_EQ(plain["written"], 1);
  EXPECT_EQ(read_one((dir / "IMG_5.xmp").string(), "XMP-dc:Title"), "Pair");
}

TEST_F(MetadataApply, WhenEveryItemFailsNoIndexingAndNoTailFollow) {
  const std::string bad = (dir / "bad.jpg").string();
  lumora::testing::write_file(bad, "garbage");
  json r =
      ok("metadata_apply_resolved", {{"items", list({item(bad, {field("XMP-dc:Title", "X")})})}});
  EXPECT_EQ(r["written"], 0);
  EXPECT_EQ(r["not_attempted"], 0);
  // Without this wait, an empty event list could just mean that the background work had not
  // reported yet.
  wait_for_metadata_tails();
  EXPECT_TRUE(events_named("metadata-apply-background").empty());
  // No event carries the indexing phase, because nothing was written that could be indexed.
  for (const json& p : events_named("metadata-apply-progress"))
    EXPECT_EQ(p["phase"], "writing");
}

} // namespace
} // namespace lumora::metadata::testing
