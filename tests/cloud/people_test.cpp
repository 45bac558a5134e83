// The cloud people commands against the fake service: the team list, the
// people queries with their bounds and encoding, a gallery's people, and the
// headshot downloads, where one person's missing picture fails only its row.
#include <filesystem>

#include <gtest/gtest.h>

#include "cloud/headshots.hpp"
#include "platform/paths.hpp"
#include "review_fixture.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::json_reply;

class PeopleTest : public testing::ReviewCommandTest {
protected:
  // The requests for pictures on the photo host.
  std::size_t picture_requests() const {
    std::size_t n = 0;
    for (auto& r : cloud.requests())
      if (r.target.starts_with("/h/")) ++n;
    return n;
  }

  testing::FakeCloudTeams teams{cloud};
};

TEST_F(PeopleTest, TheTeamListComesFromTheApiBase) {
  web_base_nowhere();
  teams.set_categories_body(
      R"([{"category_id":"c-1","name":"Club","subcategories":[{"subcategory_id":"t-1","name":"U12"}]}])");
  EXPECT_EQ(ok("cloud_list_roster_teams").dump(),
            R"([{"category_id":"c-1","name":"Club","subcategories":[{"subcategory_id":"t-1",)"
            R"("name":"U12","display_name":null}]}])");
  EXPECT_EQ(service_requests().back().target, "/api/headshots/categories?with_people=1");
  teams.set_categories_body(R"([{"name":"Club"}])");
  EXPECT_EQ(err("cloud_list_roster_teams", json::object()),
            "Couldn't parse the team list: missing field `category_id` at line 1 column 16");
}

TEST_F(PeopleTest, PeopleQueriesAreBoundedTrimmedAndEncoded) {
  web_base_nowhere();
  teams.set_people("t-1", {{"p-2", "Bo Lind", "9", std::nullopt, "h/p-2.png"},
                           {"p-1", "Ana Ruiz", std::nullopt, "GK", std::nullopt}});
  struct Case {
    json args;
    std::string target;
  } cases[] = {
      {{{"limit", 0}}, "/api/headshots?limit=1"},
      {{{"limit", 5000}}, "/api/headshots?limit=2000"},
      {{{"limit", 2000}, {"subcategoryId", ""}}, "/api/headshots?limit=2000"},
      {{{"limit", 10}, {"subcategoryId", "t-1"}, {"teamName", "  "}, {"search", nullptr}},
       "/api/headshots?limit=10&subcategory_id=t-1"},
      {{{"limit", 10}, {"search", " Anna Lee "}}, "/api/headshots?limit=10&search=Anna%20Lee"},
      {{{"limit", 10}, {"teamName", "U12 & Girls"}, {"search", "Zo\u00eb"}},
       "/api/headshots?limit=10&team_name=U12%20%26%20Girls&search=Zo%C3%AB"},
  };
  for (const auto& c : cases) {
    ok("cloud_list_people", c.args);
    EXPECT_EQ(service_requests().back().target, c.target) << c.args;
  }
  const json people = ok("cloud_list_people", {{"limit", 50}, {"subcategoryId", "t-1"}});
  EXPECT_EQ(people.dump(),
            R"([{"person_id":"p-2","name":"Bo Lind","jersey_number":"9","position":null,)"
            R"("team_name":null,"headshot_url":"h/p-2.png","is_indexed":false},)"
            R"({"person_id":"p-1","name":"Ana Ruiz","jersey_number":null,"position":"GK",)"
            R"("team_name":null,"headshot_url":null,"is_indexed":false}])");
}

TEST_F(PeopleTest, AGallerysPeopleComeInReplyOrder) {
  web_base_nowhere();
  review.set_gallery_roster("g-1", R"([{"person_id":"p-9","name":"Cy"},{"person_id":"p-3"}])");
  const json people = ok("cloud_gallery_roster", {{"galleryId", "g-1"}});
  EXPECT_EQ(service_requests().back().target, "/api/headshots/scoped?gallery_id=g-1");
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0]["person_id"], "p-9");
  EXPECT_EQ(people[1]["person_id"], "p-3");
  EXPECT_EQ(people[1].size(), 7u);
  EXPECT_EQ(ok("cloud_gallery_roster", {{"galleryId", "g-2"}}), json::array());

  review.set_gallery_roster("g-1", R"({"people":[]})");
  EXPECT_EQ(
      err("cloud_gallery_roster", {{"galleryId", "g-1"}}),
      "Couldn't parse the roster: invalid type: map, expected a sequence at line 1 column 13");
}

