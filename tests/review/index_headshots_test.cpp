// Indexing a batch of headshots into new people, and re-embedding the stored
// headshots of an organization's people.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "headshot_fixture.hpp"
#include "processing/engine_state.hpp"

namespace lumora::review_test {
namespace {

// Sends batches of headshots to the indexing command and checks three views of each outcome: the
// item in the answer, the progress event and the rows in the database. The fixture seeds one
// organization with a category, two subcategories and one person, so a count of all subjects
// starts at 1 and not at 0. Items are built by one helper and sent by another, and a test changes
// single fields in between. The later tests drive the command that embeds stored thumbnails, which
// answers in the same shape and reports through the same event.
class IndexHeadshots : public HeadshotTest {
protected:
  IndexHeadshots() {
    org = insert("INSERT INTO organizations (name) VALUES ('Club')");
    category =
        insert("INSERT INTO categories (organization_id, name) VALUES (?1, 'Firsts')", {org});
    team = insert("INSERT INTO subcategories (category_id, name, team_name) VALUES (?1, 'U18', "
                  "'Hawks')",
                  {category});
    // The team name is two spaces, which lets a test check that a blank name is stored as no team.
    other_team = insert("INSERT INTO subcategories (category_id, name, team_name) VALUES (?1, "
                        "'U16', '  ')",
                        {category});
    // This person sits in the other subcategory, while the first test indexes into `team`. Finding
    // 'P-OLD' taken there shows that ids must be unique across the organization, not just within a
    // subcategory.
    insert("INSERT INTO subjects (external_id, display_name, organization_id, category_id, "
           "subcategory_id) VALUES ('P-OLD', 'Old Timer', ?1, ?2, ?3)",
           {org, category, other_team});
  }

  // The display name is derived from the id, so items with different ids don't trip the check for
  // the same person. allow_same_name is left out here, and the command accepts items without it.
  json item(const fs::path& file, const std::string& person_id, const json& jersey = nullptr,
            const json& position = nullptr) {
    return {{"file_path", file.string()},
            {"display_name", "Name " + person_id},
            {"external_id", person_id},
            {"jersey_number", jersey},
            {"position", position}};
  }
  // A null subcategory is passed on as null, which the empty batch test relies on.
  json index(const json& items, const json& subcategory) {
    return ok("processing_index_headshots", {{"organizationId", org},
                                             {"categoryId", category},
                                             {"subcategoryId", subcategory},
                                             {"items", items}});
  }

