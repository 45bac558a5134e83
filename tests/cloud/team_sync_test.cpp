// Team checks against the fake cloud service: linking, the people of a team
// becoming subjects with reference faces, what a second check changes, the
// check permit, the events, and the per-person failures.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/headshots.hpp"
#include "cloud/team_plan.hpp"
#include "platform/paths.hpp"
#include "team_fixture.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using cloud::TeamCheckScope;
using cloud::TeamSyncSummary;
using testing::FakeTeamPerson;

// Derived without additions so that these tests run under a suite name of their own.
class TeamSync : public testing::TeamSyncTest {};

TEST_F(TeamSync, ATeamOfThreeBecomesSubjectsWithHeadshotsThumbnailsAndReferences) {
  load_engine();
  // The third name arrives with an HTML entity and must be stored decoded, as "Cy & Dee".
  teams.set_people("t1", {person("p1", "Ana Ruiz", true, "7"), person("p2", "Bo Lind"),
                          person("p3", "Cy &amp; Dee")});
  const TeamSyncSummary s = link({team_ref("t1", "U12 Girls")});

  ASSERT_EQ(s.teams.size(), 1u);
  const cloud::TeamSyncRow& row = s.teams[0];
  EXPECT_EQ(row.team, "U12 Girls");
  EXPECT_EQ(row.added, 3u);
  EXPECT_EQ(row.failed, 0u);
  EXPECT_EQ(row.no_face, 0u);
  EXPECT_EQ(s.account_name, "Harbour Sports");
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE subcategory_id = ?1", {row.subcategory_id}),
            3);
  EXPECT_EQ(text("SELECT display_name FROM subjects WHERE external_id = 'p3'"), "Cy & Dee");
  EXPECT_EQ(text("SELECT jersey_number FROM subjects WHERE external_id = 'p1'"), "7");
  // The join asks that the reference named by the cloud row also belongs to the same subject, so a
  // reference attached to the wrong person would not be counted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings fe JOIN cloud_people cp ON "
                  "cp.embedding_id = fe.id AND cp.subject_id = fe.subject_id "
                  "WHERE fe.model_version = ?1 AND length(fe.embedding) = 2048",
                  {std::string(h.app.engine->model_version())}),
            3);
  // Every reference rests on the kept picture, and every subject has its thumbnail.
  for (const char* id : {"p1", "p2", "p3"}) {
    const auto source = text("SELECT fe.source_image_path FROM face_embeddings fe JOIN subjects s "
                             "ON s.id = fe.subject_id WHERE s.external_id = ?1",
                             {std::string(id)});
    ASSERT_TRUE(source) << id;
    EXPECT_EQ(fs::path(*source).filename(), std::string(id) + ".png");
    // The kept file must be byte for byte what the fake cloud served, not a re-encoded copy.
    EXPECT_EQ(testing::file_bytes(*source), testing::painted_headshot(true));
    const auto thumb =
        text("SELECT thumbnail_path FROM subjects WHERE external_id = ?1", {std::string(id)});
    ASSERT_TRUE(thumb) << id;
    EXPECT_TRUE(fs::exists(*thumb)) << id;
  }
  // A SHA-256 written in hex has 64 digits. All three people must have one and none may be marked
  // as having left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_people WHERE headshot_sha256 IS NOT NULL AND "
                  "length(headshot_sha256) = 64 AND left_team_at IS NULL"),
            3);
  EXPECT_TRUE(text("SELECT checked_at FROM cloud_teams"));
  EXPECT_TRUE(text("SELECT pictures_checked_at FROM cloud_teams"));

  // The closing null progress goes before the summary, which is the reply.
  const auto events = team_events();
  // Guards the index arithmetic below, which would wrap around with fewer than two events.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].first, cloud::kTeamsProgressEvent);
  EXPECT_TRUE(events[events.size() - 2].second.is_null());
  EXPECT_EQ(events.back().first, cloud::kTeamsSyncedEvent);
  EXPECT_EQ(events.back().second, cloud::to_json(s));
  // Besides sending the null event, the finished check must leave no progress behind for someone
  // who asks later.
  EXPECT_FALSE(cloud::latest_team_progress());
  // Checking, then downloads 0..3 of 3, then indexing 0..3 of 3.
  std::vector<std::string> steps;
  // The closing null has no stage to read, so it is left out of the steps.
  for (auto& [name, p] : events)
    if (name == cloud::kTeamsProgressEvent && !p.is_null())
      steps.push_back(fmt::format("{} {}/{}", p["stage"].get<std::string>(), p["done"].get<int>(),
                                  p["count"].get<int>()));
  EXPECT_EQ(steps.front(), "checking 0/0");
  // Reaching 3 of 3 downloads must be reported once, not repeated when indexing begins.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "downloading 3/3"), 1);
  EXPECT_EQ(steps.back(), "indexing 3/3");
}

