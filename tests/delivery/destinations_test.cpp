/*
 * Runs the FTP destination commands by name and checks the JSON they answer, the rows they leave
 * in the database and the passwords they leave in the secrets store. The fixture opens that store
 * over a temporary home and a fake keyring; its helpers create a destination, read it back, and
 * build an update from the stored row. State is planted with SQL through the writer where a test
 * needs exact columns. A password lives in the secrets store under the destination's id, and the
 * row carries just a flag for it, so the password tests check both sides.
 */
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/delivery.hpp"
#include "fake_keyring.hpp"
#include "log_capture.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using namespace lumora;
using namespace lumora::testing;

namespace {

// The base class is built first, then home and keyring, and the constructor body runs last. That
// order is what lets the body use both members although they are declared at the end.
class DestinationTest : public CommandDbTest {
protected:
  DestinationTest() : CommandDbTest(register_ftp) {
    // The secrets functions take no store object, so their state is shared by the whole process.
    // Resetting before init drops whatever an earlier test left open.
    secrets::testing::reset();
    secrets::init(home / "data", keyring, home / "key");
  }
  // The body of a destructor runs before the members are destroyed, so the store is closed while
  // its directory and keyring still exist.
  ~DestinationTest() override { secrets::testing::reset(); }

  std::int64_t create(const json& input) {
    return ok("ftp_destinations_create", {{"input", input}}).get<std::int64_t>();
  }
  json get(std::int64_t id) { return ok("ftp_destinations_get", {{"id", id}}); }
  // Every field an update must name, from the stored row.
  json update_of(std::int64_t id) {
    json row = get(id);
    // Transport, sharpen, watch_folder, the local copy fields and parallel_uploads are left out,
    // so an update built from this object shows what happens to fields that are missing.
    return json{{"id", id},
                {"name", row["name"]},
                {"host", row["host"]},
                {"port", row["port"]},
                {"username", row["username"]},
                {"remote_path", row["remote_path"]},
                {"max_long_edge", row["max_long_edge"]},
                {"jpeg_quality", row["jpeg_quality"]},
                {"embed_metadata", row["embed_metadata"]},
                {"sort_index", row["sort_index"]}};
  }

  TempHome home;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
};

TEST_F(DestinationTest, CreateWithNameAndHostAnswersTheRowInRecordOrder) {
  const std::int64_t id = create({{"name", "Agency"}, {"host", "ftp.example.org"}});
  {
    // Both timestamps are set to fixed values, since the answer is compared as one exact text
    // below. The block ends the writer's life before the next command runs.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "UPDATE ftp_destinations SET created_at = '2026-03-14 09:00:00', "
                "updated_at = '2026-03-14 09:00:01' WHERE id = ?1",
                {id});
  }
  // Comparing the raw text makes key order and number format count, which parsed JSON would not
  // show. Doubled braces are fmt escapes for a single one; the lone {} takes the id. With just
  // name and host given, the rest are the defaults, such as port 21, quality 85 and 4 parallel
  // uploads.
  EXPECT_EQ(raw("ftp_destinations_get", {{"id", id}}),
            fmt::format(
                R"({{"id":{},"name":"Agency","host":"ftp.example.org","port":21,"username":"",)"
                R"("remote_path":"/","max_long_edge":0,"dont_enlarge":true,"jpeg_quality":85,)"
                R"("max_file_size_kb":0,"embed_metadata":true,"secure":false,"transport":"ftp",)"
                R"("password_present":false,"last_tested_at":null,"last_test_ok":false,)"
                R"("last_test_error":null,"sort_index":0,"created_at":"2026-03-14 09:00:00",)"
                R"("updated_at":"2026-03-14 09:00:01","watermark_preset_id":null,"sharpen":"off",)"
                R"("filename_pattern":"","watch_folder":"","filename_seq_start":1,)"
                R"("filename_seq_mode":"manual","local_copy_dir":"","local_copy_dated":true,)"
                R"("parallel_uploads":4}})",
                id));
  // An id without a row is answered with null and is not an error.
  EXPECT_TRUE(ok("ftp_destinations_get", {{"id", 999}}).is_null());
}

