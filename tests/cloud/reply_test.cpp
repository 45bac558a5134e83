// Reading the cloud service's replies and records, and the small texts the
// cloud commands share: no network.
#include <gtest/gtest.h>

#include "api/http_text.hpp"
#include "cloud/account.hpp"
#include "cloud/http.hpp"
#include "cloud/progress.hpp"
#include "cloud/roster.hpp"
#include "cloud/session.hpp"
#include "core/error.hpp"

namespace lumora::cloud {
namespace {

// Feeds hand-built responses and literal texts to the reading functions, with helpers that turn
// exceptions into strings for the tables. Account, roster and team lists are read strictly: one
// bad field refuses the whole text, with a position. The signed-in user and sign-in errors are
// read leniently, falling back to defaults for most fields that are absent or of the wrong type. A
// roster person goes through a second step, normalise_cloud_person, which skips an unusable entry
// instead of throwing.
api::HttpResponse reply(long status, std::string body) {
  api::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The error's text, and its status when it is an ApiError (0 otherwise).
std::pair<std::string, int> failure(const api::HttpResponse& r, std::string_view path) {
  // The ApiError handler has to come first, since the general one would also take it and lose the
  // status. What remains, such as an accepted reply that is not JSON, is reported with status 0.
  try {
    cloud_send_json(r, path);
  } catch (const ApiError& e) {
    return {e.what(), e.status()};
  } catch (const std::exception& e) {
    return {e.what(), 0};
  }
  // Neither value can match a table row, so a reply that is wrongly accepted fails on both text
  // and status.
  return {"(no failure)", -1};
}

// A refusal takes its text from message, or from error when message is absent. A message that is
// not text leads to the general "path returned status" wording, even when error holds something
// usable. An accepted status still needs a complete JSON body, so an empty 204 and "{} x" both
// fail as parsing errors, with no API status. The path is quoted with its query.
TEST(CloudReply, RefusedAndUnreadableRepliesGiveTheirTexts) {
  struct Case {
    long status;
    std::string body;
    std::string path;
    std::string text;
    int api_status;
  } cases[] = {
      {204, "", "/api/galleries/g1", "parsing /api/galleries/g1 response", 0},
      {200, "<html>", "/api/auth/me", "parsing /api/auth/me response", 0},
      {401, R"({"message":"Token expired"})", "/api/auth/me", "Token expired", 401},
      {409, R"({"error":"account_selection_required"})", "/api/auth/me",
       "account_selection_required", 409},
      {500, "<html><body>oops</body></html>", "/api/auth/me",
       "/api/auth/me returned 500 Internal Server Error", 500},
      {400, R"({"message":42,"error":"bad thing"})", "/api/x", "/api/x returned 400 Bad Request",
       400},
      {599, "", "/api/x", "/api/x returned 599 <unknown status code>", 599},
      {404, "", "/api/headshots?limit=5&search=a%20b",
       "/api/headshots?limit=5&search=a%20b returned 404 Not Found", 404},
      {200, "{} x", "/api/headshots?limit=5", "parsing /api/headshots?limit=5 response", 0},
  };
  for (const auto& c : cases) {
    auto [text, status] = failure(reply(c.status, c.body), c.path);
    EXPECT_EQ(text, c.text) << c.status << " " << c.body;
    EXPECT_EQ(status, c.api_status) << c.status << " " << c.body;
  }
}

TEST(CloudReply, AcceptedRepliesAreTheirJsonWithBadBytesReplaced) {
  EXPECT_EQ(cloud_send_json(reply(200, R"({"a":[1,2]})"), "/p"), json::parse(R"({"a":[1,2]})"));
  // The byte C3 opens a two-byte sequence that the closing quote cuts short. It is replaced by
  // U+FFFD, the bytes EF BF BD, so one damaged character does not cost the whole reply. The row
  // also shows that 201 is accepted like 200.
  EXPECT_EQ(cloud_send_json(reply(201, "\"caf\xC3\""), "/p"), json("caf\xEF\xBF\xBD"));
}

// Ids are placed in request paths, so characters with a meaning there, such as the slash and the
// question mark, must be refused along with the empty id. Letters means ASCII letters: the é is
// rejected.
TEST(CloudIds, OnlyLettersDigitsAndHyphens) {
  for (std::string_view ok : {"3f2a9c1e-7b4d-4e8a-9f00-1c2d3e4f5a6b", "a", "A-1"})
    EXPECT_NO_THROW(cloud_id_check(ok)) << ok;
  for (std::string_view bad : {"", "a_b", "a b", "a/b", "caf\xC3\xA9", "../x", "a?b"}) {
    try {
      cloud_id_check(bad);
      // Without this line an id that is wrongly accepted would pass unnoticed, because the text is
      // compared only in the handler.
      ADD_FAILURE() << "accepted " << bad;
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "Invalid gallery id");
    }
  }
}

// Encoding works byte by byte, so é, stored as C3 A9, becomes two escapes. A space becomes %20 and
// a real plus becomes %2B, so the two cannot be confused; in form encoding the space itself is
// written as a plus.
TEST(CloudQuery, EncodesEveryByteOutsideTheUnreservedSet) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Red & Blue", "Red%20%26%20Blue"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"x+y=z/?", "x%2By%3Dz%2F%3F"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api::cloud_query_encode(c.in), c.out) << c.in;
  // Form encoding is another rule and stays as it was.
  EXPECT_EQ(api::form_urlencode("a b"), "a+b");
}

// One leading plus is allowed, but no minus, space, fraction or hex prefix. 18446744073709551615
// is the largest 64-bit value; one more yields no value instead of wrapping round to 0.
TEST(CloudSession, ExpiryReadsOnlyPlainDigits) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"1700000000", 1700000000},
      {"+42", 42},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {" 42", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_expires_at(c.text), c.value) << '"' << c.text << '"';
}

