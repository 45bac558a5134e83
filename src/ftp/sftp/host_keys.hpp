#pragma once
// The pinned host keys of SFTP servers, one per host and port, in one file of
// the data folder (known-hosts lines, the pin time as each line's comment).
// The first key a server presents is pinned; later connections accept only it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace lumora::ftp {

// The presented key differs from the pinned one; what() is the text for the user.
class HostKeyChangedError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "the host key could not be verified": the pins could not be read or written.
class HostKeyUnverifiedError : public std::runtime_error {
public:
  explicit HostKeyUnverifiedError(const std::string& why);
  const std::string& why() const noexcept { return why_; } // for the log only
private:
  std::string why_;
};

// The file of the pins, in the data folder; none without a data folder.
std::optional<std::filesystem::path> host_key_store_path();

// "ssh-ed25519" and the key's "SHA256:..." fingerprint, from the key's wire encoding.
std::string host_key_type(std::span<const std::uint8_t> key);
std::string host_key_fingerprint(std::span<const std::uint8_t> key);

// Accepts key for host:port when it is the pinned one, pins it when there is
// none (keeping a pin another connection stored in the meantime), and throws
// HostKeyChangedError or HostKeyUnverifiedError otherwise.
void check_host_key(const std::string& host, std::uint16_t port, std::span<const std::uint8_t> key);

// Removes the pin of host:port; true when there was one. Throws
// HostKeyUnverifiedError when the pins cannot be read or written.
bool forget_host_key(const std::string& host, std::uint16_t port);

} // namespace lumora::ftp
