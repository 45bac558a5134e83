/*
 * Keeps the cloud login usable by loading it from the secrets store, judging how long its access
 * token still lasts and trading the refresh token for new ones when it is due. cloud_access_token
 * tests the expiry without a lock, then again under refresh_lock() before it calls
 * refresh_cloud_token, which posts through auth_post, stores the new tokens and returns the access
 * token. A refresh answered with 400 or 401 clears the stored session, while other error statuses
 * leave it in place. The state shared in memory is the refresh lock and a replaceable clock under
 * its own mutex.
 */
#include "cloud/session.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "api/http_text.hpp"
#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/records.hpp"
#include "cloud/token_records.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "logging/log.hpp"
#include "secrets/secrets.hpp"

namespace lumora::cloud {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::cloud::session";

// Guards g_fixed_clock, which set_clock writes and now_unix_seconds reads, possibly on different
// threads. While a value is set it replaces the system clock for every expiry decision here.
std::mutex g_clock_mutex;
std::optional<std::int64_t> g_fixed_clock;

using F = FieldRule;
constexpr F kGotrueFields[] = {
    {"msg", F::Type::kText},
    {"error_code", F::Type::kText},
    {"error_description", F::Type::kText},
};
constexpr RecordShape kGotrueError{"GotrueError", kGotrueFields};

std::string failed_text(long status) {
  return fmt::format("Cloud sign-in failed ({})", api::status_with_standard_phrase(status));
}

} // namespace