TEST_F(TeamSync, ASecondCheckWithNoChangesCountsNothingAndKeepsChangedAt) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana"), person("p2", "Bo")});
  link({team_ref("t1", "U12")});
  // Both times are moved far back, since a rewrite within the same second would otherwise look
  // like no change.
  sql("UPDATE cloud_teams SET checked_at = '2000-01-01 00:00:00', "
      "changed_at = '2000-01-01 00:00:00'");
  const auto synced = text("SELECT group_concat(synced_at) FROM cloud_people");

  const TeamSyncSummary s = check_all();
  ASSERT_EQ(s.teams.size(), 1u);
  const json row = cloud::to_json(s.teams[0]);
  for (const char* key :
       {"added", "updated", "new_pictures", "left", "rejoined", "no_face", "no_picture", "failed"})
    EXPECT_EQ(row[key], 0) << key;
  // A check that finds nothing new still records that it ran, but changed_at stays at the old
  // value.
  EXPECT_NE(text("SELECT checked_at FROM cloud_teams"), "2000-01-01 00:00:00");
  EXPECT_EQ(text("SELECT changed_at FROM cloud_teams"), "2000-01-01 00:00:00");
  EXPECT_EQ(text("SELECT group_concat(synced_at) FROM cloud_people"), synced);
  // One reference per person: the second check must not add another set.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 2);
}

// Covers three ways a picked team meets existing rows: a name already used by another cloud team,
// a local team nobody has linked, and a team that is linked already.
TEST_F(TeamSync, LinkingFollowsTheNamingRules) {
  load_engine();
  link({team_ref("t1", "U12")});
  // Another cloud team of the same name and category is linked under "U12 (2)";
  // a local team of that name nobody links is adopted.
  const std::int64_t category = count("SELECT category_id FROM subcategories WHERE name = 'U12'");
  sql("INSERT INTO subcategories (category_id, name) VALUES (?1, 'U14')", {category});
  // t1 comes back under another name. It keeps its existing row and gets no new team.
  const TeamSyncSummary s =
      link({team_ref("t2", "U12"), team_ref("t3", "U14"), team_ref("t1", "renamed")});
  // The three are U12, "U12 (2)" and the adopted U14. A fourth would mean that U14 was duplicated
  // or that t1 was linked again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subcategories"), 3);
  EXPECT_EQ(text("SELECT s.name FROM cloud_teams ct JOIN subcategories s ON s.id = "
                 "ct.subcategory_id WHERE ct.cloud_subcategory_id = 't2'"),
            "U12 (2)");
  EXPECT_EQ(count("SELECT ct.subcategory_id FROM cloud_teams ct WHERE cloud_subcategory_id = 't3'"),
            count("SELECT id FROM subcategories WHERE name = 'U14'"));
  EXPECT_EQ(count("SELECT COUNT(DISTINCT category_id) FROM subcategories"), 1);
  EXPECT_EQ(text("SELECT org_type FROM organizations WHERE cloud_client_id = 'client-1'"), "cloud");
  EXPECT_EQ(s.teams.size(), 3u); // the already linked t1 is checked too
}

TEST_F(TeamSync, WhichLinkedTeamsACheckCovers) {
  load_engine();
  link({team_ref("t1", "A"), team_ref("t2", "B"), team_ref("t3", "C")});
  const std::int64_t a =
      count("SELECT subcategory_id FROM cloud_teams WHERE cloud_subcategory_id = 't1'");
  const std::int64_t b =
      count("SELECT subcategory_id FROM cloud_teams WHERE cloud_subcategory_id = 't2'");
  const std::int64_t c =
      count("SELECT subcategory_id FROM cloud_teams WHERE cloud_subcategory_id = 't3'");
  // B stays linked with its sync off, which is what separates the cases below.
  sql("UPDATE cloud_teams SET sync_enabled = 0 WHERE subcategory_id = ?1", {b});
  struct Case {
    std::string name;
    TeamCheckScope scope;
    std::vector<std::int64_t> checked;
  } cases[] = {
      {"all teams whose sync is on", TeamCheckScope::all_teams(0), {a, c}},
      {"the given ones whose sync is on", TeamCheckScope::teams({b, c}, 0), {c}},
      {"an empty list checks none", TeamCheckScope::teams({}, 0), {}},
      {"a link checks every picked team", TeamCheckScope::link_teams({team_ref("t2", "B")}), {b}},
  };
  for (const Case& k : cases) {
    const TeamSyncSummary s = cloud::cloud_teams_check(h.app, k.scope, true);
    std::vector<std::int64_t> checked;
    for (const auto& row : s.teams)
      checked.push_back(row.subcategory_id);
    // The order counts too: A comes before C, as they were linked.
    EXPECT_EQ(checked, k.checked) << k.name;
    EXPECT_EQ(s.organization_id, count("SELECT id FROM organizations")) << k.name;
    // Checking zero teams is a finished check, not a skipped one, so the empty list must not set a
    // reason.
    EXPECT_FALSE(s.skipped) << k.name;
  }
}

