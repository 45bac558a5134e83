/*
 * Serves the user's video and audio files to the page over HTTP on the loopback interface. The
 * first route() call creates a Running with a random token, a listening socket and an acceptor
 * thread, which gives each connection it takes on a thread of its own. There serve loops over
 * read_head, parse_head and answer, which checks the token, the path's scope and the media type,
 * in that order, before it opens the file. stop() destroys Running, whose destructor wakes and
 * joins the threads before it closes their descriptors.
 */
#include "lib/media_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/file_scope.hpp"
#include "core/media_types.hpp"
#include "core/random.hpp"
#include "core/user_file.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"

namespace lumora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::media_server";
constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxConnections = 16;
constexpr int kIdleMs = 15'000;     // between requests of a kept-alive connection
constexpr int kSendTimeoutSec = 30; // a player that stops reading
constexpr std::size_t kTokenBytes = 24;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict: a '%' without two hex digits, or a NUL anywhere, names no file.
std::optional<std::string> decode_path(std::string_view text) {
  // "/a%20b" becomes "/a b", while "%4" is refused for want of a second digit. A "+" stays a "+".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so "%00" is refused as well; a NUL would cut the name short in system
    // calls.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; by default it raises
    // SIGPIPE, which ends the process. A partial send goes round again with the rest.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool send_file_part(int sock, int file, std::uint64_t first, std::uint64_t length) {
  // sendfile advances offset itself and leaves the file's own position alone. The headers have
  // already promised length bytes, so after a false return the connection can't carry another
  // answer.
  off_t offset = static_cast<off_t>(first);
  while (length > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20));
    const ssize_t n = ::sendfile(sock, file, &offset, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false; // a closed player, a timeout, or a file that shrank
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

struct Request {
  std::string method;
  std::string target;
  std::string range;
  bool keep_alive = false;
  bool has_body = false;
};

// The request line and the headers this server reads; nothing for a head
// that is not HTTP/1.x.
std::optional<Request> parse_head(std::string_view head) {
  Request req;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The target lies between the first and the last space, so "GET /t/a b HTTP/1.1" yields "/t/a
  // b". A line with a single space has sp1 == sp2 and is refused.
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);
  if (!version.starts_with("HTTP/1.")) return std::nullopt;
  // HTTP/1.1 keeps the connection unless told to close; other 1.x versions close unless a
  // Connection header asks otherwise.
  req.keep_alive = version == "HTTP/1.1";
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view header = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(header.substr(0, colon));
    const std::string_view value = trim(header.substr(colon + 1));
    if (iequals(name, "range")) {
      req.range = std::string(value);
    } else if (iequals(name, "connection")) {
      if (iequals(value, "close")) req.keep_alive = false;
      if (iequals(value, "keep-alive")) req.keep_alive = true;
    } else if (iequals(name, "transfer-encoding") ||
               (iequals(name, "content-length") && value != "0")) {
      req.has_body = true;
    }
  }
  return req;
}

} // namespace

