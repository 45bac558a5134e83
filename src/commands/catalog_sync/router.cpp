/*
 * Routes a phone's request in two steps, so that a body is read only after the token and the route
 * have been checked. route_catalog_request either fills the reply and returns its status, or
 * returns no status and names the body route still to be served. For those, refuse_before_body can
 * turn an upload away on its parameters alone, and route_with_body reads the body and answers. The
 * query and id parsers here also serve the manifest.
 */
#include "commands/catalog_sync/router.hpp"

#include <charconv>

#include "commands/catalog_sync/addresses.hpp"
#include "commands/catalog_sync/log_target.hpp"
#include "commands/catalog_sync/manifest.hpp"
#include "commands/catalog_sync/token.hpp"
#include "commands/field_sync/exports.hpp"
#include "commands/field_sync/inbox.hpp"
#include "commands/field_sync/linecast.hpp"
#include "commands/field_sync/requests.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/catalog.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"

namespace lumora::catalog_sync {
namespace {

constexpr std::string_view kBadToken = R"({"error":"bad token"})";
constexpr std::string_view kBadId = R"({"error":"bad id"})";
constexpr std::string_view kNotFound = R"({"error":"not found"})";
constexpr std::string_view kUnknownEndpoint = R"({"error":"unknown endpoint"})";
constexpr std::string_view kTooLarge = R"({"error":"request body too large"})";

// -1 marks a character that is no hex digit; decode_value relies on it to leave a malformed escape
// as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a query value in one pass: "a+b%2Bc" becomes "a b+c", and "%2541" becomes "%41", not
// "A". An incomplete or malformed escape such as "%4" or "%zz" is kept literally.
std::string decode_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      out.push_back(' ');
    } else if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 &&
               hex_value(v[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2])));
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  // Escapes can spell any bytes, so the result is made valid UTF-8 only after all of them are
  // decoded.
  return lossy_utf8(out);
}

// Returns the status it sent, so a route can fill the reply and report its outcome in one
// expression.
std::uint16_t send(httplib::Response& res, int status, std::string_view body) {
  json_response(res, status, std::string(body));
  return static_cast<std::uint16_t>(status);
}

std::uint16_t send(httplib::Response& res, const FieldReply& reply) {
  return send(res, reply.status, reply.body);
}

// Nothing means that no length was declared, as with a chunked body; it is not the same as a
// declared length of 0.
std::optional<std::uint64_t> declared_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  return req.get_header_value<std::uint64_t>("Content-Length");
}

// Equal names keep their arrival order, so this is the first one sent.
std::optional<std::string> first_header(const httplib::Request& req, const char* name) {
  auto range = req.headers.equal_range(name);
  if (range.first == range.second) return std::nullopt;
  return range.first->second;
}

// Streams the body to the field upload handler chunk by chunk instead of gathering it in memory.
// The handler gets the read callback and decides when to call it.
std::uint16_t upload(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader, const RouteContext& ctx) {
  const std::optional<std::uint64_t> declared = declared_length(req);
  // A form body cannot be read as plain bytes through the server library.
  const bool form = req.is_multipart_form_data();
  // The application's end joins this worker: a phone still sending a large
  // file would hold it for as long as the file takes.
  const std::stop_token ending = ctx.app.shutdown.get_token();
  // Returns nothing when the whole body arrived, otherwise the reason it did not. The stop is
  // tested before each chunk, and again after a failed read, because the reader's false does not
  // tell a shutdown from a lost connection.
  auto read = [&](const field_sync::BodySink& sink) -> std::optional<std::string> {
    if (form) return "a form body, not the file's bytes";
    if (reader([&](const char* data, std::size_t n) {
          return !ending.stop_requested() && sink({data, n});
        }))
      return std::nullopt;
    if (ending.stop_requested()) return "the application is shutting down";
    return "the connection ended or stalled before the body did";
  };
  return send(res,
              field_sync::handle_field_upload(*ctx.app.db, query_param(req.target, "folder"),
                                              query_param(req.target, "name"), declared, read));
}

field_sync::RelayStop app_ending(AppState& app) {
  // The stop token is captured by value, so the callable holds no reference to app.
  return [token = app.shutdown.get_token()] { return token.stop_requested(); };
}

// A failed count is answered as 0 with status 200: a phone can still learn which computer this is
// while the catalog cannot be read.
std::uint16_t ping(httplib::Response& res, const RouteContext& ctx) {
  std::int64_t count = 0;
  try {
    count = ctx.app.db->with_reader([](db::Connection& c) {
      return db::query_scalar<std::int64_t>(c, "SELECT COUNT(*) FROM cat_assets");
    });
  } catch (const std::exception&) {
    count = 0;
  }
  json body{{"app", "lumora-desktop-catalog"},
            {"version", ctx.version},
            {"device_name", computer_name()},
            {"asset_count", count}};
  return send(res, 200, body.dump());
}

