// The face match and tag commands against the fake service: the page query
// and its bounds, the bodies of a review, a manual tag and a removal, the
// refusals that send nothing, and the typed reading of a page.
#include <gtest/gtest.h>

#include "cloud/matches.hpp"
#include "core/error.hpp"
#include "review_fixture.hpp"

namespace lumora {
namespace {

using testing::json_reply;

class MatchTest : public testing::ReviewCommandTest {
protected:
  MatchTest() {
    review.add_match("g-1", R"({"match_id":"m-1","photo_id":"ph-1","status":"pending",)"
                            R"("similarity_score":0.81,"bounding_box":{"top":0.1,"left":0.25,)"
                            R"("width":0.2,"height":0.3},"face_index":0,"person_id":"p-1"})");
    review.add_match("g-1", R"({"match_id":"m-2","photo_id":"ph-1","status":"approved",)"
                            R"("similarity_score":1,"bounding_box":null,"engine":"v3"})");
    review.add_match("g-2", R"({"match_id":"m-3","photo_id":"ph-9"})");
  }
  std::string last_target() const { return service_requests().back().target; }
};

TEST_F(MatchTest, TheListAsksForABoundedPageOnTheApiBase) {
  web_base_nowhere();
  struct Case {
    json args;
    std::string target;
    std::size_t matches;
  } cases[] = {
      {{{"galleryId", "g-1"}, {"limit", 0}, {"offset", 0}},
       "/api/face/matches?gallery_id=g-1&limit=1&offset=0",
       1},
      {{{"galleryId", "g-1"}, {"limit", 100000}, {"offset", 0}, {"status", nullptr}},
       "/api/face/matches?gallery_id=g-1&limit=500&offset=0",
       2},
      {{{"galleryId", "g-1"}, {"limit", 500}, {"offset", 1}},
       "/api/face/matches?gallery_id=g-1&limit=500&offset=1",
       1},
      {{{"galleryId", "g-1"}, {"limit", 501}, {"offset", 4294967295u}},
       "/api/face/matches?gallery_id=g-1&limit=500&offset=4294967295",
       0},
      {{{"galleryId", "g-1"}, {"limit", 20}, {"offset", 0}, {"status", "pending"}},
       "/api/face/matches?gallery_id=g-1&limit=20&offset=0&status=pending",
       1},
      {{{"galleryId", "g-1"}, {"limit", 20}, {"offset", 0}, {"status", "auto_approved"}},
       "/api/face/matches?gallery_id=g-1&limit=20&offset=0&status=auto_approved",
       0},
  };
  for (const auto& c : cases) {
    const json page = ok("cloud_list_matches", c.args);
    EXPECT_EQ(last_target(), c.target) << c.args;
    EXPECT_EQ(page["matches"].size(), c.matches) << c.args;
  }
}

TEST_F(MatchTest, TheListAnswersEveryMatchWithAllNineteenKeys) {
  const json page = ok("cloud_list_matches", {{"galleryId", "g-1"}, {"limit", 50}, {"offset", 0}});
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["matches"].size(), 2u);
  EXPECT_EQ(page["matches"][0].dump(),
            R"({"match_id":"m-1","photo_id":"ph-1","gallery_id":null,)"
            R"("bounding_box":{"top":0.1,"left":0.25,"width":0.2,"height":0.3},)"
            R"("person_id":"p-1","similarity_score":0.81,"face_index":0,"auto_approved":null,)"
            R"("match_method":null,"status":"pending","face_crop_url":null,)"
            R"("detected_jersey":null,"jersey_number":null,"created_at":null,"person_name":null,)"
            R"("person_jersey":null,"person_position":null,"person_headshot_url":null,)"
            R"("variant_token":null})");
  const json& second = page["matches"][1];
  EXPECT_EQ(second["bounding_box"], nullptr);
  EXPECT_TRUE(second["similarity_score"].is_number_float()); // sent as the integer 1
  EXPECT_EQ(second["similarity_score"].dump(), "1.0");
  EXPECT_EQ(second.size(), 19u);
}

TEST_F(MatchTest, ReviewsAndTagsSendTheirBodiesInByteOrder) {
  web_base_nowhere();
  struct Case {
    std::string command;
    json args;
    std::string path;
    std::string body;
  } cases[] = {
      {"cloud_update_match",
       {{"tagwise", "m-1"}, {"status", "approved"}},
       "/api/face/match",
       R"({"status":"approved","tagwise":"m-1"})"},
      {"cloud_update_match",
       {{"tagwise", "m-1"}, {"status", "rejected"}, {"personId", ""}},
       "/api/face/match",
       R"({"status":"rejected","tagwise":"m-1"})"},
      {"cloud_update_match",
       {{"tagwise", "m-2"}, {"status", "approved"}, {"personId", "p-7"}},
       "/api/face/match",
       R"({"personId":"p-7","status":"approved","tagwise":"m-2"})"},
      {"cloud_manual_tag",
       {{"photoId", "ph-1"}, {"personId", "p-2"}, {"manualName", "Ana Lee"}},
       "/api/face/manual-tag",
       R"({"person_id":"p-2","photo_id":"ph-1"})"},
      {"cloud_manual_tag",
       {{"photoId", "ph-1"}, {"personId", ""}, {"manualName", "  Ana Lee\n"}},
       "/api/face/manual-tag",
       R"({"manual_name":"Ana Lee","photo_id":"ph-1"})"},
      {"cloud_manual_tag",
       {{"photoId", "ph-1"}, {"personId", nullptr}, {"manualName", "Bo"}},
       "/api/face/manual-tag",
       R"({"manual_name":"Bo","photo_id":"ph-1"})"},
      {"cloud_remove_tag",
       {{"photoId", "ph-1"}, {"personName", "  Ana Lee "}, {"tagwise", ""}},
       "/api/face/remove-tag",
       R"({"person_name":"Ana Lee","photo_id":"ph-1"})"},
      {"cloud_remove_tag",
       {{"photoId", "ph-1"}, {"personName", "Ana"}, {"tagwise", "m-1"}},
       "/api/face/remove-tag",
       R"({"match_id":"m-1","person_name":"Ana","photo_id":"ph-1"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raw(c.command, c.args), "null") << c.args;
    const auto seen = service_requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, c.path);
    EXPECT_EQ(seen.body, c.body) << c.command << " " << c.args;
  }
  EXPECT_EQ(json::parse(*review.match("m-1"))["status"], "rejected");
  EXPECT_EQ(json::parse(*review.match("m-2"))["person_id"], "p-7");
}

TEST_F(MatchTest, RefusalsComeInTheirOrderAndSendNothing) {
  auto arg_error = [](const char* command, const char* key, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
  };
  const json page = {{"galleryId", "g-1"}, {"limit", 10}, {"offset", 0}};
  auto with = [&](json args, const char* key, json value) {
    args[key] = std::move(value);
    return args;
  };
  struct Case {
    std::string command;
    json args;
    std::string text;
  } cases[] = {
      {"cloud_list_matches", with(page, "galleryId", "g_1"), "Invalid gallery id"},
      {"cloud_list_matches", with(with(page, "galleryId", ""), "status", "Pending"),
       "Invalid gallery id"},
      {"cloud_list_matches", with(page, "status", "Pending"), "Invalid match status filter"},
      {"cloud_list_matches", with(page, "status", "APPROVED"), "Invalid match status filter"},
      {"cloud_list_matches", with(page, "status", ""), "Invalid match status filter"},
      {"cloud_list_matches", with(page, "status", "pending "), "Invalid match status filter"},
      {"cloud_list_matches", with(page, "limit", -1),
       arg_error("cloud_list_matches", "limit", "invalid value: integer `-1`, expected u32")},
      {"cloud_list_matches", with(page, "offset", 1.5),
       arg_error("cloud_list_matches", "offset",
                 "invalid type: floating point `1.5`, expected u32")},
      {"cloud_update_match", {{"tagwise", "m 1"}, {"status", "pending"}}, "Invalid gallery id"},
      {"cloud_update_match",
       {{"tagwise", "m-1"}, {"status", "pending"}, {"personId", "p/1"}},
       "Status must be approved or rejected"},
      {"cloud_update_match",
       {{"tagwise", "m-1"}, {"status", "auto_approved"}},
       "Status must be approved or rejected"},
      {"cloud_update_match",
       {{"tagwise", "m-1"}, {"status", "Approved"}},
       "Status must be approved or rejected"},
      {"cloud_update_match",
       {{"tagwise", "m-1"}, {"status", "approved"}, {"personId", "   "}},
       "Invalid gallery id"},
      {"cloud_update_match",
       {{"matchId", "m-1"}, {"status", "approved"}},
       arg_error("cloud_update_match", "tagwise",
                 "command cloud_update_match missing required key tagwise")},
      {"cloud_manual_tag", {{"photoId", "ph.1"}, {"personId", "p-1"}}, "Invalid gallery id"},
      {"cloud_manual_tag",
       {{"photoId", "ph-1"}, {"personId", "p 1"}, {"manualName", "Ana"}},
       "Invalid gallery id"},
      {"cloud_manual_tag",
       {{"photoId", "ph-1"}, {"manualName", " \t "}},
       "Pick a person or type a name."},
      {"cloud_manual_tag",
       {{"photoId", "ph-1"}, {"personId", ""}, {"manualName", nullptr}},
       "Pick a person or type a name."},
      {"cloud_remove_tag", {{"photoId", ""}, {"personName", " "}}, "Invalid gallery id"},
      {"cloud_remove_tag",
       {{"photoId", "ph-1"}, {"personName", " \n"}, {"tagwise", "m/1"}},
       "person_name required"},
      {"cloud_remove_tag",
       {{"photoId", "ph-1"}, {"personName", "Ana"}, {"tagwise", "m 1"}},
       "Invalid gallery id"},
      {"cloud_remove_tag",
       {{"photoId", "ph-1"}, {"personName", nullptr}},
       arg_error("cloud_remove_tag", "personName", "invalid type: null, expected a string")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err(c.command, c.args), c.text) << c.command << " " << c.args;
  EXPECT_TRUE(service_requests().empty());
}

TEST_F(MatchTest, ARefusedOrUnreadableReplyFailsTheCommandWithItsText) {
  cloud.route("POST", "/api/face/match",
              json_reply(409, R"({"message":"Match already reviewed"})"));
  EXPECT_EQ(err("cloud_update_match", {{"tagwise", "m-1"}, {"status", "approved"}}),
            "Match already reviewed");
  cloud.route("POST", "/api/face/remove-tag", json_reply(200, ""));
  EXPECT_EQ(err("cloud_remove_tag", {{"photoId", "ph-1"}, {"personName", "Ana"}}),
            "parsing /api/face/remove-tag response: [json.exception.parse_error.101] parse error "
            "at line 1, column 1: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal");
  cloud.route("GET", "/api/face/matches", json_reply(200, R"({"matches":[{"match_id":"m"}]})"));
  EXPECT_EQ(err("cloud_list_matches", {{"galleryId", "g-1"}, {"limit", 1}, {"offset", 0}}),
            "Couldn't parse the match list: missing field `photo_id` at line 1 column 28");
}

TEST(MatchReplies, PagesReadWholeOrNotAtAll) {
  const std::string bad = "Couldn't parse the match list: ";
  auto read = [](const std::string& reply) {
    try {
      return cloud::matches_page_from_text(reply).dump();
    } catch (const CommandError& e) {
      return std::string(e.what());
    }
  };
  struct Case {
    std::string reply;
    std::string answer; // a fragment of the page's JSON, or the error text
  } cases[] = {
      {"{}", R"({"matches":[],"total":null})"},
      {R"({"total":7})", R"({"matches":[],"total":7})"},
      {R"({"total":null,"extra":[1]})", R"({"matches":[],"total":null})"},
      {R"({"total":3,"total":4})", R"({"matches":[],"total":4})"},
      {R"({"matches":null})", bad + "invalid type: null, expected a sequence at line 1 column 15"},
      {"[]", bad + "invalid type: sequence, expected struct CloudMatchesPage at line 1 column 2"},
      {R"({"total":2.0})",
       bad + "invalid type: floating point `2.0`, expected i64 at line 1 column 12"},
      {R"({"matches":[{"photo_id":"p"}]})", bad + "missing field `match_id` at line 1 column 28"},
      {R"({"matches":[{"match_id":"m","photo_id":"p","face_index":1.5}]})",
       bad + "invalid type: floating point `1.5`, expected i64 at line 1 column 59"},
      {R"({"matches":[{"match_id":"m","photo_id":"p","similarity_score":"0.9"}]})",
       bad + "invalid type: string \"0.9\", expected f64 at line 1 column 67"},
      {R"({"matches":[{"match_id":"m","photo_id":"p","bounding_box":[0.1,0.2]}]})",
       bad + "invalid type: sequence, expected struct CloudFaceBox at line 1 column 67"},
      {R"({"matches":[{"match_id":"m","photo_id":"p","bounding_box":{"top":"0"}}]})",
       bad + "invalid type: string \"0\", expected f64 at line 1 column 68"},
      {R"({"matches":[{"match_id":"m","photo_id":"p","auto_approved":1}]})",
       bad + "invalid type: integer `1`, expected a boolean at line 1 column 60"},
      {R"({"matches":[{"match_id":"m","photo_id":"p","bounding_box":{"top":0.5,"left":2,"height":null}}]})",
       R"("bounding_box":{"top":0.5,"left":2.0,"width":null,"height":null})"},
      {R"({"matches":[{"match_id":"m","photo_id":"p","bounding_box":{}}]})",
       R"("bounding_box":{"top":null,"left":null,"width":null,"height":null})"},
      {R"({"matches":[{"match_id":"a","photo_id":"p","match_id":"b","face_index":"x","face_index":-2}]})",
       R"({"match_id":"b","photo_id":"p","gallery_id":null,"bounding_box":null,"person_id":null,)"
       R"("similarity_score":null,"face_index":-2,)"},
      {R"({"matches":[{"match_id":"m","photo_id":"p","similarity_score":-3}],"total":1})",
       R"("similarity_score":-3.0,)"},
  };
  for (const auto& c : cases) {
    const std::string got = read(c.reply);
    EXPECT_NE(got.find(c.answer), std::string::npos) << c.reply << "\n  gave " << got;
  }
}

} // namespace
} // namespace lumora