TEST_F(PeopleTest, RefusalsSendNothing) {
  const std::string bad_people = "invalid args `people` for command `cloud_download_headshots`: ";
  struct Case {
    std::string command;
    json args;
    std::string text;
  } cases[] = {
      {"cloud_list_people", {{"limit", 10}, {"subcategoryId", "t_1"}}, "Invalid gallery id"},
      {"cloud_list_people", {{"limit", 10}, {"subcategoryId", " t-1"}}, "Invalid gallery id"},
      {"cloud_list_people",
       {{"subcategoryId", "t-1"}},
       "invalid args `limit` for command `cloud_list_people`: command cloud_list_people missing "
       "required key limit"},
      {"cloud_list_people",
       {{"limit", 4294967296}},
       "invalid args `limit` for command `cloud_list_people`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"cloud_gallery_roster", {{"galleryId", "g-1&x=1"}}, "Invalid gallery id"},
      {"cloud_download_headshots", {{"people", json::array()}}, "No people selected."},
      {"cloud_download_headshots",
       {{"people",
         {{{"person_id", "p-1"}, {"headshot_url", "h/p-1.png"}},
          {{"person_id", "../p-2"}, {"headshot_url", "h/p-2.png"}}}}},
       "Invalid gallery id"},
      {"cloud_download_headshots",
       {{"people", {{{"person_id", "p/1"}, {"headshot_url", "pending"}}}}},
       "Invalid gallery id"},
      {"cloud_download_headshots",
       {{"people", {{{"person_id", "p-1"}}}}},
       bad_people + "missing field `headshot_url`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err(c.command, c.args), c.text) << c.command << " " << c.args;
  EXPECT_TRUE(service_requests().empty());
  EXPECT_EQ(picture_requests(), 0u);
  EXPECT_FALSE(fs::exists(*platform::cache_dir() / cloud::kHeadshotFolder / "p-1.png"));
}

TEST_F(PeopleTest, EachPersonGetsAFileOrAReasonInTheOrderGiven) {
  teams.set_picture("/h/p-1.png", "png-bytes-1");
  teams.set_picture("/h/p-5.jpeg", "jpeg-bytes-5");
  const fs::path folder = *platform::cache_dir() / cloud::kHeadshotFolder;
  const json rows =
      ok("cloud_download_headshots", {{"people",
                                       {{{"person_id", "p-1"}, {"headshot_url", "h/p-1.png"}},
                                        {{"person_id", "p-2"}, {"headshot_url", "pending"}},
                                        {{"person_id", "p-3"}, {"headshot_url", ""}},
                                        {{"person_id", "p-4"}, {"headshot_url", "h/gone.png"}},
                                        json::array({"p-5", cloud.base_url() + "/h/p-5.jpeg"})}}});
  EXPECT_EQ(
      rows.dump(),
      json::array(
          {{{"person_id", "p-1"}, {"file_path", (folder / "p-1.png").string()}, {"error", nullptr}},
           {{"person_id", "p-2"}, {"file_path", nullptr}, {"error", "no headshot on file"}},
           {{"person_id", "p-3"}, {"file_path", nullptr}, {"error", "no headshot on file"}},
           {{"person_id", "p-4"},
            {"file_path", nullptr},
            {"error", "server returned 404 Not Found"}},
           {{"person_id", "p-5"},
            {"file_path", (folder / "p-5.jpeg").string()},
            {"error", nullptr}}})
          .dump());
  EXPECT_EQ(testing::read_file(folder / "p-1.png"), "png-bytes-1");
  EXPECT_EQ(testing::read_file(folder / "p-5.jpeg"), "jpeg-bytes-5");
  EXPECT_EQ(picture_requests(), 3u); // the two without a picture are not asked for
  std::vector<json> progress;
  for (auto& [name, payload] : h.sink->events())
    if (name == cloud::kHeadshotProgressEvent) progress.push_back(payload);
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress.back().dump(),
            R"({"kind":"download","done":5,"total":5,"failed":3,"filename":"p-5"})");
}

} // namespace
} // namespace lumora
