/*
 * Fetches the roster feed's three lists from the backend and converts them from and to JSON. Each
 * fetch function hands feed_get a path, its query and a reader; feed_get does the exchange, parses
 * the answer and passes it to the reader, which builds the typed rows. The readers report a wrong
 * shape by throwing ShapeError with the place of the fault, and feed_get turns that, a failed
 * transfer, a refused status or unparsable text into CommandError. The functions at the end turn
 * the rows back into JSON.
 */
#include "api/linecast.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/client.hpp"
#include "api/http_text.hpp"
#include "core/error.hpp"

namespace lumora::api {
namespace {

constexpr std::string_view kFeedPath = "/api/local/v1/linecast";

// A fault in the answer's shape; what() names where and what.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string kind_of(const json& v) {
  switch (v.type()) {
  case json::value_t::null: return "null";
  case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
  case json::value_t::number_integer:
  case json::value_t::number_unsigned:
  case json::value_t::number_float: return fmt::format("number `{}`", v.dump());
  case json::value_t::string: return fmt::format("string {}", v.dump());
  case json::value_t::array: return "sequence";
  case json::value_t::object: return "map";
  default: return "value";
  }
}

// A number in place of the first league's value reads "leagues[0].value: invalid type: number `5`,
// expected a string".
[[noreturn]] void wrong_type(std::string_view where, const json& v, std::string_view expected) {
  throw ShapeError(fmt::format("{}: invalid type: {}, expected {}", where, kind_of(v), expected));
}

// An empty where stands for the top level and gets no prefix. Callers check that object is a map
// first, so a wrong type is reported as such and not as a missing field. The reference points into
// the parsed answer and lasts no longer than it.
const json& member(const json& object, std::string_view where, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (where.empty()) throw ShapeError(fmt::format("missing field `{}`", key));
    throw ShapeError(fmt::format("{}: missing field `{}`", where, key));
  }
  return *it;
}

