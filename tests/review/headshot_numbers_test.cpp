// Jersey numbers read from headshots, stored subjects' thumbnails made from
// their references: the three maintenance commands of the subjects screen.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "headshot_fixture.hpp"
#include "log_capture.hpp"
#include "odd_paths.hpp"
#include "processing/engine_state.hpp"

namespace lumora::review_test {
namespace {

// Seeds subjects and painted headshots, sends a command through the dispatcher, then compares the
// JSON answer, the progress events and the rows left in the database. Rows go in before the
// command runs and their ids are kept in case order, so results line up with the case tables by
// position. The engine is opt-in: a test that calls load_engine can find faces and read numbers,
// while one that skips it sees how the command behaves with no models. Expected totals are literal
// numbers, so adding a case means recounting them.
class ReindexJersey : public HeadshotTest {
protected:
  ReindexJersey() {
    org = insert("INSERT INTO organizations (name) VALUES ('Club')");
    other = insert("INSERT INTO organizations (name) VALUES ('Elsewhere')");
  }
  // Jersey '4' and an update time in 2000 are sentinels: afterwards they tell a row the command
  // wrote from one it left alone. A zero `in` selects the first organization, which works because
  // SQLite hands out row ids from 1.
  std::int64_t person(const std::string& name, const json& thumbnail, std::int64_t in = 0) {
    return insert(
        "INSERT INTO subjects (external_id, display_name, organization_id, "
        "thumbnail_path, jersey_number, updated_at) VALUES (?1, ?1, ?2, ?3, '4', "
        "'2000-01-01 00:00:00')",
        {name, in ? in : org,
         thumbnail.is_null() ? db::Value(nullptr) : db::Value(thumbnail.get<std::string>())});
  }
  // The embedding is just 2048 zero bytes, since these tests depend on the source path and on
  // created_at, which decides the order of a subject's references.
  void reference(std::int64_t subject, const json& source, const std::string& created_at) {
    insert("INSERT INTO face_embeddings (subject_id, embedding, source_image_path, created_at) "
           "VALUES (?1, zeroblob(2048), ?2, ?3)",
           {subject, source.is_null() ? db::Value(nullptr) : db::Value(source.get<std::string>()),
            created_at});
  }
  json reindex(const json& organization) {
    return ok("processing_reindex_jersey_numbers", {{"organizationId", organization}});
  }

  std::int64_t org = 0, other = 0;
};

TEST_F(ReindexJersey, EachSubjectGetsTheStatusOfItsHeadshot) {
  load_engine();
  const fs::path numbered = home / "numbered.png", plain = home / "plain.png",
                 blank = home / "blank.png", text_file = home / "notes.png",
                 sideways = home / "sideways.jpg";
  write_headshot_png(numbered, {.number = true});
  write_headshot_png(plain, {});
  // This picture has a number but no face, so the "no_digits" expected for Cal shows that a number
  // is not reported when no face is found.
  write_headshot_png(blank, {.face = false, .number = true});
  testing::write_file(text_file, "not an image");
  // Stood up, the number sits in the reader's centre band; lying down it would not.
  write_sideways_jpeg(sideways, {.width = 256, .height = 512, .number = true});

  struct Case {
    std::string name; // display names sort the run: "ben" between "Ava" and "Cal"
    json thumbnail;
    json oldest_reference; // its source; a NULL-source reference older still is passed over
    std::string status;
    std::string message; // "" for null
    std::string jersey;  // stored afterwards
  };
  // Ben's thumbnail has no face, yet he is updated, so a reference's source path wins over the
  // thumbnail. Cal has just a NULL-source reference and falls back to his thumbnail. Dee has a
  // face and no number, which gives "no_digits" with a null message, unlike Cal's missing face.
  // Rows must stay in name order ignoring case, because progress events are matched to them by
  // index.
  const std::vector<Case> cases = {
      {"Ava", nullptr, nullptr, "skipped",
       "No headshot source available (no embedding source path, no thumbnail).", "4"},
      {"ben", blank.string(), numbered.string(), "updated", "", kReadNumber},
      {"Cal", blank.string(), nullptr, "no_digits", "No face detected in headshot.", "4"},
      {"Dee", plain.string(), nullptr, "no_digits", "", "4"},
      {"Eve", text_file.string(), nullptr, "error", "", "4"},
      {"Fay", sideways.string(), nullptr, "updated", "", kReadNumber},
  };
  // Subjects with a usable reference get three: NULL from 2001, the wanted source from 2002 and
  // the numberless picture from 2003. Taking the newest would turn ben's result into "no_digits",
  // and stopping at the NULL one would send him to his faceless thumbnail.
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) {
    ids.push_back(person(c.name, c.thumbnail));
    reference(ids.back(), nullptr, "2001-01-01 00:00:00");
    if (!c.oldest_reference.is_null()) {
      reference(ids.back(), c.oldest_reference, "2002-01-01 00:00:00");
      reference(ids.back(), plain.string(), "2003-01-01 00:00:00");
    }
  }
  // Zed's headshot would read as 23, so his unchanged '4' at the end and the total of 6 both show
  // that the run stayed inside the requested organization.
  person("Zed", numbered.string(), other);