  std::int64_t org = 0, category = 0, team = 0, other_team = 0;
};

TEST_F(IndexHeadshots, EachHeadshotEndsWithItsOwnOutcome) {
  load_engine();
  write_headshot_png(home / "numbered.png", {.number = true});
  write_headshot_png(home / "plain.png", {});
  write_headshot_png(home / "blank.png", {.face = false});
  // The content is a valid JPEG but the extension is not an image one. The person is still
  // created, just without a thumbnail.
  write_headshot_jpeg(home / "jpeg-named.dat", {});

  struct Case {
    json item;
    std::string status;
    std::string message; // "" for null
  };
  // Order matters: the second row is a duplicate only because the first has just created 'P1', so
  // ids taken earlier in the batch count too. Positions matter as well, since the thumbnail check
  // names row 5 and the stored-value table names rows 0, 5 and 6.
  const std::vector<Case> cases = {
      {item(home / "numbered.png", "P1", "7", " Wing "), "created", ""},
      {item(home / "plain.png", "P1"), "duplicate_external_id",
       "A subject with Person ID 'P1' already exists in this organization."},
      {item(home / "plain.png", "P-OLD"), "duplicate_external_id",
       "A subject with Person ID 'P-OLD' already exists in this organization."},
      {item(home / "plain.png", "   "), "missing_external_id", "This person has no Person ID."},
      {item(home / "blank.png", "P2"), "no_face", "No face detected in this image."},
      {item(home / "jpeg-named.dat", "P3"), "created", ""},
      {item(home / "plain.png", " P4 ", " 9 ", "  "), "created", ""},
      {item(home / "gone.png", "P5"), "error", "reading " + (home / "gone.png").string()},
  };
  json items = json::array();
  for (const Case& c : cases)
    items.push_back(c.item);
  const json r = index(items, team);

  EXPECT_EQ(r["organization_id"], org);
  EXPECT_EQ(r["total"], 8);
  // The outcomes add up to the total: 3 + 1 + 2 + 2 = 8. The errors are the blank id and the
  // missing file. no_thumbnail stands outside that sum, because its one item is also counted as
  // created.
  EXPECT_EQ(r["created"], 3);
  EXPECT_EQ(r["no_face"], 1);
  EXPECT_EQ(r["duplicate"], 2);
  EXPECT_EQ(r["errored"], 2);
  EXPECT_EQ(r["no_thumbnail"], 1);
  ASSERT_EQ(r["items"].size(), cases.size());
  const std::vector<json> progress = events("index-headshots-progress");
  ASSERT_EQ(progress.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const json& o = r["items"][i];
    SCOPED_TRACE(c.item.dump());
    EXPECT_EQ(keys_of(o),
              (std::vector<std::string>{"file_path", "external_id", "status", "subject_id",
                                        "face_confidence", "error_message", "thumbnail_written",
                                        "faces", "existing_subject_id"}));
    EXPECT_EQ(o["file_path"], c.item["file_path"]);
    // The id comes back exactly as sent, blanks included, even for an item that was refused.
    EXPECT_EQ(o["external_id"], c.item["external_id"]);
    EXPECT_EQ(o["status"], c.status);
    EXPECT_EQ(o["error_message"], c.message.empty() ? json(nullptr) : json(c.message));
    const bool created = c.status == "created";
    EXPECT_EQ(o["subject_id"].is_number(), created);
    EXPECT_EQ(o["face_confidence"].is_number(), created);
    // Row 5 is the .dat file, the one created person without a thumbnail.
    EXPECT_EQ(o["thumbnail_written"], created && i != 5);
    // The event repeats the item's own error text, so a page following the progress sees the same
    // reason as the final answer gives.
    EXPECT_EQ(progress[i], json({{"organization_id", org},
                                 {"total", cases.size()},
                                 {"completed", i + 1},
                                 {"current_path", c.item["file_path"]},
                                 {"current_external_id", c.item["external_id"]},
                                 {"status", c.status},
                                 {"error_message", o["error_message"]}}));
  }

  // The headshot's number replaces the typed one; without a number the typed one stays.
  struct Stored {
    // An index into the case table, and so also into the answer's items.
    std::size_t item;
    std::string external_id, jersey;
    json position;
  };
  // Typed values are trimmed before storing, so " 9 " becomes "9" and " Wing " becomes "Wing", and
  // a blank position becomes NULL. The person id is not trimmed: " P4 " keeps its spaces.
  for (const Stored& s : std::vector<Stored>{
           {0, "P1", kReadNumber, "Wing"}, {5, "P3", "", nullptr}, {6, " P4 ", "9", nullptr}}) {
    const std::int64_t id = r["items"][s.item]["subject_id"].get<std::int64_t>();
    SCOPED_TRACE(s.external_id);
    // All conditions sit in one query, so a count of 1 means a single row has every value right.
    // 'Hawks' is the subcategory's team_name, copied to the person, and not its name 'U18'.
    EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE id = ?1 AND external_id = ?2 AND "
                    "organization_id = ?3 AND category_id = ?4 AND subcategory_id = ?5 AND "
                    "team_or_group = 'Hawks'",
                    {id, s.external_id, org, category, team}),
              1);
    EXPECT_EQ(text("SELECT jersey_number FROM subjects WHERE id = ?1", {id}),
              s.jersey.empty() ? std::nullopt : std::optional<std::string>(s.jersey));
    EXPECT_EQ(text("SELECT position FROM subjects WHERE id = ?1", {id}),
              s.position.is_null() ? std::nullopt
                                   : std::optional<std::string>(s.position.get<std::string>()));
    // Each created person gets one embedding of 2048 bytes, tied to the headshot's path. The face
    // confidence in the answer is the same value that is stored as its quality score.
    EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1 AND "
                    "source_image_path = ?2 AND length(embedding) = 2048 AND model_version = "
                    "'adaface_ir101_ft_v5' AND quality_score = ?3",
                    {id, cases[s.item].item["file_path"].get<std::string>(),
                     r["items"][s.item]["face_confidence"].get<double>()}),
              1);
  }
  // The thumbnail of a written headshot exists; the .dat one left none.
  const auto thumb = text("SELECT thumbnail_path FROM subjects WHERE external_id = 'P1'");
  ASSERT_TRUE(thumb);
  EXPECT_TRUE(fs::is_regular_file(*thumb));
  EXPECT_EQ(text("SELECT thumbnail_path FROM subjects WHERE external_id = 'P3'"), std::nullopt);
  // The seeded person plus the three created ones, so no refused item left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 4);
}

