/*
 * Runs the real catalog sync server inside the test process and checks it from outside, through
 * its start, stop and status commands and with requests over loopback. Tests that need stubs or
 * hooks put them into options() before the server starts; requests go through the HTTP client, or
 * as raw bytes where the exact head matters. What the server did is then read back from its
 * answers, the statistics, the log, the stored setting and the count of live threads. The
 * concurrency tests share a gate with a hook, which holds server threads at a known point.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <sstream>
#include <optional>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "commands/catalog_sync/addresses.hpp"
#include "db/catalog.hpp"
#include "db/settings.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
namespace cs = catalog_sync;
namespace fs = std::filesystem;

// Twelve assets; 12 has a thumbnail, 3 a preview whose file is gone, 5 a
// FIFO where its preview should be.
class CatalogServerTest : public SyncServerTest {
protected:
  // The work sits in fill() because the ASSERT macros return from the function they are in, which
  // a constructor does not allow.
  CatalogServerTest() { fill(); }
  void fill() {
    thumb_bytes = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'j');
    write_file(dir / "12-t.jpg", thumb_bytes);
    // The file is written and removed again at the end of fill(), so its row in the database
    // outlives it.
    write_file(dir / "3-p.jpg", "gone");
    ASSERT_EQ(::mkfifo((dir / "5-p.jpg").c_str(), 0600), 0);
    auto w = h.app.db->writer();
    for (int i = 1; i <= 12; ++i)
      ASSERT_EQ(db::cat_asset_insert(w.conn(), "hash" + std::to_string(i), std::nullopt), i);
    // 3004 is the size of thumb_bytes: 4 leading bytes and 3000 times 'j'.
    db::cat_derivative_upsert(w.conn(), 12, "thumb", (dir / "12-t.jpg").string(), 3004, 512, 80);
    db::cat_derivative_upsert(w.conn(), 3, "preview", (dir / "3-p.jpg").string(), 4, 2048, 80);
    db::cat_derivative_upsert(w.conn(), 5, "preview", (dir / "5-p.jpg").string(), 4, 2048, 80);
    std::filesystem::remove(dir / "3-p.jpg");
  }
  std::string thumb_bytes;
};

TEST_F(CatalogServerTest, RoutesTheTableOnTheRawTarget) {
  // Echoes the body inside JSON, so the table can see that the bytes posted reached the handler
  // unchanged: {"n":1} comes back as an escaped string.
  options().field.seq = [](AppState&, std::string_view body) {
    return cs::FieldReply{200, json{{"got", body}}.dump()};
  };
  start();
  const std::string unknown = R"({"error":"unknown endpoint"})";
  const std::string bad_id = R"({"error":"bad id"})";
  const std::string not_found = R"({"error":"not found"})";
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string body; // empty: checked below
  };
  // An id is read as a signed number. "12a" and a value too large for it are bad ids, while -1 is
  // a valid number that no asset has, so it gives 404 and not 400. "+12" means 12, and a query
  // string does not change the route.
  const Case cases[] = {
      {"GET", "/ping", 200, ""},
      {"GET", "/ping?x=1", 200, ""},
      {"POST", "/ping", 200, ""},
      {"GET", "/ping/", 404, unknown},
      {"GET", "/PING", 404, unknown},
      {"GET", "/%70ing", 404, unknown}, // no percent-decoding of the path
      {"GET", "/ids", 200, "[1,2,3,4,5,6,7,8,9,10,11,12]"},
      {"GET", "/field/seq", 404, unknown},
      {"POST", "/field/seq", 200, R"({"got":"{\"n\":1}"})"},
      {"GET", "/field/roster/create", 404, unknown},
      {"POST", "/field/roster/create", 400,
       R"({"error":"name, league and 1–4 teams required"})"},
      {"GET", "/manifest?limit=10", 200, ""},
      {"GET", "/nowhere", 404, unknown},
      {"GET", "/thumb/", 400, bad_id},
      {"GET", "/thumb/12a", 400, bad_id},
      {"GET", "/thumb/99999999999999999999", 400, bad_id},
      {"GET", "/thumb/-1", 404, not_found},
      {"GET", "/thumb/11", 404, not_found},
      {"GET", "/thumb/12", 200, thumb_bytes},
      {"GET", "/thumb/+12", 200, thumb_bytes},
      {"GET", "/thumb/12?size=big", 200, thumb_bytes},
      {"GET", "/preview/12", 404, not_found},
      {"GET", "/preview/3", 404, not_found}, // the row is there, the file is not
      {"GET", "/preview/5", 404, not_found}, // a FIFO never holds a worker
  };
  for (const Case& c : cases) {
    auto cli = client();
    httplib::Result r = std::string(c.method) == "GET"
                            ? cli.Get(c.target, with_token())
                            : cli.Post(c.target, with_token(), R"({"n":1})", "application/json");
    ASSERT_TRUE(r) << c.method << " " << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r->get_header_value("Connection"), "close") << c.target;
    // Errors on the image routes are still JSON, so the type depends on the status as well as on
    // the path.
    const bool image = c.status == 200 && std::string(c.target).starts_with("/thumb/");
    EXPECT_EQ(r->get_header_value("Content-Type"), image ? "image/jpeg" : "application/json")
        << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body) << c.method << " " << c.target;
    }
  }

  // The whole text of /ping is compared, so an additional field would fail here too. The table
  // leaves its body unchecked.
  json expected = {{"app", "lumora-desktop-catalog"},
                   {"version", LUMORA_VERSION},
                   {"device_name", cs::computer_name()},
                   {"asset_count", 12}};
  EXPECT_EQ(get("/ping")->body, expected.dump());
}

// The server library reads a Range field before any handler and answers a
// broken one itself: without the token it is never looked at.
TEST_F(CatalogServerTest, ARangeIsLookedAtOnlyAfterTheToken) {
  start();
  const struct {
    const char* label;
    std::optional<std::string> token;
    const char* range;
    std::optional<int> status; // nothing: not what this case is about
    std::string body;
  } cases[] = {
      {"broken, no token", std::nullopt, "bytes=oops", 401, R"({"error":"bad token"})"},
      {"broken, wrong token", std::string(64, 'd'), "bytes=oops", 401, R"({"error":"bad token"})"},
      {"whole, no token", std::nullopt, "bytes=0-3", 401, R"({"error":"bad token"})"},
      {"whole, the token", kToken, "bytes=0-3", std::nullopt, thumb_bytes.substr(0, 4)},
      {"broken, the token", kToken, "bytes=oops", 416, ""},
  };
  // The headers passed to get() are all that is sent, so a case without a token really goes
  // without one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    httplib::Headers headers{{"Range", c.range}};
    if (c.token) headers.emplace("x-catalog-token", *c.token);
    auto r = get("/thumb/12", headers);
    ASSERT_TRUE(r);
    // For the good range with the token only the body is judged: bytes 0 to 3 inclusive are the
    // first four of the thumbnail.
    if (c.status) {
      EXPECT_EQ(r->status, *c.status);
    }
    EXPECT_EQ(r->body, c.body);
  }
  // In any letter case, among other fields.
  const std::string reply = raw_exchange(
      port, "GET /ping HTTP/1.1\r\nHost: x\r\nrAnGe: bytes=oops\r\nAccept: */*\r\n\r\n", 3s);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 401")) << reply;
}

