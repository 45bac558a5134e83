/*
 * Checks that a folder finds its roster through its own binding or the nearest bound folder above
 * it, and that the plain lookups and lists return exact stored rows. The fixture seeds three
 * bindings and two template defaults before each of its tests, and the tests then query through
 * the pool. The parent function is tested alone first, because the upward walk depends on the
 * paths it gives. Results are mostly compared as JSON text, so key order and nulls are pinned
 * along with the values.
 */
#include "db/folder_bindings.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace lumora::db {
namespace {

using testing::MigratedDb;

// /x cascades and pins version 11; /x/y does not cascade and pins version 12;
// /p cascades and pins version 11 with nothing bound below it.
constexpr const char* kFolderBindingsSeed = R"(
INSERT INTO rosters (id, name) VALUES (1, 'One'), (2, 'Two'), (3, 'Three');
INSERT INTO roster_versions (id, roster_id, origin) VALUES (11, 1, 'feed'), (12, 2, 'edit');
INSERT INTO roster_templates (id, name) VALUES (5, 'T');
INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade, version_id, league,
  home_team, template_id, created_at, updated_at) VALUES
  ('/x', 1, 1, 11, 'nfl', 'Hawks', 5, '2024-06-01 12:00:00', '2024-06-02 13:00:00'),
  ('/x/y', 2, 0, 12, NULL, 'Owls', NULL, '2024-06-01 12:00:00', '2024-06-01 12:00:00'),
  ('/p', 3, 1, 11, 'mlb', NULL, 77, '2024-06-01 12:00:00', '2024-06-01 12:00:00');
INSERT INTO folder_template_defaults (folder_path, template_id, created_at, updated_at) VALUES
  ('/x', 5, '2024-06-03 08:00:00', '2024-06-04 09:00:00'),
  ('/B', 5, '2024-06-03 08:00:00', '2024-06-03 08:00:00');
)";

// GoogleTest builds a new fixture object for each test, so a row added by one test, such as the
// binding on "/", is not there in the next.
class FolderBindings : public MigratedDb {
protected:
  void SetUp() override { seed(kFolderBindingsSeed); }
};

// The parent is worked out from the text alone. A trailing separator or "." is dropped before the
// last component is cut, so "/a/b/." gives "/a", while ".." counts as an ordinary name and "/a/.."
// gives "/a". Doubled separators further up are left in place, as "/a//b/c" shows.
TEST(FolderPathParent, CutsTheLastComponentAndTrailingSeparators) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a"},     {"/a/./b", "/a"},   {"/a//b/c", "/a//b"},
      {"/a", "/"},    {"/", std::nullopt}, {"", std::nullopt}, {"a", ""},
      {"a/b", "a"},   {"/a/b/.", "/a"},    {"/a/..", "/a"},    {"./a", "."},
      {".", ""},      {"//a", "/"},        {"/a/b//", "/a"},   {"/a/./", "/"},
  };
  for (const auto& [path, expected] : cases) {
    auto parent = folder_path_parent(path);
    // Having no parent and having an empty parent are different results: "/" gives nullopt, which
    // ends a walk, while "a" gives "". Both sides are made optional strings so that the comparison
    // keeps them apart.
    EXPECT_EQ(parent ? std::optional<std::string>(*parent) : std::nullopt, expected) << path;
  }
}

