/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, which reads
 * one request, records it, asks the handler and writes the answer. Bytes read past the current
 * piece stay in a per-connection buffer that the take functions consume from the front. The waits
 * for a new connection and for a delayed or hung answer are cut into short polls, so that they
 * notice the stop flag. The destructor sets that flag and joins every thread before it closes the
 * listening socket.
 */
#include "http_server.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace lumora::testing {
namespace {

constexpr int kReadWaitMs = 5000; // a client that stalls longer is given up

// Folds ASCII letters only, whatever the locale: 'E' (69) becomes 'e' (101), and other bytes must
// match exactly.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Reads more bytes into buf; false at end of stream, on an error or after a
// stall of kReadWaitMs.
bool read_more(int fd, std::string& buf) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, kReadWaitMs) <= 0) return false;
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// False when the client went away; there is nothing left to tell it then.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would by
    // default end the whole test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send() may accept only a part, so the loop goes on with what is left.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Takes exactly n bytes from the front of buf, reading more as needed.
bool take(int fd, std::string& buf, std::size_t n, std::string& out) {
  while (buf.size() < n)
    if (!read_more(fd, buf)) return false;
  out.append(buf, 0, n);
  buf.erase(0, n);
  return true;
}

// Takes one line without its CRLF; what follows it stays in buf for the next take.
bool take_line(int fd, std::string& buf, std::string& line) {
  std::size_t end;
  while ((end = buf.find("\r\n")) == std::string::npos)
    if (!read_more(fd, buf)) return false;
  line.assign(buf, 0, end);
  buf.erase(0, end + 2);
  return true;
}

// Appends the data of each chunk to body until the chunk of size 0: "5\r\nhello\r\n0\r\n\r\n"
// gives "hello". On failure body keeps the chunks already taken.
bool read_chunked(int fd, std::string& buf, std::string& body) {
  for (;;) {
    std::string size_line;
    if (!take_line(fd, buf, size_line)) return false;
    // The size is hexadecimal and parsing stops at the first other character, so "1a;x=1" gives
    // 26.
    const std::size_t size = std::strtoul(size_line.c_str(), nullptr, 16);
    if (size == 0) {
      std::string trailer; // trailers end with an empty line
      do {
        if (!take_line(fd, buf, trailer)) return false;
      } while (!trailer.empty());
      return true;
    }
    std::string crlf;
    if (!take(fd, buf, size, body) || !take(fd, buf, 2, crlf)) return false;
  }
}

} // namespace

std::optional<std::string> HttpRequestSeen::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("test server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind picks a free one and getsockname tells which.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(fd_, 16) != 0) {
    ::close(fd_);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The accept thread is joined first, so no connection can be added after the swap. A connection
// still reading its request does not look at stop_, so the join may last until its read wait runs
// out.
LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  thread_.join();
  std::list<std::thread> connections;
  {
    std::lock_guard lock(threads_mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections)
    t.join();
  ::close(fd_);
}

std::string LoopbackHttpServer::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::vector<HttpRequestSeen> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // Raised here and not in the new thread, so an accepted connection counts before that thread
    // gets to run.
    ++in_flight_;
    std::lock_guard lock(threads_mutex_);
    connections_.emplace_back([this, conn] {
      serve_one(conn);
      ::close(conn);
      --in_flight_;
    });
  }
}

// Sleeps in slices of 20 ms to notice stop_ soon. A client that shuts down only its sending side
// also counts as gone (POLLRDHUP). With forever set, wait is ignored and only a stop or a hang-up
// ends the loop.
bool LoopbackHttpServer::wait_while_connected(int conn, std::chrono::milliseconds wait,
                                              bool forever) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (forever || std::chrono::steady_clock::now() < until) {
    if (stop_) return false;
    pollfd p{conn, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
    char scratch[512];
    if (::recv(conn, scratch, sizeof scratch, 0) <= 0) return false; // stray bytes are dropped
  }
  return true;
}

void LoopbackHttpServer::serve_one(int conn) {
  std::string buf;
  std::size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!read_more(conn, buf)) return;

  HttpRequestSeen req;
  req.head = buf.substr(0, head_end + 4);
  // What came in after the head is the start of the body and stays in buf.
  buf.erase(0, head_end + 4);
  std::string_view head(req.head);
  const std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.find(' ', sp1 + 1);
  req.method = std::string(request_line.substr(0, sp1));
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4:
  // "/a".
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  // head_end is where the last header line ends, so the empty line after it is never parsed; with
  // no headers at all the loop does not run.
  for (std::size_t at = line_end + 2; at < head_end;) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
  }

  // Must go out before the body is read, as the client may hold the body back until it sees this.
  if (auto expect = req.header("Expect"); expect && iequal(*expect, "100-continue"))
    write_all(conn, "HTTP/1.1 100 Continue\r\n\r\n");
  bool complete = true;
  if (auto te = req.header("Transfer-Encoding"); te && iequal(*te, "chunked")) {
    complete = read_chunked(conn, buf, req.body);
  } else if (auto cl = req.header("Content-Length")) {
    complete = take(conn, buf, std::strtoull(cl->c_str(), nullptr, 10), req.body);
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a client that has its answer finds its request in
    // requests(). A request whose body broke off is recorded too, but gets no answer.
    requests_.push_back(req);
    // Only the stored copy is emptied; req keeps the body for the handler.
    if (forget_bodies_) requests_.back().body.clear();
  }
  if (!complete) return;

  HttpAnswer answer = handler_ ? handler_(req) : HttpAnswer{200, "Fine Thanks", {}, "ok"};
  if (answer.hang) {
    wait_while_connected(conn, std::chrono::milliseconds(0), true);
    return;
  }
  if (answer.delay.count() > 0 && !wait_while_connected(conn, answer.delay, false)) return;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, answer.reason);
  bool chunked = false;
  for (const auto& [k, v] : answer.headers) {
    out += fmt::format("{}: {}\r\n", k, v);
    chunked = chunked || (iequal(k, "Transfer-Encoding") && iequal(v, "chunked"));
  }
  if (answer.endless) {
    out += "Connection: close\r\n\r\n";
    if (!write_all(conn, out)) return;
    // One whole chunk with its size in hex: a body of 26 bytes is framed as "1a", CRLF, the body,
    // CRLF. No chunk of size 0 follows, so the answer never ends properly.
    const std::string piece =
        chunked ? fmt::format("{:x}\r\n{}\r\n", answer.body.size(), answer.body) : answer.body;
    // Bounded all the same, so a client that never stops reading cannot hold the test forever.
    for (std::size_t sent = 0; sent < (std::size_t{1} << 30) && !stop_; sent += piece.size())
      if (!write_all(conn, piece)) return;
    return;
  }
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", answer.body.size());
  out += answer.body;
  write_all(conn, out);
}

} // namespace lumora::testing
