// The gallery and folder commands against the fake service: the bodies they
// send, the refusals that send nothing, and the strict reading of replies.
#include <gtest/gtest.h>

#include "cloud/galleries.hpp"
#include "core/error.hpp"
#include "gallery_fixture.hpp"
#include "log_capture.hpp"

namespace lumora {
namespace {

using testing::json_reply;

// The keys of a gallery answer in the order the page receives them. Compared as a list, so a key
// that is added, dropped or moved fails the test.
constexpr const char* kGalleryKeys[] = {
    "gallery_id",  "gallery_title", "event_date", "status",    "visibility", "downloads_enabled",
    "photo_count", "athlete_count", "cover_url",  "folder_id", "created_at", "photographer_id"};

// Keeps the record's own key order instead of sorting, so callers check order and presence
// together.
std::vector<std::string> keys_of(const json& record) {
  std::vector<std::string> out;
  for (auto& [key, value] : record.items())
    out.push_back(key);
  return out;
}

// The reader's text of a reply, or "(read)" when it read.
template <class Read> std::string read_error(Read read, const std::string& text) {
  // Only CommandError is turned into text. Another exception type escapes and fails the test, so a
  // raw JSON library error can't pass for a proper refusal.
  try {
    read(text);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(read)";
}

class GalleryTest : public testing::GalleryCommandTest {
protected:
  GalleryTest() {
    // Starting state of the tests in this class: one folder with one gallery in it. The gallery
    // leaves out several known fields and has an extra one, upload_size, so an answer must both
    // fill in nulls and drop what it doesn't know.
    service.add_folder(R"({"folder_id":"f-1","folder_name":"Club","sort_order":2})");
    service.add_gallery(R"({"gallery_id":"g-1","gallery_title":"Spring Cup","photo_count":4,)"
                        R"("folder_id":"f-1","photographer_id":"user-1","upload_size":12})");
  }
};

TEST_F(GalleryTest, ListAnswersEveryGalleryWithAllTwelveKeysInOrder) {
  // Gallery commands talk to the API base. With the web base leading nowhere, a request sent to
  // the wrong one can't succeed.
  web_base_nowhere();
  service.add_gallery(R"({"gallery_id":"g-0"})");
  const json list = ok("cloud_list_galleries");
  ASSERT_EQ(list.size(), 2u);
  // The fields missing from the stored gallery come back as null and upload_size is gone. Checking
  // the dumped text also fixes the key order.
  EXPECT_EQ(list[0].dump(),
            R"({"gallery_id":"g-1","gallery_title":"Spring Cup","event_date":null,"status":null,)"
            R"("visibility":null,"downloads_enabled":null,"photo_count":4,"athlete_count":null,)"
            R"("cover_url":null,"folder_id":"f-1","created_at":null,"photographer_id":"user-1"})");
  // A gallery with nothing but an id still has the full set of keys. It comes second although
  // "g-0" sorts before "g-1": the service's order is kept.
  EXPECT_EQ(keys_of(list[1]),
            std::vector<std::string>(std::begin(kGalleryKeys), std::end(kGalleryKeys)));
  EXPECT_EQ(list[1]["gallery_id"], "g-0");
}

TEST_F(GalleryTest, CreateSendsTrimmedTextsInByteOrderAndOnlyWhatIsGiven) {
  web_base_nowhere();
  struct Case {
    json input;
    std::string body;
  } cases[] = {
      {{{"title", "  Spring Cup \t"}}, R"({"gallery_title":"Spring Cup"})"},
      {{{"title", "\u3000Cup\u00a0"}, {"event_date", "   "}, {"folder_id", ""}},
       R"({"gallery_title":"Cup"})"},
      {{{"title", "Cup"}, {"event_date", nullptr}, {"folder_id", nullptr}, {"colour", "red"}},
       R"({"gallery_title":"Cup"})"},
      {{{"title", "Cup"}, {"event_date", " 2025-05-01 "}, {"folder_id", "f-1"}},
       R"({"event_date":"2025-05-01","folder_id":"f-1","gallery_title":"Cup"})"},
  };
  for (const auto& c : cases) {
    const json gallery = ok("cloud_create_gallery", {{"input", c.input}});
    EXPECT_EQ(last_body(), c.body) << c.input;
    EXPECT_EQ(service_requests().back().method, "POST");
    EXPECT_EQ(keys_of(gallery).size(), 12u);
    // The id in the answer must be one the service now holds, so the answer comes from the created
    // gallery and not from the input.
    EXPECT_TRUE(service.gallery(gallery["gallery_id"].get<std::string>())) << gallery;
  }
  const json made = ok("cloud_create_gallery", {{"input", {{"title", "Final"}}}});
  EXPECT_EQ(made["gallery_title"], "Final");
  // The command sends only the title, so this value can come only from the service's reply.
  EXPECT_EQ(made["visibility"], "private");
  // The listing must show the new gallery exactly as the create command answered it, and last,
  // since the service appends.
  EXPECT_EQ(ok("cloud_list_galleries").back(), made);
}

TEST_F(GalleryTest, UpdateSendsOnlyTheFieldsGivenInByteOrder) {
  web_base_nowhere();
  // A body holds only the fields to change, so leaving a field out and clearing it differ. A blank
  // event_date is sent as null, where create drops it. The folder counts only with set_folder:
  // folder_id "f-9" without it is ignored, and set_folder without an id, or with an empty one,
  // sends null. A null title or set_folder counts as not given, while downloads_enabled false is a
  // real value and is sent.
  struct Case {
    json input;
    std::string body;
  } cases[] = {
      {{{"title", " New name "}}, R"({"gallery_title":"New name"})"},
      {{{"event_date", "  "}}, R"({"event_date":null})"},
      {{{"event_date", " 2025-06-01"}}, R"({"event_date":"2025-06-01"})"},
      {{{"set_folder", true}}, R"({"folder_id":null})"},
      {{{"set_folder", true}, {"folder_id", ""}}, R"({"folder_id":null})"},
      {{{"set_folder", true}, {"folder_id", "f-1"}}, R"({"folder_id":"f-1"})"},
      {{{"title", "T"}, {"folder_id", "f-9"}}, R"({"gallery_title":"T"})"},
      {{{"title", nullptr}, {"set_folder", nullptr}, {"downloads_enabled", true}},
       R"({"downloads_enabled":true})"},
      {{{"visibility", "password"}}, R"({"visibility":"password"})"},
      {{{"visibility", "public"},
        {"title", "T"},
        {"folder_id", "f-1"},
        {"set_folder", true},
        {"event_date", "2025-06-01"},
        {"downloads_enabled", false}},
       R"({"downloads_enabled":false,"event_date":"2025-06-01","folder_id":"f-1",)"
       R"("gallery_title":"T","visibility":"public"})"},
  };
  // The cases run one after another on the same gallery, so its state builds up; only the body of
  // the latest request is compared.
  for (const auto& c : cases) {
    const json gallery = ok("cloud_update_gallery", {{"galleryId", "g-1"}, {"input", c.input}});
    const auto seen = service_requests();
    // back() on an empty list is undefined, so the test stops here if no request arrived.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "PUT");
    EXPECT_EQ(seen.back().target, "/api/galleries/g-1");
    EXPECT_EQ(seen.back().body, c.body) << c.input;
    EXPECT_EQ(gallery["gallery_id"], "g-1");
  }
  // An earlier case set "password" and the last one "public", so this shows that the updates
  // reached the stored gallery and the last one won.
  EXPECT_EQ(json::parse(*service.gallery("g-1"))["visibility"], "public");
}

TEST_F(GalleryTest, RefusalsComeInTheirOrderAndSendNothing) {
  // Where an input has two faults, the text shows which check comes first. On create the title
  // precedes the folder id: a blank title with folder "a/b" answers about the title. On update the
  // gallery id comes first, then title, visibility and folder id, and "Nothing to update." comes
  // last.
  struct Case {
    std::string command;
    json args;
    // Ids and visibility are taken as written, never trimmed: " f-1" and " public" are refused,
    // and so is "Public" for its capital. A bad folder id gets the text "Invalid gallery id" too.
    // An id may hold a hyphen but not a slash, a blank or an underscore. A folder_id without
    // set_folder changes nothing, so alone it ends in "Nothing to update."
    std::string text;
  } cases[] = {
      {"cloud_create_gallery",
       {{"input", {{"title", "   "}, {"folder_id", "a/b"}}}},
       "Give the gallery a title."},
      {"cloud_create_gallery",
       {{"input", {{"title", "Cup"}, {"folder_id", "a/b"}}}},
       "Invalid gallery id"},
      {"cloud_create_gallery",
       {{"input", {{"title", "Cup"}, {"folder_id", " f-1"}}}},
       "Invalid gallery id"},
      {"cloud_create_gallery",
       {{"input", json::object()}},
       "invalid args `input` for command `cloud_create_gallery`: missing field `title`"},
      {"cloud_create_gallery",
       {{"input", {{"title", 5}}}},
       "invalid args `input` for command `cloud_create_gallery`: invalid type: integer `5`, "
       "expected a string"},
      {"cloud_create_gallery",
       {{"input", "Cup"}},
       "invalid args `input` for command `cloud_create_gallery`: invalid type: string \"Cup\", "
       "expected struct CloudCreateGalleryInput"},
      {"cloud_update_gallery",
       {{"galleryId", ""}, {"input", {{"title", " "}}}},
       "Invalid gallery id"},
      {"cloud_update_gallery",
       {{"galleryId", "g/1"}, {"input", json::object()}},
       "Invalid gallery id"},
      {"cloud_update_gallery",
       {{"galleryId", "g-1"}, {"input", {{"title", " "}, {"visibility", "Public"}}}},
       "Gallery title can't be empty."},
      {"cloud_update_gallery",
       {{"galleryId", "g-1"}, {"input", {{"visibility", "Public"}}}},
       "Invalid visibility value"},
      {"cloud_update_gallery",
       {{"galleryId", "g-1"}, {"input", {{"visibility", " public"}}}},
       "Invalid visibility value"},
      {"cloud_update_gallery",
       {{"galleryId", "g-1"}, {"input", {{"set_folder", true}, {"folder_id", "f 1"}}}},
       "Invalid gallery id"},
      {"cloud_update_gallery",
       {{"galleryId", "g-1"}, {"input", {{"folder_id", "f-1"}}}},
       "Nothing to update."},
      {"cloud_update_gallery",
       {{"galleryId", "g-1"}, {"input", json::object()}},
       "Nothing to update."},
      {"cloud_update_gallery",
       {{"galleryId", "g-1"}, {"input", {{"set_folder", "yes"}}}},
       "invalid args `input` for command `cloud_update_gallery`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"cloud_delete_gallery", {{"galleryId", "g_1"}}, "Invalid gallery id"},
      {"cloud_delete_gallery", {{"galleryId", ""}}, "Invalid gallery id"},
      {"cloud_create_folder",
       {{"input", {{"name", " \n "}, {"parent_folder_id", "a/b"}}}},
       "Give the folder a name."},
      {"cloud_create_folder",
       {{"input", {{"name", "Teams"}, {"parent_folder_id", "a/b"}}}},
       "Invalid gallery id"},
      {"cloud_create_folder",
       {{"input", {{"name", nullptr}}}},
       "invalid args `input` for command `cloud_create_folder`: invalid type: null, expected a "
       "string"},
      {"cloud_create_folder",
       {{"input", json::object()}},
       "invalid args `input` for command `cloud_create_folder`: missing field `name`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err(c.command, c.args), c.text) << c.command << " " << c.args;
  // Checked once after the whole table: one request from any of the refused commands would show up
  // here.
  EXPECT_TRUE(service_requests().empty());
  EXPECT_TRUE(service.gallery("g-1"));
}

TEST_F(GalleryTest, DeleteRemovesTheGalleryAndAnswersNull) {
  web_base_nowhere();
  // Looks at the raw answer text, since the command has to answer a JSON null, not an empty reply
  // or the service's own body.
  EXPECT_EQ(raw("cloud_delete_gallery", {{"galleryId", "g-1"}}), "null");
  EXPECT_FALSE(service.gallery("g-1"));
  EXPECT_EQ(service_requests().back().method, "DELETE");
  EXPECT_EQ(service_requests().back().target, "/api/galleries/g-1");
  // The gallery is gone by now, so the second delete reaches the service and passes on its
  // refusal; deleting twice is not treated as success.
  EXPECT_EQ(err("cloud_delete_gallery", {{"galleryId", "g-1"}}), "Gallery not found");

  // A 200 status alone is not enough, even for a delete whose answer is dropped: the body must be
  // JSON. "gone" fails at its first letter, and the words after the path are the JSON library's
  // own.
  cloud.route("DELETE", "/api/galleries/g-2", json_reply(200, "gone"));
  EXPECT_EQ(err("cloud_delete_gallery", {{"galleryId", "g-2"}}),
            "parsing /api/galleries/g-2 response: [json.exception.parse_error.101] parse error at "
            "line 1, column 1: syntax error while parsing value - invalid literal; last read: 'g'");
}

TEST_F(GalleryTest, TheServicesRefusalIsAnsweredUnchanged) {
  // A JSON error body with a "message" becomes the command's error word for word, without status
  // or path added.
  cloud.route("POST", "/api/galleries",
              json_reply(403, R"({"message":"You can't create galleries in this folder"})"));
  EXPECT_EQ(err("cloud_create_gallery", {{"input", {{"title", "Cup"}}}}),
            "You can't create galleries in this folder");
  // "oops" is no JSON and gives no message to pass on, so the error is put together from the path
  // and the status line.
  cloud.route("GET", "/api/galleries", json_reply(500, "oops"));
  EXPECT_EQ(err("cloud_list_galleries", json::object()),
            "/api/galleries returned 500 Internal Server Error");
}

TEST_F(GalleryTest, AnAnswerPastTheCapIsAnsweredWithTheCap) {
  // The body is valid JSON, an empty array padded with 9 << 20 = 9,437,184 blanks. Without the cap
  // it would read as an empty list, so only its size can cause the refusal.
  testing::HttpAnswer declared = json_reply(200, "[" + std::string(9u << 20, ' ') + "]");
  testing::HttpAnswer endless;
  // A chunked body announces no total length, so the cap has to be applied while the bytes arrive.
  // Waiting for the end before measuring would never finish.
  endless.headers = {{"Transfer-Encoding", "chunked"}};
  endless.body = "[" + std::string(1u << 20, ' ');
  endless.endless = true;
  // Both ways of going over the cap must give the same text, whether or not the size could be
  // known beforehand.
  for (const testing::HttpAnswer& answer : {declared, endless}) {
    cloud.route("GET", "/api/galleries", answer);
    EXPECT_EQ(err("cloud_list_galleries", json::object()),
              "calling /api/galleries: The server sent more than 8 MB; stopped.");
  }
}

TEST_F(GalleryTest, NoRequestOrReplyBodyIsLogged) {
  // Set up before the commands run, so that whatever they log is captured.
  testing::LogCapture log;
  // This reply has its text under "error", where the refusal test uses "message"; either key
  // supplies the command's error.
  cloud.route("POST", "/api/galleries", json_reply(400, R"({"error":"Reply-7f3a"})"));
  EXPECT_EQ(err("cloud_create_gallery", {{"input", {{"title", "Title-51c2"}}}}), "Reply-7f3a");
  ok("cloud_update_gallery", {{"galleryId", "g-1"}, {"input", {{"title", "Title-9d0e"}}}});
  const std::string text = log.text();
  // The two titles travel in request bodies, one in a create that fails and one in an update that
  // succeeds. "Spring Cup" is the stored title from the fixture, which no command here sends.
  for (const char* secret : {"Title-51c2", "Title-9d0e", "Spring Cup"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
}

// Calls the reader directly on reply texts, without a service or database, so the position in an
// error can be checked against the exact input.
TEST(GalleryReplies, ListsReadWholeOrNotAtAll) {
  struct Case {
    std::string reply;
    // A list may come bare, under "items" or under "galleries". One bad record refuses the whole
    // list, even after a good one. Counts must be written as integers: 3.0 and 1e3 are refused,
    // and 9223372036854775808 is one more than an i64 holds. A repeated key is an error even if
    // its first value was null.
    std::string answer; // the list's JSON, or the error text
  } cases[] = {
      {"[]", "[]"},
      {R"({"items":[]})", "[]"},
      {R"({"galleries":[]})", "[]"},
      {R"({"galleries":null})",
       "Couldn't parse the gallery list: invalid type: null, expected a sequence at line 1 column "
       "17"},
      {R"({"galleries":{}})",
       "Couldn't parse the gallery list: invalid type: map, expected a sequence at line 1 column "
       "15"},
      {R"({"galleries":[{"gallery_id":"g-1"},{"gallery_title":"x"}]})",
       "Couldn't parse the gallery list: missing field `gallery_id` at line 1 column 56"},
      {R"({"galleries":[{"gallery_id":7}]})",
       "Couldn't parse the gallery list: invalid type: integer `7`, expected a string at line 1 "
       "column 29"},
      {R"({"galleries":[{"gallery_id":"g","photo_count":3.5}]})",
       "Couldn't parse the gallery list: invalid type: floating point `3.5`, expected i64 at line "
       "1 column 49"},
      {R"({"galleries":[{"gallery_id":"g","photo_count":3.0}]})",
       "Couldn't parse the gallery list: invalid type: floating point `3.0`, expected i64 at line "
       "1 column 49"},
      {R"({"galleries":[{"gallery_id":"g","athlete_count":1e3}]})",
       "Couldn't parse the gallery list: invalid type: floating point `1000.0`, expected i64 at "
       "line 1 column 51"},
      {R"({"galleries":[{"gallery_id":"g","photo_count":9223372036854775808}]})",
       "Couldn't parse the gallery list: invalid value: integer `9223372036854775808`, expected "
       "i64 at line 1 column 65"},
      {R"({"galleries":[{"gallery_id":"g","photo_count":"4"}]})",
       "Couldn't parse the gallery list: invalid type: string \"4\", expected i64 at line 1 "
       "column 49"},
      {R"({"galleries":[{"gallery_id":"g","downloads_enabled":1}]})",
       "Couldn't parse the gallery list: invalid type: integer `1`, expected a boolean at line 1 "
       "column 53"},
      {R"({"galleries":[{"gallery_id":"g","gallery_title":"a","gallery_title":"b"}]})",
       "Couldn't parse the gallery list: duplicate field `gallery_title` at line 1 column 67"},
      {R"({"galleries":[{"gallery_id":"g","photo_count":null,"photo_count":-2}]})",
       "Couldn't parse the gallery list: duplicate field `photo_count` at line 1 column 64"},
  };
  // A column counts from 1 and points at the last character read. In {"galleries":null} the value
  // fills columns 14 to 17, so the error says 17; a missing field is reported at the record's
  // closing brace.
  for (const auto& c : cases) {
    std::string got;
    try {
      got = cloud::gallery_list_from_text(c.reply).dump();
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.answer) << c.reply;
  }
  // Accepted on purpose: a null count stays null, a negative one passes because only the type is
  // checked, and the unknown "x" is skipped, which leaves the twelve known keys.
  const json one = cloud::gallery_list_from_text(
      R"({"galleries":[{"gallery_id":"g","photo_count":null,"athlete_count":-1,"x":[1]}]})");
  EXPECT_EQ(one[0]["photo_count"], nullptr);
  EXPECT_EQ(one[0]["athlete_count"], -1);
  EXPECT_EQ(one[0].size(), 12u);
}

TEST(GalleryReplies, CreatedAndUpdatedGalleriesAndFolders) {
  // The function pointer lets one table drive three readers. A missing "gallery" or "folder" key
  // and one that is null are different errors: the first says the response lacks it, the second is
  // a parse error with a position. An object inside an array doesn't count as the wrapper.
  struct Case {
    json (*read)(std::string_view);
    std::string reply;
    std::string text;
  } cases[] = {
      {cloud::created_gallery_from_text, "{}", "Create-gallery response missing gallery"},
      {cloud::created_gallery_from_text, R"([{"gallery":{}}])",
       "Create-gallery response missing gallery"},
      {cloud::created_gallery_from_text, R"({"gallery":null})",
       "Couldn't parse the created gallery: invalid type: null, expected struct CloudGallery at "
       "line 1 column 15"},
      {cloud::created_gallery_from_text, R"({"gallery":{"gallery_id":"a"},"gallery":{}})",
       "Couldn't parse the created gallery: duplicate field `gallery` at line 1 column 39"},
      {cloud::updated_gallery_from_text, R"({"ok":true})", "Update response missing gallery"},
      {cloud::updated_gallery_from_text, R"({"gallery":{"gallery_title":"x"}})",
       "Couldn't parse the updated gallery: missing field `gallery_id` at line 1 column 32"},
      {cloud::created_folder_from_text, "{}", "Create-folder response missing folder"},
      {cloud::created_folder_from_text, R"({"folder":null})",
       "Couldn't parse the created folder: invalid type: null, expected struct CloudFolder at "
       "line 1 column 14"},
      {cloud::created_folder_from_text, R"({"folder":{"folder_id":"f","sort_order":1.5}})",
       "Couldn't parse the created folder: invalid type: floating point `1.5`, expected i64 at "
       "line 1 column 43"},
      {cloud::created_folder_from_text, R"({"folder":{"folder_id":"f","folder_name":"A"}})",
       "(read)"},
  };
  // Cases that should succeed expect "(read)", so reading without an error is checked by the same
  // comparison.
  for (const auto& c : cases)
    EXPECT_EQ(read_error(c.read, c.reply), c.text) << c.reply;
  // A folder always answers with its four keys: the absent ones are null and the unknown "x" is
  // dropped.
  EXPECT_EQ(cloud::created_folder_from_text(R"({"folder":{"folder_id":"f","x":1}})").dump(),
            R"({"folder_id":"f","folder_name":null,"parent_folder_id":null,"sort_order":null})");
}

TEST(FolderReplies, TheListingAndItsRightsLists) {
  // The end of an answer whose reply named no rights lists, closing brace included; it is appended
  // after the folders array.
  constexpr const char* kNulls = R"("manageable_folder_ids":null,"folder_admin_folder_ids":null,)"
                                 R"("uploadable_folder_ids":null,"managed_folder_ids":null,)"
                                 R"("downloadable_folder_ids":null})";
  // For a rights list, null means the reply didn't have it and [] means it was there and empty;
  // the two must stay apart. Ids keep the reply's order, "b" before "a", while the keys get a
  // fixed order. A missing "folders" reads as [], but a null one is refused. Unlike the gallery
  // list, a bare array is no folder listing.
  struct Case {
    std::string reply;
    std::string answer;
  } cases[] = {
      {"{}", std::string(R"({"folders":[],)") + kNulls},
      {R"({"folders":[{"folder_id":"f-1"}],"unknown":5})",
       std::string(R"({"folders":[{"folder_id":"f-1","folder_name":null,"parent_folder_id":null,)"
                   R"("sort_order":null}],)") +
           kNulls},
      {R"({"downloadable_folder_ids":["b","a"],"managed_folder_ids":[],"folders":[]})",
       R"({"folders":[],"manageable_folder_ids":null,"folder_admin_folder_ids":null,)"
       R"("uploadable_folder_ids":null,"managed_folder_ids":[],"downloadable_folder_ids":["b","a"]})"},
      {R"({"folders":null})",
       "Couldn't parse the folder list: invalid type: null, expected a sequence at line 1 column "
       "15"},
      {R"({"uploadable_folder_ids":["f-1",2]})",
       "Couldn't parse the folder list: invalid type: integer `2`, expected a string at line 1 "
       "column 33"},
      {R"({"managed_folder_ids":"f-1"})",
       "Couldn't parse the folder list: invalid type: string \"f-1\", expected a sequence at line "
       "1 column 27"},
      {R"({"folders":[{"folder_name":"Club"}]})",
       "Couldn't parse the folder list: missing field `folder_id` at line 1 column 34"},
      {"null",
       "Couldn't parse the folder list: invalid type: null, expected struct CloudFolderAccess at "
       "line 1 column 4"},
      {"[]", "Couldn't parse the folder list: invalid type: sequence, expected struct "
             "CloudFolderAccess at line 1 column 2"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = cloud::folder_access_from_text(c.reply).dump();
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.answer) << c.reply;
  }
}

TEST_F(GalleryTest, FoldersAreListedWithTheRightsOnTheWebBase) {
  // Folder commands use the web base, the opposite of the gallery commands, so here the API base
  // is the one put out of reach.
  api_base_nowhere();
  // Two of the five lists are given, one of them empty, so the answer has to show a filled list,
  // an empty one and nulls side by side.
  service.set_folder_rights(R"({"manageable_folder_ids":["f-1"],"managed_folder_ids":[]})");
  EXPECT_EQ(
      ok("cloud_list_folders").dump(),
      R"({"folders":[{"folder_id":"f-1","folder_name":"Club","parent_folder_id":null,"sort_order":2}],)"
      R"("manageable_folder_ids":["f-1"],"folder_admin_folder_ids":null,)"
      R"("uploadable_folder_ids":null,"managed_folder_ids":[],"downloadable_folder_ids":null})");
  EXPECT_EQ(service_requests().back().target, "/api/folders");
}

TEST_F(GalleryTest, CreateFolderSendsTheTrimmedNameAndAGivenParent) {
  api_base_nowhere();
  // An empty or null parent is left out of the body rather than sent as null, so it creates a
  // folder at the top level. A parent that is given goes out after the name, in byte order,
  // although the input has it first.
  struct Case {
    json input;
    std::string body;
  } cases[] = {
      {{{"name", "  Teams  "}}, R"({"folder_name":"Teams"})"},
      {{{"name", "Teams"}, {"parent_folder_id", ""}}, R"({"folder_name":"Teams"})"},
      {{{"name", "Teams"}, {"parent_folder_id", nullptr}}, R"({"folder_name":"Teams"})"},
      {{{"parent_folder_id", "f-1"}, {"name", "U12"}},
       R"({"folder_name":"U12","parent_folder_id":"f-1"})"},
  };
  for (const auto& c : cases) {
    const json folder = ok("cloud_create_folder", {{"input", c.input}});
    EXPECT_EQ(last_body(), c.body) << c.input;
    // The answer has the full set of folder keys in their order, also for the cases that sent no
    // parent.
    EXPECT_EQ(keys_of(folder), (std::vector<std::string>{"folder_id", "folder_name",
                                                         "parent_folder_id", "sort_order"}));
  }
  // The fixture's folder and one from each of the four cases make 5. "Teams" was created three
  // times, so a repeated name isn't merged or refused.
  EXPECT_EQ(ok("cloud_list_folders")["folders"].size(), 5u);
}

} // namespace
} // namespace lumora
