// The photo record and the photo commands against the fake service: paths,
// clamps and encodings, the update's body, the strict page reading and the
// one-at-a-time delete with its progress.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/photos.hpp"
#include "core/error.hpp"
#include "gallery_fixture.hpp"

namespace lumora {
namespace {

using testing::HttpAnswer;
using testing::json_reply;

// Checks the photo readers directly on reply texts, then through the commands, comparing answers,
// requests and events literally. In the direct tests page_or_error folds a parsed page or a
// refusal into one string, so a table row can expect either. PhotoTest seeds two galleries before
// each test, and the command tests then inspect what went out through service_requests().
// cloud.route() fixes the answer for one method and path, so it must run before the command meant
// to meet it. The list below is the expected key order of a written record: a moved key fails the
// comparison just as a missing one does.
constexpr const char* kPhotoKeys[] = {
    "photo_id",
    "gallery_id",
    "photo_url",
    "photo_filename",
    "original_filename",
    "display_name",
    "file_size",
    "width",
    "height",
    "approved_people",
    "persons_shown",
    "xmp_persons",
    "face_count",
    "pending_matches",
    "created_at",
    "updated_at",
    "variant_token",
    "description_caption",
    "headline",
    "title_object",
    "keywords",
    "alt_text",
    "personality",
    "event",
    "location",
    "city",
    "state",
    "country",
    "iso_country_code",
    "job_id",
    "creator_photographer",
    "creator_job_title",
    "credit",
    "source",
    "copyright",
    "copyright_url",
    "description_writer",
    "category",
    "supp_cat_1",
    "supp_cat_2",
    "supp_cat_3",
    "iptc_scene",
    "iptc_subject_code",
    "intellectual_genre",
    "contact_email",
    "contact_phone",
    "capture_datetime",
};

// Returns the keys in iteration order, and the comparisons depend on that. photo_id before
// gallery_id is not alphabetical, so they hold only while json keeps insertion order through both
// dump() and parse().
std::vector<std::string> keys_of(const json& record) {
  std::vector<std::string> out;
  for (auto& [key, value] : record.items())
    out.push_back(key);
  return out;
}

// Folds both outcomes into one string: the page's compact dump, or the error's text. Only
// CommandError is turned into text; any other exception escapes and fails the test.
std::string page_or_error(const std::string& reply) {
  try {
    return cloud::photos_page_from_text(reply, "Couldn't parse the photo list").dump();
  } catch (const CommandError& e) {
    return e.what();
  }
}

TEST(PhotoRecord, APhotoWithOnlyItsIdIsWrittenWithAllFortySevenKeys) {
  // upload_size is not among the 47 keys, so it must vanish from the record without making the
  // reply unreadable.
  const json page =
      json::parse(page_or_error(R"({"photos":[{"photo_id":"p-1","upload_size":9}]})"));
  ASSERT_EQ(page["photos"].size(), 1u);
  const json& photo = page["photos"][0];
  EXPECT_EQ(keys_of(photo), std::vector<std::string>(std::begin(kPhotoKeys), std::end(kPhotoKeys)));
  EXPECT_EQ(photo["photo_id"], "p-1");
  // A key the reply left out is written as null instead of being dropped, so a reader of the
  // record can look up any of the 47 names without testing for presence first.
  for (auto& [key, value] : photo.items())
    if (key != "photo_id") {
      EXPECT_TRUE(value.is_null()) << key;
    }
  EXPECT_EQ(keys_of(page),
            (std::vector<std::string>{"photos", "total", "named_count", "limit", "offset"}));
}

// Column numbers count characters of the whole reply and point at the last character of the
// offending value. In {"photos":null} the null fills columns 11 to 14, hence 14. A missing field
// is reported at the brace closing its object, and a duplicate at the end of the repeated key,
// before its value is looked at.
TEST(PhotoRecord, PagesReadWholeOrNotAtAll) {
  const std::string nulls = R"("total":null,"named_count":null,"limit":null,"offset":null})";
  struct Case {
    // The rows also fix the number rules. 3.0 and 1e3 are refused although their values are whole,
    // because a fraction or exponent makes them floating point. 9223372036854775808 is one past
    // the largest i64 and is refused, while 9223372036854775807 passes as a limit. An absent
    // photos key gives an empty list, but an explicit null there is an error.
    std::string reply;
    std::string answer; // a page field to check as "key=value", or the error text
  } cases[] = {
      {"{}", R"({"photos":[],)" + nulls},
      {R"({"photos":null})",
       "Couldn't parse the photo list: invalid type: null, expected a sequence at line 1 column "
       "14"},
      {"null",
       "Couldn't parse the photo list: invalid type: null, expected struct CloudPhotosPage at "
       "line 1 column 4"},
      {R"({"photos":[{"photo_id":"a"},{"width":4}]})",
       "Couldn't parse the photo list: missing field `photo_id` at line 1 column 39"},
      {R"({"photos":[{"photo_id":5}]})",
       "Couldn't parse the photo list: invalid type: integer `5`, expected a string at line 1 "
       "column 24"},
      {R"({"photos":["p-1"]})",
       "Couldn't parse the photo list: invalid type: string \"p-1\", expected struct CloudPhoto "
       "at line 1 column 16"},
      {R"({"photos":[{"photo_id":"a","width":1.5}]})",
       "Couldn't parse the photo list: invalid type: floating point `1.5`, expected i64 at line 1 "
       "column 38"},
      {R"({"photos":[{"photo_id":"a","width":3.0}]})",
       "Couldn't parse the photo list: invalid type: floating point `3.0`, expected i64 at line 1 "
       "column 38"},
      {R"({"photos":[{"photo_id":"a","height":1e3}]})",
       "Couldn't parse the photo list: invalid type: floating point `1000.0`, expected i64 at "
       "line 1 column 39"},
      {R"({"photos":[{"photo_id":"a","file_size":9223372036854775808}]})",
       "Couldn't parse the photo list: invalid value: integer `9223372036854775808`, expected i64 "
       "at line 1 column 58"},
      {R"({"photos":[{"photo_id":"a","face_count":"3"}]})",
       "Couldn't parse the photo list: invalid type: string \"3\", expected i64 at line 1 column "
       "43"},
      {R"({"photos":[{"photo_id":"a","approved_people":["Ana"]}]})",
       "Couldn't parse the photo list: invalid type: sequence, expected a string at line 1 column "
       "52"},
      {R"({"photos":[{"photo_id":"a","headline":true}]})",
       "Couldn't parse the photo list: invalid type: boolean `true`, expected a string at line 1 "
       "column 42"},
      {R"({"photos":[{"photo_id":"a","photo_id":"b"}]})",
       "Couldn't parse the photo list: duplicate field `photo_id` at line 1 column 37"},
      {R"({"photos":[],"total":2.0})",
       "Couldn't parse the photo list: invalid type: floating point `2.0`, expected i64 at line 1 "
       "column 24"},
      {R"({"photos":[],"photos":[]})",
       "Couldn't parse the photo list: duplicate field `photos` at line 1 column 21"},
      {R"({"total":3,"named_count":-4,"limit":9223372036854775807,"offset":0,"x":{}})",
       R"({"photos":[],"total":3,"named_count":-4,"limit":9223372036854775807,"offset":0})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(page_or_error(c.reply), c.answer) << c.reply;

  // For the fields inside a photo an explicit null and an absent key mean the same: the first
  // photo sends width as null, the second omits it, and both read back null. Negative counts are
  // kept, and approved_people stays one comma-separated text, never a list.
  const json page = json::parse(page_or_error(
      R"({"photos":[{"photo_id":"a","width":null,"pending_matches":-1,"approved_people":"Ana, Bo"},)"
      R"({"photo_id":"b"}],"total":2})"));
  EXPECT_TRUE(page["photos"][0]["width"].is_null());
  EXPECT_TRUE(page["photos"][1]["width"].is_null());
  EXPECT_EQ(page["photos"][0]["pending_matches"], -1);
  EXPECT_EQ(page["photos"][0]["approved_people"], "Ana, Bo");
  EXPECT_EQ(page["total"], 2);
}

// Two kinds of failure are kept apart. A reply with no photo key, or one that is not an object,
// gets the fixed text without a position; a photo key holding something unreadable gets the
// parser's text. The column still counts from the start of the whole reply, so the photo lacking
// its id fails at 25, not at 16.
TEST(PhotoRecord, TheUpdatedPhoto) {
  struct Case {
    std::string reply, text;
  } cases[] = {
      {R"({"ok":true})", "Update response missing photo"},
      {"[]", "Update response missing photo"},
      {R"({"photo":null})",
       "Couldn't parse the updated photo: invalid type: null, expected struct CloudPhoto at line "
       "1 column 13"},
      {R"({"photo":{"headline":"x"}})",
       "Couldn't parse the updated photo: missing field `photo_id` at line 1 column 25"},
  };
  for (const auto& c : cases) {
    // Stays in place when nothing is thrown, so a reply that is wrongly accepted shows up as a
    // mismatch against the expected text.
    std::string got = "(read)";
    try {
      cloud::updated_photo_from_text(c.reply);
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.text) << c.reply;
  }
  // The reader returns the photo itself, unwrapped from its "photo" key, and fills it up to the
  // full key set even though the reply carried two fields.
  EXPECT_EQ(cloud::updated_photo_from_text(R"({"photo":{"photo_id":"p","city":"Oslo"}})").size(),
            47u);
}

class PhotoTest : public testing::GalleryCommandTest {
protected:
  PhotoTest() {
    service.add_gallery(R"({"gallery_id":"g-1","gallery_title":"Spring Cup"})");
    service.add_gallery(R"({"gallery_id":"g-2","gallery_title":"Final"})");
    service.add_photo(
        "g-1",
        R"({"photo_id":"p-1","display_name":"IMG_1.jpg","approved_people":"Zo\u00eb Ana","width":6000})");
    service.add_photo("g-1",
                      R"({"photo_id":"p-2","display_name":"IMG_2.jpg","pending_matches":-1})");
    service.add_photo("g-1", R"({"photo_id":"p-3","display_name":"IMG_3.jpg"})");
    service.add_photo("g-2", R"({"photo_id":"p-4","approved_people":"Zo\u00eb Ana"})");
  }
  // Gives an empty string when nothing was sent, so a command that made no request fails the
  // comparison instead of calling back() on an empty vector.
  std::string last_target() const {
    auto seen = service_requests();
    return seen.empty() ? "" : seen.back().target;
  }
};

// The limit is forced into 1 to 200, so 0 becomes 1 and 5000 becomes 200, while the offset passes
// unchanged up to the largest u32. The search text is trimmed before it is encoded; one that is
// null or only whitespace leaves the parameter out altogether.
TEST_F(PhotoTest, ListPathsClampTheLimitAndEncodeTheSearch) {
  web_base_nowhere();
  struct Case {
    json args;
    std::string target;
  } cases[] = {
      {{{"limit", 0}, {"offset", 0}}, "/api/galleries/g-1/photos?limit=1&offset=0"},
      {{{"limit", 5000}, {"offset", 7}}, "/api/galleries/g-1/photos?limit=200&offset=7"},
      {{{"limit", 200}, {"offset", 4294967295u}},
       "/api/galleries/g-1/photos?limit=200&offset=4294967295"},
      {{{"limit", 100}, {"offset", 0}, {"search", " \t "}},
       "/api/galleries/g-1/photos?limit=100&offset=0"},
      {{{"limit", 100}, {"offset", 0}, {"search", nullptr}},
       "/api/galleries/g-1/photos?limit=100&offset=0"},
      {{{"limit", 100}, {"offset", 0}, {"search", " IMG 2 "}},
       "/api/galleries/g-1/photos?limit=100&offset=0&search=IMG%202"},
      {{{"limit", 100}, {"offset", 0}, {"search", "Zo\u00eb"}},
       "/api/galleries/g-1/photos?limit=100&offset=0&search=Zo%C3%AB"},
  };
  // Takes each case by value because the gallery id, the same for all rows, is added to its
  // arguments here.
  for (auto c : cases) {
    c.args["galleryId"] = "g-1";
    ok("cloud_list_photos", c.args);
    EXPECT_EQ(last_target(), c.target) << c.args;
  }
  // The page is cut to two photos while total still counts all three in the gallery, so total must
  // not be taken for the length of the list.
  const json page = ok("cloud_list_photos", {{"galleryId", "g-1"}, {"limit", 2}, {"offset", 0}});
  ASSERT_EQ(page["photos"].size(), 2u);
  EXPECT_EQ(page["photos"][0]["width"], 6000);
  EXPECT_EQ(page["photos"][1]["pending_matches"], -1);
  EXPECT_EQ(page["photos"][1].size(), 47u);
  EXPECT_EQ(page["total"], 3);
  // p-4 carries the same name but belongs to g-2, so a list search that strayed outside its
  // gallery would return two photos here.
  const json found =
      ok("cloud_list_photos",
         {{"galleryId", "g-1"}, {"limit", 50}, {"offset", 0}, {"search", "Zo\u00eb"}});
  ASSERT_EQ(found["photos"].size(), 1u);
  EXPECT_EQ(found["photos"][0]["photo_id"], "p-1");
}

// The order is person, limit, offset and then gallery_id. An empty or null galleryId means every
// gallery and adds no parameter, unlike in the list command, where an empty id is refused. The
// person is trimmed and the limit clamped as for the list, so 900 becomes 200.
TEST_F(PhotoTest, SearchPathsPutThePersonFirst) {
  web_base_nowhere();
  struct Case {
    json args;
    std::string target;
  } cases[] = {
      {{{"person", " Zo\u00eb Ana "}, {"limit", 0}, {"offset", 3}},
       "/api/headshots/search-photos?person=Zo%C3%AB%20Ana&limit=1&offset=3"},
      {{{"person", "Zo\u00eb Ana"}, {"galleryId", ""}, {"limit", 900}, {"offset", 0}},
       "/api/headshots/search-photos?person=Zo%C3%AB%20Ana&limit=200&offset=0"},
      {{{"person", "Zo\u00eb Ana"}, {"galleryId", nullptr}, {"limit", 10}, {"offset", 0}},
       "/api/headshots/search-photos?person=Zo%C3%AB%20Ana&limit=10&offset=0"},
      {{{"person", "Zo\u00eb Ana"}, {"galleryId", "g-2"}, {"limit", 10}, {"offset", 0}},
       "/api/headshots/search-photos?person=Zo%C3%AB%20Ana&limit=10&offset=0&gallery_id=g-2"},
  };
  for (const auto& c : cases) {
    ok("cloud_search_photos", c.args);
    EXPECT_EQ(last_target(), c.target) << c.args;
  }
  // Part of a name is enough to match, and without a gallery the result spans both: p-1 from g-1
  // and p-4 from g-2.
  const json all =
      ok("cloud_search_photos", {{"person", "Zo\u00eb"}, {"limit", 10}, {"offset", 0}});
  EXPECT_EQ(all["photos"].size(), 2u);
  const json one = ok("cloud_search_photos",
                      {{"person", "Zo\u00eb"}, {"galleryId", "g-2"}, {"limit", 10}, {"offset", 0}});
  ASSERT_EQ(one["photos"].size(), 1u);
  EXPECT_EQ(one["photos"][0]["gallery_id"], "g-2");
}

// Keys that may not be edited are dropped silently as long as an editable one remains:
// upload_size, photo_id and capture_datetime never reach the body. A null is different from an
// absent key and is sent, as city shows. Keys go out sorted, so the order in which the caller
// built the fields does not change the body.
TEST_F(PhotoTest, UpdateSendsOnlyEditableFieldsSortedToTheWebBase) {
  // The list, search and delete tests call web_base_nowhere() instead. The two kinds of command
  // use different bases, and disabling the other one shows that an update does not fall back on
  // it.
  api_base_nowhere();
  struct Case {
    json fields;
    std::string body;
  } cases[] = {
      {{{"headline", "Final whistle"}, {"upload_size", 5}, {"photo_id", "p-9"}},
       R"({"headline":"Final whistle"})"},
      {{{"keywords", "cup, final"}, {"city", nullptr}, {"approved_people", "Ana"}},
       R"({"approved_people":"Ana","city":null,"keywords":"cup, final"})"},
      {{{"contact_phone", "+47"}, {"contact_email", "a@b.no"}, {"capture_datetime", "x"}},
       R"({"contact_email":"a@b.no","contact_phone":"+47"})"},
  };
  for (const auto& c : cases) {
    const json photo = ok("cloud_update_photo", {{"photoId", "p-2"}, {"fields", c.fields}});
    const auto seen = service_requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().method, "PUT");
    EXPECT_EQ(seen.back().target, "/api/photos/p-2");
    EXPECT_EQ(seen.back().body, c.body) << c.fields;
    EXPECT_EQ(photo.size(), 47u);
    // The photo_id p-9 given in the first row's fields changes neither the target nor the photo
    // that comes back.
    EXPECT_EQ(photo["photo_id"], "p-2");
  }
  // Read after all three updates: the later two did not mention headline, so leaving a field out
  // must leave the stored value alone.
  EXPECT_EQ(json::parse(*service.photo("p-2"))["headline"], "Final whistle");

  // Values that are no text go out as given (the service judges them), their
  // keys sorted at every depth.
  cloud.route("PUT", "/api/photos/p-3", json_reply(200, R"({"photo":{"photo_id":"p-3"}})"));
  // The nested braces build objects, because every entry is a pair starting with a string. credit
  // is given as b, then a holding y and x; it must leave as a holding x and y, then b. job_id
  // stays the number 12 and is not turned into text.
  ok("cloud_update_photo",
     {{"photoId", "p-3"},
      {"fields", {{"credit", {{"b", 1}, {"a", {{"y", 2}, {"x", 3}}}}}, {"job_id", 12}}}});
  EXPECT_EQ(last_body(), R"({"credit":{"a":{"x":3,"y":2},"b":1},"job_id":12})");
}

// Some rows break two rules at once to fix the order of the checks. A blank person is reported
// before the bad gallery id beside it, and a bad id before empty fields or an empty photo list.
// Ids are not trimmed, so " g-1" is refused, and a bad photo id in an update gets the gallery text
// too. 4294967296 is one past the largest u32.
TEST_F(PhotoTest, RefusalsComeFirstAndSendNothing) {
  struct Case {
    std::string command;
    json args;
    std::string text;
  } cases[] = {
      {"cloud_list_photos",
       {{"galleryId", "g_1"}, {"limit", 10}, {"offset", 0}},
       "Invalid gallery id"},
      {"cloud_list_photos",
       {{"galleryId", "g/1"}, {"limit", 10}, {"offset", 0}},
       "Invalid gallery id"},
      {"cloud_list_photos",
       {{"galleryId", ""}, {"limit", 10}, {"offset", 0}, {"search", "x"}},
       "Invalid gallery id"},
      {"cloud_list_photos",
       {{"galleryId", "g-1"}, {"limit", -1}, {"offset", 0}},
       "invalid args `limit` for command `cloud_list_photos`: invalid value: integer `-1`, "
       "expected u32"},
      {"cloud_list_photos",
       {{"galleryId", "g-1"}, {"limit", 1.5}, {"offset", 0}},
       "invalid args `limit` for command `cloud_list_photos`: invalid type: floating point "
       "`1.5`, expected u32"},
      {"cloud_list_photos",
       {{"galleryId", "g-1"}, {"limit", 10}, {"offset", 4294967296}},
       "invalid args `offset` for command `cloud_list_photos`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"cloud_search_photos",
       {{"person", "  "}, {"galleryId", "a/b"}, {"limit", 10}, {"offset", 0}},
       "Type a name to search for."},
      {"cloud_search_photos",
       {{"person", "Ana"}, {"galleryId", "a_b"}, {"limit", 10}, {"offset", 0}},
       "Invalid gallery id"},
      {"cloud_search_photos",
       {{"person", "Ana"}, {"galleryId", " g-1"}, {"limit", 10}, {"offset", 0}},
       "Invalid gallery id"},
      {"cloud_update_photo",
       {{"photoId", "p-1"}, {"fields", {{"photo_id", "x"}, {"persons_shown", "y"}}}},
       "Nothing to update."},
      {"cloud_update_photo",
       {{"photoId", "p-1"}, {"fields", json::object()}},
       "Nothing to update."},
      {"cloud_update_photo",
       {{"photoId", "p/1"}, {"fields", json::object()}},
       "Invalid gallery id"},
      {"cloud_update_photo",
       {{"photoId", "p-1"}, {"fields", json::array({"headline"})}},
       "invalid args `fields` for command `cloud_update_photo`: invalid type: sequence, expected "
       "a map"},
      {"cloud_delete_photos",
       {{"galleryId", "a/b"}, {"photoIds", json::array()}},
       "Invalid gallery id"},
      {"cloud_delete_photos",
       {{"galleryId", "g-1"}, {"photoIds", json::array()}},
       "No photos selected."},
      {"cloud_delete_photos",
       {{"galleryId", "g-1"}, {"photoIds", {"p-1", 2}}},
       "invalid args `photoIds` for command `cloud_delete_photos`: invalid type: integer `2`, "
       "expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(err(c.command, c.args), c.text) << c.command << " " << c.args;
  // Checked once after the whole table: a single request or progress event from any row, including
  // the deletes, would fail here.
  EXPECT_TRUE(service_requests().empty());
  EXPECT_TRUE(h.sink->events().empty());
}

// The list and the search share the page rules but not the opening of their error text, so each
// command must hand its own wording to the reader.
TEST_F(PhotoTest, MalformedRepliesGiveEachCommandsOwnText) {
  cloud.route("GET", "/api/galleries/g-1/photos", json_reply(200, R"({"photos":null})"));
  EXPECT_EQ(err("cloud_list_photos", {{"galleryId", "g-1"}, {"limit", 10}, {"offset", 0}}),
            "Couldn't parse the photo list: invalid type: null, expected a sequence at line 1 "
            "column 14");
  cloud.route("GET", "/api/headshots/search-photos",
              json_reply(200, R"({"photos":[{"photo_id":"a","width":1.5}]})"));
  EXPECT_EQ(err("cloud_search_photos", {{"person", "Ana"}, {"limit", 10}, {"offset", 0}}),
            "Couldn't parse the search results: invalid type: floating point `1.5`, expected i64 "
            "at line 1 column 38");
  cloud.route("PUT", "/api/photos/p-1", json_reply(200, R"({"photo":null})"));
  EXPECT_EQ(err("cloud_update_photo", {{"photoId", "p-1"}, {"fields", {{"city", "Oslo"}}}}),
            "Couldn't parse the updated photo: invalid type: null, expected struct CloudPhoto at "
            "line 1 column 13");
  // Routing the same method and path again replaces the earlier answer, so the second update meets
  // a reply without a photo key.
  cloud.route("PUT", "/api/photos/p-1", json_reply(200, R"({"updated":true})"));
  EXPECT_EQ(err("cloud_update_photo", {{"photoId", "p-1"}, {"fields", {{"city", "Oslo"}}}}),
            "Update response missing photo");
}

// The three ids take three paths: p-1 is deleted, "p 2" is refused locally because of its space,
// and p-3 is refused by the service. A failure does not stop the run, and each becomes one "id:
// reason" entry.
TEST_F(PhotoTest, DeleteGoesOneIdAtATimeWithProgressAfterEach) {
  web_base_nowhere();
  cloud.route("DELETE", "/api/galleries/g-1/photos/p-3",
              json_reply(403, R"({"message":"Only the photographer can delete this photo"})"));
  const json result =
      ok("cloud_delete_photos", {{"galleryId", "g-1"}, {"photoIds", {"p-1", "p 2", "p-3"}}});
  EXPECT_EQ(result.dump(), R"({"deleted":1,"failed":["p 2: invalid photo id",)"
                           R"("p-3: Only the photographer can delete this photo"]})");
  std::vector<std::string> events;
  // Other events are skipped, so this fixes the order and content of the delete progress only.
  // done counts every finished id, failed ones included, which is why it reaches 3 while one photo
  // was deleted. filename is present but empty.
  for (auto& [name, payload] : h.sink->events())
    if (name == "cloud-delete-progress") events.push_back(payload.dump());
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"kind":"delete","done":1,"total":3,"failed":0,"filename":""})",
                        R"({"kind":"delete","done":2,"total":3,"failed":1,"filename":""})",
                        R"({"kind":"delete","done":3,"total":3,"failed":2,"filename":""})"}));
  // Two requests for three ids: "p 2" used up a progress step without reaching the service.
  const auto seen = service_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/galleries/g-1/photos/p-1");
  EXPECT_EQ(seen[1].target, "/api/galleries/g-1/photos/p-3");
  // p-3 remains because the routed 403 answered in place of the normal delete; p-2 was never asked
  // for.
  EXPECT_EQ(service.photo_ids("g-1"), (std::vector<std::string>{"p-2", "p-3"}));
}

