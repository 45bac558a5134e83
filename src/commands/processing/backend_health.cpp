/*
 * Answers two questions about what does the face processing: whether the configured backend
 * responds, and what state the on-device engine is in. The first command builds a client from the
 * stored settings, sends one authenticated GET and hands back the reply body. The second passes
 * the question on to engine_state_json. A failed check reaches the caller as a CommandError, never
 * as a result value.
 */
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/client.hpp"
#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/engine_state.hpp"

namespace lumora::processing {
namespace {

// The standard phrase of a status code; the server's own status-line text may say anything.
std::string_view status_reason_phrase(long status) {
  switch (status) {
  case 200: return "OK";
  case 201: return "Created";
  case 202: return "Accepted";
  case 204: return "No Content";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 304: return "Not Modified";
  case 307: return "Temporary Redirect";
  case 308: return "Permanent Redirect";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 408: return "Request Timeout";
  case 409: return "Conflict";
  case 410: return "Gone";
  case 413: return "Payload Too Large";
  case 415: return "Unsupported Media Type";
  case 422: return "Unprocessable Entity";
  case 429: return "Too Many Requests";
  case 500: return "Internal Server Error";
  case 501: return "Not Implemented";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  default: return "<unknown status code>";
  }
}

constexpr std::string_view kTarget = "lumora_local_lib::commands::processing";
constexpr std::string_view kHealthPath = "/api/local/v1/health";

json processing_vps_health(AppState& app, const Args& args) {
  api::BackendClient backend = api::backend_client_from_settings(args.state(app.db, "pool"));
  api::HttpRequest request =
      backend.client.request("GET", backend.base_url + std::string(kHealthPath));
  // Must come before the send, since the request built above carries no credentials of its own.
  api::backend_auth_header(backend, request);
  api::HttpResponse response;
  try {
    response = backend.client.send(request);
  } catch (const std::exception& e) {
    // The transport's text names the URL only; the key travels in a header.
    log::warn(kTarget, "vps health: {}", e.what());
    // The caller is told only which path was being called; the cause is in the log line above.
    throw CommandError(fmt::format("calling {}", kHealthPath));
  }
  // Converted before the status is looked at, because the body goes into the error text as well as
  // into the result, and JSON text has to be UTF-8.
  const std::string body = lossy_utf8(response.body);
  // Redirects that reach this point count as failures too: 204 passes with its empty body, while
  // 302 throws "returned 302 Found".
  if (response.status < 200 || response.status > 299)
    throw CommandError(fmt::format("VPS health check returned {} {}: {}", response.status,
                                   status_reason_phrase(response.status), body));
  // The body becomes one JSON string and is not parsed, so a caller that expects an object has to
  // parse it.
  return body;
}

// The on-device engine: what loaded, or why nothing did. Answers once the
// start-up load has ended.
json processing_engine_status(AppState& app, const Args&) { return engine_state_json(app); }

} // namespace

void register_backend_health(CommandTable& table) {
  table.add("processing_vps_health", processing_vps_health);
  table.add("processing_engine_status", processing_engine_status);
}

} // namespace lumora::processing
