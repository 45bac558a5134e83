#include <nlohmann/json.hpp>

#include "commands/field_sync/reply.hpp"
#include "commands/field_sync/requests.hpp"
#include "db/codes.hpp"
#include "db/json_list.hpp"
#include "db/rosters.hpp"

namespace lumora::field_sync {

FieldReply field_roster_settings(db::DbPool& pool, std::string_view target) {
  auto text = catalog_sync::query_param(target, "id");
  // The ids' rule: an optional sign, then digits only, within 64 bits.
  auto id = text ? catalog_sync::parse_asset_id(*text) : std::nullopt;
  if (!id) return {400, catalog_sync::error_body("id required")};
  std::optional<db::Roster> roster;
  try {
    roster = db::roster_by_id(pool, *id);
  } catch (const std::exception& e) {
    return field_error_reply(e);
  }
  if (!roster) return {404, catalog_sync::error_body("no such roster")};
  std::vector<std::int64_t> code_sets;
  try {
    code_sets = db::roster_code_set_ids(pool, *id);
  } catch (const std::exception& e) {
    return field_error_reply(e);
  }
  nlohmann::json out = {
      {"id", roster->id},
      {"name", roster->name},
      {"league", roster->league ? nlohmann::json(*roster->league) : nlohmann::json(nullptr)},
      {"teams", db::parse_json_string_list(roster->teams_json)},
      {"codes", db::parse_json_string_list(roster->shortcode_codes_json)},
      {"column_count", roster->column_count},
      {"columns_config_json", roster->columns_config_json},
      {"code_set_ids", code_sets},
  };
  return {200, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

} // namespace lumora::field_sync