TEST_F(PhotoTest, DeletesNeverOverlapAndRepeatedIdsAreSentAgain) {
  // Each answer is held 150 ms in the handler and stamped before it is written:
  // a delete sent before the previous answer would arrive inside that window.
  // (Counting open connections would race with the server closing the last one.)
  using Clock = std::chrono::steady_clock;
  // Guards windows, which the handler fills while the command runs and the test body reads
  // afterwards. Both must be declared before the handler, since it captures them by reference.
  std::mutex lock;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> windows;
  cloud.route("DELETE", "/api/galleries/g-1/photos/p-2", [&](const testing::HttpRequestSeen&) {
    const auto arrived = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The arrival time is taken before the lock, so waiting for the lock cannot hide an overlap.
    std::lock_guard hold(lock);
    windows.emplace_back(arrived, Clock::now());
    return json_reply(200, R"({"ok":true})");
  });
  const json result =
      ok("cloud_delete_photos", {{"galleryId", "g-1"}, {"photoIds", {"p-2", "p-2", "p-2"}}});
  // The routed handler accepts every delete, so three equal ids count as three deletions; the
  // command does not drop repeats.
  EXPECT_EQ(result["deleted"], 3);
  std::lock_guard hold(lock);
  ASSERT_EQ(windows.size(), 3u);
  // Pairs sort by arrival first. Each arrival must then be no earlier than the end of the window
  // before it: with windows of 0 to 150 ms and 151 to 301 ms the check holds, while a second
  // arrival at 20 ms would fail it.
  std::sort(windows.begin(), windows.end());
  for (std::size_t i = 1; i < windows.size(); ++i)
    EXPECT_GE(windows[i].first, windows[i - 1].second) << "delete " << i + 1 << " overlapped";
  EXPECT_EQ(service_requests().size(), 3u);
}

// Being signed out is handled in two ways. The delete still succeeds as a command and reports the
// reason against each photo, whereas the list fails outright with the same text.
TEST_F(PhotoTest, NotSignedInFailsEachPhotoWithoutARequest) {
  ok("cloud_sign_out");
  const json result = ok("cloud_delete_photos", {{"galleryId", "g-1"}, {"photoIds", {"p-1"}}});
  EXPECT_EQ(result.dump(), R"({"deleted":0,"failed":["p-1: Not signed in to Lumora Cloud"]})");
  EXPECT_EQ(err("cloud_list_photos", {{"galleryId", "g-1"}, {"limit", 10}, {"offset", 0}}),
            "Not signed in to Lumora Cloud");
  EXPECT_TRUE(service_requests().empty());
}

} // namespace
} // namespace lumora