// Limits apply to some numbers and not to others: parallel_uploads is held between 1 and 8 (0
// becomes 1, 20 becomes 8) and filename_seq_start is raised to 0, while jpeg_quality 150 and port
// 0 are stored as given.
TEST_F(DestinationTest, CreateNormalisesItsInput) {
  struct Case {
    json input;  // added to name and host
    json stored; // fields of the answer row
  };
  // Transport and secure are settled together. "ftp" or an empty transport with secure set becomes
  // "ftps", "ftps" turns secure on even when the input says false, and "sftp" turns it off.
  // Sharpen ignores case and falls back to "off"; filename_seq_mode is trimmed but keeps case, so
  // "CONTINUE" falls back to "manual". Trimming also takes the non-breaking space U+00A0. The
  // remote path keeps its outer spaces, which can be part of a directory name.
  const Case cases[] = {
      {{{"transport", "  SFTP "}, {"secure", true}}, {{"transport", "sftp"}, {"secure", false}}},
      {{{"transport", ""}, {"secure", true}}, {{"transport", "ftps"}, {"secure", true}}},
      {{{"transport", "ftp"}, {"secure", true}}, {{"transport", "ftps"}, {"secure", true}}},
      {{{"transport", "ftps"}, {"secure", false}}, {{"transport", "ftps"}, {"secure", true}}},
      {{{"sharpen", "HiGh"}}, {{"sharpen", "high"}}},
      {{{"sharpen", "crisp"}}, {{"sharpen", "off"}}},
      {{{"filename_seq_mode", "off"}}, {{"filename_seq_mode", "manual"}}},
      {{{"filename_seq_mode", "CONTINUE"}}, {{"filename_seq_mode", "manual"}}},
      {{{"filename_seq_mode", " continue "}}, {{"filename_seq_mode", "continue"}}},
      {{{"parallel_uploads", 0}}, {{"parallel_uploads", 1}}},
      {{{"parallel_uploads", 20}}, {{"parallel_uploads", 8}}},
      {{{"filename_seq_start", -5}}, {{"filename_seq_start", 0}}},
      {{{"remote_path", "  /in box  "}}, {{"remote_path", "  /in box  "}}},
      {{{"username", "\u00a0ann\t"}, {"watch_folder", " /w "}, {"local_copy_dir", " /c "}},
       {{"username", "ann"}, {"watch_folder", "/w"}, {"local_copy_dir", "/c"}}},
      {{{"filename_pattern", " game_{seq:4} "}, {"jpeg_quality", 150}, {"port", 0}},
       {{"filename_pattern", "game_{seq:4}"}, {"jpeg_quality", 150}, {"port", 0}}},
  };
  for (const Case& c : cases) {
    json input = c.input;
    input["name"] = "  Desk  ";
    input["host"] = " h ";
    json row = get(create(input));
    EXPECT_EQ(row["name"], "Desk");
    EXPECT_EQ(row["host"], "h");
    // Just the keys listed in the case are compared; the message names the input and key, because
    // one loop serves all cases.
    for (const auto& [key, value] : c.stored.items())
      EXPECT_EQ(row[key], value) << c.input.dump() << " " << key;
  }
}

TEST_F(DestinationTest, InputReadingRules) {
  // The array form by position: the first 22 fields in declaration order.
  json positional = {"Pos", "p.example", 2121,       "u",       "/up", 1600,    false, 70,
                     500,   false,       false,      "sftp",    3,     nullptr, "low", "x_{seq}",
                     "",    10,          "continue", "/copies", false, 2};
  // The checked fields sit at places 3, 12, 13, 20 and 22 of the array, so a field inserted or
  // moved in the declaration order shifts at least one of them.
  json row = get(create(positional));
  EXPECT_EQ(row["port"], 2121);
  EXPECT_EQ(row["transport"], "sftp");
  EXPECT_EQ(row["sort_index"], 3);
  EXPECT_EQ(row["local_copy_dir"], "/copies");
  EXPECT_EQ(row["parallel_uploads"], 2);

  const std::string prefix = "invalid args `input` for command `ftp_destinations_create`: ";
  EXPECT_EQ(err("ftp_destinations_create", {{"input", {{"host", "h"}}}}),
            prefix + "missing field `name`");
  // A json object cannot hold the same key twice, so this input has to be sent as text.
  EXPECT_EQ(err_text("ftp_destinations_create",
                     R"({"input":{"name":"a","host":"h","port":21,"port":22}})"),
            prefix + "duplicate field `port`");
  // Values are not converted to fit: 21.5 is not rounded to a port, and 1 does not pass for true.
  EXPECT_EQ(
      err("ftp_destinations_create", {{"input", {{"name", "a"}, {"host", "h"}, {"port", 21.5}}}}),
      prefix + "invalid type: floating point `21.5`, expected i64");
  EXPECT_EQ(
      err("ftp_destinations_create", {{"input", {{"name", "a"}, {"host", "h"}, {"secure", 1}}}}),
      prefix + "invalid type: integer `1`, expected a boolean");
  // A preset id that names no preset is refused by the foreign key.
  EXPECT_NE(err("ftp_destinations_create",
                {{"input", {{"name", "a"}, {"host", "h"}, {"watermark_preset_id", 77}}}})
                .find("FOREIGN KEY"),
            std::string::npos);
  // The one row is from the array form above; the refused inputs left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations"), 1);
}