// The list is complete or the answer is 500: the text is built inside the reader call, and a
// failure there leaves nothing half written in the reply.
std::uint16_t ids(httplib::Response& res, const RouteContext& ctx) {
  try {
    std::string text = ctx.app.db->with_reader([](db::Connection& c) {
      json list = json::array();
      auto stmt = c.prepare("SELECT id FROM cat_assets ORDER BY id");
      while (stmt.step())
        list.push_back(stmt.row().get<std::int64_t>(0));
      return list.dump();
    });
    return send(res, 200, text);
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "catalog sync: /ids read failed: {}", e.what());
    return send(res, 500, error_body(e.what()));
  }
}

// Serves one stored image. The rest of the path must be the id and nothing more, so "12/x" answers
// 400 before the database is asked. A missing record, a failed query and an unreadable file all
// answer 404.
std::uint16_t derivative(httplib::Response& res, const RouteContext& ctx, std::string_view kind,
                         std::string_view rest) {
  auto id = parse_asset_id(rest);
  if (!id) return send(res, 400, kBadId);
  std::string bytes;
  try {
    auto path = ctx.app.db->with_reader(
        [&](db::Connection& c) { return db::cat_derivative_path(c, *id, kind); });
    if (!path) return send(res, 404, kNotFound);
    // Through the shared open: a FIFO or a device standing in the store
    // answers "not found" instead of holding this worker.
    bytes = read_user_file(*path, kImageMax);
  } catch (const std::exception&) {
    return send(res, 404, kNotFound);
  }
  res.status = 200;
  res.body = std::move(bytes);
  res.set_header("Content-Type", "image/jpeg");
  res.set_header("Connection", "close");
  return 200;
}

} // namespace

