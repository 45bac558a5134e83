/*
 * Checks the queries for organizations, categories, teams and subjects: which rows come back, in
 * which order, with what subject counts, and how they look as JSON. The organization test starts
 * from the plain database fixture, while the others use a derived fixture with two organizations
 * whose rows cover the special cases, such as staff, subjects without a category and empty
 * thumbnail paths. Expected id lists and counts are worked out from that seed, so changing a
 * seeded row can affect several tests at once.
 */
#include "db/people.hpp"

#include <gmock/gmock.h>

#include "db_fixture.hpp"

namespace lumora::db::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Needs only a name member, so it serves organization, category and team rows alike, and it keeps
// their order.
template <class T> std::vector<std::string> names(const std::vector<T> &rows) {
  std::vector<std::string> out;
  for (const T &r : rows)
    out.push_back(r.name);
  return out;
}

TEST_F(DbTest, OrganizationsByNameWithAsciiCaseFolding) {
  sql(R"(
    INSERT INTO organizations (name) VALUES ('beta'), ('Alpha'), ('alpha2'), ('Émile'), ('zed'),
                                            ('élan');
  )");
  // Folding covers ASCII letters only. "Alpha" precedes "alpha2" as its prefix, but the accented
  // names follow "zed" because their first UTF-8 byte, 0xC3, is above any ASCII letter. Among
  // themselves they stay in byte order, with É (C3 89) before é (C3 A9).
  EXPECT_THAT(names(read([](Connection &c) { return load_organizations(c); })),
              ElementsAre("Alpha", "alpha2", "beta", "zed", "Émile", "élan"));
  EXPECT_EQ(read([](Connection &c) { return organization_by_id(c, 404); }), std::nullopt);
}

// Organization 1 holds the interesting rows. Organization 2 has one category, one team and one
// subject, which show up wherever a query fails to limit itself to the organization asked for.
class PeopleTest : public DbTest {
protected:
  void SetUp() override {
    DbTest::SetUp();
    // Subject 3 is staff, subject 2 has a category but no team, and subjects 5 and 6 have neither.
    // A missing thumbnail appears both as an empty string (2) and as NULL (3 and 7), because the
    // two must be treated alike.
    sql(R"(
      INSERT INTO organizations (id, name) VALUES (1, 'Org'), (2, 'Other');
      INSERT INTO categories (id, organization_id, name, sort_order) VALUES
        (1, 1, 'Junior', 1), (2, 1, 'Varsity', 0), (3, 1, 'alumni', 1), (4, 1, 'Empty', 2),
        (5, 2, 'Elsewhere', 0);
      INSERT INTO subcategories (id, category_id, name, sort_order) VALUES
        (1, 1, 'b-team', 0), (2, 2, 'A-team', 0), (3, 2, 'c-team', 1), (4, 1, 'Z', 1),
        (5, 5, 'Far', 0);
      INSERT INTO subjects (id, external_id, display_name, organization_id, is_staff,
                            category_id, subcategory_id, thumbnail_path) VALUES
        (1, 'P1', 'bo', 1, 0, 2, 2, '/thumbs/1.jpg'),
        (2, 'P2', 'Ann', 1, 0, 2, NULL, ''),
        (3, 'P3', 'coach', 1, 1, 2, 2, NULL),
        (4, 'P4', 'Cy', 1, 0, 1, 1, '/thumbs/4.jpg'),
        (5, 'P5', 'Dee', 1, 0, NULL, NULL, '/thumbs/5.jpg'),
        (6, 'P6', 'al', 1, 0, NULL, NULL, '/thumbs/6.jpg'),
        (7, 'P7', 'Far away', 2, 0, 5, 5, NULL);
    )");
  }
  template <class T> static std::vector<std::int64_t> ids(const std::vector<T> &rows) {
    std::vector<std::int64_t> out;
    for (const T &r : rows)
      out.push_back(r.id);
    return out;
  }
};

TEST_F(PeopleTest, CategoriesBySortOrderThenNameWithCounts) {
  auto rows = read([](Connection &c) { return category_rows_collect(c, 1); });
  // Sort order decides first: Varsity has 0 and Empty has 2. Alumni and Junior tie at 1, and the
  // case-folded name puts alumni first, where byte order would put Junior first.
  EXPECT_THAT(names(rows), ElementsAre("Varsity", "alumni", "Junior", "Empty"));
  std::vector<std::int64_t> counts;
  for (const auto &r : rows)
    counts.push_back(r.subject_count);
  // Varsity has subjects 1, 2 and 3, and Junior has subject 4. Categories without subjects stay in
  // the list with a count of 0.
  EXPECT_THAT(counts, ElementsAre(3, 0, 1, 0)); // staff count too

  sql("DELETE FROM subjects WHERE id = 2");
  // The count follows the deletion at once, from 3 to 2 for Varsity, which is still the first row.
  EXPECT_EQ(read([](Connection &c) { return category_rows_collect(c, 1); })[0].subject_count, 2);
  EXPECT_THAT(read([](Connection &c) { return category_rows_collect(c, 404); }), IsEmpty());
}