// The first check is signed in but has no linked team. After the tokens are cleared there is still
// none, so the second answer shows that being signed out is reported first.
TEST_F(TeamSync, SignedOutOrUnlinkedChecksAreSkipped) {
  EXPECT_EQ(check_all().skipped, cloud::kNoLinkedTeams);
  cloud::cloud_tokens_clear();
  const std::size_t before = cloud.requests().size();
  const TeamSyncSummary s = check_all();
  EXPECT_EQ(s.skipped, cloud::kNotSignedInSkip);
  EXPECT_FALSE(s.account_name);
  // Being signed out must be noticed before anything is sent.
  EXPECT_EQ(cloud.requests().size(), before);
}

// load_engine is left out on purpose. The link is stored first and survives the failure, and the
// people of the team are never asked for.
TEST_F(TeamSync, LinkingWithoutTheFaceModelsKeepsTheLinksAndFails) {
  teams.set_people("t1", {person("p1", "Ana")});
  try {
    link({team_ref("t1", "U12")});
    // FAIL returns from the test instead of throwing, so the handler below doesn't take it for the
    // expected error.
    FAIL() << "the check went through without an engine";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), cloud::kModelsNotLoaded);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_teams"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 0);
  EXPECT_TRUE(cloud.requests_to("GET", "/api/headshots").empty());
}

TEST_F(TeamSync, AFailedCheckEmitsOnlyTheNullProgress) {
  cloud.route("GET", "/api/auth/me", testing::json_reply(500, R"({"message":"down"})"));
  try {
    check_all();
    FAIL() << "the check went through";
  } catch (const ChainedError& e) {
    // what() gives the outermost step alone; the server's answer is among the causes.
    EXPECT_EQ(std::string(e.what()), "checking the Cloud account");
    EXPECT_FALSE(e.causes().empty());
  }
  const auto events = team_events();
  // A single null clears the progress display, and no summary event may follow, because there is
  // no summary.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, cloud::kTeamsProgressEvent);
  EXPECT_TRUE(events[0].second.is_null());
}

// t2 fails with a server error and t4 with a 200 answer that doesn't fit the roster's form.
// Neither may stop the teams after it, so t3 still gets its person.
TEST_F(TeamSync, OneTeamsFailureIsItsRowWhileTheOthersSync) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  teams.set_people_answer("t2", testing::json_reply(503, R"({"message":"busy"})"));
  teams.set_people("t3", {person("p3", "Cy")});
  teams.set_people_answer("t4",
                          testing::json_reply(200, R"([{"person_id":"x","jersey_number":5}])"));
  const TeamSyncSummary s =
      link({team_ref("t1", "A"), team_ref("t2", "B"), team_ref("t3", "C"), team_ref("t4", "D")});
  ASSERT_EQ(s.teams.size(), 4u);
  EXPECT_EQ(s.teams[0].added, 1u);
  EXPECT_EQ(s.teams[2].added, 1u);
  // Rows follow the order the teams were picked in, so 1 and 3 are t2 and t4.
  for (int i : {1, 3}) {
    const cloud::TeamSyncRow& bad = s.teams[i];
    ASSERT_TRUE(bad.error) << i;
    EXPECT_TRUE(bad.error->starts_with("Couldn't check this team in Harbour Sports: "))
        << *bad.error;
    // The database keeps the same sentence the summary shows.
    EXPECT_EQ(
        text("SELECT last_error FROM cloud_teams WHERE subcategory_id = ?1", {bad.subcategory_id}),
        *bad.error);
    // A failed team must not count as checked, so the column is still NULL.
    EXPECT_FALSE(
        text("SELECT checked_at FROM cloud_teams WHERE subcategory_id = ?1", {bad.subcategory_id}));
    // The failure stands in error alone and isn't repeated as a note.
    EXPECT_EQ(cloud::to_json(bad)["notes"], json::array());
  }
  EXPECT_NE(s.teams[3].error->find("Couldn't parse the roster: "), std::string::npos);
}