// The keep fields are local_copy_dir, local_copy_dated and parallel_uploads: missing or null
// leaves the stored value alone. Other optional fields go back to their defaults when missing, so
// a caller has to send watch_folder and sharpen again to keep them.
TEST_F(DestinationTest, UpdateOverwritesDefaultsAndKeepsItsThreeKeepFields) {
  const std::int64_t id = create({{"name", "A"},
                                  {"host", "h"},
                                  {"watch_folder", "/watch"},
                                  {"local_copy_dir", "/copies"},
                                  {"local_copy_dated", false},
                                  {"parallel_uploads", 6},
                                  {"sharpen", "high"}});
  {
    // The password flag and the test results are no part of the update input. Setting them to
    // values other than the defaults makes an accidental overwrite visible.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "UPDATE ftp_destinations SET password_present = 1, last_test_ok = 1, "
                "last_tested_at = '2026-01-01 00:00:00' WHERE id = ?1",
                {id});
  }
  json input = update_of(id);
  input["name"] = " Renamed ";
  input["local_copy_dated"] = nullptr; // null keeps too
  EXPECT_TRUE(ok("ftp_destinations_update", {{"input", input}}).is_null());
  json row = get(id);
  EXPECT_EQ(row["name"], "Renamed");
  EXPECT_EQ(row["watch_folder"], ""); // missing means the default
  EXPECT_EQ(row["sharpen"], "off");
  EXPECT_EQ(row["local_copy_dir"], "/copies");
  EXPECT_EQ(row["local_copy_dated"], false);
  EXPECT_EQ(row["parallel_uploads"], 6);
  EXPECT_EQ(row["password_present"], true); // not the update's business
  EXPECT_EQ(row["last_test_ok"], true);

  // An empty string is a value, unlike null, so it clears the stored folder. The limit of 8 holds
  // here as it does on create.
  input["local_copy_dir"] = "";
  input["parallel_uploads"] = 9;
  ok("ftp_destinations_update", {{"input", input}});
  row = get(id);
  EXPECT_EQ(row["local_copy_dir"], "");
  EXPECT_EQ(row["parallel_uploads"], 8);

  json without_sort = update_of(id);
  // Create falls back to 0 without a sort_index, but update insists on it.
  without_sort.erase("sort_index");
  EXPECT_EQ(err("ftp_destinations_update", {{"input", without_sort}}),
            "invalid args `input` for command `ftp_destinations_update`: missing field "
            "`sort_index`");
  // An update that matches no row still succeeds with null, so the test checks that the existing
  // row was not touched instead.
  json unknown = update_of(id);
  unknown["id"] = 404;
  EXPECT_TRUE(ok("ftp_destinations_update", {{"input", unknown}}).is_null());
  EXPECT_EQ(get(id)["name"], "Renamed");
}

TEST_F(DestinationTest, ListOrdersBySortIndexThenBinaryName) {
  create({{"name", "Alpha"}, {"host", "h"}, {"sort_index", 1}});
  create({{"name", "beta"}, {"host", "h"}});
  create({{"name", "alpha"}, {"host", "h"}});
  create({{"name", "Bravo"}, {"host", "h"}});
  std::vector<std::string> names;
  for (const json& row : ok("ftp_destinations_list"))
    names.push_back(row["name"]);
  // Alpha comes last because its sort_index is 1. The other three share 0 and go by byte value,
  // where "B" (66) is before "a" (97); an order that ignored case would give alpha, beta, Bravo.
  EXPECT_EQ(names, (std::vector<std::string>{"Bravo", "alpha", "beta", "Alpha"}));
}

TEST_F(DestinationTest, DeleteRemovesPasswordCountersAndRowButKeepsSends) {
  const std::int64_t id = create({{"name", "Gone"}, {"host", "gone.example"}});
  ok("ftp_destinations_set_password", {{"id", id}, {"password", "pw"}});
  {
    // The send carries its own copies of the name and host, which are what identifies it once the
    // destination is gone. The counter row has no such use and must disappear with the
    // destination.
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO ftp_sends (destination_id, destination_name, destination_host) "
                "VALUES (?1, 'Gone', 'gone.example')",
                {id});
    db::execute(w.conn(),
                "INSERT INTO ftp_folder_seq (destination_id, remote_dir, next_seq) VALUES (?1, "
                "'/', 5)",
                {id});
  }
  EXPECT_TRUE(ok("ftp_destinations_delete", {{"id", id}}).is_null());
  EXPECT_EQ(secrets::secret_get(fmt::format("ftp/{}", id)), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_folder_seq"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_sends WHERE destination_id IS NULL AND "
                  "destination_name = 'Gone' AND destination_host = 'gone.example'"),
            1);
}

