/*
 * Opens, describes and closes the SSH connection that carries SFTP uploads. sftp_connect builds
 * one State step by step: address lookup, TCP socket, handshake, host key check, password login,
 * then the SFTP subsystem. That order matters, because the key has to be accepted before the
 * password leaves the machine. Lookup, TCP and handshake share one deadline, while login and later
 * blocking calls get their own limits through the session timeout. A failure at any step throws,
 * and the half-built State then frees whatever it already holds.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "ftp/client/ftp_error.hpp"
#include "ftp/client/resolver.hpp"
#include "ftp/sftp/host_keys.hpp"
#include "ftp/sftp/sftp_state.hpp"
#include "ftp/sftp/ssh_library.hpp"
#include "logging/log.hpp"

namespace lumora::ftp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kTarget = "ftp.sftp";
// How long a close may wait for a server that has stopped answering.
constexpr milliseconds kCloseLimit{5'000};

// Marks an expired connect limit inside sftp_connect, which turns it into the timeout error. It
// derives from std::runtime_error, so its handlers must stand before those for std::exception, or
// a timeout would be reported as an ordinary failure.
class ConnectTimedOut : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

ConnectFailure sftp_failure(ConnectStage stage, const std::string& host, std::uint16_t port,
                            bool timed_out, milliseconds limit) {
  // The limit is cut to whole seconds but never below 1: 20'000 ms gives 20, 1'500 ms gives 1, and
  // 400 ms also gives 1 instead of 0.
  ConnectFailure failure;
  failure.host = host;
  failure.port = port;
  failure.stage = stage;
  failure.timed_out = timed_out;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  failure.seconds = whole < 1 ? 1 : static_cast<std::uint64_t>(whole);
  return failure;
}

// Never negative, so the result can go straight to poll, where a negative timeout would mean
// waiting forever. The cast truncates: with 0.4 ms left the answer is 0, which callers take as
// expired.
milliseconds remaining_until(Clock::time_point deadline) {
  return std::max(milliseconds(0),
                  std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// One TCP connection attempt that gives up at the deadline; the socket is blocking again after.
UniqueFd connect_one(const PeerAddress& address, Clock::time_point deadline) {
  // Non-blocking, so connect returns at once with EINPROGRESS and the wait happens in poll, where
  // the deadline can be applied.
  UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) throw std::runtime_error(std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
          0 &&
      errno != EINPROGRESS)
    throw std::runtime_error(std::strerror(errno));
  // A signal interrupts poll with EINTR; the wait is then computed again from the fixed deadline,
  // so repeated signals can't stretch the limit.
  for (;;) {
    pollfd p{fd.get(), POLLOUT, 0};
    const auto wait = remaining_until(deadline);
    if (wait.count() == 0) throw ConnectTimedOut("SFTP connect timed out");
    const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::strerror(errno));
    if (n == 0) throw ConnectTimedOut("SFTP connect timed out");
    break;
  }
  // A socket also becomes writable when its connection attempt fails. SO_ERROR tells the two
  // apart: 0 means connected, anything else is the errno of the failure.
  int error = 0;
  socklen_t size = sizeof error;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) throw std::runtime_error(std::strerror(error));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Copies the message, because with a last argument of 0 the buffer stays the session's own and
// must not be freed or kept here. The session must not be null.
std::string session_error_text(LIBSSH2_SESSION* session) {
  char* message = nullptr;
  int length = 0;
  libssh2_session_last_error(session, &message, &length, 0);
  if (!message || length <= 0) return "the SSH session failed";
  return std::string(message, static_cast<std::size_t>(length));
}

void set_call_limit(LIBSSH2_SESSION* session, milliseconds limit) {
  // libssh2 reads 0 as "no limit"; a limit that has just run out is the shortest one.
  libssh2_session_set_timeout(session, std::max<long>(1, static_cast<long>(limit.count())));
}

} // namespace

SftpConnection::State::~State() {
  // Dropped without sftp_close: nothing more reaches the server.
  if (socket) ::shutdown(socket.get(), SHUT_RDWR);
  // With the socket shut down first, the SFTP shutdown inside release fails at once instead of
  // waiting for an answer from the server.
  release();
}

// Frees in order of dependence: SFTP runs on the session, and the session uses the socket. Each
// pointer is cleared after use, so a second call does nothing; sftp_close relies on this, since
// the destructor calls release again.
void SftpConnection::State::release() noexcept {
  if (sftp) {
    libssh2_sftp_shutdown(sftp);
    sftp = nullptr;
  }
  if (session) {
    libssh2_session_free(session);
    session = nullptr;
  }
  socket.reset();
}

// For a protocol error the session's own message says only that SFTP failed, so the status code
// the server sent is put in its place. Needs a live session, and should be called before another
// libssh2 call replaces the error.
std::string SftpConnection::State::last_error_text() const {
  std::string text = session_error_text(session);
  if (sftp && libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL)
    text = sftp_status_text(libssh2_sftp_last_error(sftp));
  return text;
}

std::string sftp_status_text(unsigned long status) {
  switch (status) {
  case LIBSSH2_FX_OK: return "ok";
  case LIBSSH2_FX_EOF: return "end of file";
  case LIBSSH2_FX_NO_SUCH_FILE: return "no such file";
  case LIBSSH2_FX_PERMISSION_DENIED: return "permission denied";
  case LIBSSH2_FX_FAILURE: return "the server reported a failure";
  case LIBSSH2_FX_BAD_MESSAGE: return "bad message";
  case LIBSSH2_FX_NO_CONNECTION: return "no connection";
  case LIBSSH2_FX_CONNECTION_LOST: return "connection lost";
  case LIBSSH2_FX_OP_UNSUPPORTED: return "operation not supported";
  case LIBSSH2_FX_NO_SUCH_PATH: return "no such path";
  case LIBSSH2_FX_FILE_ALREADY_EXISTS: return "file already exists";
  case LIBSSH2_FX_WRITE_PROTECT: return "write protected";
  case LIBSSH2_FX_NO_MEDIA: return "no media";
  case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return "no space left on the server";
  case LIBSSH2_FX_QUOTA_EXCEEDED: return "quota exceeded";
  case LIBSSH2_FX_NOT_A_DIRECTORY: return "not a folder";
  case LIBSSH2_FX_INVALID_FILENAME: return "invalid file name";
  case LIBSSH2_FX_LINK_LOOP: return "link loop";
  // A code without a text of its own still reaches the user as a number, for example "SFTP status
  // 99".
  default: return fmt::format("SFTP status {}", status);
  }
}

SftpConnection::SftpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is a complete type; the public
// header only declares it, and unique_ptr needs the full type to delete it.
SftpConnection::SftpConnection(SftpConnection&&) noexcept = default;
SftpConnection& SftpConnection::operator=(SftpConnection&&) noexcept = default;
SftpConnection::~SftpConnection() = default;

const std::string& SftpConnection::cwd() const {
  // A moved-from or closed connection has no State. The static string gives the returned reference
  // something that outlives the call.
  static const std::string closed = "/";
  return state_ ? state_->cwd : closed;
}

// The common gate to the State: after a move or sftp_close the pointer is null, and the caller
// gets a logic_error instead of a null dereference.
SftpConnection::State& state_of(SftpConnection& conn) {
  if (!conn.state_) throw std::logic_error("the SFTP connection is closed");
  return *conn.state_;
}

ConnectFailureError sftp_connect_timeout_error(const std::string& host, std::uint16_t port,
                                               milliseconds limit) {
  return ConnectFailureError(sftp_failure(ConnectStage::Connect, host, port, true, limit),
                             std::runtime_error("SFTP connect timed out"));
}

ConnectFailureError sftp_connect_error(const std::string& host, std::uint16_t port,
                                       const std::exception& cause, bool local_network) {
  ConnectFailure failure =
      sftp_failure(ConnectStage::Connect, host, port, false, SftpLimits{}.connect_limit);
  // The type of the cause, not its text, marks a changed host key, so check_host_key's exception
  // must arrive here unwrapped.
  failure.host_key_changed = dynamic_cast<const HostKeyChangedError*>(&cause) != nullptr;
  failure.local_network = local_network;
  return ConnectFailureError(std::move(failure), cause);
}

// Asks the socket for its actual peer, so the answer concerns the one address that connected, not
// all those the lookup returned. It is false when the peer can't be read, and a closed connection
// throws from state_of.
bool sftp_peer_on_local_network(SftpConnection& conn) {
  PeerAddress address;
  address.length = sizeof address.storage;
  if (::getpeername(state_of(conn).socket.get(), reinterpret_cast<sockaddr*>(&address.storage),
                    &address.length) != 0)
    return false;
  return on_local_network(address);
}

ConnectFailureError sftp_login_timeout_error(const std::string& host, std::uint16_t port,
                                             milliseconds limit) {
  return ConnectFailureError(sftp_failure(ConnectStage::LoginIncomplete, host, port, true, limit),
                             std::runtime_error("SFTP login timed out"));
}

ConnectFailureError sftp_login_error(const std::string& host, std::uint16_t port,
                                     const std::exception& cause) {
  return ConnectFailureError(
      sftp_failure(ConnectStage::LoginIncomplete, host, port, false, SftpLimits{}.login_limit),
      cause);
}

SftpConnection sftp_connect(const std::string& host, std::uint16_t port, const std::string& user,
                            const std::string& password, const SftpLimits& limits) {
  ensure_ssh_library();
  // The C resolver would stop at a NUL and look up another name than the one shown.
  if (host.empty() ||
      std::any_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    throw sftp_connect_error(host, port, std::invalid_argument("invalid host name"));
  // Owned from the start, so every throw below shuts down the socket and frees the session through
  // ~State.
  auto state = std::make_unique<SftpConnection::State>();
  // One fixed point in time for the whole connect phase: if the lookup takes 5 of 20 seconds, TCP
  // and handshake have 15 left between them.
  const auto connect_deadline = Clock::now() + limits.connect_limit;

  // Connect phase: lookup, TCP, handshake and host key under one limit.
  bool local = local_network_literal(host);
  // local is declared outside this block because the handlers below report it. Until the lookup
  // succeeds it holds only what the host text itself shows.
  try {
    std::vector<PeerAddress> addresses;
    if (auto literal = ip_literal_address(host, port)) {
      addresses.push_back(*literal);
    } else {
      try {
        addresses = resolve_addresses(host, port, connect_deadline);
      } catch (const TimeoutError&) {
        throw ConnectTimedOut("SFTP connect timed out");
      } catch (const std::runtime_error& e) {
        if (std::string_view(e.what()) == "no addresses for host")
          throw std::runtime_error("could not resolve to any address");
        throw;
      }
    }
    // True only if every address is local; the emptiness test is needed because all_of is true for
    // an empty list.
    local = !addresses.empty() &&
            std::all_of(addresses.begin(), addresses.end(),
                        [](const PeerAddress& a) { return on_local_network(a); });
    // Addresses are tried in order until one connects. An ordinary failure moves on to the next
    // and the last one's text is reported, but a timeout ends the loop, since the shared deadline
    // has passed for the rest too.
    std::optional<std::string> last;
    for (const PeerAddress& address : addresses) {
      try {
        state->socket = connect_one(address, connect_deadline);
        break;
      } catch (const ConnectTimedOut&) {
        throw;
      } catch (const std::exception& e) {
        log::debug(kTarget, "connecting to {}: {}", address.text(), e.what());
        last = e.what();
      }
    }
    if (!state->socket) throw std::runtime_error(last.value_or("could not resolve to any address"));

    state->session = libssh2_session_init();
    if (!state->session) throw std::runtime_error("the SSH session could not be created");
    libssh2_session_set_blocking(state->session, 1);
    set_call_limit(state->session, remaining_until(connect_deadline));
    const int shaken = libssh2_session_handshake(state->session, state->socket.get());
    // The clock is checked as well as the result, so a handshake that ends with the limit used up
    // counts as timed out, whether it failed or succeeded.
    if (shaken == LIBSSH2_ERROR_TIMEOUT || remaining_until(connect_deadline).count() == 0)
      throw ConnectTimedOut("SFTP connect timed out");
    if (shaken != 0) throw std::runtime_error(session_error_text(state->session));

    // The key is checked before any credential is sent.
    std::size_t key_length = 0;
    int key_type = 0;
    const char* key = libssh2_session_hostkey(state->session, &key_length, &key_type);
    if (!key || key_length == 0) throw HostKeyUnverifiedError("the server presented no host key");
    check_host_key(host, port, std::span(reinterpret_cast<const std::uint8_t*>(key), key_length));
  } catch (const ConnectTimedOut&) {
    throw sftp_connect_timeout_error(host, port, limits.connect_limit);
  } catch (const HostKeyUnverifiedError& e) {
    // The reason from why() goes to the log only; the error thrown next carries the exception's
    // general text.
    log::warn(kTarget, "{}:{}: the host key could not be verified: {}", host, port, e.why());
    throw sftp_connect_error(host, port, e, local);
  } catch (const std::exception& e) {
    throw sftp_connect_error(host, port, e, local);
  }

  // Password login, once, with what was given.
  set_call_limit(state->session, limits.login_limit);
  const int login = libssh2_userauth_password_ex(
      state->session, user.data(), static_cast<unsigned>(user.size()), password.data(),
      static_cast<unsigned>(password.size()), nullptr);
  if (login != 0) {
    switch (login) {
    case LIBSSH2_ERROR_TIMEOUT: throw sftp_login_timeout_error(host, port, limits.login_limit);
    // A server that drops the connection during login is treated like one that answers no: both
    // become LoginRefused. Other errors fall to the default branch and keep libssh2's own text.
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_RECV:
      throw ConnectFailureError(
          sftp_failure(ConnectStage::LoginRefused, host, port, false, limits.login_limit),
          std::runtime_error("the server rejected the password"));
    default:
      throw sftp_login_error(host, port, std::runtime_error(session_error_text(state->session)));
    }
  }

  // This limit stays on the session after the function returns, so it also bounds later blocking
  // calls, such as opening and closing remote files.
  set_call_limit(state->session, limits.inactivity_limit);
  // libssh2 opens the channel, requests the subsystem and starts SFTP in one
  // call; its message tells which step failed.
  state->sftp = libssh2_sftp_init(state->session);
  if (!state->sftp) {
    const std::string text = session_error_text(state->session);
    const char* headline = "starting SFTP";
    if (text.find("startup channel") != std::string::npos ||
        text.find("open a channel") != std::string::npos)
      headline = "opening SFTP session";
    else if (text.find("subsystem") != std::string::npos)
      headline = "requesting SFTP subsystem";
    throw ChainedError(headline, std::runtime_error(text));
  }
  state->cwd = "/";
  log::debug(kTarget, "logged in to {}:{} over SFTP", host, port);
  return SftpConnection(std::move(state));
}

void sftp_close(SftpConnection&& conn) noexcept {
  // Taking the connection over leaves the caller's object empty and frees the State on return,
  // even if a step below fails.
  SftpConnection owned(std::move(conn));
  try {
    auto& state = state_of(owned);
    if (state.session) {
      // Replaces the much longer inactivity limit, so a silent server can't hold up the close for
      // that long.
      set_call_limit(state.session, kCloseLimit);
      if (state.sftp) {
        libssh2_sftp_shutdown(state.sftp);
        // Cleared so that release doesn't shut SFTP down a second time.
        state.sftp = nullptr;
      }
      libssh2_session_disconnect_ex(state.session, SSH_DISCONNECT_BY_APPLICATION, "", "en");
    }
    state.release();
  } catch (const std::exception&) {
    // Already closed; nothing to send.
  }
}

} // namespace lumora::ftp
