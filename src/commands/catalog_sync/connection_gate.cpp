/*
 * Holds accepted sockets on one epoll thread until their whole HTTP request head has arrived, so a
 * slow sender ties up a map entry and not a worker. admit files a socket under mutex_ and wakes
 * the thread; run reads without blocking, drops what is closed, too long or late, and passes each
 * finished socket with its bytes to the ready callback. HeadFirstStream then replays those bytes
 * before it reads on from the socket. start must come before admit, and shutdown closes what still
 * waits.
 */
#include "commands/catalog_sync/connection_gate.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace lumora::catalog_sync {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::system_error system_failure(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

// The numeric address and port of either end of a socket.
std::optional<std::pair<std::string, int>> end_of(int fd, bool peer) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  auto* p = reinterpret_cast<sockaddr*>(&sa);
  if ((peer ? ::getpeername(fd, p, &len) : ::getsockname(fd, p, &len)) != 0) return std::nullopt;
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  // The numeric flags keep this from asking a name server, which could block the caller.
  if (::getnameinfo(p, len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return std::nullopt;
  return std::pair{std::string(host), std::atoi(port)};
}

bool is_range_field(std::string_view line) {
  const auto colon = line.find(':');
  return colon != std::string_view::npos &&
         ascii_lower(trim_ascii_white_space(line.substr(0, colon))) == "range";
}

// Calls each(line) for every line of the head after the request line, up to
// the blank line that ends it; answers where the head ends.
template <class Each> std::size_t each_field_line(std::string_view head, Each each) {
  // The stop lies just past the last field's line end. In "GET / HTTP/1.1\r\nA: b\r\n\r\n" the end
  // is found at 20, so stop is 22 and the one call is each(16, "A: b").
  const std::size_t end = head.find(kHeadEnd);
  const std::size_t stop = end == std::string_view::npos ? head.size() : end + 2;
  std::size_t at = head.find("\r\n");
  if (at == std::string_view::npos || at >= stop) return stop;
  at += 2;
  while (at < stop) {
    std::size_t eol = head.find("\r\n", at);
    if (eol == std::string_view::npos || eol > stop) eol = stop;
    each(at, head.substr(at, eol - at));
    at = eol + 2;
  }
  return stop;
}

} // namespace

void ConnectionGate::start(std::chrono::milliseconds deadline, Ready ready, const Runner& runner) {
  deadline_ = deadline;
  ready_ = std::move(ready);
  epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) throw system_failure("epoll_create1");
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) throw system_failure("eventfd");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_.get();
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) != 0)
    throw system_failure("epoll_ctl");
  // Started last, since run uses the descriptors, the deadline and the callback without further
  // checks.
  thread_ = std::thread([this, runner] { runner([this] { run(); }); });
}

// Owns fd from the call on: every refusal closes it. Registering with epoll and filing in waiting_
// happen under one lock, so run cannot meet an event whose entry is still to come.
void ConnectionGate::admit(int fd) {
  const auto peer = end_of(fd, true);
  std::lock_guard lock(mutex_);
  if (stopping_ || !peer || !epoll_) {
    ::close(fd);
    return;
  }
  const std::string& address = peer->first;
  const int from_address =
      static_cast<int>(std::count_if(waiting_.begin(), waiting_.end(),
                                     [&](const auto& e) { return e.second.address == address; }));
  if (from_address >= kWaitingPerAddress ||
      (static_cast<int>(waiting_.size()) + queued_.load() >= kWaitingMax &&
       !make_room_for(from_address))) {
    ::close(fd);
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    ::close(fd);
    return;
  }
  waiting_.emplace(fd, Waiting{address, Clock::now(), {}});
  wake(); // its deadline may come before any the thread waits for
}

void ConnectionGate::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

// A full door takes the newcomer in place of the oldest waiting connection of
// the address that holds the most, when that address holds more than the
// newcomer's: many slow peers from a few hosts cannot keep a phone out.
bool ConnectionGate::make_room_for(int from_address) {
  // The keys are views into waiting_'s own strings, so the map must not be used after the drop. If
  // A holds 5 and B holds 1, a newcomer from B replaces A's oldest, while one from A is refused.
  std::map<std::string_view, int> held;
  for (const auto& [fd, w] : waiting_)
    ++held[w.address];
  auto most = std::max_element(held.begin(), held.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most == held.end() || most->second <= from_address) return false;
  int oldest = -1;
  Clock::time_point when = Clock::time_point::max();
  for (const auto& [fd, w] : waiting_)
    if (w.address == most->first && w.accepted < when) {
      oldest = fd;
      when = w.accepted;
    }
  drop(oldest);
  return true;
}

// The caller holds mutex_ and must not be looping over waiting_, because the entry is erased here.
void ConnectionGate::drop(int fd) {
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  waiting_.erase(fd);
}

ConnectionGate::Read ConnectionGate::read_head(int fd, Waiting& w) {
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return Read::Closed;
    // An interrupted read may count as More because epoll is level-triggered here and reports the
    // unread bytes again.
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Read::More : Read::Closed;
    // The blank line may be split between two reads, so the search backs up three bytes. With 10
    // bytes held that end in "\r\n\r", a following "\n" is searched from 7 and completes the head.
    const std::size_t from = w.head.size() >= 3 ? w.head.size() - 3 : 0;
    w.head.append(buf, static_cast<std::size_t>(n));
    // Tested before the size limit, so a finished head may exceed kHeadMax by up to one buffer.
    // Bytes of a body that came along stay in the head.
    if (w.head.find(kHeadEnd, from) != std::string::npos) return Read::Complete;
    if (w.head.size() > kHeadMax) return Read::Closed;
  }
}

