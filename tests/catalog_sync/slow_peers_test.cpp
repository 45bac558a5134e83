// Peers on the network that open connections and send their request's head a
// byte at a time, or not at all: the paired phone is still answered at once,
// and what they hold of the server stays bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/catalog_sync/connection_gate.hpp"
#include "sync_server.hpp"

namespace lumora::testing {
namespace {

using namespace std::chrono_literals;
namespace cs = catalog_sync;

// Descriptors this process holds.
int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr)
      ++n;
    ::closedir(d);
  }
  return n;
}

// A connection to 127.0.0.1:port from source (another loopback address, so
// that the server sees another host), or -1.
int connect_from(const std::string& source, int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Slow peers: each connection sends the next byte of a request head that never
// ends, every interval, until the server closes it or the peers are dropped.
class SlowPeers {
public:
  SlowPeers(std::chrono::milliseconds interval) : interval_(interval) {
    thread_ = std::thread([this] { trickle(); });
  }
  ~SlowPeers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      ::close(fd);
  }

  // n more connections from source; false when one could not connect.
  bool open(const std::string& source, int n, int port) {
    for (int i = 0; i < n; ++i) {
      const int fd = connect_from(source, port);
      if (fd < 0) return false;
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
    }
    return true;
  }
  int opened() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(fds_.size());
  }
  // Connections the server has closed (their end of the stream came).
  int closed_by_server() {
    std::lock_guard lock(mutex_);
    int closed = 0;
    for (int fd : fds_) {
      pollfd p{fd, POLLIN, 0};
      char byte = 0;
      if (::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) ++closed;
    }
    return closed;
  }

private:
  void trickle() {
    const std::string head =
        "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(4000, 'a');
    std::size_t at = 0;
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        for (int fd : fds_)
          ::send(fd, head.data() + at % head.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      ++at;
      std::this_thread::sleep_for(interval_);
    }
  }

  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SlowPeersTest : public SyncServerTest {
protected:
  // The paired phone's /ping, answered within limit; its status, or -1.
  int phone_ping(std::chrono::milliseconds limit) {
    auto ping = std::async(std::launch::async, [this] {
      auto r = get("/ping");
      return r ? r->status : -1;
    });
    if (ping.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the phone's request was not answered within " << limit.count() << " ms";
      stalled_ = std::move(ping); // answered, or not, once the slow peers are gone
      return -1;
    }
    return ping.get();
  }
  std::future<int> stalled_;
};

TEST_F(SlowPeersTest, ThirtySlowPeersNeverDelayThePairedPhone) {
  start();
  SlowPeers peers(300ms);
  // Within each address's share, so that every one of them is held.
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    ASSERT_TRUE(peers.open(source, 10, port)) << source;

  // Its connection comes after theirs, as it would behind a dozen peers
  // that went on holding a worker each.
  EXPECT_EQ(phone_ping(2500ms), 200);
  EXPECT_EQ(phone_ping(2500ms), 200);
  EXPECT_EQ(peers.closed_by_server(), 0); // each within its host's share
}

TEST_F(SlowPeersTest, OneAddressHoldsItsShareAndTheWaitingAreCapped) {
  start();
  const int before = open_descriptors();
  SlowPeers peers(300ms);
  // One host past its share: the connections beyond it are closed at once.
  ASSERT_TRUE(peers.open("127.0.0.2", 30, port));
  EXPECT_TRUE(
      eventually([&] { return peers.closed_by_server() == 30 - cs::kWaitingPerAddress; }, 3s))
      << peers.closed_by_server() << " closed";

  // Five more hosts, each with a full share: the server holds no more than
  // its cap, whatever it is sent.
  for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"})
    ASSERT_TRUE(peers.open(source, cs::kWaitingPerAddress, port)) << source;
  const int sent = peers.opened();
  ASSERT_GT(sent - (30 - cs::kWaitingPerAddress), cs::kWaitingMax);
  // What the server holds: this process's descriptors past the peers' own.
  auto held = [&] { return open_descriptors() - before - sent; };
  EXPECT_TRUE(eventually([&] { return held() <= cs::kWaitingMax; }, 3s)) << held() << " held";
  EXPECT_TRUE(eventually([&] { return sent - peers.closed_by_server() == cs::kWaitingMax; }, 3s))
      << sent - peers.closed_by_server() << " left open";

  // The phone's host holds none of the queue: it is let in at once.
  EXPECT_EQ(phone_ping(2500ms), 200);
  EXPECT_TRUE(eventually([&] { return held() <= cs::kWaitingMax; }, 3s)) << held() << " held";
}

TEST_F(SlowPeersTest, AHeadNotInByTheDeadlineIsClosed) {
  options().head_deadline = 1s;
  start();
  const auto began = std::chrono::steady_clock::now();
  SlowPeers trickling(100ms);
  ASSERT_TRUE(trickling.open("127.0.0.2", 1, port));
  const int silent = connect_from("127.0.0.3", port);
  ASSERT_GE(silent, 0);

  auto silent_closed = [&] {
    pollfd p{silent, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 0) > 0 && ::recv(silent, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  };
  EXPECT_TRUE(eventually([&] { return trickling.closed_by_server() == 1 && silent_closed(); }, 4s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms);
  ::close(silent);

  // A head that comes whole in time is served as ever.
  EXPECT_TRUE(
      raw_exchange(port, "GET /ping HTTP/1.1\r\nHost: x\r\nx-catalog-token: " + kToken + "\r\n\r\n",
                   3s)
          .starts_with("HTTP/1.1 200"));
}

} // namespace
} // namespace lumora::testing
