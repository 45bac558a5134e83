// The send command over the real engine against vsftpd and a scripted fake
// server on 127.0.0.1, with the network check pointed at a local HTTP server:
// its checks, its row in the send log, its events and its worded failures.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/command_table.hpp"
#include "commands/ftp/ftp.hpp"
#include "commands/ftp/send.hpp"
#include "db/delivery.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "fixtures.hpp"
#include "ftp/send_failure.hpp"
#include "ftp_servers.hpp"
#include "http_server.hpp"
#include "platform/paths.hpp"
#include "scoped_env.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace lumora::testing {
namespace {
namespace fs = std::filesystem;
namespace fx = imaging::fixtures;

// The certificates and the one vsftpd instance the tests share. The server is built from certs, so
// certs has to stay declared before it; members are constructed in declaration order.
struct SendServers {
  TestCertificates certs;
  Vsftpd plain{certs, ""};
  static SendServers& get() {
    // Built on the first call and kept until the process exits, so files stored by one test are
    // still on the server when the next one runs.
    static SendServers s;
    return s;
  }
};

// The counter is raised before it is formatted, so the first folder is incoming/command-1 and the
// next incoming/command-2. No two destinations in one process share a folder, which keeps uploads
// with equal names such as IMG_0000.jpg apart.
std::string unique_folder() {
  static std::atomic<int> runs{0};
  return fmt::format("incoming/command-{}", ++runs);
}

// A closed port: connections to it are refused.
std::uint16_t refused_port() { return free_loopback_port(); }

// Runs ftp_send as a command, with the database, secrets, keyring and network check all local to
// the test. A test either lets the real engine talk to a server or puts its own function into
// steps, then compares the answer, the ftp_sends row and the events.
class SendCommand : public CommandDbTest {
protected:
  // The base class is constructed before this class's members, so the registration function may
  // only capture this and must not read a member such as steps.
  SendCommand()
      : CommandDbTest([this](CommandTable& t) {
          ftp::register_destinations(t);
          // steps is read when the command is called, not when it is registered. A test can
          // therefore replace steps.engine at any point before its ok or err call, and again
          // between two calls.
          t.add("ftp_send", [this](AppState& a, const Args& args) {
            return ftp::ftp_send_with(a, args, steps);
          });
        }) {
    // The secrets store is reached through free functions, so its state does not belong to the
    // fixture. It is cleared before init here and again in the destructor, so that no test starts
    // with the keyring or key of another.
    secrets::testing::reset();
    secrets::init(home / "data", keyring, home / "key");
    // Sends the network check to the local probe server instead of a public host. The constructor
    // body runs after all members are built, so the probe already has its port.
    db::settings_set_value(*h.app.db, ftp::kProbeHostSetting,
                           fmt::format("127.0.0.1:{}", probe.port()));
  }
  ~SendCommand() override { secrets::testing::reset(); }

  // Creates a destination through the same commands a user's request takes and returns its id. The
  // password is a second step: a destination without one is refused by ftp_send, as
  // RefusedRequestsLeaveNoRow shows.
  std::int64_t destination(std::uint16_t port, const json& extra = json::object()) {
    json input = {{"name", "Agency"},
                  {"host", "127.0.0.1"},
                  {"port", port},
                  {"username", Vsftpd::kUser},
                  {"remote_path", unique_folder()},
                  {"parallel_uploads", 1}};
    // Merged last, so a key in extra replaces the default above it: passing parallel_uploads 8
    // replaces the 1, while keys not listed above are added.
    input.update(extra);
    const auto id = ok("ftp_destinations_create", {{"input", input}}).get<std::int64_t>();
    ok("ftp_destinations_set_password", {{"id", id}, {"password", Vsftpd::kPassword}});
    return id;
  }

  // Writes count JPEG files of 32 by 24 pixels and returns their paths in order, from IMG_0000.jpg
  // up. A second call in the same test writes the same names again in the same directory.
  std::vector<std::string> photos(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
      // One grey level fills the whole picture: 40 for the first photo, 70 for the second, 250 for
      // the eighth. From the ninth on the value wraps in eight bits, 280 becoming 24.
      fx::Bytes rgb(32 * 24 * 3, static_cast<std::uint8_t>(40 + i * 30));
      const fs::path p = dir.path() / fmt::format("IMG_{:04}.jpg", i);
      fx::write(p, fx::jpeg(32, 24, rgb));
      out.push_back(p.string());
    }
    return out;
  }

