/*
 * Checks the queries for teams linked to a cloud account, for their people and organizations, and
 * the helpers for display names, ages and skip maps. Tests on the CloudTeams fixture start from a
 * seeded database, take the writer from the pool and use it for queries and raw SQL alike. The
 * seed sets a well-filled team (10) beside a sparse one with a damaged skip text (11), a team that
 * is not linked (12) and a local organization (2). The display name and skip map tests need no
 * database.
 */
#include "db/cloud_teams.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace lumora::db {
namespace {

using testing::MigratedDb;

// Organization 1 is linked to cloud account "acct-1" with two linked teams;
// organization 2 is local only.
constexpr const char* kCloudTeamsSeed = R"(
INSERT INTO organizations (id, name, org_type, cloud_client_id) VALUES
  (1, 'Metro League', 'cloud', 'acct-1'), (2, 'Local Club', NULL, NULL);
INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'varsity'), (2, 1, 'Juniors');
INSERT INTO subcategories (id, category_id, name, display_name) VALUES
  (10, 1, 'Hawks', 'The Hawks'), (11, 2, 'U12 Blue', NULL), (12, 2, 'a-team', NULL);
INSERT INTO subjects (id, external_id, display_name, organization_id, category_id,
  subcategory_id) VALUES
  (100, 'p-1', 'Ana Silva', 1, 1, 10), (101, 'p-2', 'Bo Chen', 1, 1, 10),
  (102, 'p-3', 'Cy Diaz', 1, NULL, NULL), (103, 'p-4', 'Di Eve', 2, NULL, NULL);
INSERT INTO cloud_teams (subcategory_id, organization_id, cloud_category_id,
  cloud_subcategory_id, cloud_category_name, cloud_name, cloud_display_name, sync_enabled,
  checked_at, changed_at, pictures_checked_at, last_error, skip_json) VALUES
  (10, 1, 'cc-1', 'cs-10', 'Varsity', 'Hawks', ' The Hawks ', 1, '2024-07-01 10:00:00',
   '2024-06-30 09:00:00', NULL, NULL, '{"p-9":"no face","p-8":"left"}'),
  (11, 1, 'cc-2', 'cs-11', NULL, NULL, NULL, 0, NULL, NULL, '2024-06-01 00:00:00',
   'timeout', '["not","an object"]');
INSERT INTO cloud_people (subject_id, organization_id, cloud_person_id, cloud_name,
  cloud_jersey, cloud_position, cloud_headshot_url, headshot_sha256, embedding_id,
  left_team_at) VALUES
  (100, 1, 'p-1', 'Ana Silva', '7', 'GK', 'https://cdn.example/p-1.jpg', 'ab12', 55, NULL),
  (102, 1, 'p-3', NULL, NULL, NULL, NULL, NULL, NULL, '2024-05-01 00:00:00');
)";

// The seed inserts fixed ids, so it needs a database that does not hold them yet. In return the
// tests can name team 10 or subject 102 as constants.
class CloudTeams : public MigratedDb {
protected:
  void SetUp() override { seed(kCloudTeamsSeed); }
};

// Dumped text is compared, so key order counts. The list record shows the local names, while the
// sync record carries the cloud's own, with the spaces around The Hawks kept. subject_count is 2
// from subjects 100 and 101, although only 100 has a cloud_people row. The skip keys come out
// sorted, p-8 before p-9, though they are stored the other way round.
TEST_F(CloudTeams, JsonFormOfEachRecord) {
  auto w = pool->writer();
  auto teams = cloud_team_rows_list(*w);
  auto sync = cloud_team_for_sync(*w, 10);
  Statement stmt = w->prepare(cloud_people_rows_sql());
  stmt.bind({1});
  auto people = cloud_people_rows_collect(stmt);
  auto orgs = cloud_organizations_list(*w);
  // The sizes are asserted first because the code below indexes into these lists.
  ASSERT_EQ(teams.size(), 2u);
  ASSERT_TRUE(sync);
  ASSERT_EQ(people.size(), 2u);
  ASSERT_EQ(orgs.size(), 1u);
  // Finds subject 100 by id, so the test does not depend on the order of the people.
  const CloudPeopleRow& ana = people[0].subject_id == 100 ? people[0] : people[1];

  const std::pair<json, const char*> cases[] = {
      {to_json(teams[1]),
       R"({"subcategory_id":10,"organization_id":1,"category_id":1,"category_name":"varsity",)"
       R"("name":"Hawks","display_name":"The Hawks","cloud_category_id":"cc-1",)"
       R"("cloud_subcategory_id":"cs-10","sync_enabled":true,)"
       R"("checked_at":"2024-07-01 10:00:00","changed_at":"2024-06-30 09:00:00",)"
       R"("last_error":null,"subject_count":2})"},
      {to_json(*sync), R"({"subcategory_id":10,"organization_id":1,"category_id":1,)"
                       R"("team":{"cloud_category_id":"cc-1","cloud_category_name":"Varsity",)"
                       R"("cloud_subcategory_id":"cs-10","cloud_name":"Hawks",)"
                       R"("cloud_display_name":" The Hawks "},"sync_enabled":true,)"
                       R"("checked_at":"2024-07-01 10:00:00","pictures_checked_at":null,)"
                       R"("skip":{"p-8":"left","p-9":"no face"}})"},
      {to_json(ana),
       R"({"subject_id":100,"cloud_person_id":"p-1","category_id":1,"subcategory_id":10,)"
       R"("cloud_name":"Ana Silva","cloud_jersey":"7","cloud_position":"GK",)"
       R"("cloud_headshot_url":"https://cdn.example/p-1.jpg","headshot_sha256":"ab12",)"
       R"("embedding_id":55,"left_team_at":null})"},
      {to_json(orgs[0]), R"({"organization_id":1,"name":"Metro League","cloud_client_id":"acct-1",)"
                         R"("off_team_count":1})"},
  };
  for (const auto& [actual, expected] : cases)
    EXPECT_EQ(actual.dump(), expected);
}