TEST_F(CatalogServerTest, AnEmptyOrBrokenCatalogAnswersAsItShould) {
  start();
  h.app.db->writer()->exec_script("DELETE FROM cat_assets");
  EXPECT_EQ(get("/ids")->body, "[]");
  EXPECT_EQ(json::parse(get("/ping")->body)["asset_count"], 0);

  LogCapture log;
  // With both tables out of reach each route shows its own way of failing: /ids reports the
  // database's message with 500, /ping still answers with a count of 0, and /thumb says 404. The
  // log capture is set up first so that it sees the message from /ids.
  h.app.db->writer()->exec_script(
      "DROP TABLE cat_derivatives; ALTER TABLE cat_assets RENAME TO gone");
  auto ids = get("/ids");
  EXPECT_EQ(ids->status, 500);
  EXPECT_EQ(ids->body, R"({"error":"no such table: cat_assets"})");
  EXPECT_TRUE(log.contains("catalog sync: /ids read failed: no such table: cat_assets"));
  EXPECT_EQ(json::parse(get("/ping")->body)["asset_count"], 0);
  EXPECT_EQ(get("/thumb/12")->status, 404);
}

TEST_F(SyncServerTest, TheTokenIsCheckedFirstOnEveryPath) {
  start();
  // This differs from the real token only if kToken holds letters; the case below proves nothing
  // with a token made of digits alone.
  std::string upper = kToken;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The headers are the complete set for the request. When the field comes twice, the first value
  // decides, whichever letter case its name has.
  struct Case {
    const char* label;
    const char* target;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no header", "/ping", {}, 401},
      {"another token", "/ping", {{"x-catalog-token", std::string(64, 'd')}}, 401},
      {"the token in upper case", "/ping", {{"x-catalog-token", upper}}, 401},
      {"one byte short", "/ping", {{"x-catalog-token", kToken.substr(1)}}, 401},
      {"another header name", "/ping", {{"x-catalog-tokens", kToken}}, 401},
      {"the name in other letter case", "/ping", {{"X-Catalog-Token", kToken}}, 200},
      {"first of two is right",
       "/ping",
       {{"x-catalog-token", kToken}, {"x-catalog-token", "wrong"}},
       200},
      {"first of two is wrong",
       "/ping",
       {{"X-CATALOG-TOKEN", "wrong"}, {"x-catalog-token", kToken}},
       401},
      {"unknown path, wrong token", "/nowhere", {{"x-catalog-token", "wrong"}}, 401},
      {"unknown path, right token", "/nowhere", {{"x-catalog-token", kToken}}, 404},
      {"bad id, no token", "/thumb/x", {}, 401},
  };
  for (const Case& c : cases) {
    auto r = get(c.target, c.headers);
    ASSERT_TRUE(r) << c.label;
    EXPECT_EQ(r->status, c.status) << c.label;
    if (c.status == 401) {
      EXPECT_EQ(r->body, R"({"error":"bad token"})") << c.label;
    }
  }
}

