// The destination connection test against vsftpd over FTPS and a scripted
// fake server on 127.0.0.1, with the network check pointed at local servers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_test.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/delivery.hpp"
#include "db/settings.hpp"
#include "fake_keyring.hpp"
#include "ftp/send_failure.hpp"
#include "ftp_servers.hpp"
#include "http_server.hpp"
#include "scoped_env.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace lumora::testing {
namespace {

// One FTPS server shared by all tests of this file. The certificates are declared first because
// the server's initializer reads them.
struct CheckServers {
  TestCertificates certs;
  Vsftpd tls{certs, "server"};
  static CheckServers& get() {
    static CheckServers s;
    return s;
  }
};

// Each test gets its own home, keyring and probe server, while the FTPS server is shared. Loopback
// counts as internet by default, so that a refused local port leads to the network check.
class DestinationCheck : public CommandDbTest {
protected:
  // The secrets state is global, so it is cleared before being bound to this test's folder and
  // keyring. The body runs after all members exist, which the probe's port depends on.
  DestinationCheck() : CommandDbTest(register_ftp) {
    secrets::testing::reset();
    secrets::init(home / "data", keyring, home / "key");
    probe_at(fmt::format("127.0.0.1:{}", probe.port()));
  }
  // Runs before the members are destroyed, so the secrets code lets go of the home folder and
  // keyring while both still exist.
  ~DestinationCheck() override { secrets::testing::reset(); }

  // Changes the host setting the network check reads, so a test can switch between a network that
  // answers and one that does not.
  void probe_at(const std::string& host) {
    db::settings_set_value(*h.app.db, ftp::kProbeHostSetting, host);
  }
  // Creates a destination through the real commands and returns its id. An empty password skips
  // the password command and leaves the destination without one.
  std::int64_t destination(const std::string& host, std::uint16_t port, bool secure,
                           const std::string& password = Vsftpd::kPassword) {
    const auto id = ok("ftp_destinations_create", {{"input",
                                                    {{"name", "Club"},
                                                     {"host", "127.0.0.1"},
                                                     {"port", port},
                                                     {"username", Vsftpd::kUser},
                                                     {"secure", secure}}}})
                        .get<std::int64_t>();
    {
      // Stored as typed, past the input's trimming.
      auto w = h.app.db->writer();
      // The create command got a valid host, and only this update puts the wanted one in place;
      // that is how the blank "  \t " host reaches the connection test.
      db::execute(w.conn(), "UPDATE ftp_destinations SET host = ?1 WHERE id = ?2", {host, id});
    }
    if (!password.empty())
      ok("ftp_destinations_set_password", {{"id", id}, {"password", password}});
    return id;
  }
  // Dereferences the lookup result unchecked, so the id must belong to an existing destination.
  db::FtpDestination row(std::int64_t id) { return *db::ftp_destination_by_id(*h.app.db, id); }

