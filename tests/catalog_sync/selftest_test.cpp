// The self-test against this machine's own addresses: inside a network
// namespace of the test's own, so its list holds only addresses made there,
// with the real server on one and small fake listeners on the others.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "child_run.hpp"
#include "commands/catalog_sync/selftest.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
namespace cs = catalog_sync;

// The unshare is tried in a forked child because a thread that enters a new network namespace
// stays in it, and the test process must keep its own. The child leaves through _exit, so the
// parent's exit handlers and unflushed output are not run a second time.
bool namespaces_allowed() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a fake listener does with a connection.
enum class Peer { Reply, HangUp, Hold };

// One address to listen on and how to behave there. The first three members are given by the test;
// the socket belongs to FakeListeners.
struct FakeListener {
  std::string address;
  Peer peer;
  std::string reply; // sent after the request's head, for Peer::Reply
  // Opened by the constructor of FakeListeners and closed by its destructor, after the serving
  // thread has ended.
  int fd = -1;
};

// Serves the fakes on port 48151 of their addresses until stopped.
class FakeListeners {
public:
  // The addresses must already be on an interface, or bind fails. A failure is not thrown but left
  // in error, so the caller has to look there before relying on the fakes. The sockets listen
  // before the thread starts: the kernel accepts early connections into the backlog until serve()
  // picks them up.
  explicit FakeListeners(std::vector<FakeListener> fakes) : fakes_(std::move(fakes)) {
    for (auto& f : fakes_) {
      f.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(cs::kSyncPort);
      ::inet_pton(AF_INET, f.address.c_str(), &sa.sin_addr);
      if (::bind(f.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(f.fd, 4) != 0)
        error = f.address + ": " + std::strerror(errno);
    }
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before any descriptor is closed, since serve() still polls the sockets
  // and appends to held_ until then. Noticing stop_ takes it one poll timeout, 50 ms, when no
  // connection comes in.
  ~FakeListeners() {
    stop_ = true;
    thread_.join();
    for (auto& f : fakes_)
      ::close(f.fd);
    for (int fd : held_)
      ::close(fd);
  }
  // Empty when every bind and listen worked; otherwise it names the last address that failed, with
  // the reason.
  std::string error;

private:
  void serve() {
    std::vector<pollfd> polls;
    // polls and fakes_ keep the same order, so one index serves for both below.
    for (auto& f : fakes_)
      polls.push_back({f.fd, POLLIN, 0});
    while (!stop_) {
      if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < polls.size(); ++i) {
        if (!(polls[i].revents & POLLIN)) continue;
        const int c = ::accept4(fakes_[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // The connection stays open without a byte being sent, so the client can only give up by
        // its own time limit. Closing it here would turn this peer into a HangUp.
        if (fakes_[i].peer == Peer::Hold) {
          held_.push_back(c);
          continue;
        }
        if (fakes_[i].peer == Peer::Reply) {
          // The request is read before the answer goes out, because closing a socket with unread
          // data can reset the connection and lose the reply on its way.
          read_head(c);
          ::send(c, fakes_[i].reply.data(), fakes_[i].reply.size(), MSG_NOSIGNAL);
        }
        ::close(c);
      }
    }
  }
  // Reads up to the blank line that ends an HTTP head. It gives up after a second of silence, on
  // an error or when the client closes, so a stuck client cannot hold the thread and with it the
  // destructor.
  static void read_head(int c) {
    std::string got;
    char buf[1024];
    while (got.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::vector<FakeListener> fakes_;
  // Filled by the serving thread alone and emptied by nobody until the destructor has joined it,
  // so it needs no lock.
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SelftestTest : public SyncServerTest {};

TEST_F(SelftestTest, TestsEachAddressInOrderAndReadsItsAnswer) {
  if (std::system("command -v ip >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ip is not installed (scripts/install-deps brings it)";
  if (!namespaces_allowed())
    GTEST_SKIP() << "no network namespace of our own here (unshare -n needs root)";
  // The server takes this one address and not every interface, which leaves the same port on the
  // neighbouring addresses to the fakes.
  options().bind_address = "10.77.0.1";
  options().port = cs::kSyncPort; // the namespace's own port

  struct Expected {
    std::string ip;
    bool ok;
    std::optional<std::uint16_t> status;
    std::string detail;
  };
  // The order matters: the addresses are added to lo in it, and both the address list and the
  // results must come back in it.
  const std::vector<Expected> expected = {
      {"10.77.0.1", true, 200, "answered"},
      {"10.77.0.2", false, 401, "answered, but rejected the stored token"},
      {"10.77.0.3", false, 404, "answered with 404"},
      {"10.77.0.4", false, std::nullopt,
       "connected, but nothing that looks like our server answered"},
      {"10.77.0.5", false, std::nullopt,
       "connected, but nothing that looks like our server answered"},
      {"10.77.0.6", false, std::nullopt, "nothing accepted a connection here (Connection refused)"},
  };

  auto report = run_in_child(
      [&](ChildReporter& r) {
        r.begin("namespace");
        if (::unshare(CLONE_NEWNET) != 0) {
          r.problem(std::string("unshare: ") + std::strerror(errno));
          return;
        }
        // A new namespace starts with lo down. The commands are joined by &&, so the first that
        // fails makes the whole line fail.
        std::string setup = "ip link set lo up";
        for (const auto& e : expected)
          setup += " && ip addr add " + e.ip + "/32 dev lo";
        if (std::system(setup.c_str()) != 0) {
          r.problem("could not add the test addresses to lo");
          return;
        }

        r.begin("address list");
        // Only the namespace's own addresses: nothing here may reach the host's.
        const auto list = cs::local_address_list();
        std::vector<std::string> ips;
        for (const auto& a : list)
          ips.push_back(a.address);
        std::vector<std::string> want;
        for (const auto& e : expected)
          want.push_back(e.ip);
        // An exact comparison, order included. An extra address means the namespace is not the
        // isolated one expected, so the run ends before any connection is made.
        if (ips != want) {
          std::string got;
          for (const auto& ip : ips)
            got += ip + " ";
          r.problem("the address list is " + got + "; nothing was tested");
          return;
        }

        r.begin("listeners");
        FakeListeners fakes({
            {"10.77.0.2", Peer::Reply, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"},
            {"10.77.0.3", Peer::Reply, "HTTP/1.0  404 Not Found\r\n\r\nno such page"},
            {"10.77.0.4", Peer::HangUp, ""},
            {"10.77.0.5", Peer::Hold, ""},
        });
        if (!fakes.error.empty()) {
          r.problem("fake listener " + fakes.error);
          return;
        }
        cs::start_catalog_sync(h.app);

        r.begin("self-test");
        const auto started = std::chrono::steady_clock::now();
        const auto results = cs::run_selftest();
        const auto took = std::chrono::steady_clock::now() - started;
        // Checked before the loop and the fixed indexes 4 and 0 below, which would otherwise read
        // past the end.
        if (results.size() != expected.size()) {
          r.problem("answered " + std::to_string(results.size()) + " results");
          return;
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
          const auto& got = results[i];
          const auto& e = expected[i];
          if (got.interface != "lo" || got.ip != e.ip || got.ok != e.ok || got.status != e.status ||
              got.detail != e.detail)
            r.problem(e.ip + ": " + to_json(got).dump());
        }
        // Only the silent peer waits out the receive limit.
        if (results[4].ms < 1400 || results[4].ms > 2500)
          r.problem("the silent peer took " + std::to_string(results[4].ms) + " ms");
        if (results[0].ms > 1000)
          r.problem("the healthy server took " + to_json(results[0]).dump());
        // One silent wait fits into this limit. If all six addresses waited 1.4 s one after
        // another, the sum would be 8.4 s.
        if (took > 4s) r.problem("the whole test took too long");

        r.begin("recorded");
        const auto stats = cs::sync_stats();
        if (stats.recent.empty() || stats.recent.back().client != "10.77.0.1" ||
            stats.recent.back().path != "/ping" || stats.recent.back().status != 200)
          r.problem("the server did not record the self-test's ping");
        cs::catalog_sync_shutdown();
      },
      20s);
  expect_no_failures(report);
  EXPECT_TRUE(report.finished);
}

TEST_F(SelftestTest, RefusesWhileOffOrWithoutAToken) {
  EXPECT_EQ(err("catalog_sync_selftest", json::object()),
            "The sync server is off — turn it on first.");
  EXPECT_EQ(cs::sync_stats().total_requests, 0u);
  start();
  // The token goes while the server is running, so the refusal comes from the self-test's own look
  // into the store and not from the server being off.
  secrets::secret_remove(cs::kTokenKey);
  EXPECT_EQ(err("catalog_sync_selftest", json::object()),
            "No pairing token is stored, so nothing can be paired.");
  EXPECT_EQ(cs::sync_stats().total_requests, 0u) << "no address was tried";
}

// Only the first line counts, split into words, and the first word is not checked: "SSH-2.0 999 x"
// gives 999. A leading plus is accepted, 70000 does not fit the 16-bit status, and
// "HTTP/1.1\r\n200 OK" has its number on the second line, too late. Of the numbers only 200 is ok;
// 204 is not.
TEST(SelftestVerdict, ReadsTheSecondWordOfTheFirstLine) {
  struct Case {
    std::string answer;
    bool ok;
    std::optional<std::uint16_t> status;
    std::string detail;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n{\"pong\":true}", true, 200, "answered"},
      {"HTTP/1.1 +200 OK\r\n", true, 200, "answered"},
      {"HTTP/1.1 401 Unauthorized\n", false, 401, "answered, but rejected the stored token"},
      {"SSH-2.0 999 x", false, 999, "answered with 999"},
      {"HTTP/1.1 70000 Big\r\n", false, std::nullopt,
       "connected, but nothing that looks like our server answered"},
      {"HTTP/1.1 2O0 OK\r\n", false, std::nullopt,
       "connected, but nothing that looks like our server answered"},
      {"HTTP/1.1\r\n200 OK", false, std::nullopt,
       "connected, but nothing that looks like our server answered"},
      {"", false, std::nullopt, "connected, but nothing that looks like our server answered"},
      {"\xFF\xFE 204 \xC3", false, 204, "answered with 204"},
  };
  for (const Case& c : cases) {
    const auto r = cs::answer_verdict(c.answer);
    EXPECT_EQ(r.ok, c.ok) << c.answer;
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_EQ(r.detail, c.detail) << c.answer;
  }
}

// With three of four parts the address is turned down before any connection, hence ms 0. The whole
// JSON text is compared, so a missing status must appear as null and not be left out.
TEST(SelftestVerdict, AnAddressThatDoesNotParseIsNotTried) {
  const auto r = cs::selftest_address({"eth0", "192.168.1"}, "t", cs::kSyncPort);
  EXPECT_EQ(to_json(r).dump(), R"({"interface":"eth0","ip":"192.168.1","ok":false,"status":null,)"
                               R"("detail":"not a usable address","ms":0})");
}

} // namespace
} // namespace lumora::testing
