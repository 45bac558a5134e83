/*
 * Drives the folder_template_default commands against the fixture's database and checks which
 * template a folder ends up with. Upsert, get and delete work on one row under the exact path text
 * and list returns the stored rows, while effective climbs from the folder through its parents
 * until it meets a row. The fixture's helpers give the views of an answer: ok the parsed JSON, raw
 * its text, err the message of a refusal; sql and count go straight to the table. The counts hold
 * only if a test starts with an empty table.
 */
#include "templates_fixture.hpp"

namespace lumora::roster_templates_test {
namespace {

using FolderDefaults = TemplateCommandTest;

// The same cases run before and after "/" gets a default, which separates the walks that reach the
// root from those that do not. "/Photos/2024/Cup/Day1/Half2/" climbs to Cup and gives t2 both
// times. "/photos/2024" finds no row on its way because case counts, so it changes from null to
// t3.
TEST_F(FolderDefaults, NearestFolderOnTheChainDecides) {
  std::int64_t t1 = make_template("One");
  std::int64_t t2 = make_template("Two");
  std::int64_t t3 = make_template("Root");
  ok("folder_template_default_upsert", {{"folderPath", "/Photos"}, {"templateId", t1}});
  ok("folder_template_default_upsert", {{"folderPath", "/Photos/2024/Cup"}, {"templateId", t2}});
  struct Case {
    const char* path;
    // Held as json so that nullptr can say "no default on the chain" beside the integer ids.
    json without_root; // before "/" has a default
    json with_root;
  } cases[] = {
      {"/Photos/2024/Cup/Day1", t2, t2},
      {"/Photos/2024/Cup/Day1/Half2/", t2, t2},
      {"/Photos/2024/Cup", t2, t2},
      {"/Photos/2024", t1, t1},
      {"/Photos/2024/", t1, t1}, // its parent is /Photos
      {"/Photos", t1, t1},
      {"/Photos/", nullptr, t3}, // its own text misses; its parent is /
      {"/photos/2024", nullptr, t3},
      {"/Other", nullptr, t3},
      {"/", nullptr, t3},
      {"Photos/2024", nullptr, nullptr}, // relative: never reaches /
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ok("folder_template_default_effective", {{"folderPath", c.path}}), c.without_root)
        << c.path;
  // The root row must go in between the two passes: "/Other" turns from null to t3, while "" stays
  // null.
  ok("folder_template_default_upsert", {{"folderPath", "/"}, {"templateId", t3}});
  for (const Case& c : cases)
    EXPECT_EQ(ok("folder_template_default_effective", {{"folderPath", c.path}}), c.with_root)
        << c.path;

  // Only the folder's own default is got; the walk is effective's alone.
  EXPECT_EQ(raw("folder_template_default_get", {{"folderPath", "/Photos/2024"}}), "null");
  // The row is stored as "/Photos", and get does not drop the trailing slash to find it.
  EXPECT_EQ(raw("folder_template_default_get", {{"folderPath", "/Photos/"}}), "null");

  // A deleted template takes its defaults along: the next one up decides.
  ok("roster_templates_delete", {{"id", t2}});
  EXPECT_EQ(ok("folder_template_default_effective", {{"folderPath", "/Photos/2024/Cup/Day1"}}), t1);
  ok("folder_template_default_delete", {{"folderPath", "/Photos"}});
  // With the rows of Cup and /Photos both gone, the walk from Day1 goes up four levels and ends at
  // "/".
  EXPECT_EQ(ok("folder_template_default_effective", {{"folderPath", "/Photos/2024/Cup/Day1"}}), t3);
}

TEST_F(FolderDefaults, UpsertKeepsOneRowPerExactPath) {
  std::int64_t t1 = make_template("One");
  std::int64_t t2 = make_template("Two");
  EXPECT_EQ(raw("folder_template_default_upsert", {{"folderPath", "/Photos"}, {"templateId", t1}}),
            "null");
  // Both times are set back to a known old value. Two upserts within one second could otherwise
  // carry equal stamps, and the check that only updated_at moves would prove nothing.
  sql("UPDATE folder_template_defaults SET created_at = '2001-01-01 00:00:00', "
      "updated_at = '2001-01-01 00:00:00'");
  ok("folder_template_default_upsert", {{"folderPath", "/Photos"}, {"templateId", t2}});
  json got = ok("folder_template_default_get", {{"folderPath", "/Photos"}});
  EXPECT_EQ(keys_of(got),
            (std::vector<std::string>{"folder_path", "template_id", "created_at", "updated_at"}));
  EXPECT_EQ(got["folder_path"], "/Photos");
  EXPECT_EQ(got["template_id"], t2);
  EXPECT_EQ(got["created_at"], "2001-01-01 00:00:00");
  EXPECT_NE(got["updated_at"], "2001-01-01 00:00:00");

  // No template has the id 4040. It is tried on a path with a row and on one without, so neither
  // replacing nor inserting gets past the foreign key; the reads below show t2 and the single row
  // intact.
  EXPECT_EQ(
      err("folder_template_default_upsert", {{"folderPath", "/Photos"}, {"templateId", 4040}}),
      "FOREIGN KEY constraint failed");
  EXPECT_EQ(err("folder_template_default_upsert", {{"folderPath", "/New"}, {"templateId", 4040}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(ok("folder_template_default_get", {{"folderPath", "/Photos"}})["template_id"], t2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_template_defaults"), 1);

  // Deleting a path that has no row is no error: "/Photos/" answers null just as a hit does, and
  // the count shows that "/Photos" stayed.
  EXPECT_EQ(raw("folder_template_default_delete", {{"folderPath", "/Photos/"}}), "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_template_defaults"), 1);
  EXPECT_EQ(raw("folder_template_default_delete", {{"folderPath", "/Photos"}}), "null");
  EXPECT_EQ(raw("folder_template_default_get", {{"folderPath", "/Photos"}}), "null");
}

TEST_F(FolderDefaults, ListInByteOrderOfThePaths) {
  EXPECT_EQ(ok("folder_template_default_list"), json::array());
  std::int64_t t = make_template();
  // The paths go in unsorted, so the expected order cannot come from insertion. By bytes B (0x42)
  // precedes a (0x61), and é, which starts with 0xC3, follows both; an order that ignores case
  // would put a first.
  for (const char* path : {"/Photos/a", "/Photos/B", "/", "/Photos/\xC3\xA9t\xC3\xA9", "/Photos"})
    ok("folder_template_default_upsert", {{"folderPath", path}, {"templateId", t}});
  json list = ok("folder_template_default_list");
  std::vector<std::string> paths;
  for (const json& d : list)
    paths.push_back(d["folder_path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/Photos", "/Photos/B", "/Photos/a",
                                             "/Photos/\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(list[1], ok("folder_template_default_get", {{"folderPath", "/Photos"}}));
}

// The arguments are raw JSON text, so wrong types and a missing key reach the decoder as written.
// The string "1" is refused for templateId and not converted to a number.
TEST_F(FolderDefaults, MistypedArgumentsAreRefused) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"folder_template_default_effective", R"({"folderPath":5})",
       "invalid args `folderPath` for command `folder_template_default_effective`: invalid "
       "type: integer `5`, expected a string"},
      {"folder_template_default_upsert", R"({"folderPath":"/a","templateId":"1"})",
       "invalid args `templateId` for command `folder_template_default_upsert`: invalid type: "
       "string \"1\", expected i64"},
      {"folder_template_default_upsert", R"({"templateId":1})",
       "invalid args `folderPath` for command `folder_template_default_upsert`: command "
       "folder_template_default_upsert missing required key folderPath"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err_text(c.command, c.args), c.text) << c.args;
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder_template_defaults"), 0);
}

} // namespace
} // namespace lumora::roster_templates_test