TEST_F(PeopleTest, TeamsOfAnOrganizationInterleaveCategories) {
  read([](Connection &c) {
    auto by_org = subcategory_rows_collect(c, SubcategoryScope::Organization, 1);
    // A-team and c-team belong to Varsity, b-team and Z to Junior, so the rows are not grouped by
    // category. The team of organization 2 is left out.
    EXPECT_THAT(names(by_org), ElementsAre("A-team", "b-team", "c-team", "Z"));
    std::vector<std::int64_t> counts;
    for (const auto &r : by_org)
      counts.push_back(r.subject_count);
    // A-team counts subjects 1 and 3, the second being staff; b-team counts subject 4. Subject 2
    // is in Varsity but in no team, so it adds to none of these.
    EXPECT_THAT(counts, ElementsAre(2, 1, 0, 0));
    EXPECT_THAT(names(subcategory_rows_collect(c, SubcategoryScope::Category, 1)),
                ElementsAre("b-team", "Z"));
    // Category 4 exists but has no teams, which gives an empty list and not an error.
    EXPECT_THAT(subcategory_rows_collect(c, SubcategoryScope::Category, 4), IsEmpty());
  });
}

TEST_F(PeopleTest, SubjectListsByScope) {
  struct Case {
    const char *name;
    // The list queries share this signature, so a plain function pointer lets one loop run them
    // all. What the id refers to depends on the query: an organization, a category or a
    // subcategory.
    std::vector<Subject> (*query)(Connection &, std::int64_t);
    std::int64_t id;
    std::vector<std::int64_t> expected;
  };
  // All lists sort by display name without regard to case. Organization 1 reads al, Ann, bo,
  // coach, Cy, Dee, hence 6, 2, 1, 3, 4, 5, with staff sorted among the rest. The uncategorized
  // query takes an organization id and finds al and Dee.
  const Case cases[] = {
      {"organization", subjects_by_organization, 1, {6, 2, 1, 3, 4, 5}},
      {"category", subjects_by_category, 2, {2, 1, 3}},
      {"category without subjects", subjects_by_category, 4, {}},
      {"subcategory", subjects_by_subcategory, 2, {1, 3}},
      {"uncategorized", subjects_uncategorized, 1, {6, 5}},
      {"other organization", subjects_by_organization, 2, {7}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ids(read([&](Connection &conn) { return c.query(conn, c.id); })), c.expected)
        << c.name;
  }
  EXPECT_EQ(read([](Connection &c) { return subject_by_id(c, 404); }), std::nullopt);
}

TEST_F(PeopleTest, CategoriesOfSubjectIds) {
  read([](Connection &c) {
    // A repeated id gives one entry, and the unknown 99 is simply absent.
    EXPECT_EQ(subject_categories_for_ids(c, {4, 4, 99}),
              (std::map<std::int64_t, std::int64_t>{{4, 1}}));
    // Subject 5 has no category and is left out instead of being mapped to 0, so callers must
    // expect fewer entries than ids. Organizations are not a limit here, as subject 7 belongs to
    // the other one.
    EXPECT_EQ(subject_categories_for_ids(c, {1, 5, 7}),
              (std::map<std::int64_t, std::int64_t>{{1, 2}, {7, 5}}));
    // An empty id list is valid input and gives an empty map.
    EXPECT_THAT(subject_categories_for_ids(c, {}), IsEmpty());
  });
}

TEST_F(PeopleTest, SubjectsMissingAThumbnailWithTheirNewestSource) {
  // Subject 2 has two embeddings, and the later created_at decides which source is reported.
  // Subject 3 has an embedding without a source, and subject 4 has a source but already owns a
  // thumbnail, so it must not appear.
  sql(R"(
    INSERT INTO face_embeddings (subject_id, embedding, source_image_path, created_at) VALUES
      (2, x'00', '/old.jpg', '2024-01-01 00:00:00'),
      (2, x'00', 'alternate:detection_id=5', '2024-02-01 00:00:00'),
      (3, x'00', NULL, '2024-01-01 00:00:00'),
      (4, x'00', '/cy.jpg', '2024-01-01 00:00:00');
  )");
  using Pair = std::pair<std::int64_t, std::optional<std::string>>;
  EXPECT_THAT(read([](Connection &c) { return subjects_missing_thumbnail_collect(c); }),
              UnorderedElementsAre(Pair{2, "alternate:detection_id=5"}, Pair{3, std::nullopt},
                                   Pair{7, std::nullopt}));
}