// The texts have a fixed precedence. The invalid_credentials code wins over everything and gives a
// wording of its own, then comes error_description, then msg, then the general line with the
// status. An empty error_description still counts as present and gives an empty message, while
// null or a number does not. A body with a repeated key is not used at all, so neither "a" nor "b"
// appears.
TEST(CloudSession, SignInServiceErrorTexts) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  } cases[] = {
      {400, R"({"error_code":"invalid_credentials","error_description":"x","msg":"y"})",
       "Email or password is incorrect."},
      {422, R"({"error_description":"Password too weak","msg":"m"})", "Password too weak"},
      {422, R"({"error_description":"","msg":"m"})", ""},
      {429, R"({"msg":"Slow down"})", "Slow down"},
      {500, "<html>", "Cloud sign-in failed (500 Internal Server Error)"},
      {503, R"({"code":503})", "Cloud sign-in failed (503 Service Unavailable)"},
      {400, R"({"msg":7})", "Cloud sign-in failed (400 Bad Request)"},
      {400, R"({"msg":"a","msg":"b"})", "Cloud sign-in failed (400 Bad Request)"},
      {400, R"([])", "Cloud sign-in failed (400 Bad Request)"},
      {400, R"({"msg":null,"error_description":null})", "Cloud sign-in failed (400 Bad Request)"},
      {599, "", "Cloud sign-in failed (599 <unknown status code>)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gotrue_error_message(c.status, c.body), c.text) << c.body;
}

// Gives the refusal's text, or "(read)" when the list was accepted, so a missing refusal shows up
// as a mismatch.
std::string account_list_error(std::string_view text) {
  try {
    cloud_accounts_from_text(text);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(read)";
}

TEST(CloudAccounts, ListReadsEveryFieldOrRefusesTheWhole) {
  // client_id is the one field an account must have. The others become null when absent or null,
  // unknown keys such as extra are dropped, and the output has a fixed key order whatever the
  // reply's order was.
  const json read = cloud_accounts_from_text(
      R"({"accounts":[{"client_id":"c1","client_name":"Harbour","extra":1,"is_master_admin":true},
                      {"client_id":"c2","role":null}],"active_client_id":"c1"})");
  EXPECT_EQ(
      read.dump(),
      R"({"accounts":[{"client_id":"c1","client_name":"Harbour","client_slug":null,"role":null,)"
      R"("role_name":null,"role_color":null,"is_master_admin":true,"last_login_at":null},)"
      R"({"client_id":"c2","client_name":null,"client_slug":null,"role":null,"role_name":null,)"
      R"("role_color":null,"is_master_admin":null,"last_login_at":null}],"active_client_id":"c1"})");
  // An object with no keys at all is a valid answer: no accounts and none active.
  EXPECT_EQ(cloud_accounts_from_text("{}").dump(), R"({"accounts":[],"active_client_id":null})");

  // The position is that of the brace closing the account without its id, column 32, since only
  // there is it certain that the key will not come.
  EXPECT_EQ(account_list_error(R"({"accounts":[{"client_name":"x"}]})"),
            "Couldn't parse the account list: missing field `client_id` at line 1 column 32");
  EXPECT_EQ(account_list_error(R"({"accounts":[{"client_id":"c","is_master_admin":"yes"}]})"),
            "Couldn't parse the account list: invalid type: string \"yes\", expected a boolean at "
            "line 1 column 53");
  EXPECT_EQ(account_list_error(R"({"accounts":[],"accounts":[]})"),
            "Couldn't parse the account list: duplicate field `accounts` at line 1 column 25");
}

