#pragma once
// The process-wide secrets store. Start-up names how it opens (prepare) and
// opens it on the task pool, since a silent keyring may hold the opening for
// seconds; every use reaches it through store(), which waits a bounded time
// for an opening under way and tries a failed one again. A use while nothing
// was prepared fails with NotInitialised.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/keyring.hpp"
#include "secrets/store.hpp"

namespace lumora::secrets {

// The answer of a use while the keyring cannot give the vault key.
inline constexpr std::string_view kKeyringUnavailableText =
    "the system keyring is locked or not answering";

// How long a use waits for an opening under way: past the keyring's own
// time-out and its cancel grace, so an opening that can still end does.
inline constexpr std::chrono::milliseconds kOpenWait{12'000};

// The store could not be opened for this use. what() is written for the
// person; causes() hold the opening's own failure for the log.
class Unavailable : public ChainedError {
public:
  using ChainedError::ChainedError;
};

// Names the store's folder, keyring and key file without opening anything.
// Does nothing once the store is open.
void prepare(const std::filesystem::path& data_dir);
void prepare(const std::filesystem::path& data_dir, std::shared_ptr<platform::Keyring> keyring,
             std::optional<std::filesystem::path> key_file);

// The prepared store, opened on this thread unless it is open already; an
// opening running on another thread is waited for up to wait. Throws
// Unavailable, or NotInitialised when nothing was prepared.
SecretsStore& open_prepared(std::chrono::milliseconds wait = kOpenWait);

// prepare() and open at once (tools and tests). A second call after success
// does nothing. Throws the opening's own failure with its context chain.
void init(const std::filesystem::path& data_dir);
void init(const std::filesystem::path& data_dir, std::shared_ptr<platform::Keyring> keyring,
          std::optional<std::filesystem::path> key_file);

bool is_open();
// The open store, else open_prepared() with the bounded wait.
SecretsStore& store();

std::optional<std::string> secret_get(std::string_view key);
void secret_set(std::string_view key, std::string_view secret);
void secret_remove(std::string_view key);
void secret_update(const std::vector<SecretChange>& changes);

std::optional<std::string> ftp_password_load(std::int64_t id);
// The saved password of a destination, for a connection. Throws CommandError
// with the store's own text, or kFtpPasswordMissing when none is saved.
std::string ftp_password_get(std::int64_t id);
inline constexpr std::string_view kFtpPasswordMissing =
    "password not configured \u2014 set it first";
bool ftp_password_present(std::int64_t id);
void ftp_password_delete(std::int64_t id);
void legacy_ftp_password_delete(std::int64_t id);

namespace testing {
// Forgets the published store and what was prepared, so a test can start
// over; an opening still running is discarded when it ends. Never used by the
// program.
void reset();
// The wait of store() (kOpenWait unless a test shortens it).
void set_open_wait(std::chrono::milliseconds wait);
} // namespace testing

} // namespace lumora::secrets