  // The row must exist, since the lookup result is dereferenced unchecked. Tests pass either the
  // send_id of an answer or the highest id in the table.
  db::FtpSend row(std::int64_t id) { return *db::ftp_send_by_id(*h.app.db, id); }
  std::int64_t rows() { return count("SELECT COUNT(*) FROM ftp_sends"); }
  // Payloads of the events with this name, in the order the sink recorded them, so back() is the
  // latest one.
  std::vector<json> events(const std::string& name) {
    std::vector<json> out;
    for (const auto& [n, payload] : h.sink->events())
      if (n == name) out.push_back(payload);
    return out;
  }

  // Makes the test certificate authority the trusted one while the fixture lives. As the first use
  // of SendServers::get() in a run, this is also what starts the shared server.
  ScopedEnv trust{"SSL_CERT_FILE", SendServers::get().certs.ca().c_str()};
  LoopbackAsInternet internet;
  TempHome home;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  // Online unless a test says otherwise; a test that expects no probe checks it saw nothing.
  HttpAnswer probe_answer{200, "OK", {}, "<HTML><TITLE>Success</TITLE></HTML>"};
  // The handler reads probe_answer at each request, so a test changes the next reply by assigning
  // to it. probe_answer is declared first and thus outlives the server whose handler refers to it.
  LoopbackHttpServer probe{[this](const HttpRequestSeen&) { return probe_answer; }};
  // Empty by default, which leaves the real engine and encoder in place. Tests fill in engine or
  // encode_outcomes to force a result that a server could not be made to give.
  ftp::SendSteps steps;
};

// Follows one successful send through everything it leaves behind: the answer, the row, the source
// stamps and both kinds of events.
TEST_F(SendCommand, SendsToVsftpdAndRecordsTheRowStampsAndEvents) {
  Vsftpd& server = SendServers::get().plain;
  const auto id = destination(server.port());
  const auto files = photos(2);
  const json answer = ok("ftp_send", {{"destinationId", id},
                                      {"filePaths", files},
                                      {"progressToken", "tok-1"},
                                      {"remoteNames", {"first", "second"}}});

  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items())
    keys.push_back(k);
  // The comparison covers order as well as names. The list is not alphabetical, so it holds only
  // while json keeps its keys in insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"send_id", "status", "success_count", "failure_count",
                                            "total_bytes", "outcomes", "error", "local_copy_dir",
                                            "local_copy_error"}));
  EXPECT_EQ(answer["status"], "success");
  EXPECT_EQ(answer["success_count"], 2);
  EXPECT_EQ(answer["failure_count"], 0);
  EXPECT_TRUE(answer["error"].is_null());
  ASSERT_EQ(answer["outcomes"].size(), 2u);
  EXPECT_EQ(answer["outcomes"][0]["source_path"], files[0]);
  // No resizing or recompression is asked for, so the bytes sent add up to the sizes of the source
  // files.
  EXPECT_EQ(answer["total_bytes"], fs::file_size(files[0]) + fs::file_size(files[1]));

  const db::FtpSend r = row(answer["send_id"].get<std::int64_t>());
  EXPECT_EQ(r.status, "success");
  EXPECT_TRUE(r.finished_at.has_value());
  EXPECT_FALSE(r.local_copy_dir.has_value());
  EXPECT_FALSE(r.local_copy_error.has_value());
  EXPECT_EQ(json::parse(r.file_paths_json), json(files));
  // The stamps are kept as a JSON object in text form, keyed by the full source path, hence the
  // lookup by the strings that were passed in.
  const json stamps =
      json::parse(db::ftp_sends_source_stamps(*h.app.db).at(answer["send_id"].get<std::int64_t>()));
  EXPECT_TRUE(stamps.contains(files[0]) && stamps.contains(files[1])) << stamps.dump();
  // The network check is only for failures to connect; a send that works must not cause a request.
  EXPECT_TRUE(probe.requests().empty());

  const auto progress = events("ftp-send-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["token"], "tok-1");
  EXPECT_EQ(progress.back()["done"], true);
  EXPECT_EQ(progress.back()["send_id"], answer["send_id"]);
  const auto sent = events("ftp-send-file");
  ASSERT_EQ(sent.size(), 2u);
  // The first 11 characters are the opening brace, the quoted key send_id and its colon, so this
  // pins send_id as the first key of the payload.
  EXPECT_EQ(sent[0].dump().substr(0, 11), R"({"send_id":)");
  EXPECT_TRUE(sent[0]["error"].is_null());
  EXPECT_EQ(sent[1]["token"], "tok-1");
}