TEST_F(TeamSync, AnAdoptedSubjectTakesTheCloudsFieldsAndLosesANumberTheCloudLacks) {
  load_engine();
  // Linking first, with nobody set for the team yet, creates the organization that the local
  // subject below must belong to.
  link({team_ref("t1", "U12")});
  const std::int64_t org = count("SELECT id FROM organizations");
  // This subject shares its external_id with the cloud person but has no cloud_people row, so the
  // next check has to adopt it.
  sql("INSERT INTO subjects (external_id, display_name, organization_id, jersey_number, position) "
      "VALUES ('p1', 'Old Name', ?1, '9', 'GK')",
      {org});
  teams.set_people("t1", {person("p1", "Ana Ruiz")});
  const TeamSyncSummary s = check_all();
  ASSERT_EQ(s.teams.size(), 1u);
  // An adopted person counts as added although no subject row is created; the count of 1 below
  // shows that the old row was reused.
  EXPECT_EQ(s.teams[0].added, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 1);
  EXPECT_EQ(text("SELECT display_name FROM subjects"), "Ana Ruiz");
  // The cloud gives neither number nor position, so the local 9 and GK must both be cleared, not
  // kept.
  EXPECT_FALSE(text("SELECT jersey_number FROM subjects"));
  EXPECT_FALSE(text("SELECT position FROM subjects"));
  EXPECT_EQ(count("SELECT subcategory_id FROM subjects"), s.teams[0].subcategory_id);
}

TEST_F(TeamSync, ANewPersonWithoutANumberGetsTheOneTheHeadshotShows) {
  load_engine();
  // The second true paints a number as well, which the engine from load_engine reads as
  // kReadNumber.
  teams.set_picture("/h/p1.png", testing::painted_headshot(true, true));
  teams.set_people("t1", {FakeTeamPerson{"p1", "Ana", std::nullopt, std::nullopt, "h/p1.png"}});
  link({team_ref("t1", "U12")});
  EXPECT_EQ(text("SELECT jersey_number FROM subjects"), review_test::kReadNumber);
  // The number read from the picture goes to the subject only. cloud_jersey keeps what the cloud
  // said, which is nothing, so later checks don't see a difference to clear.
  EXPECT_FALSE(text("SELECT cloud_jersey FROM cloud_people"));
}

// A picture without a face must change nothing the app uses: not the file, the reference, the
// thumbnail, the hash or the stored address.
TEST_F(TeamSync, AChangedHeadshotWithoutAFaceKeepsTheOldPictureReferenceAndThumbnail) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  link({team_ref("t1", "U12")});
  const auto source = *text("SELECT source_image_path FROM face_embeddings");
  const auto thumb = *text("SELECT thumbnail_path FROM subjects");
  const std::string thumb_bytes = testing::file_bytes(thumb);
  // The row id is kept for the comparison below, because deleting and inserting an equal reference
  // would also be wrong.
  const std::int64_t embedding = count("SELECT id FROM face_embeddings");
  const auto sha = text("SELECT headshot_sha256 FROM cloud_people");

  // Same file name in the cache, new address, a picture without a face.
  teams.set_picture("/h2/p1.png", testing::painted_headshot(false));
  teams.set_people("t1", {FakeTeamPerson{"p1", "Ana", std::nullopt, std::nullopt, "h2/p1.png"}});
  const TeamSyncSummary s = check_all();
  ASSERT_EQ(s.teams.size(), 1u);
  EXPECT_EQ(s.teams[0].no_face, 1u);
  EXPECT_EQ(s.teams[0].new_pictures, 0u);
  EXPECT_EQ(s.teams[0].failed, 0u);
  EXPECT_EQ(s.teams[0].notes,
            std::vector<std::string>{"Ana: the new headshot has no usable face, kept the old one"});
  EXPECT_EQ(count("SELECT id FROM face_embeddings"), embedding);
  EXPECT_EQ(text("SELECT source_image_path FROM face_embeddings"), source);
  EXPECT_EQ(testing::file_bytes(source), testing::painted_headshot(true));
  EXPECT_EQ(testing::file_bytes(thumb), thumb_bytes);
  EXPECT_EQ(text("SELECT headshot_sha256 FROM cloud_people"), sha);
  // The old address stays, since the old picture is still the one in use. The refused address is
  // kept in skip_json instead.
  EXPECT_EQ(text("SELECT cloud_headshot_url FROM cloud_people"), "h/p1.png");
  EXPECT_EQ(text("SELECT skip_json FROM cloud_teams"), R"({"p1":"h2/p1.png"})");
  // The download that was turned down must not leave a second file next to the kept one.
  EXPECT_EQ(testing::file_names_in(fs::path(source).parent_path()),
            std::vector<std::string>{"p1.png"});

  // The same faceless address is not fetched again.
  const auto fetched = cloud.requests_to("GET", "/h2/p1.png").size();
  check_all();
  EXPECT_EQ(cloud.requests_to("GET", "/h2/p1.png").size(), fetched);
}

