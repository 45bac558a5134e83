#pragma once
// The FTP and FTPS client of one upload channel: opening and logging in to a
// control connection within fixed time limits, moving between remote folders,
// and storing files over passive data connections.
//
// Data connections always go to the address the control connection reached,
// whatever address a PASV reply names: a server (or anyone who can change its
// replies) could otherwise aim the upload at another host.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ftp/client/ftp_error.hpp"
#include "ftp/connect_failure.hpp"

namespace lumora::ftp {

struct ConnectLimits {
  // The longest wait for the name lookup, and again for the connection attempts together.
  std::chrono::milliseconds connect_limit{15'000};
  // The receive limit until the greeting has been read; zero means none.
  std::chrono::milliseconds greeting_limit{15'000};
};

struct FtpReply {
  int code = 0;
  std::string text; // the reply's lines without their codes, joined by blanks
};

class FtpUpload;
struct TransferControl;

// One open, logged-in control connection in binary mode. Belongs to one
// thread at a time. Dropping it closes the socket without QUIT.
class FtpConnection {
public:
  FtpConnection(FtpConnection&&) noexcept;
  FtpConnection& operator=(FtpConnection&&) noexcept;
  ~FtpConnection();

  bool secure() const;
  const std::string& host() const;
  // Whether the server reached stands on the local network.
  bool peer_on_local_network() const;
  // The working folder right after the login (PWD), when the server told it.
  const std::optional<std::string>& login_folder() const;

  // Sends one command and reads its reply. Throws FtpError for a failed
  // exchange, std::invalid_argument for a line holding CR, LF or NUL.
  FtpReply command(std::string_view line);
  // As command, and the reply must have one of the codes (FtpError otherwise).
  FtpReply command(std::string_view line, std::initializer_list<int> codes);

  // NOOP, answered 200; throws FtpError otherwise.
  void noop();

  // Every later data transfer is held to the transfer floor and stops when
  // control's send is cancelled: the cancel shuts down the data connection and
  // this one from its own thread. control outlives the connection's transfers.
  void set_transfer_control(TransferControl* control);

  // STOR of remote_name on a passive data connection (EPSV, else PASV),
  // TLS-protected on a secure connection with the control connection's
  // session resumed. Throws FtpError; its writes also throw
  // TransferStalledError and TransferCancelledError.
  FtpUpload store(std::string_view remote_name);

  struct State;

private:
  explicit FtpConnection(std::unique_ptr<State> state);
  friend FtpConnection ftp_connect(const std::string&, std::uint64_t, const std::string&,
                                   const std::string&, bool, const ConnectLimits&);
  friend void ftp_quit(FtpConnection&&) noexcept;

  std::unique_ptr<State> state_;
};

// An open STOR: write the bytes, then finish. Dropping it unfinished aborts
// the transfer (the server's reply to it is read before the next command).
class FtpUpload {
public:
  FtpUpload(FtpUpload&&) noexcept;
  FtpUpload& operator=(FtpUpload&&) = delete;
  ~FtpUpload();

  void write(std::span<const std::uint8_t> bytes); // throws FtpError
  // Closes the data connection and requires the transfer-complete reply (226
  // or 250). Throws FtpError.
  void finish();

  struct Data;

private:
  FtpUpload(FtpConnection::State& owner, std::unique_ptr<Data> data);
  friend class FtpConnection;

  FtpConnection::State* owner_;
  std::unique_ptr<Data> data_;
};

// Resolves, connects, reads the 220 greeting, switches to TLS when secure,
// logs in and selects binary mode. Throws ConnectFailureError, whose failure
// names the stage. The password is sent to the server and nowhere else.
FtpConnection ftp_connect(const std::string& host, std::uint64_t port, const std::string& user,
                          const std::string& password, bool secure, const ConnectLimits& limits);

// Sends QUIT, waits for the reply within the receive limit, ignores any
// failure and closes the connection.
void ftp_quit(FtpConnection&& connection) noexcept;

// Pieces split on '/', each trimmed of Unicode white space, empty ones
// dropped, joined with '/'; a leading '/' is kept. "" stays "".
std::string remote_path_normalize(std::string_view path);

// Makes path the working folder, creating missing levels. A relative path is
// taken from the login folder, wherever the connection is now; "" is the login
// folder itself, "/" the root. Throws ChainedError under "cwd {}", "mkdir {}"
// or "cwd into newly-created {}"; the connection stays usable.
void remote_dir_ensure(FtpConnection& connection, std::string_view path);

} // namespace lumora::ftp