// Without a '?' find returns npos and substr keeps the whole target. The result is a view into
// target and must not outlive it.
std::string_view request_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// The first piece with this name and an '=' wins. For "b" in "/x?a&b=1+2%21&b=3", "a" is passed
// over and the answer is "1 2!". "b=" gives an empty string, while a missing "b" gives nothing.
// Names are compared undecoded.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name)
      return decode_value(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

// Accepts an optional sign and decimal digits, nothing else: "+7" gives 7, while "", "-", " 7" and
// "7a" give nothing. The sign is taken off first because from_chars does not accept a leading '+'.
std::optional<std::int64_t> parse_asset_id(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign in place, so the most negative id fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  // A number beyond 64 bits ends here: "9223372036854775808" is one too many, though the same
  // digits with a minus fit.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

// Only the first token header counts: a right token in a second one does not help, and a request
// without the header is refused.
bool token_accepted(const httplib::Request& req, std::string_view token) {
  // Headers keep their arrival order among equal names (letter case ignored).
  auto range = req.headers.equal_range("x-catalog-token");
  if (range.first == range.second) return false;
  return token_matches(range.first->second, token);
}

// The flag is read anew on each call, so once it is set this server refuses even the token it was
// started with. ctx.token_replaced must point to a live flag.
bool request_authorized(const httplib::Request& req, const RouteContext& ctx) {
  return !ctx.token_replaced->load() && token_accepted(req, ctx.token);
}

void json_response(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.body = std::move(body);
  res.set_header("Content-Type", "application/json");
  res.set_header("Connection", "close");
}

// Double quotes become single ones, so the message carries no escaped quotes. Invalid UTF-8 is
// replaced before dump, which would otherwise throw on it, and this function is called from catch
// blocks.
std::string error_body(std::string_view message) {
  std::string text(message);
  for (char& c : text)
    if (c == '"') c = '\'';
  return json{{"error", lossy_utf8(text)}}.dump();
}

// The order of the tests matters: exact paths and prefixes come first, and the field exports see
// only what is left. A result without a status means that nothing has been sent yet and the body
// is still unread.
FirstStep route_catalog_request(const httplib::Request& req, httplib::Response& res,
                                const RouteContext& ctx) {
  const std::string_view path = request_path(req.target);
  // Checked before any path, so a request without the token gets 401 for unknown endpoints too and
  // learns nothing about which exist.
  if (!request_authorized(req, ctx)) return {send(res, 401, kBadToken)};
  if (path == "/ids") return {ids(res, ctx)};
  if (path == "/ping") return {ping(res, ctx)};
  if (path == "/manifest") return {send(res, catalog_manifest(*ctx.app.db, req.target))};
  if (path.starts_with("/thumb/"))
    return {derivative(res, ctx, "thumb", path.substr(std::string_view("/thumb/").size()))};
  if (path.starts_with("/preview/"))
    return {derivative(res, ctx, "preview", path.substr(std::string_view("/preview/").size()))};
  if (path == "/field/linecast/teams")
    return {send(res, field_sync::field_linecast_teams(
                          *ctx.app.db, query_param(req.target, "league"), app_ending(ctx.app)))};
  if (path == "/field/linecast/leagues")
    return {send(res, field_sync::field_linecast_leagues(*ctx.app.db, app_ending(ctx.app)))};
  if (req.method == "POST" && path == "/field/inbox/commit")
    return {send(res, field_sync::commit_field_inbox(ctx.app, query_param(req.target, "folder"),
                                                     first_header(req, "x-device-name")))};
  // No cap on an upload's length: only a paired phone gets this far.
  if (req.method == "POST" && path == "/field/inbox") return {std::nullopt, BodyRoute::Upload};
  // These two routes exist only when their handler is set; without one the path falls through to
  // the field exports and, if they do not take it, to 404.
  if (req.method == "POST") {
    const JsonBodyRoute* route = nullptr;
    BodyRoute which = BodyRoute::None;
    if (path == "/field/seq") {
      route = &ctx.field.seq;
      which = BodyRoute::Seq;
    } else if (path == "/field/roster/create") {
      route = &ctx.field.roster_create;
      which = BodyRoute::RosterCreate;
    }
    if (route != nullptr && *route) {
      // Capped from the declared length before a byte is read: the server's
      // own limit is the uploads' and would let these take as much.
      if (req.has_header("Content-Length") &&
          req.get_header_value<std::uint64_t>("Content-Length") > kJsonBodyMax)
        return {send(res, 413, kTooLarge)};
      return {std::nullopt, which};
    }
  }
  if (path == "/field/roster/request")
    return {send(res, field_sync::field_roster_request_status(*ctx.app.db, req.target))};
  if (path == "/field/roster/settings")
    return {send(res, field_sync::field_roster_settings(*ctx.app.db, req.target))};
  // The field exports take the paths left over; what they do not take is unknown.
  try {
    // No body means that the path is not an export and leads to the 404 below; an exception means
    // that an export failed and answers 500.
    if (auto body = field_sync::route_field_export(path, *ctx.app.db, ctx.token))
      return {send(res, 200, *body)};
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "catalog sync: {} failed: {}", lossy_utf8(path), e.what());
    return {send(res, 500, error_body(e.what()))};
  }
  return {send(res, 404, kUnknownEndpoint)};
}

// Nothing returned means go on and read the body. Only uploads are tested here, on their folder,
// name and declared length, so a refused file need not be received first.
std::optional<std::uint16_t> refuse_before_body(BodyRoute route, const httplib::Request& req,
                                                httplib::Response& res) {
  if (route != BodyRoute::Upload) return std::nullopt;
  auto refusal = field_sync::upload_refusal(query_param(req.target, "folder"),
                                            query_param(req.target, "name"), declared_length(req));
  if (!refusal) return std::nullopt;
  return send(res, *refusal);
}

// Uploads are streamed; the two JSON routes are gathered in memory up to kJsonBodyMax and then
// handed over whole.
std::uint16_t route_with_body(BodyRoute route, const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader, const RouteContext& ctx) {
  if (route == BodyRoute::Upload) return upload(req, res, reader, ctx);
  std::string body;
  bool too_large = false;
  // A form body cannot be read as plain bytes through the server library:
  // the route gets nothing, as after a failed read.
  if (!req.is_multipart_form_data()) {
    // A chunked body declares no length: the cap holds as it arrives. A
    // failed read hands the route what was read.
    reader([&](const char* data, std::size_t n) {
      // Tested before the append, so body never grows past the cap, and a body of exactly
      // kJsonBodyMax bytes still passes. Returning false stops the reader.
      if (body.size() + n > kJsonBodyMax) {
        too_large = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
  }
  // Answered before the handler is chosen, so a body cut off at the cap never reaches it.
  if (too_large) return send(res, 413, kTooLarge);
  // Anything but Seq goes to roster_create here, so route must be one that route_catalog_request
  // returned without a status; that step also made sure the handler is set.
  const JsonBodyRoute& handler = route == BodyRoute::Seq ? ctx.field.seq : ctx.field.roster_create;
  FieldReply reply = handler(ctx.app, body);
  return send(res, reply.status, reply.body);
}

} // namespace lumora::catalog_sync