TEST_F(TeamSync, AChangedHeadshotWithAFaceReplacesOnlyTheCloudReference) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  link({team_ref("t1", "U12")});
  const std::int64_t subject = count("SELECT id FROM subjects");
  // A reference added by hand, which no cloud_people row names. The check must leave it alone.
  sql("INSERT INTO face_embeddings (subject_id, embedding, model_version) VALUES (?1, x'00', 'm')",
      {subject});
  const std::int64_t old_ref = count("SELECT embedding_id FROM cloud_people");

  // A size of 480 makes the bytes differ from the 512 default while the face remains.
  teams.set_picture("/h2/p1.png", testing::painted_headshot(true, false, 480));
  teams.set_people("t1", {FakeTeamPerson{"p1", "Ana", std::nullopt, std::nullopt, "h2/p1.png"}});
  const TeamSyncSummary s = check_all();
  EXPECT_EQ(s.teams[0].new_pictures, 1u);
  EXPECT_EQ(s.teams[0].updated, 1u);
  // The old cloud reference is deleted, so the two that remain are the one added by hand and the
  // new one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings WHERE id = ?1", {old_ref}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 2);
  const auto source = *text("SELECT fe.source_image_path FROM face_embeddings fe JOIN "
                            "cloud_people cp ON cp.embedding_id = fe.id");
  EXPECT_EQ(testing::file_bytes(source), testing::painted_headshot(true, false, 480));
  // The stored hash has to move along with the file, or later comparisons would use the old
  // picture.
  EXPECT_EQ(text("SELECT headshot_sha256 FROM cloud_people"), cloud::file_sha256(source));
}

// The roster import names its pictures by the Cloud person's id too, and a
// local person made from one keeps its face on it: no check writes over it,
// neither when it links the team nor when the picture changes later.
TEST_F(TeamSync, ATeamCheckNeverWritesOverAPictureTheRosterImportSaved) {
  // The import's picture is painted at 400, the linked one at 512 and the later one at 480, so the
  // bytes tell which download wrote a file.
  load_engine();
  const std::string imported = testing::painted_headshot(true, false, 400);
  teams.set_picture("/h/import/p1.png", imported);
  const auto rows = cloud::download_headshots(h.app, {{"p1", "h/import/p1.png"}});
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].file_path) << rows[0].error.value_or("");
  const fs::path local = *rows[0].file_path;
  // Pins where the import saves, because the test proves something only if both sources use the
  // name p1.png.
  EXPECT_EQ(local, *platform::cache_dir() / cloud::kHeadshotFolder / "p1.png");

  teams.set_people("t1", {person("p1", "Ana")});
  ASSERT_EQ(link({team_ref("t1", "U12")}).teams.at(0).added, 1u);
  const auto source = text("SELECT fe.source_image_path FROM face_embeddings fe JOIN "
                           "cloud_people cp ON cp.embedding_id = fe.id");
  ASSERT_TRUE(source);
  EXPECT_NE(fs::path(*source), local);
  // Compared inside EXPECT_TRUE so that a failure doesn't print whole PNG files into the log.
  EXPECT_TRUE(testing::file_bytes(*source) == testing::painted_headshot(true));
  EXPECT_TRUE(testing::file_bytes(local) == imported) << "the linking check wrote over it";

  teams.set_picture("/h2/p1.png", testing::painted_headshot(true, false, 480));
  teams.set_people("t1", {FakeTeamPerson{"p1", "Ana", std::nullopt, std::nullopt, "h2/p1.png"}});
  EXPECT_EQ(check_all().teams.at(0).new_pictures, 1u);
  EXPECT_TRUE(testing::file_bytes(local) == imported) << "the later check wrote over it";
}

