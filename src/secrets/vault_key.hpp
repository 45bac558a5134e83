#pragma once
// Where the vault key lives: an item of the system keyring, or, only in a
// session that has no keyring at all, a 0600 file in the user's config folder
// (never in the data folder, so a copied data folder arrives without its key).
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "platform/keyring.hpp"
#include "secrets/store.hpp"

namespace lumora::secrets {

inline constexpr std::string_view kVaultKeyFileName = "secrets-vault-key";

// The keyring exists but did not give or take the key: locked, refused or silent.
class KeyringError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The key file's place, or nothing when no config folder can be named.
std::optional<std::filesystem::path> default_vault_key_file();

// Finds the key in either place before creating one. A keyring that exists but
// is locked, refuses or does not answer is a KeyringError, never a reason to
// create a key. A new key goes to the keyring, or to key_file when there is no keyring.
VaultKey resolve_vault_key(platform::Keyring& keyring,
                           const std::optional<std::filesystem::path>& key_file);

} // namespace lumora::secrets
