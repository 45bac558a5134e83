/*
 * Carries the cloud calls: a request gets the session's token, is sent, and its reply is judged in
 * one place. The public calls differ only in method, body, stop function and whether they answer
 * text or parsed JSON. Callers can tell failures apart by type: ApiError for a status outside 200
 * to 299, ChainedError for a call that failed or a success reply that is not JSON, CommandError
 * for an invalid id.
 */
#include "cloud/http.hpp"

#include <functional>
#include <optional>

#include <fmt/format.h>

#include "api/http_text.hpp"
#include "cloud/session.hpp"
#include "core/text.hpp"

namespace lumora::cloud {
namespace {

api::HttpClient build_client(std::chrono::milliseconds timeout, std::chrono::milliseconds connect,
                             std::string_view failure) {
  try {
    return api::HttpClient(std::string(api::kProductUserAgent), timeout, connect);
  } catch (const std::exception& e) {
    throw ChainedError(std::string(failure), e);
  }
}

// "message" goes before "error", and {"error":"No access"} gives "No access". When "message" is
// present but is not a string, "error" is not consulted and the status line is used, as it is for
// a body that is not JSON.
std::string refused_text(const api::HttpResponse& reply, std::string_view path,
                         std::string_view text) {
  try {
    const json body = json::parse(text);
    if (body.is_object()) {
      if (auto m = body.find("message"); m != body.end()) {
        if (m->is_string()) return m->get<std::string>();
      } else if (auto e = body.find("error"); e != body.end() && e->is_string()) {
        return e->get<std::string>();
      }
    }
  } catch (const json::exception&) {
    // not JSON: the status says it
  }
  return fmt::format("{} returned {}", path, api::status_with_standard_phrase(reply.status));
}

std::string send(db::DbPool& pool, std::string_view method, std::string_view base,
                 std::string_view path, const json* body, const std::function<bool()>& stop = {}) {
  // Fetched anew for each request and outside the try below, so a session error reaches the caller
  // with its own type and without the "calling" prefix.
  const std::string token = cloud_access_token(pool);
  const api::HttpClient client = standard_client();
  api::HttpRequest request = client.request(std::string(method), fmt::format("{}{}", base, path));
  api::add_header(request, "Authorization", fmt::format("Bearer {}", token));
  request.stop = stop;
  if (body != nullptr) {
    api::add_header(request, "Content-Type", "application/json");
    // The replace handler puts U+FFFD in place of invalid UTF-8, where dump would throw by
    // default. Other non-ASCII text is sent as it is, not escaped.
    request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  api::HttpResponse reply;
  // Only the sending is wrapped. The reply is judged after the try, so an ApiError keeps its type
  // and status instead of becoming a ChainedError.
  try {
    reply = client.send(request);
  } catch (const std::exception& e) {
    throw ChainedError(fmt::format("calling {}", path), e);
  }
  return cloud_send_text(reply, path);
}

} // namespace

api::HttpClient standard_client() {
  return build_client(kStandardTimeout, kConnectTimeout, "building HTTP client");
}
api::HttpClient transfer_client() { return transfer_client(kTransferTimeout, kConnectTimeout); }
api::HttpClient transfer_client(std::chrono::milliseconds timeout,
                                std::chrono::milliseconds connect) {
  return build_client(timeout, connect, "building transfer HTTP client");
}

std::string cloud_send_text(const api::HttpResponse& reply, std::string_view path) {
  // Made valid UTF-8 before it is parsed or quoted in an error.
  std::string text = lossy_utf8(reply.body);
  if (reply.status >= 200 && reply.status <= 299) {
    try {
      // Parsed only as a check, and the value is dropped: the caller gets the text, which the
      // record readers work on. A success reply with an empty body fails here, since empty text is
      // not JSON.
      [[maybe_unused]] const json value = json::parse(text);
    } catch (const json::exception& e) {
      throw ChainedError(fmt::format("parsing {} response", path), e);
    }
    return text;
  }
  throw ApiError(static_cast<std::uint16_t>(reply.status), refused_text(reply, path, text));
}

json cloud_send_json(const api::HttpResponse& reply, std::string_view path) {
  // This parse cannot fail on syntax, as the same text has just passed the same parser. The calls
  // below that parse what send answers rely on this too.
  return json::parse(cloud_send_text(reply, path));
}

json cloud_get_json(db::DbPool& pool, std::string_view base, std::string_view path) {
  return json::parse(send(pool, "GET", base, path, nullptr));
}
std::string cloud_get_text(db::DbPool& pool, std::string_view base, std::string_view path) {
  return send(pool, "GET", base, path, nullptr);
}
std::string cloud_post_text(db::DbPool& pool, std::string_view base, std::string_view path,
                            const json& body) {
  return send(pool, "POST", base, path, &body);
}
std::string cloud_put_text(db::DbPool& pool, std::string_view base, std::string_view path,
                           const json& body) {
  return send(pool, "PUT", base, path, &body);
}
json cloud_post_json(db::DbPool& pool, std::string_view base, std::string_view path,
                     const json& body) {
  return json::parse(send(pool, "POST", base, path, &body));
}
json cloud_put_json(db::DbPool& pool, std::string_view base, std::string_view path,
                    const json& body) {
  return json::parse(send(pool, "PUT", base, path, &body));
}
// The stop function is handed to the request unchanged. The overload without one passes an empty
// function.
json cloud_get_json(db::DbPool& pool, std::string_view base, std::string_view path,
                    const std::function<bool()>& stop) {
  return json::parse(send(pool, "GET", base, path, nullptr, stop));
}
json cloud_post_json(db::DbPool& pool, std::string_view base, std::string_view path,
                     const json& body, const std::function<bool()>& stop) {
  return json::parse(send(pool, "POST", base, path, &body, stop));
}
json cloud_delete(db::DbPool& pool, std::string_view base, std::string_view path) {
  return json::parse(send(pool, "DELETE", base, path, nullptr));
}

bool cloud_id_valid(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    // Plain ASCII ranges, independent of the locale: "12ab-3" passes, while "a_b", "a.b" and an
    // empty id do not.
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

void cloud_id_check(std::string_view id) {
  if (!cloud_id_valid(id)) throw CommandError(std::string(kInvalidId));
}

// Returns the error instead of throwing it, so the throw stays with the caller.
ChainedError cloud_request_error(const std::exception& cause) {
  return ChainedError("Cloud request", cause);
}

} // namespace lumora::cloud
