#pragma once
// The process-wide secrets store: opened once at start-up by init(), reached
// afterwards through store(). Every use while it is not open fails with
// NotInitialised ("secrets::store() called before secrets::init()").
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyring.hpp"
#include "secrets/store.hpp"

namespace lumora::secrets {

// Opens the store over data_dir with the system keyring (and, where there is no
// keyring, the vault key file in the config folder). A second call after
// success does nothing. Throws the failure with its context chain.
void init(const std::filesystem::path& data_dir);
void init(const std::filesystem::path& data_dir, std::shared_ptr<platform::Keyring> keyring,
          std::optional<std::filesystem::path> key_file);

bool is_open();
SecretsStore& store();

std::optional<std::string> secret_get(std::string_view key);
void secret_set(std::string_view key, std::string_view secret);
void secret_remove(std::string_view key);
void secret_update(const std::vector<SecretChange>& changes);

std::optional<std::string> ftp_password_load(std::int64_t id);
bool ftp_password_present(std::int64_t id);
void ftp_password_delete(std::int64_t id);
void legacy_ftp_password_delete(std::int64_t id);

namespace testing {
// Forgets the published store so a test can start over; never used by the program.
void reset();
} // namespace testing

} // namespace lumora::secrets
