/*
 * Checks the commands that add, reject, order and purge the tags of a photo, using rows seeded in
 * a real database. Adding the same thing to a file twice gives back the existing tag, with just
 * some of its fields open to change. Rejecting a subject replaces its tag with a tombstone row,
 * which takes a place in the file's order like any other tag. Results are mostly read back through
 * the list command, so position in the list and sort_order are checked together.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/metadata/metadata.hpp"

namespace lumora {
namespace {

class Tags : public testing::CommandDbTest {
protected:
  // Parents go in before children (organization before subjects, roster before versions) because
  // foreign keys are enforced. Two versions of one roster exist so that a later add can offer a
  // different one.
  Tags() : CommandDbTest([](CommandTable& t) { register_metadata_tags(t); }) {
    auto w = h.app.db->writer();
    db::execute(w.conn(), "INSERT INTO organizations (id, name) VALUES (1, 'Club')");
    for (int s : {5, 6})
      db::execute(w.conn(),
                  "INSERT INTO subjects (id, external_id, display_name, organization_id) "
                  "VALUES (?1, ?2, 'Player', 1)",
                  {s, std::to_string(s)});
    db::execute(w.conn(), "INSERT INTO rosters (id, name) VALUES (3, 'Team')");
    for (int v : {7, 9})
      db::execute(w.conn(), "INSERT INTO roster_versions (id, roster_id) VALUES (?1, 3)", {v});
  }

  // A null version is sent as an explicit null, while a null hide leaves the field out altogether,
  // so the default call covers both forms of "not given".
  json csv(const std::string& code, json version = nullptr, json hide = nullptr,
           const std::string& path = "/p/a.jpg") {
    json args = {{"filePath", path},
                 {"rosterId", 3},
                 {"rosterCode", code},
                 {"source", "quick_tag"},
                 {"rosterVersionId", version}};
    if (!hide.is_null()) args["hideNumber"] = hide;
    return ok("photo_iptc_tags_add_csv_row", args);
  }
  json list(const std::string& path = "/p/a.jpg") {
    return ok("photo_iptc_tags_list", {{"filePath", path}});
  }
  // (kind, sort_order) of the file's tags in list order.
  std::vector<std::pair<std::string, std::int64_t>> shape(const std::string& path = "/p/a.jpg") {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const json& t : list(path))
      out.emplace_back(t["tag_kind"].get<std::string>(), t["sort_order"].get<std::int64_t>());
    return out;
  }
};

// The first add has no version, which leaves it open to be filled once by a later add of the same
// code.
TEST_F(Tags, ARosterRowIsOneTagWhoseVersionIsPinnedOnce) {
  json first = csv("12", nullptr, true);
  EXPECT_EQ(first["sort_order"], 1);
  EXPECT_EQ(first["hide_number"], true);
  EXPECT_TRUE(first["roster_version_id"].is_null());
  std::vector<std::string> keys;
  // The order of the keys is compared too, not just their presence.
  for (auto it = first.begin(); it != first.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "file_path", "tag_kind", "roster_id",
                                            "roster_code", "subject_id", "source", "created_at",
                                            "sort_order", "roster_version_id", "frozen_json",
                                            "hide_number", "qualifier"}));

  struct Step {
    json version, hide;
    json want_version;
    bool want_hide;
  };
  // Traced from version null, hide true: offering 7 fills the version and hide stays true;
  // offering 9 with hide false changes hide alone; a last add with neither changes nothing.
  for (const Step& s : std::vector<Step>{{7, nullptr, 7, true}, // unstated hide stays
                                         {9, false, 7, false},  // pinned stays 7
                                         {nullptr, nullptr, 7, false}}) {
    json again = csv("12", s.version, s.hide);
    EXPECT_EQ(again["id"], first["id"]);
    EXPECT_EQ(again["roster_version_id"], s.want_version);
    EXPECT_EQ(again["hide_number"], s.want_hide);
  }
  // Four adds of code 12 have left a single row.
  EXPECT_EQ(list().size(), 1u);
  // A version that does not exist is the database's own refusal.
  EXPECT_NE(err("photo_iptc_tags_add_csv_row", {{"filePath", "/p/a.jpg"},
                                                {"rosterId", 3},
                                                {"rosterCode", "13"},
                                                {"source", "user"},
                                                {"rosterVersionId", 404}})
                .find("FOREIGN KEY"),
            std::string::npos);
}

// The first add without text leaves it open, "a" fills it, and "b" is ignored. The JSON is given
// and returned as a plain string, not as a parsed array.
TEST_F(Tags, ACommonCodeFreezesTheFirstTextGiven) {
  const std::vector<std::pair<json, json>> steps = {
      {nullptr, nullptr}, {"[\"a\"]", "[\"a\"]"}, {"[\"b\"]", "[\"a\"]"}};
  for (const auto& [given, stored] : steps) {
    json t =
        ok("photo_iptc_tags_add_common_code",
           {{"filePath", "/p/a.jpg"}, {"code", "td"}, {"source", "user"}, {"frozenJson", given}});
    EXPECT_EQ(t["frozen_json"], stored);
    EXPECT_TRUE(t["roster_id"].is_null());
  }
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(Tags, ARejectionIsATombstoneThatOnlyAnAddTakesAway) {
  // The subject takes sort_order 1 and the roster row takes 2.
  ok("photo_iptc_tags_add_subject",
     {{"filePath", "/p/a.jpg"}, {"subjectId", 5}, {"source", "tagwise_confirm"}});
  csv("12");
  ok("photo_iptc_tags_reject_subject", {{"filePath", "/p/a.jpg"}, {"subjectId", 5}});
  using S = std::vector<std::pair<std::string, std::int64_t>>;
  // The tombstone does not inherit place 1 from the tag it replaces: it goes to the end, after 2,
  // as 3.
  EXPECT_EQ(shape(), (S{{"csv_roster", 2}, {"rejected_subject", 3}}));
  EXPECT_EQ(list()[1]["source"], "tagwise_reject");

  // Rejecting a subject never tagged leaves a tombstone too.
  ok("photo_iptc_tags_reject_subject", {{"filePath", "/p/a.jpg"}, {"subjectId", 6}});
  // Subject 6's tombstone took 4. Adding subject 5 removes its tombstone at 3 and puts the new tag
  // after the highest place, at 5. An explicit null for hideNumber counts as false.
  json again =
      ok("photo_iptc_tags_add_subject",
         {{"filePath", "/p/a.jpg"}, {"subjectId", 5}, {"source", "user"}, {"hideNumber", nullptr}});
  EXPECT_EQ(again["sort_order"], 5);
  EXPECT_EQ(again["hide_number"], false);
  EXPECT_EQ(shape(), (S{{"csv_roster", 2}, {"rejected_subject", 4}, {"tagwise_subject", 5}}));
}

// File a.jpg gets two roster rows, one common code and a tombstone, in places 1 to 4; b.jpg and
// c.jpg get one roster row each.
TEST_F(Tags, PurgesKeepTombstonesAndCountWhatTheyDelete) {
  csv("12");
  csv("14");
  ok("photo_iptc_tags_add_common_code",
     {{"filePath", "/p/a.jpg"}, {"code", "td"}, {"source", "user"}, {"frozenJson", nullptr}});
  ok("photo_iptc_tags_reject_subject", {{"filePath", "/p/a.jpg"}, {"subjectId", 5}});
  csv("12", nullptr, nullptr, "/p/b.jpg");
  csv("12", nullptr, nullptr, "/p/c.jpg");

  // The count covers the two roster rows and the common code. The tombstone is neither deleted nor
  // counted, and keeps place 4 without being renumbered.
  EXPECT_EQ(ok("photo_iptc_tags_purge_for_file", {{"filePath", "/p/a.jpg"}}), 3);
  EXPECT_EQ(shape(), (std::vector<std::pair<std::string, std::int64_t>>{{"rejected_subject", 4}}));
  // a.jpg has just its tombstone left and gives 0, b.jpg and c.jpg give 1 each, and the unknown
  // path gives 0.
  EXPECT_EQ(ok("photo_iptc_tags_purge_for_files",
               {{"filePaths", {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/none.jpg"}}}),
            2);
  EXPECT_EQ(ok("photo_iptc_tags_purge_for_files", {{"filePaths", json::array()}}), 0);
  // Removing by id takes a tombstone as well; an unknown id is no error.
  ok("photo_iptc_tags_remove", {{"id", list()[0]["id"]}});
  // Both calls go through ok(), so removing an id that is not there must succeed.
  ok("photo_iptc_tags_remove", {{"id", 999}});
  EXPECT_TRUE(list().empty());
}

TEST_F(Tags, OrderAndQualifier) {
  const std::int64_t t10 = csv("10")["id"], t11 = csv("11")["id"], t12 = csv("12")["id"];
  // The same roster code on another file makes a tag of its own: repeats are matched within one
  // file.
  const std::int64_t other = csv("10", nullptr, nullptr, "/p/b.jpg")["id"];
  // The list names t12, t10 and a tag of another file, and leaves out t11. Places follow the
  // position in the list, so t12 gets 1 and t10 gets 2. The foreign id moves nothing but still
  // uses up 3, and the unlisted t11 comes after the list, at 4.
  ok("photo_iptc_tags_set_order", {{"filePath", "/p/a.jpg"}, {"orderedIds", {t12, t10, other}}});
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> orders;
  for (const json& t : list()) {
    ids.push_back(t["id"]);
    orders.push_back(t["sort_order"]);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{t12, t10, t11}));
  EXPECT_EQ(orders, (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(list("/p/b.jpg")[0]["sort_order"], 1); // another file's tag is not moved
  // An empty list leaves the order as it was, so t12 is still first.
  ok("photo_iptc_tags_set_order", {{"filePath", "/p/a.jpg"}, {"orderedIds", json::array()}});
  EXPECT_EQ(list()[0]["id"], t12);

  // Trimming covers Unicode blanks as well as ASCII ones: U+00A0 and U+3000 are stripped from
  // around "Wing". Text that is blank throughout is stored as null, the same as giving null to
  // clear it.
  const std::vector<std::pair<json, json>> qualifiers = {{"  Goalkeeper\t", "Goalkeeper"},
                                                         {"   ", nullptr},
                                                         {"\u00a0Wing\u3000", "Wing"},
                                                         {nullptr, nullptr}};
  for (const auto& [given, stored] : qualifiers) {
    ok("photo_iptc_tags_set_qualifier", {{"id", t11}, {"qualifier", given}});
    // Index 2 is t11, which the reordering above put last.
    EXPECT_EQ(list()[2]["qualifier"], stored) << given;
  }
}

} // namespace
} // namespace lumora
