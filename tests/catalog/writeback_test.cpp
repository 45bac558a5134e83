// Queued catalog edits reaching the files: what is written, what stays queued
// with its reason, conflicts with another tool's changes, and drives that are
// not the catalogued one.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/catalog/catalog.hpp"
#include "commands/catalog/writeback.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "db/catalog.hpp"
#include "db/catalog_edits.hpp"
#include "db/photo_state.hpp"
#include "dng_fixture.hpp"
#include "fixtures.hpp"
#include "ingest_support.hpp"
#include "processing/catalog/content_hash.hpp"
#include "processing/catalog/task_state.hpp"
#include "read_support.hpp"
#include "write_support.hpp"

namespace lumora::processing::catalog::testing {
namespace {

namespace fs = std::filesystem;
using std::int64_t;
using std::string;

// A time well before the test, so that a write now always moves a file's time.
const fs::file_time_type kLongAgo = fs::file_time_type::clock::now() - std::chrono::hours(30);

// Drives the catalog commands through a dispatcher and checks each pass in three places: the
// command's JSON answer, the tags in the files (file_tag) and the rows left in the queue
// (queue_of). Tests run in a fixed order: catalogue() puts files on the card and ingests them,
// save() queues edits by asset id, something may then disturb the files or the card, and flush()
// runs the write-back. Ids exist only after an ingest, so catalogue() has to come before
// asset_of() and save().
class CatalogWriteBack : public CatalogCard {
protected:
  CatalogWriteBack() {
    CommandTable table;
    register_catalog(table);
    dispatcher.emplace(app, std::move(table));
  }
  ~CatalogWriteBack() override {
    // The hooks are set through free functions and outlive a test, while their lambdas capture the
    // test's locals by reference. A failed ASSERT leaves a test before its own reset, so they are
    // cleared here as well.
    catalog_commands::set_write_back_hook_for_tests(nullptr);
    catalog_commands::set_written_hook_for_tests(nullptr);
    if (saved_exiftool)
      setenv("LUMORA_EXIFTOOL", saved_exiftool->c_str(), 1);
    else
      unsetenv("LUMORA_EXIFTOOL");
  }