TEST(CloudMe, FieldsComeFromTheUserObject) {
  // Only user_id and client_id are required here. A missing email becomes an empty text and a
  // missing role becomes viewer, while a permission that is absent or not a boolean becomes null:
  // "yes" is not read as true. The client's name is lifted out of the nested client object.
  const json me = cloud_me_from_reply(json::parse(
      R"({"user":{"user_id":"u1","client_id":"c1","display_name":"","can_upload":"yes",
                  "can_manage_galleries":false,"client":{"client_name":"Harbour"}}})"));
  EXPECT_EQ(me.dump(), R"({"user_id":"u1","client_id":"c1","email":"","display_name":"",)"
                       R"("role":"viewer","client_name":"Harbour","can_upload":null,)"
                       R"("can_manage_galleries":false,"can_download_originals":null})");
  struct Case {
    std::string reply, text;
  } cases[] = {
      {R"({"users":{}})", "/api/auth/me response missing user"},
      {R"({"user":"u1"})", "/api/auth/me response missing user"},
      {R"([1])", "/api/auth/me response missing user"},
      {R"({"user":{"client_id":"c1"}})", "me: missing user_id"},
      {R"({"user":{"user_id":7,"client_id":"c1"}})", "me: missing user_id"},
      {R"({"user":{"user_id":"u1"}})", "me: missing client_id"},
  };
  for (const auto& c : cases) {
    try {
      cloud_me_from_reply(json::parse(c.reply));
      ADD_FAILURE() << c.reply;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.reply;
    }
  }
}

std::string roster_error(std::string_view text) {
  try {
    cloud_people_from_text(text);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(read)";
}

// The jersey number is text, so a bare 23 is refused, and because it stands in the second person
// the valid first one is lost with it. The error is placed at the number's last digit, column 56.
TEST(CloudRoster, PeopleAreReadWholeOrNotAtAll) {
  const json people = cloud_people_from_text(
      R"([{"person_id":"p1","name":"Ana","jersey_number":null,"is_indexed":true,"x":[1]}])");
  EXPECT_EQ(people.dump(),
            R"([{"person_id":"p1","name":"Ana","jersey_number":null,)"
            R"("position":null,"team_name":null,"headshot_url":null,"is_indexed":true}])");
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"([{"person_id":"p1"},{"person_id":"p2","jersey_number":23}])",
       "Couldn't parse the roster: invalid type: integer `23`, expected a string at line 1 "
       "column 56"},
      {R"([{"person_id":"p1","name":"A","name":"B"}])",
       "Couldn't parse the roster: duplicate field `name` at line 1 column 36"},
      {R"([{"name":"A"}])",
       "Couldn't parse the roster: missing field `person_id` at line 1 column 13"},
      {R"({"error":"nope"})",
       "Couldn't parse the roster: invalid type: map, expected a sequence at line 1 column 16"},
      {R"([{"person_id":"p1","is_indexed":"true"}])",
       "Couldn't parse the roster: invalid type: string \"true\", expected a boolean at line 1 "
       "column 38"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(roster_error(c.text), c.error) << c.text;
}

// A category without subcategories gets an empty list, but an explicit null there is refused, at
// the end of that null. Names that are missing become null.
TEST(CloudRoster, CategoriesListTheirTeams) {
  EXPECT_EQ(roster_categories_from_text(
                R"([{"category_id":"c1","subcategories":[{"subcategory_id":"s1","name":"U12"}]},
                    {"category_id":"c2","name":"Adults"}])")
                .dump(),
            R"([{"category_id":"c1","name":null,"subcategories":[{"subcategory_id":"s1",)"
            R"("name":"U12","display_name":null}]},{"category_id":"c2","name":"Adults",)"
            R"("subcategories":[]}])");
  try {
    roster_categories_from_text(R"([{"category_id":"c1","subcategories":null}])");
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Couldn't parse the team list: invalid type: null, expected a sequence "
                           "at line 1 column 41");
  }
}