TEST_F(IndexHeadshots, AHeadshotWithTwoFacesIsRefusedAsANewPerson) {
  load_engine();
  // On the default 512x512 picture the first face is centred near (265, 111) and the second near
  // (94, 350). They are far enough apart to be found as two faces with different x values.
  write_headshot_png(home / "Team photo.png", {.second_face = true});
  write_headshot_png(home / "solo.png", {});
  json team_photo = item(home / "Team photo.png", "P1");
  team_photo["display_name"] = "Ann Lee";
  const json r = index(json::array({team_photo, item(home / "solo.png", "P2")}), team);

  const json& refused = r["items"][0];
  EXPECT_EQ(refused["status"], "several_faces");
  EXPECT_EQ(
      refused["error_message"],
      "This photo shows 2 faces, so Tagwise can't tell which one is Ann Lee. Use a photo of Ann "
      "Lee alone, or crop it to their face.");
  EXPECT_EQ(refused["subject_id"], nullptr);
  EXPECT_EQ(refused["face_confidence"], nullptr);
  ASSERT_EQ(refused["faces"].size(), 2u);
  // Neither face is marked as taken, because the command doesn't choose between them. The boxes
  // are still returned, so the page can show what was found.
  for (const json& f : refused["faces"]) {
    EXPECT_EQ(f["taken"], false);
    EXPECT_GT(f["w"].get<double>(), 0);
  }
  EXPECT_NE(refused["faces"][0]["x"], refused["faces"][1]["x"]);
  // There is no separate counter for "several_faces"; such an item is counted under no_face.
  EXPECT_EQ(r["no_face"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE external_id = 'P1'"), 0);
  // The refusal must leave no embedding either, since one without its person would tie a face to
  // nobody.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings WHERE source_image_path = ?1",
                  {(home / "Team photo.png").string()}),
            0);

  // The one face a created person got is the one shown as taken.
  const json& created = r["items"][1];
  ASSERT_EQ(created["status"], "created");
  ASSERT_EQ(created["faces"].size(), 1u);
  EXPECT_EQ(created["faces"][0]["taken"], true);
  // The score of the taken face and the item's confidence are the same number, so the page can use
  // either.
  EXPECT_EQ(created["faces"][0]["score"], created["face_confidence"]);
  EXPECT_EQ(events("index-headshots-progress").at(0)["status"], "several_faces");
}

TEST_F(IndexHeadshots, ANameAndNumberAlreadyThereIsWarnedAboutInsteadOfDuplicated) {
  load_engine();
  write_headshot_png(home / "Ann Lee_7.png", {});
  const std::int64_t ann =
      insert("INSERT INTO subjects (external_id, display_name, organization_id, category_id, "
             "subcategory_id, jersey_number) VALUES ('vars0001', 'Ann Lee', ?1, ?2, ?3, '7')",
             {org, category, team});
  // The text is built from the stored person: it says "Ann Lee #7" even when the item says "  ann
  // LEE " or has no number. 'U18' is the name of her subcategory.
  const std::string warning = "Ann Lee #7 is already in this organization (Person ID vars0001, "
                              "U18). Add this headshot to that person instead, or index it as a "
                              "new person anyway.";
  struct Case {
    std::string name;
    json jersey;
    bool allow_same_name;
    std::string status;
  };
  // Names match regardless of case, spacing and accents, and "07" equals "7". With no number the
  // name alone is enough for a warning, while a different number or a longer name makes a new
  // person. The three warned rows come first, while the stored Ann Lee is the only one, so there
  // is no doubt which id they should name.
  const std::vector<Case> cases = {
      {"Ann Lee", "7", false, "same_person"},     {"  ann   LEE ", "07", false, "same_person"},
      {"Ann Lée", nullptr, false, "same_person"}, {"Ann Lee", "12", false, "created"},
      {"Ann Leeds", "7", false, "created"},       {"Ann Lee", "7", true, "created"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each pass uses a fresh id, N0 to N5, so the check for a taken person id can't answer before
    // the name check does.
    json one = item(home / "Ann Lee_7.png", fmt::format("N{}", i), c.jersey);
    one["display_name"] = c.name;
    // This flag is what turns the last row, otherwise equal to the first, from a warning into a
    // new person.
    one["allow_same_name"] = c.allow_same_name;
    // The item is copied out of the temporary answer, so it stays valid after this statement. A
    // reference here would dangle.
    const json o = index(json::array({one}), team)["items"][0];
    EXPECT_EQ(o["status"], c.status);
    if (c.status == "same_person") {
      EXPECT_EQ(o["error_message"], warning);
      EXPECT_EQ(o["existing_subject_id"], ann);
      EXPECT_EQ(o["subject_id"], nullptr);
      // The face that would be added to that person is shown.
      ASSERT_EQ(o["faces"].size(), 1u);
      EXPECT_EQ(o["faces"][0]["taken"], true);
    } else {
      EXPECT_EQ(o["existing_subject_id"], nullptr);
    }
  }
  // The Ann Lee with number 12 and Ann Leeds were created too, but each misses one of the two
  // conditions.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE display_name = 'Ann Lee' AND "
                  "jersey_number = '7'"),
            1 + 1); // the one added by hand, and the one indexed on purpose
}