TEST_F(CloudTeams, ListsAndLookups) {
  auto w = pool->writer();
  // category name under NOCASE: Juniors before varsity
  std::vector<std::int64_t> order;
  for (const LinkedCloudTeam& t : cloud_team_rows_list(*w))
    order.push_back(t.subcategory_id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{11, 10}));

  // The skip text of team 11 is an array, not an object. The lookup still succeeds, with an empty
  // skip map, and a NULL cloud name becomes an empty optional.
  auto damaged = cloud_team_for_sync(*w, 11);
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(damaged->skip.empty());
  EXPECT_FALSE(damaged->sync_enabled);
  EXPECT_FALSE(damaged->team.cloud_name);
  EXPECT_EQ(damaged->pictures_checked_at, "2024-06-01 00:00:00");
  EXPECT_FALSE(cloud_team_for_sync(*w, 12)); // a team that is not linked

  Statement stmt = w->prepare(cloud_people_rows_sql());
  stmt.bind({1});
  for (const CloudPeopleRow& p : cloud_people_rows_collect(stmt)) {
    // Subject 102 belongs to no category or subcategory, and the people query has to leave both
    // empty for such a row.
    if (p.subject_id != 102) continue;
    EXPECT_FALSE(p.category_id);
    EXPECT_FALSE(p.subcategory_id);
    EXPECT_EQ(p.left_team_at, "2024-05-01 00:00:00");
  }

  EXPECT_EQ(organization_id_by_cloud_client(*w, "acct-1"), 1);
  EXPECT_FALSE(organization_id_by_cloud_client(*w, "acct-2"));

  // In byte order Metro League would come first, since capitals sort before small letters, so apex
  // in front shows that case is ignored. No org_type is given here: having a cloud id is enough to
  // be listed.
  execute(*w, "INSERT INTO organizations (name, cloud_client_id) VALUES ('apex', 'acct-3')");
  std::vector<std::string> names;
  for (const CloudOrganization& o : cloud_organizations_list(*w))
    names.push_back(o.name);
  EXPECT_EQ(names, (std::vector<std::string>{"apex", "Metro League"})); // Local Club is unlinked
}

// The organization is found by its cloud id, created if there is none and renamed if the name
// differs. A name that is blank after trimming is replaced with 'Cloud account'.
TEST_F(CloudTeams, EnsureOrganizationCreatesRenamesAndNeverStoresABlankName) {
  auto w = pool->writer();
  auto name_of = [&](std::int64_t id) {
    return query_scalar<std::string>(*w, "SELECT name FROM organizations WHERE id = ?1", {id});
  };
  auto updated_at = [&](std::int64_t id) {
    return query_scalar<std::string>(*w, "SELECT updated_at FROM organizations WHERE id = ?1",
                                     {id});
  };

  // Unicode white space (no-break space, ideographic space) is trimmed as well.
  std::int64_t id = cloud_organization_ensure(*w, "acct-2", "\xC2\xA0 Harbour FC\t\xE3\x80\x80");
  EXPECT_EQ(name_of(id), "Harbour FC");
  EXPECT_EQ(query_scalar<std::string>(*w, "SELECT org_type FROM organizations WHERE id = ?1", {id}),
            "cloud");

  // A date far in the past makes a write visible: the same name must leave it alone, while the
  // blank name below counts as a rename and moves it.
  execute(*w, "UPDATE organizations SET updated_at = '2020-01-01 00:00:00' WHERE id = ?1", {id});
  EXPECT_EQ(cloud_organization_ensure(*w, "acct-2", "Harbour FC"), id);
  EXPECT_EQ(updated_at(id), "2020-01-01 00:00:00");

  EXPECT_EQ(cloud_organization_ensure(*w, "acct-2", "   "), id);
  EXPECT_EQ(name_of(id), "Cloud account");
  EXPECT_NE(updated_at(id), "2020-01-01 00:00:00");

  // A second account with a blank name gets a row of its own although both names are now equal,
  // because the cloud id decides and not the name.
  std::int64_t blank = cloud_organization_ensure(*w, "acct-4", "");
  EXPECT_NE(blank, id);
  EXPECT_EQ(name_of(blank), "Cloud account");
  EXPECT_EQ(cloud_organization_ensure(*w, "acct-1", "Metro League"), 1);
}