TEST_F(DestinationTest, PasswordsGoToTheSecretsStoreOnly) {
  const std::int64_t id = create({{"name", "D"}, {"host", "h"}});
  EXPECT_EQ(err("ftp_destinations_set_password", {{"id", id}, {"password", ""}}),
            "password is empty");
  // A password for an id without a row would be waiting for the next destination.
  EXPECT_EQ(err("ftp_destinations_set_password", {{"id", id + 1}, {"password", "pw"}}),
            fmt::format("Destination {} not found", id + 1));
  // The refusal has to come before anything is stored, so the error text alone would not be enough
  // to check.
  EXPECT_EQ(secrets::secret_get(fmt::format("ftp/{}", id + 1)), std::nullopt);

  // Three spaces are accepted, since the check for an empty password does not trim either.
  ok("ftp_destinations_set_password", {{"id", id}, {"password", "   "}});
  EXPECT_EQ(secrets::secret_get(fmt::format("ftp/{}", id)), "   "); // never trimmed
  EXPECT_EQ(get(id)["password_present"], true);

  // This entry sits directly in the keyring and is spelled ftp_ and the id, where the store's own
  // key is ftp/ and the id. Clearing has to remove both.
  keyring->put("com.lumora.local", fmt::format("ftp_{}", id), "older");
  EXPECT_TRUE(ok("ftp_destinations_clear_password", {{"id", id}}).is_null());
  EXPECT_EQ(secrets::secret_get(fmt::format("ftp/{}", id)), std::nullopt);
  EXPECT_EQ(keyring->items().count({"com.lumora.local", fmt::format("ftp_{}", id)}), 0u);
  EXPECT_EQ(get(id)["password_present"], false);
}

TEST_F(DestinationTest, APasswordNeverReachesTheDatabaseTheLogOrAnError) {
  LogCapture log;
  // The password is unusual enough that a match in a file or log cannot be chance.
  const std::string password = "Sekr3t-Pa55-71";
  const std::int64_t id = create({{"name", "D"}, {"host", "h"}});
  std::string answers;
  answers += raw("ftp_destinations_set_password", {{"id", id}, {"password", password}});
  answers += raw("ftp_destinations_list", json::object());
  answers += raw("ftp_destinations_clear_password", {{"id", id}});
  // Set once more after the clear, so that delete also has a password to deal with.
  answers += raw("ftp_destinations_set_password", {{"id", id}, {"password", password}});
  answers += raw("ftp_destinations_delete", {{"id", id}});
  secrets::testing::reset(); // a store that is not open fails with a text of its own
  // The row is deleted by now too, so both calls fail whichever check comes first. Their texts
  // join the collected answers.
  answers += err("ftp_destinations_set_password", {{"id", id}, {"password", password}});
  answers += err("ftp_destinations_set_password", {{"id", id + 7}, {"password", password}});
  EXPECT_EQ(answers.find(password), std::string::npos) << answers;

  h.app.db.reset(); // everything written out of the journal
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(read_file(entry.path()).find(password), std::string::npos) << entry.path();
  // This tree holds the secrets store's data directory, so the password must not stand there in
  // plain form either. Directories are skipped because only files can be read.
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find(password), std::string::npos) << entry.path();
    }
  EXPECT_FALSE(log.contains(password));
}

TEST_F(DestinationTest, StoreNotOpenFailsPasswordCommandsButDeleteGoesOn) {
  const std::int64_t id = create({{"name", "D"}, {"host", "h"}});
  ok("ftp_destinations_set_password", {{"id", id}, {"password", "pw"}});
  secrets::testing::reset();
  LogCapture log;
  const std::string closed = err("ftp_destinations_clear_password", {{"id", id}});
  // The row exists here, so the closed store is the sole reason for failing, and both commands
  // must word it the same way.
  EXPECT_EQ(closed, err("ftp_destinations_set_password", {{"id", id}, {"password", "pw"}}));
  EXPECT_EQ(closed.find("secrets::"), std::string::npos) << closed; // worded for a person
  // A clear that failed must not drop the flag.
  EXPECT_EQ(get(id)["password_present"], true);

  // Delete treats the secrets as secondary: the failure to clear them goes to the log, and the row
  // is removed all the same.
  EXPECT_TRUE(ok("ftp_destinations_delete", {{"id", id}}).is_null());
  EXPECT_TRUE(log.contains(fmt::format("clearing secrets for ftp destination {}: ", id)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations"), 0);
}

} // namespace