TEST_F(SyncServerTest, NoBodyIsReadBeforeTheAnswer) {
  // Answers with the number of bytes received, so the checks further down can tell a whole body
  // from a cut one.
  options().field.seq = [](AppState&, std::string_view body) {
    return cs::FieldReply{200, std::to_string(body.size())};
  };
  start();
  // Each declares a gigabyte and sends none of it: an answer at once shows
  // that nothing waited for the body.
  struct Case {
    const char* label;
    std::string head;
    const char* status_line;
  };
  const std::string gigabyte = "Content-Length: 1073741824\r\n";
  const Case cases[] = {
      {"wrong token", "POST /field/seq HTTP/1.1\r\nHost: x\r\nx-catalog-token: nope\r\n" + gigabyte,
       "HTTP/1.1 401"},
      {"no token, asking to continue",
       "POST /field/inbox HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" + gigabyte,
       "HTTP/1.1 401"},
      {"a route that takes no body",
       "POST /ping HTTP/1.1\r\nHost: x\r\nx-catalog-token: " + kToken + "\r\n" + gigabyte,
       "HTTP/1.1 200"},
      {"a JSON route past its cap",
       "POST /field/seq HTTP/1.1\r\nHost: x\r\nx-catalog-token: " + kToken + "\r\n" + gigabyte,
       "HTTP/1.1 413"},
      {"a JSON route past its cap, asking to continue",
       "POST /field/seq HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nx-catalog-token: " + kToken +
           "\r\n" + gigabyte,
       "HTTP/1.1 413"},
  };
  for (const Case& c : cases) {
    const auto began = std::chrono::steady_clock::now();
    // The heads in the table end after their last field; the extra line break here closes them.
    std::string reply = raw_exchange(port, c.head + "\r\n", 3s);
    EXPECT_TRUE(reply.starts_with(c.status_line)) << c.label << ": " << reply;
    // The limit is below the 3 s given to raw_exchange, so an answer that only came as that time
    // ran out would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << c.label;
  }

  // A chunked body declares no length: the cap holds as it arrives.
  std::string chunked = "POST /field/seq HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                        "x-catalog-token: " +
                        kToken + "\r\n\r\n";
  // 16 * 1024 is 0x4000, the chunk size written in hex below. Five pieces make 81920 bytes, which
  // must be refused, while 61440 bytes are accepted at the end: the cap lies between the two.
  const std::string piece(16 * 1024, 'x');
  for (int i = 0; i < 5; ++i)
    chunked += "4000\r\n" + piece + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_TRUE(raw_exchange(port, chunked, 3s).starts_with("HTTP/1.1 413"));
  // A client that waits to send its body is asked for it on a body route.
  std::string waiting = raw_exchange(
      port,
      "POST /field/seq HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 7\r\n"
      "x-catalog-token: " +
          kToken + "\r\n\r\n{\"a\":1}",
      3s);
  // Both answers arrive on the one connection, the interim one first. The final body is 7, the
  // length of {"a":1}.
  EXPECT_TRUE(waiting.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200")) << waiting;
  EXPECT_TRUE(waiting.ends_with("\r\n\r\n7")) << waiting;
  // Within the cap the route gets the whole body.
  auto r =
      client().Post("/field/seq", with_token(), std::string(60 * 1024, 'y'), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, std::to_string(60 * 1024));
}

// Twelve requests are served at once, one per worker; the thirteenth waits
// for a worker to come free.
TEST_F(SyncServerTest, TwelveWorkersServeWhileTheThirteenthWaits) {
  // Everything in here is guarded by m. It is held by a shared pointer because the handler keeps a
  // copy and may outlast the test's own scope.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    bool open = false;
    std::set<std::string> threads;
  };
  auto gate = std::make_shared<Gate>();
  options().field.seq = [gate](AppState&, std::string_view) {
    // Thread names on Linux have at most 15 characters and a terminator. The longest one expected,
    // "catalog-sync-11", just fits.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(gate->m);
    gate->threads.insert(name);
    ++gate->inside;
    // The test and the waiting handlers share one condition variable, so all are woken; waking a
    // single one might pick a handler and leave the test asleep.
    gate->cv.notify_all();
    // The time limit ends the handlers even if the test fails early and never opens the gate.
    // Without it the futures in slow would block for ever in their destructors, as those of
    // std::async wait for their task.
    gate->cv.wait_for(lock, 20s, [&] { return gate->open; });
    return cs::FieldReply{200, "{}"};
  };
  start();
  std::vector<std::future<int>> slow;
  for (int i = 0; i < 12; ++i)
    slow.push_back(std::async(std::launch::async, [this] {
      auto r = client().Post("/field/seq", with_token(), "{}", "application/json");
      return r ? r->status : -1;
    }));
  {
    std::unique_lock lock(gate->m);
    // The thirteenth request may only be sent once all twelve workers are known to be busy, or it
    // could simply find a free one.
    ASSERT_TRUE(gate->cv.wait_for(lock, 20s, [&] { return gate->inside == 12; }))
        << gate->inside << " inside";
  }
  auto thirteenth = std::async(std::launch::async, [this] {
    auto r = get("/ping");
    return r ? r->status : -1;
  });
  // Even /ping, which has nothing to do with the gate, gets no answer while every worker is held.
  EXPECT_EQ(thirteenth.wait_for(300ms), std::future_status::timeout);
  {
    std::lock_guard lock(gate->m);
    // Set under the lock, so a handler cannot check the flag, miss the notification and then go to
    // sleep.
    gate->open = true;
  }
  gate->cv.notify_all();
  // Asserted before get(), which would wait without a limit.
  ASSERT_EQ(thirteenth.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(thirteenth.get(), 200);
  for (auto& f : slow)
    EXPECT_EQ(f.get(), 200);
  std::set<std::string> expected;
  for (int i = 0; i < 12; ++i)
    expected.insert("catalog-sync-" + std::to_string(i));
  // Twelve requests with twelve different names: no worker took two, and no other thread ran the
  // handler.
  EXPECT_EQ(gate->threads, expected);
}

TEST_F(SyncServerTest, StatisticsKeepFiftyAndSurviveARestart) {
  start();
  // A request with a path of its own goes first, so it can be told whether the oldest entry is the
  // one dropped. One manifest, 49 pings and one refused request make 51, one more than the list
  // keeps.
  ASSERT_EQ(get("/manifest?limit=10")->status, 200);
  for (int i = 0; i < 49; ++i)
    ASSERT_EQ(get("/ping")->status, 200);
  ASSERT_EQ(get("/ids", {{"x-catalog-token", "wrong"}})->status, 401);

  auto s = cs::sync_stats();
  EXPECT_EQ(s.total_requests, 51u);
  EXPECT_EQ(s.unauthorized_requests, 1u);
  ASSERT_EQ(s.recent.size(), 50u); // the manifest request went first
  EXPECT_EQ(s.recent.front().path, "/ping");
  EXPECT_EQ(s.recent.back().path, "/ids");
  EXPECT_EQ(s.recent.back().status, 401);
  EXPECT_EQ(s.recent.back().client, "127.0.0.1");
  EXPECT_EQ(s.recent.back().at.size(), std::string("2026-01-01 00:00:00").size());

  // Counting starts from zero again here. The manifest request before the stop and the refused
  // ping after the restart then make 2, which shows that the stop did not clear anything.
  cs::testing::reset_sync_stats();
  ASSERT_EQ(get("/manifest?limit=10")->status, 200);
  EXPECT_EQ(cs::sync_stats().recent.back().path, "/manifest");

  ok("catalog_sync_stop");
  start();
  ASSERT_EQ(get("/ping", {})->status, 401);
  s = cs::sync_stats();
  EXPECT_EQ(s.total_requests, 2u);
  EXPECT_EQ(s.unauthorized_requests, 1u);
  EXPECT_EQ(s.recent.size(), 2u);
}

// A port that is free now, for the cases that need the same port twice.
int free_port() {
  // The address has port 0, so the kernel picks a free one, and getsockname reads back which. The
  // socket never had a connection, so closing it leaves nothing behind that would keep the port
  // busy.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(s);
  return ntohs(sa.sin_port);
}

// The workers, the listener, the door and the watcher.
const int kServerThreads = cs::kWorkerCount + 3;

TEST_F(SyncServerTest, StartsOnceStopsAtOnceAndStartsAgain) {
  options().port = free_port();
  const json first = ok("catalog_sync_start");
  const json second = ok("catalog_sync_start");
  EXPECT_EQ(first["running"], true);
  // A second start is no error and changes nothing: it answers with the same status.
  EXPECT_EQ(second, first);
  // The status gives the fixed phone port, even though the server listens on the one from
  // free_port() here.
  EXPECT_EQ(first["port"], 48151);
  EXPECT_EQ(first["host_ip"], cs::local_address_list().front().address);
  EXPECT_TRUE(eventually([] { return cs::testing::live_threads() == kServerThreads; }, 3s));
  EXPECT_EQ(db::settings_get_value(*h.app.db, "catalog_sync_enabled"), "true");

  const json stopped = ok("catalog_sync_stop");
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(ok("catalog_sync_status")["running"], false);
  EXPECT_EQ(db::settings_get_value(*h.app.db, "catalog_sync_enabled"), "false");
  // The stop returns without waiting for the threads, so their end is polled for.
  EXPECT_TRUE(eventually([] { return cs::testing::live_threads() == 0; }, 3s));

  ok("catalog_sync_stop"); // nothing to stop
  EXPECT_EQ(db::settings_get_value(*h.app.db, "catalog_sync_enabled"), "false");

  // Stop and start at once, on the same port: at most one bind error.
  ok("catalog_sync_start");
  ok("catalog_sync_stop");
  // Called without ok(), because a failure is allowed once: the stopped server may still be
  // letting go of the port. Any error other than the bind one fails the test.
  Answer again = h.call("catalog_sync_start", "{}");
  if (!again.ok) {
    EXPECT_TRUE(again.text.starts_with("bind port ")) << again.text;
    again = h.call("catalog_sync_start", "{}");
  }
  EXPECT_TRUE(again.ok) << again.text;
  // The server was started by command and not by start(), so the port that get() uses is set by
  // hand.
  port = options().port;
  EXPECT_EQ(get("/ping")->status, 200);
}

// A window test's home names a loopback address for the server to listen on;
// anything but a 127.x address leaves it on every interface.
TEST_F(SyncServerTest, ATestHomeKeepsTheServerOnLoopback) {
  const fs::path file = dir / "phone-server" / "bind";
  fs::create_directories(file.parent_path());
  ScopedEnv home("LUMORA_HOME", dir.path().c_str());
  // Spaces and line ends around the address are trimmed. A name is not resolved, so "localhost"
  // gives nothing, and neither does an empty file.
  const struct {
    const char* text;
    std::optional<std::string> address;
  } cases[] = {
      {"127.0.0.1\n", "127.0.0.1"}, {"127.0.0.2 \r\n", "127.0.0.2"},
      {"192.168.1.20\n", std::nullopt}, {"0.0.0.0", std::nullopt},
      {"localhost", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(cs::testing::test_home_bind_address(), c.address) << c.text;
  }

  // The server itself: asked for every interface, it listens on loopback alone.
  write_file(file, "127.0.0.1\n");
  options().bind_address = "0.0.0.0";
  start();
  std::ifstream tcp("/proc/net/tcp");
  std::string line, listening;
  // /proc/net/tcp writes ports as four upper-case hex digits; 48151 would be ":BC17". The colon
  // keeps the match on the whole port.
  const std::string tail = fmt::format(":{:04X}", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is a listening socket. The heading line of the table drops out by the same check.
    if (state == "0A" && local.ends_with(tail)) listening = local;
  }
  EXPECT_EQ(listening, "0100007F" + tail);
  EXPECT_EQ(get("/ping")->status, 200);
}

// Another instance of the server holds the port, offering to share it as the
// HTTP library's default options do: the start is refused all the same.
TEST_F(SyncServerTest, ATakenPortIsReportedAndNothingStarts) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  // Linux shares a port only if both sockets ask for SO_REUSEPORT. The holder asks, so the start
  // is refused only as long as the server does not.
  const int yes = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in sa{};
  sa.sin_family = AF_INET; // every interface, port 0: one of this test's own
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const int taken = ntohs(sa.sin_port);

  options().bind_address = "0.0.0.0";
  options().port = taken;
  const std::string text = err("catalog_sync_start", json::object());
  ::close(holder);
  EXPECT_EQ(text, fmt::format("bind port {}: Address already in use", taken));
  EXPECT_EQ(ok("catalog_sync_status")["running"], false);
  EXPECT_EQ(ok("catalog_sync_status")["port"], 48151);
  // The setting is written by a successful start alone; after a refused one it does not exist at
  // all, not even as "false".
  EXPECT_EQ(db::settings_get_value(*h.app.db, "catalog_sync_enabled"), std::nullopt);
  // Checked at once, without polling: a failed start has to leave no thread behind when it
  // returns.
  EXPECT_EQ(cs::testing::live_threads(), 0);
}

// A window test's home names a port after its address: the server listens
// there in place of the phone port, which another program may hold.
TEST_F(SyncServerTest, ATestHomeNamesThePortToo) {
  const fs::path file = dir / "phone-server" / "bind";
  fs::create_directories(file.parent_path());
  ScopedEnv home("LUMORA_HOME", dir.path().c_str());
  const struct {
    const char* text;
    std::optional<std::string> address;
    std::optional<int> port;
  } cases[] = {
      {"127.0.0.1:40123\n", "127.0.0.1", 40123},
      {"127.0.0.1\n", "127.0.0.1", std::nullopt},
      {"127.0.0.1:0", std::nullopt, std::nullopt},
      {"127.0.0.1:65536", std::nullopt, std::nullopt},
      {"127.0.0.1:", std::nullopt, std::nullopt},
      {"127.0.0.1:12ab", std::nullopt, std::nullopt},
      {"10.0.0.1:40123", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(cs::testing::test_home_bind_address(), c.address) << c.text;
    EXPECT_EQ(cs::testing::test_home_bind_port(), c.port) << c.text;
  }

  const int chosen = free_port();
  write_file(file, fmt::format("127.0.0.1:{}\n", chosen));
  // Both options are set to something else, so the address and port can only come from the file.
  options().bind_address = "0.0.0.0";
  options().port = cs::kSyncPort;
  start();
  EXPECT_EQ(port, chosen);
  EXPECT_EQ(get("/ping")->status, 200);
}

TEST_F(SyncServerTest, AWorkerThatCannotStartStopsTheOthers) {
  options().port = free_port();
  // The hook throws when worker 5 is due, with earlier workers already started. The start must
  // pass the message on and have ended those workers before it returns.
  options().before_worker_start = [](int n) {
    if (n == 5) throw std::runtime_error("no thread for worker 5");
  };
  EXPECT_EQ(err("catalog_sync_start", json::object()), "no thread for worker 5");
  EXPECT_EQ(cs::testing::live_threads(), 0);
  EXPECT_EQ(ok("catalog_sync_status")["running"], false);

  options().before_worker_start = nullptr;
  ok("catalog_sync_start"); // the port was let go
  port = options().port;
  EXPECT_EQ(get("/ping")->status, 200);
}

TEST_F(SyncServerTest, TokenFromTheStoreOrMintedOnce) {
  {
    // The capture lives only in this block, so the later one begins without the lines of the first
    // run.
    LogCapture log;
    start();
    EXPECT_EQ(get("/ping")->status, 200);
    EXPECT_FALSE(log.contains("minting"));
    ok("catalog_sync_stop");
  }

  secrets::secret_remove(cs::kTokenKey);
  LogCapture log;
  start();
  const auto minted = secrets::secret_get(cs::kTokenKey);
  ASSERT_TRUE(minted);
  EXPECT_EQ(minted->size(), 64u);
  EXPECT_TRUE(cs::token_minted_this_launch());
  EXPECT_TRUE(log.contains("catalog sync: no stored pairing token — minting a new one; any "
                           "previously paired phone must re-scan"));
  // The log may say that a token was made, but must not show it.
  EXPECT_FALSE(log.contains(*minted));
  // get() sends kToken by default, which the new token has replaced; only the one read from the
  // store is accepted.
  EXPECT_EQ(get("/ping")->status, 401);
  EXPECT_EQ(get("/ping", with_token(*minted))->status, 200);
  ok("catalog_sync_stop");

  // With the secret store gone the start must fail, not run with a token it cannot keep.
  secrets::testing::reset();
  EXPECT_EQ(err("catalog_sync_start", json::object()),
            "secrets::store() called before secrets::init()");
  EXPECT_FALSE(cs::catalog_sync_running());
  EXPECT_TRUE(eventually([] { return cs::testing::live_threads() == 0; }, 3s)); // the last run's
}

TEST_F(SyncServerTest, TheApplicationsShutDownStopsAndJoinsTheServer) {
  start();
  ASSERT_TRUE(eventually([] { return cs::testing::live_threads() == kServerThreads; }, 3s));
  h.app.shutdown.request_stop();
  EXPECT_FALSE(cs::catalog_sync_running());
  // No polling here, unlike after a stop: request_stop() returns only when the threads have been
  // joined.
  EXPECT_EQ(cs::testing::live_threads(), 0);
  EXPECT_FALSE(client().Get("/ping", with_token()));
}

// A stop on a command thread that has taken the server out but not yet handed
// its threads on: the shut-down must still end them before the state goes.
TEST_F(SyncServerTest, TheShutDownJoinsAServerAStopIsStillHandingOn) {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool taken_out = false;
    bool shut_down = false;
  };
  auto gate = std::make_shared<Gate>();
  // Runs on the stopping thread, between taking the server out and handing its threads on. A
  // shut-down that waits for this stop gets through when the wait ends after 1 s; one that does
  // not wait returns earlier and finds threads still alive.
  options().before_retire = [gate] {
    std::unique_lock lock(gate->m);
    gate->taken_out = true;
    gate->cv.notify_all();
    // Long enough for a shut-down that does not wait for this stop to return.
    gate->cv.wait_for(lock, 1s, [&] { return gate->shut_down; });
  };
  start();
  ASSERT_TRUE(eventually([] { return cs::testing::live_threads() == kServerThreads; }, 3s));
  std::thread stopper([] { cs::stop_catalog_sync(); });
  {
    std::unique_lock lock(gate->m);
    // The shut-down is called only once the stop is known to be inside the hook; before that, it
    // would find the server still in place and test nothing new.
    ASSERT_TRUE(gate->cv.wait_for(lock, 5s, [&] { return gate->taken_out; }));
  }
  cs::catalog_sync_shutdown();
  // Counted before the gate opens, because the released stop could end the threads afterwards and
  // hide that the shut-down had left them.
  const int left = cs::testing::live_threads();
  {
    std::lock_guard lock(gate->m);
    gate->shut_down = true;
  }
  gate->cv.notify_all();
  stopper.join();
  EXPECT_EQ(left, 0);
}

TEST_F(SyncServerTest, TheWatcherReadvertisesOnAChangeOfOrder) {
  auto lists =
      std::make_shared<std::vector<std::vector<std::string>>>(std::vector<std::vector<std::string>>{
          {"10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}, {"10.0.0.2", "10.0.0.1"}});
  auto calls = std::make_shared<std::atomic<int>>(0);
  options().addresses = [lists, calls] {
    int n = (*calls)++;
    // Calls 0 and 1 get the same order, and call 2 the reversed one. The index is held at the last
    // list, so call 5 also gets list 2 and no further change is seen.
    return (*lists)[std::min<std::size_t>(n, lists->size() - 1)];
  };
  LogCapture log;
  start();
  EXPECT_TRUE(eventually(
      [&] {
        return log.contains("catalog sync: addresses changed [\"10.0.0.1\", \"10.0.0.2\"] -> "
                            "[\"10.0.0.2\", \"10.0.0.1\"] — re-advertising over mDNS");
      },
      5s));
  // Searches again from just behind the first match; finding nothing there means the message was
  // logged a single time.
  EXPECT_EQ(log.text().find("addresses changed", log.text().find("addresses changed") + 1),
            std::string::npos); // once, not at every tick
}

} // namespace
} // namespace lumora::testing