std::uint64_t now_unix_seconds() {
  std::int64_t now;
  {
    std::lock_guard lock(g_clock_mutex);
    now = g_fixed_clock ? *g_fixed_clock
                        : std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  }
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::uint64_t expiry_after(std::int64_t expires_in) {
  const std::uint64_t now = now_unix_seconds();
  if (expires_in < 0) {
    // Adding 1 before negating avoids overflow, since the lowest 64-bit value has no positive
    // counterpart. For -5 this is 4 + 1 = 5 seconds back.
    const std::uint64_t back = static_cast<std::uint64_t>(-(expires_in + 1)) + 1;
    return back > now ? 0 : now - back;
  }
  const auto ahead = static_cast<std::uint64_t>(expires_in);
  // Compared by subtraction, because now + ahead could itself wrap to a small number and make a
  // long-lived token look expired.
  return ahead > std::numeric_limits<std::uint64_t>::max() - now
             ? std::numeric_limits<std::uint64_t>::max()
             : now + ahead;
}

std::optional<std::uint64_t> parse_expires_at(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit of
    // 5 just fits as the largest 64-bit value, and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<CloudSession> cloud_tokens_load() {
  try {
    auto access = secrets::secret_get(kAccessTokenSecret);
    auto refresh = secrets::secret_get(kRefreshTokenSecret);
    auto expires = secrets::secret_get(kExpiresAtSecret);
    // These three must all be present. Only the e-mail may be missing, and it then reads as empty.
    if (!access || !refresh || !expires) return std::nullopt;
    const auto at = parse_expires_at(*expires);
    if (!at) return std::nullopt;
    auto email = secrets::secret_get(kEmailSecret);
    return CloudSession{std::move(*access), std::move(*refresh), email ? std::move(*email) : "",
                        *at};
  } catch (const std::exception& e) {
    // An error while reading the store is treated as being signed out, so callers see no session
    // instead of an exception.
    log::debug(kTarget, "no cloud session: {}", error_chain_text(e));
    return std::nullopt;
  }
}

void cloud_tokens_store(const std::string& access_token, const std::string& refresh_token,
                        std::uint64_t expires_at, const std::string& email) {
  std::vector<secrets::SecretChange> changes{
      {std::string(kAccessTokenSecret), access_token},
      {std::string(kRefreshTokenSecret), refresh_token},
      {std::string(kExpiresAtSecret), fmt::format("{}", expires_at)},
      {std::string(kEmailSecret), email.empty() ? std::nullopt : std::optional<std::string>(email)},
  };
  // Only a store that is not open gets its own message; other failures of the write pass to the
  // caller unchanged.
  try {
    secrets::secret_update(changes);
  } catch (const secrets::NotInitialised&) {
    throw CommandError("Couldn't keep the Cloud sign-in: the secrets store is not open");
  }
}

void cloud_tokens_clear() {
  const std::array keys{kAccessTokenSecret, kRefreshTokenSecret, kExpiresAtSecret, kEmailSecret};
  std::vector<secrets::SecretChange> changes;
  for (auto key : keys)
    changes.push_back({std::string(key), std::nullopt});
  try {
    secrets::secret_update(changes);
    return;
  } catch (const std::exception& e) {
    log::warn(kTarget, "removing the cloud session in one write failed: {}", error_chain_text(e));
  }
  // Falls back to removing the keys one at a time, each in its own try block, so that one key that
  // cannot be removed does not keep the others in the store.
  for (auto key : keys) {
    try {
      secrets::secret_remove(key);
    } catch (const std::exception& e) {
      log::warn(kTarget, "removing {} failed: {}", key, error_chain_text(e));
    }
  }
}

// The mutex is created on first use and is not recursive. Code that already holds it must call
// refresh_cloud_token directly, since cloud_access_token would lock it again when the token is
// due.
std::mutex& refresh_lock() {
  static std::mutex lock;
  return lock;
}

std::string cloud_access_token(db::DbPool& pool) {
  auto session = cloud_tokens_load();
  if (!session) throw CommandError(std::string(kNotSignedIn));
  // The usual path takes no lock. At a clock of 1000, a token expiring at 1301 is handed out as it
  // is, and one expiring at 1300 is refreshed.
  if (session->expires_at > now_unix_seconds() + kRefreshThreshold)
    return std::move(session->access_token);

  std::lock_guard lock(refresh_lock());
  // The session is loaded again because the copy read before the wait may hold tokens that a
  // refresh has since replaced or a sign-out has removed.
  session = cloud_tokens_load();
  if (!session) throw CommandError(std::string(kNotSignedIn));
  // Another request may have refreshed it while this one waited.
  if (session->expires_at > now_unix_seconds() + kRefreshThreshold)
    return std::move(session->access_token);
  // The lock stays held through the request and the storing of its result, so a waiting thread
  // finds the new tokens when it loads them.
  return refresh_cloud_token(pool, *session);
}

// Any HTTP status comes back as a reply for the caller to judge; only a failed send throws. A null
// body adds no content type, and an empty publishable key adds no header.
AuthReply auth_post(db::DbPool& pool, std::string_view path, const std::string* body,
                    const std::string* bearer, std::string_view unreachable) {
  const std::string url = auth_base_url(pool) + std::string(path);
  const std::string key = publishable_key(pool);
  const api::HttpClient client = standard_client();
  api::HttpRequest request = client.request("POST", url);
  if (!key.empty()) api::add_header(request, "apikey", key);
  if (bearer != nullptr) api::add_header(request, "Authorization", "Bearer " + *bearer);
  if (body != nullptr) {
    api::add_header(request, "Content-Type", "application/json");
    request.body = *body;
  }
  api::HttpResponse reply;
  try {
    reply = client.send(request);
  } catch (const std::exception& e) {
    throw ChainedError(std::string(unreachable), e);
  }
  return AuthReply{reply.status, lossy_utf8(reply.body)};
}

std::string refresh_cloud_token(db::DbPool& pool, const CloudSession& session) {
  // Built key by key: the body holds the refresh token and is never logged.
  const std::string body = json{{"refresh_token", session.refresh_token}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
  const AuthReply reply =
      auth_post(pool, "/auth/v1/token?grant_type=refresh_token", &body, nullptr,
                fmt::format("reaching the token refresh server at {}", auth_base_url(pool)));
  // Tested before the general error case because a refused refresh token would be refused again.
  // With the session cleared, later calls report that nobody is signed in instead of repeating the
  // request.
  if (reply.status == 400 || reply.status == 401) {
    log::info(kTarget, "the token refresh was refused ({}); the cloud session is removed",
              reply.status);
    cloud_tokens_clear();
    throw CommandError(std::string(kSessionExpired));
  }
  if (reply.status < 200 || reply.status > 299)
    throw CommandError(gotrue_error_message(reply.status, reply.body));
  json tokens;
  try {
    tokens = read_record(reply.body, kTokenResponse);
  } catch (const RecordReadError& e) {
    throw PrivateChainedError("parsing refresh response", e);
  }
  const std::string access = tokens["access_token"].get<std::string>();
  // Both tokens are stored before the new one is handed out, so a failed write throws here. The
  // e-mail is carried over from the old session, as an empty one would remove the stored key.
  cloud_tokens_store(access, tokens["refresh_token"].get<std::string>(),
                     expiry_after(tokens["expires_in"].get<std::int64_t>()), session.email);
  return access;
}

// Picks the most specific text first: the known error code, then error_description, then msg. A
// body that does not read as the record, or has none of these, falls back to the status text.
std::string gotrue_error_message(long status, std::string_view body) {
  json error;
  try {
    error = read_record(body, kGotrueError);
  } catch (const RecordReadError&) {
    return failed_text(status);
  }
  if (error["error_code"] == "invalid_credentials") return "Email or password is incorrect.";
  if (error["error_description"].is_string()) return error["error_description"].get<std::string>();
  if (error["msg"].is_string()) return error["msg"].get<std::string>();
  return failed_text(status);
}

std::optional<std::string> team_sync_credential(db::DbPool& pool) {
  // Checked first so that being signed out gives nothing, where cloud_access_token would throw.
  if (!cloud_tokens_load()) return std::nullopt;
  std::string token = cloud_access_token(pool);
  if (token.empty()) return std::nullopt;
  return token;
}

namespace testing {
void set_clock(std::optional<std::int64_t> unix_seconds) {
  std::lock_guard lock(g_clock_mutex);
  g_fixed_clock = unix_seconds;
}
} // namespace testing

} // namespace lumora::cloud
