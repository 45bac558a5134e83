/*
 * Carries the bytes of the control and data connections over a TCP socket, with or without TLS.
 * connect makes a blocking socket, start_tls may then lay an SSL object over it, and from there
 * reads and writes go through whichever is present. Time limits are socket options, so a limit
 * that runs out shows up as would-block and is reported as a time-out, unless a TransferWatch is
 * set and decides whether to go on. A stream ends in one of three ways: close, finish_sending,
 * which lets sent data arrive, or abort, which resets the connection. The rest handles addresses
 * and tells which of them are local.
 */
#include "ftp/client/stream.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "ftp/client/ftp_error.hpp"
#include "ftp/client/transfer_watch.hpp"

namespace lumora::ftp {
namespace {

// OpenSSL's socket BIO writes with write(2), which raises SIGPIPE on a
// connection the server has closed; this one sends with MSG_NOSIGNAL.
int bio_fd(BIO* bio) {
  // The descriptor itself is stored in the BIO's data pointer, so there is nothing to free. The
  // BIO only borrows it, and the Stream closes it.
  return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int bio_write(BIO* bio, const char* data, int length) {
  // A retry flag left from an earlier call would make a hard error look like would-block, and so
  // like a time-out.
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::send(bio_fd(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // With the flag set, SSL_get_error reports WANT_WRITE; without it, the -1 is reported as a
    // system error and errno gives the reason.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int bio_read(BIO* bio, char* out, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::recv(bio_fd(bio), out, static_cast<std::size_t>(length), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

// A flush has to report success, as the handshake flushes its BIO and takes anything else for a
// failure. There is no buffer here, so nothing needs doing.
long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socket_method() {
  // Built once, on first use, and kept for the life of the process, as every BIO made from it
  // points to it.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumora ftp socket");
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

bool is_ip_literal(const std::string& host) { return ip_literal_address(host, 0).has_value(); }

FtpError closed_by_server() { return FtpError::connection("the server closed the connection"); }

// The error of a failed TLS call, worded from what OpenSSL and the socket say.
FtpError tls_failure(SSL* ssl, int result) {
  // Asked first, because SSL_get_error looks at the error queue that is emptied below. It also
  // needs a queue that was clean before the TLS call, which is why callers clear it each time.
  const int kind = SSL_get_error(ssl, result);
  const int saved_errno = errno;
  const unsigned long queued = ERR_get_error();
  ERR_clear_error();
  switch (kind) {
  case SSL_ERROR_WANT_READ:
  // The socket blocks, so wanting to read or write means that a receive or send limit ran out.
  case SSL_ERROR_WANT_WRITE: return FtpError::connection(ETIMEDOUT);
  case SSL_ERROR_ZERO_RETURN: return closed_by_server();
  case SSL_ERROR_SYSCALL:
    if (queued == 0) return saved_errno ? FtpError::connection(saved_errno) : closed_by_server();
    break;
  default: break;
  }
  // Looked at before the queued error, because it names what is wrong with the certificate where
  // the queue only says that verification failed.
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK)
    return FtpError::secure(
        fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify)));
  if (queued != 0) {
    const char* reason = ERR_reason_error_string(queued);
    return FtpError::secure(reason ? reason : fmt::format("TLS error {:#x}", queued));
  }
  return FtpError::secure("the TLS connection failed");
}

void set_limit(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs. A limit of 0 means no limit at all to the socket.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

} // namespace

void PeerAddress::set_port(std::uint16_t port) {
  // The port sits in network byte order, in a field that depends on the family, so ss_family must
  // be set first; with any other family nothing changes.
  if (storage.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  else if (storage.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

std::string PeerAddress::text() const {
  char host[INET6_ADDRSTRLEN] = "?";
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  // The brackets keep the port apart from the colons of the address, as in "[fe80::1]:21".
  return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
}

TlsContext::TlsContext() {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) throw FtpError::secure("could not set up TLS");
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // Makes a client handshake fail on a certificate that does not verify. The host name is not
  // known here; start_tls adds it for each connection.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  // A server that drops the socket without close_notify has still said all it had to say.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_set_default_verify_paths(ctx_) != 1) {
    ERR_clear_error();
    // Freed by hand, since the destructor does not run when a constructor throws.
    SSL_CTX_free(ctx_);
    throw FtpError::secure("could not load the system's trusted certificates");
  }
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

Stream::~Stream() { close(); }

Stream::Stream(Stream&& other) noexcept
    : fd_(std::move(other.fd_)), ssl_(std::exchange(other.ssl_, nullptr)),
      watch_(std::exchange(other.watch_, nullptr)), cancel_(std::exchange(other.cancel_, nullptr)) {
}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::move(other.fd_);
    ssl_ = std::exchange(other.ssl_, nullptr);
    watch_ = std::exchange(other.watch_, nullptr);
    cancel_ = std::exchange(other.cancel_, nullptr);
  }
  return *this;
}

void Stream::lend_to(SendCancel* cancel) noexcept {
  // Lending the same cancel again is a no-op. Otherwise the old one lets go before the new one
  // takes hold, and a stream without a socket holds none.
  if (cancel == cancel_) return;
  if (cancel_) cancel_->release(fd_.get());
  cancel_ = fd_ ? cancel : nullptr;
  if (cancel_) cancel_->hold(fd_.get());
}

void Stream::drop_fd() noexcept {
  // Released before the descriptor closes: the system may give the number to another file at once,
  // and the cancel must not still hold it then.
  if (cancel_) cancel_->release(fd_.get());
  cancel_ = nullptr;
  fd_.reset();
}

Stream Stream::connect(const PeerAddress& address, std::chrono::milliseconds limit) {
  // Non-blocking only for the connect, so that poll can bound the wait.
  UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) throw FtpError::connection(errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
      0) {
    if (errno != EINPROGRESS) throw FtpError::connection(errno);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Worked out anew on each round, so a signal that interrupts poll does not extend the limit.
      // Less than one millisecond left rounds to 0 and counts as run out.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw FtpError::connection(ETIMEDOUT);
      pollfd p{fd.get(), POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) throw FtpError::connection(errno);
    }
    // poll also reports a failed connect as ready to write; SO_ERROR tells the two apart.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) throw FtpError::connection(error);
  }
  // Back to blocking, because the reads and writes below rely on the socket's receive and send
  // limits to end a wait.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    throw FtpError::connection(errno);
  return Stream(std::move(fd));
}

PeerAddress Stream::peer() const {
  PeerAddress address;
  address.length = sizeof address.storage;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0)
    throw FtpError::connection(errno);
  return address;
}

void Stream::set_receive_limit(std::chrono::milliseconds limit) {
  set_limit(fd_.get(), SO_RCVTIMEO, limit);
}

void Stream::set_send_limit(std::chrono::milliseconds limit) {
  set_limit(fd_.get(), SO_SNDTIMEO, limit);
}

// Needs a connected socket. ssl_ is set only once the handshake has succeeded, so after a throw
// the stream holds no TLS state but its socket is still open, for the caller to close.
void Stream::start_tls(const TlsContext& context, const std::string& host, SSL* resume_from) {
  ERR_clear_error();
  SSL* ssl = SSL_new(context.get());
  BIO* bio = ssl ? BIO_new(socket_method()) : nullptr;
  if (!bio) {
    SSL_free(ssl);
    ERR_clear_error();
    throw FtpError::secure("could not set up TLS");
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_.get())));
  // ssl now owns the BIO, which serves both directions, so SSL_free alone cleans up from here on.
  SSL_set_bio(ssl, bio, bio);
  bool named = false;
  if (is_ip_literal(host)) {
    // An address gets no SNI; the certificate must name the address itself.
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    named =
        SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  }
  if (!named) {
    SSL_free(ssl);
    ERR_clear_error();
    throw FtpError::secure(fmt::format("cannot check a certificate for {}", host));
  }
  if (resume_from) {
    // The latest session of the control connection: in TLS 1.3 its ticket
    // arrives after the handshake, and servers that insist on reuse refuse any other.
    if (SSL_SESSION* session = SSL_get1_session(resume_from)) {
      SSL_set_session(ssl, session);
      SSL_SESSION_free(session);
    }
  }
  const int result = SSL_connect(ssl);
  if (result != 1) {
    // Read before SSL_free, as the reason and the verify result live in ssl.
    FtpError error = tls_failure(ssl, result);
    SSL_free(ssl);
    throw error;
  }
  ssl_ = ssl;
}

