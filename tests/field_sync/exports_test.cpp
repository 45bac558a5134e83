/*
 * Runs the three field exports (rosters, templates and FTP destinations) against a temporary
 * database and compares the JSON they give with literal expected values. A test fills tables and
 * settings through the fixture, calls an export, and checks either the whole text or single
 * members. Whole texts can be compared because keys come out sorted and row timestamps are pinned
 * to a constant. Destination tests also use real files for the watermark images and a callback for
 * the saved passwords. Sealed passwords are checked by decrypting them here with OpenSSL, using a
 * key made from the same token.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <vector>

#include <openssl/evp.h>

#include "commands/field_sync/exports.hpp"
#include "core/sha256.hpp"
#include "db/delivery.hpp"
#include "field_fixture.hpp"
#include "platform/paths.hpp"
#include "secrets/store.hpp"

namespace lumora::testing {
namespace {

namespace fs = field_sync;
using namespace std::chrono_literals;

// Shared setup for the export tests. GoogleTest builds a new fixture object for each TEST_F, so
// rows do not carry over between tests. Within one test they do, which is why the table-driven
// loops below delete their rows at the start of a pass.
class FieldExportTest : public ::testing::Test {
protected:
  // The initialisers depend on the members' declaration order: the pool opens a file inside dir,
  // and data is given the opened pool. Destruction runs the other way, so the pool is released
  // before dir. Reordering the fields would break both.
  FieldExportTest() : pool(db::DbPool::open(dir / "lumora-local.db")), data(*pool) {}

  std::string rosters() { return fs::field_json_text(fs::export_field_rosters(*pool)); }
  std::string templates() { return fs::field_json_text(fs::export_field_templates(*pool)); }
  // Passwords are left out unless a test asks for them. The token is fixed to "tok", so a test
  // that opens a sealed password from this export must use the same text.
  nlohmann::json destinations(bool passwords = false, const fs::PasswordLookup& lookup = {}) {
    return fs::export_field_destinations(*pool, "tok", passwords, lookup);
  }

  // Inserts through the production write path, leaving all but four fields at their defaults.
  // DestinationCarriesEveryColumnSorted spells those defaults out, so changing one here or in the
  // write struct changes its expected text.
  std::int64_t destination(const std::string& name, std::optional<std::int64_t> preset = {}) {
    db::FtpDestinationWrite w;
    w.name = name;
    w.host = "ftp.example.net";
    w.username = "ed";
    w.watermark_preset_id = preset;
    const auto id = db::ftp_destination_insert(*pool, w);
    // The insert's own timestamps would differ from run to run, so both columns are overwritten
    // with the constant stamp. ?1 is used twice and bound once; ?2 is the new id.
    data.sql("UPDATE ftp_destinations SET created_at = ?1, updated_at = ?1 WHERE id = ?2",
             {std::string(kStamp), id});
    return id;
  }
  // Position, opacity 80 and scale 20 are the same for every preset, and
  // WatermarkImagesGoWholeOrNotAtAll expects them literally. The image path is stored without the
  // file having to exist, which lets tests name missing or odd paths.
  std::int64_t preset(const std::string& name, const std::string& image_path) {
    const auto id = db::watermark_preset_insert(*pool, {name, image_path, "bottom-right", 80, 20});
    data.sql("UPDATE watermark_presets SET created_at = ?1, updated_at = ?1 WHERE id = ?2",
             {std::string(kStamp), id});
    return id;
  }

  TempHome dir; // the application's own folders inside it
  std::unique_ptr<db::DbPool> pool;
  FieldData data;
};

// The password a phone holding token reads back, or nothing when it cannot.
std::optional<std::string> open_sealed(const std::string& token, const std::string& text) {
  auto raw = secrets::base64_decode(text);
  // A sealed text decodes to a 12-byte nonce, the ciphertext and a 16-byte tag, so 28 bytes is the
  // least it can hold. Without this check the unsigned subtraction below would wrap for shorter
  // input. Exactly 28 bytes is valid and means an empty password.
  if (!raw || raw->size() < 28) return std::nullopt;
  // SHA-256 gives 32 bytes, just the length of an AES-256 key.
  const auto key = sha256_bytes(token);
  const auto* buf = reinterpret_cast<const unsigned char*>(raw->data());
  const int ct_len = static_cast<int>(raw->size() - 28);
  std::string plain(static_cast<std::size_t>(ct_len), '\0');
  unsigned char tag[16];
  // The tag follows the ciphertext. For a 6-byte password the raw data is 34 bytes: nonce at 0 to
  // 11, ciphertext at 12 to 17, tag at 18 to 33.
  std::memcpy(tag, buf + 12 + ct_len, 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  // The order matters: the expected tag has to be set before the final call, which is where GCM
  // compares it. DecryptUpdate already writes plaintext that is not yet authenticated, so the
  // buffer may be returned only if the whole chain succeeds. The nonce length is not set because
  // 12 bytes is OpenSSL's default for GCM.
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), buf) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, buf + 12,
                        ct_len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
  // Runs on success and failure alike, because the chain above records its result instead of
  // returning early.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// Members stay in place when there is no data: single values become null, and collections become
// an empty list or object. A reader can therefore rely on the keys being there.
TEST_F(FieldExportTest, AFreshDatabaseExportsEmptyForms) {
  EXPECT_EQ(rosters(), R"({"cache_generated_at":null,"code_set_rows":[],"code_sets":[],)"
                       R"("rosters":[],"v":1})");
  EXPECT_EQ(templates(), R"({"active":null,"shotmark_default":null,"shotmark_sets":[],)"
                         R"("templates":{},"token_favorites":[],"v":1})");
  EXPECT_EQ(fs::field_json_text(destinations(true)), R"({"destinations":[],"v":1})");
}

// Roster 7 has data in every source and roster 8 almost none, so one text shows both the filled
// and the default form. "alpha" precedes "Varsity", which shows that names are ordered without
// regard to case; by bytes the capital V would come first.
TEST_F(FieldExportTest, RosterEntriesJoinTheTablesAndTheCacheInSortedForm) {
  data.roster(7, "Varsity", R"(["Home","Away"])");
  data.roster(8, "alpha", "not json");
  data.sql("UPDATE rosters SET league = 'NFHS' WHERE id = 7");
  // Away is inserted first and gets id 1, but Home has the lower sort_index and must be exported
  // first. Insertion order and expected order differ on purpose.
  data.sql("INSERT INTO roster_team_settings (roster_id, team_name, prefix, suffix, sort_index) "
           "VALUES (7, 'Away', 'a', '', 1), (7, 'Home', 'h', '!', 0)");
  // The name Ann Lee does not appear in the expected output: the exported rows are the ones held
  // in the cache entry.
  data.sql(
      "INSERT INTO roster_rows (roster_id, shortcode, full_name) VALUES (7, 'h12', 'Ann Lee')");
  // Entries are keyed by the roster id as text. Only known members of an entry are passed on, so
  // "extra" must vanish, and the keys inside column_info come out sorted although they are stored
  // the other way round.
  data.setting("field_roster_cache",
               R"({"v":1,"generated_at":"2026-03-04T05:06:07.089Z","rosters":{"7":{)"
               R"("rows":[{"shortcode":"h12","cells":["A","B","","",""],"person":null}],)"
               R"("column_info":[{"preset_value":"name","index":1}],"extra":{"z":1}}}})");
  EXPECT_EQ(
      rosters(),
      R"({"cache_generated_at":"2026-03-04T05:06:07.089Z","code_set_rows":[],"code_sets":[],)"
      R"("rosters":[)"
      R"({"archived_at":null,"bound_folders":[],"column_info":[],"league":null,)"
      R"("materialized":false,"name":"alpha","roster_id":8,"row_count":0,"rows":[],)"
      R"("team_settings":[],"teams":[],"updated_at":"2026-01-02 03:04:05"},)"
      R"({"archived_at":null,"bound_folders":[],"column_info":[{"index":1,"preset_value":"name"}],)"
      R"("league":"NFHS","materialized":true,"name":"Varsity","roster_id":7,"row_count":1,)"
      R"("rows":[{"cells":["A","B","","",""],"person":null,"shortcode":"h12"}],)"
      R"("team_settings":[{"id":2,"prefix":"h","roster_id":7,"sort_index":0,"suffix":"!",)"
      R"("team_name":"Home"},{"id":1,"prefix":"a","roster_id":7,"sort_index":1,"suffix":"",)"
      R"("team_name":"Away"}],"teams":["Home","Away"],"updated_at":"2026-01-02 03:04:05"}],)"
      R"("v":1})");
  // Unchanged data, same bytes.
  EXPECT_EQ(rosters(), rosters());
}

// "materialized" tells whether the cache has an entry under the roster's id, whatever that entry's
// value is: even null gives true, with empty lists for what it lacks. If "rosters" is itself a
// list, nothing can be looked up and the flag stays false, while generated_at is still passed on.
TEST_F(FieldExportTest, OnlyAnObjectCacheWithMembersGivesEntries) {
  data.roster(7, "Varsity");
  data.roster(9, "Junior");
  struct Case {
    const char* cache; // nullptr: no setting
    const char* generated;
    const char* roster7; // materialized, column_info, rows of roster 7
  };
  // Roster 9 is in no cache below, so it must keep this result in every case. That catches an
  // entry being applied to the wrong roster.
  const std::string none = "false [] []";
  const Case cases[] = {
      {R"({"generated_at":"g","rosters":{"7":{"column_info":[1],"rows":[{"b":1,"a":2}]}}})",
       R"("g")", R"(true [1] [{"a":2,"b":1}])"},
      {R"({"rosters":{"7":[1,2]}})", "null", "true [] []"},         // an entry that is a list
      {R"({"rosters":{"7":{"rows":[3]}}})", "null", "true [] [3]"}, // no column_info member
      {R"({"rosters":{"7":null}})", "null", "true [] []"},          // any value counts
      {R"({"generated_at":7,"rosters":{}})", "7", "false [] []"},
      {R"({"generated_at":"g","rosters":[{"7":{}}]})", R"("g")", "false [] []"},
      {"[]", "null", "false [] []"},
      {"{}", "null", "false [] []"},
      {"{broken", "null", "false [] []"},
      {"", "null", "false [] []"},
      {nullptr, "null", "false [] []"},
  };
  for (const Case& c : cases) {
    data.sql("DELETE FROM settings WHERE key = 'field_roster_cache'");
    if (c.cache) data.setting("field_roster_cache", c.cache);
    const auto out = fs::export_field_rosters(*pool);
    SCOPED_TRACE(c.cache ? c.cache : "(absent)");
    // Comparing dumps keeps the JSON type visible: the text "g" appears with its quotes, the
    // number 7 without, and a missing value as null.
    EXPECT_EQ(out["cache_generated_at"].dump(), c.generated);
    ASSERT_EQ(out["rosters"].size(), 2u);
    const auto& junior = out["rosters"][0];
    const auto& varsity = out["rosters"][1];
    ASSERT_EQ(varsity["roster_id"], 7);
    EXPECT_EQ(varsity["materialized"].dump() + " " + varsity["column_info"].dump() + " " +
                  varsity["rows"].dump(),
              c.roster7);
    EXPECT_EQ(junior["materialized"].dump() + " " + junior["column_info"].dump() + " " +
                  junior["rows"].dump(),
              none);
  }
}

TEST_F(FieldExportTest, TeamsAreTheStoredListOrAnEmptyOne) {
  // This is well-formed JSON of 400000 characters, so it is refused for its depth and not for its
  // syntax.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    std::string teams_json;
    const char* expected;
  };
  const Case cases[] = {
      {R"(["Home","Away"])", R"(["Home","Away"])"},
      {"not json", "[]"},
      {"", "[]"},
      {deep, "[]"}, // nested past what a worker's stack can print
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.teams_json.substr(0, 40));
    // Each case stores roster 7 again, so the previous one has to go first.
    data.sql("DELETE FROM rosters");
    data.roster(7, "Varsity", c.teams_json);
    EXPECT_EQ(fs::export_field_rosters(*pool)["rosters"][0]["teams"].dump(), c.expected);
  }
}

TEST_F(FieldExportTest, BoundFoldersComeInPathOrderAndOddBytesAreReplaced) {
  data.roster(7, "Varsity");
  data.roster(8, "Other");
  data.bind("/m/2026", 7);
  data.bind("/d", 8);
  data.bind("/x/y", 7);
  data.bind("/c/games", 7);
  // The hex escape ends at "g" because that is no hex digit. A name beginning with a to f would be
  // read as part of the escape.
  data.bind(std::string("/cards/\xFFgame"), 8);
  const auto out = fs::export_field_rosters(*pool);
  EXPECT_EQ(out["rosters"][1]["bound_folders"].dump(), R"(["/c/games","/m/2026","/x/y"])");
  // Plain dump() throws on invalid UTF-8 in nlohmann::json, so the byte must already have been
  // replaced by U+FFFD (EF BF BD) in the exported value itself.
  EXPECT_EQ(out["rosters"][0]["bound_folders"].dump(), "[\"/cards/\xEF\xBF\xBDgame\",\"/d\"]");
}

TEST_F(FieldExportTest, CodeSetsAndTheirRowsWithNullColumnsAsEmptyTexts) {
  // A NULL description stays null, unlike the NULL columns of a row, which become empty texts.
  // Refs comes first through its sort_index of 0, despite the higher id.
  data.sql("INSERT INTO roster_code_sets (id, name, column_count, description, sort_index) "
           "VALUES (1, 'Plays', 3, NULL, 1), (2, 'Refs', 2, 'officials', 0)");
  data.sql("INSERT INTO roster_code_set_rows (set_id, code, col_b, col_c, col_d, col_e, col_f, "
           "sort_index) VALUES (1, 'td', 'Touchdown', NULL, 'x', 'y', NULL, 2), "
           "(2, 'r1', NULL, NULL, NULL, NULL, NULL, 0), "
           "(1, 'fg', 'Field goal', '', NULL, NULL, NULL, 1)");
  const auto out = fs::export_field_rosters(*pool);
  EXPECT_EQ(
      out["code_sets"].dump(),
      R"([{"column_count":2,"description":"officials","name":"Refs","set_id":2,"sort_index":0},)"
      R"({"column_count":3,"description":null,"name":"Plays","set_id":1,"sort_index":1}])");
  // Rows are grouped by set_id and then ordered by sort_index, so r1 with index 0 still comes
  // last, being in set 2. Every row has five cells, for col_b to col_f, whatever its set's
  // column_count says.
  EXPECT_EQ(out["code_set_rows"].dump(),
            R"([{"cells":["Field goal","","","",""],"code":"fg","set_id":1,"sort_index":1},)"
            R"({"cells":["Touchdown","","x","y",""],"code":"td","set_id":1,"sort_index":2},)"
            R"({"cells":["","","","",""],"code":"r1","set_id":2,"sort_index":0}])");
}

// Two treatments stand side by side. The templates and favorites settings are parsed and written
// out again, which sorts object keys and drops spaces but keeps list order. The sets'
// column_labels_json and match_keys_json stay strings, so their quotes appear escaped.
TEST_F(FieldExportTest, TemplatesAreReserialisedSortedAndSetsKeepTheirTexts) {
  data.setting("metadata_templates", R"({"Game":{"shotmarkSetId":3,"caption":"x"},"Alpha":{}})");
  data.setting("metadata_active_template", "Game");
  data.setting("token_favorites", R"([ "{team}", "{city}" ])");
  data.setting("iptc_default_shotmark", "3");
  data.sql(
      "INSERT INTO shotmark_sets (id, name, column_labels_json, match_keys_json, sort_index) "
      R"(VALUES (3, 'Lenses', '{"b":"Lens"}', '["LensModel"]', 1), (4, 'Bodies', '{}', '[]', 0))");
  // The row with key_index 1 is inserted first, so the expected order can only come from sorting
  // by key_index.
  data.sql("INSERT INTO shotmark_set_rows (set_id, key_index, match_value, col_b, col_c, col_d, "
           "col_e, col_f) VALUES (3, 1, 'zoom', 'Z', NULL, NULL, NULL, NULL), "
           "(3, 0, 'Prime', 'P', 'c', NULL, 'e', 'f')");
  EXPECT_EQ(
      templates(),
      R"({"active":"Game","shotmark_default":3,"shotmark_sets":[)"
      R"({"column_labels_json":"{}","id":4,"match_keys_json":"[]","name":"Bodies","rows":[]},)"
      R"({"column_labels_json":"{\"b\":\"Lens\"}","id":3,"match_keys_json":"[\"LensModel\"]",)"
      R"("name":"Lenses","rows":[)"
      R"({"col_b":"P","col_c":"c","col_d":"","col_e":"e","col_f":"f","key_index":0,"match_value":"Prime"},)"
      R"({"col_b":"Z","col_c":"","col_d":"","col_e":"","col_f":"","key_index":1,"match_value":"zoom"}]}],)"
      R"("templates":{"Alpha":{},"Game":{"caption":"x","shotmarkSetId":3}},)"
      R"("token_favorites":["{team}","{city}"],"v":1})");
}

// The shotmark default accepts surrounding whitespace and one leading plus, and must be a positive
// number that fits; 99999999999999999999 exceeds the 64-bit range and gives null. The id is not
// checked against the sets: 12 is exported here although no set exists.
TEST_F(FieldExportTest, TemplateSettingsReadAsStoredOrTheirDefaults) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  struct Case {
    const char* key;
    // An empty optional means that no row is stored, which differs from an empty text: a stored ""
    // is exported as "" for the active template, while the fresh database gives null.
    std::optional<std::string> stored;
    const char* member;
    const char* expected;
  };
  const Case cases[] = {
      {"metadata_active_template", "", "active", R"("")"},
      {"metadata_active_template", " A ", "active", R"(" A ")"},
      {"metadata_templates", "{broken", "templates", "{}"},
      {"metadata_templates", "[1]", "templates", "[1]"}, // valid JSON passes as it is
      {"token_favorites", "", "token_favorites", "[]"},
      {"token_favorites", "nope", "token_favorites", "[]"},
      {"iptc_default_shotmark", " 12 ", "shotmark_default", "12"},
      {"iptc_default_shotmark", "+12", "shotmark_default", "12"},
      {"iptc_default_shotmark", "\t7\n", "shotmark_default", "7"},
      {"iptc_default_shotmark", "0", "shotmark_default", "null"},
      {"iptc_default_shotmark", "-3", "shotmark_default", "null"},
      {"iptc_default_shotmark", "12a", "shotmark_default", "null"},
      {"iptc_default_shotmark", "", "shotmark_default", "null"},
      {"iptc_default_shotmark", "+-3", "shotmark_default", "null"},
      {"iptc_default_shotmark", "++3", "shotmark_default", "null"},
      {"iptc_default_shotmark", "99999999999999999999", "shotmark_default", "null"},
      {"iptc_default_shotmark", std::nullopt, "shotmark_default", "null"},
      // Nested past what a worker's stack can print: no JSON to pass on.
      {"metadata_templates", deep, "templates", "{}"},
      {"token_favorites", deep, "token_favorites", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.stored.value_or("(absent)").substr(0, 40));
    data.sql("DELETE FROM settings");
    if (c.stored) data.setting(c.key, *c.stored);
    EXPECT_EQ(fs::export_field_templates(*pool)[c.member].dump(), c.expected);
  }
}

// With no preset and no saved password, the entry has neither a "watermark" nor a "password_enc"
// member; only watermark_preset_id and password_present report on them. Flags are exported as JSON
// booleans.
TEST_F(FieldExportTest, DestinationCarriesEveryColumnSorted) {
  destination("Wire");
  EXPECT_EQ(
      fs::field_json_text(destinations()),
      R"({"destinations":[{"created_at":"2026-01-02 03:04:05","dont_enlarge":true,)"
      R"("embed_metadata":true,"filename_pattern":"","filename_seq_mode":"manual",)"
      R"("filename_seq_start":1,"host":"ftp.example.net","id":1,"jpeg_quality":85,)"
      R"("last_test_error":null,"last_test_ok":false,"last_tested_at":null,"local_copy_dated":true,)"
      R"("local_copy_dir":"","max_file_size_kb":0,"max_long_edge":0,"name":"Wire",)"
      R"("parallel_uploads":4,"password_present":false,"port":21,"remote_path":"/","secure":false,)"
      R"("sharpen":"off","sort_index":0,"transport":"ftp","updated_at":"2026-01-02 03:04:05",)"
      R"("username":"ed","watch_folder":"","watermark_preset_id":null}],"v":1})");
}

TEST_F(FieldExportTest, WatermarkImagesGoWholeOrNotAtAll) {
  // The explicit length is needed because the first byte is NUL, where a plain C string would end.
  // The three bytes 00 FF 10 encode to the AP8Q expected below.
  write_file(dir / "mark.png", std::string("\x00\xff\x10", 3));
  // Opening a FIFO for reading normally blocks until a writer opens it. An export that opened this
  // path like a regular file would hang.
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  const auto real = preset("Real", (dir / "mark.png").string());
  const auto fifo = preset("Fifo", (dir / "fifo.png").string());
  const auto gone = preset("Gone", (dir / "gone.png").string());
  const auto odd = preset("Odd", std::string("/no/such/\xFF.png"));
  destination("a", real);
  destination("b", fifo);
  destination("c", gone);
  destination("d", odd);

  // The export runs on its own thread so that a hang becomes a failure after ten seconds. The
  // future of std::async waits for its task when destroyed, so merely leaving the test would hang
  // as well; the blocked reader has to be released first.
  auto running = std::async(std::launch::async, [&] { return destinations(); });
  if (running.wait_for(10s) != std::future_status::ready) {
    // Let the blocked open go before failing, so the test ends.
    ::close(::open((dir / "fifo.png").c_str(), O_WRONLY));
    FAIL() << "the export waited on a FIFO";
  }
  const auto list = running.get()["destinations"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]["watermark"].dump(),
            R"({"created_at":"2026-01-02 03:04:05","id":1,"image_b64":"AP8Q","image_path":")" +
                (dir / "mark.png").string() +
                R"(","image_present":true,"name":"Real","opacity":80,"position":"bottom-right",)"
                R"("scale_pct":20,"updated_at":"2026-01-02 03:04:05"})");
  for (int i : {1, 2, 3}) {
    SCOPED_TRACE(i);
    // list is const, and reading a missing key of a const nlohmann::json object with [] is not
    // allowed. The member must be confirmed before the lines below use it.
    ASSERT_TRUE(list[i].contains("watermark"));
    EXPECT_FALSE(list[i]["watermark"].contains("image_b64"));
    EXPECT_EQ(list[i]["watermark"]["image_present"], false);
  }
  EXPECT_EQ(list[3]["watermark"]["image_path"], "/no/such/\xEF\xBF\xBD.png");
}

TEST_F(FieldExportTest, AWatermarkTooLargeForEveryPollGoesWithoutItsImage) {
  // Read and encoded again at every poll of every phone.
  struct Case {
    std::uintmax_t size;
    bool sent;
  };
  // The limit is inclusive: 8388608 bytes are sent and one byte more is not. An image over the
  // limit still reports image_present as true, so a reader can tell it from a missing file.
  const Case cases[] = {{8u << 20, true}, {(8u << 20) + 1, false}, {64u << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    data.sql("DELETE FROM ftp_destinations");
    data.sql("DELETE FROM watermark_presets");
    // resize_file needs an existing file, so an empty one is created first and then grown.
    write_file(dir / "mark.png", "");
    std::filesystem::resize_file(dir / "mark.png", c.size); // sparse
    destination("a", preset("Mark", (dir / "mark.png").string()));
    const auto w = destinations()["destinations"][0]["watermark"];
    EXPECT_EQ(w["image_present"], true);
    EXPECT_EQ(w.contains("image_b64"), c.sent);
    if (c.sent) {
      // Padded base64 turns each started group of three bytes into four characters: 8388608 bytes
      // give 2796203 groups, or 11184812 characters. A shortened image would fail here.
      EXPECT_EQ(w["image_b64"].get<std::string>().size(), (c.size + 2) / 3 * 4);
    }
  }
}

TEST_F(FieldExportTest, AWatermarkInTheApplicationsOwnFoldersIsNeverSent) {
  // The page names a preset's image: pointed at the vault key or the secrets,
  // the export would hand them to anyone holding the token.
  const auto data_dir = *platform::data_dir();
  const auto config_dir = *platform::config_dir();
  std::filesystem::create_directories(data_dir);
  std::filesystem::create_directories(config_dir);
  write_file(data_dir / "secrets.dat", "sealed secrets");
  write_file(config_dir / "vault.key", "key bytes");
  // The link's own path lies outside the protected folders and only its target is inside. The case
  // passes only if the path is resolved before it is judged.
  std::filesystem::create_symlink(config_dir / "vault.key", dir / "innocent.png");
  write_file(dir / "mark.png", "ok");
  struct Case {
    std::string image_path;
    bool sent;
  };
  // The third path reaches secrets.dat by a detour through the parent folder. The last one also
  // lies under the temporary home but outside the two folders, and must still be sent, so refusing
  // everything would not pass.
  const Case cases[] = {
      {(data_dir / "secrets.dat").string(), false},
      {(config_dir / "vault.key").string(), false},
      {(data_dir / ".." / std::filesystem::path(data_dir).filename() / "secrets.dat").string(),
       false},
      {(dir / "innocent.png").string(), false}, // a link into the own folders
      {(dir / "mark.png").string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image_path);
    data.sql("DELETE FROM ftp_destinations");
    data.sql("DELETE FROM watermark_presets");
    destination("a", preset("Mark", c.image_path));
    const auto d = destinations()["destinations"][0];
    // A refused image removes only image_b64. The watermark entry itself has to remain.
    ASSERT_TRUE(d.contains("watermark"));
    EXPECT_EQ(d["watermark"].contains("image_b64"), c.sent);
  }
}

TEST_F(FieldExportTest, APresetThatIsGoneLeavesTheIdAndNoWatermark) {
  const auto id = preset("Real", (dir / "mark.png").string());
  destination("a", id);
  {
    // The braces end the writer's use before the export takes the pool. Enforcement is switched
    // off so that the delete leaves the destination's id pointing at nothing, and switched on
    // again because the setting belongs to the connection and would outlast this block.
    auto w = pool->writer();
    db::execute(w.conn(), "PRAGMA foreign_keys = OFF");
    db::execute(w.conn(), "DELETE FROM watermark_presets");
    db::execute(w.conn(), "PRAGMA foreign_keys = ON");
  }
  const auto d = destinations()["destinations"][0];
  EXPECT_EQ(d["watermark_preset_id"], id);
  EXPECT_FALSE(d.contains("watermark"));
}

// Three destinations cover the outcomes: a readable password, none claimed, and one whose lookup
// throws. The exception must not end the export; that destination is still listed, just without
// password_enc.
TEST_F(FieldExportTest, SavedPasswordsAreSealedOnlyWhenAskedAndPresent) {
  const auto with = destination("with");
  const auto without = destination("without");
  const auto unreadable = destination("unreadable");
  db::ftp_destination_set_password_present(*pool, with, true);
  db::ftp_destination_set_password_present(*pool, unreadable, true);
  std::vector<std::int64_t> asked;
  // The id is recorded before the throw, so failed reads are counted too.
  const fs::PasswordLookup lookup = [&](std::int64_t id) -> std::string {
    asked.push_back(id);
    if (id == unreadable) throw std::runtime_error("the system keyring is locked");
    return "s3cret";
  };

  // The lookup is passed although passwords are off, so that any call to it would show up in
  // asked.
  auto list = destinations(false, lookup)["destinations"];
  EXPECT_TRUE(asked.empty()) << "a password was read for an export without passwords";
  for (const auto& d : list)
    EXPECT_FALSE(d.contains("password_enc"));

  list = destinations(true, lookup)["destinations"];
  // The store is read for the destinations that claim a password (in list order), and no other.
  EXPECT_EQ(asked, (std::vector<std::int64_t>{unreadable, with}));
  ASSERT_EQ(list.size(), 3u);
  // Entries come ordered by name (unreadable, with, without) and not by insertion, so they are
  // looked up by id.
  std::map<std::int64_t, nlohmann::json> by_id;
  for (const auto& d : list)
    by_id[d["id"].get<std::int64_t>()] = d;
  EXPECT_EQ(open_sealed("tok", by_id[with]["password_enc"].get<std::string>()), "s3cret");
  EXPECT_FALSE(by_id[without].contains("password_enc"));
  EXPECT_FALSE(by_id[unreadable].contains("password_enc"));
}

TEST_F(FieldExportTest, ASealOpensWithItsTokenOnlyAndIsFreshEachTime) {
  // The phone derives its key as plain SHA-256 of the token's bytes.
  const auto abc = sha256_bytes("abc");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(abc.data()), 4), "\xba\x78\x16\xbf");
  EXPECT_EQ(abc[31], 0xad);

  const std::string token(64, 'c');
  const auto first = fs::seal_field_password(token, "pässword");
  const auto second = fs::seal_field_password(token, "pässword");
  // Same token and same password must still give different texts, since a GCM nonce must not be
  // reused under one key.
  EXPECT_NE(first, second);
  EXPECT_EQ(open_sealed(token, first), "pässword");
  EXPECT_EQ(open_sealed(token, second), "pässword");
  // A wrong token gives a wrong key, so the tag check fails and nothing is returned, not even
  // garbled text.
  EXPECT_EQ(open_sealed(std::string(64, 'd'), first), std::nullopt);
  // In UTF-8 the password takes 9 bytes, one more than its letters, so the sealed data is 37 bytes
  // long.
  EXPECT_EQ(secrets::base64_decode(first)->size(), std::string("pässword").size() + 28);

  const auto empty = fs::seal_field_password(token, "");
  // An empty password still carries nonce and tag: 28 bytes, which make ten base64 groups of four
  // characters. It must open as an empty text, distinct from the nullopt of a failed open.
  EXPECT_EQ(empty.size(), 40u);
  EXPECT_EQ(open_sealed(token, empty), "");
}

} // namespace
} // namespace lumora::testing
