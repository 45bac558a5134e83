/*
 * Drives the folder-to-roster binding commands through the dispatcher and checks both their JSON
 * answers and the rows behind them. Each test makes its rosters and versions first, because a
 * binding to an unknown roster is refused, then writes bindings with ensure or upsert and reads
 * them back with get, list or the effective lookup. Direct SQL on folder_roster_bindings supplies
 * pins, old timestamps and deletions. Ensure and get take camelCase arguments, while the upsert
 * input uses the column names.
 */
#include <string>
#include <vector>

#include "codes_fixture.hpp"

namespace lumora::roster_codes_test {
namespace {

using Bindings = RosterCodesTest;

TEST_F(Bindings, EnsureCreatesKeepsOrReplaces) {
  auto r1 = make_roster("One");
  auto r2 = make_roster("Two");
  auto v1 = make_version(r1);
  auto ensure = [&](std::int64_t roster, bool cascade) {
    return ok("roster_binding_ensure",
              {{"folderPath", "/S/G1"}, {"rosterId", roster}, {"cascade", cascade}});
  };
  EXPECT_EQ(ensure(r1, true), "created");
  json first = ok("roster_binding_get", {{"folderPath", "/S/G1"}});
  EXPECT_EQ(first["cascade"], true);
  EXPECT_TRUE(first["version_id"].is_null());

  // Pin, league, home team and template set by the dialog: the same roster keeps them all.
  sql("UPDATE folder_roster_bindings SET version_id = ?1, league = 'NCAAF', home_team = 'Hawks', "
      "template_id = 9",
      {v1});
  // The call passes cascade=false but the stored true survives: while the roster stays the same,
  // the argument is ignored as well.
  EXPECT_EQ(ensure(r1, false), "unchanged");
  json kept = ok("roster_binding_get", {{"folderPath", "/S/G1"}});
  EXPECT_EQ(kept["cascade"], true);
  EXPECT_EQ(kept["version_id"], v1);
  EXPECT_EQ(kept["league"], "NCAAF");

  // A different roster takes cascade from the call and drops the pin, since v1 is a version of r1
  // and not of r2.
  EXPECT_EQ(ensure(r2, false), "replaced");
  json replaced = ok("roster_binding_get", {{"folderPath", "/S/G1"}});
  EXPECT_EQ(replaced["roster_id"], r2);
  EXPECT_EQ(replaced["cascade"], false);
  for (const char* cleared : {"version_id", "league", "home_team", "template_id"})
    EXPECT_TRUE(replaced[cleared].is_null()) << cleared;
  EXPECT_EQ(replaced["created_at"], first["created_at"]);

  // An unknown roster is the store's refusal, and nothing is written.
  Answer unknown =
      h.call("roster_binding_ensure",
             json{{"folderPath", "/T"}, {"rosterId", r2 + 99}, {"cascade", true}}.dump());
  EXPECT_EQ(unknown.text, "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_roster_bindings"), 1);
}

TEST_F(Bindings, UpsertOverwritesEveryFieldAndKeepsCreatedAt) {
  auto r1 = make_roster("One");
  auto v1 = make_version(r1);
  ok("roster_binding_upsert", {{"input",
                                {{"folder_path", "/S"},
                                 {"roster_id", r1},
                                 {"cascade", false},
                                 {"version_id", v1},
                                 {"league", "MLB"},
                                 {"home_team", "Owls"},
                                 {"template_id", 4}}}});
  // Backdated so that a fresh updated_at is sure to differ, however quickly the second upsert
  // follows the first.
  sql("UPDATE folder_roster_bindings SET created_at = '2000-01-01 00:00:00', "
      "updated_at = '2000-01-01 00:00:00'");
  json full = ok("roster_binding_get", {{"folderPath", "/S"}});
  std::vector<std::string> keys;
  for (auto it = full.begin(); it != full.end(); ++it)
    keys.push_back(it.key());
  // Order counts here: the list is not alphabetical, so it also needs a json type that keeps keys
  // as inserted instead of sorting them.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"folder_path", "roster_id", "cascade", "version_id", "league",
                                      "home_team", "template_id", "created_at", "updated_at"}));
  // The array form, by position.
  ok("roster_binding_upsert",
     {{"input", json::array({"/S", r1, true, nullptr, nullptr, nullptr, nullptr})}});
  json bare = ok("roster_binding_get", {{"folderPath", "/S"}});
  EXPECT_EQ(bare["cascade"], true);
  for (const char* cleared : {"version_id", "league", "home_team", "template_id"})
    EXPECT_TRUE(bare[cleared].is_null()) << cleared;
  EXPECT_EQ(bare["created_at"], "2000-01-01 00:00:00");
  EXPECT_NE(bare["updated_at"], "2000-01-01 00:00:00");

  // cascade must be given, whereas optional fields may be left out, as the helper in the next test
  // does with home_team.
  Answer missing = h.call("roster_binding_upsert",
                          json{{"input", {{"folder_path", "/S"}, {"roster_id", r1}}}}.dump());
  EXPECT_EQ(missing.text,
            "invalid args `input` for command `roster_binding_upsert`: missing field `cascade`");
}

