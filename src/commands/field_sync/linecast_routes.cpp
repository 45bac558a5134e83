/*
 * Answers the phone's league and team lookups by calling the feed client and wrapping its list in
 * a JSON object; a std::exception thrown on the way becomes a 502 carrying its text.
 */
#include "api/linecast.hpp"
#include "commands/field_sync/linecast.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace lumora::field_sync {
namespace {

catalog_sync::FieldReply feed_failure(const std::exception& e) {
  return {502, catalog_sync::error_body(e.what())};
}

} // namespace

catalog_sync::FieldReply field_linecast_leagues(db::DbPool& pool, RelayStop stop) {
  try {
    const auto leagues = api::fetch_linecast_leagues(pool, std::move(stop));
    // Built inside the try, so a failure to serialize the list also answers 502.
    return {200, json{{"leagues", api::leagues_to_json(leagues)}}.dump()};
  } catch (const std::exception& e) {
    return feed_failure(e);
  }
}

catalog_sync::FieldReply
field_linecast_teams(db::DbPool& pool, const std::optional<std::string>& league, RelayStop stop) {
  // Trimming only tests for blank: "  " gets the 400 before the feed is asked.
  if (!league || trim_unicode_white_space(*league).empty())
    return {400, R"({"error":"league required"})"};
  try {
    const auto teams = api::fetch_linecast_teams(pool, *league, std::move(stop));
    return {200, json{{"teams", api::strings_to_json_values(teams)}}.dump()};
  } catch (const std::exception& e) {
    return feed_failure(e);
  }
}

} // namespace lumora::field_sync