  testing::LogCapture log;
  const json r = reindex(org);
  // Comparing the dumped text pins the key order as well as the values. The four outcome counts
  // add up to the total: 2 + 2 + 1 + 1 = 6.
  EXPECT_EQ(r.dump(), R"({"total":6,"updated":2,"no_digits":2,"skipped_no_source":1,"errored":1})");
  const std::vector<json> progress = events("reindex-ocr-progress");
  // This has to be an ASSERT, because the loop below indexes progress by case number and would run
  // past the end if events were lacking.
  ASSERT_EQ(progress.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const json& p = progress[i];
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"total", "completed", "current_subject_id",
                                                    "current_display_name", "status",
                                                    "new_jersey_number", "error_message"}));
    EXPECT_EQ(p["total"], cases.size());
    // The count includes the subject being reported, so it runs from 1 to 6 rather than from 0.
    EXPECT_EQ(p["completed"], i + 1);
    EXPECT_EQ(p["current_subject_id"], ids[i]);
    EXPECT_EQ(p["current_display_name"], c.name);
    EXPECT_EQ(p["status"], c.status);
    EXPECT_EQ(p["new_jersey_number"], c.status == "updated" ? json(kReadNumber) : json(nullptr));
    // Eve's error text carries decoder detail that the table can't spell out, so it is checked by
    // its prefix after the loop.
    if (c.status != "error") {
      EXPECT_EQ(p["error_message"], c.message.empty() ? json(nullptr) : json(c.message));
    }
    EXPECT_EQ(text("SELECT jersey_number FROM subjects WHERE id = ?1", {ids[i]}), c.jersey);
    // The timestamps are text in one fixed format, so comparing them as strings compares them in
    // time. The row moves past 2000 exactly when the status is "updated".
    EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE id = ?1 AND updated_at > '2000-01-01 "
                    "00:00:00'",
                    {ids[i]}),
              c.status == "updated" ? 1 : 0);
  }
  // A detection failure with the engine loaded names its own cause.
  const std::string failed = progress[4]["error_message"];
  // rfind with position 0 can match only at the start, so this is a prefix test. The index 4 used
  // just above is Eve's place in the case table.
  EXPECT_EQ(failed.rfind("detect failed: decoding image", 0), 0u) << failed;
  EXPECT_EQ(failed.find("engine unavailable"), std::string::npos) << failed;
  EXPECT_TRUE(log.contains("reindex: local detect failed for " + text_file.string())) << log.text();
  // The sideways headshot was checked for faces standing up.
  EXPECT_TRUE(log.contains("local-detect: 256x512 1 faces")) << log.text();
  // 512x256 is the size as stored in the file. Seeing it in the log would mean detection ran
  // before the EXIF turn was applied.
  EXPECT_FALSE(log.contains("local-detect: 512x256")) << log.text();
  EXPECT_EQ(text("SELECT jersey_number FROM subjects WHERE display_name = 'Zed'"), "4");
}