// Builds the URL path that file_of and decode_path take apart again. The file must be absolute:
// its leading "/" is what separates it from the token. Escaping is by byte, so "/v/é 1.mp4" in
// UTF-8 ends as "/v/%C3%A9%201.mp4", and an escaped "?" or "#" in a name isn't mistaken for the
// start of a query.
std::string media_url_path(std::string_view token, const fs::path& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  out += token;
  for (unsigned char c : file.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// One run of the server; only the acceptor thread adds and reaps connections.
struct MediaServer::Running {
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  int listen_fd = -1;
  std::array<int, 2> wake{-1, -1};
  std::string origin;
  std::string token;
  std::thread acceptor;
  std::mutex connections_mutex;
  // A list, because each thread holds a reference to its Connection: adding or erasing others must
  // not move it.
  std::list<Connection> connections;

  ~Running() {
    if (wake[1] >= 0) {
      const char byte = 'x';
      [[maybe_unused]] auto n = ::write(wake[1], &byte, 1);
    }
    // Joined first: after this no connection can be added, so the loops below see the full list.
    if (acceptor.joinable()) acceptor.join();
    {
      // Unblocks connections waiting on a slow player; each closes nothing itself.
      std::lock_guard lock(connections_mutex);
      for (Connection& c : connections)
        ::shutdown(c.fd, SHUT_RDWR);
    }
    for (Connection& c : connections) {
      // Closed only after the join, so the descriptor number can't be reused while the thread
      // still works with it.
      if (c.thread.joinable()) c.thread.join();
      ::close(c.fd);
    }
    for (int fd : {listen_fd, wake[0], wake[1]})
      if (fd >= 0) ::close(fd);
  }

  // Joins and closes finished connections. Runs on the acceptor before each accept, so a finished
  // one frees its place before kMaxConnections is tested; poll's one-second timeout makes it run
  // on a quiet server too.
  void reap() {
    std::lock_guard lock(connections_mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      if (!it->done.load()) {
        ++it;
        continue;
      }
      it->thread.join();
      ::close(it->fd);
      it = connections.erase(it);
    }
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, 1000) < 0) {
        if (errno == EINTR) continue;
        log::error(kTarget, "media server: poll: {}", std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      reap();
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(connections_mutex);
      if (connections.size() >= kMaxConnections) {
        send_all(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                     "Connection: close\r\n\r\n");
        ::close(fd);
        continue;
      }
      Connection& c = connections.emplace_back();
      c.fd = fd;
      c.thread = std::thread([this, &c] {
        try {
          serve(c.fd);
        } catch (const std::exception& e) {
          log::warn(kTarget, "media server: {}", e.what());
        }
        // The player sees the end now; the descriptor closes when reaped.
        ::shutdown(c.fd, SHUT_RDWR);
        c.done.store(true);
      });
    }
  }

  // Reads one request head into buffer (which may hold bytes of the next);
  // false when the player closed, went idle, or sent too much.
  bool read_head(int fd, std::string& buffer, std::string& head) {
    for (;;) {
      // Searched before any wait, since the buffer may already hold a second request sent together
      // with the first.
      if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
        head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        return true;
      }
      // Tested between reads, so the buffer can pass 16384 bytes by up to one 4096-byte chunk
      // before it is given up.
      if (buffer.size() > kMaxHead) return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, kIdleMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void serve(int fd) {
    // Makes a blocked send fail after 30 seconds, so a player that stops reading can't hold this
    // thread and one of the 16 places.
    timeval timeout{kSendTimeoutSec, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string buffer, head;
    while (read_head(fd, buffer, head)) {
      const std::optional<Request> req = parse_head(head);
      // A body isn't consumed here; left in the stream, it would be taken for the next request
      // head, so the connection ends instead.
      if (!req || req->has_body) {
        send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      if (!answer(fd, *req) || !req->keep_alive) return;
    }
  }

  static bool send_status(int fd, int status, std::string_view reason, bool keep_alive,
                          std::string_view extra = {}) {
    // extra goes in verbatim and must hold complete header lines, each with its own "\r\n". The
    // zero Content-Length tells a kept-alive client where the answer ends.
    return send_all(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\n{}"
                                    "Cache-Control: no-store\r\nConnection: {}\r\n\r\n",
                                    status, reason, extra, keep_alive ? "keep-alive" : "close"));
  }

  // The file a target names, when its token is this run's.
  std::optional<std::string> file_of(std::string_view target) const {
    // With token T, "/T/v/a.mp4?x=1" gives "/v/a.mp4", still percent-encoded; the cut comes before
    // decoding, so an escaped "?" in a name survives.
    if (const auto end = target.find_first_of("?#"); end != std::string_view::npos)
      target = target.substr(0, end);
    if (!target.starts_with('/')) return std::nullopt;
    target.remove_prefix(1);
    const auto slash = target.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view given = target.substr(0, slash);
    // The lengths must match first, because the comparison reads token.size() bytes from both.
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing doesn't tell how much
    // of a guess was right.
    if (given.size() != token.size() ||
        CRYPTO_memcmp(given.data(), token.data(), token.size()) != 0)
      return std::nullopt;
    return std::string(target.substr(slash));
  }

  // Sends one answer; false when the connection is to be closed.
  bool answer(int fd, const Request& req) {
    const bool keep = req.keep_alive;
    if (req.method != "GET" && req.method != "HEAD")
      return send_status(fd, 405, "Method Not Allowed", keep, "Allow: GET, HEAD\r\n");
    const std::optional<std::string> escaped = file_of(req.target);
    if (!escaped) {
      log::warn(kTarget, "media request refused: no valid token");
      return send_status(fd, 403, "Forbidden", keep);
    }
    const std::optional<std::string> decoded = decode_path(*escaped);
    if (!decoded) return send_status(fd, 400, "Bad Request", keep);
    const fs::path path(*decoded);

    // The scheme's scope, less its derived-image folders: no video or audio
    // lives there, so the application's own folders are closed whole.
    LocalFileScope scope = default_local_file_scope();
    scope.derived.clear();
    const ScopeAnswer reach = reach_page_scope(path, scope);
    if (reach.reach == Reach::Missing) return send_status(fd, 404, "Not Found", keep);
    // Any reach but Inside leaves type empty, so one branch below refuses both paths out of scope
    // and files that aren't playable media.
    const std::string_view type =
        reach.reach == Reach::Inside ? playable_media_type(reach.real) : std::string_view();
    if (type.empty()) {
      log::warn(kTarget, "media request refused ({}): {}",
                reach.reach == Reach::Inside    ? "not a video or audio file"
                : reach.reach == Reach::OwnFile ? "one of the application's own files"
                                                : "outside the allowed folders",
                path.string());
      return send_status(fd, 403, "Forbidden", keep);
    }

    struct stat st {};
    UniqueFd file;
    try {
      // Opens reach.real, the path that the scope and type checks were made on, rather than the
      // one requested.
      file = open_user_file(reach.real, &st);
    } catch (const UserFileError& e) {
      log::warn(kTarget, "media file not served: {}", e.what());
      return send_status(fd, 404, "Not Found", keep);
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const ByteRange range = req.range.empty() ? ByteRange{} : parse_byte_range(req.range, size);
    if (range.kind == ByteRange::Kind::Unsatisfiable)
      return send_status(fd, 416, "Range Not Satisfiable", keep,
                         fmt::format("Content-Range: bytes */{}\r\n", size));
    const bool partial = range.kind == ByteRange::Kind::Partial;
    const std::uint64_t first = partial ? range.first : 0;
    // Both ends are inclusive: 500-999 of a 1000-byte file is 999 - 500 + 1 = 500 bytes.
    const std::uint64_t length = partial ? range.last - range.first + 1 : size;
    std::string headers = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
        "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: {}\r\n",
        partial ? "206 Partial Content" : "200 OK", type, length, keep ? "keep-alive" : "close");
    if (partial)
      headers += fmt::format("Content-Range: bytes {}-{}/{}\r\n", range.first, range.last, size);
    headers += "\r\n";
    if (!send_all(fd, headers)) return false;
    if (req.method == "HEAD" || length == 0) return true;
    // The headers are out, so a failure can no longer be a status; false closes the connection
    // instead.
    return send_file_part(fd, file.get(), first, length);
  }
};

MediaServer::MediaServer() = default;

MediaServer::~MediaServer() { stop(); }

MediaRoute MediaServer::route() {
  std::lock_guard lock(mutex_);
  if (running_) return {running_->origin, running_->token};
  // Until running_ is set, r owns everything: a throw below closes what was opened, and the next
  // call starts afresh.
  auto r = std::make_unique<Running>();
  std::array<std::uint8_t, kTokenBytes> secret{};
  fill_random(secret);
  // 24 random bytes give 48 hex digits, which need no escaping in a URL path.
  r->token = hex(secret);
  r->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (r->listen_fd < 0)
    throw std::runtime_error(
        fmt::format("Video and audio can't play: no local socket ({})", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname writes it back into addr for the origin.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(r->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(r->listen_fd, 16) != 0 ||
      ::getsockname(r->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(
        fmt::format("Video and audio can't play: the local media server could not listen ({})",
                    std::strerror(errno)));
  if (::pipe2(r->wake.data(), O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error(fmt::format("Video and audio can't play: {}", std::strerror(errno)));
  r->origin = fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port));
  // The Running object stays where it is when its unique_ptr moves, so the thread's raw pointer
  // holds until the destructor joins it.
  Running* raw = r.get();
  r->acceptor = std::thread([raw] { raw->accept_loop(); });
  log::info(kTarget, "media server listening on {}", r->origin);
  running_ = std::move(r);
  return {running_->origin, running_->token};
}

std::string MediaServer::origin_if_running() const {
  std::lock_guard lock(mutex_);
  return running_ ? running_->origin : std::string();
}

void MediaServer::stop() {
  std::unique_ptr<Running> gone;
  {
    std::lock_guard lock(mutex_);
    // Leaves running_ empty, so a second stop() does nothing and a later route() starts a new
    // server with a new token.
    gone = std::move(running_);
  }
  gone.reset(); // joins outside the lock
}

} // namespace lumora
