#pragma once
// The inside of an SftpConnection, shared by its opening and its uploads.
#include <string>

#include "core/fd.hpp"
#include "ftp/sftp/sftp_client.hpp"

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;

namespace lumora::ftp {

struct SftpConnection::State {
  UniqueFd socket;
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_SFTP* sftp = nullptr;
  std::string cwd = "/";
  TransferControl* transfer_control = nullptr; // lent by the send for its uploads

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  void release() noexcept;
  // The session's last error, the server's status text for an SFTP failure.
  std::string last_error_text() const;
};

SftpConnection::State& state_of(SftpConnection& conn);

// "no such file", "permission denied", ... for an SFTP status code.
std::string sftp_status_text(unsigned long status);

} // namespace lumora::ftp
