#pragma once
// The SFTP client of one upload channel: an SSH connection logged in with a
// password, the server's host key checked against its pin before the password
// is sent, and the "sftp" subsystem on one session channel. Every operation
// blocks the calling thread; a connection belongs to one thread at a time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ftp/connect_failure.hpp"

namespace lumora::ftp {

struct TransferControl;

// The piece in which data is written and progress reported.
inline constexpr std::size_t upload_chunk_size = 131'072;

struct SftpLimits {
  std::chrono::milliseconds connect_limit{20'000}; // lookup, TCP, handshake, host key
  std::chrono::milliseconds login_limit{20'000};
  // Any single wait of an open connection for the server.
  std::chrono::milliseconds inactivity_limit{120'000};
};

// Called with the bytes of this upload that the server has taken so far.
using SftpProgress = std::function<void(std::uint64_t)>;

class SftpConnection {
public:
  SftpConnection(SftpConnection&&) noexcept;
  SftpConnection& operator=(SftpConnection&&) noexcept;
  // Releases the connection without a disconnect message.
  ~SftpConnection();

  // The folder names of uploads are taken from: "/" at first, then the folder
  // last given to sftp_ensure_dir, exactly as given.
  const std::string& cwd() const;

  struct State;

private:
  explicit SftpConnection(std::unique_ptr<State> state);
  friend SftpConnection sftp_connect(const std::string&, std::uint16_t, const std::string&,
                                     const std::string&, const SftpLimits&);
  friend State& state_of(SftpConnection&);
  std::unique_ptr<State> state_;
};

// Resolves, connects and runs the SSH handshake within the connect limit,
// checks the server's host key against its pin (pinning it on first use),
// logs in with the password within the login limit and starts SFTP. Throws
// ConnectFailureError for the connect and login stages, ChainedError under
// "opening SFTP session", "requesting SFTP subsystem" or "starting SFTP"
// after them. The password goes to the server and nowhere else.
SftpConnection sftp_connect(const std::string& host, std::uint16_t port, const std::string& user,
                            const std::string& password, const SftpLimits& limits = {});

// Asks the server for each folder of dir in turn, ignoring its answers, and
// makes dir the current folder. Never fails: a folder that could not be made
// shows in the next upload's "opening {}".
void sftp_ensure_dir(SftpConnection& conn, std::string_view dir) noexcept;

// The remote path of name in folder cwd, one "/" between them.
std::string sftp_remote_path(std::string_view cwd, std::string_view name);

// Every later upload is held to the transfer floor and stops when control's
// send is cancelled; control outlives the connection's uploads.
void sftp_set_transfer_control(SftpConnection& conn, TransferControl* control);

// Stores data as name in the current folder, replacing a file of that name.
// Throws ChainedError "opening {}" or "writing {}" with the remote path. A
// stalled or cancelled upload leaves the connection dead: nothing more waits
// for that server.
std::uint64_t sftp_upload_bytes(SftpConnection& conn, std::string_view name,
                                std::span<const std::uint8_t> data, const SftpProgress& progress);

// As sftp_upload_bytes with the whole local file, read before anything is sent
// ("reading {}" with the local path when that fails).
std::uint64_t sftp_upload_file(SftpConnection& conn, std::string_view name,
                               const std::filesystem::path& local_path,
                               const SftpProgress& progress);

// As sftp_upload_file, reading the file piece by piece while it is sent, for
// photo files sent as they are.
std::uint64_t sftp_upload_file_streamed(SftpConnection& conn, std::string_view name,
                                        const std::filesystem::path& local_path,
                                        const SftpProgress& progress);

// Sends the disconnect message, ignores any failure and releases the connection.
void sftp_close(SftpConnection&& conn) noexcept;

// The four ways the opening of an SFTP connection fails before SFTP starts.
ConnectFailureError sftp_connect_timeout_error(const std::string& host, std::uint16_t port,
                                               std::chrono::milliseconds limit);
// local_network: every address tried is on the local network.
ConnectFailureError sftp_connect_error(const std::string& host, std::uint16_t port,
                                       const std::exception& cause, bool local_network = false);

// Whether the connection's server stands on the local network.
bool sftp_peer_on_local_network(SftpConnection& conn);
ConnectFailureError sftp_login_timeout_error(const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds limit);
ConnectFailureError sftp_login_error(const std::string& host, std::uint16_t port,
                                     const std::exception& cause);

} // namespace lumora::ftp