// Each request here must be turned down before a row is written. The destination points at a
// closed port, so a request that got past the checks would end with a connection error and a row
// rather than with the expected text.
TEST_F(SendCommand, RefusedRequestsLeaveNoRow) {
  const auto id = destination(refused_port());
  // Created without the password step that destination() adds, which is the state the password
  // case needs.
  const auto unsaved =
      ok("ftp_destinations_create", {{"input", {{"name", "Bare"}, {"host", "127.0.0.1"}}}})
          .get<std::int64_t>();
  const auto files = photos(3);
  struct Case {
    json args;
    std::string error;
  };
  // The second case breaks two rules at once, with 2 names and 1 folder for 3 files. Its expected
  // text speaks of the names, so the names are checked before the folders; the third case leaves
  // the names out to reach the folder check.
  const std::vector<Case> cases = {
      {{{"destinationId", id}, {"filePaths", json::array()}}, "no files selected"},
      {{{"destinationId", id},
        {"filePaths", files},
        {"remoteNames", {"a", "b"}},
        {"remoteDirs", {"x"}}},
       "remote_names (2) must match file_paths (3)"},
      {{{"destinationId", id}, {"filePaths", files}, {"remoteDirs", {"x"}}},
       "remote_dirs (1) must match file_paths (3)"},
      {{{"destinationId", 42}, {"filePaths", files}}, "destination 42 not found"},
      {{{"destinationId", unsaved}, {"filePaths", files}},
       "password not configured \u2014 set it first"},
      {{{"destinationId", id}, {"filePaths", files}, {"sharpen", "medium"}},
       "invalid sharpen: medium"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(err("ftp_send", c.args), c.error) << c.args.dump();
    // Checked after each case and not once at the end, so a stray row is reported with the request
    // that wrote it.
    EXPECT_EQ(rows(), 0) << c.args.dump();
  }
}

// What the scripted server does differently from a well-behaved one.
struct Refusal {
  std::string name;
  std::string verb;  // the command answered with reply
  std::string reply; // "" for none
  // Handed to the script as cut_upload: a byte count and the reply that goes with it. The
  // completion case uses 1 << 30, or 1,073,741,824 bytes, far more than its small photo holds.
  std::optional<std::pair<std::size_t, std::string>> cut{};
  std::vector<std::string> wording; // pieces of the row's error
  // The login case raises this to 2 to show that failure_count covers all the files asked for,
  // even when none of them was tried.
  std::size_t files = 1;
};

// Every case gets its own scripted server, destination and row. A refusal from a server that did
// answer must be worded from its reply, without asking the network check.
TEST_F(SendCommand, ServerRefusalsEndTheRowWithTheirWording) {
  const std::vector<Refusal> cases = {
      {"login", "PASS", "530 Login incorrect.", {}, {"127.0.0.1 refused the login", "530"}, 2},
      {"store",
       "STOR",
       "550 Permission denied.",
       {},
       {"All 1 files failed: STOR IMG_0000.jpg", "[550] Permission denied"}},
      {"completion",
       "",
       "",
       {{std::size_t{1} << 30, "451 Requested action aborted: local error."}},
       {"All 1 files failed: STOR IMG_0000.jpg", "[451] Requested action aborted"}},
  };
  for (const Refusal& c : cases) {
    FakeFtpServer::Script script;
    script.answer = [&c](const std::string& line, std::uint16_t data_port) {
      // An empty verb has to be ruled out first, because every line starts with the empty string
      // and the reply would then answer all commands. Other commands get the standard answer, so
      // only the chosen step goes wrong.
      if (!c.verb.empty() && line.starts_with(c.verb)) return c.reply;
      return fake_standard_answer(line, data_port);
    };
    script.cut_upload = c.cut;
    FakeFtpServer server(script);
    const auto id = destination(server.port());
    const auto files = photos(c.files);
    // Called directly instead of through ok or err because the cases end differently: a refused
    // login fails the command, while a refused file still gives an answer with the error inside.
    const Answer a = h.call("ftp_send", json{{"destinationId", id}, {"filePaths", files}}.dump());
    // A failed command returns only text and no send_id, so the row is found as the newest one.
    const db::FtpSend r = row(count("SELECT MAX(id) FROM ftp_sends"));
    EXPECT_EQ(r.status, "failed") << c.name;
    EXPECT_EQ(r.failure_count, static_cast<std::int64_t>(c.files)) << c.name;
    ASSERT_TRUE(r.error.has_value()) << c.name;
    for (const std::string& piece : c.wording)
      EXPECT_NE(r.error->find(piece), std::string::npos) << c.name << ": " << *r.error;
    if (c.name == "login") {
      // The engine could not start: the command fails with the row's text.
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.text, *r.error);
      // No file was reached, so the row holds an empty list and an empty object, both still valid
      // JSON.
      EXPECT_EQ(r.outcomes_json, "[]");
      EXPECT_EQ(r.recipe_json, "{}");
    } else {
      EXPECT_TRUE(a.ok) << a.text;
      EXPECT_EQ(json::parse(a.text)["error"], *r.error);
    }
    // The error is stored and shown, so the login password must not appear in it.
    EXPECT_EQ(r.error->find(Vsftpd::kPassword), std::string::npos);
    EXPECT_TRUE(probe.requests().empty()) << c.name << ": no connection-level failure";
  }
}