// A Cloud person whose picture was stored where the import's now go keeps it
// while a changed headshot has no face, and moves off it once one has.
TEST_F(TeamSync, APictureStoredBeforeTheTeamFolderKeepsWorking) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  link({team_ref("t1", "U12")});
  const fs::path legacy = *platform::cache_dir() / cloud::kHeadshotFolder / "p1.png";
  const auto stored = *text("SELECT source_image_path FROM face_embeddings");
  // The picture is copied, not moved, so the team folder still has its own. copy_file fails if the
  // target exists, so the cache must not hold a p1.png there yet.
  fs::copy_file(stored, legacy);
  // From here the reference rests on the file in the import's folder, as the app would find it for
  // such a person.
  sql("UPDATE face_embeddings SET source_image_path = ?1", {legacy.string()});

  teams.set_picture("/h2/p1.png", testing::painted_headshot(false));
  teams.set_people("t1", {FakeTeamPerson{"p1", "Ana", std::nullopt, std::nullopt, "h2/p1.png"}});
  EXPECT_EQ(check_all().teams.at(0).no_face, 1u);
  // Without a usable face the reference must not switch to another file, and the old file must
  // keep its bytes.
  EXPECT_EQ(text("SELECT source_image_path FROM face_embeddings"), legacy.string());
  EXPECT_TRUE(testing::file_bytes(legacy) == testing::painted_headshot(true));

  teams.set_picture("/h3/p1.png", testing::painted_headshot(true, false, 480));
  teams.set_people("t1", {FakeTeamPerson{"p1", "Ana", std::nullopt, std::nullopt, "h3/p1.png"}});
  EXPECT_EQ(check_all().teams.at(0).new_pictures, 1u);
  const auto moved = *text("SELECT source_image_path FROM face_embeddings");
  // A usable picture is saved elsewhere and the reference follows it. The old file is neither
  // overwritten nor deleted, since a local person may rest on it.
  EXPECT_NE(moved, legacy.string());
  EXPECT_TRUE(testing::file_bytes(moved) == testing::painted_headshot(true, false, 480));
  EXPECT_TRUE(testing::file_bytes(legacy) == testing::painted_headshot(true)) << "left as it was";
}

TEST_F(TeamSync, SixFailedPeopleGiveSixFailuresAndFiveNotes) {
  load_engine();
  std::vector<FakeTeamPerson> people;
  // No picture is set for these addresses, so each download is answered with 404.
  for (int i = 1; i <= 6; ++i)
    people.push_back({fmt::format("p{}", i), fmt::format("Person {}", i), std::nullopt,
                      std::nullopt, fmt::format("/missing/p{}.png", i)});
  teams.set_people("t1", people);
  const TeamSyncSummary s = link({team_ref("t1", "U12")});
  ASSERT_EQ(s.teams.size(), 1u);
  EXPECT_EQ(s.teams[0].failed, 6u);
  // All six failures are counted, but the notes stop at five, so p6 has none.
  ASSERT_EQ(s.teams[0].notes.size(), 5u);
  EXPECT_EQ(s.teams[0].notes[0], "p1: server returned 404 Not Found");
  EXPECT_EQ(s.teams[0].notes[4], "p5: server returned 404 Not Found");
  // Someone whose first headshot can't be fetched isn't added without one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 0);
}