// A missing time and a text that is not a time both give an empty result rather than an age of 0.
TEST_F(CloudTeams, SecondsSince) {
  auto w = pool->writer();
  EXPECT_FALSE(seconds_since(*w, std::nullopt));
  EXPECT_FALSE(seconds_since(*w, "not a time"));
  // The start time comes from the database's own clock. The range of 90 to 92 leaves room for the
  // moments that pass before the age is taken.
  std::string earlier = query_scalar<std::string>(*w, "SELECT datetime('now', '-90 seconds')");
  auto age = seconds_since(*w, earlier);
  ASSERT_TRUE(age);
  EXPECT_GE(*age, 90);
  EXPECT_LE(*age, 92);
}

// The cloud name wins if anything is left of it after trimming, then the display name, then the
// fixed word Team. A cloud name of two spaces therefore falls through to U12 Blue.
TEST(CloudTeamDisplayName, TrimmedCloudNameThenDisplayNameThenTeam) {
  auto ref = [](std::optional<std::string> name, std::optional<std::string> display) {
    return CloudTeamRef{.cloud_category_id = "c",
                        .cloud_category_name = std::nullopt,
                        .cloud_subcategory_id = "s",
                        .cloud_name = std::move(name),
                        .cloud_display_name = std::move(display)};
  };
  // The last case is wrapped in U+2003, an em space, which a trim of ASCII white space alone would
  // leave in place.
  const std::pair<CloudTeamRef, const char*> cases[] = {
      {ref(" Hawks ", "The Hawks"), "Hawks"},
      {ref("  ", "  U12 Blue \n"), "U12 Blue"},
      {ref(std::nullopt, "U12 Blue"), "U12 Blue"},
      {ref("", " "), "Team"},
      {ref(std::nullopt, std::nullopt), "Team"},
      {ref("\xE2\x80\x83"
           "Élan"
           "\xE2\x80\x83",
           std::nullopt),
       "Élan"},
  };
  for (const auto& [team, expected] : cases)
    EXPECT_EQ(cloud_team_display_name(team), expected);
}

// Reading is all or nothing: one value that is not text, such as the null beside a good entry,
// drops the good entry too. White space after the object is accepted, other text is not. Bad input
// gives an empty map and no error, so the result does not tell it from an empty object.
TEST(SkipMap, ReadsOnlyAnObjectOfTexts) {
  const std::pair<const char*, SkipMap> cases[] = {
      {"{}", {}},
      {R"({"p-1":"no face","p-2":"left"})", {{"p-1", "no face"}, {"p-2", "left"}}},
      {"{\"a\":\"b\"} \n\t", {{"a", "b"}}},
      {R"({"a":"b"} x)", {}},
      {R"({"a":"b"}{})", {}},
      {R"(["a","b"])", {}},
      {R"({"a":1})", {}},
      {R"({"a":"b","c":null})", {}},
      {R"("text")", {}},
      {"{\"a\":", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(skip_map_from_json(text), expected) << text;
}

// Quotes, line breaks and backslashes have to be escaped in keys and values, or the stored text
// could not be read back. The last check makes the full round trip.
TEST(SkipMap, WritesCompactEscapedJson) {
  EXPECT_EQ(skip_map_json({}), "{}");
  const SkipMap skip = {{"p-1", "no face"}, {"q\"x", "line\nbreak\\"}};
  EXPECT_EQ(skip_map_json(skip), R"({"p-1":"no face","q\"x":"line\nbreak\\"})");
  EXPECT_EQ(skip_map_from_json(skip_map_json(skip)), skip);
}

} // namespace
} // namespace lumora::db