// When nothing answers at the server's port, the command asks the probe and chooses the first line
// of the error from its reply. The connection error itself follows on a later line in both cases.
TEST_F(SendCommand, AnUnreachableServerIsWordedByTheNetworkCheck) {
  struct Case {
    HttpAnswer probe;
    std::string headline;
  };
  // The first probe reply contains success, which counts as being online, so the headline is about
  // the server. The second is a redirect, which is read as a login page standing in the way.
  const std::vector<Case> cases = {
      {{200, "OK", {}, "success\n"}, "Couldn't connect to 127.0.0.1:"},
      {{302, "Found", {{"Location", "http://portal.example/login"}}, ""},
       std::string(ftp::kCaptivePortalHeadline)},
  };
  for (const Case& c : cases) {
    probe_answer = c.probe;
    const auto port = refused_port();
    const auto id = destination(port);
    const auto files = photos(1);
    const std::string text = err("ftp_send", {{"destinationId", id}, {"filePaths", files}});
    EXPECT_TRUE(text.starts_with(c.headline)) << text;
    // The leading line break matters: in the first case the headline begins with the same words,
    // and without the break the search would find the headline itself.
    EXPECT_NE(text.find(fmt::format("\nCouldn't connect to 127.0.0.1:{}", port)), std::string::npos)
        << text;
    const db::FtpSend r = row(count("SELECT MAX(id) FROM ftp_sends"));
    EXPECT_EQ(r.status, "failed");
    // An optional compared with a string is equal only when it holds a value, so this also fails
    // for a row without an error.
    EXPECT_EQ(r.error, text);
  }
  // Two cases and two requests: the check is asked once for each failed send.
  EXPECT_EQ(probe.requests().size(), 2u);
  EXPECT_EQ(probe.requests()[0].target, "/hotspot-detect.html");
}