// Returns as soon as some bytes are there, and 0 when the server has ended the connection. out
// must not be empty: a plain recv into no space also returns 0, which read_reply takes for a
// closed connection.
std::size_t Stream::read_some(std::span<char> out) {
  if (ssl_) {
    ERR_clear_error();
    std::size_t n = 0;
    const int result = SSL_read_ex(ssl_, out.data(), out.size(), &n);
    if (result == 1) return n;
    // The queue is cleared on this branch only, because tls_failure asks SSL_get_error again and
    // needs it untouched.
    if (SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN) {
      ERR_clear_error();
      return 0;
    }
    throw tls_failure(ssl_, result);
  }
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), out.data(), out.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw FtpError::connection(errno);
  }
}

void Stream::watch_writes(TransferWatch* watch) {
  watch_ = watch;
  // Passing null ends the watching but leaves the short send limit in place.
  if (watch_) set_send_limit(kTransferSlice);
}

// With the send limit at one slice, a write that the server does not take
// returns would-block; the watch decides whether to wait on.
void Stream::write_watched(std::string_view bytes) {
  while (!bytes.empty()) {
    if (ssl_) {
      ERR_clear_error();
      std::size_t n = 0;
      const int result = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n);
      if (result == 1) {
        watch_->taken(n);
        bytes.remove_prefix(n);
      } else if (SSL_get_error(ssl_, result) == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error(); // the same bytes are offered again, as TLS requires
      } else {
        throw tls_failure(ssl_, result);
      }
      watch_->check();
      continue;
    }
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Would-block is no error here: it falls through to check with nothing counted as taken. If
    // send takes 6000 of 10000 bytes, taken(6000) is called and the last 4000 are offered in the
    // next round.
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) throw FtpError::connection(errno);
    } else {
      watch_->taken(static_cast<std::uint64_t>(n));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    watch_->check();
  }
}