TEST_F(IndexHeadshots, TheSamePersonTwiceInOneBatchIsWarnedAboutTheSecondTime) {
  load_engine();
  write_headshot_png(home / "a.png", {});
  write_headshot_png(home / "b.png", {});
  json first = item(home / "a.png", "P1", "9");
  json second = item(home / "b.png", "P2", "9");
  // The ids differ, so the name and number are the one thing that links the two items.
  first["display_name"] = second["display_name"] = "Bo Diaz";
  const json r = index(json::array({first, second}), team);
  EXPECT_EQ(r["items"][0]["status"], "created");
  EXPECT_EQ(r["items"][1]["status"], "same_person");
  // The first item's row is already visible when the second is checked. Items are therefore
  // handled one after another, and the warning can give the id created moments before.
  EXPECT_EQ(r["items"][1]["existing_subject_id"], r["items"][0]["subject_id"]);
  EXPECT_EQ(r["items"][1]["error_message"],
            "Bo Diaz #9 is already in this organization (Person ID P1). Add this headshot to "
            "that person instead, or index it as a new person anyway.");
  EXPECT_EQ(r["created"], 1);
  // "same_person" shares the duplicate counter with repeated person ids.
  EXPECT_EQ(r["duplicate"], 1);
}

TEST_F(IndexHeadshots, ABlankTeamNameGivesNoTeam) {
  load_engine();
  write_headshot_png(home / "plain.png", {});
  const json r = index(json::array({item(home / "plain.png", "P1")}), other_team);
  ASSERT_EQ(r["items"][0]["status"], "created");
  EXPECT_EQ(text("SELECT team_or_group FROM subjects WHERE external_id = 'P1'"), std::nullopt);
}

// The id checks come before the engine is needed, so a blank or taken id gets its own reason even
// with no models. Just the third item, which passes them, reports the missing engine.
TEST_F(IndexHeadshots, WithoutAnEngineOnlyTheIdChecksStillRun) {
  write_headshot_png(home / "plain.png", {});
  const json r = index(json::array({item(home / "plain.png", ""), item(home / "plain.png", "P-OLD"),
                                    item(home / "plain.png", "P1")}),
                       team);
  std::vector<std::string> statuses;
  for (const json& o : r["items"])
    statuses.push_back(o["status"]);
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"missing_external_id", "duplicate_external_id", "error"}));
  EXPECT_EQ(r["items"][2]["error_message"], processing::engine_unavailable_text(h.app));
  // The blank id and the missing engine both count as errors.
  EXPECT_EQ(r["errored"], 2);
  EXPECT_EQ(r["duplicate"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 1);
}

