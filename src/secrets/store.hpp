#pragma once
// The secrets store and its value forms. Values in secrets.dat are sealed with
// AES-256-GCM under the 32-byte vault key ("v2:" + Base64 of nonce, ciphertext
// and tag); an older hex form is only ever read, and converted when opened.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "platform/keyring.hpp"

namespace lumora::secrets {

using VaultKey = std::array<std::uint8_t, 32>;
using Entries = std::map<std::string, std::string>;

inline constexpr std::string_view kKeyringService = "com.lumora.local";
inline constexpr std::string_view kVaultKeyAccount = "secrets-vault-key";
inline constexpr std::string_view kFileName = "secrets.dat";

// Any use of the process-wide store while it is not open.
class NotInitialised : public std::runtime_error {
public:
  NotInitialised() : std::runtime_error("secrets::store() called before secrets::init()") {}
};

// Standard Base64 with padding; decoding is strict (alphabet, padding, length).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

inline constexpr std::size_t kGcmNonceLen = 12;
inline constexpr std::size_t kGcmTagLen = 16;

// AES-256-GCM without associated data: the ciphertext followed by the tag.
// Throws std::runtime_error with the cipher's reason.
std::string aes_gcm_seal(const VaultKey& key, std::span<const std::uint8_t, kGcmNonceLen> nonce,
                         std::string_view plaintext);

// "v2:" + Base64(nonce | ciphertext | tag); throws "secret encryption failed".
std::string seal_v2(const VaultKey& key, std::string_view secret);
// The secret of a sealed value, or nothing when it cannot be opened.
std::optional<std::string> open_v2(const VaultKey& key, std::string_view stored);
// The secret of a legacy value; throws with the reason when it is not one.
std::string unscramble_legacy(std::string_view stored);
// The older form, for tests and fixtures only: nothing in the program writes it.
std::string scramble_legacy_for_tests(std::string_view secret);

// The entries of a secrets.dat text; a text of any other shape gives none.
Entries parse_stored_secrets(std::string_view text);

// Called with the temporary file once it exists (tests observe or interrupt here).
using WriteObserver = TempFileObserver;

// Writes {"entries":{...}} to a 0600 temporary file in the same folder, flushes
// it to disk, renames it over path and flushes the folder, so a crash leaves
// either the old file or the new one and no moment exposes it to other users.
void secrets_file_write(const std::filesystem::path& path, const Entries& entries,
                        const WriteObserver& observer = {});

// Writes data the same way (also used for the vault key file).
void write_private_file(const std::filesystem::path& path, std::string_view data,
                        const WriteObserver& observer = {});

// One key's change: a secret to store, or nothing to remove the key.
struct SecretChange {
  std::string key;
  std::optional<std::string> secret;
};

class SecretsStore {
public:
  // Reads secrets.dat in data_dir (creating the folder), finds or creates the
  // vault key (keyring, else key_file where no keyring exists) and re-seals
  // legacy values. Throws with a context chain; nothing is published here.
  static std::unique_ptr<SecretsStore> open(const std::filesystem::path& data_dir,
                                            std::shared_ptr<platform::Keyring> keyring,
                                            std::optional<std::filesystem::path> key_file);

  std::optional<std::string> get(std::string_view key) const;
  void set(std::string_view key, std::string_view secret);
  void remove(std::string_view key);
  // Applies every change in one file write: all of them are stored, or none
  // (an empty secret among them refuses the lot with "value is empty"). The
  // file is read again under a lock on secrets.dat.lock, so entries another
  // process stored meanwhile are kept.
  void update(const std::vector<SecretChange>& changes);

  // FTP passwords live under "ftp/<id>"; older ones were keyring items "ftp_<id>".
  std::optional<std::string> ftp_password_load(std::int64_t id);
  bool ftp_password_present(std::int64_t id) const;
  void ftp_password_delete(std::int64_t id);
  void legacy_ftp_password_delete(std::int64_t id);

  const std::filesystem::path& path() const { return path_; }
  Entries stored_entries() const; // the stored (sealed) forms, for diagnostics and tests

  // Interposes on every file write of this store (tests of interrupted writes).
  void set_write_observer(WriteObserver observer);

private:
  SecretsStore(std::filesystem::path path, const VaultKey& key, Entries entries,
               std::shared_ptr<platform::Keyring> keyring);
  void write_locked();

  std::filesystem::path path_;
  VaultKey key_;
  std::shared_ptr<platform::Keyring> keyring_;
  mutable std::mutex mutex_;
  Entries entries_;
  WriteObserver observer_;
};

std::string ftp_key(std::int64_t id);

} // namespace lumora::secrets