  // Turns the dispatcher's reply callback into a blocking call. The reply shares ownership of the
  // promise, so one that arrives after the timeout still finds it alive. The timeout comes back as
  // a failed answer, which lets the test report it instead of hanging.
  Answer call(const string& name, const json& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatcher->handle(Call{name, ArgsBody::json_text(args.dump()),
                            Reply([promise](Answer a) { promise->set_value(std::move(a)); })});
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return {false, "test: no answer within 60 s"};
    return future.get();
  }
  // A refused command is recorded as a non-fatal failure with its text, and the caller gets null
  // JSON. Tests that expect a refusal use call() instead.
  json ok(const string& name, const json& args = json::object()) {
    const Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  json flush() { return ok("catalog_flush_pending"); }

  // Catalogued photos whose files date from long ago, so meta_mtime is old.
  void catalogue(const std::vector<string>& rels) {
    for (std::size_t i = 0; i < rels.size(); ++i) {
      // A file that a test has already put in place is kept, which is how DNGs and tagged JPEGs
      // get catalogued. New JPEGs get a different last argument by index, starting at 1, since
      // files of the same content can end up as one asset.
      if (!fs::exists(at(rels[i]))) jpeg(rels[i], 24, 16, static_cast<int>(i) + 1);
      // Must come before the ingest: the time recorded there is what later edits are based on, and
      // a file with another time counts as changed by someone else.
      fs::last_write_time(at(rels[i]), kLongAgo);
    }
    ingest();
  }
  int64_t asset_of(const string& rel) { return instances().at(rel).second; }

  // Builds one entry for catalog_save_edits. The value stays JSON so that tests can pass numbers,
  // text or arrays; is_list has to be set for arrays.
  static json edit(const string& field_id, const string& tag, const json& value,
                   bool is_list = false) {
    return {{"field_id", field_id},
            {"label", field_id},
            {"tag", tag},
            {"value", value},
            {"is_list", is_list}};
  }
  static json headline(const string& text) {
    return edit("headline", "XMP-photoshop:Headline", text);
  }
  void save(int64_t asset, const json& edits) {
    ok("catalog_save_edits", {{"assetId", asset}, {"edits", edits}});
  }

  // Returns text values as they are and anything else as JSON: a rating of 5 gives "5", a list
  // gives an array that the caller can parse again. A tag that is absent gives the same empty
  // string as one that is empty.
  string file_tag(const string& rel, const string& tag) {
    const json t = exif::testing::read_tags(at(rel), {tag});
    // The reader's answer holds SourceFile beside the requested tag, so the first other key is the
    // value, whatever its name looks like.
    for (const auto& [key, value] : t.items())
      if (key != "SourceFile") return value.is_string() ? value.get<string>() : value.dump();
    return "";
  }
  // status|error of each queued edit of the asset, by field.
  std::map<string, string> queue_of(int64_t asset) {
    auto w = app.db->writer();
    // COALESCE turns a missing error into empty text. An untroubled edit therefore reads
    // "waiting|" and a refused one "failed|" followed by the reason, and tests can compare the
    // whole string or just its prefix.
    return db::query_map<string>(w.conn(),
                                 "SELECT field_id, status || '|' || COALESCE(error, '') FROM "
                                 "cat_pending_edits WHERE asset_id = ?1",
                                 {asset}, [](const db::Row& r) { return r.get<string>(1); });
  }
  // Keeps the four bytes a JPEG usually starts with and replaces the rest by text, so the file
  // still looks like a JPEG at its start but cannot be rewritten as one. Writing it moves the
  // file's time to now; callers put the old time back, or the pass would report a conflict instead
  // of a failure.
  void corrupt(const string& rel) { bytes(rel, "\xff\xd8\xff\xe0 not a JPEG any more"); }
  void without_exiftool() {
    // Taken before the variable is overwritten, so that the destructor can put the value back.
    if (const char* v = std::getenv("LUMORA_EXIFTOOL")) saved_exiftool = v;
    setenv("LUMORA_EXIFTOOL", "", 1);
  }

  // Optional because it can be built only in the constructor body, once the command table has been
  // filled and can be moved in.
  std::optional<Dispatcher> dispatcher;
  std::optional<string> saved_exiftool;
};

// One asset per file, so a file that refuses must cost its own asset and leave the other 18
// untouched.
TEST_F(CatalogWriteBack, FilesThatRefuseTheWriteKeepOnlyTheirOwnEditsQueuedWithTheReason) {
  std::vector<string> rels;
  for (int i = 0; i < 20; ++i)
    rels.push_back(fmt::format("DCIM/P{:02}.JPG", i));
  catalogue(rels);
  for (const string& rel : rels)
    save(asset_of(rel), json::array({headline("Final " + rel)}));
  // Broken after cataloguing, with their old times back, so no conflict hides the failure.
  for (const string& rel : {rels[4], rels[13]}) {
    corrupt(rel);
    fs::last_write_time(at(rel), kLongAgo);
  }

  const json r = flush();
  // 20 assets with one edit each, less the two broken files, give 18 assets and 18 fields. The
  // whole object is compared, so an added or renamed counter shows up here too.
  EXPECT_EQ(r, json::parse(R"({"assets_flushed":18,"fields_written":18,"held_conflicts":0,
                               "skipped_offline":0,"failed":2,"cancelled":false})"));
  for (const string& rel : rels) {
    SCOPED_TRACE(rel);
    const bool broken = rel == rels[4] || rel == rels[13];
    const auto queued = queue_of(asset_of(rel));
    if (broken) {
      ASSERT_EQ(queued.size(), 1u);
      // Only the prefix is fixed. The reason comes from the writer, so the next line merely asks
      // that there is one.
      EXPECT_TRUE(queued.at("headline").starts_with("failed|"));
      EXPECT_GT(queued.at("headline").size(), string("failed|").size()); // the writer's text
    } else {
      EXPECT_TRUE(queued.empty());
      EXPECT_EQ(file_tag(rel, "XMP-photoshop:Headline"), "Final " + rel);
    }
  }
  // The failed edits are taken again, and fail again while the files stay broken.
  EXPECT_EQ(flush()["failed"], 2);
}

TEST_F(CatalogWriteBack, AnEditTheFileRefusesStaysShownInTheCatalog) {
  // Read without complaint but never written: the re-read after the pass finds the old values.
  fs::create_directories(at("DCIM"));
  // 2 x 2 pixels at 3 bytes each make the 12 bytes of pixel data.
  const imaging::fixtures::Bytes bmp =
      imaging::fixtures::bmp24(2, 2, imaging::fixtures::Bytes(12, 0x80));
  bytes("DCIM/scan.bmp", string(bmp.begin(), bmp.end()));
  // Ingesting an ordinary JPEG gives the catalog a volume row, which the hand-made BMP instance
  // below refers to.
  catalogue({"DCIM/a.jpg"});
  int64_t a = 0;
  {
    auto w = app.db->writer();
    const int64_t volume =
        db::query_scalar<int64_t>(w.conn(), "SELECT volume_id FROM cat_file_instances");
    // The BMP's asset and instance are inserted directly, on the same volume as the JPEG, so the
    // pass can find the file on the mounted card.
    a = db::cat_asset_insert(w.conn(), string(64, 'b'), std::nullopt);
    db::cat_instance_upsert(w.conn(), a, volume, "DCIM/scan.bmp", "scan.bmp", 1, "original");
  }
  save(a, json::array({headline("Final"), edit("city", "XMP-photoshop:City", "Bern")}));

  // Counts assets, not edits: two fields are queued here but there is one failure.
  EXPECT_EQ(flush()["failed"], 1);
  EXPECT_TRUE(queue_of(a).at("headline").starts_with("failed|"));
  // Although the file has neither value, the catalog goes on showing what is queued. Otherwise a
  // refused write would look to the user like a lost edit.
  EXPECT_EQ(asset_text(a, "headline"), "Final");
  EXPECT_EQ(asset_text(a, "city"), "Bern");
}

TEST_F(CatalogWriteBack, APartialWriteIsNotHeldAsAConflictNextTime) {
  // The RAW's sidecar holds the metadata: written, while the broken JPEG refuses.
  fs::create_directories(at("DCIM"));
  // The DNG and the JPEG share the name IMG_1 and become one asset with two places to write to:
  // the sidecar for the RAW and the JPEG itself.
  lumora::testing::write_dng(at("DCIM/IMG_1.dng"), 32, 24);
  exif::testing::write_title_sidecar(at("DCIM/IMG_1.xmp"), "Old");
  fs::last_write_time(at("DCIM/IMG_1.xmp"), kLongAgo);
  catalogue({"DCIM/IMG_1.JPG", "DCIM/IMG_1.dng"});
  const int64_t a = asset_of("DCIM/IMG_1.dng");
  // The rest of the test depends on this pairing. As two assets, the sidecar's success and the
  // JPEG's refusal would be counted separately.
  ASSERT_EQ(a, asset_of("DCIM/IMG_1.JPG"));
  save(a, json::array({headline("Semi-final")}));
  corrupt("DCIM/IMG_1.JPG");
  fs::last_write_time(at("DCIM/IMG_1.JPG"), kLongAgo); // its old time: no conflict hides it

  // The asset counts as failed even though its sidecar was written, because one of its files still
  // lacks the value.
  EXPECT_EQ(flush()["failed"], 1);
  EXPECT_EQ(file_tag("DCIM/IMG_1.xmp", "XMP-photoshop:Headline"), "Semi-final");
  EXPECT_TRUE(queue_of(a).at("headline").starts_with("failed|"));

  const json again = flush();
  // The first pass moved the sidecar's time past the one the edit was based on. The pass has to
  // recognise that as its own write, or the retry would be held as a conflict for ever.
  EXPECT_EQ(again["held_conflicts"], 0);
  EXPECT_EQ(again["failed"], 1);

  // Same arguments as catalogue() used for the first file, so the picture that was catalogued is
  // back.
  jpeg("DCIM/IMG_1.JPG", 24, 16, 1);
  fs::last_write_time(at("DCIM/IMG_1.JPG"), kLongAgo); // mended, with its time back
  const json fixed = flush();
  EXPECT_EQ(fixed["held_conflicts"], 0);
  EXPECT_EQ(fixed["assets_flushed"], 1);
  EXPECT_EQ(file_tag("DCIM/IMG_1.JPG", "XMP-photoshop:Headline"), "Semi-final");
  EXPECT_TRUE(queue_of(a).empty());
}

TEST_F(CatalogWriteBack, AnotherToolsChangeIsHeldUntilTheUserSettlesIt) {
  catalogue({"DCIM/apply.jpg", "DCIM/revert.jpg"});
  const int64_t apply = asset_of("DCIM/apply.jpg");
  const int64_t revert = asset_of("DCIM/revert.jpg");
  save(apply, json::array({headline("Ours")}));
  // Two edits on this asset and one on the other keep apart what is counted: held_conflicts counts
  // assets, while catalog_resolve_conflicts answers with the number of edits.
  save(revert, json::array({headline("Ours"), edit("city", "XMP-photoshop:City", "Bern")}));
  // Another program writes into both files after the edits were made.
  exif::testing::tag_files({at("DCIM/apply.jpg"), at("DCIM/revert.jpg")},
                           {"-XMP-photoshop:Headline=Theirs"});

  // Two assets held, although three edits are queued. Nothing is written for a held asset.
  EXPECT_EQ(flush(), json::parse(R"({"assets_flushed":0,"fields_written":0,"held_conflicts":2,
                                     "skipped_offline":0,"failed":0,"cancelled":false})"));
  EXPECT_EQ(file_tag("DCIM/apply.jpg", "XMP-photoshop:Headline"), "Theirs");
  // The other program touched the headline only, but the city is held as well: the conflict is
  // about the file, not about a single field.
  EXPECT_EQ(queue_of(revert),
            (std::map<string, string>{{"city", "conflict|"}, {"headline", "conflict|"}}));
  // Held, not taken again.
  EXPECT_EQ(flush()["held_conflicts"], 0);

  EXPECT_EQ(ok("catalog_resolve_conflicts", {{"assetIds", {apply}}, {"apply", true}}), 1);
  // Approving does not write anything; it marks the edit so that the next pass may overwrite the
  // newer file.
  EXPECT_EQ(queue_of(apply).at("headline"), "approved|");
  EXPECT_EQ(flush()["assets_flushed"], 1);
  EXPECT_EQ(file_tag("DCIM/apply.jpg", "XMP-photoshop:Headline"), "Ours");
  EXPECT_TRUE(queue_of(apply).empty());

  EXPECT_EQ(asset_text(revert, "headline"), "Ours");
  // Dropping the edits answers 2, for headline and city, and makes the catalog read the file
  // again.
  EXPECT_EQ(ok("catalog_resolve_conflicts", {{"assetIds", {revert}}, {"apply", false}}), 2);
  EXPECT_TRUE(queue_of(revert).empty());
  EXPECT_EQ(asset_text(revert, "headline"), "Theirs"); // read again from the file
  // The file never had a city, so once the queued "Bern" is dropped there is no value left to
  // show.
  EXPECT_EQ(asset_text(revert, "city"), std::nullopt);
  EXPECT_EQ(file_tag("DCIM/revert.jpg", "XMP-photoshop:Headline"), "Theirs");

  // An empty selection is a valid request that settles nothing, not an error.
  EXPECT_EQ(ok("catalog_resolve_conflicts", {{"assetIds", json::array()}, {"apply", true}}), 0);
}

TEST_F(CatalogWriteBack, AnEditSavedAgainDuringTheWriteSurvivesThePass) {
  catalogue({"DCIM/a.jpg"});
  const int64_t a = asset_of("DCIM/a.jpg");
  save(a, json::array({headline("First"), edit("city", "XMP-photoshop:City", "Bern")}));
  // Runs while the pass is busy with the asset and has already taken "First". The new save
  // replaces the queued headline, based on the time the catalog knew before this pass wrote.
  catalog_commands::set_write_back_hook_for_tests([&](int64_t asset) {
    auto w = app.db->writer();
    db::EditInput again;
    again.field_id = "headline";
    again.label = "headline";
    again.tag = "XMP-photoshop:Headline";
    again.value = "Second";
    db::cat_save_edit(w.conn(), asset, *db::find_editable_field("headline"), again,
                      db::cat_asset_meta_mtime(w.conn(), asset));
  });
  const json r = flush();
  // Cleared before the next flush; left in place, it would queue "Second" again in each pass and
  // the queue would never empty.
  catalog_commands::set_write_back_hook_for_tests(nullptr);
  // "First" did reach the file, but it is not counted, because its queue row now holds a newer
  // value that is still to be written.
  EXPECT_EQ(r["fields_written"], 1); // the city
  EXPECT_EQ(file_tag("DCIM/a.jpg", "XMP-photoshop:Headline"), "First");
  EXPECT_EQ(queue_of(a), (std::map<string, string>{{"headline", "waiting|"}}));
  EXPECT_EQ(asset_text(a, "headline"), "Second"); // the catalog shows the value still queued

  // Based on the file as this pass left it: written next time, not held.
  const json next = flush();
  // The pass moved the file's time after "Second" was saved. Unless the waiting edit's base moves
  // along with it, the pass's own write would be taken for another program's.
  EXPECT_EQ(next["held_conflicts"], 0);
  EXPECT_EQ(next["assets_flushed"], 1);
  EXPECT_EQ(file_tag("DCIM/a.jpg", "XMP-photoshop:Headline"), "Second");
}

TEST_F(CatalogWriteBack, ACancelFinishesTheAssetBegunAndLeavesTheRestQueued) {
  catalogue({"DCIM/a.jpg", "DCIM/b.jpg", "DCIM/c.jpg"});
  for (const char* rel : {"DCIM/a.jpg", "DCIM/b.jpg", "DCIM/c.jpg"})
    save(asset_of(rel), json::array({headline("H")}));
  // The flag is raised when the first asset is already in hand. The pass finishes that one, so no
  // asset is left with its file written and its queue not updated.
  catalog_commands::set_write_back_hook_for_tests([](int64_t) { catalog_cancel.store(true); });
  const json r = flush();
  catalog_commands::set_write_back_hook_for_tests(nullptr);
  // The flag is shared beyond this test, so it is lowered again by hand.
  catalog_cancel.store(false);
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_EQ(r["assets_flushed"], 1);
  // Assets are taken by id: only the lowest was begun.
  std::vector<std::pair<int64_t, string>> by_id;
  for (const char* rel : {"DCIM/a.jpg", "DCIM/b.jpg", "DCIM/c.jpg"})
    by_id.emplace_back(asset_of(rel), rel);
  // Pairs sort by id first. The test does not assume that a.jpg was given the lowest id.
  std::sort(by_id.begin(), by_id.end());
  for (std::size_t i = 0; i < by_id.size(); ++i) {
    SCOPED_TRACE(by_id[i].second);
    EXPECT_EQ(file_tag(by_id[i].second, "XMP-photoshop:Headline"), i == 0 ? "H" : "");
    EXPECT_EQ(queue_of(by_id[i].first).size(), i == 0 ? 0u : 1u);
  }
  std::vector<json> done;
  for (const auto& [name, payload] : sink->events())
    if (name == kCatalogProgressEvent && payload["phase"] == "write-back")
      done.push_back(payload["done"]);
  // The last progress event reports 3, the number of assets queued, although a single one was
  // written; a cancelled pass still brings its progress to the end.
  EXPECT_EQ(done, (std::vector<json>{0, 0, 3}));
}

TEST_F(CatalogWriteBack, RatingsReachTheFilesAndTheBrowseRatings) {
  // 7 is brought down to 5, the highest rating; 3 passes unchanged; 0 takes the tag out of the
  // file; text that is no number gives no rating either. A missing rating reads as 0 in Browse.
  struct Case {
    json value;
    string in_file;
    std::optional<int> browse;
  } cases[] = {{7, "5", 5}, {3, "3", 3}, {0, "", std::nullopt}, {"x", "", std::nullopt}};
  catalogue({"DCIM/r.jpg"});
  const int64_t a = asset_of("DCIM/r.jpg");
  const string path = at("DCIM/r.jpg").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    save(a, json::array({edit("rating", "XMP-xmp:Rating", c.value),
                         edit("color_label", "XMP-xmp:Label", "Red")}));
    // Clearing a tag counts as a field written, so the answer is 2 in the cases without a rating
    // too.
    EXPECT_EQ(flush()["fields_written"], 2);
    EXPECT_EQ(file_tag("DCIM/r.jpg", "XMP-xmp:Rating"), c.in_file);
    auto w = app.db->writer();
    const auto rows = db::photo_ratings_for_paths(w.conn(), std::vector<string>{path});
    ASSERT_EQ(rows.size(), 1u); // kept for its colour label
    EXPECT_EQ(rows[0].rating, c.browse.value_or(0));
    EXPECT_EQ(rows[0].color_label, "Red");
  }
  // The last case left no rating, so taking away the label leaves the Browse row with nothing to
  // keep and the row goes. This check depends on the order of the cases above.
  save(a, json::array({edit("color_label", "XMP-xmp:Label", "")}));
  EXPECT_EQ(flush()["fields_written"], 1);
  EXPECT_EQ(file_tag("DCIM/r.jpg", "XMP-xmp:Label"), "");
  auto w = app.db->writer();
  EXPECT_TRUE(db::photo_ratings_for_paths(w.conn(), std::vector<string>{path}).empty());
}

TEST_F(CatalogWriteBack, AStoredValueThatIsNotJsonWritesAnEmptyValue) {
  fs::create_directories(at("DCIM"));
  // The file starts with a headline and a rating, so the empty results below show that the old
  // values were removed and not just that nothing happened.
  exif::testing::write_tagged_jpeg(at("DCIM/j.jpg"),
                                   {"-XMP-photoshop:Headline=Old", "-XMP-xmp:Rating=3"});
  catalogue({"DCIM/j.jpg"});
  const int64_t a = asset_of("DCIM/j.jpg");
  save(a, json::array({headline("x"), edit("rating", "XMP-xmp:Rating", 2)}));
  {
    auto w = app.db->writer();
    // No WHERE clause: both queued edits, the text and the number, get the broken value.
    db::execute(w.conn(), "UPDATE cat_pending_edits SET value = '{not json'");
  }
  // A value that cannot be parsed does not fail the pass. It is written as empty, counted, and
  // clears the tag.
  EXPECT_EQ(flush()["fields_written"], 2);
  EXPECT_EQ(file_tag("DCIM/j.jpg", "XMP-photoshop:Headline"), "");
  EXPECT_EQ(file_tag("DCIM/j.jpg", "XMP-xmp:Rating"), "");
}

TEST_F(CatalogWriteBack, WithoutExifToolEditsStayQueuedAndOnlyTheBrowseRatingIsSet) {
  catalogue({"DCIM/rating.jpg", "DCIM/mixed.jpg"});
  const int64_t rating = asset_of("DCIM/rating.jpg");
  const int64_t mixed = asset_of("DCIM/mixed.jpg");
  save(rating, json::array({edit("rating", "XMP-xmp:Rating", 4)}));
  save(mixed, json::array({edit("rating", "XMP-xmp:Rating", 2), headline("H")}));
  // Switched off after cataloguing and saving, so the flush is the first command to run without
  // ExifTool.
  without_exiftool();

  const json r = flush();
  // Two assets, although three edits are queued between them.
  EXPECT_EQ(r["failed"], 2);
  EXPECT_EQ(r["fields_written"], 0);
  EXPECT_EQ(queue_of(rating),
            (std::map<string, string>{{"rating", "failed|ExifTool unavailable"}}));
  EXPECT_EQ(queue_of(mixed), (std::map<string, string>{{"headline", "failed|ExifTool unavailable"},
                                                       {"rating", "failed|ExifTool unavailable"}}));
  {
    auto w = app.db->writer();
    const auto rows = db::photo_ratings_for_paths(
        w.conn(),
        std::vector<string>{at("DCIM/rating.jpg").string(), at("DCIM/mixed.jpg").string()});
    ASSERT_EQ(rows.size(), 1u); // the rating-only asset: the fields and rating go together
    EXPECT_EQ(rows[0].file_path, at("DCIM/rating.jpg").string());
    EXPECT_EQ(rows[0].rating, 4);
    // A rating given in Browse after the failed pass...
    db::photo_rating_set(w.conn(), std::vector<string>{at("DCIM/rating.jpg").string()}, 1);
  }
  // ...is not undone by the retry.
  EXPECT_EQ(flush()["failed"], 2);
  auto w = app.db->writer();
  const auto kept =
      db::photo_ratings_for_paths(w.conn(), std::vector<string>{at("DCIM/rating.jpg").string()});
  ASSERT_EQ(kept.size(), 1u);
  // Had the retry set the Browse rating again, this would be back at 4.
  EXPECT_EQ(kept[0].rating, 1);
}

TEST_F(CatalogWriteBack, AnotherCardAtTheCataloguedCardsPathIsNeverWritten) {
  // With nothing queued the command still succeeds and answers with zeros.
  EXPECT_EQ(flush(), json::parse(R"({"assets_flushed":0,"fields_written":0,"held_conflicts":0,
                                     "skipped_offline":0,"failed":0,"cancelled":false})"));
  catalogue({"DCIM/a.jpg"});
  const int64_t a = asset_of("DCIM/a.jpg");
  save(a, json::array({headline("Final")}));
  // Two ways for the card to be away: a different card at the same path, and none at all.
  for (const std::optional<string>& mounted :
       {std::optional<string>("CARD-2222"), std::optional<string>()}) {
    mount_card(mounted);
    EXPECT_EQ(flush()["skipped_offline"], 1);
    // The files stay on disk whatever card is reported, so the tag can still be read, which proves
    // that the pass left the file alone.
    EXPECT_EQ(file_tag("DCIM/a.jpg", "XMP-photoshop:Headline"), "");
    // Being offline is not a failure: the edit keeps its waiting status and gets no error, so it
    // is taken as usual when the card returns.
    EXPECT_EQ(queue_of(a), (std::map<string, string>{{"headline", "waiting|"}}));
  }

  // Stands for another catalog job in progress. The command refuses at once instead of waiting,
  // and the flag is lowered straight after so that the flush below can run.
  catalog_busy.store(true);
  const Answer busy = call("catalog_flush_pending", json::object());
  catalog_busy.store(false);
  EXPECT_EQ(busy.text, kCatalogBusyText);

  mount_card("CARD-1111");
  EXPECT_EQ(flush()["assets_flushed"], 1);
  EXPECT_EQ(file_tag("DCIM/a.jpg", "XMP-photoshop:Headline"), "Final");
}

TEST_F(CatalogWriteBack, ACardSwappedDuringThePassIsNotWritten) {
  // Another drive of the same name with the same files (a backup made with
  // their times kept) takes the card's place while the pass runs.
  catalogue({"DCIM/a.jpg", "DCIM/b.jpg"});
  // Assets are taken in order of id, so the lower id is the one in hand when the card changes.
  const int64_t first = std::min(asset_of("DCIM/a.jpg"), asset_of("DCIM/b.jpg"));
  const string later = first == asset_of("DCIM/a.jpg") ? "DCIM/b.jpg" : "DCIM/a.jpg";
  for (const char* rel : {"DCIM/a.jpg", "DCIM/b.jpg"})
    save(asset_of(rel), json::array({headline("Final")}));
  // The swap happens after the pass has begun the first asset. A card check made just once, at the
  // start of the pass, would let the second asset be written to the wrong drive.
  catalog_commands::set_write_back_hook_for_tests([&](int64_t asset) {
    if (asset == first) mount_card("CARD-2222");
  });
  const json r = flush();
  catalog_commands::set_write_back_hook_for_tests(nullptr);
  EXPECT_EQ(r["assets_flushed"], 1);
  EXPECT_EQ(r["skipped_offline"], 1);
  EXPECT_EQ(file_tag(later, "XMP-photoshop:Headline"), "");
  // Treated like a card that was away from the start: still waiting, with no error.
  EXPECT_EQ(queue_of(asset_of(later)), (std::map<string, string>{{"headline", "waiting|"}}));
}

TEST_F(CatalogWriteBack, AnApprovedEditThatCouldNotBeWrittenIsHeldAgain) {
  catalogue({"DCIM/a.jpg"});
  const int64_t a = asset_of("DCIM/a.jpg");
  save(a, json::array({headline("Ours")}));
  exif::testing::tag_files({at("DCIM/a.jpg")}, {"-XMP-photoshop:Headline=Theirs"});
  EXPECT_EQ(flush()["held_conflicts"], 1);
  EXPECT_EQ(ok("catalog_resolve_conflicts", {{"assetIds", {a}}, {"apply", true}}), 1);
  // The file refuses the write; its time stays that of the version approved over.
  const auto approved_over = fs::last_write_time(at("DCIM/a.jpg"));
  corrupt("DCIM/a.jpg");
  // With the time the approval was given for, the file does not count as changed once more, and
  // the pass really tries to write it.
  fs::last_write_time(at("DCIM/a.jpg"), approved_over);

  // The failure replaces the approved status, so the approval does not last beyond the attempt it
  // was given for.
  EXPECT_EQ(flush()["failed"], 1);
  EXPECT_TRUE(queue_of(a).at("headline").starts_with("failed|"));
  // Nothing was written, so the file is still another program's: asked again.
  EXPECT_EQ(flush()["held_conflicts"], 1);
  // "conflict|" is 9 characters long. Whatever error text may follow is left out of the
  // comparison.
  EXPECT_EQ(queue_of(a).at("headline").substr(0, 9), "conflict|");
}

TEST_F(CatalogWriteBack, AnEditSavedAgainAfterTheOtherToolsChangeIsNotHeldForIt) {
  catalogue({"DCIM/a.jpg"});
  const int64_t a = asset_of("DCIM/a.jpg");
  save(a, json::array({headline("Ours")}));
  exif::testing::tag_files({at("DCIM/a.jpg")}, {"-XMP-photoshop:Headline=Theirs"});
  // The catalog has read the other program's change (as after a write from Browse).
  {
    auto w = app.db->writer();
    // Brings the catalog's time for the asset up to the changed file. The queued "Ours" keeps its
    // older base and would be a conflict, while an edit saved from now on is based on the other
    // program's version.
    db::execute(w.conn(), "UPDATE cat_assets SET meta_mtime = ?1 WHERE id = ?2",
                {*file_mtime_secs(at("DCIM/a.jpg")), a});
  }
  // Saved again, having seen that change, once the pass has taken the queue.
  bool saved = false;
  sink->set_hook([&](std::string_view name, const json& payload) {
    if (saved || name != kCatalogProgressEvent || payload["phase"] != "write-back") return;
    // Set before saving, so that neither later progress events nor any raised by the save itself
    // lead to a second save.
    saved = true;
    save(a, json::array({headline("Newer")}));
  });
  const json r = flush();
  sink->set_hook(nullptr);
  ASSERT_TRUE(saved);
  // The pass took "Ours" with its old base, but the row now holds "Newer". Judging by what it took
  // at the start, it would mark the new edit as a conflict that the user has already seen.
  EXPECT_EQ(r["held_conflicts"], 0);
  EXPECT_EQ(queue_of(a), (std::map<string, string>{{"headline", "waiting|"}}));

  // "Newer" is based on the file as the other program left it, so it is written over "Theirs"
  // without asking.
  EXPECT_EQ(flush()["assets_flushed"], 1);
  EXPECT_EQ(file_tag("DCIM/a.jpg", "XMP-photoshop:Headline"), "Newer");
}

TEST_F(CatalogWriteBack, AnEditDiscardedWhileThePassRunsIsNotWritten) {
  catalogue({"DCIM/a.jpg", "DCIM/b.jpg"});
  const int64_t first = std::min(asset_of("DCIM/a.jpg"), asset_of("DCIM/b.jpg"));
  const int64_t second = std::max(asset_of("DCIM/a.jpg"), asset_of("DCIM/b.jpg"));
  const string later = second == asset_of("DCIM/a.jpg") ? "DCIM/a.jpg" : "DCIM/b.jpg";
  save(first, json::array({headline("Kept")}));
  save(second, json::array({headline("Mistake"), edit("city", "XMP-photoshop:City", "Bern")}));
  // Discarding works by the id of the queue row, so the headline can go while the city of the same
  // asset stays.
  const int64_t mistake = count(
      "SELECT id FROM cat_pending_edits WHERE asset_id = ?1 AND field_id = 'headline'", {second});
  // The discard comes while the first asset is being handled, after the pass has started but
  // before it gets to the second.
  catalog_commands::set_write_back_hook_for_tests([&](int64_t asset) {
    if (asset == first) ok("catalog_discard_edits", {{"ids", {mistake}}});
  });
  const json r = flush();
  catalog_commands::set_write_back_hook_for_tests(nullptr);
  EXPECT_EQ(r["assets_flushed"], 2);
  // Three edits were queued and one was discarded: "Kept" and "Bern" remain. The pass therefore
  // has to look at the queue again when it gets to an asset.
  EXPECT_EQ(r["fields_written"], 2);
  EXPECT_EQ(file_tag(later, "XMP-photoshop:Headline"), "");
  EXPECT_EQ(file_tag(later, "XMP-photoshop:City"), "Bern");
  EXPECT_TRUE(queue_of(second).empty());
}

TEST_F(CatalogWriteBack, APassEndedBetweenItsWriteAndItsBookkeepingIsNotHeldAsAConflict) {
  catalogue({"DCIM/a.jpg", "DCIM/b.jpg"});
  const int64_t a = asset_of("DCIM/a.jpg");
  const int64_t b = asset_of("DCIM/b.jpg");
  // The list is there so that recognising the pass's own write is also tried on a value with
  // several entries, not just on plain text.
  save(a, json::array({headline("Ours"), edit("keywords", "XMP-dc:Subject",
                                              json::array({"Soccer", "Finals"}), true)}));
  save(b, json::array({headline("Ours")}));
  // The pass dies once a's file holds the values, before the queue hears of it.
  catalog_commands::set_written_hook_for_tests(
      [&](int64_t asset) { throw std::runtime_error(fmt::format("killed after {}", asset)); });
  // The exception thrown in the hook ends the pass and reaches the caller as a failed answer.
  EXPECT_FALSE(call("catalog_flush_pending", json::object()).ok);
  catalog_commands::set_written_hook_for_tests(nullptr);
  // The hook throws for whichever asset is written first, and that is the one with the lower id.
  const int64_t killed = std::min(a, b);
  const string killed_rel = killed == a ? "DCIM/a.jpg" : "DCIM/b.jpg";
  ASSERT_EQ(file_tag(killed_rel, "XMP-photoshop:Headline"), "Ours");
  // All of the asset's edits are still queued, two for a or one for b, although the file holds
  // them already.
  ASSERT_EQ(queue_of(killed).size(), killed == a ? 2u : 1u);

  const json r = flush();
  // By its time alone the file looks changed by someone else. It already holds the queued values,
  // so the pass accepts the write as its own and clears the queue.
  EXPECT_EQ(r["held_conflicts"], 0);
  EXPECT_EQ(r["assets_flushed"], 2);
  EXPECT_TRUE(queue_of(a).empty());
  EXPECT_TRUE(queue_of(b).empty());
  EXPECT_EQ(file_tag("DCIM/b.jpg", "XMP-photoshop:Headline"), "Ours");

  // A file holding something else than the queued value is still another program's.
  save(a, json::array({headline("Later")}));
  exif::testing::tag_files({at("DCIM/a.jpg")}, {"-XMP-photoshop:Headline=Theirs"});
  // The counterpart: the time is newer and the headline is "Theirs" instead of the queued "Later",
  // so this one is a conflict.
  EXPECT_EQ(flush()["held_conflicts"], 1);
}

TEST_F(CatalogWriteBack, ARetryWritesOnlyTheFileThatStillRefuses) {
  fs::create_directories(at("DCIM"));
  lumora::testing::write_dng(at("DCIM/IMG_1.dng"), 32, 24);
  exif::testing::write_title_sidecar(at("DCIM/IMG_1.xmp"), "Old");
  fs::last_write_time(at("DCIM/IMG_1.xmp"), kLongAgo);
  catalogue({"DCIM/IMG_1.JPG", "DCIM/IMG_1.dng"});
  const int64_t a = asset_of("DCIM/IMG_1.dng");
  save(a, json::array({headline("Semi-final")}));
  corrupt("DCIM/IMG_1.JPG");
  fs::last_write_time(at("DCIM/IMG_1.JPG"), kLongAgo); // its old time: no conflict hides it
  EXPECT_EQ(flush()["failed"], 1);
  ASSERT_EQ(file_tag("DCIM/IMG_1.xmp", "XMP-photoshop:Headline"), "Semi-final");
  // The sidecar's time after its one successful write. Any later write would move it.
  const auto written = fs::last_write_time(at("DCIM/IMG_1.xmp"));

  // Two retries, because the state left by a failed retry has to protect the sidecar just as the
  // first pass did.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(flush()["failed"], 1);
    EXPECT_EQ(fs::last_write_time(at("DCIM/IMG_1.xmp")), written);
  }
  jpeg("DCIM/IMG_1.JPG", 24, 16, 1);
  fs::last_write_time(at("DCIM/IMG_1.JPG"), kLongAgo); // mended, with its time back
  EXPECT_EQ(flush()["assets_flushed"], 1);
  EXPECT_EQ(file_tag("DCIM/IMG_1.JPG", "XMP-photoshop:Headline"), "Semi-final");
  // Even the pass that completes the asset writes the JPEG alone; the sidecar has had the value
  // since the first pass.
  EXPECT_EQ(fs::last_write_time(at("DCIM/IMG_1.xmp")), written);
}

TEST_F(CatalogWriteBack, AnotherToolsWriteWithinTheSameSecondIsHeld) {
  catalogue({"DCIM/a.jpg"});
  // Catalogued at a whole second and 100 ms; the other program's write lands 500 ms later.
  const auto whole = std::chrono::floor<std::chrono::seconds>(kLongAgo);
  fs::last_write_time(at("DCIM/a.jpg"), whole + std::chrono::milliseconds(100));
  // catalogue() has already recorded the older time, so a second ingest is needed for the catalog
  // to know the one with 100 ms.
  ingest();
  const int64_t a = asset_of("DCIM/a.jpg");
  save(a, json::array({headline("Ours")}));
  exif::testing::tag_files({at("DCIM/a.jpg")}, {"-XMP-photoshop:Headline=Theirs"});
  // Tagging set the time to now. At 600 ms the file is in the same whole second as the catalogued
  // 100 ms, so a comparison in seconds would find no change and overwrite "Theirs".
  fs::last_write_time(at("DCIM/a.jpg"), whole + std::chrono::milliseconds(600));

  EXPECT_EQ(flush()["held_conflicts"], 1);
  EXPECT_EQ(file_tag("DCIM/a.jpg", "XMP-photoshop:Headline"), "Theirs");
}

TEST_F(CatalogWriteBack, AWriteByAnotherToolWhileThePassReadsBackIsNotTakenForOurs) {
  catalogue({"DCIM/a.jpg"});
  const int64_t a = asset_of("DCIM/a.jpg");
  save(a, json::array({headline("First"), edit("city", "XMP-photoshop:City", "Bern")}));
  // Saved again while the pass writes: based on the file as the pass found it.
  catalog_commands::set_write_back_hook_for_tests([&](int64_t asset) {
    auto w = app.db->writer();
    db::EditInput again;
    again.field_id = "headline";
    again.label = "headline";
    again.tag = "XMP-photoshop:Headline";
    again.value = "Second";
    // The base is the time the catalog holds at this moment, from before the pass has written.
    db::cat_save_edit(w.conn(), asset, *db::find_editable_field("headline"), again,
                      db::cat_asset_meta_mtime(w.conn(), asset));
  });
  // Another program writes once ours is done, before the pass reads the file back.
  catalog_commands::set_written_hook_for_tests([&](int64_t) {
    // The file's time now belongs to the other program. If the pass took whatever time it finds
    // when reading back for its own, "Second" would get that time as its base.
    exif::testing::tag_files({at("DCIM/a.jpg")}, {"-XMP-photoshop:Headline=Theirs"});
  });
  flush();
  catalog_commands::set_write_back_hook_for_tests(nullptr);
  catalog_commands::set_written_hook_for_tests(nullptr);
  // The city was written and has left the queue; the headline saved during the pass is what
  // remains.
  ASSERT_EQ(queue_of(a), (std::map<string, string>{{"headline", "waiting|"}}));

  // A count of 0 here would mean that "Theirs" had been overwritten without the user being asked.
  EXPECT_EQ(flush()["held_conflicts"], 1);
  EXPECT_EQ(file_tag("DCIM/a.jpg", "XMP-photoshop:Headline"), "Theirs");
}

TEST_F(CatalogWriteBack, ListValuesThatHoldACommaAreWrittenWhole) {
  fs::create_directories(at("DCIM"));
  lumora::testing::write_dng(at("DCIM/IMG_1.dng"), 32, 24);
  catalogue({"DCIM/a.jpg", "DCIM/IMG_1.dng"});
  // Three names, two of them with a comma. Joined and split again at the commas, they would come
  // back as five entries.
  const json names = json::array({"Smith, John", "Lee, Ann", "Ng"});
  // The JPEG goes through the native writer, the RAW's new sidecar through ExifTool.
  for (const string rel : {"DCIM/a.jpg", "DCIM/IMG_1.dng"}) {
    SCOPED_TRACE(rel);
    const int64_t asset = asset_of(rel);
    save(asset, json::array({edit("keywords", "XMP-dc:Subject", names, true),
                             edit("persons", "XMP-iptcExt:PersonInImage", names, true)}));
    ASSERT_EQ(flush()["fields_written"], 2);
    // A RAW's metadata goes to the sidecar beside it, so that is where its tags are read.
    const string file = rel.ends_with(".dng") ? "DCIM/IMG_1.xmp" : rel;
    for (const string tag : {"XMP-dc:Subject", "XMP-iptcExt:PersonInImage"})
      EXPECT_EQ(json::parse(file_tag(file, tag)), names) << tag;
    if (!rel.ends_with(".dng")) {
      // In a JPEG the keywords are also kept in the older IPTC block, which has to agree with the
      // XMP list.
      EXPECT_EQ(json::parse(file_tag(file, "IPTC:Keywords")), names);
    }
  }
}

TEST_F(CatalogWriteBack, APhotoWithACopyInAnotherFolderComparesEachFileWithItsOwnTime) {
  // The frame and its copy in Selects are one catalog photo; the copy was made later.
  catalogue({"DCIM/a.jpg"});
  fs::create_directories(at("Selects"));
  fs::copy_file(at("DCIM/a.jpg"), at("Selects/a.jpg"));
  // 90 seconds apart, so no single time stored for the photo could match both files; one of them
  // would always look changed.
  fs::last_write_time(at("Selects/a.jpg"), kLongAgo + std::chrono::seconds(90));
  ingest();
  const int64_t a = asset_of("DCIM/a.jpg");
  // The test makes sense only if the copy has joined the same asset instead of becoming a photo of
  // its own.
  ASSERT_EQ(asset_of("Selects/a.jpg"), a);

  // Edited while the drive is away, written once it is back.
  mount_card(std::nullopt);
  // Saved with no card mounted, so the base times have to come from the catalog and cannot be read
  // from the files.
  save(a, json::array({headline("Offline")}));
  mount_card("CARD-1111");
  const json r = flush();
  EXPECT_EQ(r["held_conflicts"], 0);
  EXPECT_EQ(r["assets_flushed"], 1);
  for (const char* rel : {"DCIM/a.jpg", "Selects/a.jpg"})
    EXPECT_EQ(file_tag(rel, "XMP-photoshop:Headline"), "Offline") << rel;

  // Another program's change to either copy is still seen, and the next edit
  // is based on the times this write left.
  for (const char* rel : {"Selects/a.jpg", "DCIM/a.jpg"}) {
    SCOPED_TRACE(rel);
    // The text differs in each round, so there is something new to write, and its base is what the
    // previous round left behind.
    save(a, json::array({headline(string("Next ") + rel)}));
    EXPECT_EQ(flush()["assets_flushed"], 1);
    save(a, json::array({headline("Ours")}));
    // Tags the city while the queued edit is a headline: a change to any part of the file is
    // enough for a conflict.
    exif::testing::tag_files({at(rel)}, {"-XMP-photoshop:City=Theirs"});
    EXPECT_EQ(flush()["held_conflicts"], 1);
    // Dropping the edit also reads the files again, so the next round starts from their present
    // times and not with a conflict left over.
    EXPECT_EQ(ok("catalog_resolve_conflicts", {{"assetIds", {a}}, {"apply", false}}), 1);
  }
}

TEST_F(CatalogWriteBack, ABaseStoredInWholeSecondsComparesInWholeSeconds) {
  struct Case {
    const char* name;
    std::chrono::seconds off;
    int conflicts;
  } cases[] = {{"the file's second", std::chrono::seconds(0), 0},
               {"a second before", std::chrono::seconds(-1), 1}};
  catalogue({"DCIM/a.jpg"});
  const int64_t a = asset_of("DCIM/a.jpg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(a, json::array({headline(c.name)}));
    {
      auto w = app.db->writer();
      // Replaces the stored base by a whole number of seconds. For a file at 1000.4 s, a base of
      // 1000 matches once the fraction is ignored, while 999 is a second off and counts as a
      // change.
      db::execute(w.conn(), "UPDATE cat_pending_edits SET base_mtime = ?1",
                  {*file_mtime_secs(at("DCIM/a.jpg")) + c.off.count()});
    }
    EXPECT_EQ(flush()["held_conflicts"], c.conflicts);
    // The headline is in the file exactly when no conflict was expected; the case's name serves as
    // the text, so the two rounds cannot be confused.
    EXPECT_EQ(file_tag("DCIM/a.jpg", "XMP-photoshop:Headline") == c.name, c.conflicts == 0);
    // Empties the queue after the conflict case and does nothing after the other, so its answer is
    // not compared.
    ok("catalog_resolve_conflicts", {{"assetIds", {a}}, {"apply", false}});
  }
}

} // namespace
} // namespace lumora::processing::catalog::testing
