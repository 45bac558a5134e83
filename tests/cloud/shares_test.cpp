// The share link commands against the fake service: the create bodies, the
// refusals that send nothing, the lenient-but-typed reading of the replies,
// and a password that reaches the page and nothing else.
#include <gtest/gtest.h>

#include "cloud/shares.hpp"
#include "core/error.hpp"
#include "review_fixture.hpp"

namespace lumora {
namespace {

using testing::json_reply;

// The 14 keys of a link record, in the order a record lists them. A key added to the record or
// moved within it must change here too.
constexpr const char* kShareKeys[] = {"share_id",         "gallery_id",     "share_token",
                                      "visibility",       "allow_download", "allowed_resolutions",
                                      "expires_at",       "view_count",     "download_count",
                                      "last_viewed_at",   "has_password",   "password_plain",
                                      "created_by_email", "created_at"};

// Keeps the record's own order, so comparing the result checks the order as well as the names.
std::vector<std::string> keys_of(const json& record) {
  std::vector<std::string> out;
  for (auto& [key, value] : record.items())
    out.push_back(key);
  return out;
}

// Folds both outcomes into one string, the record's JSON or the error text, so that a table can
// hold either. An exception of another type is not caught and fails the test.
template <class Read> std::string read_text(Read read, const std::string& reply) {
  try {
    return read(reply).dump();
  } catch (const CommandError& e) {
    return e.what();
  }
}

// Adds nothing of its own; it gives these tests their suite name on top of the review fixture's
// fake links and trace log.
class ShareTest : public testing::ReviewCommandTest {};

// With the API base pointing nowhere, a create sent there would fail, so each success shows that
// the web base was used. The body's keys come out sorted, whatever order the input had.
TEST_F(ShareTest, CreateSendsTrimmedFieldsInByteOrderOnTheWebBase) {
  api_base_nowhere();
  struct Case {
    json input;
    std::string body;
  } cases[] = {
      {{{"gallery_id", "g-1"}, {"password", "   "}, {"allow_download", false}},
       R"({"allow_download":false,"gallery_id":"g-1","visibility":"public"})"},
      {{{"gallery_id", "g-1"},
        {"password", nullptr},
        {"allow_download", true},
        {"expires_at", nullptr}},
       R"({"allow_download":true,"gallery_id":"g-1","visibility":"public"})"},
      {{{"gallery_id", "g-1"}, {"password", " \u00a0pw 1\t"}, {"allow_download", true}},
       R"({"allow_download":true,"gallery_id":"g-1","password":"pw 1","visibility":"password"})"},
      {{{"gallery_id", "g-1"}, {"allow_download", false}, {"expires_at", "  "}},
       R"({"allow_download":false,"gallery_id":"g-1","visibility":"public"})"},
      {{{"gallery_id", "g-1"}, {"allow_download", false}, {"expires_at", "next week"}},
       R"({"allow_download":false,"expires_at":"next week","gallery_id":"g-1","visibility":"public"})"},
      {{{"expires_at", " 2025-06-01T21:59:59.999Z "},
        {"allow_download", false},
        {"gallery_id", "g-1"},
        {"colour", "red"}},
       R"({"allow_download":false,"expires_at":"2025-06-01T21:59:59.999Z","gallery_id":"g-1",)"
       R"("visibility":"public"})"},
      // the record's array form, in its declared order
      {json::array({"g-1", "pw", true, nullptr}),
       R"({"allow_download":true,"gallery_id":"g-1","password":"pw","visibility":"password"})"},
  };
  for (const auto& c : cases) {
    const json share = ok("cloud_create_share", {{"input", c.input}});
    // The latest request belongs to the command just run, which pairs each body with its case.
    const auto seen = service_requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/gallery-shares");
    EXPECT_EQ(seen.body, c.body) << c.input;
    EXPECT_EQ(keys_of(share),
              std::vector<std::string>(std::begin(kShareKeys), std::end(kShareKeys)));
    EXPECT_EQ(share["gallery_id"], "g-1");
  }
  // One link for each of the seven cases: no create was skipped or sent twice.
  EXPECT_EQ(review.shares("g-1").size(), std::size(cases));
}

TEST_F(ShareTest, TheListAsksForPasswordsAndHandsThemOnUnchanged) {
  api_base_nowhere();
  const json made = ok(
      "cloud_create_share",
      {{"input", {{"gallery_id", "g-1"}, {"password", "Blue-Heron 7"}, {"allow_download", true}}}});
  EXPECT_EQ(made["password_plain"], "Blue-Heron 7");
  EXPECT_EQ(made["visibility"], "password");
  EXPECT_EQ(made["allowed_resolutions"], nullptr);
  // A link on another gallery, so that the single entry expected below shows the list is limited
  // to g-1.
  ok("cloud_create_share", {{"input", {{"gallery_id", "g-2"}, {"allow_download", false}}}});

  const json list = ok("cloud_list_shares", {{"galleryId", "g-1"}});
  EXPECT_EQ(service_requests().back().target,
            "/api/gallery-shares?gallery_id=g-1&include_password=true");
  ASSERT_EQ(list.size(), 1u);
  // Creating and listing read the service's link in the same way, so both records must be equal,
  // password included.
  EXPECT_EQ(list[0], made);
  EXPECT_EQ(ok("cloud_list_shares", {{"galleryId", "g-3"}}), json::array());
}

// A deleted link is gone from the service, and deleting it again passes on the service's own
// "Share not found".
TEST_F(ShareTest, DeleteRevokesTheLinkAndAnswersNull) {
  api_base_nowhere();
  const json made =
      ok("cloud_create_share", {{"input", {{"gallery_id", "g-1"}, {"allow_download", false}}}});
  const std::string id = made["share_id"].get<std::string>();
  // Compares the raw text, to see that the answer is the literal null and not the service's reply.
  EXPECT_EQ(raw("cloud_delete_share", {{"shareId", id}}), "null");
  EXPECT_EQ(service_requests().back().method, "DELETE");
  EXPECT_EQ(service_requests().back().target, "/api/gallery-shares/" + id);
  EXPECT_TRUE(review.shares("g-1").empty());
  EXPECT_EQ(err("cloud_delete_share", {{"shareId", id}}), "Share not found");

  // The reply is read as JSON even here, so a 204 with an empty body answers a parse error
  // although its status reports success.
  cloud.route("DELETE", "/api/gallery-shares/s-9", json_reply(204, ""));
  EXPECT_EQ(err("cloud_delete_share", {{"shareId", "s-9"}}),
            "parsing /api/gallery-shares/s-9 response: [json.exception.parse_error.101] parse "
            "error at line 1, column 1: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal");
}

// Ids go into a path or a query, so anything that could alter either is refused, such as the &
// that would add a second include_password. The same text serves share ids and gallery ids. The
// repeated field at the end is given as raw text, because a json object holds a key only once.
TEST_F(ShareTest, RefusalsSendNothing) {
  // Errors in the shape of the input carry this prefix; a well-formed input with a bad id gets the
  // bare id message instead.
  const std::string bad_input = "invalid args `input` for command `cloud_create_share`: ";
  struct Case {
    std::string command;
    json args;
    std::string text;
  } cases[] = {
      {"cloud_delete_share", {{"shareId", "s.1"}}, "Invalid gallery id"},
      {"cloud_delete_share", {{"shareId", "s_1"}}, "Invalid gallery id"},
      {"cloud_delete_share", {{"shareId", "s/1"}}, "Invalid gallery id"},
      {"cloud_delete_share", {{"shareId", "s 1"}}, "Invalid gallery id"},
      {"cloud_delete_share", {{"shareId", ""}}, "Invalid gallery id"},
      {"cloud_list_shares", {{"galleryId", "g-1&include_password=false"}}, "Invalid gallery id"},
      {"cloud_list_shares", json::object(),
       "invalid args `galleryId` for command `cloud_list_shares`: command cloud_list_shares "
       "missing "
       "required key galleryId"},
      {"cloud_create_share",
       {{"input", {{"gallery_id", "../g"}, {"allow_download", false}}}},
       "Invalid gallery id"},
      {"cloud_create_share",
       {{"input", {{"gallery_id", "g-1"}}}},
       bad_input + "missing field `allow_download`"},
      {"cloud_create_share",
       {{"input", {{"gallery_id", "g-1"}, {"allow_download", "yes"}}}},
       bad_input + "invalid type: string \"yes\", expected a boolean"},
      {"cloud_create_share",
       {{"input", {{"gallery_id", "g-1"}, {"allow_download", true}, {"password", 5}}}},
       bad_input + "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err(c.command, c.args), c.text) << c.command << " " << c.args;
  // A field given twice is the window shell's refusal too.
  EXPECT_EQ(
      err_text("cloud_create_share",
               R"({"input":{"gallery_id":"g-1","allow_download":true,"allow_download":false}})"),
      bad_input + "duplicate field `allow_download`");
  // Checked once at the end, for the whole table and the repeated field together.
  EXPECT_TRUE(service_requests().empty());
}

TEST_F(ShareTest, TheServicesRefusalIsAnsweredUnchanged) {
  cloud.route("POST", "/api/gallery-shares",
              json_reply(403, R"({"message":"Only the gallery's owner can share it"})"));
  EXPECT_EQ(
      err("cloud_create_share", {{"input", {{"gallery_id", "g-1"}, {"allow_download", true}}}}),
      "Only the gallery's owner can share it");
  // This body holds no message to pass on, so the error is built from the path with its query and
  // the status.
  cloud.route("GET", "/api/gallery-shares", json_reply(502, "<html>"));
  EXPECT_EQ(err("cloud_list_shares", {{"galleryId", "g-1"}}),
            "/api/gallery-shares?gallery_id=g-1&include_password=true returned 502 Bad Gateway");
}

TEST_F(ShareTest, ThePasswordReachesThePageAndIsNeitherLoggedNorStored) {
  const std::string password = "Kite-5e7b-Secret";
  const json made =
      ok("cloud_create_share",
         {{"input", {{"gallery_id", "g-1"}, {"password", password}, {"allow_download", true}}}});
  EXPECT_EQ(made["password_plain"], password);
  EXPECT_EQ(ok("cloud_list_shares", {{"galleryId", "g-1"}})[0]["password_plain"], password);
  // The refusal repeats the password beside its error text. Only the error text may be answered,
  // and the body must not reach the log, which is where a careless error path would put it.
  cloud.route("POST", "/api/gallery-shares",
              json_reply(400, R"({"error":"weak password","password_plain":"Kite-5e7b-Secret"})"));
  EXPECT_EQ(
      err("cloud_create_share",
          {{"input", {{"gallery_id", "g-1"}, {"password", password}, {"allow_download", true}}}}),
      "weak password");
  h.app.db.reset(); // everything the database holds is on disk
  // The log lies in a folder of its own, which stored_anywhere does not search, so it needs this
  // separate look.
  EXPECT_EQ(log_text().find(password), std::string::npos) << log_text();
  EXPECT_FALSE(stored_anywhere(password));
  EXPECT_FALSE(stored_anywhere("tok-1"));
}

// A reply with no shares key, whether an object, a bare array or null, is an empty list. Once the
// key is there its value must be an array, and one bad link fails the whole list, so the page is
// not shown a part as if it were everything.
TEST(ShareReplies, ListsReadWholeOrNotAtAll) {
  const std::string bad = "Couldn't parse the share links: ";
  // The column is where the faulty value ends: in {"shares":null} the null fills columns 11 to 14.
  // For a missing field it is the brace that closes the link. 9223372036854775808 is one more than
  // a signed 64-bit integer can hold.
  struct Case {
    std::string reply;
    std::string answer; // the list's JSON, or the error text
  } cases[] = {
      {"[]", "[]"},
      {R"([{"share_id":"s-1"}])", "[]"},
      {R"({"items":[{"share_id":"s-1"}]})", "[]"},
      {R"({"shares":[]})", "[]"},
      {"null", "[]"},
      {R"({"shares":null})", bad + "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"shares":{}})", bad + "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"shares":[{"share_id":"s-1"},{"gallery_id":"g-1"}]})",
       bad + "missing field `share_id` at line 1 column 50"},
      {R"({"shares":[{"share_id":"s","view_count":2.5}]})",
       bad + "invalid type: floating point `2.5`, expected i64 at line 1 column 43"},
      {R"({"shares":[{"share_id":"s","download_count":9223372036854775808}]})",
       bad + "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 63"},
      {R"({"shares":[{"share_id":"s","allowed_resolutions":["full",1080]}]})",
       bad + "invalid type: integer `1080`, expected a string at line 1 column 61"},
      {R"({"shares":[{"share_id":"s","has_password":"yes"}]})",
       bad + "invalid type: string \"yes\", expected a boolean at line 1 column 47"},
      {R"({"shares":[{"share_id":5}]})",
       bad + "invalid type: integer `5`, expected a string at line 1 column 24"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_text(cloud::share_list_from_text, c.reply), c.answer) << c.reply;

  // A repeated key takes its last value, at the top as inside a link; unknown keys are ignored.
  const json list = cloud::share_list_from_text(
      R"({"shares":[{"share_id":"a"}],"shares":[{"share_id":"s","view_count":"x","view_count":3,)"
      R"("visibility":"public","visibility":null,"allowed_resolutions":["full"],"extra":{"k":1}}]})");
  // The second shares replaces the first and is not joined to it, so link a is gone.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["share_id"], "s");
  // The earlier "x" would be refused as a count, but only the last value of a repeated key is
  // checked, and that is 3.
  EXPECT_EQ(list[0]["view_count"], 3);
  EXPECT_EQ(list[0]["visibility"], nullptr);
  EXPECT_EQ(list[0]["allowed_resolutions"], json::array({"full"}));
  // Keys the reply left out are present as null, and the unknown extra is not carried over, which
  // leaves the fixed 14.
  EXPECT_EQ(keys_of(list[0]).size(), 14u);
}

// Here the key is required, unlike in the list: without an object holding share there is no link
// to answer. A share that is present but null or incomplete is a parse error with its column.
TEST(ShareReplies, TheCreatedLink) {
  const std::string bad = "Couldn't parse the created share link: ";
  // The last case shows three rules at once: the second share wins over the first, a negative
  // count is accepted as a signed integer, and fields not sent are null.
  struct Case {
    std::string reply;
    std::string answer;
  } cases[] = {
      {"{}", "Create-share response missing share"},
      {R"([{"share":{"share_id":"s"}}])", "Create-share response missing share"},
      {R"({"shares":{"share_id":"s"}})", "Create-share response missing share"},
      {R"({"share":null})",
       bad + "invalid type: null, expected struct CloudShareLink at line 1 column 13"},
      {R"({"share":{"gallery_id":"g"}})", bad + "missing field `share_id` at line 1 column 27"},
      {R"({"share":{"share_id":"s"},"share":{"share_id":"t","view_count":-4}})",
       R"({"share_id":"t","gallery_id":null,"share_token":null,"visibility":null,)"
       R"("allow_download":null,"allowed_resolutions":null,"expires_at":null,"view_count":-4,)"
       R"("download_count":null,"last_viewed_at":null,"has_password":null,"password_plain":null,)"
       R"("created_by_email":null,"created_at":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_text(cloud::created_share_from_text, c.reply), c.answer) << c.reply;
}

} // namespace
} // namespace lumora