TEST_F(PeopleTest, JsonForms) {
  // Id 9 is free in all four tables of the seed. The subject's aws_external_id is filled in on
  // purpose: it does not occur in the expected JSON below.
  sql(R"(
    INSERT INTO organizations (id, name, org_type, notes, stamp_templates, created_at, updated_at,
                               cloud_client_id)
      VALUES (9, 'Lakeside FC', 'club', NULL, NULL, '2024-01-01 00:00:00',
              '2024-01-02 00:00:00', 'cl-1');
    INSERT INTO categories (id, organization_id, name, description, sort_order, created_at,
                            updated_at)
      VALUES (9, 9, 'U12', 'Under twelve', 3, '2024-01-01 00:00:00', '2024-01-02 00:00:00');
    INSERT INTO subcategories (id, category_id, name, display_name, description, team_name,
                               reference_base, sort_order, created_at, updated_at)
      VALUES (9, 9, 'blue', 'Blue', NULL, 'Lakeside Blue', 'LB', 1, '2024-01-01 00:00:00',
              '2024-01-02 00:00:00');
    INSERT INTO subjects (id, external_id, display_name, organization_id, grade_or_year,
                          team_or_group, is_staff, notes, category_id, subcategory_id,
                          thumbnail_path, jersey_number, position, reference, created_at,
                          updated_at, aws_external_id)
      VALUES (9, 'LB0001', 'Ann Lee', 9, '6', 'Lakeside Blue', 0, NULL, 9, 9, NULL, '07', 'GK',
              NULL, '2024-01-01 00:00:00', '2024-01-02 00:00:00', 'old-uuid');
  )");
  read([](Connection &c) {
    struct Case {
      json got;
      const char *expected;
    };
    // Categories and teams appear in two forms. The single row has timestamps, while the list row
    // has subject_count instead, and the team list also drops the description. The jersey number
    // is text, so "07" keeps its zero. Using at(0) makes an empty list throw rather than read past
    // its end.
    const Case cases[] = {
        {to_json(*organization_by_id(c, 9)),
         R"({"id":9,"name":"Lakeside FC","org_type":"club","notes":null,"stamp_templates":null,)"
         R"("created_at":"2024-01-01 00:00:00","updated_at":"2024-01-02 00:00:00",)"
         R"("cloud_client_id":"cl-1"})"},
        {to_json(*category_by_id(c, 9)),
         R"({"id":9,"organization_id":9,"name":"U12","description":"Under twelve",)"
         R"("sort_order":3,"created_at":"2024-01-01 00:00:00","updated_at":"2024-01-02 00:00:00"})"},
        {to_json(category_rows_collect(c, 9).at(0)),
         R"({"id":9,"organization_id":9,"name":"U12","description":"Under twelve",)"
         R"("sort_order":3,"subject_count":1})"},
        {to_json(*subcategory_by_id(c, 9)),
         R"({"id":9,"category_id":9,"name":"blue","display_name":"Blue","description":null,)"
         R"("team_name":"Lakeside Blue","reference_base":"LB","sort_order":1,)"
         R"("created_at":"2024-01-01 00:00:00","updated_at":"2024-01-02 00:00:00"})"},
        {to_json(subcategory_rows_collect(c, SubcategoryScope::Category, 9).at(0)),
         R"({"id":9,"category_id":9,"name":"blue","display_name":"Blue",)"
         R"("team_name":"Lakeside Blue","reference_base":"LB","sort_order":1,"subject_count":1})"},
        {to_json(*subject_by_id(c, 9)),
         R"({"id":9,"external_id":"LB0001","display_name":"Ann Lee","organization_id":9,)"
         R"("grade_or_year":"6","team_or_group":"Lakeside Blue","is_staff":false,"notes":null,)"
         R"("category_id":9,"subcategory_id":9,"thumbnail_path":null,"jersey_number":"07",)"
         R"("position":"GK","reference":null,"created_at":"2024-01-01 00:00:00",)"
         R"("updated_at":"2024-01-02 00:00:00"})"},
    };
    for (const Case &cs : cases)
      EXPECT_EQ(cs.got.dump(), cs.expected);
  });
}

} // namespace
} // namespace lumora::db::test
