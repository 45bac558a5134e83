/*
 * Runs the category, team and people commands through the dispatcher and compares their JSON
 * answers, error texts and resulting rows. A test builds an organization, then its categories,
 * teams and people, because each of these needs the id of the row above it. The answers are
 * checked first; direct SQL then confirms what a delete left behind or what a column holds. The
 * exact totals rely on the database starting without such rows, so an extra row in a setup changes
 * the expected numbers. The last test needs no database and checks the trimming of white space by
 * itself.
 */
#include "fixture.hpp"

#include "core/text.hpp"

namespace lumora::people_test {
namespace {

using Categories = CommandTest;

// Ten people are spread so that the two kinds of count differ. Category c gets 3 + 4 + 2 = 9 of
// them, and the tenth has team A but no category. A category counts people by their category link,
// a team by their team link.
TEST_F(Categories, RecordsAndCounts) {
  std::int64_t o = org();
  json cat = ok("categories_create",
                {{"payload", {{"organization_id", o}, {"name", " Boys "}, {"description", "d"}}}});
  // The comparison covers the order of the keys as well as their names, so moving a field in the
  // answer fails here too.
  EXPECT_EQ(keys_of(cat), (std::vector<std::string>{"id", "organization_id", "name", "description",
                                                    "sort_order", "created_at", "updated_at"}));
  EXPECT_EQ(cat["name"], " Boys "); // stored as received
  std::int64_t c = cat["id"];
  json sub = ok("subcategories_create", {{"payload", {{"category_id", c}, {"name", "A"}}}});
  EXPECT_EQ(keys_of(sub), (std::vector<std::string>{"id", "category_id", "name", "display_name",
                                                    "description", "team_name", "reference_base",
                                                    "sort_order", "created_at", "updated_at"}));
  std::int64_t a = sub["id"];
  std::int64_t b = team(c, "B");
  for (int i = 0; i < 3; ++i)
    subject_id(o, "A" + std::to_string(i), "a", {{"category_id", c}, {"subcategory_id", a}});
  for (int i = 0; i < 4; ++i)
    subject_id(o, "B" + std::to_string(i), "b", {{"category_id", c}, {"subcategory_id", b}});
  for (int i = 0; i < 2; ++i)
    subject_id(o, "C" + std::to_string(i), "c", {{"category_id", c}});
  subject_id(o, "U1", "u", {{"subcategory_id", a}}); // a team but no category: uncategorized

  json cats = ok("categories_list", {{"organizationId", o}});
  ASSERT_EQ(cats.size(), 1u);
  // A list row is not the created record: the two timestamps are gone and subject_count is added.
  // The team list further down also leaves out the description.
  EXPECT_EQ(keys_of(cats[0]),
            (std::vector<std::string>{"id", "organization_id", "name", "description", "sort_order",
                                      "subject_count"}));
  EXPECT_EQ(cats[0]["subject_count"], 9);
  EXPECT_EQ(ok("subjects_list_by_category", {{"categoryId", c}}).size(), 9u);
  json teams = ok("subcategories_list", {{"categoryId", c}});
  ASSERT_EQ(teams.size(), 2u);
  EXPECT_EQ(keys_of(teams[0]),
            (std::vector<std::string>{"id", "category_id", "name", "display_name", "team_name",
                                      "reference_base", "sort_order", "subject_count"}));
  EXPECT_EQ(teams[0]["subject_count"], 4); // three in the category plus the uncategorized one
  // Team B holds its own four. The two team counts add up to 8, not 9, because the two C people
  // have no team while U1 is in a team but not in the category.
  EXPECT_EQ(teams[1]["subject_count"], 4);
  EXPECT_EQ(ok("subjects_list_uncategorized", {{"organizationId", o}}).size(), 1u);
  // The count comes back as a bare JSON number, so the raw answer text is compared and not a field
  // of an object.
  EXPECT_EQ(raw("subjects_count_uncategorized", {{"organizationId", o}}), "1");
}

// The names are chosen so that sorting by bytes would fail. By bytes the categories would run X,
// Y, x and put "x" at index 2; with letter case ignored "Y" comes last. The order between "x" and
// "X" is left open.
TEST_F(Categories, ListsOrderByNameAcrossCategories) {
  std::int64_t o = org();
  std::int64_t x = category(o, "x");
  std::int64_t y = category(o, "Y");
  category(o, "X"); // differs from "x" only in letter case: both may exist
  team(y, "b");
  team(x, "C");
  team(y, "a");
  json cats = ok("categories_list", {{"organizationId", o}});
  EXPECT_EQ(cats[2]["name"], "Y");
  // The teams of both categories form one list sorted by team name. Grouping by category name, or
  // sorting by bytes, would put "C" first.
  json teams = ok("subcategories_list_by_org", {{"organizationId", o}});
  ASSERT_EQ(teams.size(), 3u);
  EXPECT_EQ(teams[0]["name"], "a");
  EXPECT_EQ(teams[1]["name"], "b");
  EXPECT_EQ(teams[2]["name"], "C");
}

// An update writes the optional columns even when the payload leaves them out: a missing key means
// null, not "keep the old value". A caller that changes just the name must therefore send the
// other fields again.
TEST_F(Categories, UpdatesClearOptionalColumnsAndReportMissingIds) {
  std::int64_t o = org();
  std::int64_t c =
      ok("categories_create",
         {{"payload", {{"organization_id", o}, {"name", "A"}, {"description", "d"}}}})["id"];
  EXPECT_TRUE(
      ok("categories_update", {{"payload", {{"id", c}, {"name", "B"}}}})["description"].is_null());
  std::int64_t s = ok("subcategories_create", {{"payload",
                                                {{"category_id", c},
                                                 {"name", "T"},
                                                 {"display_name", "x"},
                                                 {"team_name", "y"},
                                                 {"reference_base", "z"}}}})["id"];
  json updated = ok("subcategories_update", {{"payload", {{"id", s}, {"name", "T2"}}}});
  EXPECT_TRUE(updated["display_name"].is_null());
  EXPECT_TRUE(updated["team_name"].is_null());
  EXPECT_TRUE(updated["reference_base"].is_null());
  EXPECT_EQ(err("categories_update", {{"payload", {{"id", 4040}, {"name", "B"}}}}),
            "category 4040 not found after update");
  EXPECT_EQ(err("subcategories_update", {{"payload", {{"id", 4041}, {"name", "B"}}}}),
            "subcategory 4041 not found after update");
  // The category made above was renamed to "B" by the first update, so a second "B" in the same
  // organization breaks the unique pair.
  EXPECT_EQ(err("categories_create", {{"payload", {{"organization_id", o}, {"name", "B"}}}}),
            "UNIQUE constraint failed: categories.organization_id, categories.name");
  // A parent that does not exist is reported by kind and id, here and for the team below, not as a
  // failed foreign key.
  EXPECT_EQ(err("categories_create", {{"payload", {{"organization_id", 999}, {"name", "B"}}}}),
            "Organization 999 not found");
  EXPECT_EQ(err("subcategories_create", {{"payload", {{"category_id", 999}, {"name", "T"}}}}),
            "Category 999 not found");
  // Unlike an update, deleting an id that is not there is no error and answers null, the same as a
  // delete that removed a row.
  EXPECT_EQ(raw("categories_delete", {{"id", 4040}}), "null");
}

// Deleting a category takes its teams and kit rows with it but keeps the people. Their two links
// become null, while team_or_group stays "U12" because it is text of the person's own and not a
// link.
TEST_F(Categories, DeleteUnlinksPeopleAndRemovesTeamsAndKit) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t t = team(c, "U12");
  std::int64_t kid = subject_id(
      o, "P1", "Kid", {{"category_id", c}, {"subcategory_id", t}, {"team_or_group", "U12"}});
  std::int64_t j = job(o, "J1");
  sql("INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (" + std::to_string(j) + ", " +
      std::to_string(c) + ", 16711680)");
  EXPECT_EQ(raw("categories_delete", {{"id", c}}), "null");
  json s = ok("subjects_get", {{"id", kid}});
  EXPECT_TRUE(s["category_id"].is_null());
  EXPECT_TRUE(s["subcategory_id"].is_null());
  EXPECT_EQ(s["team_or_group"], "U12");
  EXPECT_EQ(count("SELECT COUNT(*) FROM subcategories"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_team_kit"), 0);
}

// A Person ID may repeat as long as the category or the team differs. Deleting the category would
// move everyone into the bucket with neither, where P1 and P2 would each occur twice. The unique
// index refuses that, and the whole delete has to be undone.
TEST_F(Categories, DeleteWhoseUnlinkedPeopleWouldCollideDeletesNothing) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t t = team(c, "U12");
  subject_id(o, "P1", "Loose"); // no category, no team
  subject_id(o, "P1", "In team", {{"category_id", c}, {"subcategory_id", t}});
  subject_id(o, "P2", "In category", {{"category_id", c}});
  subject_id(o, "P2", "Other team", {{"category_id", c}, {"subcategory_id", team(c, "U14")}});
  EXPECT_EQ(err("categories_delete", {{"id", c}}),
            "UNIQUE constraint failed: index 'idx_subjects_unique_ext_id'");
  // All three counts are as before the call: one category, both teams, and three people still
  // linked. A delete that unlinked people before failing, without a rollback, would show up in the
  // last one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM categories"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subcategories"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE category_id IS NOT NULL"), 3);
  // A team whose unlinked person would collide with one of the category without a team.
  std::int64_t u14 = count("SELECT id FROM subcategories WHERE name = 'U14'");
  // Removing U14 would leave "Other team" in the category without a team, where "In category"
  // already holds P2.
  EXPECT_EQ(err("subcategories_delete", {{"id", u14}}),
            "UNIQUE constraint failed: index 'idx_subjects_unique_ext_id'");
  // U12 can go: its P1 moves to the category without a team, and the other P1 has no category, so
  // the two still sit in different buckets.
  EXPECT_EQ(raw("subcategories_delete", {{"id", t}}), "null");
  // Loose, In team and In category now have no team; Other team still has U14.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE subcategory_id IS NULL"), 3);
}

TEST_F(Categories, ApplyTeamChangesOnlyBlankOrOldNames) {
  std::int64_t o = org();
  std::int64_t c = category(o, "Boys");
  std::int64_t t = team(c, "U12");
  // The id doubles as external id and display name, so a lookup by id names the case. The list
  // covers the three blank forms (null, empty, spaces), the old name, the old name in another
  // case, the new name and an unrelated one.
  struct Person {
    const char* id;
    json team;
  } people[] = {{"null", nullptr},     {"empty", ""},     {"spaces", "   "}, {"old", "Hawks"},
                {"old-case", "hawks"}, {"new", "Eagles"}, {"other", "Owls"}};
  for (const Person& p : people)
    subject_id(o, p.id, p.id,
               {{"category_id", c}, {"subcategory_id", t}, {"team_or_group", p.team}});
  // The result is optional so that a NULL column can be told from an empty string. The writer
  // handle lives until the lambda returns, which frees it before the next command runs.
  auto team_of = [&](const std::string& id) {
    auto w = h.app.db->writer();
    return db::query_scalar<std::optional<std::string>>(
        w.conn(), "SELECT team_or_group FROM subjects WHERE external_id = ?1", {id});
  };
  // Surrounding white space of both names goes, U+3000 included.
  EXPECT_EQ(
      raw("subcategory_apply_team",
          {{"subcategoryId", t}, {"teamName", "\xE3\x80\x80 Eagles "}, {"oldTeamName", " Hawks"}}),
      "4");
  // The four changed people are null, empty, spaces and old. "Eagles" was already right and is not
  // counted, "hawks" differs from the old name in case, and "Owls" is neither blank nor the old
  // name.
  EXPECT_EQ(team_of("null"), "Eagles");
  EXPECT_EQ(team_of("spaces"), "Eagles");
  EXPECT_EQ(team_of("old"), "Eagles");
  EXPECT_EQ(team_of("old-case"), "hawks");
  EXPECT_EQ(team_of("other"), "Owls");
  // Without an old name just the blank people can change, and the call above has filled all of
  // them.
  EXPECT_EQ(raw("subcategory_apply_team", {{"subcategoryId", t}, {"teamName", "Eagles"}}), "0");
  // A blank name is written too; the person already empty is not counted.
  sql("UPDATE subjects SET team_or_group = '' WHERE external_id = 'empty'");
  sql("UPDATE subjects SET team_or_group = NULL WHERE external_id = 'null'");
  // The two spaces are trimmed to nothing. Two people are blank at this point, one with '' and one
  // with NULL, and one of them already has what is written, so the answer is 1 and not 2.
  EXPECT_EQ(raw("subcategory_apply_team", {{"subcategoryId", t}, {"teamName", "  "}}), "1");
}

// Matching ignores letter case, but the answer is sorted by bytes, which puts "haw0010" after both
// upper-case ids. HAW0003 belongs to another organization and must not appear.
TEST_F(Categories, PersonIdsByPrefix) {
  std::int64_t o = org();
  std::int64_t other = org("Other");
  for (const char* id : {"HAW0002", "haw0010", "HAWK", "HBW1", "XYZ1"})
    subject_id(o, id, id);
  subject_id(other, "HAW0003", "elsewhere");
  auto ids = [&](const std::string& prefix) {
    return ok("subjects_external_ids_with_prefix", {{"organizationId", o}, {"prefix", prefix}});
  };
  EXPECT_EQ(ids("haw"), json::parse(R"(["HAW0002","HAWK","haw0010"])"));
  // An underscore in the prefix matches any one character, so HBW1 joins the three HAW ids.
  EXPECT_EQ(ids("H_W"), json::parse(R"(["HAW0002","HAWK","HBW1","haw0010"])"));
  // An empty prefix matches all five people of this organization, but still not the one of the
  // other.
  EXPECT_EQ(ids("").size(), 5u);
}

TEST(UnicodeTrim, WhiteSpaceCharactersOnly) {
  // The escapes are UTF-8 bytes. A \x escape runs on as long as hex digits follow; the letter x
  // ends it, whereas a letter from a to f right after a byte would be read as part of it.
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \t\r\n x \v\f", "x"},
      {"\xC2\xA0x\xE2\x80\xAF", "x"},             // no-break spaces
      {"\xE3\x80\x80x\xE1\x9A\x80", "x"},         // ideographic and ogham spaces
      {"\xE2\x80\x8Ax\xC2\x85\xE2\x80\xA8", "x"}, // hair space, next line, line separator
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},         // U+FEFF stays
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},         // zero width space is not white space
      {"   ", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

} // namespace
} // namespace lumora::people_test