  ScopedEnv trust{"SSL_CERT_FILE", CheckServers::get().certs.ca().c_str()};
  std::optional<LoopbackAsInternet> internet{std::in_place};
  TempHome home;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  LoopbackHttpServer probe{[](const HttpRequestSeen&) {
    return HttpAnswer{200, "OK", {}, "success"};
  }};
};

TEST_F(DestinationCheck, AGoodFtpsLoginPassesAndEndsWithQuit) {
  Vsftpd& server = CheckServers::get().tls;
  const auto id = destination("127.0.0.1", server.port(), true);
  const json answer = ok("ftp_destinations_test", {{"id", id}});
  // Compares the serialized text, so the order of the keys and an explicit null count as well as
  // the values.
  EXPECT_EQ(answer.dump(), R"({"ok":true,"error":null})");
  const db::FtpDestination d = row(id);
  EXPECT_TRUE(d.last_test_ok);
  EXPECT_FALSE(d.last_test_error.has_value());
  EXPECT_TRUE(d.last_tested_at.has_value());
  EXPECT_NE(server.protocol_log().find("QUIT"), std::string::npos) << server.protocol_log();
  // A test that succeeds has nothing to explain, so it must not contact the probe host.
  EXPECT_TRUE(probe.requests().empty());
}

// Each row runs the command once and compares three things: the returned text, the stored row, and
// whether the network check was made. Only connection failures that could mean a missing network
// are expected to trigger that check.
TEST_F(DestinationCheck, FailuresAreRecordedWithTheirWording) {
  struct Case {
    std::string name;
    std::string host;
    std::optional<std::string> refuse_verb; // with a fake server answering reply to it
    std::string reply;
    bool probe_refused = false; // the network check finds no network
    std::string first_line;     // of the failure text; {port} is the server's port
    std::string second_line;
    bool probed = false;
  };
  const std::vector<Case> cases = {
      {"login", "127.0.0.1", "PASS", "530 Login incorrect.", false,
       "127.0.0.1 refused the login (Invalid response: [530] Login incorrect.) \u2014 check the "
       "user name "
       "and password",
       "", false},
      {"noop", "127.0.0.1", "NOOP", "502 Command not implemented.", false, "NOOP failed",
       "Invalid response: [502] Command not implemented.", false},
      {"blank host", "  \t ", std::nullopt, "", false, "host is empty", "", false},
      {"offline", "127.0.0.1", std::nullopt, "", true, std::string(ftp::kOfflineHeadline),
       "Couldn't connect to 127.0.0.1:{port}", true},
      {"online", "127.0.0.1", std::nullopt, "", false,
       "Couldn't connect to 127.0.0.1:{port}. The internet is fine, so check the host and port, "
       "or whether a firewall is blocking FTP.",
       "", true},
  };
  for (const Case& c : cases) {
    std::optional<FakeFtpServer> server;
    std::uint16_t port = free_loopback_port(); // refused unless a fake listens
    if (c.refuse_verb) {
      FakeFtpServer::Script script;
      // Refuses a single verb and answers the rest normally, so the session gets exactly as far as
      // the row wants. The reference to c holds because the server is destroyed at the end of each
      // pass.
      script.answer = [&c](const std::string& line, std::uint16_t data_port) {
        return line.starts_with(*c.refuse_verb) ? c.reply : fake_standard_answer(line, data_port);
      };
      server.emplace(script);
      port = server->port();
    }
    // Set again for every row, since the "offline" row leaves the setting on a closed port and
    // "online" comes right after it.
    probe_at(c.probe_refused ? fmt::format("127.0.0.1:{}", free_loopback_port())
                             : fmt::format("127.0.0.1:{}", probe.port()));
    // The probe keeps its requests across rows, so only the difference from this count belongs to
    // the current one.
    const std::size_t probes_before = probe.requests().size();
    const auto id = destination(c.host, port, false);

    const json answer = ok("ftp_destinations_test", {{"id", id}});
    EXPECT_EQ(answer["ok"], false) << c.name;
    const std::string text = answer["error"];
    // Replaces the first marker, 6 being the length of "{port}", and returns texts without one
    // unchanged.
    const auto with_port = [&](std::string s) {
      if (auto at = s.find("{port}"); at != std::string::npos)
        s.replace(at, 6, std::to_string(port));
      return s;
    };
    // For a message without a newline find gives npos, and substr then returns the whole text.
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first, with_port(c.first_line)) << c.name;
    if (!c.second_line.empty()) {
      EXPECT_NE(text.find("\n" + with_port(c.second_line)), std::string::npos)
          << c.name << ": " << text;
    }
    // These texts are stored and shown, so the password must not slip into them through a server
    // reply or a command echo.
    EXPECT_EQ(text.find(Vsftpd::kPassword), std::string::npos) << c.name;
    const db::FtpDestination d = row(id);
    EXPECT_FALSE(d.last_test_ok) << c.name;
    EXPECT_EQ(d.last_test_error, text) << c.name;
    EXPECT_TRUE(d.last_tested_at.has_value()) << c.name;
    // With the probe refused, the check goes to a closed port and not to the counting server, so
    // the count would say nothing.
    if (!c.probe_refused) {
      EXPECT_EQ(probe.requests().size() - probes_before, c.probed ? 1u : 0u) << c.name;
    }
    if (c.name == "noop") {
      for (const std::string& line : server->commands())
        EXPECT_NE(line, "QUIT") << "a broken connection is dropped";
    }
  }
}

