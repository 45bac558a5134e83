#pragma once
// The phone protocol's frame: the token check, the route table on the raw
// request target, the small catalog endpoints and the JSON replies. Routes
// are answered before any body is read; only the routes that take a body read
// one: a JSON body capped from its declared length, an upload streamed to disk.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace lumora {
struct AppState;
}

namespace lumora::catalog_sync {

inline constexpr std::size_t kJsonBodyMax = 64 * 1024;
// The largest derivative file sent; larger ones answer "not found".
inline constexpr std::uint64_t kImageMax = 64ull * 1024 * 1024;

struct FieldReply {
  int status = 200;
  std::string body;
};
using JsonBodyRoute = std::function<FieldReply(AppState&, std::string_view body)>;

// The field routes that take a JSON body. The server fills an empty one
// with the built-in route; tests stand in their own.
struct FieldRoutes {
  JsonBodyRoute seq;           // POST /field/seq
  JsonBodyRoute roster_create; // POST /field/roster/create
};

struct RouteContext {
  AppState& app;
  std::string token;
  std::string version;
  FieldRoutes field;
  // Set once a new token is stored: a request still being read by this
  // server when it stops is refused like any other old token.
  std::shared_ptr<std::atomic<bool>> token_replaced = std::make_shared<std::atomic<bool>>(false);
};

// The target before its first "?", byte for byte.
std::string_view request_path(std::string_view target);
// The first value of name in the target's query, decoded ("+" is a space,
// "%XX" a byte, any other "%" stays); nothing when absent.
std::optional<std::string> query_param(std::string_view target, std::string_view name);
// An asset id: an optional sign, then decimal digits, within 64 bits.
std::optional<std::int64_t> parse_asset_id(std::string_view text);

// The first x-catalog-token header (any letter case in the name) against the token.
bool token_accepted(const httplib::Request& req, std::string_view token);
// The request's token against the server's, refused once a new token is stored.
bool request_authorized(const httplib::Request& req, const RouteContext& ctx);

void json_response(httplib::Response& res, int status, std::string body);
// {"error": message} with every double quote turned into a single one.
std::string error_body(std::string_view message);

enum class BodyRoute { None, Seq, RosterCreate, Upload };
struct FirstStep {
  std::optional<std::uint16_t> answered; // the status sent, when the request is done
  BodyRoute body = BodyRoute::None;      // else the route that reads its body
};
// Token check and routing of everything that needs no body.
FirstStep route_catalog_request(const httplib::Request& req, httplib::Response& res,
                                const RouteContext& ctx);
// For a client waiting to send its body: the refusal a body route gives from
// the head alone (an upload's names and length), answered in res; nothing
// when the body is to be asked for.
std::optional<std::uint16_t> refuse_before_body(BodyRoute route, const httplib::Request& req,
                                                httplib::Response& res);
// The body routes: the body read whole up to kJsonBodyMax; an upload streamed.
std::uint16_t route_with_body(BodyRoute route, const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader, const RouteContext& ctx);

} // namespace lumora::catalog_sync
