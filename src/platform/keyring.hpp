#pragma once
// The system keyring: generic-password items addressed by (service, account).
// On Linux this is the Secret Service over D-Bus. "No keyring at all" (no session
// bus, or nothing provides the service) is kept apart from a keyring that exists
// but is locked, refuses, or does not answer in time: callers may fall back only
// in the first case.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace lumora::platform {

enum class KeyringStatus {
  Ok,        // done; for a read, secret holds the password
  NotFound,  // the keyring answered: no such item
  NoService, // no keyring exists in this session
  Failed,    // locked, refused, timed out or another error; message says which
};

struct KeyringResult {
  KeyringStatus status = KeyringStatus::Failed;
  std::string secret;  // the password of a successful read
  std::string message; // the keyring's own text when status is Failed or NoService
};

class Keyring {
public:
  virtual ~Keyring() = default;
  virtual KeyringResult read(std::string_view service, std::string_view account) = 0;
  virtual KeyringResult write(std::string_view service, std::string_view account,
                              std::string_view secret) = 0;
  // Removing an absent item answers NotFound.
  virtual KeyringResult remove(std::string_view service, std::string_view account) = 0;
};

inline constexpr std::chrono::milliseconds kKeyringTimeout{10'000};

// The desktop's keyring. Every call runs on a worker thread and is cancelled
// once timeout has passed, so a hung or prompting keyring never holds the
// caller for longer than that.
std::shared_ptr<Keyring> system_keyring(std::chrono::milliseconds timeout = kKeyringTimeout);

// A session without a keyring: every call answers NoService.
std::shared_ptr<Keyring> no_keyring();

// The keyring the application uses: the system's, except under LUMORA_HOME
// (tests), where a temporary home must never reach the person's own keyring.
std::shared_ptr<Keyring> default_keyring();

} // namespace lumora::platform