TEST_F(ReindexJersey, AnEqualNumberStillCountsAndEveryOrganizationWithoutOne) {
  load_engine();
  write_headshot_png(home / "numbered.png", {.number = true});
  const std::int64_t here = person("Ann", (home / "numbered.png").string());
  const std::int64_t there = person("bob", (home / "numbered.png").string(), other);
  // Both rows now already hold the number that will be read. They must still count as updated and
  // get a new updated_at, so "updated" means a number was read, not that it changed.
  insert("UPDATE subjects SET jersey_number = ?1", {kReadNumber});

  const json r = reindex(nullptr);
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["updated"], 2);
  std::vector<std::int64_t> order;
  for (const json& p : events("reindex-ocr-progress"))
    order.push_back(p["current_subject_id"]);
  EXPECT_EQ(order, (std::vector<std::int64_t>{here, there}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE updated_at > '2000-01-01 00:00:00'"), 2);
}

// Bea is still counted as skipped, so the search for a source comes before the need for an engine.
// Ann sorts first, which makes her event number 0, and her old number survives the error.
TEST_F(ReindexJersey, WithoutAnEngineEverySubjectWithASourceErrs) {
  write_headshot_png(home / "numbered.png", {.number = true});
  person("Ann", (home / "numbered.png").string());
  person("Bea", nullptr);
  const json r = reindex(org);
  EXPECT_EQ(r.dump(), R"({"total":2,"updated":0,"no_digits":0,"skipped_no_source":1,"errored":1})");
  EXPECT_EQ(events("reindex-ocr-progress")[0]["error_message"],
            processing::engine_unavailable_text(h.app));
  EXPECT_EQ(text("SELECT jersey_number FROM subjects WHERE display_name = 'Ann'"), "4");
}

class HeadshotNumbers : public HeadshotTest {};

TEST_F(HeadshotNumbers, OneAnswerPerPathInOrder) {
  load_engine();
  const std::string numbered = (home / "numbered.png").string(),
                    plain = (home / "plain.png").string(), gone = (home / "gone.png").string();
  write_headshot_png(numbered, {.number = true});
  write_headshot_png(plain, {});
  struct Case {
    json paths;
    json answer;
  };
  // A repeated path is answered again rather than merged, and a missing file gives a null number
  // in its own place instead of failing the call. The page can therefore match answers to its list
  // by position.
  const std::vector<Case> cases = {
      {json::array(), json::array()},
      {{numbered, gone, plain, numbered},
       {{{"file_path", numbered}, {"jersey_number", kReadNumber}},
        {{"file_path", gone}, {"jersey_number", nullptr}},
        {{"file_path", plain}, {"jersey_number", nullptr}},
        {{"file_path", numbered}, {"jersey_number", kReadNumber}}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ok("processing_ocr_headshot_numbers", {{"filePaths", c.paths}}).dump(),
              c.answer.dump());
  // What the page names may be no file at all; it proposes nothing and never waits on it.
  for (const std::string ext : {".jpg", ".heic", ".psd"}) {
    // substr(1) drops the dot, so ".jpg" gets the folder "jpg". Separate folders keep the odd
    // paths of one extension apart from those of the next.
    fs::create_directories(home / ext.substr(1));
    for (const testing::OddPath& odd : testing::make_odd_paths(home / ext.substr(1), ext, false))
      EXPECT_EQ(ok("processing_ocr_headshot_numbers", {{"filePaths", {odd.path.string()}}}),
                json::array({{{"file_path", odd.path.string()}, {"jersey_number", nullptr}}}))
          << odd.name;
  }
  // The same file read as 23 a moment ago. Without an engine it gives a null number, where the
  // reindex command would report an error.
  h.app.engine.reset();
  EXPECT_EQ(ok("processing_ocr_headshot_numbers", {{"filePaths", {numbered}}}).dump(),
            json::array({{{"file_path", numbered}, {"jersey_number", nullptr}}}).dump());
}

class BackfillThumbnails : public HeadshotTest {};

TEST_F(BackfillThumbnails, OnlyTheNewestReferenceIsTried) {
  const std::int64_t org = insert("INSERT INTO organizations (name) VALUES ('Club')");
  const fs::path image = home / "face.png", gone = home / "gone.png", notes = home / "notes.txt";
  write_headshot_png(image, {});
  testing::write_file(notes, "not an image");
  // With no subjects stored yet, the answer is all zeros rather than an error. No engine is loaded
  // anywhere in this test, so making thumbnails doesn't depend on one.
  EXPECT_EQ(ok("processing_backfill_thumbnails").dump(),
            R"({"scanned":0,"generated":0,"skipped_no_source":0,"errored":0})");

  struct Case {
    std::string name;
    json thumbnail;
    std::vector<json> sources; // oldest first
    bool written;
  };
  // An empty thumbnail path counts as having none. Where the newest source is NULL or deleted, an
  // older good image exists and must not be used instead. The row that already has a thumbnail
  // must stay last, because the final loop leaves the last row out of its NULL check.
  const std::vector<Case> cases = {
      {"empty thumbnail", "", {image.string()}, true},
      {"null newest source", nullptr, {image.string(), nullptr}, false},
      {"blank newest source", nullptr, {"  "}, false},
      {"deleted newest source", nullptr, {image.string(), gone.string()}, false},
      {"not an image type", nullptr, {notes.string()}, false},
      {"no reference", nullptr, {}, false},
      {"has a thumbnail", (home / "kept.jpg").string(), {image.string()}, false},
  };
  std::vector<std::int64_t> ids;
  for (const Case& c : cases) {
    ids.push_back(insert(
        "INSERT INTO subjects (external_id, display_name, organization_id, thumbnail_path) "
        "VALUES (?1, ?1, ?2, ?3)",
        {c.name, org,
         c.thumbnail.is_null() ? db::Value(nullptr) : db::Value(c.thumbnail.get<std::string>())}));
    // The index becomes the last digit of the year, so k = 0 gives 2000 and k = 1 gives 2001, and
    // later sources are newer. This holds for up to ten sources: k = 10 would give "20010-", which
    // sorts before "2002-".
    for (std::size_t k = 0; k < c.sources.size(); ++k)
      insert(
          "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, created_at) "
          "VALUES (?1, zeroblob(2048), ?2, ?3)",
          {ids.back(),
           c.sources[k].is_null() ? db::Value(nullptr) : db::Value(c.sources[k].get<std::string>()),
           fmt::format("200{}-01-01 00:00:00", k)});
  }
  // Six of the seven subjects are scanned, since one already has a thumbnail, and 1 + 4 + 1
  // accounts for those six.
  EXPECT_EQ(ok("processing_backfill_thumbnails").dump(),
            R"({"scanned":6,"generated":1,"skipped_no_source":4,"errored":1})");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto thumb = text("SELECT thumbnail_path FROM subjects WHERE id = ?1", {ids[i]});
    SCOPED_TRACE(cases[i].name);
    if (cases[i].written) {
      // The ASSERT stops the test before the next line dereferences an empty optional.
      ASSERT_TRUE(thumb && !thumb->empty());
      EXPECT_TRUE(fs::is_regular_file(*thumb));
    } else if (i + 1 < cases.size()) {
      EXPECT_EQ(thumb, std::nullopt);
    }
  }
}

} // namespace
} // namespace lumora::review_test