TEST_F(TeamSync, APersonWhoseStatementsFailLeavesNothingBehind) {
  load_engine();
  // The insert into cloud_people is refused for p2 alone, which makes one person's statements fail
  // midway while the neighbours go through.
  sql("CREATE TRIGGER refuse_p2 BEFORE INSERT ON cloud_people WHEN NEW.cloud_person_id = 'p2' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  teams.set_people("t1", {person("p1", "Ana"), person("p2", "Bo"), person("p3", "Cy")});
  const TeamSyncSummary s = link({team_ref("t1", "U12")});
  EXPECT_EQ(s.teams[0].added, 2u);
  EXPECT_EQ(s.teams[0].failed, 1u);
  ASSERT_EQ(s.teams[0].notes.size(), 1u);
  // rfind with position 0 matches only at the start, so this asks that the note begins with the
  // person's name.
  EXPECT_EQ(s.teams[0].notes[0].rfind("Bo: ", 0), 0u) << s.teams[0].notes[0];
  EXPECT_NE(s.teams[0].notes[0].find("refused"), std::string::npos) << s.teams[0].notes[0];
  // The subject must be undone together with the refused row, or p2 would stay behind as a subject
  // without its cloud link.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE external_id = 'p2'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE thumbnail_path IS NOT NULL"), 2);
}

TEST_F(TeamSync, AFailedFinalUpdateFailsTheCheckAndKeepsThePeople) {
  load_engine();
  link({team_ref("t1", "U12")});
  // Created after linking, because the link's own check also writes checked_at and would be
  // refused.
  sql("CREATE TRIGGER refuse_finish BEFORE UPDATE OF checked_at ON cloud_teams "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  teams.set_people("t1", {person("p1", "Ana")});
  try {
    check_all();
    FAIL() << "the check went through";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("disk full"), std::string::npos) << e.what();
  }
  // The people are stored before the team's closing update, so its failure doesn't take Ana away
  // again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_people"), 1);
  const auto events = team_events();
  // The check fails as a whole here, so the last event is the null progress and no summary follows
  // it.
  EXPECT_EQ(events.back().first, cloud::kTeamsProgressEvent);
  EXPECT_TRUE(events.back().second.is_null());
}

// Three lists in turn: Bo is missing, Bo is back, and then nobody is listed. The first moves Bo
// off the team, the second brings him back, and the third must not be taken as everyone leaving.
TEST_F(TeamSync, LeaversLeaveAndComeBack) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana"), person("p2", "Bo")});
  link({team_ref("t1", "U12")});
  teams.set_people("t1", {person("p1", "Ana")});
  TeamSyncSummary s = check_all();
  EXPECT_EQ(s.teams[0].left, 1u);
  // Leaving clears the team but keeps the subject and its cloud row, which is what lets the person
  // rejoin later.
  EXPECT_FALSE(text("SELECT subcategory_id FROM subjects WHERE external_id = 'p2'"));
  EXPECT_TRUE(text("SELECT left_team_at FROM cloud_people WHERE cloud_person_id = 'p2'"));

  teams.set_people("t1", {person("p1", "Ana"), person("p2", "Bo")});
  s = check_all();
  EXPECT_EQ(s.teams[0].rejoined, 1u);
  // Coming back is counted once, under rejoined, and not as an update too.
  EXPECT_EQ(s.teams[0].updated, 0u);
  EXPECT_FALSE(text("SELECT left_team_at FROM cloud_people WHERE cloud_person_id = 'p2'"));

  // An empty list moves nobody and says why.
  teams.set_people("t1", {});
  s = check_all();
  EXPECT_EQ(s.teams[0].left, 0u);
  EXPECT_TRUE(s.teams[0].leaves_held);
  EXPECT_EQ(text("SELECT last_error FROM cloud_teams"), cloud::kNoPeopleHeld);
}

TEST_F(TeamSync, TheWeeklyRefreshFetchesEveryHeadshotAgain) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana"), person("p2", "Bo"), person("p3", "Cy")});
  link({team_ref("t1", "U12")});
  // Eight days is past the weekly limit, so this check fetches pictures even where the address is
  // unchanged.
  sql("UPDATE cloud_teams SET pictures_checked_at = datetime('now', '-8 days')");
  // p3 loses its hash, as if none had been stored yet. The old synced_at shows whether the check
  // treats filling it in as a change.
  sql("UPDATE cloud_people SET headshot_sha256 = NULL, synced_at = '2000-01-01 00:00:00' "
      "WHERE cloud_person_id = 'p3'");
  // p2's picture changed under the same address.
  teams.set_picture("/h/p2.png", testing::painted_headshot(true, false, 480));
  const std::size_t before = cloud.requests_to("GET", "/h/p1.png").size();

  // p1 is fetched and found equal, p2 has new bytes, and p3 only gets its hash back. That leaves
  // p2 as the single new picture and the single update.
  const TeamSyncSummary s = check_all();
  EXPECT_EQ(cloud.requests_to("GET", "/h/p1.png").size(), before + 1);
  EXPECT_EQ(s.teams[0].new_pictures, 1u);
  EXPECT_EQ(s.teams[0].updated, 1u);
  EXPECT_EQ(text("SELECT headshot_sha256 FROM cloud_people WHERE cloud_person_id = 'p3'"),
            cloud::file_sha256(*text("SELECT fe.source_image_path FROM face_embeddings fe JOIN "
                                     "cloud_people cp ON cp.embedding_id = fe.id WHERE "
                                     "cp.cloud_person_id = 'p3'")));
  // Filling in a missing hash is no change to the person, so synced_at must stay.
  EXPECT_EQ(text("SELECT synced_at FROM cloud_people WHERE cloud_person_id = 'p3'"),
            "2000-01-01 00:00:00");
  // The age in seconds is tested against a minute instead of an exact time, which allows for a
  // slow run.
  const auto age = count("SELECT CAST(strftime('%s','now') AS INTEGER) - "
                         "CAST(strftime('%s', pictures_checked_at) AS INTEGER) FROM cloud_teams");
  EXPECT_LT(age, 60);
}

