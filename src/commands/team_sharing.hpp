#pragma once
// Team sharing's core side: license_team_sync forwards one request to the
// hosted team-sharing function; team_asset_read_b64 and team_asset_write move
// watermark images out and in as Base64 text.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;
class CommandTable;

inline constexpr std::uint64_t kTeamAssetMaxBytes = 5'242'880;

// ASCII letters, digits, "-" and "." stay; every other character (a whole
// multi-byte one included) becomes one "_".
std::string team_asset_file_name(std::string_view name);

json license_team_sync(AppState& app, const Args& args);
json team_asset_read_b64(AppState& app, const Args& args);
json team_asset_write(AppState& app, const Args& args);

void register_team_sharing(CommandTable& table);

} // namespace lumora