void Stream::write_all(std::string_view bytes) {
  // Without a watch, a send limit that runs out is final and throws as a time-out; a part of the
  // bytes may already have gone out.
  if (watch_) return write_watched(bytes);
  while (!bytes.empty()) {
    if (ssl_) {
      ERR_clear_error();
      std::size_t n = 0;
      const int result = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n);
      if (result != 1) throw tls_failure(ssl_, result);
      bytes.remove_prefix(n);
      continue;
    }
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FtpError::connection(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Stream::finish_sending() noexcept {
  if (!fd_) return;
  if (ssl_) {
    // The close_notify has to go out before the socket's sending side is shut, and the SSL object
    // is freed here so that a later close does not use it.
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  (void)::shutdown(fd_.get(), SHUT_WR);
  // Waiting only matters while unread bytes sit here; once they are read, a
  // close sends a plain FIN, so a slow server costs at most this long.
  set_receive_limit(std::chrono::milliseconds(5'000));
  char sink[4096];
  // Reads and drops at most about 1 MiB (1 << 20 bytes), so a server that keeps sending cannot
  // hold this up for ever. The end of its data, a time-out or an error stops the loop as well.
  for (std::size_t drained = 0; drained < (1u << 20);) {
    const ssize_t n = ::recv(fd_.get(), sink, sizeof sink, 0);
    if (n > 0) {
      drained += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  drop_fd();
}

// May be called again, or after finish_sending or abort: ssl_ and cancel_ are null by then, so the
// destructor can call it unconditionally.
void Stream::close() noexcept {
  if (ssl_) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  drop_fd();
}

namespace {

std::atomic<bool> loopback_is_remote{false};

bool local_ipv4(std::uint32_t a) { // host byte order
  const auto in = [a](std::uint32_t net, int bits) {
    return (a >> (32 - bits)) == (net >> (32 - bits));
  };
  if (in(0x7f000000, 8)) return !loopback_is_remote.load(); // 127/8
  // 10/8, 172.16/12, 192.168/16 and the link-local 169.254/16
  return in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) || in(0xa9fe0000, 16);
}

} // namespace

bool on_local_network(const PeerAddress& address) {
  if (address.storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
    return local_ipv4(ntohl(in->sin_addr.s_addr));
  }
  if (address.storage.ss_family != AF_INET6) return false;
  const auto& a = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, a.s6_addr + 12, 4);
    return local_ipv4(ntohl(v4));
  }
  if (IN6_IS_ADDR_LOOPBACK(&a)) return !loopback_is_remote.load();
  // The mask drops the lowest bit, so a first byte of 0xfc or 0xfd matches.
  return IN6_IS_ADDR_LINKLOCAL(&a) || (a.s6_addr[0] & 0xfe) == 0xfc; // fe80::/10, fc00::/7
}

bool local_network_literal(const std::string& host) {
  // Only a written-out address can be local here; a host name gives false without any lookup. The
  // port plays no part, hence 0.
  const auto address = ip_literal_address(host, 0);
  return address && on_local_network(*address);
}

void set_loopback_counts_as_remote_for_tests(bool remote) { loopback_is_remote.store(remote); }

void Stream::abort() noexcept {
  if (ssl_) {
    // Freed without SSL_shutdown, so no close_notify tells the server that the data ended in good
    // order.
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  if (!fd_) return;
  // Lingering for 0 seconds makes the close drop unsent data and send a reset, so the server does
  // not see the normal end that marks a complete file. It must be set before drop_fd.
  const linger reset{1, 0};
  (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  drop_fd();
}

std::optional<PeerAddress> ip_literal_address(const std::string& host, std::uint16_t port) {
  PeerAddress address;
  auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
  if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
    // The family goes in before set_port, which chooses the field by it.
    in->sin_family = AF_INET;
    address.length = sizeof(sockaddr_in);
    address.set_port(port);
    return address;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  // Takes the bare form only: "::1" parses, while "[::1]" or a host name gives nullopt.
  if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    address.length = sizeof(sockaddr_in6);
    address.set_port(port);
    return address;
  }
  return std::nullopt;
}

} // namespace lumora::ftp
