/*
 * Makes a small HTTP request by hand over IPv4 sockets to find out where the running sync server
 * can be reached. run_selftest checks the preconditions, then calls selftest_address for each
 * local address; that one connects, sends, reads and hands the received bytes to answer_verdict.
 * Socket failures travel as errno values or as a short read, not as exceptions, so a dead address
 * becomes a detail text and the loop goes on to the next.
 */
#include "commands/catalog_sync/selftest.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "commands/catalog_sync/server.hpp"
#include "commands/catalog_sync/token.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "secrets/secrets.hpp"

namespace lumora::catalog_sync {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptor, so every early return in selftest_address closes it; -1 means there is
// nothing to close.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Connects within limit; 0, or the errno of the failure (ETIMEDOUT past the limit).
int connect_within(int fd, const sockaddr_in& to, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // An interrupted connect goes on in the background just like one in progress, so both are
    // waited for below instead of being called again.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    const auto end = Clock::now() + limit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      // The cast drops fractions of a millisecond, so less than 1 ms left counts as time out. Poll
      // is thus never handed a negative timeout, which would wait forever.
      if (left.count() <= 0) return ETIMEDOUT;
      pollfd p{fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      // The time left is worked out again on the next pass, so signals can't stretch the limit.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return ETIMEDOUT;
      break;
    }
    // Poll also wakes for a refused connection; only SO_ERROR tells that apart from a completed
    // one.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    if (error != 0) return error;
  }
  // Back to the flags the caller had: on a socket left non-blocking, send_all would report a full
  // send buffer (EAGAIN) as a failure.
  if (::fcntl(fd, F_SETFL, flags) < 0) return errno;
  return 0;
}

// Returns 0 once everything is handed to the kernel, else the errno. A send may take only part of
// the data, so the rest is offered again. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a
// signal that would end the process.
int send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Until the peer closes, the receive limit passes or a receive fails: whatever
// came is kept. The limit bounds the whole read, so a peer that drips bytes
// costs no more than one that sends nothing; only the first line is needed.
std::string receive_first_line(int fd, std::chrono::milliseconds limit) {
  constexpr std::size_t kEnough = 16 * 1024;
  std::string got;
  char buf[4096];
  const auto end = Clock::now() + limit;
  // The size is checked before a read, so the result can pass kEnough by almost one buffer: 16383
  // bytes held plus 4096 read gives 20479.
  while (got.size() < kEnough && got.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return got;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

bool ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The whole word must be a decimal number that fits 16 bits: "200" and "+200" give 200, while
// "200x", "70000", "-1" and a lone "+" give nothing. The plus is removed first because from_chars
// doesn't accept one.
std::optional<std::uint16_t> status_word(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  std::uint16_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return value;
}

// Runs of white space count as one separator and no empty words come out. The views point into
// line's memory, so that text must outlive them.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && ascii_white_space(line[i]))
      ++i;
    const std::size_t start = i;
    while (i < line.size() && !ascii_white_space(line[i]))
      ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

} // namespace

json to_json(const SelftestResult& r) {
  return json{{"interface", r.interface},
              {"ip", r.ip},
              {"ok", r.ok},
              {"status", r.status ? json(*r.status) : json(nullptr)},
              {"detail", r.detail},
              {"ms", r.ms}};
}

SelftestResult answer_verdict(std::string_view answer) {
  SelftestResult r;
  const std::string text = lossy_utf8(answer);
  std::string_view line(text);
  // Without a newline the whole text is taken as the line, so an answer cut off after "HTTP/1.1
  // 200" still counts.
  if (auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto parts = words(line);
  r.status = parts.size() >= 2 ? status_word(parts[1]) : std::nullopt;
  if (!r.status) {
    r.detail = "connected, but nothing that looks like our server answered";
  } else if (*r.status == 200) {
    r.ok = true;
    r.detail = "answered";
  } else if (*r.status == 401) {
    r.detail = "answered, but rejected the stored token";
  } else {
    r.detail = fmt::format("answered with {}", *r.status);
  }
  return r;
}

SelftestResult selftest_address(const InterfaceAddress& address, const std::string& token,
                                std::uint16_t port) {
  const auto started = Clock::now();
  // Stamps the address and the time since started, which covers connecting, sending and reading.
  auto finish = [&](SelftestResult r) {
    r.interface = address.name;
    r.ip = address.address;
    r.ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    return r;
  };
  auto failed = [&](std::string detail) {
    SelftestResult r;
    r.detail = std::move(detail);
    return finish(std::move(r));
  };

  const std::string host = fmt::format("{}:{}", address.address, port);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Only dotted IPv4 text passes; anything else ends here before a socket is opened.
  if (::inet_pton(AF_INET, address.address.c_str(), &to.sin_addr) != 1) {
    SelftestResult r;
    r.interface = address.name;
    r.ip = address.address;
    r.detail = "not a usable address";
    return r; // ms stays 0
  }

  Socket s;
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0)
    return failed(fmt::format("nothing accepted a connection here ({})", std::strerror(errno)));
  if (int e = connect_within(s.fd, to, kSelftestConnectLimit); e != 0)
    return failed(fmt::format("nothing accepted a connection here ({})", std::strerror(e)));

  const std::string request = fmt::format(
      "GET /ping HTTP/1.1\r\nHost: {}\r\nx-catalog-token: {}\r\nConnection: close\r\n\r\n", host,
      token);
  if (int e = send_all(s.fd, request); e != 0)
    return failed(fmt::format("connected, then the write failed ({})", std::strerror(e)));
  return finish(answer_verdict(receive_first_line(s.fd, kSelftestReceiveLimit)));
}

std::vector<SelftestResult> run_selftest() {
  if (!catalog_sync_running()) throw CommandError("The sync server is off — turn it on first.");
  const auto stored = secrets::secret_get(kTokenKey);
  if (!stored || stored->empty())
    throw CommandError("No pairing token is stored, so nothing can be paired.");
  const std::string token = *stored;
  // The addresses are tried in turn, so the waits add up: up to 1200 ms to connect and 1500 ms to
  // read for each, about 8.1 s for three silent ones. No local address gives an empty list.
  return blocking_step("selftest task join", [&] {
    std::vector<SelftestResult> results;
    for (const auto& address : local_address_list())
      results.push_back(selftest_address(address, token, kSyncPort));
    return results;
  });
}

} // namespace lumora::catalog_sync