TEST_F(Bindings, EffectiveRosterWalksUpTheFolders) {
  auto r1 = make_roster("One");
  auto r2 = make_roster("Two");
  auto v7 = make_version(r1);
  auto upsert = [&](const std::string& folder, std::int64_t roster, bool cascade,
                    const json& version = nullptr) {
    ok("roster_binding_upsert", {{"input",
                                  {{"folder_path", folder},
                                   {"roster_id", roster},
                                   {"cascade", cascade},
                                   {"version_id", version},
                                   {"league", "L"}}}});
  };
  upsert("/S", r1, true, v7);
  upsert("/S/G1", r2, false);
  upsert("/", r2, true);
  // The expected values are json so that nullptr can stand for a null answer beside real ids.
  struct Case {
    std::string folder;
    json roster, version, from;
  } cases[] = {
      {"/S", r1, v7, nullptr},      // its own row, pin and all
      {"/S/G2", r1, nullptr, "/S"}, // inherited: the latest version
      {"/S/G2/raw", r1, nullptr, "/S"},
      {"/S/G1", r2, nullptr, nullptr},
      {"/S/G1/raw", nullptr, nullptr, "/S/G1"}, // the veto of a folder-local binding
      {"/S/G2/", r1, nullptr, "/S"},
      {"/x/y", r2, nullptr, "/"},
      {"relative", nullptr, nullptr, nullptr},
  };
  // /S/G2/raw and /S/G2 have no row, so the walk ends at /S, whose cascade is true: r1, but
  // without the pin v7. /S/G1/raw meets /S/G1 first; its cascade is false, which ends the walk
  // with no roster instead of going on to /S, though inherited_from still names the row that
  // decided. A path without a leading slash does not reach the binding on /.
  for (const Case& c : cases) {
    json e = ok("roster_effective_for_folder", {{"folderPath", c.folder}});
    EXPECT_EQ(e["roster_id"], c.roster) << c.folder;
    EXPECT_EQ(e["version_id"], c.version) << c.folder;
    EXPECT_EQ(e["inherited_from"], c.from) << c.folder;
  }
  // A trailing separator misses the folder's own row but finds its parent.
  json slash = ok("roster_effective_for_folder", {{"folderPath", "/S/G1/"}});
  // Unlike /S/G1/raw, this path is not stopped by the local binding of /S/G1.
  EXPECT_EQ(slash["roster_id"], r1);
  EXPECT_EQ(slash["inherited_from"], "/S");
}

TEST_F(Bindings, ListsInByteOrderAndFollowsDeletions) {
  auto r1 = make_roster("One");
  auto r2 = make_roster("Two");
  auto v = make_version(r1);
  for (const char* folder : {"/T", "/S/g1", "/S/G1"})
    ok("roster_binding_ensure", {{"folderPath", folder}, {"rosterId", r1}, {"cascade", true}});
  ok("roster_binding_ensure", {{"folderPath", "/U"}, {"rosterId", r2}, {"cascade", true}});
  sql("UPDATE folder_roster_bindings SET version_id = ?1 WHERE folder_path = '/T'", {v});
  std::vector<std::string> folders;
  for (const json& b : ok("roster_binding_list"))
    folders.push_back(b["folder_path"]);
  // G (0x47) sorts before g (0x67), so folders that differ in case alone are separate rows with a
  // fixed order, whatever the order of insertion.
  EXPECT_EQ(folders, (std::vector<std::string>{"/S/G1", "/S/g1", "/T", "/U"}));

  // Deleting the pinned version unpins; deleting the roster removes its bindings.
  sql("DELETE FROM roster_versions WHERE id = ?1", {v});
  EXPECT_TRUE(ok("roster_binding_get", {{"folderPath", "/T"}})["version_id"].is_null());
  sql("DELETE FROM rosters WHERE id = ?1", {r1});
  // r1 held /T, /S/g1 and /S/G1, so /U, bound to r2, is what remains.
  EXPECT_EQ(ok("roster_binding_list").size(), 1u);
  EXPECT_TRUE(ok("roster_binding_delete", {{"folderPath", "/U"}}).is_null());
  EXPECT_TRUE(ok("roster_binding_delete", {{"folderPath", "/nowhere"}}).is_null());
  EXPECT_TRUE(ok("roster_binding_get", {{"folderPath", "/U"}}).is_null());
}

} // namespace
} // namespace lumora::roster_codes_test