void ConnectionGate::run() {
  epoll_event events[64];
  while (true) {
    int timeout_ms = -1;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      const auto now = Clock::now();
      for (const auto& [fd, w] : waiting_) {
        // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline.
        // The clamp only causes an early wake-up: 90,000 ms left waits 60,000, then the rest is
        // worked out anew.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(w.accepted + deadline_ - now).count();
        const int ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
        if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = ms;
      }
    }
    const int n = ::epoll_wait(epoll_.get(), events, 64, timeout_ms);
    // After an interruption n is -1, so the event loop below is skipped but the deadlines are
    // still checked.
    if (n < 0 && errno != EINTR) return;
    std::vector<std::pair<int, std::string>> complete;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_.get()) {
          std::uint64_t count = 0;
          [[maybe_unused]] auto got = ::read(fd, &count, sizeof count);
          continue;
        }
        auto it = waiting_.find(fd);
        // admit may have dropped this socket after epoll_wait returned. If a newcomer already has
        // the same number, the non-blocking read does no harm.
        if (it == waiting_.end()) continue;
        switch (read_head(fd, it->second)) {
        case Read::More: break;
        case Read::Closed: drop(fd); break;
        case Read::Complete:
          ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
          complete.emplace_back(fd, std::move(it->second.head));
          waiting_.erase(it);
          // Raised under the same lock that removes the entry, so the sum admit checks never dips
          // during the handover.
          ++queued_;
          break;
        }
      }
      const auto now = Clock::now();
      // Gathered first because drop erases from the map, and after the reads so that a head
      // completed in this round still counts.
      std::vector<int> late;
      for (const auto& [fd, w] : waiting_)
        if (now - w.accepted >= deadline_) late.push_back(fd);
      for (int fd : late)
        drop(fd);
    }
    // Called without the lock, so the callback may take its time without holding up admit. It now
    // owns the open socket.
    for (auto& [fd, head] : complete)
      ready_(fd, std::move(head));
  }
}

void ConnectionGate::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wake_) wake();
  // Waits for the callbacks of the last round too, so shutdown must not be called from one of
  // them. The guards allow a call without a start, or a second call.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (const auto& [fd, w] : waiting_)
    ::close(fd);
  waiting_.clear();
}

HeadFirstStream::HeadFirstStream(int fd, std::string head, std::chrono::milliseconds read_timeout,
                                 std::chrono::milliseconds write_timeout)
    : fd_(fd), head_(std::move(head)), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

bool HeadFirstStream::ready(short events, std::chrono::milliseconds limit) const {
  pollfd p{fd_, events, 0};
  int r = 0;
  do
    r = ::poll(&p, 1, static_cast<int>(limit.count()));
  while (r < 0 && errno == EINTR);
  // Also true on a hang-up or socket error, which the recv or send that follows then reports.
  return r > 0;
}

bool HeadFirstStream::is_readable() const {
  return read_ < head_.size() || ready(POLLIN, read_timeout_);
}

bool HeadFirstStream::is_writable() const { return ready(POLLOUT, write_timeout_); }

ssize_t HeadFirstStream::read(char* ptr, size_t size) {
  // One call never mixes both sources: with a 10-byte head and a size of 8, the calls give 8, then
  // 2, and only then bytes from the socket.
  if (read_ < head_.size()) {
    const std::size_t n = std::min(size, head_.size() - read_);
    std::memcpy(ptr, head_.data() + read_, n);
    read_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!ready(POLLIN, read_timeout_)) return -1;
  ssize_t n = 0;
  do
    n = ::recv(fd_, ptr, size, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t HeadFirstStream::write(const char* ptr, size_t size) {
  if (!ready(POLLOUT, write_timeout_)) return -1;
  ssize_t n = 0;
  do
    n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n;
}

void HeadFirstStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  if (auto e = end_of(fd_, true)) std::tie(ip, port) = *e;
}

void HeadFirstStream::get_local_ip_and_port(std::string& ip, int& port) const {
  if (auto e = end_of(fd_, false)) std::tie(ip, port) = *e;
}

httplib::Headers head_fields(std::string_view head) {
  httplib::Headers fields;
  each_field_line(head, [&](std::size_t, std::string_view line) {
    // Only the first colon splits, so "Host: a:80" gives the value "a:80"; a line without a colon
    // is skipped.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    fields.emplace(std::string(trim_ascii_white_space(line.substr(0, colon))),
                   std::string(trim_ascii_white_space(line.substr(colon + 1))));
  });
  return fields;
}

// Copies the stretches between Range lines, and whatever follows the head. A line "Range: x" at 16
// is 8 long, so copying resumes at 26, past its line end; the head must therefore be complete.
std::string without_range(std::string_view head) {
  std::string out;
  std::size_t kept = 0;
  each_field_line(head, [&](std::size_t at, std::string_view line) {
    if (!is_range_field(line)) return;
    out.append(head.substr(kept, at - kept));
    kept = at + line.size() + 2;
  });
  out.append(head.substr(kept));
  return out;
}

} // namespace lumora::catalog_sync
