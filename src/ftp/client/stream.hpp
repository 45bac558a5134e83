#pragma once
// One TCP socket of the FTP client, plain or TLS-protected: the control
// connection and each data connection are one of these.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

#include "core/fd.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace lumora::ftp {

class SendCancel;
class TransferWatch;

// A socket address with its length, for connecting again to the same peer.
struct PeerAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  void set_port(std::uint16_t port);
  std::string text() const; // "127.0.0.1:21", "[::1]:21"
};

// Private, link-local and loopback addresses (IPv4 and IPv6, mapped ones
// too): failing to reach one says nothing about the internet.
bool on_local_network(const PeerAddress& address);
// True when host is an address literal on the local network.
bool local_network_literal(const std::string& host);
// Tests stand their "internet" servers on 127.0.0.1: they count loopback as remote.
void set_loopback_counts_as_remote_for_tests(bool remote);

// The address of a host given as an IPv4 or IPv6 literal; none for a name.
std::optional<PeerAddress> ip_literal_address(const std::string& host, std::uint16_t port);

// The client side of TLS for one server: TLS 1.2 or newer, the system's
// roots (SSL_CERT_FILE and SSL_CERT_DIR are honoured), the certificate
// checked for the host name, or for the address when the host is an IP literal.
class TlsContext {
public:
  TlsContext(); // throws FtpError (Secure)
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* get() const { return ctx_; }

private:
  SSL_CTX* ctx_ = nullptr;
};

class Stream {
public:
  Stream() = default;
  explicit Stream(UniqueFd fd) : fd_(std::move(fd)) {}
  ~Stream();
  Stream(Stream&& other) noexcept;
  Stream& operator=(Stream&& other) noexcept;

  // Connects within limit; throws FtpError (Connection), timed out when the limit ran out.
  static Stream connect(const PeerAddress& address, std::chrono::milliseconds limit);

  int fd() const { return fd_.get(); }
  bool open() const { return static_cast<bool>(fd_); }
  bool secure() const { return ssl_ != nullptr; }
  SSL* ssl() const { return ssl_; }
  PeerAddress peer() const; // throws FtpError (Connection)

  // Socket limits for every later read and write; zero means none. Failures are ignored.
  void set_receive_limit(std::chrono::milliseconds limit);
  void set_send_limit(std::chrono::milliseconds limit);

  // Every later write waits at most a slice at a time and lets watch judge
  // the transfer between slices (a data connection, once its TLS is up).
  void watch_writes(TransferWatch* watch);

  // Until the socket closes, cancel shuts it down (at once when the send is
  // already cancelled), so that no wait on it outlasts the cancel; none: no longer.
  void lend_to(SendCancel* cancel) noexcept;

  // A TLS client handshake over the socket, resuming session when given.
  // Throws FtpError (Secure, or Connection for a socket failure).
  void start_tls(const TlsContext& context, const std::string& host, SSL* resume_from = nullptr);

  // Some bytes, or 0 at the end of the stream. Throws FtpError.
  std::size_t read_some(std::span<char> out);
  void write_all(std::string_view bytes); // throws FtpError

  // The end of an upload: close_notify, the end of the stream, then a short
  // wait until the server closes its side. Closing with
  // unread bytes (a TLS ticket) would reset the connection and could cost the
  // server the last bytes sent. Never throws; the socket is closed afterwards.
  void finish_sending() noexcept;

  // Ends TLS politely (close_notify) when it is on, then closes the socket;
  // never throws. The socket is closed in any case.
  void close() noexcept;

  // Drops the connection with a reset, discarding what the server has not
  // taken yet: an abandoned upload must not linger behind a server that stopped
  // reading, and the server learns at once that it ended. Never throws.
  void abort() noexcept;

private:
  void write_watched(std::string_view bytes);
  // Gives the socket back before it closes: a cancel must never reach a
  // descriptor the system has handed out again.
  void drop_fd() noexcept;

  UniqueFd fd_;
  SSL* ssl_ = nullptr;
  TransferWatch* watch_ = nullptr;
  SendCancel* cancel_ = nullptr;
};

} // namespace lumora::ftp
