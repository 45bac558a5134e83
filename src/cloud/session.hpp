#pragma once
// The one cloud login: access token, refresh token, expiry and e-mail, kept
// only in the secrets store and read anew on every use. Hands out a usable
// access token, refreshing it shortly before it expires, one refresh at a
// time under the refresh lock.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace lumora::cloud {

inline constexpr std::string_view kAccessTokenSecret = "cloud/access_token";
inline constexpr std::string_view kRefreshTokenSecret = "cloud/refresh_token";
inline constexpr std::string_view kExpiresAtSecret = "cloud/expires_at";
inline constexpr std::string_view kEmailSecret = "cloud/email";

// A token this close to its expiry (seconds) is refreshed before use.
inline constexpr std::uint64_t kRefreshThreshold = 300;

inline constexpr std::string_view kNotSignedIn = "Not signed in to Lumora Cloud";
inline constexpr std::string_view kSessionExpired =
    "Your Cloud session expired \u2014 please sign in again.";

struct CloudSession {
  std::string access_token;
  std::string refresh_token;
  std::string email; // empty when none is stored
  std::uint64_t expires_at = 0;
};

// An optional "+" and one or more digits within 64 bits; nothing else.
std::optional<std::uint64_t> parse_expires_at(std::string_view text);

// None when a token key is missing, the expiry does not read, or the secrets
// store is not open.
std::optional<CloudSession> cloud_tokens_load();
// The four keys in one write of the secrets store, so a failure leaves the
// session as it was; an empty e-mail removes cloud/email.
void cloud_tokens_store(const std::string& access_token, const std::string& refresh_token,
                        std::uint64_t expires_at, const std::string& email);
// Never throws.
void cloud_tokens_clear();

// Serialises refreshes, and keeps sign-in and sign-out from crossing one.
std::mutex& refresh_lock();

// The stored access token, refreshed first when it is due. Throws
// CommandError(kNotSignedIn) without a session, or the refresh's failure.
std::string cloud_access_token(db::DbPool& pool);
// Refreshes session unconditionally and answers the new access token. The
// caller holds refresh_lock().
std::string refresh_cloud_token(db::DbPool& pool, const CloudSession& session);

// The text for an error reply of the sign-in service.
std::string gotrue_error_message(long status, std::string_view body);

// Unix seconds, 0 for a clock before the epoch.
std::uint64_t now_unix_seconds();
// Now plus a token's expires_in, kept within 0 and the 64-bit range.
std::uint64_t expiry_after(std::int64_t expires_in);

// Posts a JSON body to the sign-in service (auth base + path) with the
// publishable key, and the bearer token when one is given; throws
// ChainedError(unreachable) when no reply arrives.
struct AuthReply {
  long status = 0;
  std::string body; // valid UTF-8
};
AuthReply auth_post(db::DbPool& pool, std::string_view path, const std::string* body,
                    const std::string* bearer, std::string_view unreachable);

namespace testing {
// A fixed wall clock in Unix seconds (may be negative); nullopt is the real one.
void set_clock(std::optional<std::int64_t> unix_seconds);
} // namespace testing

// The one source of team sharing's credential: the cloud sign-in's access
// token (refreshed when due), or nothing while no account is signed in.
// Throws CommandError when a due refresh fails.
std::optional<std::string> team_sync_credential(db::DbPool& pool);

inline constexpr std::string_view kNoTeamCredential =
    "Team sharing needs a signed-in account — sign in to Lumora Cloud on the Cloud page first";

} // namespace lumora::cloud