TEST_F(TeamSync, TheHourlyCheckSkipsTeamsCheckedUnder3300SecondsAgo) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  link({team_ref("t1", "U12")});
  struct Case {
    int age;
    // The limit itself is included: a team checked 3299 seconds ago is skipped, one at 3300 is
    // due. It lies 300 seconds below the hourly pause, so a team checked late in one pass is still
    // due in the next.
    bool checked;
  } cases[] = {{3299, false}, {3300, true}};
  for (const Case& c : cases) {
    sql("UPDATE cloud_teams SET checked_at = datetime('now', ?1)",
        {fmt::format("-{} seconds", c.age)});
    // Counted anew for each case, so the second doesn't depend on what the first one sent.
    const std::size_t before = cloud.requests_to("GET", "/api/headshots").size();
    cloud::team_sync_pass(h.app);
    EXPECT_EQ(cloud.requests_to("GET", "/api/headshots").size(), before + (c.checked ? 1 : 0))
        << c.age;
  }
}

// Holds one check inside its people request, then starts two more: one that may not wait and must
// return as skipped, and one that may and must run afterwards.
TEST_F(TeamSync, ACheckStartedWhileOneRunsWaitsOrIsSkipped) {
  load_engine();
  teams.set_people("t1", {person("p1", "Ana")});
  link({team_ref("t1", "U12")});
  // reached tells the test that the first check is inside its request; go lets that check
  // continue.
  std::promise<void> reached, go;
  std::shared_future<void> go_on = go.get_future().share();
  // Atomic because the request callback and the test body use them from different threads.
  std::atomic<bool> first{true}, released{false};
  // The order the checks reach the cloud in: a check that waits for the
  // running one asks only after that one was let go.
  std::vector<std::string> order;
  std::mutex order_lock;
  teams.on_people_request([&] {
    // exchange gives true to exactly one caller, so a single request blocks and later ones pass.
    const bool is_first = first.exchange(false);
    {
      std::lock_guard lock(order_lock);
      order.push_back(is_first ? "first" : released ? "second" : "second, too early");
    }
    if (!is_first) return;
    reached.set_value();
    go_on.wait();
  });
  auto run = [&] { return cloud::cloud_teams_check(h.app, TeamCheckScope::all_teams(0), true); };
  auto a = std::async(std::launch::async, run);
  // Without this wait the next check could take the permit before the first one had it.
  reached.get_future().wait();

  const std::size_t events_before = team_events().size();
  // This runs on the test's own thread while the first check is still held. If it waited, go would
  // never be set and the test would hang.
  const TeamSyncSummary hourly =
      cloud::cloud_teams_check(h.app, TeamCheckScope::all_teams(0), false);
  EXPECT_EQ(hourly.skipped, cloud::kCheckRunning);
  EXPECT_FALSE(hourly.account_name);
  EXPECT_TRUE(hourly.teams.empty());
  // A skipped check sends no events, so the running check's progress isn't cleared.
  EXPECT_EQ(team_events().size(), events_before);

  std::promise<void> waiting;
  cloud::cloud_check_permit().set_wait_hook([&] { waiting.set_value(); });
  auto b = std::async(std::launch::async, run);
  // Only once the third check is queued may the first go on; otherwise it could finish before
  // there was anything to wait for.
  waiting.get_future().wait();
  // The hook refers to a local promise that can be set once, so it is taken off before another
  // waiter could call it.
  cloud::cloud_check_permit().set_wait_hook({});
  // Set before go, so a request made after the first check was let go is recorded as "second" and
  // one that slipped in earlier as "second, too early".
  released = true;
  go.set_value();
  EXPECT_EQ(a.get().teams.size(), 1u);
  EXPECT_EQ(b.get().teams.size(), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

} // namespace
} // namespace lumora