// The walk tries the folder's own text first and then one parent after another until it meets a
// bound folder. For "/p/q/r" that means "/p/q", then "/p", whose cascading row gives roster 3 but
// not its pinned version 11. On a veto inherited_from still names the folder that stopped the
// walk, so a set inherited_from does not mean that a roster was found.
TEST_F(FolderBindings, EffectiveRosterWalk) {
  struct Case {
    const char* folder;
    const char* expected;
  };
  const Case cases[] = {
      // own binding, cascade plays no part and the pinned version stays
      {"/x/y", R"({"roster_id":2,"version_id":12,"inherited_from":null,"league":null,)"
               R"("home_team":"Owls","template_id":null})"},
      {"/x", R"({"roster_id":1,"version_id":11,"inherited_from":null,"league":"nfl",)"
             R"("home_team":"Hawks","template_id":5})"},
      // a parent that does not cascade vetoes: /x is never reached
      {"/x/y/z", R"({"roster_id":null,"version_id":null,"inherited_from":"/x/y",)"
                 R"("league":null,"home_team":null,"template_id":null})"},
      {"/x/y/z/deeper/still", R"({"roster_id":null,"version_id":null,"inherited_from":"/x/y",)"
                              R"("league":null,"home_team":null,"template_id":null})"},
      // inherited through unbound folders, without the pinned version
      {"/p/q/r", R"({"roster_id":3,"version_id":null,"inherited_from":"/p","league":"mlb",)"
                 R"("home_team":null,"template_id":77})"},
      {"/x/other", R"({"roster_id":1,"version_id":null,"inherited_from":"/x","league":"nfl",)"
                   R"("home_team":"Hawks","template_id":5})"},
      // "/x/y/" is not its own lookup's text; its first parent is /x
      {"/x/y/", R"({"roster_id":1,"version_id":null,"inherited_from":"/x","league":"nfl",)"
                R"("home_team":"Hawks","template_id":5})"},
      // exact text: no case folding
      {"/X/y/z", R"({"roster_id":null,"version_id":null,"inherited_from":null,"league":null,)"
                 R"("home_team":null,"template_id":null})"},
      {"/elsewhere", R"({"roster_id":null,"version_id":null,"inherited_from":null,)"
                     R"("league":null,"home_team":null,"template_id":null})"},
      // a relative single component has an empty parent
      {"x", R"({"roster_id":null,"version_id":null,"inherited_from":null,"league":null,)"
            R"("home_team":null,"template_id":null})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_json(folder_roster_binding_effective(*pool, c.folder)).dump(), c.expected)
        << c.folder;
}

// A cascading binding on "/" is the last resort for absolute paths. "/p/q" stops earlier at "/p",
// and "/x/y/z" stops at "/x/y", whose veto ends the walk even though both "/x" and "/" above it
// cascade.
TEST_F(FolderBindings, BindingOnRootAppliesBelowUnlessNearerOrVetoed) {
  seed("INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade, version_id) "
       "VALUES ('/', 2, 1, 12);");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/elsewhere/deep", "/"}, {"/elsewhere", "/"}, {"/p/q", "/p"}, {"/x/y/z", "/x/y"}};
  for (const auto& [folder, from] : cases) {
    EffectiveRoster e = folder_roster_binding_effective(*pool, folder);
    EXPECT_EQ(e.inherited_from, from) << folder;
    // The pinned version belongs to the bound folder alone, so version 12 must not show up in
    // folders below the root.
    EXPECT_FALSE(e.version_id) << folder;
  }
  EffectiveRoster below_root = folder_roster_binding_effective(*pool, "/elsewhere");
  EXPECT_EQ(below_root.roster_id, 2);
  // Asked for directly, "/" answers with its own row, which keeps version 12 and has no
  // inherited_from.
  EffectiveRoster root = folder_roster_binding_effective(*pool, "/");
  EXPECT_EQ(root.version_id, 12);
  EXPECT_FALSE(root.inherited_from);
}

TEST_F(FolderBindings, LookupsAndLists) {
  auto own = folder_roster_binding_get(*pool, "/x");
  ASSERT_TRUE(own);
  // The two timestamps of this row differ, so swapped columns would show here.
  EXPECT_EQ(to_json(*own).dump(),
            R"({"folder_path":"/x","roster_id":1,"cascade":true,"version_id":11,)"
            R"("league":"nfl","home_team":"Hawks","template_id":5,)"
            R"("created_at":"2024-06-01 12:00:00","updated_at":"2024-06-02 13:00:00"})");
  EXPECT_FALSE(folder_roster_binding_get(*pool, "/x/"));

  // Only the path and the roster are given, so these rows also show that a binding can be read
  // when its other columns were never set.
  seed(R"(INSERT INTO folder_roster_bindings (folder_path, roster_id) VALUES
            ('/B', 1), ('/x y', 1), ('/é', 1);)");
  std::vector<std::string> paths;
  for (const FolderRosterBinding& b : folder_roster_bindings_list(*pool))
    paths.push_back(b.folder_path);
  // byte order: 'B' < 'p' < 'x', "/x" < "/x y" < "/x/y" (space before '/'), é last
  EXPECT_EQ(paths, (std::vector<std::string>{"/B", "/p", "/x", "/x y", "/x/y", "/é"}));

  auto tmpl = load_folder_template_default(*pool, "/x");
  ASSERT_TRUE(tmpl);
  EXPECT_EQ(to_json(*tmpl).dump(),
            R"({"folder_path":"/x","template_id":5,"created_at":"2024-06-03 08:00:00",)"
            R"("updated_at":"2024-06-04 09:00:00"})");
  // "/x" has a default and "/x/y" does not. The empty result shows that this lookup does not climb
  // to the parent.
  EXPECT_FALSE(load_folder_template_default(*pool, "/x/y"));

  std::vector<std::string> defaults;
  {
    // The block ends the statement first and then the writer handle, in reverse order of
    // declaration, before the result is checked.
    auto w = pool->writer();
    Statement stmt = w->prepare(folder_template_defaults_list_sql());
    stmt.bind({});
    for (const FolderTemplateDefault& d : folder_template_default_rows_collect(stmt))
      defaults.push_back(d.folder_path);
  }
  // "/x" was inserted before "/B", so this order has to come from the sort in the SQL.
  EXPECT_EQ(defaults, (std::vector<std::string>{"/B", "/x"}));
}

} // namespace
} // namespace lumora::db
