// A server that accepts each upload's data connection and then reads nothing:
// the transfer floor fails such a file within its window instead of minutes,
// the engine gives up after stalled files in a row, and a cancelled send
// stops within seconds with its row left "cancelled".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "command_test.hpp"
#include "commands/command_table.hpp"
#include "commands/ftp/ftp.hpp"
#include "db/delivery.hpp"
#include "fake_keyring.hpp"
#include "ftp/client/transfer_watch.hpp"
#include "ftp/send/send_engine.hpp"
#include "ftp_servers.hpp"
#include "secrets/secrets.hpp"
#include "temp_home.hpp"

namespace lumora::testing {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int listen_loopback(std::uint16_t& port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Inherited by accepted sockets: the server's side fills after a few KiB.
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("stalling server: listen");
  port = ntohs(a.sin_port);
  return fd;
}

bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, ms) > 0;
}

// Where a stalling server stops.
enum class Stall {
  // The data connection is accepted and never read; the client's hang-up is
  // answered 426.
  Data,
  // As Data, but the hang-up is never answered nor the connection closed: the
  // client waits for the end of the data and then for the final reply.
  Silent,
  // The STOR is never answered.
  Stor,
};

// Logs anyone in and answers like a well-behaved server, every control
// connection on a thread of its own (the engine reconnects while its old
// connection is still open), until it stalls at a STOR.
class StallingFtpServer {
public:
  explicit StallingFtpServer(Stall stall = Stall::Data) : stall_(stall) {
    fd_ = listen_loopback(port_);
    data_fd_ = listen_loopback(data_port_, 4096);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~StallingFtpServer() {
    stop_ = true;
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard g(lock_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads)
      t.join();
    ::close(fd_);
    ::close(data_fd_);
  }
  std::uint16_t port() const { return port_; }
  int stalled_uploads() const { return stalled_.load(); }
  // Whether n uploads have stalled within the bound.
  bool wait_for_stalls(int n, std::chrono::milliseconds bound) {
    std::unique_lock g(stall_lock_);
    return stalled_changed_.wait_for(g, bound, [&] { return stalled_.load() >= n; });
  }

private:
  void accept_loop() {
    while (!stop_) {
      if (!wait_for(fd_, POLLIN, 50)) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard g(lock_);
      threads_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }

  void count_stall() {
    std::lock_guard g(stall_lock_);
    ++stalled_;
    stalled_changed_.notify_all();
  }

  void say(int fd, const std::string& line) {
    const std::string wire = line + "\r\n";
    (void)::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
  }

  void serve(int fd) {
    say(fd, "220 stalling server ready");
    std::string buffer;
    while (!stop_) {
      const auto end = buffer.find("\r\n");
      if (end == std::string::npos) {
        if (!wait_for(fd, POLLIN, 50)) continue;
        char chunk[1024];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      if (stall_ == Stall::Stor && line.starts_with("STOR ")) {
        count_stall();
        while (!stop_ && !wait_for(fd, POLLRDHUP, 50)) {
        }
        return;
      }
      const std::string reply = fake_standard_answer(line, data_port_);
      say(fd, reply);
      if (line == "QUIT") return;
      if (!line.starts_with("STOR ") || reply.front() != '1') continue;
      int data = -1;
      {
        // One data connection at a time: uploads on several channels take turns.
        std::lock_guard g(data_lock_);
        if (wait_for(data_fd_, POLLIN, 5'000))
          data = ::accept4(data_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      }
      if (data < 0) return;
      count_stall();
      if (stall_ == Stall::Silent) {
        // Only the end of the control connection ends the wait.
        while (!stop_ && !wait_for(fd, POLLRDHUP, 50)) {
        }
        ::close(data);
        return;
      }
      // Read nothing; wait until the client gives up on the connection.
      while (!stop_ && !wait_for(data, POLLRDHUP, 50)) {
      }
      ::close(data);
      say(fd, "426 Connection closed; transfer aborted.");
    }
  }

  Stall stall_;
  int fd_ = -1;
  int data_fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t data_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> stalled_{0};
  std::mutex lock_;
  std::mutex data_lock_;
  std::mutex stall_lock_;
  std::condition_variable stalled_changed_;
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

// Files larger than what the socket buffers between the two sides hold, so
// the upload has to wait for the server; sparse, so they cost no disk.
std::vector<std::string> big_files(const TempDir& dir, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path p = dir.path() / fmt::format("clip_{}.bin", i);
    { std::ofstream(p.string()); }
    fs::resize_file(p, 24u << 20);
    out.push_back(p.string());
  }
  return out;
}

// Puts the shipped floor back after a test that shortened it.
struct ShortFloor {
  explicit ShortFloor(std::chrono::milliseconds window) {
    ftp::set_transfer_floor_for_tests({window, 1024});
  }
  ~ShortFloor() { ftp::set_transfer_floor_for_tests({}); }
};

TEST(TransferFloor, ShipsAsOneKibPerSecondOverAMinute) {
  const ftp::TransferFloor floor = ftp::transfer_floor();
  EXPECT_EQ(floor.window, std::chrono::seconds(60));
  EXPECT_EQ(floor.bytes_per_second, 1024u);
  EXPECT_EQ(ftp::transfer_stalled_text(floor),
            "the server stopped taking data: under 1 KiB/s for 60 s");
}

TEST(SendStall, AStalledFileFailsWithinItsWindowAndThreeInARowStopTheSend) {
  StallingFtpServer server;
  TempDir dir;
  const ShortFloor floor(std::chrono::milliseconds(600));
  const auto files = big_files(dir, 4);
  ftp::SendSettings s;
  s.host = "127.0.0.1";
  s.port = server.port();
  s.username = "anonymous";
  s.password = "x";
  s.transport = "ftp";

  const auto start = Clock::now();
  const ftp::SendResult r = ftp::ftp_send_batch(s, {}, {}, files, std::nullopt, std::nullopt, {});
  const auto took = Clock::now() - start;

  ASSERT_EQ(r.outcomes.size(), 4u);
  const std::string stalled = "the server stopped taking data: under 1 KiB/s for 0.6 s";
  for (std::size_t i = 0; i < 3; ++i) {
    const ftp::SendOutcome& o = r.outcomes[i];
    EXPECT_FALSE(o.ok) << i;
    ASSERT_TRUE(o.error.has_value()) << i;
    EXPECT_TRUE(o.error->starts_with(fmt::format("STOR clip_{}.bin: {}", i, stalled))) << *o.error;
    EXPECT_NE(o.error->find("retry after reconnect also failed: STOR"), std::string::npos)
        << *o.error;
  }
  EXPECT_EQ(r.outcomes[3].error, std::string(ftp::stalled_stop_text));
  EXPECT_TRUE(r.stalled_stop);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(server.stalled_uploads(), 6) << "each stalled file is retried once, the fourth never";
  // Six stalled attempts of 0.6 s windows; the socket limits alone took minutes.
  EXPECT_LT(took, std::chrono::seconds(20));
}

class SendCancel : public CommandDbTest {
protected:
  SendCancel()
      : CommandDbTest([](CommandTable& t) {
          ftp::register_destinations(t);
          ftp::register_send(t);
        }) {
    secrets::testing::reset();
    secrets::init(home / "data", keyring, home / "key");
  }
  ~SendCancel() override { secrets::testing::reset(); }

  std::int64_t destination(std::uint16_t port) {
    const json input = {{"name", "Stuck"},        {"host", "127.0.0.1"},  {"port", port},
                        {"username", "anonymous"}, {"remote_path", "in"}, {"parallel_uploads", 2},
                        {"max_long_edge", 0},      {"max_file_size_kb", 0}};
    const auto id = ok("ftp_destinations_create", {{"input", input}}).get<std::int64_t>();
    ok("ftp_destinations_set_password", {{"id", id}, {"password", "x"}});
    return id;
  }

  TempHome home;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
};

TEST_F(SendCancel, StopsARunningSendWithinSecondsAndLeavesItsRowCancelled) {
  StallingFtpServer server;
  const auto id = destination(server.port());
  const auto files = big_files(dir, 3);
  auto answer = h.start("ftp_send", json{{"destinationId", id}, {"filePaths", files}}.dump());

  // The uploads are under way and waiting for the server.
  std::optional<std::int64_t> send_id;
  ASSERT_TRUE(h.sink->wait_until([&](const auto& events) {
    for (const auto& [name, payload] : events)
      if (name == "ftp-send-progress" && payload["bytes_sent"].template get<std::uint64_t>() > 0)
        send_id = payload["send_id"].template get<std::int64_t>();
    return send_id.has_value() && server.stalled_uploads() == 2;
  }));
  EXPECT_EQ(ok("ftp_send_cancel", {{"sendId", *send_id + 1000}}),
            (json{{"send_id", *send_id + 1000}, {"cancelled", false}}));

  const auto start = Clock::now();
  EXPECT_EQ(ok("ftp_send_cancel", {{"sendId", *send_id}}),
            (json{{"send_id", *send_id}, {"cancelled", true}}));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));

  const Answer a = answer.get();
  ASSERT_TRUE(a.ok) << a.text;
  const json result = json::parse(a.text);
  EXPECT_EQ(result["status"], "cancelled");
  EXPECT_EQ(result["success_count"], 0);
  EXPECT_EQ(result["failure_count"], 3);
  EXPECT_EQ(result["error"], "Send cancelled: 0 of 3 files were sent.");
  for (const json& o : result["outcomes"])
    EXPECT_EQ(o["error"], std::string(ftp::cancelled_text)) << o.dump();
  const db::FtpSend row = *db::ftp_send_by_id(*h.app.db, *send_id);
  EXPECT_EQ(row.status, "cancelled");
  EXPECT_EQ(row.error, "Send cancelled: 0 of 3 files were sent.");
  EXPECT_TRUE(row.finished_at.has_value());
  EXPECT_EQ(server.stalled_uploads(), 2) << "the third file was never started";

  // Once it has ended there is nothing left to cancel.
  EXPECT_EQ(ok("ftp_send_cancel", {{"sendId", *send_id}})["cancelled"], false);
}

// Waits outside the writes, where the transfer never looks at the cancel: the
// end of a file the socket buffers took whole and its final reply, and the
// reply to the STOR itself. The socket limits alone held each for 30 s or more.
TEST_F(SendCancel, StopsASendWaitingOnASilentServerWithinSeconds) {
  std::int64_t previous_send = 0;
  for (const Stall stall : {Stall::Silent, Stall::Stor}) {
    SCOPED_TRACE(stall == Stall::Silent ? "no end of the data" : "no answer to STOR");
    StallingFtpServer server(stall);
    const auto id = destination(server.port());
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
      const fs::path p = dir / fmt::format("small_{}_{}.bin", static_cast<int>(stall), i);
      write_file(p, std::string(1024, 'x'));
      files.push_back(p.string());
    }
    auto answer = h.start("ftp_send", json{{"destinationId", id}, {"filePaths", files}}.dump());

    std::optional<std::int64_t> send_id;
    ASSERT_TRUE(h.sink->wait_until([&](const auto& events) {
      for (const auto& [name, payload] : events)
        if (name == "ftp-send-progress" &&
            payload["send_id"].template get<std::int64_t>() > previous_send)
          send_id = payload["send_id"].template get<std::int64_t>();
      return send_id.has_value();
    }));
    previous_send = *send_id;
    ASSERT_TRUE(server.wait_for_stalls(2, std::chrono::seconds(20)));

    const auto start = Clock::now();
    EXPECT_EQ(ok("ftp_send_cancel", {{"sendId", *send_id}})["cancelled"], true);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    const Answer a = answer.get();
    ASSERT_TRUE(a.ok) << a.text;
    const json result = json::parse(a.text);
    EXPECT_EQ(result["status"], "cancelled");
    EXPECT_EQ(result["error"], "Send cancelled: 0 of 3 files were sent.");
    EXPECT_EQ(db::ftp_send_by_id(*h.app.db, *send_id)->status, "cancelled");
  }
}

} // namespace
} // namespace lumora::testing