// Forces an exception before, during and after the engine's work. In each case the command must
// fail, and the row must be closed with the same text and a finishing time.
TEST_F(SendCommand, TheForcedEndsStillFinishTheRow) {
  Vsftpd& server = SendServers::get().plain;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    json extra = json::object();
  };
  const std::vector<Case> cases = {
      {"engine throws",
       [&] {
         // The generic parameters accept whatever the engine is called with. The return type has
         // to be written out, since a body that only throws would be deduced as void.
         steps.engine = [](auto&&...) -> ftp::SendResult {
           throw std::logic_error("engine broke");
         };
       },
       "send task join: engine broke"},
      {"outcomes unwritable",
       [&] {
         // The engine stays the real one here, so the photos have already been sent when the
         // encoding throws. The row must still end as failed.
         steps.encode_outcomes = [](const std::vector<ftp::OutcomeRow>&) -> std::string {
           throw std::runtime_error("no room");
         };
       },
       "encoding outcomes: no room"},
      {"watermark lookup fails",
       [&] {
         // The rename is not undone, so a case added after this one would run without the table.
         auto w = h.app.db->writer();
         db::execute(w.conn(), "ALTER TABLE watermark_presets RENAME TO presets_elsewhere");
       },
       "no such table: watermark_presets",
       {{"watermarkPresetId", 3}}},
  };
  for (const Case& c : cases) {
    // Clears the replacement made by the previous case; otherwise the throwing engine would stay
    // in place and hide the later failures.
    steps = {};
    c.arrange();
    const auto id = destination(server.port());
    json args = {{"destinationId", id}, {"filePaths", photos(2)}};
    args.update(c.extra);
    const std::string text = err("ftp_send", args);
    EXPECT_NE(text.find(c.error), std::string::npos) << c.name << ": " << text;
    const db::FtpSend r = row(count("SELECT MAX(id) FROM ftp_sends"));
    EXPECT_EQ(r.status, "failed") << c.name;
    EXPECT_EQ(r.error, text) << c.name;
    EXPECT_TRUE(r.finished_at.has_value()) << c.name;
  }
}

// A preset id given with the request must exist, or the photos would go out without the mark that
// was asked for. No preset is inserted here, so 77 cannot be found.
TEST_F(SendCommand, AChosenWatermarkThatIsGoneFailsEveryFileUnsent) {
  FakeFtpServer server({.answer = fake_standard_answer});
  const auto id = destination(server.port());
  const auto files = photos(2);
  const json answer =
      ok("ftp_send", {{"destinationId", id}, {"filePaths", files}, {"watermarkPresetId", 77}});
  EXPECT_EQ(answer["status"], "failed");
  EXPECT_EQ(answer["failure_count"], 2);
  EXPECT_EQ(answer["error"], "All 2 files failed: watermark preset 77 no longer exists");
  EXPECT_EQ(answer["outcomes"][1]["error"], "watermark preset 77 no longer exists");
  // Not even a login command arrived, so the missing preset is noticed before the server is
  // contacted.
  EXPECT_TRUE(server.commands().empty()) << "nothing may leave unmarked";
  // Files that were not sent still get their event, one for each, so a listener sees the whole
  // list.
  EXPECT_EQ(events("ftp-send-file").size(), 2u);
  EXPECT_EQ(row(answer["send_id"].get<std::int64_t>()).status, "failed");

  // Without the mark the same photos go out.
  const json plain = ok("ftp_send", {{"destinationId", id},
                                     {"filePaths", files},
                                     {"watermarkPresetId", 77},
                                     {"applyWatermark", false}});
  // applyWatermark false wins over the preset id, so the missing preset 77 is no longer a reason
  // to fail.
  EXPECT_EQ(plain["status"], "success");
  EXPECT_EQ(server.uploads().size(), 2u);
}

// Covers a send that ends partly done. If a file failed because the server could not be reached,
// the network check may put its own headline above the summary.
TEST_F(SendCommand, FailedFilesThatLostTheServerGetTheNetworkHint) {
  struct Case {
    HttpAnswer probe;
    std::string error;      // of the one failed file
    std::string first_line; // of the answer's error
  };
  // The first and last case get the same probe reply and differ only in the error text of the
  // failed file, so it is this wording that decides whether the probe is asked.
  const std::string lost = "Couldn't connect to 127.0.0.1:21";
  const std::vector<Case> cases = {
      {{200, "OK", {}, ""}, lost, std::string(ftp::kCaptivePortalHeadline)},
      {{200, "OK", {}, "success"}, lost, "1 of 2 files failed: " + lost},
      {{200, "OK", {}, ""}, "550 Permission denied", "1 of 2 files failed: 550 Permission denied"},
  };
  const auto id = destination(refused_port());
  const auto files = photos(2);
  for (const Case& c : cases) {
    probe_answer = c.probe;
    const std::size_t probes_before = probe.requests().size();
    // Stands in for the engine: the first file is sent with 10 bytes and the second fails with the
    // case's error. The totals are set by hand to agree with the two outcomes.
    steps.engine = [&](const ftp::SendSettings&, const ftp::CropMap&, const ftp::AdjustMap&,
                       const std::vector<std::string>& paths, auto&&, auto&&, ftp::SendContext) {
      ftp::SendResult r;
      r.outcomes = {{paths[0], std::nullopt, {}, {}, {}, 10, true},
                    {paths[1], c.error, {}, {}, {}, 0, false}};
      r.status = "partial";
      r.success_count = 1;
      r.failure_count = 1;
      r.total_bytes = 10;
      return r;
    };
    const json answer = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
    const std::string error = answer["error"];
    // Only the first line is compared. Without a line break find returns npos, and substr then
    // gives the whole text.
    EXPECT_EQ(error.substr(0, error.find('\n')), c.first_line) << error;
    // The probe keeps its requests across cases, so the difference is counted: one more for a lost
    // connection, none for a refusal by the server.
    EXPECT_EQ(probe.requests().size() - probes_before, c.error == lost ? 1u : 0u) << c.error;
    EXPECT_EQ(row(answer["send_id"].get<std::int64_t>()).error, error);
  }
}