TEST_F(DestinationCheck, FailuresThatShowTheNetworkWorksNeverReadAsOffline) {
  // The network check would say offline; none of these may be told so.
  probe_at(fmt::format("127.0.0.1:{}", free_loopback_port()));
  struct Case {
    std::string name;
    bool loopback_local; // else 127.0.0.1 stands in for an internet server
    std::string greeting; // of a fake server; empty: the real FTPS server
    std::string first_line;
  };
  // The greeting picks the peer: "-" starts no server and leaves the port closed, an empty one
  // selects the real FTPS server, and other text is sent by a fake.
  const std::vector<Case> cases = {
      {"server on this machine, refused", true, "-", "Couldn't connect to 127.0.0.1:{port}"},
      {"no FTP greeting", false, "SSH-2.0-OpenSSH_9.2p1",
       "127.0.0.1:{port} accepted the connection but never greeted like an FTP server"},
      {"FTP server that refuses", false, "421 Too many users, try later.",
       "127.0.0.1:{port} accepted the connection but never greeted like an FTP server"},
      {"certificate not trusted", false, "",
       "The secure (FTPS) handshake with 127.0.0.1:{port} failed"},
  };
  for (const Case& c : cases) {
    // The first row removes the loopback override and the second builds it again; later rows find
    // it in place and leave it alone.
    if (c.loopback_local)
      internet.reset();
    else if (!internet)
      internet.emplace();
    std::optional<FakeFtpServer> server;
    std::optional<ScopedEnv> untrusted;
    std::uint16_t port = free_loopback_port();
    if (c.greeting.empty()) {
      port = CheckServers::get().tls.port();
      // An empty certificate file trusts nobody, so the handshake fails after the server was
      // plainly reached. The override ends with this pass.
      untrusted.emplace("SSL_CERT_FILE", "/dev/null");
    } else if (c.greeting != "-") {
      FakeFtpServer::Script script;
      script.greeting = c.greeting;
      script.answer = fake_standard_answer;
      server.emplace(script);
      port = server->port();
    }
    const auto id = destination("127.0.0.1", port, c.greeting.empty());
    const json answer = ok("ftp_destinations_test", {{"id", id}});
    EXPECT_EQ(answer["ok"], false) << c.name;
    const std::string text = answer["error"];
    std::string first_line = c.first_line;
    // Every row must contain the marker: replace would throw out_of_range on the npos of a failed
    // find.
    first_line.replace(first_line.find("{port}"), 6, std::to_string(port));
    EXPECT_EQ(text.substr(0, text.find('\n')), first_line) << c.name << ": " << text;
    // Searches the whole text, because the headline would be just as misleading on a later line.
    EXPECT_EQ(text.find(ftp::kOfflineHeadline), std::string::npos) << c.name;
  }
}

TEST_F(DestinationCheck, ATestThatCannotRunRecordsNothing) {
  const auto unsaved = destination("127.0.0.1", free_loopback_port(), false, "");
  EXPECT_EQ(err("ftp_destinations_test", {{"id", 42}}), "destination 42 not found");
  EXPECT_EQ(err("ftp_destinations_test", {{"id", unsaved}}),
            "password not configured \u2014 set it first");
  // Both refusals happen before a connection is tried, so neither may leave a test time that looks
  // like a result.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_destinations WHERE last_tested_at IS NOT NULL"), 0);
  EXPECT_TRUE(probe.requests().empty());
}

} // namespace
} // namespace lumora::testing