std::string path_of(std::string_view where, std::string_view key) {
  return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

std::string text_of(const json& v, const std::string& where) {
  if (!v.is_string()) wrong_type(where, v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> optional_text(const json& object, const std::string& where,
                                         const char* key) {
  auto it = object.find(key);
  // Absent and null both give no value, but a present value of another type still fails the whole
  // answer, and an empty string stays an empty string.
  if (it == object.end() || it->is_null()) return std::nullopt;
  return text_of(*it, path_of(where, key));
}

const json& list_member(const json& answer, const char* key) {
  if (!answer.is_object()) wrong_type("answer", answer, "a map");
  const json& list = member(answer, "", key);
  if (!list.is_array()) wrong_type(key, list, "a sequence");
  return list;
}

std::string parse_error_text(const std::exception& e) {
  std::string_view text = e.what();
  // nlohmann prefixes "[json.exception.parse_error.101] "
  if (text.starts_with("[json.exception.")) {
    auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

// Steps common to the three requests: build, send, check the status, parse.
template <class Read>
auto feed_get(db::DbPool& pool, std::string_view what,
              const std::vector<std::pair<std::string_view, std::string>>& query, Read read,
              std::function<bool()> stop = {}) {
  // Outside the try blocks: a missing setting or key keeps its own message.
  BackendClient backend = backend_client_from_settings(pool);
  // Kept without the query, so the status error below names the address but not what was asked.
  const std::string url = fmt::format("{}{}/{}", backend.base_url, kFeedPath, what);
  std::string target = url;
  char sep = '?';
  // A league "A B" gives "?league=A+B"; the separator turns to "&" after the first pair.
  for (const auto& [key, value] : query) {
    target += sep;
    target += form_urlencode(key);
    target += '=';
    target += form_urlencode(value);
    sep = '&';
  }
  HttpRequest request = backend.client.request("GET", target);
  backend_auth_header(backend, request);
  request.stop = std::move(stop);
  HttpResponse response;
  // A transfer dropped by stop arrives here as well, so the caller gets CommandError and not the
  // failure's kind.
  try {
    response = backend.client.send(request);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("VPS request failed: {}", e.what()));
  }
  // Redirects count as refusals too, because the client does not follow them.
  if (response.status < 200 || response.status > 299)
    throw CommandError(fmt::format("VPS returned {}: {}", status_text(response), url));
  json answer;
  try {
    // An empty body is not valid JSON, so even a 2xx without content ends as a parse failure.
    answer = json::parse(response.body);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("parse failed: {}", parse_error_text(e)));
  }
  try {
    return read(answer);
  } catch (const ShapeError& e) {
    throw CommandError(fmt::format("parse failed: {}", e.what()));
  }
}

} // namespace

std::vector<LinecastLeague> fetch_linecast_leagues(db::DbPool& pool, std::function<bool()> stop) {
  auto read = [](const json& answer) {
    std::vector<LinecastLeague> out;
    const json& list = list_member(answer, "leagues");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = fmt::format("leagues[{}]", i);
      const json& item = list[i];
      if (!item.is_object()) wrong_type(where, item, "a map");
      // Both fields are required, and one faulty entry fails the whole list instead of being
      // skipped.
      out.push_back({text_of(member(item, where, "value"), path_of(where, "value")),
                     text_of(member(item, where, "label"), path_of(where, "label"))});
    }
    return out;
  };
  return feed_get(pool, "leagues", {}, read, std::move(stop));
}

std::vector<std::string> fetch_linecast_teams(db::DbPool& pool, const std::string& league,
                                              std::function<bool()> stop) {
  auto read = [](const json& answer) {
    std::vector<std::string> out;
    const json& list = list_member(answer, "teams");
    for (std::size_t i = 0; i < list.size(); ++i)
      out.push_back(text_of(list[i], fmt::format("teams[{}]", i)));
    return out;
  };
  return feed_get(pool, "teams", {{"league", league}}, read, std::move(stop));
}

std::vector<LinecastRosterRow> fetch_linecast_roster(db::DbPool& pool, const std::string& league,
                                                     const std::vector<std::string>& teams) {
  std::string joined;
  for (std::size_t i = 0; i < teams.size(); ++i) {
    // Teams "A" and "B" become "A,B", which the query encoding then sends as "A%2CB". No teams
    // gives an empty value, not a missing one.
    if (i > 0) joined += ',';
    joined += teams[i];
  }
  return feed_get(pool, "roster", {{"league", league}, {"teams", joined}}, [](const json& answer) {
    std::vector<LinecastRosterRow> out;
    const json& list = list_member(answer, "roster");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = fmt::format("roster[{}]", i);
      const json& item = list[i];
      if (!item.is_object()) wrong_type(where, item, "a map");
      out.push_back({optional_text(item, where, "jersey"), optional_text(item, where, "name"),
                     optional_text(item, where, "position"), optional_text(item, where, "team"),
                     optional_text(item, where, "conf"), optional_text(item, where, "league")});
    }
    return out;
  });
}

json strings_to_json_values(const std::vector<std::string>& values) {
  // Starts as an array because a default json is null: no values must give [] and not null.
  json out = json::array();
  for (const auto& v : values)
    out.push_back(v);
  return out;
}

json leagues_to_json(const std::vector<LinecastLeague>& leagues) {
  json out = json::array();
  for (const auto& l : leagues)
    out.push_back(json{{"value", l.value}, {"label", l.label}});
  return out;
}

json roster_rows_to_json(const std::vector<LinecastRosterRow>& rows) {
  // A missing value becomes null, so each row has the same keys whether or not the feed sent them.
  auto text = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  json out = json::array();
  for (const auto& r : rows) {
    out.push_back(json{{"jersey", text(r.jersey)},
                       {"name", text(r.name)},
                       {"position", text(r.position)},
                       {"team", text(r.team)},
                       {"conf", text(r.conf)},
                       {"league", text(r.league)}});
  }
  return out;
}

} // namespace lumora::api
