// The FTP client against a scripted server: refusals and odd replies, where
// data connections go, the folder walk, and what reaches the log.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "ftp/client/ftp_client.hpp"
#include "ftp_servers.hpp"
#include "logging/log.hpp"
#include "temp_home.hpp"

namespace lumora::ftp {
namespace {

using namespace std::chrono_literals;
using testing::fake_standard_answer;
using testing::FakeFolders;
using testing::FakeFtpServer;

// Replies that differ from the well-behaved server's, by command verb.
using Overrides = std::map<std::string, std::string>;

// The verb is the text before the first space; a line without one, such as "EPSV", is its own
// verb, because substr takes the whole line when find returns npos. An override is sent as it
// stands, even an empty one, which closes the connection. The lambda owns the map, so it does not
// depend on the caller's.
FakeFtpServer::Script script(Overrides overrides, std::string greeting = "220 fake server ready") {
  return {std::move(greeting), false,
          [overrides = std::move(overrides)](const std::string& line, std::uint16_t data_port) {
            const auto found = overrides.find(line.substr(0, line.find(' ')));
            return found != overrides.end() ? found->second : fake_standard_answer(line, data_port);
          }};
}

FtpConnection connect_to(const FakeFtpServer& server, bool secure = false,
                         const std::string& user = "ann") {
  return ftp_connect("127.0.0.1", server.port(), user, "s3cret-pw", secure, ConnectLimits{});
}

bool saw(const FakeFtpServer& server, const std::string& verb) {
  const auto commands = server.commands();
  return std::any_of(commands.begin(), commands.end(),
                     [&](const std::string& c) { return c.rfind(verb, 0) == 0; });
}

std::span<const std::uint8_t> reply_bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Without a stage the login must succeed, and text and cause are not looked at. With one, text is
// the exact message once "{port}" is filled in, and cause has to occur somewhere in the chain of
// errors; an empty cause is found in any chain. never_sent is checked either way.
struct ReplyCase {
  const char* name;
  Overrides overrides;
  std::string greeting = "220 fake server ready";
  bool secure = false;
  std::optional<ConnectStage> stage{};
  std::string text{};
  std::string cause{};
  std::vector<std::string> never_sent{};
};

TEST(FtpReplies, OddRepliesNameTheirStage) {
  // A reply that starts "220-" goes on until a line with "220 ", so the three-line greeting counts
  // as one reply. A 530 to USER or PASS is a refusal, while 421 or a hang-up leaves the login
  // incomplete. When AUTH is refused the client must not fall back to plain text, so neither USER
  // nor PASS may follow.
  const std::vector<ReplyCase> cases = {
      {"multi-line greeting", {}, "220-Welcome\r\n220-to the test\r\n220 ready"},
      {"USER answered 230 needs no PASS",
       {{"USER", "230 Welcome back."}},
       "220 ok",
       false,
       {},
       {},
       {},
       {"PASS"}},
      {"wrong greeting code",
       {},
       "421 Too many users, try later.",
       false,
       ConnectStage::Greeting,
       "127.0.0.1:{port} accepted the connection but never greeted like an FTP server",
       "Invalid response: [421] Too many users, try later."},
      {"not an FTP server",
       {},
       "SSH-2.0-OpenSSH_9.2",
       false,
       ConnectStage::Greeting,
       "127.0.0.1:{port} accepted the connection but never greeted like an FTP server",
       "Invalid response: not an FTP reply: SSH-2.0-OpenSSH_9.2"},
      {"PASS refused",
       {{"PASS", "530 Login incorrect."}},
       "220 ok",
       false,
       ConnectStage::LoginRefused,
       "127.0.0.1 refused the login (Invalid response: [530] Login incorrect.) \u2014 check the "
       "user name and password",
       "Invalid response: [530] Login incorrect."},
      {"USER refused",
       {{"USER", "530 This FTP server is anonymous only."}},
       "220 ok",
       false,
       ConnectStage::LoginRefused,
       "127.0.0.1 refused the login (Invalid response: [530] This FTP server is anonymous only.) "
       "\u2014 check the user name and password",
       "",
       {"PASS"}},
      {"PASS answered otherwise",
       {{"PASS", "421 Timeout."}},
       "220 ok",
       false,
       ConnectStage::LoginIncomplete,
       "Logging in to 127.0.0.1 didn't complete (Invalid response: [421] Timeout.)"},
      {"server hangs up at USER",
       {{"USER", ""}},
       "220 ok",
       false,
       ConnectStage::LoginIncomplete,
       "Logging in to 127.0.0.1 didn't complete",
       "Connection error: the server closed the connection"},
      {"AUTH TLS refused",
       {{"AUTH", "500 AUTH not understood."}},
       "220 ok",
       true,
       ConnectStage::Tls,
       "The secure (FTPS) handshake with 127.0.0.1:{port} failed",
       "Invalid response: [500] AUTH not understood.",
       {"USER", "PASS"}},
      {"TYPE I refused",
       {{"TYPE", "504 Not today."}},
       "220 ok",
       false,
       ConnectStage::BinaryMode,
       "Logged in to 127.0.0.1, but setting binary transfer mode failed",
       "Invalid response: [504] Not today."},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server(script(c.overrides, c.greeting));
    if (!c.stage) {
      FtpConnection connection = connect_to(server, c.secure);
      ftp_quit(std::move(connection));
    } else {
      try {
        (void)connect_to(server, c.secure);
        ADD_FAILURE() << "connected";
      } catch (const ConnectFailureError& e) {
        // The port differs from run to run, so the expected text is a format string completed
        // here. It needs fmt::runtime because it is no compile-time constant.
        EXPECT_EQ(e.what(), fmt::format(fmt::runtime(c.text), fmt::arg("port", server.port())));
        EXPECT_EQ(e.failure().stage, *c.stage);
        EXPECT_FALSE(e.failure().timed_out);
        // what() holds only the top message and the server's reply may sit deeper, so the whole
        // chain is searched.
        EXPECT_NE(error_chain_text(e).find(c.cause), std::string::npos) << error_chain_text(e);
      }
    }
    for (const std::string& verb : c.never_sent)
      EXPECT_FALSE(saw(server, verb)) << verb;
  }
}

TEST(FtpReplies, DataGoesToTheControlPeerNotTheAnnouncedAddress) {
  // The server names an address elsewhere; the upload must still come to 127.0.0.1.
  FakeFtpServer::Script lying = script({{"EPSV", "500 EPSV not understood."}});
  const auto honest = lying.answer;
  lying.answer = [honest](const std::string& line, std::uint16_t data_port) {
    // PASV splits the port into two bytes: 50000 becomes 195,80, as 195 * 256 + 80 = 50000. The
    // port is right and only the host is wrong, so the upload arrives if the client keeps to the
    // control connection's address.
    if (line == "PASV")
      return fmt::format("227 Entering Passive Mode (10,255,255,1,{},{}).", data_port / 256,
                         data_port % 256);
    return honest(line, data_port);
  };
  FakeFtpServer liar(lying);
  FtpConnection connection = connect_to(liar);
  for (const std::string body : {"first file", "second file"}) {
    FtpUpload upload = connection.store("a.jpg");
    upload.write(reply_bytes_of(body));
    upload.finish();
  }
  EXPECT_EQ(liar.uploads(), (std::vector<std::string>{"first file", "second file"}));
  const auto commands = liar.commands();
  // EPSV is asked once; after its refusal PASV serves every transfer.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "EPSV"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASV"), 2);
  ftp_quit(std::move(connection));
}

TEST(FtpReplies, TransferFailuresKeepTheConnectionUsable) {
  struct Case {
    const char* name;
    Overrides overrides;
    std::string error;
  };
  // A refused EPSV (502) leads on to PASV, but a 229 that names port 0 is an error at once and is
  // not retried with PASV; the message quotes that 229.
  const std::vector<Case> cases = {
      {"STOR refused",
       {{"STOR", "550 Permission denied."}},
       "Invalid response: [550] Permission denied."},
      {"EPSV without a port",
       {{"EPSV", "229 Entering Extended Passive Mode (|||0|)"}},
       "Invalid address: [229] Entering Extended Passive Mode (|||0|)"},
      {"PASV gibberish",
       {{"EPSV", "502 No."}, {"PASV", "227 Entering Passive Mode (somewhere)."}},
       "Invalid address: [227] Entering Passive Mode (somewhere)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server(script(c.overrides));
    FtpConnection connection = connect_to(server);
    try {
      (void)connection.store("a.jpg");
      ADD_FAILURE() << "stored";
    } catch (const FtpError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    // Shows that the replies are still in step: one left unread would be taken as the answer to
    // this NOOP.
    EXPECT_NO_THROW(connection.noop());
  }
}

TEST(FtpReplies, AnAbandonedUploadsReplyIsReadBeforeTheNextCommand) {
  FakeFtpServer server(script({}));
  FtpConnection connection = connect_to(server);
  {
    // Leaving the block without finish() closes the data connection, which the server takes for
    // the end of the file. Its 226 then waits on the control connection. If nobody read it, NOOP
    // would receive that 226 and each later command the reply of the one before it.
    FtpUpload upload = connection.store("half.jpg");
    upload.write(reply_bytes_of("half of it"));
  } // dropped: the server still answers 226 for it
  EXPECT_NO_THROW(connection.noop());
  FtpUpload upload = connection.store("whole.jpg");
  upload.write(reply_bytes_of("all of it"));
  EXPECT_NO_THROW(upload.finish());
  EXPECT_EQ(server.uploads(), (std::vector<std::string>{"half of it", "all of it"}));
}

TEST(FtpReplies, AServerThatStopsMidFileSaysWhy) {
  FakeFtpServer::Script full = script({});
  full.cut_upload = {{1, "452 Insufficient storage space."}};
  FakeFtpServer server(full);
  FtpConnection connection = connect_to(server);
  FtpUpload upload = connection.store("big.tif");
  // 20,000 pieces of 8,192 bytes are 163,840,000 bytes, far more than socket buffers are expected
  // to swallow, so a write should fail well before the loop ends.
  const std::string piece(8'192, 'x');
  // The error may come out of write or of finish, depending on when the closed connection is
  // noticed. Either way it has to carry the server's 452 and not the socket's error.
  try {
    for (int i = 0; i < 20'000; ++i)
      upload.write(reply_bytes_of(piece));
    upload.finish();
    ADD_FAILURE() << "the whole file went through";
  } catch (const FtpError& e) {
    EXPECT_STREQ(e.what(), "Invalid response: [452] Insufficient storage space.");
  }
  EXPECT_NO_THROW(connection.noop());
}

TEST(FtpReplies, LineBreaksNeverReachTheServer) {
  FakeFtpServer server(script({}));
  // Sent as it stands, this user name would give the server a second command, "DELE everything".
  // The client has to refuse the whole line before sending any of it, so not even USER arrives.
  try {
    (void)connect_to(server, false, "ann\r\nDELE everything");
    ADD_FAILURE() << "connected";
  } catch (const ConnectFailureError& e) {
    EXPECT_EQ(e.failure().stage, ConnectStage::LoginIncomplete);
    EXPECT_FALSE(e.failure().detail);
  }
  EXPECT_FALSE(saw(server, "DELE"));
  EXPECT_FALSE(saw(server, "USER"));
}

TEST(FtpReplies, ThePasswordIsNeverLogged) {
  testing::TempDir dir;
  const auto path = dir / "trace.log";
  log::install(std::make_shared<log::Logger>(log::Filter::parse(std::string("trace"), nullptr),
                                             false, std::make_shared<log::LogSink>(path, -1)));
  {
    FakeFtpServer server(script({}));
    FtpConnection connection = connect_to(server);
    ftp_quit(std::move(connection));
  }
  // The logger serves the whole process. It is removed before the file is read, and so that later
  // tests do not write to it.
  log::install(nullptr);
  const std::string text = testing::read_file(path);
  // These two checks prove that the login was logged at all. Without them an empty file would pass
  // the third one.
  EXPECT_NE(text.find("USER ann"), std::string::npos) << text;
  EXPECT_NE(text.find("PASS ****"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
}

struct WalkCase {
  const char* name;
  std::string login;
  std::vector<std::string> existing;
  std::string path;
  std::vector<std::string> walk; // the commands after the login
  std::string lands_in;
};

TEST(FtpFolders, WalkEntersOrCreatesEachLevel) {
  // The full path is tried first, which takes one command when it exists. If that fails, the walk
  // goes to its start ("/" or the login folder) and enters level by level, using MKD only after a
  // level's CWD has failed. In the first row "photos" exists and is just entered, while "2025"
  // takes CWD, MKD and CWD again.
  const std::vector<WalkCase> cases = {
      {"absolute, last level missing",
       "/home/ann",
       {"/photos"},
       "/photos/2025",
       {"CWD /photos/2025", "CWD /", "CWD photos", "CWD 2025", "MKD 2025", "CWD 2025"},
       "/photos/2025"},
      {"root", "/home/ann", {}, "/", {"CWD /"}, "/"},
      {"empty is the login folder", "/home/ann", {}, "", {"CWD /home/ann"}, "/home/ann"},
      {"relative, from the login folder",
       "/home/ann",
       {},
       "photos/2025",
       {"CWD /home/ann/photos/2025", "CWD /home/ann", "CWD photos", "MKD photos", "CWD photos",
        "CWD 2025", "MKD 2025", "CWD 2025"},
       "/home/ann/photos/2025"},
      {"relative and already there",
       "/home/ann",
       {"/home/ann/photos"},
       "photos",
       {"CWD /home/ann/photos"},
       "/home/ann/photos"},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The server's thread calls folders through a reference, so folders must be declared first:
    // locals are destroyed in reverse order, and the server is gone before it.
    FakeFolders folders(c.login, c.existing);
    FakeFtpServer server({"220 ok", false, [&](const std::string& line, std::uint16_t) {
                            return folders.answer(line);
                          }});
    FtpConnection connection = connect_to(server);
    EXPECT_EQ(connection.login_folder(), c.login);
    // Somewhere else first: a relative folder still starts from the login folder.
    connection.command("CWD /", {250});
    // Marks where the walk starts, so the login's commands and the CWD above are left out of the
    // comparison.
    const std::size_t before = server.commands().size();
    remote_dir_ensure(connection, c.path);
    const auto commands = server.commands();
    EXPECT_EQ(
        std::vector<std::string>(commands.begin() + static_cast<long>(before), commands.end()),
        c.walk);
    EXPECT_EQ(connection.command("PWD").text,
              fmt::format("\"{}\" is the current directory", c.lands_in));
  }
}

TEST(FtpFolders, FailuresNameTheStepAboveTheServersReply) {
  struct Case {
    const char* name;
    std::string root_reply;
    std::string path;
    std::string chain;
  };
  // For "2025" the full path, then CWD 2025, then MKD 2025 all fail, and only MKD is reported,
  // since the failed CWDs are a normal part of looking. For "/a/b" the first attempt fails too,
  // but the error names CWD /, without which no walk can begin.
  const std::vector<Case> cases = {
      {"mkdir refused", "250 ok", "2025",
       "mkdir 2025: Invalid response: [550] Create directory operation failed."},
      {"root refused", "550 No root for you.", "/",
       "cwd /: Invalid response: [550] No root for you."},
      {"root refused before the walk", "550 No root for you.", "/a/b",
       "cwd /: Invalid response: [550] No root for you."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The login folder is "/" here: every walk starts with CWD /.
    FakeFtpServer server({"220 ok", false, [&](const std::string& line, std::uint16_t port) {
                            // Must come before the general CWD test, which would also match this
                            // line. The literals below are wrapped in std::string because all the
                            // returns of a lambda without a declared type must have the same one.
                            if (line == "CWD /") return c.root_reply;
                            if (line.rfind("CWD ", 0) == 0)
                              return std::string("550 Failed to change directory.");
                            if (line.rfind("MKD ", 0) == 0)
                              return std::string("550 Create directory operation failed.");
                            return fake_standard_answer(line, port);
                          }});
    FtpConnection connection = connect_to(server);
    try {
      remote_dir_ensure(connection, c.path);
      ADD_FAILURE() << "entered";
    } catch (const ChainedError& e) {
      EXPECT_EQ(error_chain_text(e), c.chain);
    }
    EXPECT_NO_THROW(connection.noop());
  }
}

TEST(FtpFolders, NewlyCreatedLevelThatCannotBeEntered) {
  // The CWDs are, in order: /x (refused), / (accepted), x (refused) and x once more after MKD
  // (refused). Only the second is let through, so the failure falls on the folder just made. The
  // count works because logging in sends no CWD of its own.
  int cwd_seen = 0;
  FakeFtpServer server({"220 ok", false, [&](const std::string& line, std::uint16_t port) {
                          if (line.rfind("CWD ", 0) == 0)
                            return std::string(++cwd_seen == 2 ? "250 ok" : "550 No.");
                          return fake_standard_answer(line, port);
                        }});
  FtpConnection connection = connect_to(server);
  try {
    remote_dir_ensure(connection, "/x");
    ADD_FAILURE() << "entered";
  } catch (const ChainedError& e) {
    EXPECT_EQ(error_chain_text(e), "cwd into newly-created x: Invalid response: [550] No.");
  }
}

TEST(FtpPaths, NormalizeTidiesPieces) {
  // A leading "/" is kept, as it decides between an absolute path and one from the login folder.
  // Each piece is trimmed, U+3000 and U+00A0 included, and pieces that end up empty vanish: "a/
  // /b" becomes "a/b". Blank input gives "", which the folder walk reads as the login folder.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" /a// b /", "/a/b"},
      {"a/ /b", "a/b"},
      {"/", "/"},
      {"", ""},
      {"   ", ""},
      {"/ a / /b/", "/a/b"},
      {"\u3000photos\u00a0/ 2025", "photos/2025"},
      {"relative/path/", "relative/path"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(remote_path_normalize(in), out) << "[" << in << "]";
}

TEST(FtpFailures, WordingByStage) {
  struct Case {
    ConnectStage stage;
    bool timed_out;
    std::optional<std::string> detail;
    std::string text;
  };
  // Of these stages, only Connect has a separate wording for a time-out. Lookup names both
  // possibilities in one text, and Greeting reads the same here as it does for a wrong greeting
  // code.
  const std::vector<Case> cases = {
      {ConnectStage::Lookup,
       true,
       {},
       "Couldn't find the server ftp.club.example (name lookup failed or timed out)"},
      {ConnectStage::Connect, false, {}, "Couldn't connect to ftp.club.example:2121"},
      {ConnectStage::Connect,
       true,
       {},
       "Couldn't connect to ftp.club.example:2121: no answer within 15 s"},
      {ConnectStage::Greeting,
       true,
       {},
       "ftp.club.example:2121 accepted the connection but never greeted like an FTP server"},
      {ConnectStage::Tls,
       false,
       {},
       "The secure (FTPS) handshake with ftp.club.example:2121 failed"},
      {ConnectStage::LoginRefused,
       false,
       {},
       "ftp.club.example refused the login \u2014 check the user name and password"},
      {ConnectStage::LoginIncomplete, false, "Invalid response: [421] Bye",
       "Logging in to ftp.club.example didn't complete (Invalid response: [421] Bye)"},
      {ConnectStage::BinaryMode,
       false,
       {},
       "Logged in to ftp.club.example, but setting binary transfer mode failed"},
  };
  for (const Case& c : cases) {
    ConnectFailure failure{"ftp.club.example", c.detail, 2121, 15, c.timed_out, c.stage};
    EXPECT_EQ(failure.text(), c.text);
  }
}

TEST(FtpFailures, BuildersKeepTimeOutsToTheEarlyStages) {
  // Half a second must be shown as 1 s; a plain conversion to whole seconds would give 0 s.
  const ConnectTarget half_second{"h", 21, 500ms};
  const TimeoutError late("connect timed out");
  EXPECT_EQ(std::string(ftp_connect_failure(ConnectStage::Connect, half_second, late).what()),
            "Couldn't connect to h:21: no answer within 1 s");
  EXPECT_EQ(error_chain_text(ftp_connect_failure(ConnectStage::Connect, half_second, late)),
            "Couldn't connect to h:21: no answer within 1 s: connect timed out");
  // EAGAIN is what a socket with a time limit reports when the limit runs out. It counts as a
  // time-out for the greeting but not for the TLS stage, and a refused connection does not count
  // as one even at Connect.
  EXPECT_TRUE(ftp_connect_failure(ConnectStage::Greeting, half_second, FtpError::connection(EAGAIN))
                  .failure()
                  .timed_out);
  EXPECT_FALSE(ftp_connect_failure(ConnectStage::Tls, half_second, FtpError::connection(EAGAIN))
                   .failure()
                   .timed_out);
  EXPECT_FALSE(
      ftp_connect_failure(ConnectStage::Connect, half_second, FtpError::connection(ECONNREFUSED))
          .failure()
          .timed_out);
  EXPECT_EQ(ftp_connect_failure(ConnectStage::Connect, {"h", 21, 15s}, late).failure().seconds,
            15u);
  // The stage follows from the kind of error: a 530 reply is a refusal and is quoted as the
  // detail, while a lost connection leaves the login incomplete with no reply to quote.
  const auto refused = ftp_login_failure(half_second, FtpError::response(530, "No."));
  EXPECT_EQ(refused.failure().stage, ConnectStage::LoginRefused);
  EXPECT_EQ(refused.failure().detail, "Invalid response: [530] No.");
  const auto dropped = ftp_login_failure(half_second, FtpError::connection(ECONNRESET));
  EXPECT_EQ(dropped.failure().stage, ConnectStage::LoginIncomplete);
  EXPECT_FALSE(dropped.failure().detail);
  // Null means that the exception holds no connect failure, so callers have to test the pointer.
  EXPECT_EQ(find_connect_failure(std::runtime_error("other")), nullptr);
}

} // namespace
} // namespace lumora::ftp
