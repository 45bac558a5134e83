#include "api/team_sync.hpp"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "api/client.hpp"
#include "api/http_text.hpp"
#include "core/error.hpp"
#include "db/settings.hpp"

namespace lumora::api {

std::string hosted_base_url(db::DbPool& pool) {
  const auto configured = db::settings_value_pooled(pool, kHostedBaseSetting);
  std::string base = normalise_base_url(configured ? *configured : std::string());
  if (base.empty()) base = std::string(kDefaultHostedBase);
  if (!base_url_allowed(base))
    throw CommandError(fmt::format(
        "The team sync server address must use https:// (got '{}'). It comes from the {} "
        "setting, which Settings does not show: set it to an https:// address, or remove it to "
        "use the built-in address.",
        base, kHostedBaseSetting));
  return base;
}

std::string team_sync_post(db::DbPool& pool, json request, const std::string& credential) {
  const std::string url = hosted_base_url(pool) + std::string(kTeamSyncPath);
  request["device_token"] = credential;

  std::optional<HttpClient> client;
  try {
    client.emplace(std::string(kTeamSyncUserAgent), std::chrono::seconds(60),
                   std::chrono::seconds(10));
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("Couldn't build HTTP client: {}", e.what()));
  }
  HttpRequest post = client->request("POST", url);
  add_header(post, "Content-Type", "application/json");
  // The body holds the credential and at times an FTP password: never logged.
  post.body = request.dump(-1, ' ', false, json::error_handler_t::replace);

  HttpResponse answer;
  try {
    answer = client->send(post);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("Couldn't reach the team sync server: {}", e.what()));
  }
  if (answer.status >= 200 && answer.status <= 299) return std::move(answer.body);

  try {
    const json body = json::parse(answer.body);
    if (body.is_object() && body.contains("error") && body["error"].is_string())
      throw CommandError(body["error"].get<std::string>());
  } catch (const json::exception&) {
    // not JSON: the status says what went wrong
  }
  throw CommandError(fmt::format("Team sync failed ({})", status_text(answer)));
}

} // namespace lumora::api