// The query's members are the subcategory id, the team name, the search text and the limit. The
// limit is forced into 1 to 2000, so 0 becomes 1 and 2001 becomes 2000. Texts are trimmed and then
// encoded, and those left blank add no parameter; an empty subcategory id is likewise left out
// instead of being refused.
TEST(CloudRoster, HeadshotPaths) {
  struct Case {
    HeadshotQuery query;
    std::string path;
  } cases[] = {
      {{"a1-b2", " Red & Blue ", std::nullopt, 5000},
       "/api/headshots?limit=2000&subcategory_id=a1-b2&team_name=Red%20%26%20Blue"},
      {{std::nullopt, std::nullopt, std::nullopt, 0}, "/api/headshots?limit=1"},
      {{"", "   ", "Ana María", 2001}, "/api/headshots?limit=2000&search=Ana%20Mar%C3%ADa"},
      {{std::nullopt, std::nullopt, std::nullopt, 40}, "/api/headshots?limit=40"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(headshots_path(c.query), c.path);
  // A subcategory id that is present must pass the id check, which reports it with the gallery
  // wording. Copied in as it stands, "a&b=c" would add a parameter of its own to the query.
  for (const char* bad : {"a_b", "a&b=c", "a b"}) {
    try {
      headshots_path({bad, std::nullopt, std::nullopt, 5});
      ADD_FAILURE() << bad;
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "Invalid gallery id");
    }
  }
}

// What cannot be decoded stays exactly as written: surrogates such as D800, values past 10FFFF,
// unknown names and an ampersand with no semicolon. Names are case-sensitive, though the hex
// marker may be x or X. Eight digits still decode while nine do not. The text is gone through
// once, so &amp;amp; yields &amp; and not a bare ampersand.
TEST(CloudRoster, HtmlEntities) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Salt &amp; Pepper", "Salt & Pepper"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#+65;", "A"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#-65;", "&#-65;"},
      {"&#;", "&#;"},
      {"a&nbsp;b", "a b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&LT;&foo;", "&LT;&foo;"},
      {"&amp;amp;", "&amp;"},
      {"&#00000065;", "A"},
      {"&#000000065;", "&#000000065;"},
      {"AT&T", "AT&T"},
      {"&#233;", "\xC3\xA9"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"no entity", "no entity"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
}

TEST(CloudRoster, PeopleNormalisedForImport) {
  // Every person gets the position " &amp; ", which must come out as "&", and a team name that has
  // no place in the normalised record.
  auto person = [](std::string id, json name, json jersey = nullptr, json url = nullptr) {
    return json{{"person_id", id},       {"name", name},        {"jersey_number", jersey},
                {"position", " &amp; "}, {"team_name", "Reds"}, {"headshot_url", url},
                {"is_indexed", true}};
  };
  // No value means the person is skipped. The id is trimmed, then must be 1 to 64 letters, digits
  // or hyphens: 64 pass, 65 do not. Entities are decoded before the blank check, so a name of just
  // &nbsp; counts as empty. A blank jersey number and a headshot address such as "pending" are
  // dropped without losing the person.
  struct Case {
    json person;
    std::optional<CloudRosterPerson> out;
  } cases[] = {
      {person("  ab-12 ", " Ana &amp; Bo ", " 7 ", " https://x/a.jpg "),
       CloudRosterPerson{"ab-12", "Ana & Bo", "7", "&", "https://x/a.jpg"}},
      {person("ab_12", "Ana"), std::nullopt},
      {person(std::string(65, 'a'), "Ana"), std::nullopt},
      {person(std::string(64, 'a'), "Ana"),
       CloudRosterPerson{std::string(64, 'a'), "Ana", std::nullopt, "&", std::nullopt}},
      {person("p1", "&nbsp;"), std::nullopt},
      {person("p1", nullptr), std::nullopt},
      {person("", "Ana"), std::nullopt},
      {person("p1", "Ana", "  ", "pending"),
       CloudRosterPerson{"p1", "Ana", std::nullopt, "&", std::nullopt}},
      {person("p1", "Ana", nullptr, "   "),
       CloudRosterPerson{"p1", "Ana", std::nullopt, "&", std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalise_cloud_person(c.person), c.out) << c.person.dump();
}

// Here an unset value is left out of the object, unlike the records above, which write null. A
// receiver must therefore test whether run_id and note are there.
TEST(CloudProgress, OptionalKeysAreLeftOut) {
  EXPECT_EQ(
      transfer_progress_json({"download", 3, 10, 1, "p-7", std::nullopt, std::nullopt}).dump(),
      R"({"kind":"download","done":3,"total":10,"failed":1,"filename":"p-7"})");
  EXPECT_EQ(transfer_progress_json({"upload", 10, 10, 2, "a.jpg", "run-1", "retrying"}).dump(),
            R"({"kind":"upload","done":10,"total":10,"failed":2,"filename":"a.jpg",)"
            R"("run_id":"run-1","note":"retrying"})");
  // Event names may hold letters, digits, hyphens, underscores, slashes and colons. A dot, a
  // space, a non-ASCII letter or an empty name is refused.
  for (std::string_view ok : {"cloud-headshot-progress", "cloud-download-progress",
                              "cloud-upload-progress", "cloud-delete-progress", "a/b:c_d"})
    EXPECT_TRUE(event_name_allowed(ok)) << ok;
  for (std::string_view bad : {"", "a b", "a.b", "caf\xC3\xA9"})
    EXPECT_FALSE(event_name_allowed(bad)) << bad;
}

} // namespace
} // namespace lumora::cloud