// A local copy folder that cannot be used must not stop the upload. The refusal goes into
// local_copy_error, local_copy_dir stays empty, and the status remains success.
TEST_F(SendCommand, ARefusedLocalCopyFolderIsRecordedAndTheSendGoesOn) {
  Vsftpd& server = SendServers::get().plain;
  const fs::path own = *platform::data_dir() / "copies";
  struct Case {
    std::string folder;
    std::string error; // a part of the recorded refusal; "" for any
  } cases[] = {
      {"  copies/relative  ", ""},
      // Saved before the application's own folders were refused at saving.
      {own.string(), "This folder can't be used here: it belongs to the application's own data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto id = destination(server.port(), {{"local_copy_dir", "  copies/relative  "}});
    {
      // Written straight to the table, past the checks that saving applies. The inner block ends
      // the writer's life before the command needs the database.
      auto w = h.app.db->writer();
      db::execute(w.conn(), "UPDATE ftp_destinations SET local_copy_dir = ?1 WHERE id = ?2",
                  {c.folder, id});
    }
    const json answer = ok("ftp_send", {{"destinationId", id}, {"filePaths", photos(1)}});
    EXPECT_EQ(answer["status"], "success");
    ASSERT_TRUE(answer["local_copy_error"].is_string());
    EXPECT_NE(answer["local_copy_error"].get<std::string>().find(c.error), std::string::npos)
        << answer["local_copy_error"];
    EXPECT_TRUE(answer["local_copy_dir"].is_null());
    const db::FtpSend r = row(answer["send_id"].get<std::int64_t>());
    EXPECT_EQ(r.local_copy_error, answer["local_copy_error"].get<std::string>());
    EXPECT_FALSE(r.local_copy_dir.has_value());
  }
  // The refusal has to come before any folder is created, so the path inside the application's
  // data must not have appeared.
  EXPECT_FALSE(fs::exists(own));
}

// Captures the settings the engine is called with. Stored values come first, request values
// replace them, and out-of-range numbers are pulled to the nearest limit.
TEST_F(SendCommand, TheEngineGetsTheDestinationWithTheOverridesApplied) {
  {
    auto w = h.app.db->writer();
    db::execute(w.conn(),
                "INSERT INTO watermark_presets (id, name, image_path, opacity) VALUES "
                "(5, 'Club', '/marks/club.png', 60), (6, 'Other', '/marks/other.png', 70)");
  }
  const auto id = destination(21, {{"max_long_edge", 2000},
                                   {"jpeg_quality", 80},
                                   {"max_file_size_kb", 900},
                                   {"dont_enlarge", true},
                                   {"embed_metadata", true},
                                   {"sharpen", "high"},
                                   {"watermark_preset_id", 5},
                                   {"parallel_uploads", 8}});
  struct Case {
    std::string name;
    json args;            // beside destinationId and filePaths
    std::string sql{};    // run on the destination row first
    std::string expected; // long edge|quality|cap|enlarge|sidecars|sharpen|mark opacity|channels
  };
  // Every case uses the same destination row and the SQL changes stay, so order matters: sharpen 0
  // and 1 channel, set in the fourth case, are still expected in the last two. In the second case
  // -5 becomes 0, quality 0 becomes 1 and -1 becomes 0; later quality 150 becomes 100, and 12
  // channels become 8.
  const std::vector<Case> cases = {
      {"stored", json::object(), "", "2000|80|900|1|1|3|60|8"},
      {"overrides",
       {{"maxLongEdge", -5},
        {"jpegQuality", 0},
        {"maxFileSizeKb", -1},
        {"dontEnlarge", false},
        {"includeSidecars", false},
        {"sharpen", "low"},
        {"applyWatermark", false}},
       "",
       "0|1|0|0|0|1|none|8"},
      {"clamped high",
       {{"jpegQuality", 150}},
       "UPDATE ftp_destinations SET parallel_uploads = 12",
       "2000|100|900|1|1|3|60|8"},
      {"one channel", json::object(),
       "UPDATE ftp_destinations SET parallel_uploads = 0, sharpen = 'medium'",
       "2000|80|900|1|1|0|60|1"},
      {"deleted preset", json::object(), "DELETE FROM watermark_presets WHERE id = 5",
       "2000|80|900|1|1|0|none|1"},
      {"chosen preset", {{"watermarkPresetId", 6}}, "", "2000|80|900|1|1|0|70|1"},
  };
  std::string seen;
  steps.engine = [&seen](const ftp::SendSettings& s, const ftp::CropMap&, const ftp::AdjustMap&,
                         const std::vector<std::string>& paths, auto&&, auto&&, ftp::SendContext) {
    // Folds the settings into one string, so a wrong field shows up beside the others. The cases
    // expect sharpen as 3 for high, 1 for low and 0 for the stored word medium, which a request
    // itself may not use.
    seen =
        fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", s.max_long_edge, s.jpeg_quality, s.max_file_size_kb,
                    int(s.dont_enlarge), int(s.embed_metadata), int(s.sharpen),
                    s.watermark ? std::to_string(s.watermark->opacity_pct) : std::string("none"),
                    s.parallel_uploads);
    ftp::SendResult r;
    for (const std::string& p : paths)
      r.outcomes.push_back({p, std::nullopt, {}, {}, {}, 1, true});
    r.status = "success";
    r.success_count = paths.size();
    return r;
  };
  const auto files = photos(1);
  for (const Case& c : cases) {
    if (!c.sql.empty()) {
      auto w = h.app.db->writer();
      db::execute(w.conn(), c.sql);
    }
    json args = {{"destinationId", id}, {"filePaths", files}};
    args.update(c.args);
    const json answer = ok("ftp_send", args);
    EXPECT_EQ(answer["status"], "success") << c.name;
    EXPECT_EQ(seen, c.expected) << c.name;
  }
}

