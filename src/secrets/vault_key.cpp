/*
 * Finds the 32-byte key that seals the stored secrets, or makes one when neither the keyring nor
 * the key file yields it. The keyring is asked first and its answer steers the rest: a key ends
 * the search, a failure throws, and the other two answers lead to the file and then to a new key.
 * Both places hold the same Base64 text. A new key is returned only once it is stored, because
 * secrets sealed under a key that was not kept could not be opened again.
 */
#include "secrets/vault_key.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/random.hpp"
#include "core/text.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"

namespace lumora::secrets {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::secrets";

// Trims first because the key file ends with a newline and the Base64 decoder is strict. A text
// that decodes to 16 bytes throws with "got 16"; a damaged key is never replaced by a new one
// here.
VaultKey decode_key(std::string_view text) {
  auto raw = base64_decode(trim_ascii_white_space(text));
  if (!raw) throw std::runtime_error("vault key is not valid base64: invalid Base64 text");
  if (raw->size() != 32) {
    throw std::runtime_error(fmt::format("vault key must be 32 bytes, got {}", raw->size()));
  }
  VaultKey key;
  std::memcpy(key.data(), raw->data(), key.size());
  return key;
}

VaultKey new_key() {
  VaultKey key;
  fill_random(key);
  return key;
}

std::string key_text(const VaultKey& key) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

// The key file's text, or nothing when there is no such file.
std::optional<std::string> read_key_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as no key. Were a denied permission treated alike, the caller
    // could go on to create a new key over the existing one.
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error(
        fmt::format("reading vault key file {}: {}", path.string(),
                    std::error_code(errno, std::generic_category()).message()));
  }
  std::string text;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

} // namespace

std::optional<std::filesystem::path> default_vault_key_file() {
  auto dir = platform::config_dir();
  if (!dir) return std::nullopt;
  return *dir / kVaultKeyFileName;
}

VaultKey resolve_vault_key(platform::Keyring& keyring,
                           const std::optional<std::filesystem::path>& key_file) {
  using platform::KeyringStatus;
  auto found = keyring.read(kKeyringService, kVaultKeyAccount);
  switch (found.status) {
  case KeyringStatus::Ok: return decode_key(found.secret);
  case KeyringStatus::Failed:
    throw KeyringError(fmt::format("reading vault key from the system keyring: {}", found.message));
  // Both answers go on to the key file; the status is needed again below to choose where a new key
  // is stored.
  case KeyringStatus::NotFound:
  case KeyringStatus::NoService: break;
  }

  // The keyring has no key (or there is no keyring): a key kept in the file by
  // an earlier start without a keyring is still the key.
  if (key_file) {
    if (auto text = read_key_file(*key_file)) {
      if (found.status == KeyringStatus::NoService)
        log::info(kTarget, "no system keyring in this session; using the vault key file {}",
                  key_file->string());
      return decode_key(*text);
    }
  }

  const VaultKey key = new_key();
  // A keyring that answered but refuses the write ends in an error, not in a fallback to the file.
  if (found.status == KeyringStatus::NotFound) {
    auto stored = keyring.write(kKeyringService, kVaultKeyAccount, key_text(key));
    if (stored.status != KeyringStatus::Ok) {
      throw KeyringError(
          fmt::format("writing vault key to the system keyring: {}", stored.message));
    }
    log::info(kTarget, "created a new vault key in the system keyring");
    return key;
  }

  // Only a session without a keyring gets this far, so the file is the last place left.
  if (!key_file) {
    throw std::runtime_error(fmt::format(
        "no system keyring ({}) and no config folder for the vault key file", found.message));
  }
  std::error_code ec;
  std::filesystem::create_directories(key_file->parent_path(), ec);
  if (ec) {
    throw std::runtime_error(
        fmt::format("writing vault key file {}: {}", key_file->string(), ec.message()));
  }
  try {
    write_private_file(*key_file, key_text(key) + "\n");
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("writing vault key file: {}", e.what()));
  }
  log::info(kTarget, "no system keyring in this session ({}); created the vault key file {}",
            found.message, key_file->string());
  return key;
}

} // namespace lumora::secrets
