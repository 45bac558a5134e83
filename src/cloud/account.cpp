#include "cloud/account.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/records.hpp"
#include "cloud/session.hpp"
#include "cloud/token_records.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "logging/log.hpp"

namespace lumora::cloud {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::cloud::account";

using F = FieldRule;
constexpr F kMembershipFields[] = {
    {"client_id", F::Type::kText, F::Presence::kRequired},
    {"client_name", F::Type::kText},
    {"client_slug", F::Type::kText},
    {"role", F::Type::kText},
    {"role_name", F::Type::kText},
    {"role_color", F::Type::kText},
    {"is_master_admin", F::Type::kBool},
    {"last_login_at", F::Type::kText},
};
constexpr RecordShape kMembership{"CloudMembership", kMembershipFields};
constexpr F kAccountsFields[] = {
    {"accounts", F::Type::kRecordList, F::Presence::kListOrEmpty, F::Repeat::kRefuse, &kMembership},
    {"active_client_id", F::Type::kText},
};
constexpr RecordShape kAccountsList{"CloudAccountsList", kAccountsFields};

json string_or(const json& object, std::string_view key, json fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : fallback;
}
json bool_or_null(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? *it : json(nullptr);
}

} // namespace

json cloud_me_from_reply(const json& reply) {
  if (!reply.is_object() || !reply.contains("user") || !reply["user"].is_object())
    throw CommandError("/api/auth/me response missing user");
  const json& user = reply["user"];
  if (!user.contains("user_id") || !user["user_id"].is_string())
    throw CommandError("me: missing user_id");
  if (!user.contains("client_id") || !user["client_id"].is_string())
    throw CommandError("me: missing client_id");
  json client_name = nullptr;
  if (auto client = user.find("client"); client != user.end() && client->is_object())
    client_name = string_or(*client, "client_name", nullptr);
  json me = json::object();
  me["user_id"] = user["user_id"];
  me["client_id"] = user["client_id"];
  me["email"] = string_or(user, "email", "");
  me["display_name"] = string_or(user, "display_name", nullptr);
  me["role"] = string_or(user, "role", "viewer");
  me["client_name"] = std::move(client_name);
  me["can_upload"] = bool_or_null(user, "can_upload");
  me["can_manage_galleries"] = bool_or_null(user, "can_manage_galleries");
  me["can_download_originals"] = bool_or_null(user, "can_download_originals");
  return me;
}

json fetch_me(db::DbPool& pool) {
  const std::string base = web_base_url(pool);
  const auto before = cloud_tokens_load();
  try {
    return cloud_me_from_reply(cloud_get_json(pool, base, "/api/auth/me"));
  } catch (const ApiError& e) {
    // The service refusing the token is the one answer that ends the session;
    // an outage or a server fault keeps it for the next try.
    if (e.status() != 401) throw;
    std::lock_guard lock(refresh_lock());
    const auto now = cloud_tokens_load();
    // A pair issued meanwhile (a sign-in, a refresh) was not the one refused.
    if (now && before && now->refresh_token == before->refresh_token) {
      log::info(kTarget, "the account check was refused (401); the cloud session is removed");
      cloud_tokens_clear();
    }
    throw CommandError(std::string(kSessionExpired));
  }
}

json cloud_sign_in(db::DbPool& pool, std::string_view email, const std::string& password) {
  const std::string typed(trim_unicode_white_space(email));
  if (typed.empty() || typed.find('@') == std::string::npos)
    throw CommandError("Enter the email address for your Lumora Cloud account.");
  if (password.empty()) throw CommandError("Enter your password.");
  const std::string address = lower_case(typed);
  // Built key by key: it holds the password and is never logged.
  const std::string body = nlohmann::json{{"email", address}, {"password", password}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);

  {
    // Held for the token request and the store only: a refresh under way must
    // not store its pair over this login, and fetch_me below may refresh.
    std::lock_guard lock(refresh_lock());
    const AuthReply reply = auth_post(pool, "/auth/v1/token?grant_type=password", &body, nullptr,
                                      "reaching the sign-in server");
    if (reply.status < 200 || reply.status > 299)
      throw CommandError(gotrue_error_message(reply.status, reply.body));
    json tokens;
    try {
      tokens = read_record(reply.body, kTokenResponse);
    } catch (const RecordReadError& e) {
      throw PrivateChainedError("parsing sign-in response", e);
    }
    std::string stored_email = address;
    if (tokens["user"].is_object() && tokens["user"]["email"].is_string())
      stored_email = tokens["user"]["email"].get<std::string>();
    cloud_tokens_store(tokens["access_token"].get<std::string>(),
                       tokens["refresh_token"].get<std::string>(),
                       expiry_after(tokens["expires_in"].get<std::int64_t>()), stored_email);
  }
  log::info(kTarget, "signed in to the cloud service");

  try {
    return fetch_me(pool);
  } catch (const std::exception& e) {
    if (std::string_view(e.what()).find(kAccountSelectionRequired) != std::string_view::npos)
      throw CommandError(std::string(kAccountSelectionRequired));
    log::warn(kTarget, "the account check after sign-in failed: {}", error_chain_text(e));
    cloud_logout_request(pool);
    throw;
  }
}

void cloud_logout_request(db::DbPool& pool) noexcept {
  try {
    // A refresh under way finishes first, so its new pair is what is removed.
    std::lock_guard lock(refresh_lock());
    if (auto session = cloud_tokens_load()) {
      try {
        (void)auth_post(pool, "/auth/v1/logout?scope=local", nullptr, &session->access_token,
                        "reaching the sign-in server");
      } catch (const std::exception& e) {
        log::info(kTarget, "the sign-in service was not told of the sign-out: {}",
                  error_chain_text(e));
      }
    }
    cloud_tokens_clear();
  } catch (const std::exception& e) {
    log::warn(kTarget, "sign-out: {}", error_chain_text(e));
    cloud_tokens_clear();
  }
}

json cloud_status() {
  const auto session = cloud_tokens_load();
  json out = json::object();
  out["signed_in"] = session.has_value();
  out["email"] = session && !session->email.empty() ? json(session->email) : json(nullptr);
  return out;
}

json cloud_accounts_from_text(std::string_view text) {
  try {
    return read_record(text, kAccountsList);
  } catch (const RecordReadError& e) {
    throw CommandError(fmt::format("Couldn't parse the account list: {}", e.what()));
  }
}

json cloud_list_accounts(db::DbPool& pool) {
  return cloud_accounts_from_text(cloud_get_text(pool, web_base_url(pool), "/api/auth/accounts"));
}

json cloud_select_account(db::DbPool& pool, std::string_view client_id) {
  cloud_id_check(client_id);
  (void)cloud_post_json(pool, web_base_url(pool), "/api/auth/select-account",
                        json{{"client_id", std::string(client_id)}});
  {
    // The pair issued after the selection acts for the chosen account.
    std::lock_guard lock(refresh_lock());
    const auto session = cloud_tokens_load();
    if (!session) throw CommandError(std::string(kNotSignedIn));
    (void)refresh_cloud_token(pool, *session);
  }
  return fetch_me(pool);
}

} // namespace lumora::cloud