// A stamp describes the source file on disk. A photo can be sent and then vanish, in which case
// the send succeeds but there is nothing left to describe.
TEST_F(SendCommand, ASourceGoneDuringTheSendGetsNoStamp) {
  const auto id = destination(21);
  const auto files = photos(2);
  steps.engine = [](const ftp::SendSettings&, const ftp::CropMap&, const ftp::AdjustMap&,
                    const std::vector<std::string>& paths, auto&&, auto&&,
                    ftp::SendContext context) {
    ftp::SendResult r;
    // Removed before either on_file call, and both files are still reported as sent, so only the
    // state on disk separates them.
    fs::remove(paths[1]);
    for (const std::string& p : paths) {
      r.outcomes.push_back({p, std::nullopt, {}, {}, {}, 1, true});
      context.on_file(r.outcomes.back());
    }
    r.status = "success";
    r.success_count = paths.size();
    return r;
  };
  const json answer = ok("ftp_send", {{"destinationId", id}, {"filePaths", files}});
  const json stamps =
      json::parse(db::ftp_sends_source_stamps(*h.app.db).at(answer["send_id"].get<std::int64_t>()));
  EXPECT_TRUE(stamps.contains(files[0])) << stamps.dump();
  EXPECT_FALSE(stamps.contains(files[1])) << stamps.dump();
  EXPECT_EQ(stamps[files[0]]["size"], fs::file_size(files[0]));
}

} // namespace
} // namespace lumora::testing