TEST_F(IndexHeadshots, AnEmptyBatchAndAnUnreadableOne) {
  const json empty = index(json::array(), nullptr);
  // Doubled braces are how fmt writes a literal brace, so the text opens with one brace and the
  // single {} takes the organization id.
  EXPECT_EQ(empty.dump(), fmt::format(R"({{"organization_id":{},"total":0,"created":0,)"
                                      R"("no_face":0,"duplicate":0,"errored":0,)"
                                      R"("no_thumbnail":0,"items":[]}})",
                                      org));
  EXPECT_TRUE(events("index-headshots-progress").empty());

  write_headshot_png(home / "plain.png", {});
  json unnamed = item(home / "plain.png", "P1");
  // The item without a name comes second, after a complete one, to show that the whole list is
  // read before any of it is processed.
  unnamed.erase("display_name");
  EXPECT_EQ(err("processing_index_headshots",
                {{"organizationId", org},
                 {"items", json::array({item(home / "plain.png", "P2"), unnamed})}}),
            "invalid args `items` for command `processing_index_headshots`: missing field "
            "`display_name`");
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 1);
  // An event for 'P2' here would mean work had begun before the arguments were fully checked. The
  // list is accepted or refused as a whole.
  EXPECT_TRUE(events("index-headshots-progress").empty());
}

class EnrollExisting : public HeadshotTest {};

TEST_F(EnrollExisting, HealsTheOrganizationAndNeverCountsDuplicatesOrThumbnails) {
  load_engine();
  const std::int64_t org = insert("INSERT INTO organizations (name) VALUES ('Club')");
  write_headshot_png(home / "ada.png", {});
  write_headshot_png(home / "blank.png", {.face = false});
  insert("INSERT INTO subjects (external_id, display_name, organization_id, thumbnail_path) "
         "VALUES ('A1', 'Ada', ?1, ?2), ('B1', 'Blank', ?1, ?3)",
         {org, (home / "ada.png").string(), (home / "blank.png").string()});

  struct Case {
    std::int64_t organization;
    std::uint64_t total, created, no_face;
  };
  // The first run embeds Ada and finds no face for Blank. The second picks up Blank alone, because
  // Ada now has an embedding, so repeating the command is harmless and retries what failed. An
  // unknown organization gives zeros, not an error.
  for (const Case& c : std::vector<Case>{{org, 2, 1, 1}, {org, 1, 0, 1}, {org + 100, 0, 0, 0}}) {
    const json r =
        ok("processing_enroll_existing_thumbnails", {{"organizationId", c.organization}});
    EXPECT_EQ(r["organization_id"], c.organization);
    EXPECT_EQ(r["total"], c.total);
    EXPECT_EQ(r["created"], c.created);
    EXPECT_EQ(r["no_face"], c.no_face);
    EXPECT_EQ(r["duplicate"], 0);
    EXPECT_EQ(r["no_thumbnail"], 0);
    EXPECT_EQ(r["items"].size(), c.total);
  }
  // Events pile up over the three runs, one for each person handled: 2 + 1 + 0.
  EXPECT_EQ(events("index-headshots-progress").size(), 3u);
  // The organization can't be left out here, unlike in the reindex command, where null stands for
  // all of them.
  EXPECT_EQ(err("processing_enroll_existing_thumbnails", json::object()),
            "invalid args `organizationId` for command `processing_enroll_existing_thumbnails`: "
            "command processing_enroll_existing_thumbnails missing required key organizationId");
}

TEST_F(EnrollExisting, AStoredPathThatIsNotUtf8StillGivesAnAnswer) {
  load_engine();
  const std::int64_t org = insert("INSERT INTO organizations (name) VALUES ('Club')");
  // The hex escape ends at the dot, which is no hex digit, so one byte 0xE9 is stored. In UTF-8
  // that byte must be followed by continuation bytes, so the path is not valid text. No such file
  // is written, which is why the item ends as an error.
  const std::string path = (home / "caf\xe9.png").string(); // Latin-1, as an old drive names it
  insert("INSERT INTO subjects (external_id, display_name, organization_id, thumbnail_path) "
         "VALUES ('A1', 'Ada', ?1, ?2)",
         {org, path});
  const json r = ok("processing_enroll_existing_thumbnails", {{"organizationId", org}});
  ASSERT_EQ(r["items"].size(), 1u);
  EXPECT_EQ(r["items"][0]["status"], "error");
  // JSON text must be valid UTF-8, and dumping a raw 0xE9 would throw by default. The path is
  // therefore converted for the answer and for the progress event alike.
  EXPECT_EQ(r["items"][0]["file_path"], lossy_utf8(path));
  EXPECT_EQ(events("index-headshots-progress").at(0)["current_path"], lossy_utf8(path));
}

} // namespace
} // namespace lumora::review_test
